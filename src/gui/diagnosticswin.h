// The Diagnostics window: the latest run's mass balance, the flux budget of
// a chosen period and element (as tables and as a bar chart) and the solver's
// statistics. A run costs several times as much with the budget's
// accounting, so runs never keep one: the window makes the latest run again
// in memory with it whenever it is shown and after every run while it is open.
#pragma once

#include <QDialog>
#include <optional>

#include "budget.h"
#include "windowcontext.h"

class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

class DiagnosticsWindow : public QDialog {
    Q_OBJECT
public:
    DiagnosticsWindow(const WindowContext& context, QWidget* parent);

    // Shows the window (not modal) with the latest run's diagnostics.
    void showDiagnostics();
    // After a run: the diagnostics of the new run when the window is open.
    void runEnded();
    // The latest run made again with the budget's accounting; the period
    // becomes the whole run.
    void refresh();
    // The period typed into the two fields: the balance, budget and chart follow it.
    void onApplyClicked();
    // The period back to the whole run.
    void onWholeRunClicked();
    // Shows the chosen element's budget.
    void onElementChanged();

    QLabel* runLabel = nullptr;
    QLineEdit* startEdit = nullptr;
    QLineEdit* endEdit = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* wholeRunButton = nullptr;
    QComboBox* elementCombo = nullptr;
    QTabWidget* tabs = nullptr;
    QTableWidget* balanceTable = nullptr;     // terms by element
    QTableWidget* poolsTable = nullptr;       // the chosen element's pools
    QTableWidget* fluxesTable = nullptr;      // the chosen element's fluxes
    QTableWidget* statisticsTable = nullptr;  // the solver's statistics
    QCustomPlot* budgetChart = nullptr;       // the chosen element's fluxes as bars

private:
    void showPeriod(double t0, double t1);
    void fillBalance();
    void fillBudget();
    void fillStatistics();
    void drawChart();
    QString num(double value) const;

    WindowContext context_;
    std::optional<simvane::BudgetReplay> replay_;
    simvane::PeriodBudget period_;
};
