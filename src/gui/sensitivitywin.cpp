/*
 * A dialog that sets up a sensitivity study, runs it on a worker thread and shows its results.
 * Start reads the method, the factors (parameters and initial states, with optional Low/High and
 * log scale) and the ticked outputs into PlanChoices. It then builds a StudyPlan on a private copy
 * of the model set-up and runs RunStudy in a QThread; the thread's Observer posts progress back as
 * queued calls and reads the shared stop_ flag. onFinished joins the thread, after which
 * showResults fills the output and parameter lists and draws the indices, ranked, μ*–σ and scatter
 * charts and the table. The destructor and done stop and wait for a running study before the
 * window goes.
 */
#include "sensitivitywin.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <vector>

#include "application.h"
#include "chartimage.h"
#include "fileio.h"
#include "handlers.h"
#include "modeldata.h"
#include "numtext.h"
#include "prompts.h"
#include "startstates.h"
#include "study.h"
#include "studyplan.h"

using namespace simvane;

namespace {

// Row i of the method combo is cast straight to StudyMethod, so these titles must keep that enum's
// order.
const char* const MethodTitles[] = {"One at a time", "Grid sweep", "Latin hypercube",
                                    "Morris screening", "Sobol indices"};
// The summaries in the order of the window's list.
const Summary SummaryChoices[] = {Summary::Final, Summary::Mean, Summary::Min, Summary::Max};

}  // namespace

// The study as it was started: its own copy of the set-up, the plan read from
// the window's choices, and once it has ended its result.
struct SensitivityWindow::Study {
    // Owned by the window through study_. While the thread runs, only the worker uses it: it reads
    // md and plan and writes result. The GUI thread reads result only after onFinished has joined
    // the thread.
    ModelData md;
    StudyPlan plan;
    StudyResult result;
};

// Runs on the worker thread: progress goes to the window as queued calls, and
// the window's Cancel is read from the stop flag.
class SensitivityWindow::Observer : public BatchObserver {
public:
    Observer(SensitivityWindow* window, const std::atomic<bool>& stop)
        : window_(window), stop_(stop) {}
    void Progress(const BatchProgress& p) override {
        // Progress is captured by value, since the queued lambda runs later on the window's
        // thread, after this call has returned.
        QMetaObject::invokeMethod(
            window_, [w = window_, p] { w->showProgress(p); }, Qt::QueuedConnection);
    }
    // A reference to the window's flag, so a Cancel pressed during the run is seen at the next
    // check RunStudy makes.
    bool StopRequested() override { return stop_.load(); }

private:
    SensitivityWindow* window_;
    const std::atomic<bool>& stop_;
};

SensitivityWindow::SensitivityWindow(const WindowContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setWindowTitle("Sensitivity");
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    buildControls();
    // The method combo's index was set in buildControls before its signal was connected, so the
    // settings enabled for Morris are applied here once.
    onMethodChanged();
    updateButtons();
    resize(1000, 700);
}

SensitivityWindow::~SensitivityWindow() {
    // The worker captures this and study_'s data, so it is stopped and joined before any member is
    // destroyed. onFinished is not called here; its queued call has this window as context, which
    // Qt drops once the window is deleted.
    stopAndWait();
    delete thread_;
}

// ---------------------------------------------------------------------------
// Controls.

void SensitivityWindow::buildControls() {
    const ModelData& md = context_.md;
    const TModelDef& def = md.ModelDef;

    // The method and its settings.
    methodCombo = new QComboBox(this);
    for (const char* title : MethodTitles) methodCombo->addItem(title);
    methodCombo->setCurrentIndex(static_cast<int>(StudyMethod::Morris));
    percentEdit = new QDoubleSpinBox(this);
    // The default range is a percentage on either side of the value, shown as ± with a percent
    // suffix.
    percentEdit->setRange(0.1, 99.9);
    percentEdit->setValue(10);
    percentEdit->setSuffix(" %");
    percentEdit->setPrefix(QString::fromUtf8("\u00b1"));
    pointsEdit = new QSpinBox(this);
    pointsEdit->setRange(2, 1000);
    pointsEdit->setValue(5);
    samplesEdit = new QSpinBox(this);
    samplesEdit->setRange(2, 1000000);
    samplesEdit->setValue(100);
    trajectoriesEdit = new QSpinBox(this);
    trajectoriesEdit->setRange(2, 10000);
    trajectoriesEdit->setValue(10);
    levelsEdit = new QSpinBox(this);
    levelsEdit->setRange(2, 100);
    // Steps of two keep the arrows on even level counts from the default of 4; a typed odd value
    // within range is still accepted.
    levelsEdit->setSingleStep(2);
    levelsEdit->setValue(4);
    seedEdit = new QSpinBox(this);
    // The upper bound is the largest int that QSpinBox holds; planChoices widens it to uint64
    // unchanged.
    seedEdit->setRange(0, 2147483647);
    seedEdit->setValue(1);
    auto* methodBox = new QGroupBox("&Method", this);
    auto* methodForm = new QFormLayout(methodBox);
    methodForm->addRow(methodCombo);
    methodForm->addRow("Default range:", percentEdit);
    methodForm->addRow("Grid points:", pointsEdit);
    methodForm->addRow("Samples:", samplesEdit);
    methodForm->addRow("Trajectories:", trajectoriesEdit);
    methodForm->addRow("Levels:", levelsEdit);
    methodForm->addRow("Seed:", seedEdit);

    // Parameters and initial states: every one, or those checked.
    allParametersRadio = new QRadioButton("All &parameters", this);
    chosenParametersRadio = new QRadioButton("&Chosen:", this);
    chosenParametersRadio->setChecked(true);
    // One row per parameter, then one per state variable, so row r below numparam is par[r+1] and
    // the rest are stat[r-numparam+1]. For example, with 3 parameters, row 4 is stat[2]. Columns
    // are addressed by the fc constants.
    factorTable = new QTableWidget(def.numparam + def.numstate, 7, this);
    factorTable->setHorizontalHeaderLabels(
        {"Symbol", "Name", "Units", "Value", "Low", "High", "Log"});
    factorTable->verticalHeader()->hide();
    factorTable->setSelectionMode(QAbstractItemView::NoSelection);
    auto addRow = [&](int row, const std::string& symbol, const std::string& name,
                      const std::string& units) {
        auto fixed = [](const QString& text) {
            auto* item = new QTableWidgetItem(text);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            return item;
        };
        // The symbol cell holds the tick that chooses the factor, and planChoices reads its text
        // back as the factor's symbol.
        QTableWidgetItem* check = fixed(QStr(symbol));
        check->setFlags(check->flags() | Qt::ItemIsUserCheckable);
        check->setCheckState(Qt::Unchecked);
        factorTable->setItem(row, fcSymbol, check);
        factorTable->setItem(row, fcName, fixed(QStr(name)));
        factorTable->setItem(row, fcUnits, fixed(QStr(units)));
        factorTable->setItem(row, fcValue, fixed(QString()));
        // Low and High are the only editable cells; every other cell is made read-only by fixed.
        factorTable->setItem(row, fcLow, new QTableWidgetItem());
        factorTable->setItem(row, fcHigh, new QTableWidgetItem());
        QTableWidgetItem* log = fixed(QString());
        log->setFlags(log->flags() | Qt::ItemIsUserCheckable);
        log->setCheckState(Qt::Unchecked);
        factorTable->setItem(row, fcLog, log);
    };
    // The model's arrays are numbered from 1, while table rows start at 0.
    for (int i = 1; i <= def.numparam; ++i)
        addRow(i - 1, md.par[i].symbol, md.par[i].name, md.par[i].units);
    for (int i = 1; i <= def.numstate; ++i)
        addRow(def.numparam + i - 1, md.stat[i].symbol, "Initial " + md.stat[i].name,
               md.stat[i].units);
    factorTable->setWordWrap(false);
    factorTable->resizeColumnsToContents();
    for (int col : {fcLow, fcHigh}) factorTable->setColumnWidth(col, 80);
    factorTable->horizontalHeader()->setSectionResizeMode(fcName, QHeaderView::Stretch);
    // With All parameters on, the table is disabled and planChoices ignores its ticks and ranges.
    connect(allParametersRadio, &QRadioButton::toggled, this,
            [this](bool all) { factorTable->setEnabled(!all); });
    auto* factorsBox = new QGroupBox("Parameters", this);
    auto* factorsLayout = new QVBoxLayout(factorsBox);
    auto* choice = new QHBoxLayout;
    choice->addWidget(allParametersRadio);
    choice->addWidget(chosenParametersRadio);
    choice->addStretch();
    factorsLayout->addLayout(choice);
    factorsLayout->addWidget(factorTable);
    factorsLayout->addWidget(
        new QLabel("A blank Low or High takes the default range around the value.", this));
    startStates = new StartStatesChoice(context_, this);
    factorsLayout->addWidget(startStates);
    // Changing the start states changes the Value column of the state rows.
    connect(startStates, &StartStatesChoice::changed, this, [this] { refreshValues(); });

    // Outputs: drivers, states and model processes, and the period.
    outputList = new QListWidget(this);
    auto addOutput = [&](const std::string& symbol, const std::string& name,
                         const std::string& units) {
        auto* item = new QListWidgetItem(QStr(symbol + " - " + name + " (" + units + ")"));
        // UserRole keeps the bare symbol that planChoices passes to the plan; the shown text adds
        // name and units.
        item->setData(Qt::UserRole, QStr(symbol));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        outputList->addItem(item);
    };
    for (int i = 1; i <= def.numdrive; ++i)
        addOutput(md.drive[i].symbol, md.drive[i].name, md.drive[i].units);
    for (int i = 1; i <= def.numstate; ++i)
        addOutput(md.stat[i].symbol, md.stat[i].name, md.stat[i].units);
    // Only process entries numbered above numstate are offered here.
    for (int i = def.numstate + 1; i <= def.numprocess; ++i)
        addOutput(md.proc[i].symbol, md.proc[i].name, md.proc[i].units);
    summaryCombo = new QComboBox(this);
    summaryCombo->addItems({"Final value", "Mean", "Minimum", "Maximum"});
    fromEdit = new QLineEdit(this);
    toEdit = new QLineEdit(this);
    fromEdit->setPlaceholderText("start");
    toEdit->setPlaceholderText("stop");
    auto* outputsBox = new QGroupBox("&Outputs", this);
    auto* outputsLayout = new QVBoxLayout(outputsBox);
    outputsLayout->addWidget(outputList);
    auto* period = new QFormLayout;
    period->addRow("Summary:", summaryCombo);
    auto* fromTo = new QHBoxLayout;
    fromTo->addWidget(fromEdit);
    fromTo->addWidget(new QLabel("to", this));
    fromTo->addWidget(toEdit);
    period->addRow("Period:", fromTo);
    outputsLayout->addLayout(period);
    // Index 0 is Final value, which takes no period; the other summaries use From and To.
    connect(summaryCombo, &QComboBox::currentIndexChanged, this, [this](int summary) {
        fromEdit->setEnabled(summary != 0);
        toEdit->setEnabled(summary != 0);
    });
    // The combo starts at Final value and its signal has not fired yet, so the period fields are
    // disabled by hand.
    fromEdit->setEnabled(false);
    toEdit->setEnabled(false);

    // Running.
    startButton = new QPushButton("&Start", this);
    cancelButton = new QPushButton("Cance&l", this);
    studyProgress = new QProgressBar(this);
    studyProgress->setRange(0, 100);
    studyProgress->setValue(0);
    statusLabel = new QLabel(this);
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(startButton);
    runRow->addWidget(cancelButton);
    runRow->addWidget(studyProgress, 1);
    runRow->addWidget(statusLabel, 1);

    // Results.
    outputCombo = new QComboBox(this);
    parameterCombo = new QComboBox(this);
    indicesChart = new QCustomPlot(this);
    scatterChart = new QCustomPlot(this);
    resultTable = new QTableWidget(this);
    resultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultTable->verticalHeader()->hide();
    resultTabs = new QTabWidget(this);
    resultTabs->addTab(indicesChart, "&Indices");
    resultTabs->addTab(scatterChart, "Scatte&r");
    resultTabs->addTab(resultTable, "&Table");
    rankingChart = new QCustomPlot(this);
    rankingScroll = new QScrollArea(this);
    rankingScroll->setWidgetResizable(true);
    rankingScroll->setWidget(rankingChart);
    resultTabs->addTab(rankingScroll, "Ran&ked");
    morrisChart = new QCustomPlot(this);
    // The labels are placed again whenever the chart's size or ranges change.
    connect(morrisChart, &QCustomPlot::afterLayout, this, [this] { placeMorrisLabels(); });
    resultTabs->addTab(morrisChart, QString::fromUtf8("\u03bc*\u2013\u03c3 &graph"));
    auto* resultsBox = new QGroupBox("Results", this);
    auto* resultsLayout = new QVBoxLayout(resultsBox);
    auto* chooser = new QHBoxLayout;
    chooser->addWidget(new QLabel("Output:", this));
    chooser->addWidget(outputCombo, 1);
    chooser->addWidget(new QLabel("Parameter:", this));
    chooser->addWidget(parameterCombo, 1);
    resultsLayout->addLayout(chooser);
    resultsLayout->addWidget(resultTabs, 1);

    exportButton = new QPushButton("&Export CSV...", this);
    saveChartButton = new QPushButton("Save c&hart as image...", this);
    closeButton = new QPushButton("Close", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(exportButton);
    buttons->addWidget(saveChartButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(methodBox);
    top->addWidget(outputsBox, 1);
    leftLayout->addLayout(top);
    leftLayout->addWidget(factorsBox, 1);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(left);
    splitter->addWidget(resultsBox);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(runRow);
    layout->addLayout(buttons);

    // Start, Cancel, Export and Save are wrapped by guarded, so an Exception thrown from
    // planChoices or a write reaches the handlers instead of the event loop.
    connect(methodCombo, &QComboBox::currentIndexChanged, this, [this] { onMethodChanged(); });
    connect(startButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { startStudy(); }));
    connect(cancelButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { cancelStudy(); }));
    connect(exportButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { exportCsv(); }));
    connect(saveChartButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { saveChart(); }));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Every chart depends on the chosen output, while only the scatter chart also depends on the
    // parameter.
    connect(outputCombo, &QComboBox::currentIndexChanged, this, [this] {
        drawIndices();
        drawScatter();
        drawRanking();
        drawMorris();
    });
    connect(parameterCombo, &QComboBox::currentIndexChanged, this, [this] { drawScatter(); });
    // Whether Save chart is enabled depends on the shown tab, because the table tab has no chart.
    connect(resultTabs, &QTabWidget::currentChanged, this, [this] { updateButtons(); });
}

void SensitivityWindow::onMethodChanged() {
    // The cast holds because the combo rows follow StudyMethod's order.
    const auto method = static_cast<StudyMethod>(methodCombo->currentIndex());
    pointsEdit->setEnabled(method == StudyMethod::Grid);
    samplesEdit->setEnabled(method == StudyMethod::Lhs || method == StudyMethod::Sobol);
    trajectoriesEdit->setEnabled(method == StudyMethod::Morris);
    levelsEdit->setEnabled(method == StudyMethod::Morris);
    seedEdit->setEnabled(method == StudyMethod::Lhs || method == StudyMethod::Morris ||
                         method == StudyMethod::Sobol);
}

// Parameter rows show the parameter's current value; state rows show the value the chosen start
// states give. Both are formatted with ValueDigits.
void SensitivityWindow::refreshValues() {
    const ModelData& md = context_.md;
    const TModelDef& def = md.ModelDef;
    for (int row = 0; row < factorTable->rowCount(); ++row) {
        const double value =
            row < def.numparam ? md.par[row + 1].value : startStates->value(row - def.numparam + 1);
        factorTable->item(row, fcValue)
            ->setText(QStr(FormatGeneral(value, ValueDigits, md.numfmt)));
    }
    factorTable->resizeColumnToContents(fcValue);
}

void SensitivityWindow::showEvent(QShowEvent* event) {
    // Opened anew (not brought back from the taskbar): the default choice again.
    if (!event->spontaneous()) startStates->reset();
    // The values are refreshed on every show, also a spontaneous one, since the model values may
    // have changed while the window was hidden.
    refreshValues();
    QDialog::showEvent(event);
}

void SensitivityWindow::shownRunChanged() {
    // The start states are refreshed before the values, because refreshValues reads the state rows
    // from startStates.
    startStates->refresh();
    refreshValues();
}

void SensitivityWindow::updateButtons() {
    const bool running = isRunning();
    startButton->setEnabled(!running);
    startStates->setEnabled(!running);
    // Cancel goes dark once a stop has been asked, so a single press is enough. Export and Save
    // need a study that has ended.
    cancelButton->setEnabled(running && !stop_.load());
    exportButton->setEnabled(!running && ended_);
    saveChartButton->setEnabled(!running && ended_ && shownChart() != nullptr);
}

// ---------------------------------------------------------------------------
// The plan.

PlanChoices SensitivityWindow::planChoices() const {
    const NumFormat& fmt = context_.md.numfmt;
    PlanChoices choices;
    choices.method = static_cast<StudyMethod>(methodCombo->currentIndex());
    // Incomplete choices throw an Exception. startStudy calls this before study_ is replaced, so a
    // refused plan changes nothing shown.
    if (allParametersRadio->isChecked()) {
        choices.allParameters = true;
    } else {
        for (int row = 0; row < factorTable->rowCount(); ++row) {
            if (factorTable->item(row, fcSymbol)->checkState() != Qt::Checked) continue;
            const std::string symbol = StdStr(factorTable->item(row, fcSymbol)->text());
            const QString low = factorTable->item(row, fcLow)->text().trimmed();
            const QString high = factorTable->item(row, fcHigh)->text().trimmed();
            // A single bound is refused. With both blank, factor.range stays unset and the default
            // range around the value applies.
            if (low.isEmpty() != high.isEmpty())
                throw Exception(symbol + ": give both Low and High, or neither.");
            FactorSpec factor;
            // A ticked Log sets the factor's scale even without a range, and a given range carries
            // the same scale.
            if (factorTable->item(row, fcLog)->checkState() == Qt::Checked)
                factor.scale = Scale::Log;
            if (!low.isEmpty())
                factor.range = Range{StrToFloat(StdStr(low), fmt), StrToFloat(StdStr(high), fmt),
                                     factor.scale};
            // Grid points are set per factor only for a grid sweep.
            if (choices.method == StudyMethod::Grid) factor.points = pointsEdit->value();
            choices.factors.emplace_back(symbol, factor);
        }
        if (choices.factors.empty()) throw Exception("Choose at least one parameter.");
    }

    const int summary = summaryCombo->currentIndex();
    for (int i = 0; i < outputList->count(); ++i) {
        const QListWidgetItem* item = outputList->item(i);
        if (item->checkState() != Qt::Checked) continue;
        PlanChoices::Output output;
        output.variable = StdStr(item->data(Qt::UserRole).toString());
        // Every ticked output takes the same summary and period; SummaryChoices maps combo rows
        // 0–3 to Final, Mean, Min and Max.
        output.summary = SummaryChoices[summary];
        // For Final value the period is ignored; a blank From or To leaves that end unset.
        if (summary != 0) {
            const QString from = fromEdit->text().trimmed(), to = toEdit->text().trimmed();
            if (!from.isEmpty()) output.from = StrToFloat(StdStr(from), fmt);
            if (!to.isEmpty()) output.to = StrToFloat(StdStr(to), fmt);
        }
        choices.outputs.push_back(output);
    }
    if (choices.outputs.empty()) throw Exception("Choose at least one output.");

    choices.changePercent = percentEdit->value();
    // Samples are passed only for LHS and Sobol, and trajectories and levels only for Morris. The
    // percentage and the seed are always passed.
    if (choices.method == StudyMethod::Lhs || choices.method == StudyMethod::Sobol)
        choices.samples = samplesEdit->value();
    if (choices.method == StudyMethod::Morris) {
        choices.trajectories = trajectoriesEdit->value();
        choices.levels = levelsEdit->value();
    }
    choices.seed = static_cast<std::uint64_t>(seedEdit->value());
    return choices;
}

// ---------------------------------------------------------------------------
// Running.

void SensitivityWindow::startStudy() {
    if (isRunning()) return;
    context_.handlers.applyFocusedField();
    if (context_.runInProgress())
        throw Exception("Wait for the run to end before starting a study.");
    const ModelData& md = context_.md;
    if (!FileExists(md.DriverFilename)) throw Exception(msg::DriverMissing);

    // The whole study is built before study_ is replaced. A throw from planChoices, MakeStudyPlan
    // or CheckOutputTimes therefore leaves the previous result, ended_ and the charts as they
    // were.
    auto study = std::make_unique<Study>();
    CopyRunSetup(md, study->md);
    // The start states are applied to the study's own copy only, not to the set-up shared with the
    // main window.
    startStates->apply(study->md);
    study->plan = MakeStudyPlan(planChoices(), study->md);
    CheckOutputTimes(study->plan, study->md.time_start, study->md.time_stop);

    // From here the old result is gone. ended_ false makes showResults below draw empty charts and
    // an empty table.
    study_ = std::move(study);
    ended_ = false;
    stop_ = false;
    // Both lists are emptied so that showResults refills them for this plan once the study has
    // ended; it fills them only when the output combo is empty.
    outputCombo->clear();
    parameterCombo->clear();
    showResults();
    studyProgress->setValue(0);
    statusLabel->setText(QString("%1 runs").arg(RunCount(study_->plan)));

    // The raw pointer stays valid for the worker because study_ is reset only in onFinished, after
    // wait(), and a new study cannot start while one runs.
    Study* s = study_.get();
    error_.clear();
    // The worker catches every exception, so none leaves the thread. error_ is written there and
    // read in onFinished only after wait() has joined it.
    thread_ = QThread::create([this, s] {
        try {
            Observer observer(this, stop_);
            s->result = RunStudy(s->plan, s->md, observer);
        } catch (const std::exception& e) {
            error_ = QString::fromUtf8(e.what());
        } catch (...) {
            error_ = "The study failed.";
        }
        // The end is reported as a queued call, so onFinished runs on the window's thread after
        // any progress calls posted before it.
        QMetaObject::invokeMethod(
            this, [this] { onFinished(); }, Qt::QueuedConnection);
    });
    thread_->start();
    updateButtons();
}

void SensitivityWindow::cancelStudy() {
    if (!isRunning()) return;
    // Only the flag is raised. RunStudy sees it through the Observer and returns, and its result
    // has runs.stopped set, which onFinished reports.
    stop_ = true;
    statusLabel->setText("Stopping...");
    updateButtons();
}

void SensitivityWindow::showProgress(const BatchProgress& p) {
    // A progress call queued before the end can arrive after onFinished and is then dropped. A
    // total of zero would divide by zero.
    if (!isRunning() || p.total == 0) return;
    studyProgress->setValue(static_cast<int>(100 * p.finished / p.total));
    QString text = QString("%1 of %2 runs").arg(p.finished).arg(p.total);
    if (p.failed) text += QString(", %1 failed").arg(p.failed);
    // The time left is shown only while runs remain and the estimate is finite.
    if (std::isfinite(p.secondsLeft) && p.finished < p.total)
        text += ", about " + QStr(DurationText(p.secondsLeft)) + " left";
    if (stop_) text = "Stopping... " + text;
    statusLabel->setText(text);
}

void SensitivityWindow::onFinished() {
    // Already taken when the window closed while the study ran.
    if (thread_ == nullptr) return;
    // Joining first makes result and error_ complete before they are read.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    if (!error_.isEmpty()) {
        // A failed study keeps no result, so result() returns null. The charts stay as startStudy
        // cleared them.
        study_.reset();
        ended_ = false;
        statusLabel->setText("The study failed.");
        updateButtons();
        context_.prompts.Error(error_);
        return;
    }
    ended_ = true;
    const BatchResult& runs = study_->result.runs;
    const auto total = runs.status.size();
    // After a stop, the progress bar is left where it was, and the runs done so far still give
    // results below.
    if (runs.stopped) {
        statusLabel->setText(QString("Stopped: %1 of %2 runs done, %3 failed.")
                                 .arg(runs.Count(JobStatus::Done))
                                 .arg(total)
                                 .arg(runs.Count(JobStatus::Failed)));
    } else {
        studyProgress->setValue(100);
        statusLabel->setText(QString("%1 runs: %2 done, %3 failed.")
                                 .arg(total)
                                 .arg(runs.Count(JobStatus::Done))
                                 .arg(runs.Count(JobStatus::Failed)));
    }
    showResults();
    updateButtons();
    // Emitted after a completed or stopped study, not after a failure.
    emit studyEnded();
}

void SensitivityWindow::stopAndWait() {
    if (thread_ == nullptr) return;
    // This blocks the GUI thread until RunStudy has seen the flag and returned. Progress calls it
    // queued are handled later and then dropped.
    stop_ = true;
    thread_->wait();
}

void SensitivityWindow::done(int result) {
    // Closing during a run stops the study and finishes it at once, so the runs done so far are
    // kept. The worker's queued onFinished then finds thread_ null.
    if (isRunning()) {
        stopAndWait();
        onFinished();
    }
    QDialog::done(result);
}

const StudyResult* SensitivityWindow::result() const {
    // Null until a study has ended without error.
    return ended_ ? &study_->result : nullptr;
}

// ---------------------------------------------------------------------------
// Results.

void SensitivityWindow::showResults() {
    // The lists are filled once per study. Signals are blocked so the draws below run once, not
    // once for each item added.
    if (ended_ && outputCombo->count() == 0) {
        const QSignalBlocker blockOutput(outputCombo), blockParameter(parameterCombo);
        for (const PlanOutput& o : study_->plan.outputs) outputCombo->addItem(QStr(OutputLabel(o)));
        for (const PlanFactor& f : study_->plan.factors) parameterCombo->addItem(QStr(f.symbol));
    }
    // Studies with indices (Morris or Sobol) use the Indices and Ranked tabs, and the μ*–σ tab
    // only for Morris; other methods use Scatter. Before the end every tab is enabled and empty.
    const bool indices = ended_ && HasIndices(study_->plan);
    resultTabs->setTabEnabled(0, !ended_ || indices);
    resultTabs->setTabEnabled(1, !ended_ || !indices);
    resultTabs->setTabEnabled(resultTabs->indexOf(rankingScroll), !ended_ || indices);
    resultTabs->setTabEnabled(resultTabs->indexOf(morrisChart),
                              !ended_ || (indices && study_->result.morris));
    parameterCombo->setEnabled(ended_ && !indices);
    // At the end, the first tab that fits the study is shown.
    if (ended_) resultTabs->setCurrentIndex(indices ? 0 : 1);
    drawIndices();
    drawScatter();
    drawRanking();
    drawMorris();
    fillTable();
}

void SensitivityWindow::drawIndices() {
    indicesChart->clearPlottables();
    indicesChart->legend->setVisible(false);
    const int output = outputCombo->currentIndex();
    // The chart stays blank until a study with indices has ended.
    if (!ended_ || output < 0 || !HasIndices(study_->plan)) {
        indicesChart->replot();
        return;
    }
    const StudyResult& r = study_->result;
    const std::vector<PlanFactor>& factors = study_->plan.factors;
    const auto k = factors.size();
    // Bars stand in rank order: position 1 holds the highest-ranked factor.
    const std::vector<std::size_t> order = rankedFactors(output);

    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (std::size_t i = 0; i < k; ++i)
        ticker->addTick(static_cast<double>(i + 1), QStr(factors[order[i]].symbol));
    indicesChart->xAxis->setTicker(ticker);
    // Names are slanted when there are more than eight, so they don't overlap.
    indicesChart->xAxis->setTickLabelRotation(k > 8 ? 60 : 0);
    // The span 0.3 to k+0.7 leaves room for the 0.7-wide bars centred on 1…k.
    indicesChart->xAxis->setRange(0.3, static_cast<double>(k) + 0.7);

    struct Series {
        QString name;
        QColor color;
        QVector<double> keys, values, low, high;
    };
    std::vector<Series> series;
    // Morris gives one series of μ*, with σ drawn as an error bar of equal length above and below.
    if (r.morris) {
        Series mu{QString::fromUtf8("\u03bc* (bars: \u03c3)"), QColor(40, 90, 170), {}, {}, {}, {}};
        for (std::size_t i = 0; i < k; ++i) {
            const MorrisIndex& m = (*r.morris)(order[i], static_cast<std::size_t>(output));
            mu.keys << static_cast<double>(i + 1);
            mu.values << m.muStar;
            mu.low << m.sigma;
            mu.high << m.sigma;
        }
        series.push_back(mu);
        indicesChart->yAxis->setLabel(QString::fromUtf8("\u03bc*"));
    } else if (r.sobol) {
        // Sobol gives S1 and ST side by side at ±0.2 around each position. Error bars are
        // distances to the confidence bounds: S1 = 0.4 with bounds 0.3 and 0.55 draws 0.1 below
        // and 0.15 above.
        Series s1{"S1", QColor(40, 90, 170), {}, {}, {}, {}};
        Series st{"ST", QColor(220, 120, 40), {}, {}, {}, {}};
        for (std::size_t i = 0; i < k; ++i) {
            const SobolIndex& s = (*r.sobol)(order[i], static_cast<std::size_t>(output));
            s1.keys << static_cast<double>(i + 1) - 0.2;
            s1.values << s.S1;
            s1.low << s.S1 - s.S1Low;
            s1.high << s.S1High - s.S1;
            st.keys << static_cast<double>(i + 1) + 0.2;
            st.values << s.ST;
            st.low << s.ST - s.STLow;
            st.high << s.STHigh - s.ST;
        }
        series.push_back(s1);
        series.push_back(st);
        indicesChart->yAxis->setLabel("Sobol index");
    }
    // Both limits start at 0, so zero is always in view. Sums that are not finite are skipped.
    double top = 0, bottom = 0;
    for (const Series& s : series) {
        auto* bars = new QCPBars(indicesChart->xAxis, indicesChart->yAxis);
        bars->setName(s.name);
        bars->setWidth(series.size() > 1 ? 0.38 : 0.7);
        bars->setPen(QPen(s.color.darker()));
        bars->setBrush(s.color);
        bars->setData(s.keys, s.values, true);
        auto* errors = new QCPErrorBars(indicesChart->xAxis, indicesChart->yAxis);
        errors->removeFromLegend();
        errors->setDataPlottable(bars);
        errors->setData(s.low, s.high);
        for (int i = 0; i < s.values.size(); ++i) {
            if (std::isfinite(s.values[i] + s.high[i]))
                top = std::max(top, s.values[i] + s.high[i]);
            if (std::isfinite(s.values[i] - s.low[i]))
                bottom = std::min(bottom, s.values[i] - s.low[i]);
        }
    }
    indicesChart->legend->setVisible(true);
    // 5 % headroom above the highest bar end. When all ends are 0, top does not exceed bottom and
    // the axis runs up to 1.
    indicesChart->yAxis->setRange(bottom, top > bottom ? top * 1.05 : 1);
    indicesChart->replot();
}

std::vector<std::size_t> SensitivityWindow::rankedFactors(int output) const {
    const StudyResult& r = study_->result;
    // Factors are ranked by μ* for Morris or ST for Sobol. NaN counts as −∞, so undefined indices
    // come last. stable_sort keeps plan order among ties: μ* = {2, NaN, 5} gives the order 2, 0,
    // 1.
    auto key = [&](std::size_t f) {
        const double v = r.morris  ? (*r.morris)(f, static_cast<std::size_t>(output)).muStar
                         : r.sobol ? (*r.sobol)(f, static_cast<std::size_t>(output)).ST
                                   : std::nan("");
        return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
    };
    std::vector<std::size_t> order(study_->plan.factors.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
    return order;
}

void SensitivityWindow::drawRanking() {
    rankingChart->clearPlottables();
    rankingChart->legend->setVisible(false);
    const int output = outputCombo->currentIndex();
    // Resetting the minimum height lets the scroll area shrink back when there is nothing to rank.
    if (!ended_ || output < 0 || !HasIndices(study_->plan)) {
        rankingChart->setMinimumHeight(0);
        rankingChart->replot();
        return;
    }
    const StudyResult& r = study_->result;
    const std::vector<PlanFactor>& factors = study_->plan.factors;
    const std::vector<std::size_t> order = rankedFactors(output);
    const auto k = static_cast<int>(order.size());
    const auto out = static_cast<std::size_t>(output);
    // Rank 1 at the top: the bars run along the x axis, the names down the y axis.
    QCPAxis* names = rankingChart->yAxis;
    QCPAxis* values = rankingChart->xAxis;
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (int i = 0; i < k; ++i)
        ticker->addTick(k - i, QStr(factors[order[static_cast<std::size_t>(i)]].symbol));
    names->setTicker(ticker);
    names->setRange(0.3, k + 0.7);
    names->grid()->setVisible(false);
    // Each name gets a line of its own, however many there are.
    rankingChart->setMinimumHeight(std::max(240, 22 * k + 90));

    struct Series {
        QString name;
        QColor color;
        double offset;
        QVector<double> keys, values, low, high;
    };
    // In the order of the keys, from the bottom (the last rank) up.
    std::vector<std::size_t> upwards(order.rbegin(), order.rend());
    std::vector<Series> series;
    if (r.morris) {
        Series mu{QString::fromUtf8("\u03bc*"), QColor(40, 90, 170), 0, {}, {}, {}, {}};
        for (std::size_t f : upwards) mu.values << (*r.morris)(f, out).muStar;
        series.push_back(mu);
        values->setLabel(QString::fromUtf8("\u03bc* of %1").arg(outputCombo->currentText()));
    } else {
        // S1's offset is positive, so on the upward name axis it lies just above ST at each name.
        Series s1{"S1", QColor(40, 90, 170), 0.2, {}, {}, {}, {}};
        Series st{"ST", QColor(220, 120, 40), -0.2, {}, {}, {}, {}};
        for (std::size_t f : upwards) {
            const SobolIndex& s = (*r.sobol)(f, out);
            s1.values << s.S1;
            s1.low << s.S1 - s.S1Low;
            s1.high << s.S1High - s.S1;
            st.values << s.ST;
            st.low << s.ST - s.STLow;
            st.high << s.STHigh - s.ST;
        }
        series.push_back(s1);
        series.push_back(st);
        values->setLabel(QString("Sobol index of %1").arg(outputCombo->currentText()));
    }
    double low = 0, high = 0;
    for (Series& s : series) {
        // Keys are built here so that both series follow upwards: position i+1 holds upwards[i],
        // matching the ticks above.
        for (int i = 0; i < k; ++i) s.keys << (i + 1) + s.offset;
        auto* bars = new QCPBars(names, values);
        bars->setName(s.name);
        bars->setWidth(series.size() > 1 ? 0.38 : 0.7);
        bars->setPen(QPen(s.color.darker()));
        bars->setBrush(s.color);
        bars->setData(s.keys, s.values, true);
        for (int i = 0; i < k; ++i) {
            // Morris fills no error lists, so value(i, 0) counts them as 0 and the range comes
            // from the bars alone.
            const double lo = s.values[i] - s.low.value(i, 0),
                         hi = s.values[i] + s.high.value(i, 0);
            if (std::isfinite(lo)) low = std::min(low, lo);
            if (std::isfinite(hi)) high = std::max(high, hi);
        }
        // No error bars are drawn for Morris.
        if (s.low.isEmpty()) continue;
        auto* errors = new QCPErrorBars(names, values);
        errors->removeFromLegend();
        errors->setDataPlottable(bars);
        errors->setData(s.low, s.high);
    }
    // The legend is needed only when S1 and ST are both drawn; it sits at bottom right, clear of
    // the top ranks.
    rankingChart->legend->setVisible(series.size() > 1);
    rankingChart->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignRight);
    values->setRange(low, high > low ? high * 1.05 : 1);
    rankingChart->replot();
}

void SensitivityWindow::drawMorris() {
    morrisChart->clearPlottables();
    const int output = outputCombo->currentIndex();
    // This chart is drawn only for Morris results.
    if (!ended_ || output < 0 || !study_->result.morris) {
        morrisChart->replot();
        return;
    }
    const MorrisIndices& m = *study_->result.morris;
    const std::vector<PlanFactor>& factors = study_->plan.factors;
    const auto out = static_cast<std::size_t>(output);
    QVector<double> mu, sigma;
    double muTop = 0, sigmaTop = 0;
    // The tops skip values that are not finite, so one NaN cannot spoil the axis ranges.
    for (std::size_t f = 0; f < factors.size(); ++f) {
        mu << m(f, out).muStar;
        sigma << m(f, out).sigma;
        if (std::isfinite(mu.back())) muTop = std::max(muTop, mu.back());
        if (std::isfinite(sigma.back())) sigmaTop = std::max(sigmaTop, sigma.back());
    }
    QCPGraph* points = morrisChart->addGraph();
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(40, 90, 170), 7));
    points->setData(mu, sigma);
    morrisChart->xAxis->setLabel(
        QString::fromUtf8("\u03bc* of %1").arg(outputCombo->currentText()));
    morrisChart->yAxis->setLabel(QString::fromUtf8("\u03c3 of %1").arg(outputCombo->currentText()));
    // Room at the right and the top for the labels of the outermost points.
    morrisChart->xAxis->setRange(0, muTop > 0 ? muTop * 1.15 : 1);
    morrisChart->yAxis->setRange(0, sigmaTop > 0 ? sigmaTop * 1.12 : 1);
    morrisChart->replot();
}

void SensitivityWindow::placeMorrisLabels() {
    // Runs after every layout, so the labels of the previous layout are removed first, from the
    // end, so the indices still to visit stay valid.
    for (int i = morrisChart->itemCount() - 1; i >= 0; --i)
        if (qobject_cast<QCPItemText*>(morrisChart->item(i))) morrisChart->removeItem(i);
    const int output = outputCombo->currentIndex();
    if (!ended_ || output < 0 || !study_->result.morris) return;
    const MorrisIndices& m = *study_->result.morris;
    const std::vector<PlanFactor>& factors = study_->plan.factors;
    const auto out = static_cast<std::size_t>(output);
    // The leading factors are labelled beside their points, each where it
    // covers no label placed before it; one that fits nowhere stays
    // unlabelled rather than pile onto another.
    const QFontMetrics metrics(morrisChart->font());
    std::vector<QRectF> taken;
    const std::vector<std::size_t> order = rankedFactors(output);
    // Only the first MorrisLabels factors by rank get labels, and higher ranks choose their places
    // first.
    for (std::size_t i = 0; i < order.size() && static_cast<int>(i) < MorrisLabels; ++i) {
        const std::size_t f = order[i];
        const double x = m(f, out).muStar, y = m(f, out).sigma;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const QPointF at(morrisChart->xAxis->coordToPixel(x), morrisChart->yAxis->coordToPixel(y));
        const QString text = QStr(factors[f].symbol);
        // The box is 4 px wider and 2 px taller than the text.
        const QSizeF size = metrics.boundingRect(text).size() + QSizeF(4, 2);
        const QRectF area = morrisChart->axisRect()->rect();
        // Above right, below right, above left, below left of the point.
        struct Corner {
            QPointF offset;
            Qt::Alignment align;
            QMargins padding;
        };
        const double w = size.width(), h = size.height();
        const Corner corners[] = {
            {{6, -h - 2}, Qt::AlignLeft | Qt::AlignBottom, {6, 0, 0, 2}},
            {{6, 2}, Qt::AlignLeft | Qt::AlignTop, {6, 2, 0, 0}},
            {{-w - 6, -h - 2}, Qt::AlignRight | Qt::AlignBottom, {0, 0, 6, 2}},
            {{-w - 6, 2}, Qt::AlignRight | Qt::AlignTop, {0, 2, 6, 0}}};
        const Corner* chosen = nullptr;
        for (const Corner& c : corners) {
            const QRectF box(at + c.offset, size);
            // A corner is used only when its box lies inside the axis rectangle and meets no box
            // already taken.
            if (!area.contains(box) ||
                std::any_of(taken.begin(), taken.end(),
                            [&](const QRectF& t) { return t.intersects(box); }))
                continue;
            taken.push_back(box);
            chosen = &c;
            break;
        }
        if (chosen == nullptr) continue;
        // Tied to the point, so the label follows it when the chart is resized or zoomed.
        auto* label = new QCPItemText(morrisChart);
        label->setObjectName(text);
        label->setText(text);
        // Alignment and padding put the text where the chosen box lay. For example,
        // AlignLeft|AlignBottom with left 6 and bottom 2 sets it 6 px right of and 2 px above the
        // point, like the offset {6, −h−2}.
        label->setPositionAlignment(chosen->align);
        label->setPadding(chosen->padding);
        label->position->setCoords(x, y);
        label->setClipToAxisRect(true);
    }
}

QCustomPlot* SensitivityWindow::shownChart() const {
    QWidget* shown = resultTabs->currentWidget();
    // The Ranked tab holds the scroll area, so its chart is returned in its place. The table tab
    // gives null.
    if (shown == rankingScroll) return rankingChart;
    return qobject_cast<QCustomPlot*>(shown);
}

void SensitivityWindow::drawScatter() {
    scatterChart->clearGraphs();
    const int output = outputCombo->currentIndex(), factor = parameterCombo->currentIndex();
    // Scatter is drawn only for methods without indices, and needs both an output and a parameter
    // chosen.
    if (!ended_ || output < 0 || factor < 0 || HasIndices(study_->plan)) {
        scatterChart->replot();
        return;
    }
    const StudyResult& r = study_->result;
    const RunMatrix& variants = Variants(r.design);
    QVector<double> x, y;
    // Only runs that are Done are plotted; rows of failed or stopped runs are skipped, which keeps
    // x and y paired.
    for (std::size_t row = 0; row < variants.Rows(); ++row) {
        if (r.runs.status[row] != JobStatus::Done) continue;
        x << variants(row, static_cast<std::size_t>(factor));
        y << r.runs.outputs(row, static_cast<std::size_t>(output));
    }
    QCPGraph* graph = scatterChart->addGraph();
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(40, 90, 170), 6));
    graph->setData(x, y);
    scatterChart->xAxis->setLabel(parameterCombo->currentText());
    scatterChart->yAxis->setLabel(outputCombo->currentText());
    graph->rescaleAxes();
    // Points on the frame are hard to see: a margin of 5 % around them.
    for (QCPAxis* axis : {scatterChart->xAxis, scatterChart->yAxis}) {
        const QCPRange range = axis->range();
        // With no spread, for example every x equal to 3, a margin of 1 gives the range 2 to 4.
        const double margin = range.size() > 0 ? range.size() * 0.05 : 1;
        axis->setRange(range.lower - margin, range.upper + margin);
    }
    scatterChart->replot();
}

void SensitivityWindow::fillTable() {
    // The table is cleared on every call and stays empty until a study has ended.
    resultTable->clear();
    resultTable->setRowCount(0);
    resultTable->setColumnCount(0);
    if (!ended_) return;
    const NumFormat& fmt = context_.md.numfmt;
    // Cells hold text or a number; a NaN number is shown blank.
    auto text = [&](const StudyCell& cell) {
        if (const auto* t = std::get_if<std::string>(&cell)) return QStr(*t);
        const double v = std::get<double>(cell);
        return std::isnan(v) ? QString() : QStr(FormatGeneral(v, ValueDigits, fmt));
    };
    // The table the result files hold.
    const StudyPlan& plan = study_->plan;
    const StudyResult& r = study_->result;
    // Morris and Sobol studies show their index tables; the other methods show one row per run.
    const StudyTable table = r.morris  ? MorrisTable(plan, *r.morris)
                             : r.sobol ? SobolTable(plan, *r.sobol)
                                       : RunsTable(plan, Variants(r.design), r.runs);
    QStringList header;
    for (const std::string& h : table.Header()) header << QStr(h);
    resultTable->setColumnCount(static_cast<int>(header.size()));
    resultTable->setHorizontalHeaderLabels(header);
    resultTable->setRowCount(static_cast<int>(table.Rows()));
    std::vector<StudyCell> cells;
    for (std::size_t row = 0; row < table.Rows(); ++row) {
        // Row fills the same vector for each row, so cells is reused rather than built anew.
        table.Row(row, cells);
        for (std::size_t col = 0; col < cells.size(); ++col)
            resultTable->setItem(static_cast<int>(row), static_cast<int>(col),
                                 new QTableWidgetItem(text(cells[col])));
    }
    resultTable->resizeColumnsToContents();
}

// ---------------------------------------------------------------------------
// Export.

void SensitivityWindow::exportCsv() {
    if (!ended_) return;
    FileDialogSpec dialog;
    dialog.title = "Export Study Results";
    dialog.defaultSuffix = ".csv";
    dialog.filter = "CSV file (*.csv)|*.csv|All files (*.*)|*.*";
    dialog.folder = context_.currentFolder();
    dialog.overwritePrompt = true;
    dialog.pathMustExist = true;
    const std::optional<QString> name = context_.prompts.SaveFile(dialog);
    // A cancelled dialog or an empty name writes nothing.
    if (!name || name->isEmpty()) return;
    const std::string file = StdStr(*name);
    const StudyResult& r = study_->result;
    // The per-run table is always written. Morris or Sobol indices go to a second file named from
    // the first, and the status line names both files.
    WriteStudyTable(file, study_->plan, Variants(r.design), r.runs);
    if (r.morris) WriteMorrisIndices(IndicesFileName(file), study_->plan, *r.morris);
    if (r.sobol) WriteSobolIndices(IndicesFileName(file), study_->plan, *r.sobol);
    statusLabel->setText("Wrote " + QFileInfo(*name).fileName() +
                         (r.morris || r.sobol
                              ? " and " + QFileInfo(QStr(IndicesFileName(file))).fileName()
                              : QString()) +
                         ".");
}

void SensitivityWindow::saveChart() {
    QCustomPlot* chart = shownChart();
    // Nothing is saved when the table tab is shown or no study has ended.
    if (!ended_ || chart == nullptr) return;
    ChartImageCommand(context_.prompts, context_.currentFolder(), chart, this,
                      QStr(context_.md.ModelDef.ModelName) + " sensitivity");
}
