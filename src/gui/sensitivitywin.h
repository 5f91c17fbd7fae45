// The Sensitivity window: a study of the current set-up (one-at-a-time,
// grid, Latin hypercube, Morris or Sobol) chosen with the window's controls,
// run over the batch engine on a worker thread, and its results as a ranked
// bar chart of the indices, a scatter of an output against a parameter and a
// table, then the indices ranked as horizontal bars with the names down the
// side and, for Morris, sigma against mu* with the leading factors labelled;
// with the study's CSV files and the charts as images for export.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <string>

#include "batch.h"
#include "studyplan.h"
#include "windowcontext.h"

class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QThread;
class StartStatesChoice;

namespace simvane {
struct StudyResult;
}

class SensitivityWindow : public QDialog {
    Q_OBJECT
public:
    explicit SensitivityWindow(const WindowContext& context, QWidget* parent = nullptr);
    // A study still running is stopped and waited for.
    ~SensitivityWindow() override;

    // The method and its settings.
    QComboBox* methodCombo = nullptr;  // in the order of simvane::StudyMethod
    QDoubleSpinBox* percentEdit = nullptr;
    QSpinBox* pointsEdit = nullptr;        // grid
    QSpinBox* samplesEdit = nullptr;       // lhs, sobol
    QSpinBox* trajectoriesEdit = nullptr;  // morris
    QSpinBox* levelsEdit = nullptr;        // morris
    QSpinBox* seedEdit = nullptr;
    // The parameters and initial states, with their ranges.
    QRadioButton* allParametersRadio = nullptr;
    QRadioButton* chosenParametersRadio = nullptr;
    QTableWidget* factorTable = nullptr;  // check + symbol, name, units, value, low, high, log
    // The states the runs start from: the shown run's, or the current ones.
    StartStatesChoice* startStates = nullptr;
    // The outputs and the period.
    QListWidget* outputList = nullptr;  // checkable: "symbol - name (units)"
    QComboBox* summaryCombo = nullptr;  // final, mean, min, max
    QLineEdit* fromEdit = nullptr;
    QLineEdit* toEdit = nullptr;
    // Running.
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QProgressBar* studyProgress = nullptr;
    QLabel* statusLabel = nullptr;
    // Results.
    QTabWidget* resultTabs = nullptr;     // Indices, Scatter, Table, Ranked, mu*-sigma
    QComboBox* outputCombo = nullptr;     // the output the charts show
    QComboBox* parameterCombo = nullptr;  // the scatter's parameter
    QCustomPlot* indicesChart = nullptr;
    QCustomPlot* scatterChart = nullptr;
    QTableWidget* resultTable = nullptr;
    // The indices as horizontal bars, largest at the top, as tall as the
    // factors need (it scrolls); Morris: mu*; Sobol: S1 and ST with their intervals.
    QCustomPlot* rankingChart = nullptr;
    QScrollArea* rankingScroll = nullptr;
    // Morris: each factor's sigma against its mu*, the leading ones labelled.
    QCustomPlot* morrisChart = nullptr;
    // How many of the leading factors the mu*-sigma chart labels at most.
    static constexpr int MorrisLabels = 12;
    QPushButton* exportButton = nullptr;
    QPushButton* saveChartButton = nullptr;
    QPushButton* closeButton = nullptr;

    // Table columns of factorTable.
    enum FactorColumn { fcSymbol, fcName, fcUnits, fcValue, fcLow, fcHigh, fcLog };

    // The factors' values as the runs start from them: the parameters in
    // memory, the states chosen (on every showing).
    void refreshValues();
    // The output window shows the results of another run (or of none).
    void shownRunChanged();
    // The plan the window's choices make, as values that the core checks and
    // resolves (MakeStudyPlan). Raises an exception with a message for
    // choices that make no plan.
    simvane::PlanChoices planChoices() const;

    // Start: checks everything, then runs the study on a worker thread.
    void startStudy();
    // Cancel: the running variants end at their current step; no other starts.
    void cancelStudy();
    // Export: the results table (and the indices file beside it) as the
    // command line's explore writes them.
    void exportCsv();
    // The chart shown, as the output window saves its chart.
    void saveChart();

    bool isRunning() const { return thread_ != nullptr; }
    // The last study that ended, or nothing.
    const simvane::StudyResult* result() const;

signals:
    // A study ended (finished, stopped or failed) and its results are shown.
    void studyEnded();

protected:
    void showEvent(QShowEvent* event) override;

public slots:
    // Closing the window (Close, Escape, the title bar) stops a running study first.
    void done(int result) override;

private:
    struct Study;
    class Observer;

    void buildControls();
    void onMethodChanged();
    void showProgress(const simvane::BatchProgress& p);
    // The worker thread has ended: its result, or its error, is shown.
    void onFinished();
    void stopAndWait();
    void showResults();
    void drawIndices();
    void drawRanking();
    void drawMorris();
    // Labels the leading factors of the mu*-sigma chart where they fit on it now.
    void placeMorrisLabels();
    // The factors by rank for `output`: mu* or ST, largest first, a factor
    // without an estimate last.
    std::vector<std::size_t> rankedFactors(int output) const;
    // The chart on the tab shown, or null for the table.
    QCustomPlot* shownChart() const;
    void drawScatter();
    void fillTable();
    void updateButtons();

    WindowContext context_;
    std::unique_ptr<Study> study_;  // the study running, or the last that ended
    std::atomic<bool> stop_{false};
    QThread* thread_ = nullptr;
    bool ended_ = false;  // study_ holds results
    QString error_;       // set by the worker thread: why the study failed
};
