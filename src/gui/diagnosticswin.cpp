#include "diagnosticswin.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "application.h"
#include "numtext.h"
#include "prompts.h"
#include "provenance.h"

using namespace simvane;

namespace {

// The rows of the balance table, as the command line's report names them.
const char* const kBalanceRows[] = {"start total", "end total",     "change",        "inputs",
                                    "outputs",     "forcing",       "corrections",   "resets",
                                    "held",        "closure error", "relative error"};

QTableWidget* MakeTable(QWidget* parent, const QString& name, const QStringList& headers) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return t;
}

// One row: its first `texts` cells left-aligned, the numbers after them right-aligned.
void SetRow(QTableWidget* t, int row, const QStringList& cells, int texts = 1) {
    for (int col = 0; col < cells.size(); ++col) {
        auto* item = new QTableWidgetItem(cells[col]);
        if (col >= texts) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        t->setItem(row, col, item);
    }
}

}  // namespace

// A replay on its worker thread. The job took the run on the interface
// thread; the worker fills `result`, read once the thread has finished.
struct DiagnosticsWindow::ReplayJob : RunObserver {
    ReplayJob(DiagnosticsWindow& owner, const ModelData& md, const RunController& run)
        : window(&owner), job(md, run) {}

    void Progress(std::int64_t position) override {
        const int p = static_cast<int>(std::min<std::int64_t>(position, 100));
        if (p == shown) return;
        shown = p;
        QMetaObject::invokeMethod(
            window, [w = window, p] { w->PbReplay->setValue(p); }, Qt::QueuedConnection);
    }
    void ProcessEvents(ModelData& md) override {
        if (cancel) md.StopRun = true;
    }

    DiagnosticsWindow* window;
    BudgetReplayJob job;
    BudgetReplay result;
    std::atomic<bool> cancel{false};
    int shown = -1;
    QThread* thread = nullptr;
};

DiagnosticsWindow::DiagnosticsWindow(SimvaneApp& app, QWidget* parent)
    : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("FmDiagnostics"));
    setWindowTitle(QStringLiteral("Diagnostics"));
    resize(900, 680);
    auto* layout = new QVBoxLayout(this);
    LblRun = new QLabel(QStringLiteral("No run yet."), this);
    LblRun->setWordWrap(true);
    layout->addWidget(LblRun);

    auto* choose = new QHBoxLayout;
    auto* lblStart = new QLabel(QStringLiteral("Period &from"), this);
    EdStart = new QLineEdit(this);
    lblStart->setBuddy(EdStart);
    auto* lblEnd = new QLabel(QStringLiteral("&to"), this);
    EdEnd = new QLineEdit(this);
    lblEnd->setBuddy(EdEnd);
    BtnApply = new QPushButton(QStringLiteral("&Apply"), this);
    BtnWholeRun = new QPushButton(QStringLiteral("&Whole Run"), this);
    auto* lblElement = new QLabel(QStringLiteral("&Element"), this);
    CbElement = new QComboBox(this);
    for (Element e : AllElements) CbElement->addItem(QString::fromLatin1(ElementName(e)));
    lblElement->setBuddy(CbElement);
    for (QWidget* w :
         std::initializer_list<QWidget*>{lblStart, EdStart, lblEnd, EdEnd, BtnApply, BtnWholeRun})
        choose->addWidget(w);
    choose->addStretch(1);
    choose->addWidget(lblElement);
    choose->addWidget(CbElement);
    layout->addLayout(choose);

    Tabs = new QTabWidget(this);
    QStringList elements{QString()};
    for (Element e : AllElements) elements << QString::fromLatin1(ElementName(e));
    SgBalance = MakeTable(Tabs, QStringLiteral("SgBalance"), elements);
    SgBalance->setRowCount(static_cast<int>(std::size(kBalanceRows)));
    Tabs->addTab(SgBalance, QStringLiteral("&Balance"));

    auto* budget = new QWidget(Tabs);
    auto* budgetLayout = new QVBoxLayout(budget);
    SgPools = MakeTable(
        budget, QStringLiteral("SgPools"),
        {"Pool", "Start", "In", "Out", "Forcing", "Corrections", "Resets", "Held", "End"});
    SgFluxes =
        MakeTable(budget, QStringLiteral("SgFluxes"), {"Flux", "Name", "From", "To", "Amount"});
    budgetLayout->addWidget(SgPools, 2);
    budgetLayout->addWidget(SgFluxes, 3);
    Tabs->addTab(budget, QStringLiteral("B&udget"));

    ChBudget = new QCustomPlot(Tabs);
    ChBudget->setObjectName(QStringLiteral("ChBudget"));
    Tabs->addTab(ChBudget, QStringLiteral("&Chart"));

    SgStatistics = MakeTable(Tabs, QStringLiteral("SgStatistics"), {"", "Whole run"});
    Tabs->addTab(SgStatistics, QStringLiteral("&Statistics"));
    layout->addWidget(Tabs, 1);

    auto* replay = new QHBoxLayout;
    PbReplay = new QProgressBar(this);
    PbReplay->setRange(0, 100);
    BtnCancelReplay = new QPushButton(QStringLiteral("Cance&l"), this);
    replay->addWidget(PbReplay, 1);
    replay->addWidget(BtnCancelReplay);
    layout->addLayout(replay);
    PbReplay->hide();
    BtnCancelReplay->hide();
    connect(BtnCancelReplay, &QPushButton::clicked, this, [this] {
        if (replayJob_) replayJob_->cancel = true;
    });

    connect(BtnApply, &QPushButton::clicked, app_.Guarded([this] { BtnApplyClick(); }));
    connect(BtnWholeRun, &QPushButton::clicked, app_.Guarded([this] { BtnWholeRunClick(); }));
    connect(CbElement, &QComboBox::currentIndexChanged,
            app_.Guarded([this] { CbElementChange(); }));
}

QString DiagnosticsWindow::Num(double value) const {
    return QStr(FormatGeneral(value, ValueDigits, app_.md.numfmt));
}

void DiagnosticsWindow::ShowDiagnostics() {
    Refresh();
    show();
    raise();
    activateWindow();
}

DiagnosticsWindow::~DiagnosticsWindow() {
    StopReplay();
}

BudgetAccounting* DiagnosticsWindow::BudgetToCollect() {
    collected_ = false;
    collecting_ = isVisible();
    return collecting_ ? &accounting_ : nullptr;
}

void DiagnosticsWindow::RunEnded() {
    collected_ = std::exchange(collecting_, false);
    if (isVisible()) Refresh();
}

void DiagnosticsWindow::Refresh() {
    StopReplay();
    replay_.reset();
    period_ = PeriodBudget{};
    const RunRecord& last = app_.run.LastRun();
    if (last.finished == std::chrono::system_clock::time_point{}) {
        ShowReplay();
    } else if (collected_) {
        // The run reported to the accounting as it stepped: its own budget.
        BudgetReplay own;
        own.budget = accounting_.Budget();
        own.refusal = accounting_.Refusal();
        own.statistics = last.statistics;
        if (last.ended == RunEnd::Failed) own.error = last.message;
        replay_ = std::move(own);
        ShowReplay();
    } else {
        StartReplay();
    }
}

void DiagnosticsWindow::StartReplay() {
    const RunRecord& last = app_.run.LastRun();
    auto job = std::make_shared<ReplayJob>(*this, app_.md, app_.run);
    replayJob_ = job;
    LblRun->setText(QStringLiteral("The latest run, model time %1 to %2: %3. Making it again for "
                                   "its budget...")
                        .arg(Num(last.time_start), Num(last.time_stop),
                             QString::fromLatin1(RunEndText(last.ended))));
    ShowReplay();
    PbReplay->setValue(0);
    PbReplay->show();
    BtnCancelReplay->show();
    job->thread = QThread::create([job] { job->result = job->job.Run(*job); });
    connect(job->thread, &QThread::finished, this, [this, job] {
        if (replayJob_ == job) ReplayEnded();
    });
    job->thread->start();
}

void DiagnosticsWindow::StopReplay() {
    if (!replayJob_) return;
    const std::shared_ptr<ReplayJob> job = std::exchange(replayJob_, nullptr);
    job->cancel = true;
    job->thread->wait();  // until the step under way ends
    delete job->thread;
    job->thread = nullptr;
    PbReplay->hide();
    BtnCancelReplay->hide();
}

void DiagnosticsWindow::ReplayEnded() {
    const std::shared_ptr<ReplayJob> job = replayJob_;
    StopReplay();
    replay_ = std::move(job->result);
    ShowReplay();
}

void DiagnosticsWindow::ShowReplay() {
    const RunRecord& last = app_.run.LastRun();
    if (last.finished == std::chrono::system_clock::time_point{}) {
        LblRun->setText(QStringLiteral("No run yet."));
    } else if (replay_) {
        QString text = QStringLiteral("The latest run, model time %1 to %2: %3.")
                           .arg(Num(last.time_start), Num(last.time_stop),
                                QString::fromLatin1(RunEndText(last.ended)));
        if (!replay_->refusal.empty()) text += QLatin1Char(' ') + QStr(replay_->refusal);
        if (!replay_->error.empty())
            text += QStringLiteral(" It failed: %1 The budget goes up to the failure.")
                        .arg(QStr(replay_->error));
        if (replay_->cancelled) {
            text += QStringLiteral(" Making it again for its budget was cancelled.");
            replay_->budget = MassBudget{};
        }
        LblRun->setText(text);
    }
    const bool budget = replay_ && !replay_->budget.Empty();
    for (QWidget* w : std::initializer_list<QWidget*>{EdStart, EdEnd, BtnApply, BtnWholeRun})
        w->setEnabled(budget);
    if (budget) {
        ShowPeriod(replay_->budget.StartTime(), replay_->budget.EndTime());
    } else {
        EdStart->clear();
        EdEnd->clear();
        FillBalance();
        FillBudget();
        DrawChart();
    }
    FillStatistics();
}

void DiagnosticsWindow::BtnApplyClick() {
    if (!replay_ || replay_->budget.Empty()) return;
    double t0 = 0;
    double t1 = 0;
    for (auto [field, value] : {std::pair{EdStart, &t0}, std::pair{EdEnd, &t1}}) {
        if (!TryStrToFloat(StdStr(field->text()), app_.md.numfmt, *value)) {
            app_.prompts.Warn(QStringLiteral("\"%1\" is not a model time.").arg(field->text()));
            field->setFocus();
            return;
        }
    }
    ShowPeriod(t0, t1);
}

void DiagnosticsWindow::BtnWholeRunClick() {
    if (!replay_ || replay_->budget.Empty()) return;
    ShowPeriod(replay_->budget.StartTime(), replay_->budget.EndTime());
}

void DiagnosticsWindow::CbElementChange() {
    FillBudget();
    DrawChart();
}

void DiagnosticsWindow::ShowPeriod(double t0, double t1) {
    period_ = replay_->budget.Period(t0, t1);
    // The period as recorded: the time steps' ends nearest the times typed.
    EdStart->setText(Num(period_.start));
    EdEnd->setText(Num(period_.end));
    FillBalance();
    FillBudget();
    DrawChart();
}

void DiagnosticsWindow::FillBalance() {
    const bool shown = replay_ && !replay_->budget.Empty();
    for (int row = 0; row < SgBalance->rowCount(); ++row) {
        QStringList cells{QString::fromLatin1(kBalanceRows[row])};
        for (Element e : AllElements) {
            if (!shown) {
                cells << QString();
                continue;
            }
            const ElementBalance b = period_.Balance(e);
            const double values[] = {b.start,      b.end,        b.Change(),       b.inputs,
                                     b.outputs,    b.outside[0], b.outside[1],     b.outside[2],
                                     b.outside[3], b.Error(),    b.RelativeError()};
            cells << Num(values[row]);
        }
        SetRow(SgBalance, row, cells);
    }
}

void DiagnosticsWindow::FillBudget() {
    SgPools->setRowCount(0);
    SgFluxes->setRowCount(0);
    if (!replay_ || replay_->budget.Empty()) return;
    const Element e = AllElements[static_cast<std::size_t>(std::max(0, CbElement->currentIndex()))];
    for (int pool : ElementPools(e)) {
        const PoolBudget b = period_.Pool(pool);
        const int row = SgPools->rowCount();
        SgPools->insertRow(row);
        QStringList cells{QString::fromLatin1(PoolSymbol(pool)), Num(b.start), Num(b.in),
                          Num(b.out)};
        for (double t : b.outside) cells << Num(t);
        cells << Num(b.end);
        SetRow(SgPools, row, cells);
    }
    const auto fluxes = BudgetFluxes();
    for (std::size_t f = 0; f < fluxes.size(); ++f) {
        if (fluxes[f].element != e) continue;
        const int row = SgFluxes->rowCount();
        SgFluxes->insertRow(row);
        SetRow(SgFluxes, row,
               {QString::fromLatin1(fluxes[f].symbol), QString::fromLatin1(fluxes[f].name),
                QString::fromLatin1(PoolSymbol(fluxes[f].from)),
                QString::fromLatin1(PoolSymbol(fluxes[f].to)), Num(period_.flux[f])},
               4);
    }
}

void DiagnosticsWindow::FillStatistics() {
    SgStatistics->setRowCount(0);
    if (!replay_) return;
    const RunStatistics& s = app_.run.LastRun().statistics;
    const QStringList rows[] = {
        {"steps taken", QString::number(s.steps)},
        {"steps rejected", QString::number(s.rejected_steps)},
        {"smallest step", Num(s.smallest_step)},
        {"smallest step at model time", Num(s.smallest_step_time)},
        {"derivative evaluations", QString::number(s.derivative_evaluations)},
    };
    for (const QStringList& r : rows) {
        const int row = SgStatistics->rowCount();
        SgStatistics->insertRow(row);
        SetRow(SgStatistics, row, r);
    }
}

void DiagnosticsWindow::DrawChart() {
    ChBudget->clearPlottables();
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    const bool shown = replay_ && !replay_->budget.Empty();
    const Element e = AllElements[static_cast<std::size_t>(std::max(0, CbElement->currentIndex()))];
    ChBudget->plotLayout()->setAutoMargins(QCP::msAll);
    if (shown) {
        QVector<double> inKeys, inValues, outKeys, outValues, moveKeys, moveValues;
        const auto fluxes = BudgetFluxes();
        double key = 0;
        double low = 0;
        double high = 0;
        for (std::size_t f = 0; f < fluxes.size(); ++f) {
            if (fluxes[f].element != e) continue;
            key += 1;
            ticker->addTick(key, QString::fromLatin1(fluxes[f].symbol));
            const double v = period_.flux[f];
            low = std::min(low, v);
            high = std::max(high, v);
            if (fluxes[f].from == Outside) {
                inKeys << key;
                inValues << v;
            } else if (fluxes[f].to == Outside) {
                outKeys << key;
                outValues << v;
            } else {
                moveKeys << key;
                moveValues << v;
            }
        }
        // What the run did to the pools outside the equations, where it did anything.
        QVector<double> outsideKeys, outsideValues;
        const ElementBalance balance = period_.Balance(e);
        for (int t = 0; t < NumOutsideTerms; ++t) {
            const double v = balance.outside[static_cast<std::size_t>(t)];
            if (v == 0) continue;
            key += 1;
            ticker->addTick(key, QString::fromLatin1(OutsideTermName(static_cast<OutsideTerm>(t))));
            low = std::min(low, v);
            high = std::max(high, v);
            outsideKeys << key;
            outsideValues << v;
        }
        const struct {
            const char* name;
            QColor color;
            const QVector<double>& keys;
            const QVector<double>& values;
        } groups[] = {{"inputs", QColor(60, 150, 60), inKeys, inValues},
                      {"transfers between pools", QColor(40, 90, 170), moveKeys, moveValues},
                      {"outputs", QColor(200, 80, 40), outKeys, outValues},
                      {"outside the equations", QColor(140, 140, 140), outsideKeys, outsideValues}};
        for (const auto& g : groups) {
            auto* bars = new QCPBars(ChBudget->xAxis, ChBudget->yAxis);
            bars->setName(QString::fromLatin1(g.name));
            bars->setWidth(0.7);
            bars->setPen(QPen(g.color.darker()));
            bars->setBrush(g.color);
            bars->setData(g.keys, g.values, true);
        }
        ChBudget->xAxis->setRange(0.3, key + 0.7);
        ChBudget->yAxis->setRange(low < 0 ? low * 1.05 : 0, high > 0 ? high * 1.05 : 1);
        ChBudget->xAxis->setTickLabelRotation(60);
        ChBudget->yAxis->setLabel(
            QStringLiteral("g %1 m-2 from %2 to %3")
                .arg(QString::fromLatin1(ElementSymbol(e)), Num(period_.start), Num(period_.end)));
        ChBudget->legend->setVisible(true);
    } else {
        ChBudget->legend->setVisible(false);
        ChBudget->yAxis->setLabel(QString());
    }
    ChBudget->xAxis->setTicker(ticker);
    ChBudget->replot();
}
