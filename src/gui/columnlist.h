// Lists drawn in several columns: the output window's series list, the
// series dialog's and the parameter chooser's lists.
#pragma once

#include <QListWidget>

// The number of columns of a multi-column list: its client width / 200,
// rounded to the nearest whole number (halves to even), at least 1.
int ListColumnsForWidth(int clientWidth);

// A list drawn in several columns of equal width: entries flow down a column,
// then on to the next.
class TColumnListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TColumnListBox(QWidget* parent = nullptr, int rowHeight = 16);
    void SetColumns(int columns);
    int Columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateGrid();
    int columns_ = 1;
    int rowHeight_;
};
