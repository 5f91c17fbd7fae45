/*
 * Implements one dialog that either edits state variables modally or shows process variables
 * without blocking, both in a six-column TEditGrid. The grid opens editors only in one column,
 * shades the other columns through EditGridDelegate, moves down on Enter, and turns Space on a
 * read-only cell into a signal. ShowStates copies md.stat into FTempState before it fills the
 * rows. Check-box clicks change md.stat at once, OK parses all values through ReadValues before
 * writing any, and Cancel puts the copy back. ShowProcess hides the flag columns, turns editing
 * off and attaches the window to the active modal window. OK and Cancel both end in ClearGrid.
 */
#include "data.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "application.h"
#include "frontend.h"
#include "modeldata.h"
#include "numtext.h"
#include "placement.h"
#include "prompts.h"

using simvane::TDataType;

namespace {

// Texts of the check-box cells; SetFlagCell writes them together with the check state.
const QString TrueText = QStringLiteral("True");
const QString FalseText = QStringLiteral("False");

// Shades every column but the editable one with the button face (the closest
// the platform has to the scroll-bar colour), sets the text 2 pixels further
// in from the cell's left edge, and frames the current cell in the focus colour.
class EditGridDelegate : public QStyledItemDelegate {
public:
    // The grid is the delegate's QObject parent, so the delegate is deleted with the grid.
    explicit EditGridDelegate(TEditGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        // The shade is filled before the base paint, so the cell text is drawn over it.
        if (index.column() != grid_->EditableColumn()) {
            painter->fillRect(opt.rect, grid_->palette().button());
        }
        // Only the copy passed to the base paint is shifted. The focus frame below uses the
        // unshifted option.rect, so it still surrounds the whole cell.
        opt.rect.adjust(TextInset, 0, 0, 0);
        QStyledItemDelegate::paint(painter, opt, index);
        const QColor frame = grid_->FocusColor();
        // A default-constructed QColor is invalid, so no frame is drawn until SetFocusColor is
        // called. The frame also shows only while the grid has focus.
        if (frame.isValid() && index == grid_->currentIndex() && grid_->hasFocus()) {
            painter->save();
            painter->setPen(QPen(frame, 1));
            // The -1 keeps the 1-pixel outline inside the cell, because drawRect's outline reaches
            // one pixel past the right and bottom edges.
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
            painter->restore();
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Widened by the same inset, so a size taken from the hint still fits the shifted text.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(TextInset, 0);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Every cell is left-aligned, numbers included.
        option->displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        // The shading stays visible under the selection of a read-only cell.
        if (index.column() != grid_->EditableColumn()) {
            option->state &= ~QStyle::State_Selected;
        }
    }

private:
    static constexpr int TextInset = 2;
    TEditGrid* grid_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TEditGrid

TEditGrid::TEditGrid(int columns, QWidget* parent) : QTableWidget(0, columns, parent) {
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
    // With the minimum equal to the default, rows cannot be made shorter than DefaultRowHeight.
    verticalHeader()->setMinimumSectionSize(DefaultRowHeight);
    horizontalHeader()->setDefaultSectionSize(DefaultColWidth);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setItemDelegate(new EditGridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    // Tab moves focus out of the grid rather than between cells.
    setTabKeyNavigation(false);
}

void TEditGrid::SetEditableColumn(int column) {
    editableColumn_ = column;
    // With a negative column no edit trigger is left. Otherwise a double-click, the edit key or
    // any typed key can open an editor, and edit() below limits that to the one column.
    setEditTriggers(column < 0
                        ? QAbstractItemView::NoEditTriggers
                        : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
    // Repaints so that the delegate shades the cells again for the new editable column.
    viewport()->update();
}

void TEditGrid::SetCell(int row, int column, const QString& text) {
    // An existing item is reused, so its flags and check state are kept. Only an empty cell gets a
    // new item, and the table takes ownership of it.
    if (QTableWidgetItem* cell = item(row, column)) {
        cell->setText(text);
        return;
    }
    setItem(row, column, new QTableWidgetItem(text));
}

QString TEditGrid::CellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    // A cell with no item reads as an empty string.
    return cell ? cell->text() : QString();
}

void TEditGrid::CommitEdit() {
    if (state() != QAbstractItemView::EditingState) return;
    QWidget* editor = window()->focusWidget();  // also while the window is not active
    // Only an editor inside this grid's viewport is closed; if focus is elsewhere in the window,
    // nothing happens.
    if (editor && viewport()->isAncestorOf(editor)) {
        // commitData writes the editor's text into the cell first. NoHint then closes the editor
        // without the move down that closeEditor makes for Enter.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

std::vector<double> TEditGrid::ReadValues(int rows, const simvane::NumFormat& fmt) {
    // Committing first means a value that is still being typed gets parsed too.
    CommitEdit();
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        try {
            // A text that StrToFloat refuses throws out of the loop, so a partial vector never
            // reaches the caller.
            values.push_back(simvane::StrToFloat(StdStr(CellText(row, editableColumn_)), fmt));
        } catch (...) {
            // The refused cell becomes current so the user lands on it. The same exception is then
            // rethrown unchanged.
            setCurrentCell(row, editableColumn_);
            throw;
        }
    }
    return values;
}

bool TEditGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Only the editable column gets an editor.
    if (index.isValid() && index.column() != editableColumn_) return false;
    return QTableWidget::edit(index, trigger, event);
}

void TEditGrid::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter moves down instead of pressing the window's default button;
        // inside an open editor the move follows when the editor closes.
        if (state() != QAbstractItemView::EditingState) MoveDown();
        event->accept();
        return;
    }
    // On a read-only cell with a current row, Space emits SpacePressed instead of the base
    // handling. In the editable column Space falls through, where AnyKeyPressed can open an
    // editor.
    if (key == Qt::Key_Space && state() != QAbstractItemView::EditingState &&
        currentColumn() != editableColumn_ && currentRow() >= 0) {
        emit SpacePressed(currentRow(), currentColumn());
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void TEditGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The delegate closes its editor with this hint only for Enter.
    const bool enter = hint == QAbstractItemDelegate::SubmitModelCache;
    // The base close runs first, so the editor is gone before the current cell moves.
    QTableWidget::closeEditor(editor, hint);
    if (enter) MoveDown();
}

void TEditGrid::MoveDown() {
    const int row = currentRow();
    // Nothing moves on the last row or with no current cell. With 5 rows, row 4 gives 5, which is
    // not less than 5.
    if (row >= 0 && row + 1 < rowCount()) setCurrentCell(row + 1, currentColumn());
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// TDataForm

TDataForm::TDataForm(SimvaneApp& application, QWidget* parent) : QDialog(parent), app(application) {
    auto* layout = new QVBoxLayout(this);
    // No margins or spacing, so the top panel and the grid fill the dialog.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PnlTop = new QWidget(this);
    PnlTop->setObjectName("PnlTop");
    // The height is fixed, and SizeWindow adds PnlTopHeight to the height of the rows.
    PnlTop->setFixedHeight(PnlTopHeight);
    BtnOK = new QPushButton(tr("&OK"), PnlTop);
    BtnOK->setObjectName("BtnOK");
    // Enter outside the grid presses OK; the grid consumes Enter itself in keyPressEvent.
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(tr("&Cancel"), PnlTop);
    BtnCancel->setObjectName("BtnCancel");
    // Both buttons get the same size and vertical position. OK's x is set next, and Cancel's x is
    // set by ShowStates or ShowProcess.
    for (QPushButton* button : {BtnOK, BtnCancel}) button->setGeometry(0, 12, 80, 26);
    BtnOK->move(390, 12);
    layout->addWidget(PnlTop);

    StringGrid1 = new TEditGrid(ColumnCount, this);
    StringGrid1->setObjectName("StringGrid1");
    layout->addWidget(StringGrid1);

    // If ReadValues throws inside BtnOKClick, the click leaves before done(), so the dialog stays
    // open. The guarded wrapper handles what was thrown.
    connect(BtnOK, &QPushButton::clicked, this, app.guarded([this] { BtnOKClick(); }));
    connect(BtnCancel, &QPushButton::clicked, this, app.guarded([this] { BtnCancelClick(); }));
    // One handler serves both clicks and Space. The row and column are captured by reference only
    // inside the synchronous guard call.
    const auto toggled = [this](int row, int column) {
        this->app.guard([&] { StringGrid1CheckboxToggled(row, column); });
    };
    connect(StringGrid1, &QTableWidget::cellClicked, this, toggled);
    connect(StringGrid1, &TEditGrid::SpacePressed, this, toggled);
    FormCreate();
}

void TDataForm::FormCreate() {
    // Initial row count from the model; ShowStates and ShowProcess set it again each time they
    // run.
    StringGrid1->setRowCount(app.md.ModelDef.numstate);
    // The current cell gets a red frame while the grid has focus.
    StringGrid1->SetFocusColor(Qt::red);
    StringGrid1->setHorizontalHeaderLabels({tr("HoldConstant?"), tr("Reset?"),
                                            tr("Variable Symbol"), tr("Variable Name"),
                                            tr("Variable Value"), tr("Variable Units")});
}

void TDataForm::SetFlagCell(int row, int column, bool ticked) {
    StringGrid1->SetCell(row, column, ticked ? TrueText : FalseText);
    // Never null here, because SetCell has just found or created the item.
    QTableWidgetItem* cell = StringGrid1->item(row, column);
    // The whole cell toggles on a click (see StringGrid1CheckboxToggled), so
    // the indicator itself must not toggle as well.
    cell->setFlags(cell->flags() & ~Qt::ItemIsUserCheckable);
    // The check state draws the box, and the True/False text stays in the cell as well.
    cell->setData(Qt::CheckStateRole, ticked ? Qt::Checked : Qt::Unchecked);
}

void TDataForm::SizeWindow() {
    // The value column widens when the longest number text of 15 digits needs
    // more than the default width, so that a refreshed value is never cut.
    const int longestNumber =
        StringGrid1->fontMetrics().horizontalAdvance(QStringLiteral("-0.0000123456789012345")) +
        2 * (StringGrid1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, StringGrid1) +
             1) +
        4;
    StringGrid1->setColumnWidth(ColValue, std::max(TEditGrid::DefaultColWidth, longestNumber));
    // Only visible columns are counted, so the hidden flag columns do not widen the viewer.
    int columns = 0;
    for (int column = 0; column < ColumnCount; ++column) {
        if (!StringGrid1->isColumnHidden(column)) columns += StringGrid1->columnWidth(column);
    }
    // Falls back to the primary screen while the window has no screen yet.
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect area = shown->geometry();
    const int rows = StringGrid1->rowCount() + 1;  // with the title row
    const double fullHeight = rows * TEditGrid::DefaultRowHeight + PnlTopHeight + 10;
    // Example: 30 states give 31 rows, and 31 × 25 + 49 + 10 = 834. On a screen 1000 pixels high
    // the cap is 800, so the height is 800 and room for a scroll bar is added.
    const double height = std::min(fullHeight, 0.8 * area.height());
    // Rows that do not fit bring a scroll bar, which must not hide a column.
    const int scrollBar =
        fullHeight > height ? StringGrid1->verticalScrollBar()->sizeHint().width() : 0;
    // Example: four visible 150-pixel columns give 600 + 10 = 610, plus the scroll bar width if
    // there is one, capped at 0.9 of the screen width.
    const double width = std::min<double>(columns + 10 + scrollBar, 0.9 * area.width());
    resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

void TDataForm::ShowStates() {
    simvane::ModelData& md = app.md;
    if (isVisible()) BtnCancelClick();  // the viewer gives way to the editor
    // Snapshot of the whole state table before any change. Check-box clicks write to md.stat at
    // once, so Cancel needs this copy to undo them along with the values.
    FTempState = md.stat;
    setWindowTitle(tr("State Variables"));
    DataShowing = TDataType::dtState;

    const int numstate = md.ModelDef.numstate;
    StringGrid1->setRowCount(numstate);
    StringGrid1->SetEditableColumn(ColValue);
    // The flag columns are shown again and get their width back after the viewer hid them.
    for (int column : {ColHold, ColReset}) {
        StringGrid1->setColumnHidden(column, false);
        StringGrid1->setColumnWidth(column, TEditGrid::DefaultColWidth);
    }
    // md.stat is indexed from 1, so grid row i-1 holds state i.
    for (int i = 1; i <= numstate; ++i) {
        const simvane::Tstatevariable& s = md.stat[i];
        const int row = i - 1;
        StringGrid1->SetCell(row, ColSymbol, QStr(s.symbol));
        StringGrid1->SetCell(row, ColName, QStr(s.name));
        StringGrid1->SetCell(row, ColUnits, QStr(s.units));
        StringGrid1->SetCell(
            row, ColValue, QStr(simvane::FormatGeneral(s.value, simvane::DriverDigits, md.numfmt)));
        SetFlagCell(row, ColHold, s.HoldConstant);
        SetFlagCell(row, ColReset, s.Reset);
    }
    // Starts on the first row's Reset cell, where Space toggles the flag.
    StringGrid1->setCurrentCell(0, ColReset);
    SizeWindow();

    BtnOK->setVisible(true);
    BtnOK->setEnabled(true);
    BtnCancel->setText(tr("&Cancel"));
    // Cancel sits at x = 480, to the right of OK at 390.
    BtnCancel->move(480, BtnCancel->y());
    SetOwnerWindow(nullptr);  // no longer the viewer of a closed parameter editor
    CenterOn(this, app.FmShellMain);
    StringGrid1->setFocus();
    // exec blocks until done() is called from OK or Cancel, and both of those clear the grid
    // first.
    exec();
}

void TDataForm::ShowProcess() {
    simvane::ModelData& md = app.md;
    // Cancel does not use this copy here, because BtnCancelClick restores md.stat only for
    // dtState.
    FTempState = md.stat;
    setWindowTitle(tr("Process Variables"));
    DataShowing = TDataType::dtProcess;

    StringGrid1->setRowCount(md.ModelDef.numprocess);
    for (int column : {ColHold, ColReset}) StringGrid1->setColumnHidden(column, true);
    // No column can be edited, so every column is shaded and no editor opens.
    StringGrid1->SetEditableColumn(-1);
    // Also callable later on its own, to refresh the values while the viewer stays open.
    UpdateProcess();
    StringGrid1->setCurrentCell(0, ColSymbol);
    SizeWindow();

    BtnOK->setVisible(false);
    BtnOK->setEnabled(false);
    BtnCancel->setText(tr("&Close"));
    // Close takes the left position at x = 20, in place of the hidden OK.
    BtnCancel->move(20, BtnCancel->y());

    // Shown while the parameter editor is modal: the viewer must belong to it,
    // or the modal window would block it.
    QWidget* modal = QApplication::activeModalWidget();
    // If this dialog is itself the modal widget, it gets no owner.
    if (modal == this) modal = nullptr;
    SetOwnerWindow(modal);
    // Only placed when it is not yet showing, so a viewer that is already open stays where it is.
    if (!isVisible()) PlaceBeside(modal);
    // show instead of exec, so the call returns at once.
    show();
    raise();
}

void TDataForm::PlaceBeside(const QWidget* editor) {
    // Centring first is the final placement when there is no editor. When there is one, the
    // centred frame's size is passed on to PlacedBeside.
    CenterOn(this, editor ? editor : app.FmShellMain);
    if (!editor) return;
    // Beside the editor when the screen has room, so that both stay in view;
    // otherwise clear of the editor's buttons, so that they stay usable.
    QRect buttons;
    // The union of the global rectangles of the editor's visible buttons.
    for (const QPushButton* button : editor->findChildren<QPushButton*>())
        if (button->isVisible())
            buttons |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    // With no visible button, a 1×1 rectangle at the editor's top-left corner is used instead.
    if (buttons.isNull()) buttons = QRect(editor->frameGeometry().topLeft(), QSize(1, 1));
    // The size of the title bar and borders. It is taken off again because resize works on the
    // client area, while PlacedBeside works on frames.
    const QSize decoration = frameGeometry().size() - size();
    const QRect place = PlacedBeside(frameGeometry().size(), editor->frameGeometry(), buttons,
                                     editor->screen()->availableGeometry());
    resize(place.size() - decoration);
    move(place.topLeft());
}

void TDataForm::SetOwnerWindow(const QWidget* owner) {
    // windowHandle() stays null until the native window exists, so the handle is created first.
    winId();  // makes the window handle
    if (QWindow* handle = windowHandle()) {
        // A null owner clears any earlier transient parent.
        handle->setTransientParent(owner ? owner->windowHandle() : nullptr);
    }
}

void TDataForm::UpdateProcess() {
    const simvane::ModelData& md = app.md;
    const int numprocess = md.ModelDef.numprocess;
    // This only adds rows. ShowProcess has already set the exact count, and a later refresh keeps
    // it.
    if (StringGrid1->rowCount() < numprocess) StringGrid1->setRowCount(numprocess);
    for (int i = 1; i <= numprocess; ++i) {
        // md.proc is indexed from 1, like md.stat.
        const simvane::Tprocessvariable& p = md.proc[i];
        const int row = i - 1;
        StringGrid1->SetCell(row, ColName, QStr(p.name));
        StringGrid1->SetCell(row, ColUnits, QStr(p.units));
        StringGrid1->SetCell(row, ColSymbol, QStr(p.symbol));
        StringGrid1->SetCell(
            row, ColValue, QStr(simvane::FormatGeneral(p.value, simvane::DriverDigits, md.numfmt)));
    }
}

void TDataForm::StringGrid1CheckboxToggled(int row, int column) {
    // cellClicked fires for every cell, so the process viewer and all columns except the two flag
    // columns are ignored.
    if (DataShowing != TDataType::dtState || (column != ColHold && column != ColReset)) return;
    // The change goes straight into md.stat; only Cancel's restore from FTempState undoes it.
    simvane::Tstatevariable& s = app.md.stat[row + 1];
    bool& flag = column == ColHold ? s.HoldConstant : s.Reset;
    flag = !flag;
    SetFlagCell(row, column, flag);
}

void TDataForm::BtnOKClick() {
    simvane::ModelData& md = app.md;
    if (DataShowing == TDataType::dtState) {
        // If a value is refused this throws before any state changes, and ClearGrid and done() are
        // skipped.
        const std::vector<double> values = StringGrid1->ReadValues(md.ModelDef.numstate, md.numfmt);
        for (int i = 1; i <= md.ModelDef.numstate; ++i) {
            md.stat[i].value = values[static_cast<std::size_t>(i - 1)];
        }
        // The model is marked as needing a save, and any earlier run as no longer complete.
        md.NeedToSavePar = true;
        md.RunComplete = false;
    }
    ClearGrid();
    done(QDialog::Accepted);
}

void TDataForm::BtnCancelClick() {
    // Restores the values and flags from the snapshot taken in ShowStates.
    if (DataShowing == TDataType::dtState) app.md.stat = FTempState;
    ClearGrid();
    // The visibility test lets ShowStates and reject call this whether or not the dialog is
    // showing.
    if (isVisible()) done(QDialog::Rejected);
}

void TDataForm::reject() {
    // Escape and the title bar's close button act as Cancel (Close).
    app.guard([this] { BtnCancelClick(); });
    // BtnCancelClick normally closes the dialog itself; the base reject runs only if the dialog is
    // still visible afterwards.
    if (isVisible()) QDialog::reject();
}

void TDataForm::ClearGrid() {
    // Closes any open editor before its row is removed.
    StringGrid1->CommitEdit();
    for (int row = 0; row < StringGrid1->rowCount(); ++row) {
        // Only the text columns are blanked; flag cells keep their check state until ShowStates
        // sets them again.
        for (int column = ColSymbol; column <= ColUnits; ++column) {
            if (QTableWidgetItem* cell = StringGrid1->item(row, column)) cell->setText({});
        }
    }
    StringGrid1->setRowCount(2);
}
