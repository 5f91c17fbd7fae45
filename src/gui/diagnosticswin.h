// The Diagnostics window: the latest run's mass balance, the flux budget of
// a chosen period and element (as tables and as a bar chart) and the solver's
// statistics. A run costs several times as much with the budget's
// accounting, so runs never keep one: the window makes the latest run again
// in memory with it whenever it is shown and after every run while it is open.
#pragma once

#include <QDialog>
#include <optional>

#include "budget.h"

class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class SimvaneApp;

class DiagnosticsWindow : public QDialog {
    Q_OBJECT
public:
    DiagnosticsWindow(SimvaneApp& app, QWidget* parent);

    // Shows the window (not modal) with the latest run's diagnostics.
    void ShowDiagnostics();
    // After a run: the diagnostics of the new run when the window is open.
    void RunEnded();
    // The latest run made again with the budget's accounting; the period
    // becomes the whole run.
    void Refresh();
    // The period typed into the two fields: the balance, budget and chart follow it.
    void BtnApplyClick();
    // The period back to the whole run.
    void BtnWholeRunClick();
    // Shows the chosen element's budget.
    void CbElementChange();

    QLabel* LblRun = nullptr;
    QLineEdit* EdStart = nullptr;
    QLineEdit* EdEnd = nullptr;
    QPushButton* BtnApply = nullptr;
    QPushButton* BtnWholeRun = nullptr;
    QComboBox* CbElement = nullptr;
    QTabWidget* Tabs = nullptr;
    QTableWidget* SgBalance = nullptr;     // terms by element
    QTableWidget* SgPools = nullptr;       // the chosen element's pools
    QTableWidget* SgFluxes = nullptr;      // the chosen element's fluxes
    QTableWidget* SgStatistics = nullptr;  // the solver's statistics
    QCustomPlot* ChBudget = nullptr;       // the chosen element's fluxes as bars

private:
    void ShowPeriod(double t0, double t1);
    void FillBalance();
    void FillBudget();
    void FillStatistics();
    void DrawChart();
    QString Num(double value) const;

    SimvaneApp& app_;
    std::optional<simvane::BudgetReplay> replay_;
    simvane::PeriodBudget period_;
};
