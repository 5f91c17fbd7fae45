// The state variable editor and the process viewer: one window, one
// six-column grid, two jobs.
#pragma once

#include <QDialog>
#include <QTableWidget>
#include <vector>

#include "fileio.h"
#include "numtext.h"
#include "stypes.h"

class QPushButton;
class QWidget;
class Prompts;
class SimvaneApp;

// The grid both editors use: a title row, no row titles, at most one editable
// column whose cells keep the normal background while the others are shaded,
// Enter moving down, and an optional frame colour for the current cell.
class TEditGrid : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int DefaultColWidth = 150;
    static constexpr int DefaultRowHeight = 25;

    explicit TEditGrid(int columns, QWidget* parent = nullptr);

    // The one column whose cells can be edited; -1 for none.
    void SetEditableColumn(int column);
    int EditableColumn() const { return editableColumn_; }
    void SetFocusColor(const QColor& color) { focusColor_ = color; }
    QColor FocusColor() const { return focusColor_; }

    // Rows and columns are counted from 0 here, the title row apart.
    void SetCell(int row, int column, const QString& text);
    QString CellText(int row, int column) const;
    // Takes the text of an open cell editor into its cell.
    void CommitEdit();
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
    using QTableWidget::edit;
    // Parses the editable column of the first `rows` rows with the value
    // parser, all or nothing: a refused text makes that cell current and
    // raises the parser's conversion error.
    std::vector<double> ReadValues(int rows, const simvane::NumFormat& fmt);

signals:
    // Space on a cell that cannot be edited (the check-box columns use it).
    void SpacePressed(int row, int column);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void MoveDown();
    int editableColumn_ = -1;
    QColor focusColor_;
};

class TDataForm : public QDialog {
    Q_OBJECT
public:
    explicit TDataForm(SimvaneApp& app, QWidget* parent = nullptr);

    // Fills the grid with the states and shows the window modally.
    void ShowStates();
    // Fills the grid with the processes and shows the window without blocking.
    void ShowProcess();
    // Refills the process rows from the process table.
    void UpdateProcess();
    // OK: every value is checked before any is taken; a refused value is
    // reported and the window stays open with no table changed.
    void BtnOKClick();
    // Cancel (Close in the viewer): restores the states and closes.
    void BtnCancelClick();
    // Empties the data rows (the titles stay) and leaves two of them.
    void ClearGrid();
    // A click (or Space) on a check-box cell of the state editor.
    void StringGrid1CheckboxToggled(int row, int column);

    // Which job the window is doing.
    simvane::TDataType DataShowing = simvane::TDataType::dtState;

    QWidget* PnlTop = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    TEditGrid* StringGrid1 = nullptr;

    // Grid columns.
    enum Column { ColHold = 0, ColReset, ColSymbol, ColName, ColValue, ColUnits, ColumnCount };

    static constexpr int PnlTopHeight = 49;

protected:
    void reject() override;

private:
    void FormCreate();
    void SetFlagCell(int row, int column, bool ticked);
    // The window fits its visible columns and rows, within 0.9 of the screen's
    // width and 0.8 of its height.
    void SizeWindow();
    // The viewer beside the parameter editor that opened it.
    void PlaceBeside(const QWidget* editor);
    // The window this one belongs to (stays above it, is not blocked by it).
    void SetOwnerWindow(const QWidget* owner);

    SimvaneApp& app;
    simvane::statearray FTempState;
};
