// The uncertainty window: the posterior of chosen parameters and initial
// states given the observations, sampled on a worker thread (the ensemble
// sampler or adaptive Metropolis with delayed rejection) from a sampling plan
// built from the window's fields, or loaded and saved as the JSON file the
// command line reads; the chains drawn live as traces, their marginal
// histograms, a pair plot, the R-hat/ESS table with its warnings; the
// posterior medians applied to the model; and the predictive bands of
// posterior draws drawn in the output window's chart.
#pragma once

#include <QDialog>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bands.h"
#include "mcmc.h"
#include "observations.h"
#include "prompts.h"
#include "runoptions.h"
#include "windowcontext.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QThread;
namespace simvane {
struct ModelData;
}
class BandsOverlay;
class CalibrationWindow;
class ObservationsOverlay;
class StartStatesChoice;

class UncertaintyWindow : public QDialog {
    Q_OBJECT
public:
    // The observations loaded in the output window are those a sampling takes
    // unless others are chosen here; the bands go to the output window's
    // chart; a calibration of the same factors gives the chains their start.
    UncertaintyWindow(const WindowContext& context, const ObservationsOverlay& shownObservations,
                      BandsOverlay& bands, const CalibrationWindow& calibration,
                      QWidget* parent = nullptr);
    ~UncertaintyWindow() override;

    // Analysis → Uncertainty…: the factor list from the values the runs
    // start from, the observations of the output window unless others were
    // chosen; then the window is shown (not modal).
    void openUncertainty();
    void fillFactors();
    void onObservationsClicked();
    void onLoadPlanClicked();
    void onSavePlanClicked();
    void onStartClicked();
    void onCancelClicked();
    void onApplyClicked();
    void onShowBandsClicked();
    void onHideBandsClicked();
    void onExportChainsClicked();
    void onExportPlotClicked();
    void onPairChanged();

    bool isRunning() const { return worker_ != nullptr; }
    // The sampling plan of the fields, as the JSON text the command line reads.
    std::string planJson() const;
    // The symbols of the factors ticked now, in the list's order.
    QStringList tickedSymbols() const;
    // The last sampling's chains and their summary, once it has ended.
    const std::optional<simvane::McmcChains>& chains() const { return chains_; }
    const std::vector<simvane::ColumnSummary>& summaries() const { return summaries_; }

    // The factor list's columns.
    enum FactorColumn {
        fcUse,
        fcSymbol,
        fcName,
        fcUnits,
        fcValue,
        fcLow,
        fcHigh,
        fcLog,
        fcPrior,
        fcPriorMean,
        fcPriorSd,
        fcCount
    };
    // The priors' names in the prior column, as the plan names them.
    static const QStringList PriorNames;

    QTableWidget* factorTable = nullptr;
    QCheckBox* statesCheckBox = nullptr;
    QLineEdit* observationsEdit = nullptr;
    QPushButton* observationsButton = nullptr;
    StartStatesChoice* startStates = nullptr;
    QComboBox* samplerCombo = nullptr;
    QSpinBox* walkersEdit = nullptr;  // 0: the sampler's default
    QSpinBox* iterationsEdit = nullptr;
    QSpinBox* burnInEdit = nullptr;
    QSpinBox* thinEdit = nullptr;
    QLineEdit* seedEdit = nullptr;
    QSpinBox* jobsEdit = nullptr;  // 0: every core
    QCheckBox* fromCalibrationCheckBox = nullptr;
    QPushButton* loadPlanButton = nullptr;
    QPushButton* savePlanButton = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QProgressBar* sampleProgress = nullptr;
    QLabel* statusLabel = nullptr;

    QTabWidget* tabs = nullptr;
    QCustomPlot* traceChart = nullptr;
    QCustomPlot* histogramChart = nullptr;
    QCustomPlot* pairChart = nullptr;
    QComboBox* pairXCombo = nullptr;
    QComboBox* pairYCombo = nullptr;
    QLabel* pairLabel = nullptr;
    QTableWidget* summaryTable = nullptr;
    QLabel* warningsLabel = nullptr;

    QSpinBox* bandDrawsEdit = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* showBandsButton = nullptr;
    QPushButton* hideBandsButton = nullptr;
    QPushButton* exportChainsButton = nullptr;
    QPushButton* exportPlotButton = nullptr;
    QPushButton* closeButton = nullptr;

signals:
    // From the worker thread, queued to the window: the iterations done,
    // the runs, the failures, the acceptance so far and the chains'
    // positions of the iterations since the last report.
    void progressed(int iteration, qint64 evaluations, qint64 failures, double acceptance,
                    QVector<double> positions);
    void bandsProgressed(qint64 finished, qint64 total);

public slots:
    // Closing while a sampling runs cancels it and waits for it to end.
    void done(int result) override;

private:
    class Observer;
    class BandsObserver;
    struct Job;

    void buildSetup(QWidget* parent);
    void buildResults(QWidget* parent);
    void onProgress(int iteration, qint64 evaluations, qint64 failures, double acceptance,
                    const QVector<double>& positions);
    void onFinished();
    void showChains();
    void drawHistograms();
    void drawPair();
    void setWorking(bool working);
    void stopAndWait();
    void startWorker(std::function<void()> work);
    // A copy of the set-up the runs take: the current one with the chosen start states.
    void copySetup(simvane::ModelData& setup) const;
    QString number(double value) const;
    // The sampled factors of the last sampling.
    QStringList factorSymbols() const;
    FileDialogSpec planDialog(const QString& title) const;

    WindowContext context_;
    const ObservationsOverlay& shownObservations_;
    BandsOverlay& bands_;
    const CalibrationWindow& calibration_;
    std::unique_ptr<Observer> observer_;
    std::unique_ptr<BandsObserver> bandsObserver_;
    QThread* worker_ = nullptr;
    std::unique_ptr<Job> job_;
    QString obsFile_;
    bool obsChosen_ = false;
    // The solver of a loaded plan that chose one; kept in the plan saved.
    std::optional<simvane::SolverOptions> planSolver_;
    // The last sampling, its set-up and results.
    std::vector<simvane::FactorTarget> targets_;
    std::optional<simvane::McmcChains> chains_;
    std::vector<simvane::ColumnSummary> summaries_;
    std::unique_ptr<simvane::ModelData> setup_;
    QString failure_;
    int tracePoints_ = 0;  // iterations drawn in the traces so far
};
