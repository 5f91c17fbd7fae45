/*
 * Sets up a list that wraps entries top to bottom into equal-width columns, with each grid cell as
 * wide as the viewport divided by the column count. ListColumnsForWidth gives 500 → 2.5 → 2, and
 * 700 → 3.5 → 4.
 */
#include "columnlist.h"

#include <algorithm>
#include <cmath>

int ListColumnsForWidth(int clientWidth) {
    // nearbyint rounds halves to even in the default rounding mode.
    const int columns = static_cast<int>(std::nearbyint(clientWidth / 200.0));
    return std::max(columns, 1);
}

TColumnListBox::TColumnListBox(QWidget* parent, int rowHeight)
    : QListWidget(parent), rowHeight_(rowHeight) {
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    UpdateGrid();
}

void TColumnListBox::SetColumns(int columns) {
    // A zero or negative count becomes 1, which also keeps UpdateGrid from dividing by zero.
    columns_ = std::max(columns, 1);
    UpdateGrid();
}

void TColumnListBox::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    UpdateGrid();
}

void TColumnListBox::UpdateGrid() {
    const int width = std::max(1, viewport()->width() / columns_);
    if (gridSize() != QSize(width, rowHeight_)) setGridSize(QSize(width, rowHeight_));
}
