#include "modelref.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "application.h"
#include "equations.h"
#include "frontend.h"
#include "placement.h"

namespace {
enum Column { ColSymbol, ColName, ColUnits, ColMeaning, ColCount };
}  // namespace

TFmModelRef::TFmModelRef(SimvaneApp& a, QWidget* parent) : QWidget(parent, Qt::Window), app(a) {
    setObjectName(QStringLiteral("FmModelRef"));
    setWindowTitle(QStr(app.md.ModelDef.ModelName) + QStringLiteral(" model reference"));
    resize(900, 560);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Find:"), this);
    EdFilter = new QLineEdit(this);
    EdFilter->setObjectName(QStringLiteral("EdFilter"));
    EdFilter->setClearButtonEnabled(true);
    EdFilter->setPlaceholderText(QStringLiteral("symbol, name, units or meaning"));
    label->setBuddy(EdFilter);
    LblCount = new QLabel(this);
    top->addWidget(label);
    top->addWidget(EdFilter, 1);
    top->addWidget(LblCount);
    layout->addLayout(top);

    const std::vector<simvane::CatalogueEntry> entries = simvane::ModelReference();
    SgReference = new QTableWidget(static_cast<int>(entries.size()), ColCount, this);
    SgReference->setObjectName(QStringLiteral("SgReference"));
    SgReference->setHorizontalHeaderLabels({QStringLiteral("Symbol"), QStringLiteral("Name"),
                                            QStringLiteral("Units"), QStringLiteral("Meaning")});
    SgReference->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SgReference->setSelectionBehavior(QAbstractItemView::SelectRows);
    SgReference->setWordWrap(true);
    SgReference->verticalHeader()->setVisible(false);
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const simvane::CatalogueEntry& e = entries[static_cast<std::size_t>(row)];
        const QString kind = QString::fromLatin1(simvane::CatalogueKindText(e.kind));
        const QString cells[ColCount] = {QStr(e.symbol), QStr(e.name), QStr(e.units),
                                         QStr(e.meaning)};
        for (int col = 0; col < ColCount; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            item->setToolTip(col == ColMeaning ? cells[col]
                                               : kind + QStringLiteral(": ") + cells[ColName]);
            SgReference->setItem(row, col, item);
        }
    }
    QHeaderView* header = SgReference->horizontalHeader();
    header->setSectionResizeMode(ColSymbol, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColName, QHeaderView::Interactive);
    header->setSectionResizeMode(ColUnits, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColMeaning, QHeaderView::Stretch);
    SgReference->setColumnWidth(ColName, 220);
    SgReference->resizeRowsToContents();
    layout->addWidget(SgReference, 1);

    connect(EdFilter, &QLineEdit::textChanged, this, app.Guarded([this] { EdFilterChange(); }));
    EdFilterChange();
}

void TFmModelRef::ShowReference() {
    if (!isVisible()) CenterOn(this, app.FmShellMain);
    show();
    raise();
    activateWindow();
    EdFilter->setFocus();
    EdFilter->selectAll();
}

void TFmModelRef::EdFilterChange() {
    const QString filter = EdFilter->text().trimmed();
    for (int row = 0; row < SgReference->rowCount(); ++row) {
        bool match = filter.isEmpty();
        for (int col = 0; col < ColCount && !match; ++col)
            match = SgReference->item(row, col)->text().contains(filter, Qt::CaseInsensitive);
        SgReference->setRowHidden(row, !match);
    }
    LblCount->setText(QStringLiteral("%1 of %2").arg(VisibleRows()).arg(SgReference->rowCount()));
}

int TFmModelRef::VisibleRows() const {
    int shown = 0;
    for (int row = 0; row < SgReference->rowCount(); ++row)
        if (!SgReference->isRowHidden(row)) ++shown;
    return shown;
}
