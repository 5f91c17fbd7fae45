// The model reference: every state, driver, parameter and process with its
// symbol, name, units and meaning, filtered as you type.
#pragma once

#include <QWidget>

#include "windowcontext.h"

class QLabel;
class QLineEdit;
class QTableWidget;

class ModelReferenceWindow : public QWidget {
    Q_OBJECT
public:
    // Shown the first time centred on the main window.
    ModelReferenceWindow(const WindowContext& context, QWidget* mainWindow,
                         QWidget* parent = nullptr);

    // Shows the window (not modal, so the model can be looked up while
    // working) with the filter's text selected, ready to type over.
    void showReference();
    // Hides the rows that do not hold the filter's text (ignoring case) in
    // their symbol, name, units or meaning; an empty filter shows every row.
    void onFilterChanged();
    // Rows shown by the filter.
    int visibleRows() const;

    QLineEdit* filterEdit = nullptr;
    QTableWidget* referenceTable = nullptr;
    QLabel* countLabel = nullptr;

private:
    WindowContext context_;
    QWidget* mainWindow_;
};
