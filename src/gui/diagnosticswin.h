// The Diagnostics window: the latest run's mass balance, the flux budget of
// a chosen period and element (as tables, as a bar chart of the gross
// fluxes and as one of each pool's inputs, outputs and net change) and the
// solver's statistics. A run costs several times as much with the budget's
// accounting, so a run collects it only while the window is open; shown
// after a run that did not, the window makes the latest run again in memory
// with it on a worker thread, with progress and a Cancel button.
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <optional>

#include "budget.h"
#include "windowcontext.h"

class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;

class DiagnosticsWindow : public QDialog {
    Q_OBJECT
public:
    DiagnosticsWindow(const WindowContext& context, QWidget* parent);

    // Shows the window (not modal) with the latest run's diagnostics.
    void showDiagnostics();
    // Before a run: the accounting that the run is to report to, while the
    // window is open; null otherwise.
    simvane::BudgetAccounting* budgetToCollect();
    // After a run: the diagnostics of the new run when the window is open.
    void runEnded();
    // The latest run's budget: the one it collected, at once, or else the
    // run made again with the accounting on a worker thread, the tables
    // filled when it ends. The period becomes the whole run.
    void refresh();
    // A replay for the budget is under way.
    bool replaying() const { return replayJob_ != nullptr; }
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
    // The chosen element's pools: what came in, what went out (below zero)
    // and the net change, side by side.
    QCustomPlot* netChart = nullptr;
    QPushButton* saveChartButton = nullptr;  // the chart shown, as an image
    QProgressBar* replayProgress = nullptr;  // the replay's progress, while it runs
    QPushButton* cancelReplayButton = nullptr;

    ~DiagnosticsWindow() override;

private:
    struct ReplayJob;
    void startReplay();
    void stopReplay();
    void replayEnded();
    // The latest run and its budget (replay_), in the label and the tables.
    void showReplay();
    void showPeriod(double t0, double t1);
    void fillBalance();
    void fillBudget();
    void fillStatistics();
    void drawChart();
    void drawNetChart();
    void saveChart();
    QString num(double value) const;

    WindowContext context_;
    std::optional<simvane::BudgetReplay> replay_;
    simvane::PeriodBudget period_;
    // The accounting of the runs made while the window is open; whether the
    // run under way reports to it, and whether the latest run did.
    simvane::BudgetAccounting accounting_;
    bool collecting_ = false;
    bool collected_ = false;
    std::shared_ptr<ReplayJob> replayJob_;
};
