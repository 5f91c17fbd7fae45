/*
 * Fits chosen parameters and initial states to an observations file. The factor table is filled
 * from the model data. Start reads the ticked rows into factors and matching targets, copies the
 * run set-up into a separate ModelData, and runs simvane::Calibrate on a QThread. The Observer
 * passes progress back through the queued progressed signal and carries the stop flag that Cancel
 * and closing set. When the thread ends, onFinished shows the best values, standard errors,
 * correlations and trace. Apply then writes those values into the model data in memory, and Save
 * As writes them to a new parameter file.
 */
#include "calibrationwin.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "application.h"
#include "chartimage.h"
#include "fileio.h"
#include "handlers.h"
#include "modeldata.h"
#include "numtext.h"
#include "obsoverlay.h"
#include "prompts.h"
#include "startstates.h"

using simvane::CalibrationFactor;
using simvane::FactorTarget;
using simvane::TVarType;

namespace {

// The bounds of a factor's row are set from its current value by this percentage, as the table's
// label states.
constexpr int DefaultChangePercent = 50;
constexpr const char* NoObservationsMessage =
    "Choose an observations file first (Observations... here, or Chart > Observations... in the "
    "output window).";
constexpr const char* NoFactorsMessage = "Tick at least one parameter or initial state to fit.";
constexpr const char* ReplacesInputMessage =
    "That file is an input of the calibration. Choose another name for the new parameter file.";
// The background for best values that sit on a bound and for correlated pairs that the data cannot
// tell apart.
const QColor FlaggedColour(255, 200, 120);
constexpr const char* AtLowerBoundTip =
    "On its lower bound: the search met the bound here, and the standard error means little";
constexpr const char* AtUpperBoundTip =
    "On its upper bound: the search met the bound here, and the standard error means little";

// These cells can be selected but never edited, and numbers are aligned right.
QTableWidgetItem* ReadOnly(const QString& text, bool number = false) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Rows as high as their text, cells that never wrap.
void Compact(QTableWidget* table) {
    // The 6 extra pixels leave a little room around one line of text.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setWordWrap(false);
}

// The cell can be ticked but has no ItemIsEditable flag, so no text can be typed into it.
QTableWidgetItem* Tick(bool checked) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

}  // namespace

// Reports the search to the window (queued, since it runs on the workers)
// and passes on its Cancel.
class CalibrationWindow::Observer : public simvane::CalibrationObserver {
public:
    // The window owns the observer through observer_, so the reference stays valid while the
    // window exists.
    explicit Observer(CalibrationWindow& window) : window_(window) {}
    // This runs on the search's threads. The best values are copied into a QVector so that the
    // queued signal carries data of its own.
    void Progress(const simvane::CalibrationProgress& p) override {
        QVector<double> values(p.bestValues.begin(), p.bestValues.end());
        emit window_.progressed(p.evaluations, p.failures, p.best, values);
    }
    // stop is atomic because the window's thread writes it while the search threads read it.
    bool StopRequested() override { return stop.load(); }
    std::atomic<bool> stop{false};

private:
    CalibrationWindow& window_;
};

CalibrationWindow::CalibrationWindow(const WindowContext& context,
                                     const ObservationsOverlay& shownObservations,
                                     std::function<FileDialogSpec()> saveParamDialog,
                                     QWidget* parent)
    : QDialog(parent),
      context_(context),
      shownObservations_(shownObservations),
      saveParamDialog_(std::move(saveParamDialog)),
      observer_(std::make_unique<Observer>(*this)) {
    setWindowTitle("Calibration");
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* outer = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* right = new QWidget(splitter);
    buildFactors(left);
    buildSearch(left);
    buildResult(right);
    splitter->addWidget(left);
    splitter->addWidget(right);
    // The factor side gets three parts of the width and the result side two.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    outer->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    applyButton = new QPushButton("&Apply", this);
    applyButton->setToolTip("Put the best values into the parameters in memory");
    saveAsButton = new QPushButton("Save &As...", this);
    saveAsButton->setToolTip("Write a new parameter file with the best values");
    exportTraceButton = new QPushButton("&Export Trace...", this);
    saveHeatMapButton = new QPushButton("Save Heat Ma&p...", this);
    saveHeatMapButton->setToolTip("Save the heat map of the correlations as an image");
    closeButton = new QPushButton("&Close", this);
    buttons->addWidget(applyButton);
    buttons->addWidget(saveAsButton);
    buttons->addWidget(exportTraceButton);
    buttons->addWidget(saveHeatMapButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    outer->addLayout(buttons);
    // With autoDefault off, pressing Enter in a table or spin box does not press one of these
    // buttons.
    for (QPushButton* b :
         {applyButton, saveAsButton, exportTraceButton, saveHeatMapButton, closeButton})
        b->setAutoDefault(false);
    // These stay off until a result exists. setSearching and drawCorrelationMap turn them on
    // again.
    applyButton->setEnabled(false);
    saveAsButton->setEnabled(false);
    saveHeatMapButton->setEnabled(false);

    connect(applyButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onApplyClicked(); }));
    connect(saveAsButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onSaveAsClicked(); }));
    connect(exportTraceButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onExportTraceClicked(); }));
    connect(saveHeatMapButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onSaveHeatMapClicked(); }));
    connect(closeButton, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    // The connection is queued so that onProgress always runs on the window's thread, even though
    // Progress emits from the search threads.
    connect(this, &CalibrationWindow::progressed, this, &CalibrationWindow::onProgress,
            Qt::QueuedConnection);
    resize(1100, 700);
}

// The thread's lambda captures this, so it must have ended before the window's members go.
CalibrationWindow::~CalibrationWindow() {
    stopAndWait();
    delete worker_;
}

void CalibrationWindow::buildFactors(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label =
        new QLabel("&Factors to fit (bounds default to \u00B150 % of the starting value):", parent);
    factorTable = new QTableWidget(0, fcCount, parent);
    label->setBuddy(factorTable);
    factorTable->setHorizontalHeaderLabels(
        {"Fit", "Symbol", "Name", "Units", "Start", "Lower", "Upper", "Log"});
    factorTable->verticalHeader()->hide();
    factorTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    factorTable->horizontalHeader()->setSectionResizeMode(fcName, QHeaderView::Stretch);
    factorTable->setSelectionMode(QAbstractItemView::SingleSelection);
    Compact(factorTable);
    statesCheckBox = new QCheckBox("Show &initial states", parent);
    layout->addWidget(label);
    layout->addWidget(factorTable, 1);
    layout->addWidget(statesCheckBox);
    // The kind of each row is stored in the UserRole of its symbol cell. Hidden state rows are
    // skipped by chosenFactors even when ticked.
    connect(statesCheckBox, &QCheckBox::toggled, this, [this](bool show) {
        for (int r = 0; r < factorTable->rowCount(); ++r)
            if (factorTable->item(r, fcSymbol)->data(Qt::UserRole).toInt() ==
                static_cast<int>(TVarType::vtState))
                factorTable->setRowHidden(r, !show);
    });
}

void CalibrationWindow::buildSearch(QWidget* parent) {
    // The search controls are appended to the layout that buildFactors made, so buildFactors must
    // run first.
    auto* layout = static_cast<QVBoxLayout*>(parent->layout());

    auto* obsRow = new QHBoxLayout;
    auto* obsLabel = new QLabel("Observations:", parent);
    observationsEdit = new QLineEdit(parent);
    observationsEdit->setReadOnly(true);
    observationsButton = new QPushButton("&Observations...", parent);
    observationsButton->setAutoDefault(false);
    obsRow->addWidget(obsLabel);
    obsRow->addWidget(observationsEdit, 1);
    obsRow->addWidget(observationsButton);
    layout->addLayout(obsRow);
    startStates = new StartStatesChoice(context_, parent);
    layout->addWidget(startStates);
    // A different choice of start states refills the table, so the Start column and the untouched
    // bounds of the states follow it.
    connect(startStates, &StartStatesChoice::changed, this, [this] { fillFactors(); });

    auto* method = new QGroupBox("Method", parent);
    auto* grid = new QGridLayout(method);
    bobyqaRadio = new QRadioButton("&BOBYQA from the starting values", method);
    multiStartRadio = new QRadioButton("&Multi-start from a Latin hypercube sample", method);
    bobyqaRadio->setChecked(true);
    samplesEdit = new QSpinBox(method);
    samplesEdit->setRange(1, 100000);
    samplesEdit->setValue(20);
    startsEdit = new QSpinBox(method);
    startsEdit->setRange(1, 100000);
    startsEdit->setValue(3);
    maxEvaluationsEdit = new QSpinBox(method);
    maxEvaluationsEdit->setRange(1, 1000000);
    maxEvaluationsEdit->setValue(500);
    grid->addWidget(bobyqaRadio, 0, 0, 1, 4);
    grid->addWidget(multiStartRadio, 1, 0, 1, 4);
    grid->addWidget(new QLabel("Sample size:", method), 2, 0);
    grid->addWidget(samplesEdit, 2, 1);
    grid->addWidget(new QLabel("Starts:", method), 2, 2);
    grid->addWidget(startsEdit, 2, 3);
    grid->addWidget(new QLabel("Most evaluations of a search:", method), 3, 0, 1, 2);
    grid->addWidget(maxEvaluationsEdit, 3, 2, 1, 2);
    layout->addWidget(method);
    // Sample size and starts are used only by the multi-start method.
    auto methodChanged = [this] {
        samplesEdit->setEnabled(multiStartRadio->isChecked());
        startsEdit->setEnabled(multiStartRadio->isChecked());
    };
    connect(multiStartRadio, &QRadioButton::toggled, this, methodChanged);
    // This is called once here to set the starting enabled state.
    methodChanged();

    auto* run = new QHBoxLayout;
    startButton = new QPushButton("&Start", parent);
    cancelButton = new QPushButton("Ca&ncel", parent);
    cancelButton->setEnabled(false);
    searchProgress = new QProgressBar(parent);
    searchProgress->setValue(0);
    for (QPushButton* b : {startButton, cancelButton}) b->setAutoDefault(false);
    run->addWidget(startButton);
    run->addWidget(cancelButton);
    run->addWidget(searchProgress, 1);
    layout->addLayout(run);
    evaluationsLabel = new QLabel("Evaluations: 0", parent);
    bestLabel = new QLabel("Best objective so far: -", parent);
    bestLabel->setWordWrap(true);
    layout->addWidget(evaluationsLabel);
    layout->addWidget(bestLabel);

    connect(observationsButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onObservationsClicked(); }));
    connect(startButton, &QPushButton::clicked, this,
            context_.handlers.guarded([this] { onStartClicked(); }));
    connect(cancelButton, &QPushButton::clicked, this, [this] { onCancelClicked(); });
}

void CalibrationWindow::buildResult(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    resultLabel = new QLabel("No result yet.", parent);
    resultLabel->setWordWrap(true);
    resultTable = new QTableWidget(0, 4, parent);
    resultTable->setHorizontalHeaderLabels({"Factor", "Start", "Best", "Std error"});
    resultTable->verticalHeader()->hide();
    resultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    resultTable->horizontalHeader()->setStretchLastSection(true);
    Compact(resultTable);
    correlationTable = new QTableWidget(0, 0, parent);
    correlationTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    correlationTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Compact(correlationTable);

    // Graph 0 shows every evaluation as dots, and graph 1 shows the best so far as steps.
    // onProgress and showResult rely on these indices.
    traceChart = new QCustomPlot(parent);
    traceChart->setMinimumHeight(180);
    traceChart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    traceChart->xAxis->setLabel("Evaluation");
    traceChart->yAxis->setLabel("Objective");
    QCPGraph* each = traceChart->addGraph();
    each->setName("Objective");
    each->setLineStyle(QCPGraph::lsNone);
    each->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(120, 120, 120), 4));
    QCPGraph* best = traceChart->addGraph();
    best->setName("Best so far");
    best->setLineStyle(QCPGraph::lsStepLeft);
    best->setPen(QPen(Qt::blue, 2));
    traceChart->legend->setVisible(true);

    layout->addWidget(resultLabel);
    layout->addWidget(resultTable, 2);
    layout->addWidget(
        new QLabel("Correlations (pairs the data cannot tell apart highlighted):", parent));
    correlationMap = new QCustomPlot(parent);
    correlationMap->setObjectName("correlationMap");
    correlationTabs = new QTabWidget(parent);
    correlationTabs->addTab(correlationTable, "&Table");
    correlationTabs->addTab(correlationMap, "&Heat Map");
    layout->addWidget(correlationTabs, 2);
    layout->addWidget(traceChart, 3);
}

// Results are formatted with ValueDigits and the model's decimal and thousands separators.
QString CalibrationWindow::number(double value) const {
    return QStr(simvane::FormatGeneral(value, simvane::ValueDigits, context_.md.numfmt));
}

// ---------------------------------------------------------------------------
// The factors and the observations.

void CalibrationWindow::openCalibration() {
    // The start states are reset each time the window opens. The observations default to the file
    // shown in the output window until one is chosen here.
    startStates->reset();
    fillFactors();
    if (!obsChosen_) {
        obsFile_ = shownObservations_.isLoaded() ? shownObservations_.fileName() : QString();
        observationsEdit->setText(obsFile_);
    }
    exec();
}

void CalibrationWindow::fillFactors() {
    const simvane::ModelData& md = context_.md;
    const simvane::NumFormat& fmt = md.numfmt;
    auto text = [&fmt](double v) {
        return QStr(simvane::FormatGeneral(v, simvane::DriverDigits, fmt));
    };
    // Only the first fill makes rows, with the parameters first and then the states. Later fills
    // change only the value and the bounds, so row r must keep meaning the same factor.
    const bool first = factorTable->rowCount() == 0;
    if (first) factorTable->setRowCount(md.ModelDef.numparam + md.ModelDef.numstate);
    int row = 0;
    auto fill = [&](TVarType kind, int index, const simvane::Tparamvariable* par,
                    const simvane::Tstatevariable* stat) {
        const std::string& symbol = par ? par->symbol : stat->symbol;
        const std::string& name = par ? par->name : stat->name;
        const std::string& units = par ? par->units : stat->units;
        // A state's starting value comes from the start-state choice, not from md.stat.
        const double value = par ? par->value : startStates->value(index);
        const QString current = text(value);
        if (first) {
            factorTable->setItem(row, fcFit, Tick(false));
            QTableWidgetItem* sym = ReadOnly(QStr(symbol));
            sym->setData(Qt::UserRole, static_cast<int>(kind));
            sym->setData(Qt::UserRole + 1, index);
            factorTable->setItem(row, fcSymbol, sym);
            factorTable->setItem(row, fcName, ReadOnly(QStr(name)));
            factorTable->setItem(row, fcUnits, ReadOnly(QStr(units)));
            factorTable->setItem(row, fcLog, Tick(false));
            factorTable->setRowHidden(row,
                                      kind == TVarType::vtState && !statesCheckBox->isChecked());
        }
        // The bounds follow the current value while it changes; bounds typed
        // for an unchanged value are kept.
        QTableWidgetItem* shown = factorTable->item(row, fcValue);
        // For example, if the value stays "10", bounds typed as 2 and 30 are kept. If the value
        // becomes "12", both bounds are reset from 12.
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

// Returns the ticked rows that are visible, in table order. targets[k] says where factors[k] is
// written. A bound that is not a number throws ECalibrationError naming the symbol.
std::vector<CalibrationFactor> CalibrationWindow::chosenFactors(
    std::vector<FactorTarget>& targets) const {
    const simvane::ModelData& md = context_.md;
    std::vector<CalibrationFactor> factors;
    targets.clear();
    for (int r = 0; r < factorTable->rowCount(); ++r) {
        if (factorTable->isRowHidden(r) || factorTable->item(r, fcFit)->checkState() != Qt::Checked)
            continue;
        const QTableWidgetItem* sym = factorTable->item(r, fcSymbol);
        // The kind and index were stored in the symbol cell by fillFactors.
        const FactorTarget target{static_cast<TVarType>(sym->data(Qt::UserRole).toInt()),
                                  sym->data(Qt::UserRole + 1).toInt()};
        CalibrationFactor f;
        f.symbol = StdStr(sym->text());
        f.start = target.kind == TVarType::vtState ? startStates->value(target.index)
                                                   : md.par[target.index].value;
        auto bound = [&](int column, const char* which) {
            double v = 0;
            if (!simvane::TryStrToFloat(StdStr(factorTable->item(r, column)->text()), md.numfmt, v))
                throw simvane::ECalibrationError(f.symbol + ": the " + which +
                                                 " bound is not a number");
            return v;
        };
        f.bounds.low = bound(fcLow, "lower");
        f.bounds.high = bound(fcHigh, "upper");
        f.bounds.scale = factorTable->item(r, fcLog)->checkState() == Qt::Checked
                             ? simvane::Scale::Log
                             : simvane::Scale::Linear;
        factors.push_back(f);
        targets.push_back(target);
    }
    return factors;
}

void CalibrationWindow::onObservationsClicked() {
    FileDialogSpec dialog = ObservationsDialogSpec(context_.currentFolder());
    dialog.fileName = obsFile_;
    const std::optional<QString> name = context_.prompts.OpenFile(dialog);
    if (!name || name->isEmpty()) return;
    // Read now, so a refused file is reported at once and changes nothing.
    simvane::ReadObservationsFile(context_.md, StdStr(*name));
    obsFile_ = *name;
    obsChosen_ = true;
    observationsEdit->setText(obsFile_);
}

// ---------------------------------------------------------------------------
// The search.

void CalibrationWindow::onStartClicked() {
    // A second Start while a search runs is ignored.
    if (isRunning()) return;
    std::vector<FactorTarget> targets;
    std::vector<CalibrationFactor> factors = chosenFactors(targets);
    if (factors.empty()) {
        context_.prompts.Warn(NoFactorsMessage);
        return;
    }
    if (obsFile_.isEmpty()) {
        context_.prompts.Warn(NoObservationsMessage);
        return;
    }
    // The file is read afresh, as it is now.
    simvane::ObservationSet obs = simvane::ReadObservationsFile(context_.md, StdStr(obsFile_));
    simvane::CalibrationSettings settings;
    settings.method = multiStartRadio->isChecked() ? simvane::CalibrationMethod::MultiStart
                                                   : simvane::CalibrationMethod::Bobyqa;
    settings.maxEvaluations = maxEvaluationsEdit->value();
    settings.samples = samplesEdit->value();
    settings.starts = startsEdit->value();
    // The threshold is kept for the summary that names the correlated pairs.
    threshold_ = settings.correlationThreshold;
    // The objective copies the set-up as it is now, with the states chosen;
    // the search never sees the model data that the windows go on changing.
    simvane::ModelData setup;
    // The states that were chosen go into the copy only, through startStates->apply.
    simvane::CopyRunSetup(context_.md, setup);
    startStates->apply(setup);
    const simvane::ObjectiveFactory factory = simvane::ModelObjective(setup, obs, targets);
    // The states the runs start from are kept for Save As, which writes them as the file's initial
    // states.
    startStates_ = setup.stat;

    factors_ = std::move(factors);
    targets_ = std::move(targets);
    obs_ = std::move(obs);
    result_.reset();
    failure_.clear();
    // This is the most evaluations a search may take. For example, multi-start with 20 samples, 3
    // starts and at most 500 per search gives 20 + 3*500 = 1520, while BOBYQA gives 500.
    const int most = settings.method == simvane::CalibrationMethod::MultiStart
                         ? settings.samples + settings.starts * settings.maxEvaluations
                         : settings.maxEvaluations;
    searchProgress->setRange(0, most);
    searchProgress->setValue(0);
    evaluationsLabel->setText("Evaluations: 0");
    bestLabel->setText("Best objective so far: -");
    resultLabel->setText("Searching...");
    resultTable->setRowCount(static_cast<int>(factors_.size()));
    for (std::size_t k = 0; k < factors_.size(); ++k) {
        const int row = static_cast<int>(k);
        resultTable->setItem(row, 0, ReadOnly(QStr(factors_[k].symbol)));
        resultTable->setItem(row, 1, ReadOnly(number(factors_[k].start), true));
        resultTable->setItem(row, 2, ReadOnly("", true));
        resultTable->setItem(row, 3, ReadOnly("", true));
    }
    correlationTable->setRowCount(0);
    correlationTable->setColumnCount(0);
    // Empties the heat map and turns off its Save button until a new result exists.
    drawCorrelationMap(false);
    for (int g = 0; g < traceChart->graphCount(); ++g) traceChart->graph(g)->data()->clear();
    traceChart->replot();

    // The flag is cleared before the new thread starts, so an earlier Cancel does not stop this
    // search.
    observer_->stop = false;
    setSearching(true);
    // The lambda runs on the new thread and writes either result_ or failure_. The window reads
    // them only in onFinished, after waiting for the thread. factory and settings are captured by
    // copy.
    worker_ = QThread::create([this, factory, settings] {
        try {
            result_ = simvane::Calibrate(factory, factors_, settings, *observer_);
        } catch (const std::exception& e) {
            failure_ = QString::fromUtf8(e.what());
        }
    });
    // finished is delivered to the window's thread, because the receiver is this window. The
    // handler runs through the handlers' guard.
    connect(worker_, &QThread::finished, this,
            [this] { context_.handlers.guard([this] { onFinished(); }); });
    worker_->start();
}

void CalibrationWindow::onCancelClicked() {
    observer_->stop = true;
    cancelButton->setEnabled(false);
}

// Sets the stop flag and blocks until the thread ends. worker_ stays set, so onFinished can still
// tidy it up.
void CalibrationWindow::stopAndWait() {
    if (worker_ == nullptr) return;
    observer_->stop = true;
    worker_->wait();
}

void CalibrationWindow::setSearching(bool searching) {
    startButton->setEnabled(!searching);
    cancelButton->setEnabled(searching);
    factorTable->setEnabled(!searching);
    statesCheckBox->setEnabled(!searching);
    startStates->setEnabled(!searching);
    observationsButton->setEnabled(!searching);
    for (QWidget* w : {static_cast<QWidget*>(bobyqaRadio), static_cast<QWidget*>(multiStartRadio),
                       static_cast<QWidget*>(maxEvaluationsEdit)})
        w->setEnabled(!searching);
    // Sample size and starts also depend on the chosen method.
    samplesEdit->setEnabled(!searching && multiStartRadio->isChecked());
    startsEdit->setEnabled(!searching && multiStartRadio->isChecked());
    // Apply and Save As need a finished result.
    applyButton->setEnabled(!searching && result_.has_value());
    saveAsButton->setEnabled(!searching && result_.has_value());
}

void CalibrationWindow::onProgress(int evaluations, int failures, double best,
                                   const QVector<double>& values) {
    // Reports that arrive when no search is running are dropped.
    if (!isRunning()) return;
    // The count is held at the bar's maximum, since the maximum is only an estimate.
    searchProgress->setValue(std::min(evaluations, searchProgress->maximum()));
    evaluationsLabel->setText(
        QString("Evaluations: %1 (%2 failed)").arg(evaluations).arg(failures));
    QStringList parts;
    for (int k = 0; k < values.size() && k < static_cast<int>(factors_.size()); ++k) {
        parts << QStr(factors_[static_cast<std::size_t>(k)].symbol) + " = " + number(values[k]);
        if (QTableWidgetItem* item = resultTable->item(k, 2)) item->setText(number(values[k]));
    }
    bestLabel->setText("Best objective so far: " + number(best) + " at " + parts.join(", "));
    // Only a finite best is plotted. The live trace is replaced by the full trace in showResult.
    if (std::isfinite(best)) {
        traceChart->graph(1)->addData(evaluations, best);
        traceChart->rescaleAxes();
        traceChart->replot(QCustomPlot::rpQueuedReplot);
    }
}

void CalibrationWindow::onFinished() {
    // done() may already have called onFinished. The queued finished signal then finds worker_
    // null and returns here.
    if (worker_ == nullptr) return;
    worker_->wait();
    // deleteLater is used because this may run from the thread object's own finished signal.
    worker_->deleteLater();
    worker_ = nullptr;
    setSearching(false);
    if (!result_) {
        resultLabel->setText("No result: " + failure_);
        context_.prompts.Error(failure_);
        return;
    }
    showResult();
}

void CalibrationWindow::showResult() {
    const simvane::CalibrationResult& r = *result_;
    const std::size_t p = factors_.size();
    // The bar's end is only the most a search may take: one that ended on its own is done.
    searchProgress->setValue(r.cancelled ? std::min(r.evaluations, searchProgress->maximum())
                                         : searchProgress->maximum());
    evaluationsLabel->setText(
        QString("Evaluations: %1 (%2 failed)").arg(r.evaluations).arg(r.failures));
    // Standard errors are empty for a cancelled search, and then no correlations are shown either.
    const bool estimated = !r.uncertainty.standardErrors.empty();
    QString summary =
        "Objective: " + number(r.startObjective) + " at the start, " + number(r.objective) +
        " at the best" +
        (estimated ? ", over " + QString::number(r.used) + " observations." : QString("."));
    if (r.cancelled) summary += " Cancelled: the best values so far are kept.";
    resultTable->setRowCount(static_cast<int>(p));
    QStringList atBound;
    for (std::size_t k = 0; k < p; ++k) {
        const int row = static_cast<int>(k);
        resultTable->setItem(row, 0, ReadOnly(QStr(factors_[k].symbol)));
        resultTable->setItem(row, 1, ReadOnly(number(factors_[k].start), true));
        resultTable->setItem(row, 2, ReadOnly(number(r.values[k]), true));
        resultTable->setItem(
            row, 3, ReadOnly(estimated ? number(r.uncertainty.standardErrors[k]) : "-", true));
        // atBound[k] belongs to factor k. Its best value is highlighted and its symbol is named in
        // the summary.
        if (r.atBound[k] != simvane::BoundSide::Within) {
            QTableWidgetItem* best = resultTable->item(row, 2);
            best->setBackground(FlaggedColour);
            best->setToolTip(r.atBound[k] == simvane::BoundSide::Lower ? AtLowerBoundTip
                                                                       : AtUpperBoundTip);
            atBound << QStr(factors_[k].symbol);
        }
    }
    if (!atBound.isEmpty())
        summary +=
            " At a bound, where the search met the bound and the standard error means "
            "little: " +
            atBound.join(", ") + ".";

    QStringList symbols;
    for (const CalibrationFactor& f : factors_) symbols << QStr(f.symbol);
    correlationTable->setRowCount(estimated ? static_cast<int>(p) : 0);
    correlationTable->setColumnCount(estimated ? static_cast<int>(p) : 0);
    if (estimated) {
        correlationTable->setHorizontalHeaderLabels(symbols);
        correlationTable->setVerticalHeaderLabels(symbols);
        for (int i = 0; i < static_cast<int>(p); ++i) {
            for (int j = 0; j < static_cast<int>(p); ++j) {
                const double c = r.uncertainty.Correlation(i, j);
                auto* item = ReadOnly(QStr(simvane::FormatGeneral(c, 3, context_.md.numfmt)), true);
                correlationTable->setItem(i, j, item);
            }
        }
        QStringList pairs;
        // Each flagged pair is highlighted on both sides of the diagonal, at (i, j) and at (j, i).
        for (const simvane::CorrelatedPair& pair : r.uncertainty.flagged) {
            for (const auto& [i, j] :
                 {std::pair{pair.first, pair.second}, std::pair{pair.second, pair.first}}) {
                QTableWidgetItem* item = correlationTable->item(i, j);
                item->setBackground(FlaggedColour);
                item->setToolTip("The data cannot tell these two apart");
            }
            pairs << symbols[pair.first] + " and " + symbols[pair.second];
        }
        if (!pairs.isEmpty())
            summary += " The data cannot tell apart (|r| > " + number(threshold_) +
                       "): " + pairs.join("; ") + ".";
    } else {
        summary += " No standard errors or correlations: the search was cancelled.";
    }
    drawCorrelationMap(estimated);
    resultLabel->setText(summary);

    // The trace: every evaluation, and the best so far.
    QVector<double> xs, values, bestXs, bests;
    bool positive = true;
    // x is the 1-based number of the evaluation. An evaluation whose value is not finite is
    // skipped but still takes its x, so the numbers match the search's count.
    for (std::size_t i = 0; i < r.trace.size(); ++i) {
        const simvane::TracePoint& t = r.trace[i];
        const double x = static_cast<double>(i + 1);
        if (std::isfinite(t.value)) {
            xs << x;
            values << t.value;
            positive = positive && t.value > 0;
        }
        if (std::isfinite(t.best)) {
            bestXs << x;
            bests << t.best;
        }
    }
    traceChart->graph(0)->setData(xs, values, true);
    traceChart->graph(1)->setData(bestXs, bests, true);
    // Objectives often span decades: a log axis when every one is above 0.
    if (positive && !values.isEmpty()) {
        traceChart->yAxis->setScaleType(QCPAxis::stLogarithmic);
        traceChart->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    } else {
        traceChart->yAxis->setScaleType(QCPAxis::stLinear);
        traceChart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    }
    traceChart->rescaleAxes();
    // Room around the outermost points.
    const QCPRange y = traceChart->yAxis->range();
    // The margins differ by scale. For example, a log range of 2..10 becomes about 1.74..11.5, and
    // a linear range of 2..10 becomes 1.6..10.4.
    if (traceChart->yAxis->scaleType() == QCPAxis::stLogarithmic)
        traceChart->yAxis->setRange(y.lower / 1.15, y.upper * 1.15);
    else
        traceChart->yAxis->setRange(y.lower - 0.05 * y.size() - 1e-300, y.upper + 0.05 * y.size());
    // The x axis starts at 0 and ends one past the last evaluation.
    traceChart->xAxis->setRange(0, traceChart->xAxis->range().upper + 1);
    traceChart->replot();
}

void CalibrationWindow::done(int result) {
    // Closing cancels a search and waits for it; the best so far is kept.
    if (isRunning()) {
        stopAndWait();
        onFinished();
    }
    QDialog::done(result);
}

// ---------------------------------------------------------------------------
// The result.

void CalibrationWindow::onApplyClicked() {
    if (!result_) return;
    // Each best value goes to the parameter or state named by its target in the model data in
    // memory.
    simvane::ApplyFactorValues(context_.md, targets_, result_->values);
    // Unsaved work, as an edit in the parameter editor is.
    context_.md.NeedToSavePar = true;
    // The Start column then shows the applied values, and the bounds of changed rows are reset
    // from them.
    fillFactors();
}

void CalibrationWindow::onSaveAsClicked() {
    if (!result_) return;
    const simvane::ModelData& md = context_.md;
    // The caller supplies the dialog's folder and filters, and the fields below are set here.
    FileDialogSpec dialog = saveParamDialog_();
    dialog.title = "Save Calibrated Parameter File";
    dialog.fileName.clear();
    // Replacing a file is asked below, through the prompts.
    dialog.overwritePrompt = false;
    dialog.createPrompt = false;
    dialog.pathMustExist = true;
    const std::optional<QString> name = context_.prompts.SaveFile(dialog);
    if (!name || name->isEmpty()) return;
    const std::string file = StdStr(*name);
    // Writing over the parameter file, the driver file or the observations file in use is refused.
    if (simvane::SameFile(file, md.ParamFilename) || simvane::SameFile(file, md.DriverFilename) ||
        simvane::SameFile(file, StdStr(obsFile_))) {
        context_.prompts.Warn(ReplacesInputMessage);
        return;
    }
    if (simvane::FileExists(file) &&
        !context_.prompts.AskYesNo("File " + *name + " already exists. Replace it?"))
        return;
    // The file's initial states are those the search's runs started from.
    simvane::ModelData setup;
    simvane::CopyRunSetup(md, setup);
    // The states are those saved at Start (stat is indexed from 1), not the choice shown now.
    for (int i = 1; i <= setup.ModelDef.numstate; ++i) setup.stat[i].value = startStates_[i].value;
    simvane::WriteCalibratedParamFile(setup, targets_, result_->values, result_->objective, file);
}

void CalibrationWindow::onExportTraceClicked() {
    ChartImageCommand(context_.prompts, context_.currentFolder(), traceChart, this,
                      "Calibration trace");
}

void CalibrationWindow::drawCorrelationMap(bool estimated) {
    correlationMap->clearPlottables();
    correlationMap->clearItems();
    // The colour scale of the last map, beside the axes.
    if (correlationMap->plotLayout()->columnCount() > 1) {
        // The colour scale of an earlier map sits in column 1. Removing it and simplifying
        // collapses the empty column.
        correlationMap->plotLayout()->remove(correlationMap->plotLayout()->element(0, 1));
        correlationMap->plotLayout()->simplify();
    }
    saveHeatMapButton->setEnabled(estimated);
    if (!estimated || !result_) {
        correlationMap->replot();
        return;
    }
    const simvane::CalibrationResult& r = *result_;
    const int p = static_cast<int>(factors_.size());
    // Factor i at x = i and y = p - 1 - i: the first factor at the top left,
    // as in the table.
    auto* map = new QCPColorMap(correlationMap->xAxis, correlationMap->yAxis);
    // p by p cells whose centres lie at 0..p-1 on both axes.
    map->data()->setSize(p, p);
    map->data()->setRange(QCPRange(0, p - 1), QCPRange(0, p - 1));
    auto xTicks = QSharedPointer<QCPAxisTickerText>::create();
    auto yTicks = QSharedPointer<QCPAxisTickerText>::create();
    for (int i = 0; i < p; ++i) {
        const QString symbol = QStr(factors_[static_cast<std::size_t>(i)].symbol);
        xTicks->addTick(i, symbol);
        yTicks->addTick(p - 1 - i, symbol);
        for (int j = 0; j < p; ++j) {
            const double c = r.uncertainty.Correlation(i, j);
            // For example, with p = 3, factor 0 is drawn at y = 2, the top row, and factor 2 at y
            // = 0, the bottom row.
            map->data()->setCell(j, p - 1 - i, c);
            // The number on its cell while the cells are large enough to read it.
            if (p > 12) continue;
            auto* text = new QCPItemText(correlationMap);
            text->position->setCoords(j, p - 1 - i);
            text->setText(QStr(simvane::FormatGeneral(c, 2, context_.md.numfmt)));
            // Strong correlations get white text, so it stays readable on the dark ends of the
            // gradient.
            text->setColor(std::fabs(c) > 0.6 ? Qt::white : Qt::black);
        }
    }
    map->setGradient(QCPColorGradient::gpPolar);
    // The colour range is fixed at -1..1, so colours mean the same thing on every map.
    map->setDataRange(QCPRange(-1, 1));
    map->setInterpolate(false);
    correlationMap->xAxis->setTicker(xTicks);
    correlationMap->yAxis->setTicker(yTicks);
    // With more than 6 factors, the x tick labels are turned so they do not overlap.
    correlationMap->xAxis->setTickLabelRotation(p > 6 ? 60 : 0);
    for (QCPAxis* axis : {correlationMap->xAxis, correlationMap->yAxis}) {
        // The range runs half a cell past each outer centre, so the outer cells are shown whole.
        axis->setRange(-0.5, p - 0.5);
        axis->grid()->setVisible(false);
    }
    auto* scale = new QCPColorScale(correlationMap);
    scale->setDataRange(QCPRange(-1, 1));
    scale->setGradient(QCPColorGradient::gpPolar);
    scale->axis()->setLabel("Correlation");
    correlationMap->plotLayout()->addElement(0, 1, scale);
    map->setColorScale(scale);
    correlationMap->replot();
}

void CalibrationWindow::onSaveHeatMapClicked() {
    ChartImageCommand(context_.prompts, context_.currentFolder(), correlationMap, this,
                      "Parameter correlations");
}
