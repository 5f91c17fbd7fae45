// The parameter editor: every parameter's value in a grid, with the process
// viewer to see the effect of a change before accepting it.
#pragma once

#include <QDialog>

#include "stypes.h"

class QPushButton;
class QWidget;
class SimvaneApp;
class TEditGrid;

class TFmParameter : public QDialog {
    Q_OBJECT
public:
    explicit TFmParameter(SimvaneApp& app, QWidget* parent = nullptr);

    // Prepares the window for a modal showing by the caller (exec()).
    void ShowParameters();
    // Takes the grid's values into the parameters, recomputes the processes
    // at the calculation time and refreshes the process viewer.
    void UpdateProcessWindow();

    void BtnProcessVarClick();
    // OK refuses a value that is not a number (the window stays open).
    void BtnOKClick();
    // Cancel restores the parameters, also those pushed for a process update.
    void BtnCancelClick();

    QWidget* PnTop = nullptr;
    QPushButton* BtnProcessVar = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    TEditGrid* SgParameter = nullptr;

    enum Column { ColSymbol = 0, ColName, ColValue, ColUnits, ColumnCount };

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void FormCreate();
    // The grid's values into the parameters, all or nothing: a refused value
    // raises the parser's conversion error and changes no parameter.
    void TakeGridValues();
    void CloseProcessViewer();
    void SizeWindow();

    SimvaneApp& app;
    simvane::paramarray FOrigPar;
};
