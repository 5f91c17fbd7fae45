/*
 * A calibration dialog: the user ticks parameters and initial states in a factor table, with
 * bounds and a log scale for each, picks an observations file and a search method, and runs the
 * fit on a worker thread. StartClick copies the run set-up, the observations and the chosen
 * factors into members, then a QThread runs simvane::Calibrate while the Observer sends progress
 * back through the queued Progressed signal to OnProgress, and Cancel sets the observer's atomic
 * stop flag. When the thread finishes, OnFinished disposes of it and ShowResult fills the result
 * table, the correlation grid and the trace chart. Apply writes the best values into the model
 * data in memory; Save As writes a new parameter file with the initial states the search started
 * from. Closing or destroying the dialog stops a running search and waits for it first.
 */
#include "fitwin.h"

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
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "application.h"
#include "chartimage.h"
#include "display.h"
#include "fileio.h"
#include "frontend.h"
#include "modeldata.h"
#include "numtext.h"
#include "obsoverlay.h"
#include "prompts.h"
#include "startstates.h"

using simvane::CalibrationFactor;
using simvane::FactorTarget;
using simvane::TVarType;

namespace {

// Passed to PercentRange for each factor's default bounds, matching the ±50 % the factor table's
// label names.
constexpr int DefaultChangePercent = 50;
constexpr const char* NoObservationsMessage =
    "Choose an observations file first (Observations... here, or Chart > Observations... in the "
    "output window).";
constexpr const char* NoFactorsMessage = "Tick at least one parameter or initial state to fit.";
constexpr const char* ReplacesInputMessage =
    "That file is an input of the calibration. Choose another name for the new parameter file.";
// Shared by best values that sit on a bound and by correlation cells of pairs the search flagged.
const QColor FlaggedColour(255, 200, 120);
constexpr const char* AtLowerBoundTip =
    "On its lower bound: the search met the bound here, and the standard error means little";
constexpr const char* AtUpperBoundTip =
    "On its upper bound: the search met the bound here, and the standard error means little";

// A cell whose text can't be edited; `number` right-aligns it. The table takes ownership once it
// is given to setItem.
QTableWidgetItem* ReadOnly(const QString& text, bool number = false) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Rows as high as their text, cells that never wrap.
void Compact(QTableWidget* table) {
    // Six pixels of padding over the font's line height.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setWordWrap(false);
}

QTableWidgetItem* Tick(bool checked) {
    auto* item = new QTableWidgetItem;
    // The flags are set, not added to, so the cell can be ticked but its text can't be edited.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

}  // namespace

// Reports the search to the window (queued, since it runs on the workers)
// and passes on its Cancel.
class CalibrationWindow::Observer : public simvane::CalibrationObserver {
public:
    // Holds a reference to the window that owns it through observer_, so it never outlives the
    // window.
    explicit Observer(CalibrationWindow& window) : window_(window) {}
    // Called on the worker thread. The best values are copied into a QVector so the queued signal
    // carries its own copy to the GUI thread.
    void Progress(const simvane::CalibrationProgress& p) override {
        QVector<double> values(p.bestValues.begin(), p.bestValues.end());
        emit window_.Progressed(p.evaluations, p.failures, p.best, values);
    }
    // Polled by the search on the worker thread while the GUI thread sets it, hence the atomic.
    bool StopRequested() override { return stop.load(); }
    std::atomic<bool> stop{false};

private:
    CalibrationWindow& window_;
};

CalibrationWindow::CalibrationWindow(SimvaneApp& app, QWidget* parent)
    : QDialog(parent), app_(app), observer_(std::make_unique<Observer>(*this)) {
    setWindowTitle("Calibration");
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* outer = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* right = new QWidget(splitter);
    // BuildFactors gives `left` its layout and BuildSearch appends to that same layout, so these
    // two calls must stay in this order.
    BuildFactors(left);
    BuildSearch(left);
    BuildResult(right);
    splitter->addWidget(left);
    splitter->addWidget(right);
    // The factors and search side gets three parts of the width for every two given to the
    // results.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    outer->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    BtnApply = new QPushButton("&Apply", this);
    BtnApply->setToolTip("Put the best values into the parameters in memory");
    BtnSaveAs = new QPushButton("Save &As...", this);
    BtnSaveAs->setToolTip("Write a new parameter file with the best values");
    BtnExportTrace = new QPushButton("&Export Trace...", this);
    BtnClose = new QPushButton("&Close", this);
    buttons->addWidget(BtnApply);
    buttons->addWidget(BtnSaveAs);
    buttons->addWidget(BtnExportTrace);
    buttons->addStretch(1);
    buttons->addWidget(BtnClose);
    outer->addLayout(buttons);
    // No button becomes the dialog's default, so Enter in a table cell presses none of them.
    for (QPushButton* b : {BtnApply, BtnSaveAs, BtnExportTrace, BtnClose}) b->setAutoDefault(false);
    // Apply and Save As stay off until a result exists; SetSearching turns them on again once one
    // does.
    BtnApply->setEnabled(false);
    BtnSaveAs->setEnabled(false);

    connect(BtnApply, &QPushButton::clicked, this, app_.Guarded([this] { ApplyClick(); }));
    connect(BtnSaveAs, &QPushButton::clicked, this, app_.Guarded([this] { SaveAsClick(); }));
    connect(BtnExportTrace, &QPushButton::clicked, this,
            app_.Guarded([this] { ExportTraceClick(); }));
    // Close goes through the done override, which stops a running search before the dialog closes.
    connect(BtnClose, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    // Progressed is emitted from the worker thread; the queued connection makes OnProgress run on
    // the GUI thread.
    connect(this, &CalibrationWindow::Progressed, this, &CalibrationWindow::OnProgress,
            Qt::QueuedConnection);
    resize(1100, 700);
}

CalibrationWindow::~CalibrationWindow() {
    // The thread must have ended before the window it writes into is destroyed. worker_ is null
    // once OnFinished has run, and deleting null does nothing.
    StopAndWait();
    delete worker_;
}

void CalibrationWindow::BuildFactors(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label =
        new QLabel("&Factors to fit (bounds default to \u00B150 % of the starting value):", parent);
    // The fc* constants index these columns, in the order of the header labels below.
    SgFactors = new QTableWidget(0, fcCount, parent);
    label->setBuddy(SgFactors);
    SgFactors->setHorizontalHeaderLabels(
        {"Fit", "Symbol", "Name", "Units", "Start", "Lower", "Upper", "Log"});
    SgFactors->verticalHeader()->hide();
    SgFactors->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    SgFactors->horizontalHeader()->setSectionResizeMode(fcName, QHeaderView::Stretch);
    SgFactors->setSelectionMode(QAbstractItemView::SingleSelection);
    Compact(SgFactors);
    CbxStates = new QCheckBox("Show &initial states", parent);
    layout->addWidget(label);
    layout->addWidget(SgFactors, 1);
    layout->addWidget(CbxStates);
    // State rows are found by the variable kind FillFactors stores on the symbol cell.
    // ChosenFactors skips hidden rows, so hiding the states also leaves any ticked states out of
    // the fit.
    connect(CbxStates, &QCheckBox::toggled, this, [this](bool show) {
        for (int r = 0; r < SgFactors->rowCount(); ++r)
            if (SgFactors->item(r, fcSymbol)->data(Qt::UserRole).toInt() ==
                static_cast<int>(TVarType::vtState))
                SgFactors->setRowHidden(r, !show);
    });
}

void CalibrationWindow::BuildSearch(QWidget* parent) {
    // Relies on BuildFactors having already set this parent's layout.
    auto* layout = static_cast<QVBoxLayout*>(parent->layout());

    auto* obsRow = new QHBoxLayout;
    auto* obsLabel = new QLabel("Observations:", parent);
    EdObservations = new QLineEdit(parent);
    EdObservations->setReadOnly(true);
    BtnObservations = new QPushButton("&Observations...", parent);
    BtnObservations->setAutoDefault(false);
    obsRow->addWidget(obsLabel);
    obsRow->addWidget(EdObservations, 1);
    obsRow->addWidget(BtnObservations);
    layout->addLayout(obsRow);
    StartStates = new StartStatesChoice(app_, parent);
    layout->addWidget(StartStates);
    // A new choice of starting states refills the table, so the state rows' start values and
    // default bounds follow it.
    connect(StartStates, &StartStatesChoice::Changed, this, [this] { FillFactors(); });

    auto* method = new QGroupBox("Method", parent);
    auto* grid = new QGridLayout(method);
    RbBobyqa = new QRadioButton("&BOBYQA from the starting values", method);
    RbMultiStart = new QRadioButton("&Multi-start from a Latin hypercube sample", method);
    RbBobyqa->setChecked(true);
    EdSamples = new QSpinBox(method);
    EdSamples->setRange(1, 100000);
    EdSamples->setValue(20);
    EdStarts = new QSpinBox(method);
    EdStarts->setRange(1, 100000);
    EdStarts->setValue(3);
    EdMaxEvaluations = new QSpinBox(method);
    EdMaxEvaluations->setRange(1, 1000000);
    EdMaxEvaluations->setValue(500);
    grid->addWidget(RbBobyqa, 0, 0, 1, 4);
    grid->addWidget(RbMultiStart, 1, 0, 1, 4);
    grid->addWidget(new QLabel("Sample size:", method), 2, 0);
    grid->addWidget(EdSamples, 2, 1);
    grid->addWidget(new QLabel("Starts:", method), 2, 2);
    grid->addWidget(EdStarts, 2, 3);
    grid->addWidget(new QLabel("Most evaluations of a search:", method), 3, 0, 1, 2);
    grid->addWidget(EdMaxEvaluations, 3, 2, 1, 2);
    layout->addWidget(method);
    // Sample size and starts only apply to multi-start; the call just below syncs them with the
    // initial BOBYQA choice.
    auto methodChanged = [this] {
        EdSamples->setEnabled(RbMultiStart->isChecked());
        EdStarts->setEnabled(RbMultiStart->isChecked());
    };
    connect(RbMultiStart, &QRadioButton::toggled, this, methodChanged);
    methodChanged();

    auto* run = new QHBoxLayout;
    BtnStart = new QPushButton("&Start", parent);
    BtnCancel = new QPushButton("Ca&ncel", parent);
    BtnCancel->setEnabled(false);
    PbSearch = new QProgressBar(parent);
    PbSearch->setValue(0);
    for (QPushButton* b : {BtnStart, BtnCancel}) b->setAutoDefault(false);
    run->addWidget(BtnStart);
    run->addWidget(BtnCancel);
    run->addWidget(PbSearch, 1);
    layout->addLayout(run);
    LblEvaluations = new QLabel("Evaluations: 0", parent);
    LblBest = new QLabel("Best objective so far: -", parent);
    LblBest->setWordWrap(true);
    layout->addWidget(LblEvaluations);
    layout->addWidget(LblBest);

    connect(BtnObservations, &QPushButton::clicked, this,
            app_.Guarded([this] { ObservationsClick(); }));
    connect(BtnStart, &QPushButton::clicked, this, app_.Guarded([this] { StartClick(); }));
    connect(BtnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
}

void CalibrationWindow::BuildResult(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    LblResult = new QLabel("No result yet.", parent);
    LblResult->setWordWrap(true);
    SgResult = new QTableWidget(0, 4, parent);
    SgResult->setHorizontalHeaderLabels({"Factor", "Start", "Best", "Std error"});
    SgResult->verticalHeader()->hide();
    SgResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SgResult->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    SgResult->horizontalHeader()->setStretchLastSection(true);
    Compact(SgResult);
    SgCorrelation = new QTableWidget(0, 0, parent);
    SgCorrelation->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SgCorrelation->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Compact(SgCorrelation);

    ChTrace = new QCustomPlot(parent);
    ChTrace->setMinimumHeight(180);
    ChTrace->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    ChTrace->xAxis->setLabel("Evaluation");
    ChTrace->yAxis->setLabel("Objective");
    // Graph 0 shows every evaluation as dots, graph 1 the best so far as a step line. OnProgress
    // only adds points to graph 1; ShowResult replaces the data of both.
    QCPGraph* each = ChTrace->addGraph();
    each->setName("Objective");
    each->setLineStyle(QCPGraph::lsNone);
    each->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(120, 120, 120), 4));
    QCPGraph* best = ChTrace->addGraph();
    best->setName("Best so far");
    best->setLineStyle(QCPGraph::lsStepLeft);
    best->setPen(QPen(Qt::blue, 2));
    ChTrace->legend->setVisible(true);

    layout->addWidget(LblResult);
    layout->addWidget(SgResult, 2);
    layout->addWidget(
        new QLabel("Correlations (pairs the data cannot tell apart highlighted):", parent));
    layout->addWidget(SgCorrelation, 2);
    layout->addWidget(ChTrace, 3);
}

QString CalibrationWindow::Number(double value) const {
    // Formats with the value digit count and the model's number format, as in the result table and
    // the labels.
    return QStr(simvane::FormatGeneral(value, simvane::ValueDigits, app_.md.numfmt));
}

// ---------------------------------------------------------------------------
// The factors and the observations.

void CalibrationWindow::Open() {
    // Each opening resets the starting states and refills the factors before the modal exec.
    StartStates->Reset();
    FillFactors();
    const ObservationsOverlay* loaded = app_.FmDisplayOutput->Observations;
    // Once a file has been chosen here it sticks across openings; until then the file loaded over
    // the output window's chart is offered.
    if (!obsChosen_) {
        obsFile_ = loaded->Loaded() ? loaded->FileName() : QString();
        EdObservations->setText(obsFile_);
    }
    exec();
}

void CalibrationWindow::FillFactors() {
    const simvane::ModelData& md = app_.md;
    const simvane::NumFormat& fmt = md.numfmt;
    auto text = [&fmt](double v) {
        return QStr(simvane::FormatGeneral(v, simvane::DriverDigits, fmt));
    };
    // Rows and their fixed cells are only made on the first fill, so later fills assume the same
    // numbers of parameters and states.
    const bool first = SgFactors->rowCount() == 0;
    if (first) SgFactors->setRowCount(md.ModelDef.numparam + md.ModelDef.numstate);
    int row = 0;
    auto fill = [&](TVarType kind, int index, const simvane::Tparamvariable* par,
                    const simvane::Tstatevariable* stat) {
        const std::string& symbol = par ? par->symbol : stat->symbol;
        const std::string& name = par ? par->name : stat->name;
        const std::string& units = par ? par->units : stat->units;
        // States take their value from the starting-states choice, not from the state values in
        // the model data.
        const double value = par ? par->value : StartStates->Value(index);
        const QString current = text(value);
        if (first) {
            SgFactors->setItem(row, fcFit, Tick(false));
            QTableWidgetItem* sym = ReadOnly(QStr(symbol));
            sym->setData(Qt::UserRole, static_cast<int>(kind));
            // The kind goes in UserRole and the 1-based index in UserRole + 1; ChosenFactors reads
            // both back into a FactorTarget.
            sym->setData(Qt::UserRole + 1, index);
            SgFactors->setItem(row, fcSymbol, sym);
            SgFactors->setItem(row, fcName, ReadOnly(QStr(name)));
            SgFactors->setItem(row, fcUnits, ReadOnly(QStr(units)));
            SgFactors->setItem(row, fcLog, Tick(false));
            SgFactors->setRowHidden(row, kind == TVarType::vtState && !CbxStates->isChecked());
        }
        // The bounds follow the current value while it changes; bounds typed
        // for an unchanged value are kept.
        QTableWidgetItem* shown = SgFactors->item(row, fcValue);
        // The check compares formatted text, so only a change that shows in the shown value resets
        // the Start cell and both bounds, for example after Apply or a new choice of starting
        // states.
        if (shown == nullptr || shown->text() != current) {
            SgFactors->setItem(row, fcValue, ReadOnly(current, true));
            const simvane::Range r =
                simvane::PercentRange(value, DefaultChangePercent, simvane::Scale::Linear);
            SgFactors->setItem(row, fcLow, new QTableWidgetItem(text(r.low)));
            SgFactors->setItem(row, fcHigh, new QTableWidgetItem(text(r.high)));
        }
        ++row;
    };
    // Parameters and states are indexed from 1, and all parameter rows come before all state rows.
    for (int i = 1; i <= md.ModelDef.numparam; ++i)
        fill(TVarType::vtParameter, i, &md.par[i], nullptr);
    for (int i = 1; i <= md.ModelDef.numstate; ++i)
        fill(TVarType::vtState, i, nullptr, &md.stat[i]);
}

// Fills `targets` in step with the returned factors, one target for each factor and in the same
// order. The result is empty when nothing visible is ticked. A bound that doesn't parse throws
// ECalibrationError and ends the call.
std::vector<CalibrationFactor> CalibrationWindow::ChosenFactors(
    std::vector<FactorTarget>& targets) const {
    const simvane::ModelData& md = app_.md;
    std::vector<CalibrationFactor> factors;
    targets.clear();
    for (int r = 0; r < SgFactors->rowCount(); ++r) {
        if (SgFactors->isRowHidden(r) || SgFactors->item(r, fcFit)->checkState() != Qt::Checked)
            continue;
        const QTableWidgetItem* sym = SgFactors->item(r, fcSymbol);
        const FactorTarget target{static_cast<TVarType>(sym->data(Qt::UserRole).toInt()),
                                  sym->data(Qt::UserRole + 1).toInt()};
        CalibrationFactor f;
        f.symbol = StdStr(sym->text());
        // A state's start comes from the starting-states choice, a parameter's from its current
        // value.
        f.start = target.kind == TVarType::vtState ? StartStates->Value(target.index)
                                                   : md.par[target.index].value;
        auto bound = [&](int column, const char* which) {
            double v = 0;
            // Bounds are parsed with the model's number format, the same one FillFactors wrote
            // them with.
            if (!simvane::TryStrToFloat(StdStr(SgFactors->item(r, column)->text()), md.numfmt, v))
                throw simvane::ECalibrationError(f.symbol + ": the " + which +
                                                 " bound is not a number");
            return v;
        };
        f.bounds.low = bound(fcLow, "lower");
        f.bounds.high = bound(fcHigh, "upper");
        f.bounds.scale = SgFactors->item(r, fcLog)->checkState() == Qt::Checked
                             ? simvane::Scale::Log
                             : simvane::Scale::Linear;
        factors.push_back(f);
        targets.push_back(target);
    }
    return factors;
}

void CalibrationWindow::ObservationsClick() {
    FileDialogSpec dialog = ObservationsDialogSpec(app_);
    dialog.fileName = obsFile_;
    const std::optional<QString> name = app_.prompts.OpenFile(dialog);
    // A cancelled dialog or an empty name leaves the chosen file unchanged.
    if (!name || name->isEmpty()) return;
    // Read now, so a refused file is reported at once and changes nothing.
    simvane::ReadObservationsFile(app_.md, StdStr(*name));
    obsFile_ = *name;
    obsChosen_ = true;
    EdObservations->setText(obsFile_);
}

// ---------------------------------------------------------------------------
// The search.

void CalibrationWindow::StartClick() {
    // Ignored while a search runs; the inputs are disabled then as well.
    if (Running()) return;
    std::vector<FactorTarget> targets;
    std::vector<CalibrationFactor> factors = ChosenFactors(targets);
    // The factors are checked before the file, and ChosenFactors may throw for a bad bound before
    // either warning is shown.
    if (factors.empty()) {
        app_.prompts.Warn(NoFactorsMessage);
        return;
    }
    if (obsFile_.isEmpty()) {
        app_.prompts.Warn(NoObservationsMessage);
        return;
    }
    // The file is read afresh, as it is now.
    simvane::ObservationSet obs = simvane::ReadObservationsFile(app_.md, StdStr(obsFile_));
    simvane::CalibrationSettings settings;
    settings.method = RbMultiStart->isChecked() ? simvane::CalibrationMethod::MultiStart
                                                : simvane::CalibrationMethod::Bobyqa;
    settings.maxEvaluations = EdMaxEvaluations->value();
    settings.samples = EdSamples->value();
    settings.starts = EdStarts->value();
    // Kept for the summary in ShowResult, which names the threshold a flagged pair exceeded.
    threshold_ = settings.correlationThreshold;
    // The objective copies the set-up as it is now, with the states chosen;
    // the search never sees the model data that the windows go on changing.
    simvane::ModelData setup;
    simvane::CopyRunSetup(app_.md, setup);
    // The copy gets the chosen starting states; startStates_ keeps them for SaveAsClick.
    StartStates->Apply(setup);
    const simvane::ObjectiveFactory factory = simvane::ModelObjective(setup, obs, targets);
    startStates_ = setup.stat;

    // The worker reads factors_ through `this`, so these members must not change while it runs;
    // SetSearching disables the inputs and a second Start returns early.
    factors_ = std::move(factors);
    targets_ = std::move(targets);
    obs_ = std::move(obs);
    result_.reset();
    failure_.clear();
    // The most evaluations a search may take: with the defaults, multi-start gives 20 + 3 × 500 =
    // 1520 and BOBYQA gives 500.
    const int most = settings.method == simvane::CalibrationMethod::MultiStart
                         ? settings.samples + settings.starts * settings.maxEvaluations
                         : settings.maxEvaluations;
    PbSearch->setRange(0, most);
    PbSearch->setValue(0);
    LblEvaluations->setText("Evaluations: 0");
    LblBest->setText("Best objective so far: -");
    LblResult->setText("Searching...");
    // Each row starts with its symbol and start value; Best and Std error stay blank until
    // progress or the result arrives.
    SgResult->setRowCount(static_cast<int>(factors_.size()));
    for (std::size_t k = 0; k < factors_.size(); ++k) {
        const int row = static_cast<int>(k);
        SgResult->setItem(row, 0, ReadOnly(QStr(factors_[k].symbol)));
        SgResult->setItem(row, 1, ReadOnly(Number(factors_[k].start), true));
        SgResult->setItem(row, 2, ReadOnly("", true));
        SgResult->setItem(row, 3, ReadOnly("", true));
    }
    SgCorrelation->setRowCount(0);
    SgCorrelation->setColumnCount(0);
    for (int g = 0; g < ChTrace->graphCount(); ++g) ChTrace->graph(g)->data()->clear();
    ChTrace->replot();

    // Cleared before the new thread starts, or an earlier Cancel would stop this search at once.
    observer_->stop = false;
    SetSearching(true);
    // The factory and settings are captured by value. The thread writes result_ or failure_, which
    // the GUI thread reads only in OnFinished, after wait.
    worker_ = QThread::create([this, factory, settings] {
        try {
            result_ = simvane::Calibrate(factory, factors_, settings, *observer_);
        } catch (const std::exception& e) {
            failure_ = QString::fromUtf8(e.what());
        }
    });
    // The finished signal is emitted from the worker thread and `this` lives on the GUI thread, so
    // OnFinished runs there.
    connect(worker_, &QThread::finished, this, [this] { app_.Guard([this] { OnFinished(); }); });
    worker_->start();
}

void CalibrationWindow::CancelClick() {
    // Only asks: the search stops the next time it polls StopRequested, and OnFinished then shows
    // the best so far.
    observer_->stop = true;
    BtnCancel->setEnabled(false);
}

// Does nothing without a worker; otherwise it blocks until the thread has ended.
void CalibrationWindow::StopAndWait() {
    if (worker_ == nullptr) return;
    observer_->stop = true;
    worker_->wait();
}

// The inputs are locked while a search runs, so the factor table and the snapshot it was taken
// from stay in step.
void CalibrationWindow::SetSearching(bool searching) {
    BtnStart->setEnabled(!searching);
    BtnCancel->setEnabled(searching);
    SgFactors->setEnabled(!searching);
    CbxStates->setEnabled(!searching);
    StartStates->setEnabled(!searching);
    BtnObservations->setEnabled(!searching);
    for (QWidget* w : {static_cast<QWidget*>(RbBobyqa), static_cast<QWidget*>(RbMultiStart),
                       static_cast<QWidget*>(EdMaxEvaluations)})
        w->setEnabled(!searching);
    // Sample size and starts keep the multi-start rule from BuildSearch.
    EdSamples->setEnabled(!searching && RbMultiStart->isChecked());
    EdStarts->setEnabled(!searching && RbMultiStart->isChecked());
    BtnApply->setEnabled(!searching && result_.has_value());
    BtnSaveAs->setEnabled(!searching && result_.has_value());
}

void CalibrationWindow::OnProgress(int evaluations, int failures, double best,
                                   const QVector<double>& values) {
    // A progress signal still queued after the search has ended is dropped.
    if (!Running()) return;
    // The bar's end is only the most a search may take, so counts past it are clamped.
    PbSearch->setValue(std::min(evaluations, PbSearch->maximum()));
    LblEvaluations->setText(QString("Evaluations: %1 (%2 failed)").arg(evaluations).arg(failures));
    QStringList parts;
    // Bound by both sizes so a longer values vector can't index past the factors or the result
    // rows.
    for (int k = 0; k < values.size() && k < static_cast<int>(factors_.size()); ++k) {
        parts << QStr(factors_[static_cast<std::size_t>(k)].symbol) + " = " + Number(values[k]);
        if (QTableWidgetItem* item = SgResult->item(k, 2)) item->setText(Number(values[k]));
    }
    LblBest->setText("Best objective so far: " + Number(best) + " at " + parts.join(", "));
    // A best that isn't finite is not plotted, for example before any evaluation has succeeded.
    if (std::isfinite(best)) {
        ChTrace->graph(1)->addData(evaluations, best);
        ChTrace->rescaleAxes();
        // A queued replot lets many progress updates share one redraw.
        ChTrace->replot(QCustomPlot::rpQueuedReplot);
    }
}

void CalibrationWindow::OnFinished() {
    // done calls this directly after waiting, and the queued finished signal may then still
    // arrive; worker_ being null makes that second call return at once.
    if (worker_ == nullptr) return;
    worker_->wait();
    // deleteLater rather than delete, since this may run from the thread object's own finished
    // signal.
    worker_->deleteLater();
    worker_ = nullptr;
    // Called after result_ is final, so Apply and Save As are enabled only when there is a result.
    SetSearching(false);
    if (!result_) {
        // Without a result, failure_ holds the text of the exception the worker caught.
        LblResult->setText("No result: " + failure_);
        app_.prompts.Error(failure_);
        return;
    }
    ShowResult();
}

void CalibrationWindow::ShowResult() {
    const simvane::CalibrationResult& r = *result_;
    const std::size_t p = factors_.size();
    // The bar's end is only the most a search may take: one that ended on its own is done.
    PbSearch->setValue(r.cancelled ? std::min(r.evaluations, PbSearch->maximum())
                                   : PbSearch->maximum());
    LblEvaluations->setText(
        QString("Evaluations: %1 (%2 failed)").arg(r.evaluations).arg(r.failures));
    // No standard errors means no uncertainty estimate; the else branch below reports this as a
    // cancelled search.
    const bool estimated = !r.uncertainty.standardErrors.empty();
    QString summary =
        "Objective: " + Number(r.startObjective) + " at the start, " + Number(r.objective) +
        " at the best" +
        (estimated ? ", over " + QString::number(r.used) + " observations." : QString("."));
    if (r.cancelled) summary += " Cancelled: the best values so far are kept.";
    SgResult->setRowCount(static_cast<int>(p));
    QStringList atBound;
    for (std::size_t k = 0; k < p; ++k) {
        const int row = static_cast<int>(k);
        SgResult->setItem(row, 0, ReadOnly(QStr(factors_[k].symbol)));
        SgResult->setItem(row, 1, ReadOnly(Number(factors_[k].start), true));
        SgResult->setItem(row, 2, ReadOnly(Number(r.values[k]), true));
        SgResult->setItem(
            row, 3, ReadOnly(estimated ? Number(r.uncertainty.standardErrors[k]) : "-", true));
        // A best value on a bound gets the flag colour and a tooltip, and its symbol is named in
        // the summary.
        if (r.atBound[k] != simvane::BoundSide::Within) {
            QTableWidgetItem* best = SgResult->item(row, 2);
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
    // The correlation grid is p × p when there is an estimate and emptied when there is none.
    SgCorrelation->setRowCount(estimated ? static_cast<int>(p) : 0);
    SgCorrelation->setColumnCount(estimated ? static_cast<int>(p) : 0);
    if (estimated) {
        SgCorrelation->setHorizontalHeaderLabels(symbols);
        SgCorrelation->setVerticalHeaderLabels(symbols);
        for (int i = 0; i < static_cast<int>(p); ++i) {
            for (int j = 0; j < static_cast<int>(p); ++j) {
                const double c = r.uncertainty.Correlation(i, j);
                auto* item = ReadOnly(QStr(simvane::FormatGeneral(c, 3, app_.md.numfmt)), true);
                SgCorrelation->setItem(i, j, item);
            }
        }
        QStringList pairs;
        for (const simvane::CorrelatedPair& pair : r.uncertainty.flagged) {
            // Each flagged pair marks both (i, j) and (j, i), so the symmetric grid shows it on
            // both sides of the diagonal.
            for (const auto& [i, j] :
                 {std::pair{pair.first, pair.second}, std::pair{pair.second, pair.first}}) {
                QTableWidgetItem* item = SgCorrelation->item(i, j);
                item->setBackground(FlaggedColour);
                item->setToolTip("The data cannot tell these two apart");
            }
            pairs << symbols[pair.first] + " and " + symbols[pair.second];
        }
        if (!pairs.isEmpty())
            summary += " The data cannot tell apart (|r| > " + Number(threshold_) +
                       "): " + pairs.join("; ") + ".";
    } else {
        summary += " No standard errors or correlations: the search was cancelled.";
    }
    LblResult->setText(summary);

    // The trace: every evaluation, and the best so far.
    QVector<double> xs, values, bestXs, bests;
    // Only finite objectives count; a single one at or below 0 keeps the axis linear.
    bool positive = true;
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
    // Points are passed as already sorted: x is the 1-based evaluation number and only grows.
    ChTrace->graph(0)->setData(xs, values, true);
    ChTrace->graph(1)->setData(bestXs, bests, true);
    // Objectives often span decades: a log axis when every one is above 0.
    if (positive && !values.isEmpty()) {
        ChTrace->yAxis->setScaleType(QCPAxis::stLogarithmic);
        ChTrace->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    } else {
        ChTrace->yAxis->setScaleType(QCPAxis::stLinear);
        ChTrace->yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    }
    ChTrace->rescaleAxes();
    // Room around the outermost points.
    const QCPRange y = ChTrace->yAxis->range();
    // A log axis is padded by a factor of 1.15 at each end; a linear one by 5 % of its span, so 10
    // to 110 becomes 5 to 115.
    if (ChTrace->yAxis->scaleType() == QCPAxis::stLogarithmic)
        ChTrace->yAxis->setRange(y.lower / 1.15, y.upper * 1.15);
    else
        ChTrace->yAxis->setRange(y.lower - 0.05 * y.size() - 1e-300, y.upper + 0.05 * y.size());
    // The x axis starts at 0 and runs one past the last evaluation.
    ChTrace->xAxis->setRange(0, ChTrace->xAxis->range().upper + 1);
    ChTrace->replot();
}

void CalibrationWindow::done(int result) {
    // Closing cancels a search and waits for it; the best so far is kept.
    if (Running()) {
        StopAndWait();
        // Shows the result before the dialog closes; the later queued OnFinished then finds
        // worker_ null and returns.
        OnFinished();
    }
    QDialog::done(result);
}

// ---------------------------------------------------------------------------
// The result.

void CalibrationWindow::ApplyClick() {
    if (!result_) return;
    // The values are in the order of targets_, as ChosenFactors made them.
    simvane::ApplyFactorValues(app_.md, targets_, result_->values);
    // Unsaved work, as an edit in the parameter editor is.
    app_.md.NeedToSavePar = true;
    // Refilled so the Start column, and with it the default bounds, follow the applied values.
    FillFactors();
}

void CalibrationWindow::SaveAsClick() {
    if (!result_) return;
    const simvane::ModelData& md = app_.md;
    FileDialogSpec dialog = app_.FmShellMain->DlgSaveParamSpec();
    dialog.title = "Save Calibrated Parameter File";
    dialog.fileName.clear();
    // Replacing a file is asked below, through the prompts.
    dialog.overwritePrompt = false;
    dialog.createPrompt = false;
    dialog.pathMustExist = true;
    const std::optional<QString> name = app_.prompts.SaveFile(dialog);
    if (!name || name->isEmpty()) return;
    const std::string file = StdStr(*name);
    // A name that is the parameter file, the driver file or the observations file is refused
    // before any question about replacing it.
    if (simvane::SameFile(file, md.ParamFilename) || simvane::SameFile(file, md.DriverFilename) ||
        simvane::SameFile(file, StdStr(obsFile_))) {
        app_.prompts.Warn(ReplacesInputMessage);
        return;
    }
    if (simvane::FileExists(file) &&
        !app_.prompts.AskYesNo("File " + *name + " already exists. Replace it?"))
        return;
    // The file's initial states are those the search's runs started from.
    simvane::ModelData setup;
    simvane::CopyRunSetup(md, setup);
    // The states are replaced from startStates_, indexed from 1 like stat, so the file holds the
    // states the search's runs started from rather than the current ones.
    for (int i = 1; i <= setup.ModelDef.numstate; ++i) setup.stat[i].value = startStates_[i].value;
    simvane::WriteCalibratedParamFile(setup, targets_, result_->values, result_->objective, file);
}

void CalibrationWindow::ExportTraceClick() {
    // Exports the trace chart as an image.
    ChartImageCommand(app_, ChTrace, this, "Calibration trace");
}
