/*
 * Sets up and runs a sampling of chosen parameters and initial states against an observations
 * file, then shows the chains as traces, histograms, a pair plot and a summary table. The factor
 * table is filled from the model in memory and the start-state choice. planJson turns the ticked
 * rows and sampler fields into the JSON of a plan file, and onStartClicked reads that JSON back
 * through the plan reader into a Job. Each Job runs on one worker thread at a time; Observer and
 * BandsObserver forward its progress as queued signals. onFinished then takes the Job back on the
 * GUI thread and shows the chains or the bands. Cancel, Close and the destructor all raise the
 * observers' stop flags.
 */
#include "uncertaintywin.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "application.h"
#include "bandsoverlay.h"
#include "batch.h"
#include "calibrationwin.h"
#include "chartimage.h"
#include "fileio.h"
#include "handlers.h"
#include "modeldata.h"
#include "numtext.h"
#include "obsoverlay.h"
#include "planjson.h"
#include "startstates.h"
#include "studyplan.h"
#include "uncertainty.h"

using simvane::FactorTarget;
using simvane::TVarType;

namespace {

// Sets the percentage on either side of the starting value for the default bounds, matching the
// ±50 % that the table's label promises.
constexpr int DefaultChangePercent = 50;
constexpr const char* NoObservationsMessage =
    "Choose an observations file first (Observations... here, or Chart > Observations... in the "
    "output window).";
constexpr const char* NoFactorsMessage = "Tick at least one parameter or initial state to sample.";
constexpr const char* ReplacesInputMessage =
    "That file is an input of the sampling. Choose another name for the chains.";
// The upper limit is the largest value a std::uint64_t holds, which is the type planJson parses
// the seed into.
constexpr const char* BadSeedMessage =
    "The seed must be a whole number from 0 to "
    "18446744073709551615.";
constexpr const char* NoCalibrationMessage =
    "The calibration window has no result to start from. Calibrate the same factors first "
    "(Analysis > Calibration...), or start from the plan's values.";
constexpr const char* OtherFactorsMessage =
    "The calibration searched other factors (%1) than those ticked here. Tick the same ones, "
    "or start from the plan's values.";
// Background colour for R-hat and ESS cells that fail their limits in showChains.
const QColor FlaggedColour(255, 200, 120);
// The traces and the pair plot are redrawn at most this often while a sampling runs.
constexpr qint64 ReportEveryMs = 250;
// The number of bins per factor in drawHistograms.
constexpr int HistogramBins = 30;

// The item is created without a parent; the table owns it once setItem places it.
QTableWidgetItem* ReadOnly(const QString& text, bool number = false) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The flags are set outright rather than masked, so the cell can be ticked but never edited as
// text.
QTableWidgetItem* Tick(bool checked) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

// Rows as high as their text, cells that never wrap.
void Compact(QTableWidget* table) {
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setWordWrap(false);
}

// Clears the chart and stacks `count` plot areas in it, one under the other.
std::vector<QCPAxisRect*> StackedRects(QCustomPlot* chart, int count) {
    chart->clearPlottables();
    chart->clearItems();
    chart->plotLayout()->clear();
    std::vector<QCPAxisRect*> rects;
    for (int i = 0; i < count; ++i) {
        auto* rect = new QCPAxisRect(chart);
        chart->plotLayout()->addElement(i, 0, rect);
        rects.push_back(rect);
    }
    return rects;
}

QColor ChainColour(int chain) {
    // Hue advances 47 degrees per chain, which spreads neighbouring chains apart. Chain 0 has hue
    // 0, chain 1 has 47, and chain 8 has 376 mod 360 = 16.
    return QColor::fromHsv((chain * 47) % 360, 160, 200);
}

// Pearson's correlation of two equally long samples; NaN when either does not vary.
double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    // Fewer than two points also give NaN.
    if (n < 2) return std::nan("");
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    // Example: x = 1, 2, 3 and y = 2, 4, 6 give means 2 and 4, sxy = 4, sxx = 2 and syy = 8, so r
    // = 4 / sqrt(16) = 1.
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : std::nan("");
}

// Every kept draw of one column, chain by chain.
std::vector<double> Pooled(const simvane::McmcChains& chains, int column) {
    // Pooling two columns in the same order keeps the k-th entries of both from the same draw,
    // which the scatter in drawPair depends on.
    std::vector<double> all;
    for (const std::vector<double>& c : chains.Column(column))
        all.insert(all.end(), c.begin(), c.end());
    return all;
}

}  // namespace

// The order must follow simvane::PriorKind, because onLoadPlanClicked sets the combo index from
// the kind's integer value, while planJson reads the text back.
const QStringList UncertaintyWindow::PriorNames = {"uniform", "normal", "lognormal"};

// What the worker thread is given and gives back.
struct UncertaintyWindow::Job {
    // Built on the GUI thread and then used by the worker while it runs. The GUI thread only reads
    // its plan, in onProgress, until onFinished takes the Job back.
    simvane::ModelData setup;
    simvane::ObservationSet obs;
    simvane::SamplingPlan plan;
    simvane::BatchSettings settings;
    std::optional<simvane::CalibrationResult> calibration;
    simvane::ProcessGroup group;
    std::optional<simvane::McmcChains> chains;
    // Only a bands job fills this. onFinished tells a sampling from a bands run by whether it has
    // any rows.
    simvane::RunMatrix bandDraws;
    std::optional<simvane::PredictiveBands> bands;
    // Holds the exception text when the worker fails; it stays empty on success.
    QString failure;
};

// Reports the sampling to the window (queued, a few times a second, with the
// positions of every iteration since the last report) and passes on its Cancel.
class UncertaintyWindow::Observer : public simvane::McmcObserver {
public:
    explicit Observer(UncertaintyWindow& window) : window_(window) {}
    // Called on the GUI thread before each sampling, while no worker runs. It clears the Cancel
    // flag and any positions left from before.
    void reset() {
        stop = false;
        pending_.clear();
        clock_.start();
    }
    // Runs on the worker thread and keeps the positions of every call. A report goes out only
    // after 250 ms or on the last iteration, so the final positions are never held back.
    void Progress(const simvane::McmcProgress& p) override {
        pending_.append(QVector<double>(p.positions.begin(), p.positions.end()));
        if (p.iteration < p.iterations && clock_.elapsed() < ReportEveryMs) return;
        clock_.restart();
        // The signal is connected queued, so its arguments are copied into the event and pending_
        // can be cleared straight away.
        emit window_.progressed(p.iteration, p.evaluations, p.failures, p.acceptance, pending_);
        pending_.clear();
    }
    bool StopRequested() override { return stop.load(); }
    // Written by the GUI thread and read by the worker, so it is atomic.
    std::atomic<bool> stop{false};

private:
    UncertaintyWindow& window_;
    QVector<double> pending_;
    QElapsedTimer clock_;
};

class UncertaintyWindow::BandsObserver : public simvane::BatchObserver {
public:
    explicit BandsObserver(UncertaintyWindow& window) : window_(window) {}
    void Progress(const simvane::BatchProgress& p) override {
        // The counts are sent as qint64; the receiving lambda narrows them to int for the progress
        // bar.
        emit window_.bandsProgressed(static_cast<qint64>(p.finished), static_cast<qint64>(p.total));
    }
    bool StopRequested() override { return stop.load(); }
    std::atomic<bool> stop{false};

private:
    UncertaintyWindow& window_;
};

// Both observers keep a reference to this window. The destructor therefore stops and waits for the
// worker before the observers and the window go.
UncertaintyWindow::UncertaintyWindow(const WindowContext& context,
                                     const ObservationsOverlay& shownObservations,
                                     BandsOverlay& bands, const CalibrationWindow& calibration,
                                     QWidget* parent)
    : QDialog(parent),
      context_(context),
      shownObservations_(shownObservations),
      bands_(bands),
      calibration_(calibration),
      observer_(std::make_unique<Observer>(*this)),
      bandsObserver_(std::make_unique<BandsObserver>(*this)) {
    setWindowTitle("Uncertainty");
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* outer = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* right = new QWidget(splitter);
    buildSetup(left);
    buildResults(right);
    splitter->addWidget(left);
    splitter->addWidget(right);
    // The plots and the diagnostics table take the larger share.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({500, 700});
    outer->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    applyButton = new QPushButton("&Apply Posterior Median", this);
    applyButton->setToolTip("Put the posterior medians into the parameters and states in memory");
    bandDrawsEdit = new QSpinBox(this);
    bandDrawsEdit->setRange(1, 1000000);
    bandDrawsEdit->setValue(200);
    bandDrawsEdit->setToolTip("Posterior draws to run for the bands");
    showBandsButton = new QPushButton("Show &Bands", this);
    showBandsButton->setToolTip(
        "Run the model for posterior draws and shade their bands behind the series of the "
        "output window's chart");
    hideBandsButton = new QPushButton("&Hide Bands", this);
    exportChainsButton = new QPushButton("Export C&hains...", this);
    exportPlotButton = new QPushButton("Export &Plot...", this);
    exportPlotButton->setToolTip("Save the plot of the tab shown as an image");
    closeButton = new QPushButton("&Close", this);
    buttons->addWidget(applyButton);
    buttons->addWidget(new QLabel("Draws:", this));
    buttons->addWidget(bandDrawsEdit);
    buttons->addWidget(showBandsButton);
    buttons->addWidget(hideBandsButton);
    buttons->addWidget(exportChainsButton);
    buttons->addWidget(exportPlotButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    outer->addLayout(buttons);
    // With autoDefault off, Return pressed in a table cell or field does not press one of these
    // buttons.
    for (QPushButton* b : {applyButton, showBandsButton, hideBandsButton, exportChainsButton,
                           exportPlotButton, closeButton})
        b->setAutoDefault(false);

    // Handlers such as planJson and the file readers throw on bad input. They do not catch this
    // themselves and run inside context_.handlers.guarded instead.
    connect(applyButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onApplyClicked(); }));
    connect(showBandsButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onShowBandsClicked(); }));
    connect(hideBandsButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onHideBandsClicked(); }));
    connect(exportChainsButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onExportChainsClicked(); }));
    connect(exportPlotButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onExportPlotClicked(); }));
    // Close goes through done, which first stops a running sampling.
    connect(closeButton, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    // Queued, so onProgress runs on the GUI thread even though the observer emits from the worker.
    connect(this, &UncertaintyWindow::progressed, this, &UncertaintyWindow::onProgress,
            Qt::QueuedConnection);
    connect(
        this, &UncertaintyWindow::bandsProgressed, this,
        [this](qint64 finished, qint64 total) {
            // Reports delivered once isRunning() is false are dropped, so a late one cannot move
            // the bar after the result is shown.
            if (!isRunning()) return;
            sampleProgress->setRange(0, static_cast<int>(total));
            sampleProgress->setValue(static_cast<int>(finished));
        },
        Qt::QueuedConnection);
    // Sets the enabled state of every control for a window that has sampled nothing yet.
    setWorking(false);
    resize(1200, 760);
}

// The worker must end before the members it uses are destroyed. worker_ is still set only when
// onFinished has not run for it, so it is deleted here.
UncertaintyWindow::~UncertaintyWindow() {
    stopAndWait();
    delete worker_;
}

void UncertaintyWindow::buildSetup(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(
        "&Factors to sample, their bounds and priors (bounds default to \u00B150 % of the "
        "starting value):",
        parent);
    // The columns are indexed by the fc constants, and the header labels below follow that same
    // order.
    factorTable = new QTableWidget(0, fcCount, parent);
    label->setBuddy(factorTable);
    factorTable->setHorizontalHeaderLabels({"Use", "Symbol", "Name", "Units", "Start", "Lower",
                                            "Upper", "Log", "Prior", "Mean", "SD"});
    factorTable->horizontalHeaderItem(fcPriorMean)
        ->setToolTip("The normal prior's mean, or the log-normal prior's meanlog");
    factorTable->horizontalHeaderItem(fcPriorSd)->setToolTip(
        "The normal prior's sd, or the log-normal prior's sdlog");
    factorTable->verticalHeader()->hide();
    factorTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    factorTable->horizontalHeader()->setSectionResizeMode(fcName, QHeaderView::Stretch);
    factorTable->setSelectionMode(QAbstractItemView::SingleSelection);
    Compact(factorTable);
    statesCheckBox = new QCheckBox("Show &initial states", parent);
    layout->addWidget(label);
    layout->addWidget(factorTable, 1);
    layout->addWidget(statesCheckBox);
    // State rows are recognised by the kind that fillFactors stores under Qt::UserRole on the
    // Symbol item. Hidden rows are skipped by tickedSymbols and planJson, so hiding the states
    // removes them from the sampling without unticking them.
    connect(statesCheckBox, &QCheckBox::toggled, this, [this](bool show) {
        for (int r = 0; r < factorTable->rowCount(); ++r)
            if (factorTable->item(r, fcSymbol)->data(Qt::UserRole).toInt() ==
                static_cast<int>(TVarType::vtState))
                factorTable->setRowHidden(r, !show);
    });

    auto* obsRow = new QHBoxLayout;
    observationsEdit = new QLineEdit(parent);
    observationsEdit->setReadOnly(true);
    observationsButton = new QPushButton("&Observations...", parent);
    obsRow->addWidget(new QLabel("Observations:", parent));
    obsRow->addWidget(observationsEdit, 1);
    obsRow->addWidget(observationsButton);
    layout->addLayout(obsRow);
    // A change of start states runs fillFactors again, which updates the Start column of the state
    // rows and, where it changed, their default bounds.
    startStates = new StartStatesChoice(context_, parent);
    layout->addWidget(startStates);
    connect(startStates, &StartStatesChoice::changed, this, [this] { fillFactors(); });

    auto* sampler = new QGroupBox("Sampler", parent);
    auto* grid = new QGridLayout(sampler);
    samplerCombo = new QComboBox(sampler);
    samplerCombo->addItems({simvane::SamplerName(simvane::SamplerKind::Ensemble),
                            simvane::SamplerName(simvane::SamplerKind::Dram)});
    samplerCombo->setToolTip(
        "ensemble: the affine-invariant ensemble sampler; dram: adaptive Metropolis with "
        "delayed rejection");
    walkersEdit = new QSpinBox(sampler);
    // A value of 0 shows as "default", and planJson then leaves walkers out. onStartClicked then
    // takes the count from DefaultWalkers.
    walkersEdit->setRange(0, 100000);
    walkersEdit->setSpecialValueText("default");
    walkersEdit->setToolTip("ensemble: the walkers; dram: the independent chains");
    iterationsEdit = new QSpinBox(sampler);
    iterationsEdit->setRange(1, 100000000);
    iterationsEdit->setValue(2000);
    burnInEdit = new QSpinBox(sampler);
    burnInEdit->setRange(0, 100000000);
    burnInEdit->setValue(1000);
    thinEdit = new QSpinBox(sampler);
    thinEdit->setRange(1, 100000000);
    // A QSpinBox holds only an int, so the seed is entered as text and planJson parses it as an
    // unsigned 64-bit number.
    seedEdit = new QLineEdit("1", sampler);
    jobsEdit = new QSpinBox(sampler);
    // A value of 0 shows as "every core" and goes unchanged into settings.threads.
    jobsEdit->setRange(0, 9999);
    jobsEdit->setSpecialValueText("every core");
    fromCalibrationCheckBox =
        new QCheckBox("Start from the &calibration's best values and errors", sampler);
    fromCalibrationCheckBox->setToolTip(
        "Takes the calibration window's last result, which must be of the same factors");
    grid->addWidget(new QLabel("Method:", sampler), 0, 0);
    grid->addWidget(samplerCombo, 0, 1);
    grid->addWidget(new QLabel("Walkers or chains:", sampler), 0, 2);
    grid->addWidget(walkersEdit, 0, 3);
    grid->addWidget(new QLabel("Iterations:", sampler), 1, 0);
    grid->addWidget(iterationsEdit, 1, 1);
    grid->addWidget(new QLabel("Burn-in:", sampler), 1, 2);
    grid->addWidget(burnInEdit, 1, 3);
    grid->addWidget(new QLabel("Thin:", sampler), 2, 0);
    grid->addWidget(thinEdit, 2, 1);
    grid->addWidget(new QLabel("Seed:", sampler), 2, 2);
    grid->addWidget(seedEdit, 2, 3);
    grid->addWidget(new QLabel("Threads:", sampler), 3, 0);
    grid->addWidget(jobsEdit, 3, 1);
    grid->addWidget(fromCalibrationCheckBox, 4, 0, 1, 4);
    layout->addWidget(sampler);

    auto* planRow = new QHBoxLayout;
    loadPlanButton = new QPushButton("&Load Plan...", parent);
    savePlanButton = new QPushButton("Sa&ve Plan...", parent);
    planRow->addWidget(loadPlanButton);
    planRow->addWidget(savePlanButton);
    planRow->addStretch(1);
    layout->addLayout(planRow);

    auto* run = new QHBoxLayout;
    startButton = new QPushButton("&Start", parent);
    cancelButton = new QPushButton("Ca&ncel", parent);
    sampleProgress = new QProgressBar(parent);
    sampleProgress->setValue(0);
    run->addWidget(startButton);
    run->addWidget(cancelButton);
    run->addWidget(sampleProgress, 1);
    layout->addLayout(run);
    statusLabel = new QLabel("No sampling yet.", parent);
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);
    for (QPushButton* b :
         {observationsButton, loadPlanButton, savePlanButton, startButton, cancelButton})
        b->setAutoDefault(false);

    connect(observationsButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onObservationsClicked(); }));
    connect(loadPlanButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onLoadPlanClicked(); }));
    connect(savePlanButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onSavePlanClicked(); }));
    connect(startButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onStartClicked(); }));
    // Cancel only raises the stop flags, and the worker ends when it next checks them. onFinished
    // then restores the controls.
    connect(cancelButton, &QPushButton::clicked, this, [this] { onCancelClicked(); });
}

void UncertaintyWindow::buildResults(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs = new QTabWidget(parent);
    traceChart = new QCustomPlot(tabs);
    histogramChart = new QCustomPlot(tabs);
    auto* pairPage = new QWidget(tabs);
    auto* pairLayout = new QVBoxLayout(pairPage);
    auto* pairRow = new QHBoxLayout;
    pairXCombo = new QComboBox(pairPage);
    pairYCombo = new QComboBox(pairPage);
    pairLabel = new QLabel(pairPage);
    pairRow->addWidget(new QLabel("X:", pairPage));
    pairRow->addWidget(pairXCombo);
    pairRow->addWidget(new QLabel("Y:", pairPage));
    pairRow->addWidget(pairYCombo);
    pairRow->addWidget(pairLabel, 1);
    pairChart = new QCustomPlot(pairPage);
    pairLayout->addLayout(pairRow);
    pairLayout->addWidget(pairChart, 1);
    for (QCustomPlot* chart : {traceChart, histogramChart, pairChart}) {
        chart->setMinimumHeight(200);
        // Starting with no plot areas leaves each chart blank until there is something to draw.
        StackedRects(chart, 0);
    }
    tabs->addTab(traceChart, "&Traces");
    tabs->addTab(histogramChart, "&Histograms");
    tabs->addTab(pairPage, "Pai&r Plot");
    layout->addWidget(tabs, 4);

    // There are eight columns: the factor, five statistics, R-hat and ESS. showChains fills them
    // by these positions.
    summaryTable = new QTableWidget(0, 8, parent);
    summaryTable->setHorizontalHeaderLabels(
        {"Factor", "Mean", "SD", "2.5 %", "Median", "97.5 %", "R-hat", "ESS"});
    summaryTable->verticalHeader()->hide();
    summaryTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    summaryTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Compact(summaryTable);
    warningsLabel = new QLabel(parent);
    warningsLabel->setWordWrap(true);
    warningsLabel->setStyleSheet("color: #a04000");
    layout->addWidget(
        new QLabel("Posterior (R-hat above 1.05 or ESS below 100 highlighted):", parent));
    layout->addWidget(summaryTable, 1);
    layout->addWidget(warningsLabel);
    // Both combos redraw through onPairChanged. showChains refills them with their signals blocked
    // and then draws once.
    connect(pairXCombo, &QComboBox::currentIndexChanged, this,
            context_.handlers.guarded([this] { onPairChanged(); }));
    connect(pairYCombo, &QComboBox::currentIndexChanged, this,
            context_.handlers.guarded([this] { onPairChanged(); }));
}

// Statistics are shown with ValueDigits, while the factor table uses DriverDigits; both use the
// model's number format.
QString UncertaintyWindow::number(double value) const {
    return QStr(simvane::FormatGeneral(value, simvane::ValueDigits, context_.md.numfmt));
}

// ---------------------------------------------------------------------------
// The factors, the observations and the plan.

void UncertaintyWindow::openUncertainty() {
    // While a sampling runs, the table and start choice are disabled and left alone. Otherwise the
    // start choice goes back to its default, and the table follows the model in memory.
    if (!isRunning()) {
        startStates->reset();
        fillFactors();
    }
    // Until the user picks a file here, the window follows the file loaded in the output window,
    // or none.
    if (!obsChosen_) {
        obsFile_ = shownObservations_.isLoaded() ? shownObservations_.fileName() : QString();
        observationsEdit->setText(obsFile_);
    }
    setWorking(isRunning());
    show();
    raise();
    activateWindow();
}

void UncertaintyWindow::fillFactors() {
    const simvane::ModelData& md = context_.md;
    const simvane::NumFormat& fmt = md.numfmt;
    auto text = [&fmt](double v) {
        return QStr(simvane::FormatGeneral(v, simvane::DriverDigits, fmt));
    };
    // The first fill builds every row; later fills only refresh the Start values and default
    // bounds. Rows hold parameters 1 to numparam and then states 1 to numstate, so state i sits at
    // row numparam + i - 1, which onLoadPlanClicked depends on.
    const bool first = factorTable->rowCount() == 0;
    if (first) factorTable->setRowCount(md.ModelDef.numparam + md.ModelDef.numstate);
    int row = 0;
    auto fill = [&](TVarType kind, int index, const simvane::Tparamvariable* par,
                    const simvane::Tstatevariable* stat) {
        // A state starts from the start-state choice, which is either the shown run's state or the
        // one in memory.
        const double value = par ? par->value : startStates->value(index);
        const QString current = text(value);
        if (first) {
            factorTable->setItem(row, fcUse, Tick(false));
            QTableWidgetItem* sym = ReadOnly(QStr(par ? par->symbol : stat->symbol));
            sym->setData(Qt::UserRole, static_cast<int>(kind));
            // UserRole holds the kind and UserRole + 1 holds the 1-based index.
            sym->setData(Qt::UserRole + 1, index);
            factorTable->setItem(row, fcSymbol, sym);
            factorTable->setItem(row, fcName, ReadOnly(QStr(par ? par->name : stat->name)));
            factorTable->setItem(row, fcUnits, ReadOnly(QStr(par ? par->units : stat->units)));
            factorTable->setItem(row, fcLog, Tick(false));
            auto* prior = new QComboBox(factorTable);
            prior->addItems(PriorNames);
            factorTable->setCellWidget(row, fcPrior, prior);
            factorTable->setItem(row, fcPriorMean, new QTableWidgetItem);
            factorTable->setItem(row, fcPriorSd, new QTableWidgetItem);
            factorTable->setRowHidden(row,
                                      kind == TVarType::vtState && !statesCheckBox->isChecked());
        }
        // The bounds follow the current value while it changes; bounds typed
        // for an unchanged value are kept.
        QTableWidgetItem* shown = factorTable->item(row, fcValue);
        // The comparison uses the formatted text, so a change smaller than the shown digits keeps
        // the bounds. For a value of 4, the ±50 % default gives bounds 2 and 6. A typed lower
        // bound of 3 stays until the value changes, for example after Apply.
        if (shown == nullptr || shown->text() != current) {
            factorTable->setItem(row, fcValue, ReadOnly(current, true));
            const simvane::Range r =
                simvane::PercentRange(value, DefaultChangePercent, simvane::Scale::Linear);
            factorTable->setItem(row, fcLow, new QTableWidgetItem(text(r.low)));
            factorTable->setItem(row, fcHigh, new QTableWidgetItem(text(r.high)));
        }
        ++row;
    };
    for (int i = 1; i <= md.ModelDef.numparam; ++i)
        fill(TVarType::vtParameter, i, &md.par[i], nullptr);
    for (int i = 1; i <= md.ModelDef.numstate; ++i)
        fill(TVarType::vtState, i, nullptr, &md.stat[i]);
}

// Hidden state rows count as unticked.
QStringList UncertaintyWindow::tickedSymbols() const {
    QStringList symbols;
    for (int r = 0; r < factorTable->rowCount(); ++r)
        if (!factorTable->isRowHidden(r) &&
            factorTable->item(r, fcUse)->checkState() == Qt::Checked)
            symbols << factorTable->item(r, fcSymbol)->text();
    return symbols;
}

// Only the first chains_->factors column names are taken. Combo index k therefore means column k
// for Pooled in drawPair.
QStringList UncertaintyWindow::factorSymbols() const {
    QStringList symbols;
    if (chains_)
        for (int k = 0; k < chains_->factors; ++k)
            symbols << QStr(chains_->columns[static_cast<std::size_t>(k)]);
    return symbols;
}

// Builds ordered JSON with the plan file's field names from the sampler fields and each visible
// ticked row. It throws EPlanError for a bad seed or any cell that is not a number, so it never
// returns a partial plan.
std::string UncertaintyWindow::planJson() const {
    const simvane::NumFormat& fmt = context_.md.numfmt;
    nlohmann::ordered_json plan;
    plan["sampler"] = StdStr(samplerCombo->currentText());
    if (walkersEdit->value() > 0) plan["walkers"] = walkersEdit->value();
    plan["iterations"] = iterationsEdit->value();
    plan["burn_in"] = burnInEdit->value();
    plan["thin"] = thinEdit->value();
    {
        const std::string seed = StdStr(seedEdit->text().trimmed());
        std::uint64_t value = 0;
        // The whole text must parse. "12x" stops early, so end falls short of the text;
        // "99999999999999999999" overflows, so ec is set. Both are refused, as is empty text.
        const auto [end, ec] = std::from_chars(seed.data(), seed.data() + seed.size(), value);
        if (seed.empty() || ec != std::errc() || end != seed.data() + seed.size())
            throw simvane::EPlanError(BadSeedMessage);
        plan["seed"] = value;
    }
    nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
    nlohmann::ordered_json priors = nlohmann::ordered_json::object();
    for (int r = 0; r < factorTable->rowCount(); ++r) {
        if (factorTable->isRowHidden(r) || factorTable->item(r, fcUse)->checkState() != Qt::Checked)
            continue;
        const std::string symbol = StdStr(factorTable->item(r, fcSymbol)->text());
        auto value = [&](int column, const std::string& what) {
            double v = 0;
            // Cells are read in the model's number format, the same format the table writes them
            // in.
            if (!simvane::TryStrToFloat(StdStr(factorTable->item(r, column)->text()), fmt, v))
                throw simvane::EPlanError(symbol + ": the " + what + " is not a number");
            return v;
        };
        const bool log = factorTable->item(r, fcLog)->checkState() == Qt::Checked;
        parameters[symbol] = {
            {"range", {value(fcLow, "lower bound"), value(fcHigh, "upper bound")}},
            {"scale", log ? "log" : "linear"}};
        // The cell widget is the QComboBox that fillFactors placed there.
        const auto* prior = static_cast<const QComboBox*>(factorTable->cellWidget(r, fcPrior));
        const std::string kind = StdStr(prior->currentText());
        // A uniform prior writes nothing to priors, so its Mean and SD cells are ignored.
        if (kind == "normal")
            priors[symbol] = {{"distribution", kind},
                              {"mean", value(fcPriorMean, "prior's mean")},
                              {"sd", value(fcPriorSd, "prior's sd")}};
        else if (kind == "lognormal")
            priors[symbol] = {{"distribution", kind},
                              {"meanlog", value(fcPriorMean, "prior's meanlog")},
                              {"sdlog", value(fcPriorSd, "prior's sdlog")}};
    }
    plan["parameters"] = parameters;
    // priors is left out completely when every ticked factor is uniform.
    if (!priors.empty()) plan["priors"] = priors;
    // planSolver_ comes only from a loaded plan and is written back, so saving or starting keeps
    // its solver. rtol and atol are written only for CVODE.
    if (planSolver_) {
        plan["solver"] = simvane::SolverName(planSolver_->kind);
        if (planSolver_->kind == simvane::SolverKind::CVODE) {
            plan["rtol"] = planSolver_->rtol;
            plan["atol"] = planSolver_->atol;
        }
    }
    return plan.dump(2) + "\n";
}

// Takes the run set-up from the model in memory, with the initial states replaced by the chosen
// start states.
void UncertaintyWindow::copySetup(simvane::ModelData& setup) const {
    simvane::CopyRunSetup(context_.md, setup);
    startStates->apply(setup);
}

FileDialogSpec UncertaintyWindow::planDialog(const QString& title) const {
    FileDialogSpec dialog;
    dialog.title = title;
    dialog.defaultSuffix = ".json";
    dialog.filter = "Sampling plans (*.json)|*.json|All Files (*.*)|*.*";
    dialog.folder = context_.currentFolder();
    dialog.pathMustExist = true;
    return dialog;
}

void UncertaintyWindow::onLoadPlanClicked() {
    FileDialogSpec dialog = planDialog("Load Sampling Plan");
    dialog.fileMustExist = true;
    const std::optional<QString> name = context_.prompts.OpenFile(dialog);
    if (!name || name->isEmpty()) return;
    // Read whole and checked by the command line's reader before any field changes.
    auto setup = std::make_unique<simvane::ModelData>();
    copySetup(*setup);
    const simvane::SamplingPlan plan = simvane::ReadSamplingPlanFile(StdStr(*name), *setup);

    // Every row is reset first, so factors missing from the plan end up unticked with a uniform
    // prior. Their bounds are kept.
    for (int r = 0; r < factorTable->rowCount(); ++r) {
        factorTable->item(r, fcUse)->setCheckState(Qt::Unchecked);
        factorTable->item(r, fcLog)->setCheckState(Qt::Unchecked);
        static_cast<QComboBox*>(factorTable->cellWidget(r, fcPrior))->setCurrentIndex(0);
        factorTable->item(r, fcPriorMean)->setText({});
        factorTable->item(r, fcPriorSd)->setText({});
    }
    const simvane::NumFormat& fmt = context_.md.numfmt;
    auto text = [&fmt](double v) {
        return QStr(simvane::FormatGeneral(v, simvane::DriverDigits, fmt));
    };
    for (std::size_t k = 0; k < plan.factors.size(); ++k) {
        const FactorTarget& t = plan.targets[k];
        // Follows fillFactors' row order: parameter 3 is row 2, and with 5 parameters, state 2 is
        // row 6.
        const int row =
            t.kind == TVarType::vtState ? context_.md.ModelDef.numparam + t.index - 1 : t.index - 1;
        // The states are shown so that a ticked state row is not hidden, because hidden rows are
        // dropped by planJson and tickedSymbols.
        if (t.kind == TVarType::vtState) statesCheckBox->setChecked(true);
        const simvane::SampledFactor& f = plan.factors[k];
        factorTable->item(row, fcUse)->setCheckState(Qt::Checked);
        factorTable->item(row, fcLow)->setText(text(f.bounds.low));
        factorTable->item(row, fcHigh)->setText(text(f.bounds.high));
        factorTable->item(row, fcLog)
            ->setCheckState(f.bounds.scale == simvane::Scale::Log ? Qt::Checked : Qt::Unchecked);
        auto* prior = static_cast<QComboBox*>(factorTable->cellWidget(row, fcPrior));
        // The combo index comes from the prior kind's value, which depends on PriorNames following
        // PriorKind's order.
        prior->setCurrentIndex(static_cast<int>(f.prior.kind));
        // A uniform prior leaves Mean and SD empty, as the reset above left them.
        if (f.prior.kind != simvane::PriorKind::Uniform) {
            factorTable->item(row, fcPriorMean)->setText(text(f.prior.mean));
            factorTable->item(row, fcPriorSd)->setText(text(f.prior.sd));
        }
    }
    const simvane::McmcSettings& s = plan.settings;
    samplerCombo->setCurrentIndex(s.sampler == simvane::SamplerKind::Dram ? 1 : 0);
    walkersEdit->setValue(s.walkers);
    iterationsEdit->setValue(s.iterations);
    burnInEdit->setValue(s.burnIn);
    thinEdit->setValue(s.thin);
    seedEdit->setText(QString::number(s.seed));
    // Kept for planJson to write back. A plan without a solver clears it.
    planSolver_ = plan.solver;
}

void UncertaintyWindow::onSavePlanClicked() {
    // Checked by the reader first: a plan saved is one the command line takes.
    const std::string json = planJson();
    auto setup = std::make_unique<simvane::ModelData>();
    copySetup(*setup);
    // The parsed result is discarded. This call only checks the plan, and a throw here comes
    // before any file dialog.
    simvane::ReadSamplingPlan(json, *setup);
    FileDialogSpec dialog = planDialog("Save Sampling Plan");
    dialog.overwritePrompt = true;
    const std::optional<QString> name = context_.prompts.SaveFile(dialog);
    if (!name || name->isEmpty()) return;
    simvane::SafeFileWriter writer;
    writer.Create(StdStr(*name));
    writer.Write(json);
    writer.Commit();
}

void UncertaintyWindow::onObservationsClicked() {
    FileDialogSpec dialog = ObservationsDialogSpec(context_.currentFolder());
    dialog.fileName = obsFile_;
    const std::optional<QString> name = context_.prompts.OpenFile(dialog);
    if (!name || name->isEmpty()) return;
    // Read now, so a refused file is reported at once and changes nothing.
    simvane::ReadObservationsFile(context_.md, StdStr(*name));
    // From now on openUncertainty stops following the output window's observations file.
    obsFile_ = *name;
    obsChosen_ = true;
    observationsEdit->setText(obsFile_);
}

// ---------------------------------------------------------------------------
// The sampling.

void UncertaintyWindow::startWorker(std::function<void()> work) {
    // The controls are disabled before the thread exists, so no start or edit can overlap it.
    setWorking(true);
    worker_ = QThread::create(std::move(work));
    // finished is emitted from the worker thread. With this window as the context object, the
    // lambda runs queued on the GUI thread.
    connect(worker_, &QThread::finished, this,
            [this] { context_.handlers.guard([this] { onFinished(); }); });
    worker_->start();
}

void UncertaintyWindow::onStartClicked() {
    if (isRunning()) return;
    // planJson runs before the other checks, so a bad seed or bound is reported even when nothing
    // is ticked.
    const std::string json = planJson();
    const QStringList ticked = tickedSymbols();
    if (ticked.isEmpty()) {
        context_.prompts.Warn(NoFactorsMessage);
        return;
    }
    if (obsFile_.isEmpty()) {
        context_.prompts.Warn(NoObservationsMessage);
        return;
    }
    auto job = std::make_unique<Job>();
    copySetup(job->setup);
    // The plan as the command line reads it, its solver included.
    job->plan = simvane::ReadSamplingPlan(json, job->setup);
    // A plan's solver replaces the one copied from the model.
    if (job->plan.solver) job->setup.options.Solver = *job->plan.solver;
    // The file is read afresh, as it is now.
    job->obs = simvane::ReadObservationsFile(context_.md, StdStr(obsFile_));
    job->settings.threads = jobsEdit->value();
    // The calibration must be finished and cover the ticked symbols in the same order, because
    // QStringList comparison is order-sensitive. Searched "a, b" against ticked "b, a" is refused.
    if (fromCalibrationCheckBox->isChecked()) {
        if (!calibration_.result() || calibration_.isRunning()) {
            context_.prompts.Warn(NoCalibrationMessage);
            return;
        }
        QStringList searched;
        for (const simvane::CalibrationFactor& f : calibration_.searchedFactors())
            searched << QStr(f.symbol);
        if (searched != ticked) {
            context_.prompts.Warn(QString(OtherFactorsMessage).arg(searched.join(", ")));
            return;
        }
        job->calibration = calibration_.result();
    }

    // targets_ and setup_ keep this run's factors and set-up for Apply and Show Bands, which use
    // them after the Job is gone.
    targets_ = job->plan.targets;
    // Earlier results are dropped here, so after a failed sampling Apply, Show Bands and Export
    // Chains stay disabled.
    chains_.reset();
    summaries_.clear();
    failure_.clear();
    setup_ = std::make_unique<simvane::ModelData>();
    simvane::CopyRunSetup(job->setup, *setup_);
    const int d = static_cast<int>(job->plan.factors.size());
    // The walker count decides how many graphs each factor gets. onProgress recovers it as
    // graphCount / d, so the two must agree.
    const int walkers = job->plan.settings.walkers > 0
                            ? job->plan.settings.walkers
                            : simvane::DefaultWalkers(job->plan.settings.sampler, d);
    // Fresh traces: one plot area per factor, one graph per chain.
    const std::vector<QCPAxisRect*> rects = StackedRects(traceChart, d);
    for (int i = 0; i < d; ++i) {
        QCPAxisRect* rect = rects[static_cast<std::size_t>(i)];
        rect->axis(QCPAxis::atLeft)
            ->setLabel(QStr(job->plan.factors[static_cast<std::size_t>(i)].symbol));
        if (i + 1 == d) rect->axis(QCPAxis::atBottom)->setLabel("Iteration");
        // Graphs are added factor by factor, so graph i * walkers + c is chain c of factor i.
        for (int c = 0; c < walkers; ++c) {
            QCPGraph* g =
                traceChart->addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
            g->setPen(QPen(ChainColour(c), 1));
        }
    }
    // The x value of the trace points, counted across every report of this sampling.
    tracePoints_ = 0;
    traceChart->replot();
    StackedRects(histogramChart, 0);
    histogramChart->replot();
    StackedRects(pairChart, 0);
    pairChart->replot();
    summaryTable->setRowCount(0);
    warningsLabel->clear();
    pairLabel->clear();
    sampleProgress->setRange(0, job->plan.settings.iterations);
    sampleProgress->setValue(0);
    statusLabel->setText("Sampling...");
    tabs->setCurrentWidget(traceChart);

    // job_ is set before the thread starts. The worker lambda reaches it through this, not through
    // a capture.
    job_ = std::move(job);
    observer_->reset();
    startWorker([this] {
        Job& j = *job_;
        try {
            // The likelihood's stop callback reads the same flag as the sampler's observer, so one
            // Cancel reaches both.
            simvane::ModelLikelihood likelihood(j.setup, j.obs, j.plan.targets, j.settings, j.group,
                                                [this] { return observer_->stop.load(); });
            // Starts from the calibration's best values and errors when one was taken, and
            // otherwise from the plan's factors.
            const simvane::McmcStart start =
                j.calibration ? simvane::StartFromCalibration(j.plan.factors, *j.calibration)
                              : simvane::StartFromFactors(j.plan.factors);
            std::vector<double> values;
            // Each start centre goes through its factor's bounds with FromSampling, and CheckStart
            // receives the resulting values.
            for (std::size_t i = 0; i < j.plan.factors.size(); ++i)
                values.push_back(simvane::FromSampling(j.plan.factors[i].bounds, start.centre[i]));
            likelihood.CheckStart(values);
            j.chains = simvane::SampleChains(j.plan.factors, likelihood.Groups(), start,
                                             j.plan.settings, likelihood.Function(), *observer_);
        } catch (const std::exception& e) {
            // Any std::exception ends the job with its text in failure, and onFinished reports it
            // on the GUI thread.
            j.failure = QString::fromUtf8(e.what());
        }
    });
}

void UncertaintyWindow::onCancelClicked() {
    observer_->stop = true;
    bandsObserver_->stop = true;
    // Disabled after one press; setWorking enables it again for the next run.
    cancelButton->setEnabled(false);
}

// Blocks the calling thread until the worker returns. It is used before the window closes or is
// destroyed.
void UncertaintyWindow::stopAndWait() {
    if (worker_ == nullptr) return;
    observer_->stop = true;
    bandsObserver_->stop = true;
    worker_->wait();
}

void UncertaintyWindow::setWorking(bool working) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             factorTable, statesCheckBox, startStates, observationsButton, samplerCombo,
             walkersEdit, iterationsEdit, burnInEdit, thinEdit, seedEdit, jobsEdit, loadPlanButton,
             savePlanButton, startButton, bandDrawsEdit})
        w->setEnabled(!working);
    cancelButton->setEnabled(working);
    // Apply, Show Bands and Export need at least one kept draw, so a sampling cancelled before
    // keeping any leaves them disabled.
    const bool sampled = !working && chains_.has_value() && !chains_->iterations.empty();
    applyButton->setEnabled(sampled);
    showBandsButton->setEnabled(sampled);
    exportChainsButton->setEnabled(sampled);
    // Hide Bands follows the overlay, so it stays usable after the bands that a previous run
    // showed.
    hideBandsButton->setEnabled(!working && bands_.isShown());
    fromCalibrationCheckBox->setEnabled(!working);
}

void UncertaintyWindow::onProgress(int iteration, qint64 evaluations, qint64 failures,
                                   double acceptance, const QVector<double>& positions) {
    // Drops reports that arrive once no job is running.
    if (!isRunning() || !job_) return;
    // Clamped so that a report cannot push the bar past its range.
    sampleProgress->setValue(std::min(iteration, sampleProgress->maximum()));
    statusLabel->setText(QString("Iteration %1 of %2: %3 runs (%4 failed), acceptance rate %5")
                             .arg(iteration)
                             .arg(job_->plan.settings.iterations)
                             .arg(evaluations)
                             .arg(failures)
                             .arg(acceptance, 0, 'f', 3));
    const int d = static_cast<int>(job_->plan.factors.size());
    const int graphs = traceChart->graphCount();
    if (d == 0 || graphs == 0) return;
    // Example: 3 factors and 12 graphs give 4 walkers. Each block of 12 positions is one
    // iteration, with walker c's factor i at c * 3 + i.
    const int walkers = graphs / d;
    const int step = walkers * d;
    // A trailing partial block is skipped.
    for (int at = 0; at + step <= positions.size(); at += step) {
        ++tracePoints_;
        for (int c = 0; c < walkers; ++c)
            for (int i = 0; i < d; ++i)
                traceChart->graph(i * walkers + c)
                    ->addData(tracePoints_, positions[at + c * d + i]);
    }
    traceChart->rescaleAxes();
    // A queued replot merges the repeated requests from frequent reports into one repaint.
    traceChart->replot(QCustomPlot::rpQueuedReplot);
}

void UncertaintyWindow::onFinished() {
    // worker_ is null when done already handled this thread and the queued finished call arrives
    // later.
    if (worker_ == nullptr) return;
    worker_->wait();
    // The thread has ended; deleteLater frees it once control returns to the event loop.
    worker_->deleteLater();
    worker_ = nullptr;
    std::unique_ptr<Job> job = std::move(job_);
    // A sampling job never fills bandDraws, so zero rows mean a sampling and any rows mean a bands
    // run.
    const bool sampling = !job->bandDraws.Rows();
    if (!job->failure.isEmpty()) {
        setWorking(false);
        statusLabel->setText((sampling ? "No sampling: " : "No bands: ") + job->failure);
        context_.prompts.Error(job->failure);
        return;
    }
    if (sampling) {
        // A cancelled sampling also arrives here without a failure, carrying the draws kept so
        // far.
        chains_ = std::move(job->chains);
        summaries_ = simvane::Summarise(*chains_);
        setWorking(false);
        showChains();
        return;
    }
    setWorking(false);
    simvane::PredictiveBands& bands = *job->bands;
    // Example: 200 draws with 5 failed and 15 not run after a cancel leave 180 done.
    const std::size_t done = bands.draws - bands.failed - bands.notRun;
    if (done == 0) {
        statusLabel->setText("No bands.");
        context_.prompts.Error(QString("No run of the %1 posterior draws completed; no bands "
                                       "shown.")
                                   .arg(bands.draws));
        return;
    }
    statusLabel->setText(
        QString("Bands of %1 runs of posterior draws (%2 failed%3) are shaded behind the series "
                "they cover in the output window's chart.")
            .arg(done)
            .arg(bands.failed)
            .arg(bands.stopped ? QString(", %1 not run: cancelled").arg(bands.notRun) : QString()));
    // The bands move into the overlay, which shades them on the output window's chart.
    bands_.show(std::move(bands));
    hideBandsButton->setEnabled(true);
}

void UncertaintyWindow::showChains() {
    const simvane::McmcChains& c = *chains_;
    QString status = QString(
                         "%1 chains of %2 kept draws (%3 iterations done); acceptance rate "
                         "%4; %5 runs, %6 failed.")
                         .arg(c.chains)
                         .arg(c.iterations.size())
                         .arg(c.iterationsDone)
                         .arg(c.Acceptance(), 0, 'f', 3)
                         .arg(c.evaluations)
                         .arg(c.failures);
    if (c.cancelled) status += " Cancelled: the draws so far are kept.";
    statusLabel->setText(status);
    // A cancelled sampling leaves the bar where the last report put it.
    if (!c.cancelled) sampleProgress->setValue(sampleProgress->maximum());

    summaryTable->setRowCount(static_cast<int>(summaries_.size()));
    for (std::size_t k = 0; k < summaries_.size(); ++k) {
        const simvane::ColumnSummary& s = summaries_[k];
        const int row = static_cast<int>(k);
        summaryTable->setItem(row, 0, ReadOnly(QStr(s.name)));
        int column = 1;
        for (double v : {s.mean, s.sd, s.q2_5, s.q50, s.q97_5})
            summaryTable->setItem(row, column++, ReadOnly(number(v), true));
        auto* rhat = ReadOnly(QString::number(s.rhat, 'f', 3), true);
        auto* ess = ReadOnly(QString::number(s.ess, 'f', 0), true);
        // The negated comparisons also flag NaN, because a NaN R-hat or ESS fails both <= and >=.
        if (!(s.rhat <= simvane::RhatLimit)) rhat->setBackground(FlaggedColour);
        if (!(s.ess >= simvane::EssLimit)) ess->setBackground(FlaggedColour);
        summaryTable->setItem(row, 6, rhat);
        summaryTable->setItem(row, 7, ess);
    }
    QStringList warnings;
    for (const std::string& w : simvane::DiagnosticWarnings(summaries_)) warnings << QStr(w);
    warningsLabel->setText(warnings.join('\n'));

    drawHistograms();
    const QStringList symbols = factorSymbols();
    for (QComboBox* combo : {pairXCombo, pairYCombo}) {
        // Signals are blocked so that refilling does not call drawPair for each change; drawPair
        // runs once below.
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(symbols);
    }
    // Y defaults to the second factor, or to the first when only one was sampled.
    pairYCombo->setCurrentIndex(symbols.size() > 1 ? 1 : 0);
    drawPair();
}

void UncertaintyWindow::drawHistograms() {
    const simvane::McmcChains& c = *chains_;
    const std::vector<QCPAxisRect*> rects = StackedRects(histogramChart, c.factors);
    for (int i = 0; i < c.factors; ++i) {
        QCPAxisRect* rect = rects[static_cast<std::size_t>(i)];
        rect->axis(QCPAxis::atBottom)->setLabel(QStr(c.columns[static_cast<std::size_t>(i)]));
        rect->axis(QCPAxis::atLeft)->setLabel("Draws");
        const std::vector<double> all = Pooled(c, i);
        if (all.empty()) continue;
        const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
        // When every draw is equal the width is 1, so all draws fall in bin 0. Draws from 2 to 5
        // give width 0.1, and a draw of 5 computes bin 30, which is clamped into bin 29.
        const double width = *hi > *lo ? (*hi - *lo) / HistogramBins : 1;
        QVector<double> centres(HistogramBins), counts(HistogramBins, 0);
        for (int b = 0; b < HistogramBins; ++b) centres[b] = *lo + (b + 0.5) * width;
        for (double v : all)
            counts[std::clamp(static_cast<int>((v - *lo) / width), 0, HistogramBins - 1)] += 1;
        auto* bars = new QCPBars(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        bars->setWidth(width);
        bars->setPen(QPen(QColor(40, 80, 160)));
        bars->setBrush(QColor(90, 130, 210, 160));
        // true because the centres are already in ascending order.
        bars->setData(centres, counts, true);
        bars->rescaleAxes();
    }
    histogramChart->replot();
}

void UncertaintyWindow::drawPair() {
    StackedRects(pairChart, 0);
    pairLabel->clear();
    // Index -1 means an empty combo, which happens before any sampling.
    if (!chains_ || pairXCombo->currentIndex() < 0 || pairYCombo->currentIndex() < 0) {
        pairChart->replot();
        return;
    }
    const int xi = pairXCombo->currentIndex(), yi = pairYCombo->currentIndex();
    const std::vector<double> xs = Pooled(*chains_, xi), ys = Pooled(*chains_, yi);
    // r is NaN for constant or too-short samples and shows as a dash.
    const double r = Correlation(xs, ys);
    const QString text = QString("%1 against %2: r = %3")
                             .arg(pairYCombo->currentText(), pairXCombo->currentText(),
                                  std::isfinite(r) ? QString::number(r, 'f', 3) : "-");
    pairLabel->setText(text);
    // A title row sits above the plot area, so an exported image carries the pair and r.
    pairChart->plotLayout()->addElement(0, 0, new QCPTextElement(pairChart, text));
    auto* rect = new QCPAxisRect(pairChart);
    pairChart->plotLayout()->addElement(1, 0, rect);
    rect->axis(QCPAxis::atBottom)->setLabel(pairXCombo->currentText());
    rect->axis(QCPAxis::atLeft)->setLabel(pairYCombo->currentText());
    QCPGraph* g = pairChart->addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(40, 80, 160, 90),
                                       QColor(40, 80, 160, 90), 4));
    QVector<QCPGraphData> points;
    for (std::size_t k = 0; k < xs.size(); ++k) points.append(QCPGraphData(xs[k], ys[k]));
    // false because the x values are unsorted draws.
    g->data()->set(points, false);
    g->rescaleAxes();
    pairChart->replot();
}

void UncertaintyWindow::onPairChanged() {
    if (chains_) drawPair();
}

void UncertaintyWindow::done(int result) {
    // Closing cancels a sampling and waits for it; what was sampled is kept.
    if (isRunning()) {
        stopAndWait();
        // Called directly so the results are taken and the controls restored before the window
        // closes. The later queued finished call finds worker_ null and returns.
        onFinished();
    }
    QDialog::done(result);
}

// ---------------------------------------------------------------------------
// The posterior's uses.

void UncertaintyWindow::onApplyClicked() {
    if (!chains_) return;
    std::vector<double> medians;
    // The first factors summaries are matched by position to targets_.
    for (int k = 0; k < chains_->factors; ++k)
        medians.push_back(summaries_[static_cast<std::size_t>(k)].q50);
    simvane::ApplyFactorValues(context_.md, targets_, medians);
    // Unsaved work, as an edit in the parameter editor is.
    context_.md.NeedToSavePar = true;
    // Refreshes the table so that Start, and the default bounds of rows whose value changed, show
    // the applied medians.
    fillFactors();
}

void UncertaintyWindow::onShowBandsClicked() {
    if (isRunning() || !chains_ || !setup_) return;
    // The factors' draws, every chain's in turn, as the chains file has them.
    const simvane::McmcChains& c = *chains_;
    // The matrix has one row per kept iteration of each chain. 3 chains of 500 kept draws make
    // 1500 rows, with chain 0's draws first.
    simvane::RunMatrix all(c.iterations.size() * static_cast<std::size_t>(c.chains),
                           static_cast<std::size_t>(c.factors));
    std::size_t row = 0;
    for (const simvane::RunMatrix& m : c.draws)
        for (std::size_t r = 0; r < m.Rows(); ++r, ++row)
            for (std::size_t i = 0; i < all.Cols(); ++i) all(row, i) = m(r, i);
    auto job = std::make_unique<Job>();
    simvane::CopyRunSetup(*setup_, job->setup);
    job->plan.targets = targets_;
    job->settings.threads = jobsEdit->value();
    // The rows of the spread draws set the progress bar's range and mark this Job as a bands run
    // for onFinished.
    job->bandDraws = simvane::SpreadDraws(all, static_cast<std::size_t>(bandDrawsEdit->value()));
    sampleProgress->setRange(0, static_cast<int>(job->bandDraws.Rows()));
    sampleProgress->setValue(0);
    statusLabel->setText("Running the posterior draws for the bands...");
    job_ = std::move(job);
    // A previous Cancel left this flag set; clearing it lets the new run go on.
    bandsObserver_->stop = false;
    startWorker([this] {
        Job& j = *job_;
        try {
            j.bands = simvane::RunBands(j.setup, j.plan.targets, j.bandDraws, *bandsObserver_,
                                        j.settings, j.group);
        } catch (const std::exception& e) {
            j.failure = QString::fromUtf8(e.what());
        }
    });
}

void UncertaintyWindow::onHideBandsClicked() {
    bands_.clear();
    hideBandsButton->setEnabled(false);
}

void UncertaintyWindow::onExportChainsClicked() {
    if (!chains_) return;
    FileDialogSpec dialog;
    dialog.title = "Export Chains";
    dialog.defaultSuffix = ".csv";
    dialog.filter = "Chains (*.csv)|*.csv|All Files (*.*)|*.*";
    dialog.folder = context_.currentFolder();
    dialog.pathMustExist = true;
    // Replacing a file is asked below, for the summary beside it as well.
    const std::optional<QString> name = context_.prompts.SaveFile(dialog);
    if (!name || name->isEmpty()) return;
    const std::string file = StdStr(*name);
    // The summary file sits beside the chains file. Both names are checked, so neither one
    // replaces the parameter, driver or observations file.
    const std::string summary = simvane::ChainSummaryFileName(file);
    const simvane::ModelData& md = context_.md;
    for (const std::string& input : {md.ParamFilename, md.DriverFilename, StdStr(obsFile_)})
        if (simvane::SameFile(file, input) || simvane::SameFile(summary, input)) {
            context_.prompts.Warn(ReplacesInputMessage);
            return;
        }
    // Each existing file is asked about in turn; a No for either one writes nothing.
    for (const std::string& f : {file, summary})
        if (simvane::FileExists(f) &&
            !context_.prompts.AskYesNo("File " + QStr(f) + " already exists. Replace it?"))
            return;
    simvane::WriteChains(file, *chains_);
    simvane::WriteChainSummary(summary, summaries_);
}

void UncertaintyWindow::onExportPlotClicked() {
    QCustomPlot* chart = traceChart;
    QString title = "Traces";
    // Tab indexes follow the addTab order in buildResults: 0 is traces, 1 is histograms and 2 is
    // the pair plot.
    if (tabs->currentIndex() == 1) {
        chart = histogramChart;
        title = "Marginal histograms";
    } else if (tabs->currentIndex() == 2) {
        chart = pairChart;
        title = "Pair plot";
    }
    ChartImageCommand(context_.prompts, context_.currentFolder(), chart, this, title);
}
