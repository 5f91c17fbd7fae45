/*
 * Shows the model catalogue as a read-only table with one row per entry, in a window that is not
 * modal, with a field above it that filters the rows. The constructor fills the table once and
 * then runs the filter, so the count label is set before the first showing. Each edit of the field
 * runs onFilterChanged under the handler guard. That hides the rows that do not match and writes
 * "shown of total" from visibleRows.
 */
#include "modelref.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "application.h"
#include "equations.h"
#include "handlers.h"
#include "modeldata.h"
#include "placement.h"

namespace {
// ColCount comes last, so it equals the number of columns; it sizes the table and the cells array,
// so any new column must go before it.
enum Column { ColSymbol, ColName, ColUnits, ColMeaning, ColCount };
}  // namespace

ModelReferenceWindow::ModelReferenceWindow(const WindowContext& context, QWidget* mainWindow,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window), context_(context), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("modelReferenceWindow"));
    setWindowTitle(QStr(context_.md.ModelDef.ModelName) + QStringLiteral(" model reference"));
    resize(900, 560);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Find:"), this);
    filterEdit = new QLineEdit(this);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setClearButtonEnabled(true);
    filterEdit->setPlaceholderText(QStringLiteral("symbol, name, units or meaning"));
    label->setBuddy(filterEdit);
    countLabel = new QLabel(this);
    top->addWidget(label);
    top->addWidget(filterEdit, 1);
    top->addWidget(countLabel);
    layout->addLayout(top);

    const std::vector<simvane::CatalogueEntry> entries = simvane::ModelReference();
    referenceTable = new QTableWidget(static_cast<int>(entries.size()), ColCount, this);
    referenceTable->setObjectName(QStringLiteral("referenceTable"));
    referenceTable->setHorizontalHeaderLabels({QStringLiteral("Symbol"), QStringLiteral("Name"),
                                               QStringLiteral("Units"), QStringLiteral("Meaning")});
    referenceTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    referenceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    referenceTable->setWordWrap(true);
    referenceTable->verticalHeader()->setVisible(false);
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const simvane::CatalogueEntry& e = entries[static_cast<std::size_t>(row)];
        const QString kind = QString::fromLatin1(simvane::CatalogueKindText(e.kind));
        const QString cells[ColCount] = {QStr(e.symbol), QStr(e.name), QStr(e.units),
                                         QStr(e.meaning)};
        for (int col = 0; col < ColCount; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // The meaning cell's tooltip repeats its own text, which may be wrapped or cut off;
            // the other cells show the entry's kind text, a colon and the entry's name.
            item->setToolTip(col == ColMeaning ? cells[col]
                                               : kind + QStringLiteral(": ") + cells[ColName]);
            referenceTable->setItem(row, col, item);
        }
    }
    QHeaderView* header = referenceTable->horizontalHeader();
    header->setSectionResizeMode(ColSymbol, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColName, QHeaderView::Interactive);
    header->setSectionResizeMode(ColUnits, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColMeaning, QHeaderView::Stretch);
    referenceTable->setColumnWidth(ColName, 220);
    referenceTable->resizeRowsToContents();
    layout->addWidget(referenceTable, 1);

    // Guarded, so an exception from filtering goes to the general error report and does not cross
    // Qt's event loop.
    connect(filterEdit, &QLineEdit::textChanged, this,
            context_.handlers.guarded([this] { onFilterChanged(); }));
    // Runs the filter once with the empty field, so the label reads, say, "40 of 40" for 40
    // entries before anything is typed.
    onFilterChanged();
}

void ModelReferenceWindow::showReference() {
    // Centres the window only when it is hidden, so a window already open keeps the place the user
    // moved it to.
    if (!isVisible()) CenterOn(this, mainWindow_);
    show();
    raise();
    activateWindow();
    filterEdit->setFocus();
    filterEdit->selectAll();
}

void ModelReferenceWindow::onFilterChanged() {
    // Trimmed, so a filter of only spaces counts as empty and shows every row.
    const QString filter = filterEdit->text().trimmed();
    for (int row = 0; row < referenceTable->rowCount(); ++row) {
        bool match = filter.isEmpty();
        // Stops at the first column that matches; for example, "kg" found in the units column
        // keeps the row.
        for (int col = 0; col < ColCount && !match; ++col)
            match = referenceTable->item(row, col)->text().contains(filter, Qt::CaseInsensitive);
        referenceTable->setRowHidden(row, !match);
    }
    countLabel->setText(
        QStringLiteral("%1 of %2").arg(visibleRows()).arg(referenceTable->rowCount()));
}

int ModelReferenceWindow::visibleRows() const {
    // Counts the rows that are not hidden; in this file only onFilterChanged hides rows.
    int shown = 0;
    for (int row = 0; row < referenceTable->rowCount(); ++row)
        if (!referenceTable->isRowHidden(row)) ++shown;
    return shown;
}
