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
#include <nlohmann/json.hpp>
#include <numeric>
#include <vector>

#include "application.h"
#include "chartimage.h"
#include "fileio.h"
#include "frontend.h"
#include "modeldata.h"
#include "numtext.h"
#include "prompts.h"
#include "startstates.h"
#include "study.h"
#include "studyplan.h"

using namespace simvane;

namespace {

const char* const MethodTitles[] = {"One at a time", "Grid sweep", "Latin hypercube",
                                    "Morris screening", "Sobol indices"};
const char* const SummaryKeys[] = {"final", "mean", "min", "max"};

bool HasIndices(StudyMethod method) {
    return method == StudyMethod::Morris || method == StudyMethod::Sobol;
}

}  // namespace

// The study as it was started: its own copy of the set-up, the plan read from
// the window's choices, and once it has ended its result.
struct SensitivityWindow::Study {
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
        QMetaObject::invokeMethod(
            window_, [w = window_, p] { w->ShowProgress(p); }, Qt::QueuedConnection);
    }
    bool StopRequested() override { return stop_.load(); }

private:
    SensitivityWindow* window_;
    const std::atomic<bool>& stop_;
};

SensitivityWindow::SensitivityWindow(SimvaneApp& app, QWidget* parent)
    : QDialog(parent), app_(app) {
    setWindowTitle("Sensitivity");
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    BuildControls();
    MethodChanged();
    UpdateButtons();
    resize(1000, 700);
}

SensitivityWindow::~SensitivityWindow() {
    StopAndWait();
    delete thread_;
}

// ---------------------------------------------------------------------------
// Controls.

void SensitivityWindow::BuildControls() {
    const ModelData& md = app_.md;
    const TModelDef& def = md.ModelDef;

    // The method and its settings.
    CbMethod = new QComboBox(this);
    for (const char* title : MethodTitles) CbMethod->addItem(title);
    CbMethod->setCurrentIndex(static_cast<int>(StudyMethod::Morris));
    EdPercent = new QDoubleSpinBox(this);
    EdPercent->setRange(0.1, 99.9);
    EdPercent->setValue(10);
    EdPercent->setSuffix(" %");
    EdPercent->setPrefix(QString::fromUtf8("\u00b1"));
    EdPoints = new QSpinBox(this);
    EdPoints->setRange(2, 1000);
    EdPoints->setValue(5);
    EdSamples = new QSpinBox(this);
    EdSamples->setRange(2, 1000000);
    EdSamples->setValue(100);
    EdTrajectories = new QSpinBox(this);
    EdTrajectories->setRange(2, 10000);
    EdTrajectories->setValue(10);
    EdLevels = new QSpinBox(this);
    EdLevels->setRange(2, 100);
    EdLevels->setSingleStep(2);
    EdLevels->setValue(4);
    EdSeed = new QSpinBox(this);
    EdSeed->setRange(0, 2147483647);
    EdSeed->setValue(1);
    auto* methodBox = new QGroupBox("&Method", this);
    auto* methodForm = new QFormLayout(methodBox);
    methodForm->addRow(CbMethod);
    methodForm->addRow("Default range:", EdPercent);
    methodForm->addRow("Grid points:", EdPoints);
    methodForm->addRow("Samples:", EdSamples);
    methodForm->addRow("Trajectories:", EdTrajectories);
    methodForm->addRow("Levels:", EdLevels);
    methodForm->addRow("Seed:", EdSeed);

    // Parameters and initial states: every one, or those checked.
    RbAllParameters = new QRadioButton("All &parameters", this);
    RbChosenParameters = new QRadioButton("&Chosen:", this);
    RbChosenParameters->setChecked(true);
    TblFactors = new QTableWidget(def.numparam + def.numstate, 7, this);
    TblFactors->setHorizontalHeaderLabels(
        {"Symbol", "Name", "Units", "Value", "Low", "High", "Log"});
    TblFactors->verticalHeader()->hide();
    TblFactors->setSelectionMode(QAbstractItemView::NoSelection);
    auto addRow = [&](int row, const std::string& symbol, const std::string& name,
                      const std::string& units) {
        auto fixed = [](const QString& text) {
            auto* item = new QTableWidgetItem(text);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            return item;
        };
        QTableWidgetItem* check = fixed(QStr(symbol));
        check->setFlags(check->flags() | Qt::ItemIsUserCheckable);
        check->setCheckState(Qt::Unchecked);
        TblFactors->setItem(row, fcSymbol, check);
        TblFactors->setItem(row, fcName, fixed(QStr(name)));
        TblFactors->setItem(row, fcUnits, fixed(QStr(units)));
        TblFactors->setItem(row, fcValue, fixed(QString()));
        TblFactors->setItem(row, fcLow, new QTableWidgetItem());
        TblFactors->setItem(row, fcHigh, new QTableWidgetItem());
        QTableWidgetItem* log = fixed(QString());
        log->setFlags(log->flags() | Qt::ItemIsUserCheckable);
        log->setCheckState(Qt::Unchecked);
        TblFactors->setItem(row, fcLog, log);
    };
    for (int i = 1; i <= def.numparam; ++i)
        addRow(i - 1, md.par[i].symbol, md.par[i].name, md.par[i].units);
    for (int i = 1; i <= def.numstate; ++i)
        addRow(def.numparam + i - 1, md.stat[i].symbol, "Initial " + md.stat[i].name,
               md.stat[i].units);
    TblFactors->setWordWrap(false);
    TblFactors->resizeColumnsToContents();
    for (int col : {fcLow, fcHigh}) TblFactors->setColumnWidth(col, 80);
    TblFactors->horizontalHeader()->setSectionResizeMode(fcName, QHeaderView::Stretch);
    connect(RbAllParameters, &QRadioButton::toggled, this,
            [this](bool all) { TblFactors->setEnabled(!all); });
    auto* factorsBox = new QGroupBox("Parameters", this);
    auto* factorsLayout = new QVBoxLayout(factorsBox);
    auto* choice = new QHBoxLayout;
    choice->addWidget(RbAllParameters);
    choice->addWidget(RbChosenParameters);
    choice->addStretch();
    factorsLayout->addLayout(choice);
    factorsLayout->addWidget(TblFactors);
    factorsLayout->addWidget(
        new QLabel("A blank Low or High takes the default range around the value.", this));
    StartStates = new StartStatesChoice(app_, this);
    factorsLayout->addWidget(StartStates);
    connect(StartStates, &StartStatesChoice::Changed, this, [this] { RefreshValues(); });

    // Outputs: drivers, states and model processes, and the period.
    LstOutputs = new QListWidget(this);
    auto addOutput = [&](const std::string& symbol, const std::string& name,
                         const std::string& units) {
        auto* item = new QListWidgetItem(QStr(symbol + " - " + name + " (" + units + ")"));
        item->setData(Qt::UserRole, QStr(symbol));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        LstOutputs->addItem(item);
    };
    for (int i = 1; i <= def.numdrive; ++i)
        addOutput(md.drive[i].symbol, md.drive[i].name, md.drive[i].units);
    for (int i = 1; i <= def.numstate; ++i)
        addOutput(md.stat[i].symbol, md.stat[i].name, md.stat[i].units);
    for (int i = def.numstate + 1; i <= def.numprocess; ++i)
        addOutput(md.proc[i].symbol, md.proc[i].name, md.proc[i].units);
    CbSummary = new QComboBox(this);
    CbSummary->addItems({"Final value", "Mean", "Minimum", "Maximum"});
    EdFrom = new QLineEdit(this);
    EdTo = new QLineEdit(this);
    EdFrom->setPlaceholderText("start");
    EdTo->setPlaceholderText("stop");
    auto* outputsBox = new QGroupBox("&Outputs", this);
    auto* outputsLayout = new QVBoxLayout(outputsBox);
    outputsLayout->addWidget(LstOutputs);
    auto* period = new QFormLayout;
    period->addRow("Summary:", CbSummary);
    auto* fromTo = new QHBoxLayout;
    fromTo->addWidget(EdFrom);
    fromTo->addWidget(new QLabel("to", this));
    fromTo->addWidget(EdTo);
    period->addRow("Period:", fromTo);
    outputsLayout->addLayout(period);
    connect(CbSummary, &QComboBox::currentIndexChanged, this, [this](int summary) {
        EdFrom->setEnabled(summary != 0);
        EdTo->setEnabled(summary != 0);
    });
    EdFrom->setEnabled(false);
    EdTo->setEnabled(false);

    // Running.
    BtnStart = new QPushButton("&Start", this);
    BtnCancel = new QPushButton("Cance&l", this);
    PbStudy = new QProgressBar(this);
    PbStudy->setRange(0, 100);
    PbStudy->setValue(0);
    LblStatus = new QLabel(this);
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(BtnStart);
    runRow->addWidget(BtnCancel);
    runRow->addWidget(PbStudy, 1);
    runRow->addWidget(LblStatus, 1);

    // Results.
    CbOutput = new QComboBox(this);
    CbParameter = new QComboBox(this);
    ChIndices = new QCustomPlot(this);
    ChScatter = new QCustomPlot(this);
    TblResults = new QTableWidget(this);
    TblResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TblResults->verticalHeader()->hide();
    TabResults = new QTabWidget(this);
    TabResults->addTab(ChIndices, "&Indices");
    TabResults->addTab(ChScatter, "Scatte&r");
    TabResults->addTab(TblResults, "&Table");
    auto* resultsBox = new QGroupBox("Results", this);
    auto* resultsLayout = new QVBoxLayout(resultsBox);
    auto* chooser = new QHBoxLayout;
    chooser->addWidget(new QLabel("Output:", this));
    chooser->addWidget(CbOutput, 1);
    chooser->addWidget(new QLabel("Parameter:", this));
    chooser->addWidget(CbParameter, 1);
    resultsLayout->addLayout(chooser);
    resultsLayout->addWidget(TabResults, 1);

    BtnExport = new QPushButton("&Export CSV...", this);
    BtnSaveChart = new QPushButton("Save c&hart as image...", this);
    BtnClose = new QPushButton("Close", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnExport);
    buttons->addWidget(BtnSaveChart);
    buttons->addStretch();
    buttons->addWidget(BtnClose);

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

    connect(CbMethod, &QComboBox::currentIndexChanged, this, [this] { MethodChanged(); });
    connect(BtnStart, &QPushButton::clicked, this, app_.Guarded([this] { StartStudy(); }));
    connect(BtnCancel, &QPushButton::clicked, this, app_.Guarded([this] { CancelStudy(); }));
    connect(BtnExport, &QPushButton::clicked, this, app_.Guarded([this] { ExportCsv(); }));
    connect(BtnSaveChart, &QPushButton::clicked, this, app_.Guarded([this] { SaveChart(); }));
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(CbOutput, &QComboBox::currentIndexChanged, this, [this] {
        DrawIndices();
        DrawScatter();
    });
    connect(CbParameter, &QComboBox::currentIndexChanged, this, [this] { DrawScatter(); });
    connect(TabResults, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });
}

void SensitivityWindow::MethodChanged() {
    const auto method = static_cast<StudyMethod>(CbMethod->currentIndex());
    EdPoints->setEnabled(method == StudyMethod::Grid);
    EdSamples->setEnabled(method == StudyMethod::Lhs || method == StudyMethod::Sobol);
    EdTrajectories->setEnabled(method == StudyMethod::Morris);
    EdLevels->setEnabled(method == StudyMethod::Morris);
    EdSeed->setEnabled(method == StudyMethod::Lhs || method == StudyMethod::Morris ||
                       method == StudyMethod::Sobol);
}

void SensitivityWindow::RefreshValues() {
    const ModelData& md = app_.md;
    const TModelDef& def = md.ModelDef;
    for (int row = 0; row < TblFactors->rowCount(); ++row) {
        const double value =
            row < def.numparam ? md.par[row + 1].value : StartStates->Value(row - def.numparam + 1);
        TblFactors->item(row, fcValue)->setText(QStr(FormatGeneral(value, ValueDigits, md.numfmt)));
    }
    TblFactors->resizeColumnToContents(fcValue);
}

void SensitivityWindow::showEvent(QShowEvent* event) {
    // Opened anew (not brought back from the taskbar): the default choice again.
    if (!event->spontaneous()) StartStates->Reset();
    RefreshValues();
    QDialog::showEvent(event);
}

void SensitivityWindow::ShownRunChanged() {
    StartStates->Refresh();
    RefreshValues();
}

void SensitivityWindow::UpdateButtons() {
    const bool running = Running();
    BtnStart->setEnabled(!running);
    StartStates->setEnabled(!running);
    BtnCancel->setEnabled(running && !stop_.load());
    BtnExport->setEnabled(!running && ended_);
    BtnSaveChart->setEnabled(!running && ended_ && TabResults->currentWidget() != TblResults);
}

// ---------------------------------------------------------------------------
// The plan.

std::string SensitivityWindow::PlanJson() const {
    const NumFormat& fmt = app_.md.numfmt;
    const auto method = static_cast<StudyMethod>(CbMethod->currentIndex());
    nlohmann::ordered_json plan;
    plan["method"] = MethodName(method);

    nlohmann::ordered_json factors = nlohmann::ordered_json::object();
    if (RbAllParameters->isChecked()) {
        factors["all"] = true;
    } else {
        for (int row = 0; row < TblFactors->rowCount(); ++row) {
            if (TblFactors->item(row, fcSymbol)->checkState() != Qt::Checked) continue;
            const std::string symbol = StdStr(TblFactors->item(row, fcSymbol)->text());
            const QString low = TblFactors->item(row, fcLow)->text().trimmed();
            const QString high = TblFactors->item(row, fcHigh)->text().trimmed();
            const bool log = TblFactors->item(row, fcLog)->checkState() == Qt::Checked;
            if (low.isEmpty() != high.isEmpty())
                throw Exception(symbol + ": give both Low and High, or neither.");
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            if (!low.isEmpty())
                entry["range"] = {StrToFloat(StdStr(low), fmt), StrToFloat(StdStr(high), fmt)};
            if (log) entry["scale"] = "log";
            if (method == StudyMethod::Grid) entry["points"] = EdPoints->value();
            factors[symbol] = entry;
        }
        if (factors.empty()) throw Exception("Choose at least one parameter.");
    }
    plan["parameters"] = factors;

    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    const int summary = CbSummary->currentIndex();
    for (int i = 0; i < LstOutputs->count(); ++i) {
        const QListWidgetItem* item = LstOutputs->item(i);
        if (item->checkState() != Qt::Checked) continue;
        nlohmann::ordered_json output;
        output["variable"] = StdStr(item->data(Qt::UserRole).toString());
        output["summary"] = SummaryKeys[summary];
        if (summary != 0) {
            const QString from = EdFrom->text().trimmed(), to = EdTo->text().trimmed();
            if (!from.isEmpty()) output["from"] = StrToFloat(StdStr(from), fmt);
            if (!to.isEmpty()) output["to"] = StrToFloat(StdStr(to), fmt);
        }
        outputs.push_back(output);
    }
    if (outputs.empty()) throw Exception("Choose at least one output.");
    plan["outputs"] = outputs;

    plan["change_percent"] = EdPercent->value();
    if (method == StudyMethod::Lhs || method == StudyMethod::Sobol)
        plan["samples"] = EdSamples->value();
    if (method == StudyMethod::Morris) {
        plan["trajectories"] = EdTrajectories->value();
        plan["levels"] = EdLevels->value();
    }
    plan["seed"] = EdSeed->value();
    return plan.dump();
}

// ---------------------------------------------------------------------------
// Running.

void SensitivityWindow::StartStudy() {
    if (Running()) return;
    app_.ApplyFocusedField();
    if (app_.FmShellMain->RunInProgress())
        throw Exception("Wait for the run to end before starting a study.");
    const ModelData& md = app_.md;
    if (!FileExists(md.DriverFilename)) throw Exception(msg::DriverMissing);

    auto study = std::make_unique<Study>();
    CopyRunSetup(md, study->md);
    StartStates->Apply(study->md);
    study->plan = ReadStudyPlan(PlanJson(), study->md);
    CheckOutputTimes(study->plan, study->md.time_start, study->md.time_stop);

    study_ = std::move(study);
    ended_ = false;
    stop_ = false;
    CbOutput->clear();
    CbParameter->clear();
    ShowResults();
    PbStudy->setValue(0);
    LblStatus->setText(QString("%1 runs").arg(RunCount(study_->plan)));

    Study* s = study_.get();
    error_.clear();
    thread_ = QThread::create([this, s] {
        try {
            Observer observer(this, stop_);
            s->result = RunStudy(s->plan, s->md, observer);
        } catch (const std::exception& e) {
            error_ = QString::fromUtf8(e.what());
        } catch (...) {
            error_ = "The study failed.";
        }
        QMetaObject::invokeMethod(
            this, [this] { Finished(); }, Qt::QueuedConnection);
    });
    thread_->start();
    UpdateButtons();
}

void SensitivityWindow::CancelStudy() {
    if (!Running()) return;
    stop_ = true;
    LblStatus->setText("Stopping...");
    UpdateButtons();
}

void SensitivityWindow::ShowProgress(const BatchProgress& p) {
    if (!Running() || p.total == 0) return;
    PbStudy->setValue(static_cast<int>(100 * p.finished / p.total));
    QString text = QString("%1 of %2 runs").arg(p.finished).arg(p.total);
    if (p.failed) text += QString(", %1 failed").arg(p.failed);
    if (std::isfinite(p.secondsLeft) && p.finished < p.total)
        text += ", about " + QStr(DurationText(p.secondsLeft)) + " left";
    if (stop_) text = "Stopping... " + text;
    LblStatus->setText(text);
}

void SensitivityWindow::Finished() {
    // Already taken when the window closed while the study ran.
    if (thread_ == nullptr) return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    if (!error_.isEmpty()) {
        study_.reset();
        ended_ = false;
        LblStatus->setText("The study failed.");
        UpdateButtons();
        app_.prompts.Error(error_);
        return;
    }
    ended_ = true;
    const BatchResult& runs = study_->result.runs;
    const auto total = runs.status.size();
    if (runs.stopped) {
        LblStatus->setText(QString("Stopped: %1 of %2 runs done, %3 failed.")
                               .arg(runs.Count(JobStatus::Done))
                               .arg(total)
                               .arg(runs.Count(JobStatus::Failed)));
    } else {
        PbStudy->setValue(100);
        LblStatus->setText(QString("%1 runs: %2 done, %3 failed.")
                               .arg(total)
                               .arg(runs.Count(JobStatus::Done))
                               .arg(runs.Count(JobStatus::Failed)));
    }
    ShowResults();
    UpdateButtons();
    emit StudyEnded();
}

void SensitivityWindow::StopAndWait() {
    if (thread_ == nullptr) return;
    stop_ = true;
    thread_->wait();
}

void SensitivityWindow::done(int result) {
    if (Running()) {
        StopAndWait();
        Finished();
    }
    QDialog::done(result);
}

const StudyResult* SensitivityWindow::Result() const {
    return ended_ ? &study_->result : nullptr;
}

// ---------------------------------------------------------------------------
// Results.

void SensitivityWindow::ShowResults() {
    if (ended_ && CbOutput->count() == 0) {
        const QSignalBlocker blockOutput(CbOutput), blockParameter(CbParameter);
        for (const PlanOutput& o : study_->plan.outputs) CbOutput->addItem(QStr(OutputLabel(o)));
        for (const PlanFactor& f : study_->plan.factors) CbParameter->addItem(QStr(f.symbol));
    }
    const bool indices = ended_ && HasIndices(study_->plan.method);
    TabResults->setTabEnabled(0, !ended_ || indices);
    TabResults->setTabEnabled(1, !ended_ || !indices);
    CbParameter->setEnabled(ended_ && !indices);
    if (ended_) TabResults->setCurrentIndex(indices ? 0 : 1);
    DrawIndices();
    DrawScatter();
    FillTable();
}

void SensitivityWindow::DrawIndices() {
    ChIndices->clearPlottables();
    ChIndices->legend->setVisible(false);
    const int output = CbOutput->currentIndex();
    if (!ended_ || output < 0 || !HasIndices(study_->plan.method)) {
        ChIndices->replot();
        return;
    }
    const StudyResult& r = study_->result;
    const std::vector<PlanFactor>& factors = study_->plan.factors;
    const auto k = factors.size();
    // Ranked by μ* or by ST, largest first; a factor without an estimate last.
    auto key = [&](std::size_t f) {
        const double v = r.morris  ? (*r.morris)(f, static_cast<std::size_t>(output)).muStar
                         : r.sobol ? (*r.sobol)(f, static_cast<std::size_t>(output)).ST
                                   : std::nan("");
        return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
    };
    std::vector<std::size_t> order(k);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) > key(b); });

    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (std::size_t i = 0; i < k; ++i)
        ticker->addTick(static_cast<double>(i + 1), QStr(factors[order[i]].symbol));
    ChIndices->xAxis->setTicker(ticker);
    ChIndices->xAxis->setTickLabelRotation(k > 8 ? 60 : 0);
    ChIndices->xAxis->setRange(0.3, static_cast<double>(k) + 0.7);

    struct Series {
        QString name;
        QColor color;
        QVector<double> keys, values, low, high;
    };
    std::vector<Series> series;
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
        ChIndices->yAxis->setLabel(QString::fromUtf8("\u03bc*"));
    } else if (r.sobol) {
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
        ChIndices->yAxis->setLabel("Sobol index");
    }
    double top = 0, bottom = 0;
    for (const Series& s : series) {
        auto* bars = new QCPBars(ChIndices->xAxis, ChIndices->yAxis);
        bars->setName(s.name);
        bars->setWidth(series.size() > 1 ? 0.38 : 0.7);
        bars->setPen(QPen(s.color.darker()));
        bars->setBrush(s.color);
        bars->setData(s.keys, s.values, true);
        auto* errors = new QCPErrorBars(ChIndices->xAxis, ChIndices->yAxis);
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
    ChIndices->legend->setVisible(true);
    ChIndices->yAxis->setRange(bottom, top > bottom ? top * 1.05 : 1);
    ChIndices->replot();
}

void SensitivityWindow::DrawScatter() {
    ChScatter->clearGraphs();
    const int output = CbOutput->currentIndex(), factor = CbParameter->currentIndex();
    if (!ended_ || output < 0 || factor < 0 || HasIndices(study_->plan.method)) {
        ChScatter->replot();
        return;
    }
    const StudyResult& r = study_->result;
    const RunMatrix& variants = Variants(r.design);
    QVector<double> x, y;
    for (std::size_t row = 0; row < variants.Rows(); ++row) {
        if (r.runs.status[row] != JobStatus::Done) continue;
        x << variants(row, static_cast<std::size_t>(factor));
        y << r.runs.outputs(row, static_cast<std::size_t>(output));
    }
    QCPGraph* graph = ChScatter->addGraph();
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(40, 90, 170), 6));
    graph->setData(x, y);
    ChScatter->xAxis->setLabel(CbParameter->currentText());
    ChScatter->yAxis->setLabel(CbOutput->currentText());
    graph->rescaleAxes();
    // Points on the frame are hard to see: a margin of 5 % around them.
    for (QCPAxis* axis : {ChScatter->xAxis, ChScatter->yAxis}) {
        const QCPRange range = axis->range();
        const double margin = range.size() > 0 ? range.size() * 0.05 : 1;
        axis->setRange(range.lower - margin, range.upper + margin);
    }
    ChScatter->replot();
}

void SensitivityWindow::FillTable() {
    TblResults->clear();
    TblResults->setRowCount(0);
    TblResults->setColumnCount(0);
    if (!ended_) return;
    const NumFormat& fmt = app_.md.numfmt;
    auto number = [&](double v) {
        return std::isnan(v) ? QString() : QStr(FormatGeneral(v, ValueDigits, fmt));
    };
    auto set = [&](int row, int col, const QString& text) {
        TblResults->setItem(row, col, new QTableWidgetItem(text));
    };
    const StudyPlan& plan = study_->plan;
    const StudyResult& r = study_->result;
    QStringList header;
    if (r.morris || r.sobol) {
        header << "parameter"
               << "output";
        if (r.morris)
            header << "mu"
                   << "mu_star"
                   << "sigma";
        else
            header << "S1"
                   << "S1_low"
                   << "S1_high"
                   << "ST"
                   << "ST_low"
                   << "ST_high";
        TblResults->setColumnCount(static_cast<int>(header.size()));
        TblResults->setHorizontalHeaderLabels(header);
        const std::size_t k = plan.factors.size(), m = plan.outputs.size();
        TblResults->setRowCount(static_cast<int>(k * m));
        int row = 0;
        for (std::size_t f = 0; f < k; ++f)
            for (std::size_t o = 0; o < m; ++o, ++row) {
                set(row, 0, QStr(plan.factors[f].symbol));
                set(row, 1, QStr(OutputLabel(plan.outputs[o])));
                std::vector<double> v;
                if (r.morris) {
                    const MorrisIndex& i = (*r.morris)(f, o);
                    v = {i.mu, i.muStar, i.sigma};
                } else {
                    const SobolIndex& i = (*r.sobol)(f, o);
                    v = {i.S1, i.S1Low, i.S1High, i.ST, i.STLow, i.STHigh};
                }
                for (std::size_t c = 0; c < v.size(); ++c)
                    set(row, static_cast<int>(c) + 2, number(v[c]));
            }
    } else {
        const RunMatrix& variants = Variants(r.design);
        header << "run";
        for (const PlanFactor& f : plan.factors) header << QStr(f.symbol);
        for (const PlanOutput& o : plan.outputs) header << QStr(OutputLabel(o));
        header << "status"
               << "message";
        TblResults->setColumnCount(static_cast<int>(header.size()));
        TblResults->setHorizontalHeaderLabels(header);
        TblResults->setRowCount(static_cast<int>(variants.Rows()));
        const char* const statusText[] = {"not run", "done", "failed"};
        for (std::size_t row = 0; row < variants.Rows(); ++row) {
            const int r0 = static_cast<int>(row);
            int col = 0;
            set(r0, col++, QString::number(row + 1));
            for (std::size_t f = 0; f < variants.Cols(); ++f)
                set(r0, col++, number(variants(row, f)));
            for (std::size_t o = 0; o < r.runs.outputs.Cols(); ++o)
                set(r0, col++, number(r.runs.outputs(row, o)));
            set(r0, col++, statusText[static_cast<int>(r.runs.status[row])]);
            set(r0, col++, QStr(r.runs.messages[row]));
        }
    }
    TblResults->resizeColumnsToContents();
}

// ---------------------------------------------------------------------------
// Export.

void SensitivityWindow::ExportCsv() {
    if (!ended_) return;
    FileDialogSpec dialog;
    dialog.title = "Export Study Results";
    dialog.defaultSuffix = ".csv";
    dialog.filter = "CSV file (*.csv)|*.csv|All files (*.*)|*.*";
    dialog.folder = app_.FmShellMain->CurrentPath;
    dialog.overwritePrompt = true;
    dialog.pathMustExist = true;
    const std::optional<QString> name = app_.prompts.SaveFile(dialog);
    if (!name || name->isEmpty()) return;
    const std::string file = StdStr(*name);
    const StudyResult& r = study_->result;
    WriteStudyTable(file, study_->plan, Variants(r.design), r.runs);
    if (r.morris) WriteMorrisIndices(IndicesFileName(file), study_->plan, *r.morris);
    if (r.sobol) WriteSobolIndices(IndicesFileName(file), study_->plan, *r.sobol);
    LblStatus->setText("Wrote " + QFileInfo(*name).fileName() +
                       (r.morris || r.sobol
                            ? " and " + QFileInfo(QStr(IndicesFileName(file))).fileName()
                            : QString()) +
                       ".");
}

void SensitivityWindow::SaveChart() {
    if (!ended_ || TabResults->currentWidget() == TblResults) return;
    auto* chart = static_cast<QCustomPlot*>(TabResults->currentWidget());
    ChartImageCommand(app_, chart, this, QStr(app_.md.ModelDef.ModelName) + " sensitivity");
}
