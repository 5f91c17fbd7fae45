// The results store as the output window's table.
#pragma once

#include <QAbstractTableModel>

namespace simvane {
class ResultsStore;
}  // namespace simvane

// The results store as a table: the column numbers are the header row, then
// come the names and units rows and the data rows. Cells are made on demand.
class ResultsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultsTableModel(const simvane::ResultsStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The store has changed (run, load, clear): the view starts afresh.
    void Refresh();

private:
    const simvane::ResultsStore& store_;
    int rows_ = 0;
    int cols_ = 0;
};
