// The Sensitivity window: a study of the current set-up (one-at-a-time,
// grid, Latin hypercube, Morris or Sobol) chosen with the window's controls,
// run over the batch engine on a worker thread, and its results as a ranked
// bar chart of the indices, a scatter of an output against a parameter and a
// table, with the study's CSV files and the charts as images for export.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <string>

#include "batch.h"

class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QThread;
class SimvaneApp;
class StartStatesChoice;

namespace simvane {
struct StudyResult;
}

class SensitivityWindow : public QDialog {
    Q_OBJECT
public:
    explicit SensitivityWindow(SimvaneApp& app, QWidget* parent = nullptr);
    // A study still running is stopped and waited for.
    ~SensitivityWindow() override;

    // The method and its settings.
    QComboBox* CbMethod = nullptr;  // in the order of simvane::StudyMethod
    QDoubleSpinBox* EdPercent = nullptr;
    QSpinBox* EdPoints = nullptr;        // grid
    QSpinBox* EdSamples = nullptr;       // lhs, sobol
    QSpinBox* EdTrajectories = nullptr;  // morris
    QSpinBox* EdLevels = nullptr;        // morris
    QSpinBox* EdSeed = nullptr;
    // The parameters and initial states, with their ranges.
    QRadioButton* RbAllParameters = nullptr;
    QRadioButton* RbChosenParameters = nullptr;
    QTableWidget* TblFactors = nullptr;  // check + symbol, name, units, value, low, high, log
    // The states the runs start from: the shown run's, or the current ones.
    StartStatesChoice* StartStates = nullptr;
    // The outputs and the period.
    QListWidget* LstOutputs = nullptr;  // checkable: "symbol - name (units)"
    QComboBox* CbSummary = nullptr;     // final, mean, min, max
    QLineEdit* EdFrom = nullptr;
    QLineEdit* EdTo = nullptr;
    // Running.
    QPushButton* BtnStart = nullptr;
    QPushButton* BtnCancel = nullptr;
    QProgressBar* PbStudy = nullptr;
    QLabel* LblStatus = nullptr;
    // Results.
    QTabWidget* TabResults = nullptr;  // Indices, Scatter, Table
    QComboBox* CbOutput = nullptr;     // the output the charts show
    QComboBox* CbParameter = nullptr;  // the scatter's parameter
    QCustomPlot* ChIndices = nullptr;
    QCustomPlot* ChScatter = nullptr;
    QTableWidget* TblResults = nullptr;
    QPushButton* BtnExport = nullptr;
    QPushButton* BtnSaveChart = nullptr;
    QPushButton* BtnClose = nullptr;

    // Table columns of TblFactors.
    enum FactorColumn { fcSymbol, fcName, fcUnits, fcValue, fcLow, fcHigh, fcLog };

    // The factors' values as the runs start from them: the parameters in
    // memory, the states chosen (on every showing).
    void RefreshValues();
    // The output window shows the results of another run (or of none).
    void ShownRunChanged();
    // The study plan (JSON) that the window's choices make. Raises an
    // exception with a message for choices that make no plan.
    std::string PlanJson() const;

    // Start: checks everything, then runs the study on a worker thread.
    void StartStudy();
    // Cancel: the running variants end at their current step; no other starts.
    void CancelStudy();
    // Export: the results table (and the indices file beside it) as the
    // command line's explore writes them.
    void ExportCsv();
    // The chart shown, as the output window saves its chart.
    void SaveChart();

    bool Running() const { return thread_ != nullptr; }
    // The last study that ended, or nothing.
    const simvane::StudyResult* Result() const;

signals:
    // A study ended (finished, stopped or failed) and its results are shown.
    void StudyEnded();

protected:
    void showEvent(QShowEvent* event) override;

public slots:
    // Closing the window (Close, Escape, the title bar) stops a running study first.
    void done(int result) override;

private:
    struct Study;
    class Observer;

    void BuildControls();
    void MethodChanged();
    void ShowProgress(const simvane::BatchProgress& p);
    // The worker thread has ended: its result, or its error, is shown.
    void Finished();
    void StopAndWait();
    void ShowResults();
    void DrawIndices();
    void DrawScatter();
    void FillTable();
    void UpdateButtons();

    SimvaneApp& app_;
    std::unique_ptr<Study> study_;  // the study running, or the last that ended
    std::atomic<bool> stop_{false};
    QThread* thread_ = nullptr;
    bool ended_ = false;  // study_ holds results
    QString error_;       // set by the worker thread: why the study failed
};
