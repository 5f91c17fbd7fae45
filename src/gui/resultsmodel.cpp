/*
 * Shows a ResultsStore to Qt views as a read-only table without copying its cells. Store row 0
 * becomes the column headers, so model row r reads store row r + 1. Refresh caches the row and
 * column counts until the next call, while data() checks every index against the live store. Rows
 * before FirstRow come back as the store's text; later rows are numbers formatted into a local
 * buffer.
 */
#include "resultsmodel.h"

#include <algorithm>

#include "application.h"
#include "numtext.h"
#include "results.h"

using simvane::FirstRow;

ResultsTableModel::ResultsTableModel(const simvane::ResultsStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {
    Refresh();
}

int ResultsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ResultsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant ResultsTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    // Row 0 of the store is the header; the model's rows start at the names row.
    const int row = index.row() + 1;
    const int col = index.column();
    // The store may have changed since the last Refresh (a run in progress).
    if (row >= store_.RowCount() || col >= store_.ColCount()) return {};
    // Example: model row 0 is store row 1, the first row after the header, read as text while it
    // lies below FirstRow.
    if (row < FirstRow) return QStr(store_.Cell(col, row));
    char buf[simvane::MaxNumTextLength];
    const std::size_t n = store_.CellTo(buf, col, row);
    return QString::fromLatin1(buf, static_cast<qsizetype>(n));
}

QVariant ResultsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= store_.ColCount()) return {};
    return QStr(store_.Cell(section, 0));
}

Qt::ItemFlags ResultsTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void ResultsTableModel::Refresh() {
    beginResetModel();
    // The header is not a model row: a store of 1 row gives 0 rows, and an empty store is clamped
    // to 0 rather than -1.
    rows_ = std::max(0, store_.RowCount() - 1);
    cols_ = store_.ColCount();
    endResetModel();
}
