// The calibration window: parameters and initial states chosen with their
// bounds, a search for the values that best fit the observations run on a
// worker thread, and its result (best values, standard errors, correlations,
// the objective trace) applied to the parameters in memory or saved as a new
// parameter file.
#pragma once

#include <QDialog>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "calibration.h"
#include "observations.h"
#include "prompts.h"
#include "windowcontext.h"

class QCheckBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QThread;
class ObservationsOverlay;
class StartStatesChoice;

class CalibrationWindow : public QDialog {
    Q_OBJECT
public:
    // The observations loaded in the output window are those a search takes
    // unless others are chosen here; Save As starts from the main window's
    // dialog for parameter files.
    CalibrationWindow(const WindowContext& context, const ObservationsOverlay& shownObservations,
                      std::function<FileDialogSpec()> saveParamDialog, QWidget* parent = nullptr);
    ~CalibrationWindow() override;

    // Analysis → Calibration…: the runs start from the states the shown run
    // started from (when one is behind the results shown), the factor list
    // from the values the runs start from, the observations loaded in the
    // output window unless others were chosen; then the window is shown modally.
    void openCalibration();
    void fillFactors();
    void onObservationsClicked();
    void onStartClicked();
    void onCancelClicked();
    void onApplyClicked();
    void onSaveAsClicked();
    void onExportTraceClicked();
    void onSaveHeatMapClicked();

    bool isRunning() const { return worker_ != nullptr; }
    // The factors chosen, as the search takes them (raises ECalibrationError
    // for a bound that is not a number).
    std::vector<simvane::CalibrationFactor> chosenFactors(
        std::vector<simvane::FactorTarget>& targets) const;
    // The last search's outcome, once it has ended.
    const std::optional<simvane::CalibrationResult>& result() const { return result_; }
    // The factors of the last search, in its order.
    const std::vector<simvane::CalibrationFactor>& searchedFactors() const { return factors_; }

    // The factor list's columns.
    enum FactorColumn { fcFit, fcSymbol, fcName, fcUnits, fcValue, fcLow, fcHigh, fcLog, fcCount };

    QTableWidget* factorTable = nullptr;
    QCheckBox* statesCheckBox = nullptr;
    QLineEdit* observationsEdit = nullptr;
    QPushButton* observationsButton = nullptr;
    // The states the runs start from: the shown run's, or the current ones.
    StartStatesChoice* startStates = nullptr;
    QRadioButton* bobyqaRadio = nullptr;
    QRadioButton* multiStartRadio = nullptr;
    QSpinBox* samplesEdit = nullptr;
    QSpinBox* startsEdit = nullptr;
    QSpinBox* maxEvaluationsEdit = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QProgressBar* searchProgress = nullptr;
    QLabel* evaluationsLabel = nullptr;
    QLabel* bestLabel = nullptr;
    QLabel* resultLabel = nullptr;
    QTableWidget* resultTable = nullptr;
    QTableWidget* correlationTable = nullptr;
    // The correlations as a table (first) or as a heat map, -1 blue to +1 red.
    QTabWidget* correlationTabs = nullptr;
    QCustomPlot* correlationMap = nullptr;
    QPushButton* saveHeatMapButton = nullptr;
    QCustomPlot* traceChart = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* saveAsButton = nullptr;
    QPushButton* exportTraceButton = nullptr;
    QPushButton* closeButton = nullptr;

signals:
    // From the worker threads, queued to the window.
    void progressed(int evaluations, int failures, double best, QVector<double> bestValues);

public slots:
    // Closing while a search runs cancels it and waits for it to end.
    void done(int result) override;

private:
    void buildFactors(QWidget* parent);
    void buildSearch(QWidget* parent);
    void buildResult(QWidget* parent);
    void onProgress(int evaluations, int failures, double best, const QVector<double>& values);
    void onFinished();
    void showResult();
    // The heat map of the correlations estimated (empty without them).
    void drawCorrelationMap(bool estimated);
    void setSearching(bool searching);
    void stopAndWait();
    QString number(double value) const;

    WindowContext context_;
    const ObservationsOverlay& shownObservations_;
    std::function<FileDialogSpec()> saveParamDialog_;
    class Observer;
    std::unique_ptr<Observer> observer_;
    QThread* worker_ = nullptr;
    // What the running or last search was given.
    std::vector<simvane::CalibrationFactor> factors_;
    std::vector<simvane::FactorTarget> targets_;
    simvane::ObservationSet obs_;
    simvane::statearray startStates_;  // the states the runs of the search started from
    QString obsFile_;
    bool obsChosen_ = false;  // by the window's own button, not taken from the output window
    std::optional<simvane::CalibrationResult> result_;
    QString failure_;
    double threshold_ = 0.95;
};
