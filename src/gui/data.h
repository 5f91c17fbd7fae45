// The state variable editor and the process viewer: one window, one
// six-column grid, two jobs.
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "fileio.h"
#include "stypes.h"

class QPushButton;
class QWidget;
class Prompts;
class SimvaneApp;

// The grid both editors use: a title row, no row titles, one editable column,
// Enter moves down, the other columns shaded, a red frame on the current cell.
class TEditGrid : public QTableWidget {
    Q_OBJECT
public:
    TEditGrid(int columns, QWidget* parent = nullptr);

    // The one column whose cells can be edited; -1 for none.
    void SetEditableColumn(int column);
    int EditableColumn() const { return editableColumn_; }
    // Puts text into a cell, shaded unless it is in the editable column.
    void SetCell(int row, int column, const QString& text);
    QString CellText(int row, int column) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void MoveDown();
    int editableColumn_ = -1;
};

// The core's own message boxes (the missing driver file) as error boxes.
class PromptsMessageSink : public simvane::MessageSink {
public:
    explicit PromptsMessageSink(Prompts& prompts) : prompts_(prompts) {}
    void ErrorMessage(const std::string& text) override;

private:
    Prompts& prompts_;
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
    void ClearGrid();

    // Which job the window is doing.
    simvane::TDataType DataShowing = simvane::TDataType::dtState;

    QWidget* PnlTop = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    TEditGrid* StringGrid1 = nullptr;

    // Grid columns.
    enum Column { ColHold = 0, ColReset, ColSymbol, ColName, ColValue, ColUnits, ColumnCount };

protected:
    void reject() override;

private:
    void FormCreate();
    void StringGrid1CheckboxToggled(int row, int column);
    void SizeWindow(int visibleColumns);

    SimvaneApp& app;
    simvane::statearray FTempState;
};
