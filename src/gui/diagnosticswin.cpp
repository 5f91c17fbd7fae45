/*
 * Shows a mass-budget diagnosis of the latest run in a tabbed window: an element balance table,
 * pool and flux tables, two bar charts and run statistics. The budget comes from one of two
 * sources. If the window was visible when the run started, it is the BudgetAccounting the run
 * filled, handed out by budgetToCollect and closed by runEnded. Otherwise a BudgetReplayJob makes
 * the run again on a QThread and reports progress through queued calls. refresh picks the source,
 * showReplay enables the period controls, and showPeriod cuts a PeriodBudget that all the tables
 * and charts read. Changing the element redraws only the views that depend on it.
 */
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
#include "chartimage.h"
#include "handlers.h"
#include "numtext.h"
#include "prompts.h"
#include "provenance.h"

using namespace simvane;

namespace {

// The rows of the balance table, as the command line's report names them.
const char* const kBalanceRows[] = {"start total", "end total",     "change",        "inputs",
                                    "outputs",     "forcing",       "corrections",   "resets",
                                    "held",        "closure error", "relative error"};

// A read-only table with no row titles, rows 6 pixels taller than the font height, and columns
// sized to their contents.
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
    // Each call makes new items and the table takes ownership of them; fillBalance uses this to
    // rewrite its fixed rows in place.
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
        // Runs on the worker. Positions are capped at 100, the bar's maximum, and a value is
        // posted only when it changes, as a queued call that sets the bar on the interface thread.
        const int p = static_cast<int>(std::min<std::int64_t>(position, 100));
        if (p == shown) return;
        shown = p;
        QMetaObject::invokeMethod(
            window, [w = window, p] { w->replayProgress->setValue(p); }, Qt::QueuedConnection);
    }
    void ProcessEvents(ModelData& md) override {
        // Cancelling happens here: when the run asks for events, the flag set on the interface
        // thread becomes StopRun on the model data the run passes in.
        if (cancel) md.StopRun = true;
    }

    DiagnosticsWindow* window;
    BudgetReplayJob job;
    BudgetReplay result;
    // Set by the Cancel button and by stopReplay on the interface thread and read by the worker,
    // so it is atomic.
    std::atomic<bool> cancel{false};
    // Starts at -1 so that the first progress report is always posted.
    int shown = -1;
    // stopReplay waits for this thread and deletes it.
    QThread* thread = nullptr;
};

DiagnosticsWindow::DiagnosticsWindow(const WindowContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setObjectName(QStringLiteral("diagnosticsWindow"));
    setWindowTitle(QStringLiteral("Diagnostics"));
    resize(900, 680);
    auto* layout = new QVBoxLayout(this);
    runLabel = new QLabel(QStringLiteral("No run yet."), this);
    runLabel->setWordWrap(true);
    layout->addWidget(runLabel);

    auto* choose = new QHBoxLayout;
    auto* lblStart = new QLabel(QStringLiteral("Period &from"), this);
    startEdit = new QLineEdit(this);
    lblStart->setBuddy(startEdit);
    auto* lblEnd = new QLabel(QStringLiteral("&to"), this);
    endEdit = new QLineEdit(this);
    lblEnd->setBuddy(endEdit);
    applyButton = new QPushButton(QStringLiteral("&Apply"), this);
    wholeRunButton = new QPushButton(QStringLiteral("&Whole Run"), this);
    auto* lblElement = new QLabel(QStringLiteral("&Element"), this);
    elementCombo = new QComboBox(this);
    // The combo entries follow the order of AllElements, so currentIndex indexes AllElements
    // directly.
    for (Element e : AllElements) elementCombo->addItem(QString::fromLatin1(ElementName(e)));
    lblElement->setBuddy(elementCombo);
    for (QWidget* w : std::initializer_list<QWidget*>{lblStart, startEdit, lblEnd, endEdit,
                                                      applyButton, wholeRunButton})
        choose->addWidget(w);
    choose->addStretch(1);
    choose->addWidget(lblElement);
    choose->addWidget(elementCombo);
    layout->addLayout(choose);

    tabs = new QTabWidget(this);
    // The first header is empty because column 0 holds the row names; one column follows for each
    // element.
    QStringList elements{QString()};
    for (Element e : AllElements) elements << QString::fromLatin1(ElementName(e));
    balanceTable = MakeTable(tabs, QStringLiteral("balanceTable"), elements);
    // A fixed row for each kBalanceRows entry; fillBalance only rewrites their cells.
    balanceTable->setRowCount(static_cast<int>(std::size(kBalanceRows)));
    tabs->addTab(balanceTable, QStringLiteral("&Balance"));

    auto* budget = new QWidget(tabs);
    auto* budgetLayout = new QVBoxLayout(budget);
    poolsTable = MakeTable(
        budget, QStringLiteral("poolsTable"),
        {"Pool", "Start", "In", "Out", "Forcing", "Corrections", "Resets", "Held", "End"});
    fluxesTable =
        MakeTable(budget, QStringLiteral("fluxesTable"), {"Flux", "Name", "From", "To", "Amount"});
    // Stretch factors 2 and 3 give the pools table 2/5 of the height and the fluxes table 3/5.
    budgetLayout->addWidget(poolsTable, 2);
    budgetLayout->addWidget(fluxesTable, 3);
    tabs->addTab(budget, QStringLiteral("B&udget"));

    budgetChart = new QCustomPlot(tabs);
    budgetChart->setObjectName(QStringLiteral("budgetChart"));
    tabs->addTab(budgetChart, QStringLiteral("&Chart"));

    statisticsTable = MakeTable(tabs, QStringLiteral("statisticsTable"), {"", "Whole run"});
    tabs->addTab(statisticsTable, QStringLiteral("&Statistics"));
    netChart = new QCustomPlot(tabs);
    netChart->setObjectName(QStringLiteral("netChart"));
    tabs->addTab(netChart, QStringLiteral("&Net by Pool"));
    layout->addWidget(tabs, 1);
    saveChartButton = new QPushButton(QStringLiteral("Save c&hart as image..."), this);
    auto* save = new QHBoxLayout;
    save->addStretch(1);
    save->addWidget(saveChartButton);
    layout->addLayout(save);
    const auto chartShown = [this] {
        QWidget* shown = tabs->currentWidget();
        // Enabled only on a chart tab with a non-empty budget. drawNetChart repeats this test
        // after each redraw, because a budget can arrive while a chart tab is showing.
        saveChartButton->setEnabled((shown == budgetChart || shown == netChart) && replay_ &&
                                    !replay_->budget.Empty());
    };
    connect(tabs, &QTabWidget::currentChanged, this, chartShown);
    // Run once so the button starts in the right state.
    chartShown();
    connect(saveChartButton, &QPushButton::clicked,
            context_.handlers.guarded([this] { saveChart(); }));

    auto* replay = new QHBoxLayout;
    replayProgress = new QProgressBar(this);
    replayProgress->setRange(0, 100);
    cancelReplayButton = new QPushButton(QStringLiteral("Cance&l"), this);
    replay->addWidget(replayProgress, 1);
    replay->addWidget(cancelReplayButton);
    layout->addLayout(replay);
    replayProgress->hide();
    cancelReplayButton->hide();
    connect(cancelReplayButton, &QPushButton::clicked, this, [this] {
        // Only raises the flag. The worker stops at its next ProcessEvents, and the finished
        // handler then takes the result.
        if (replayJob_) replayJob_->cancel = true;
    });

    connect(applyButton, &QPushButton::clicked,
            context_.handlers.guarded([this] { onApplyClicked(); }));
    connect(wholeRunButton, &QPushButton::clicked,
            context_.handlers.guarded([this] { onWholeRunClicked(); }));
    connect(elementCombo, &QComboBox::currentIndexChanged,
            context_.handlers.guarded([this] { onElementChanged(); }));
}

QString DiagnosticsWindow::num(double value) const {
    // All numbers shown in the window use ValueDigits and the model's number format, so the period
    // fields read back in the same format that onApplyClicked parses.
    return QStr(FormatGeneral(value, ValueDigits, context_.md.numfmt));
}

void DiagnosticsWindow::showDiagnostics() {
    // Refreshed before showing, so the window never opens with stale tables.
    refresh();
    show();
    raise();
    activateWindow();
}

DiagnosticsWindow::~DiagnosticsWindow() {
    // Waits for any replay thread to end, so no worker outlives the window.
    stopReplay();
}

BudgetAccounting* DiagnosticsWindow::budgetToCollect() {
    collected_ = false;
    // Called as a run starts. A visible window asks the run to fill accounting_, while a hidden
    // one returns null, so refresh will make the run again instead.
    collecting_ = isVisible();
    return collecting_ ? &accounting_ : nullptr;
}

void DiagnosticsWindow::runEnded() {
    // collected_ ends up true only if this run started with the window visible; collecting_ is
    // reset for the next run.
    collected_ = std::exchange(collecting_, false);
    if (isVisible()) refresh();
}

void DiagnosticsWindow::refresh() {
    // Any replay under way is cancelled and dropped before the new source is chosen.
    stopReplay();
    replay_.reset();
    period_ = PeriodBudget{};
    const RunRecord& last = context_.run.LastRun();
    // A default time_point means no run has finished yet.
    if (last.finished == std::chrono::system_clock::time_point{}) {
        showReplay();
    } else if (collected_) {
        // The run reported to the accounting as it stepped: its own budget.
        BudgetReplay own;
        own.budget = accounting_.Budget();
        own.refusal = accounting_.Refusal();
        own.statistics = last.statistics;
        // A failed run still yields the budget up to the failure, and its message is shown with
        // it.
        if (last.ended == RunEnd::Failed) own.error = last.message;
        replay_ = std::move(own);
        showReplay();
    } else {
        // A run made while the window was hidden left no accounting, so it is made again.
        startReplay();
    }
}

void DiagnosticsWindow::startReplay() {
    const RunRecord& last = context_.run.LastRun();
    // Shared by this window, the worker lambda and the finished handler, so the result stays alive
    // until it is read, even after replayJob_ moves on.
    auto job = std::make_shared<ReplayJob>(*this, context_.md, context_.run);
    replayJob_ = job;
    runLabel->setText(QStringLiteral("The latest run, model time %1 to %2: %3. Making it again for "
                                     "its budget...")
                          .arg(num(last.time_start), num(last.time_stop),
                               QString::fromLatin1(RunEndText(last.ended))));
    // replay_ was reset in refresh, so showReplay keeps this label and empties every table while
    // the replay runs.
    showReplay();
    replayProgress->setValue(0);
    replayProgress->show();
    cancelReplayButton->show();
    // The worker writes job->result, and the interface thread reads it only after finished.
    job->thread = QThread::create([job] { job->result = job->job.Run(*job); });
    connect(job->thread, &QThread::finished, this, [this, job] {
        // A finished signal from a job that stopReplay has already dropped is ignored, because
        // replayJob_ no longer matches it.
        if (replayJob_ == job) replayEnded();
    });
    job->thread->start();
}

void DiagnosticsWindow::stopReplay() {
    if (!replayJob_) return;
    // replayJob_ is cleared before the wait, so the queued finished handler of this job finds no
    // match.
    const std::shared_ptr<ReplayJob> job = std::exchange(replayJob_, nullptr);
    job->cancel = true;
    job->thread->wait();  // until the step under way ends
    // The thread has finished by now, so it can be deleted here.
    delete job->thread;
    job->thread = nullptr;
    replayProgress->hide();
    cancelReplayButton->hide();
}

void DiagnosticsWindow::replayEnded() {
    // The pointer is copied because stopReplay clears replayJob_. The thread has already finished,
    // so the wait inside returns at once.
    const std::shared_ptr<ReplayJob> job = replayJob_;
    stopReplay();
    replay_ = std::move(job->result);
    showReplay();
}

void DiagnosticsWindow::showReplay() {
    const RunRecord& last = context_.run.LastRun();
    if (last.finished == std::chrono::system_clock::time_point{}) {
        runLabel->setText(QStringLiteral("No run yet."));
    } else if (replay_) {
        QString text = QStringLiteral("The latest run, model time %1 to %2: %3.")
                           .arg(num(last.time_start), num(last.time_stop),
                                QString::fromLatin1(RunEndText(last.ended)));
        // A refusal text from the budget is appended to the summary.
        if (!replay_->refusal.empty()) text += QLatin1Char(' ') + QStr(replay_->refusal);
        if (!replay_->error.empty())
            text += QStringLiteral(" It failed: %1 The budget goes up to the failure.")
                        .arg(QStr(replay_->error));
        // A cancelled replay keeps its label text, but its partial budget is dropped, so every
        // view shows empty.
        if (replay_->cancelled) {
            text += QStringLiteral(" Making it again for its budget was cancelled.");
            replay_->budget = MassBudget{};
        }
        runLabel->setText(text);
    }
    const bool budget = replay_ && !replay_->budget.Empty();
    // The period fields and buttons only work when there is a budget.
    for (QWidget* w :
         std::initializer_list<QWidget*>{startEdit, endEdit, applyButton, wholeRunButton})
        w->setEnabled(budget);
    if (budget) {
        // A new budget starts out showing the whole run.
        showPeriod(replay_->budget.StartTime(), replay_->budget.EndTime());
    } else {
        startEdit->clear();
        endEdit->clear();
        fillBalance();
        fillBudget();
        drawChart();
        drawNetChart();
    }
    // Statistics come from the run record rather than the budget, so they appear whenever replay_
    // is set, even with an empty budget.
    fillStatistics();
}

void DiagnosticsWindow::onApplyClicked() {
    if (!replay_ || replay_->budget.Empty()) return;
    double t0 = 0;
    double t1 = 0;
    // Both fields are parsed before either is used. The first refused text is reported and
    // focused, and the apply stops.
    for (auto [field, value] : {std::pair{startEdit, &t0}, std::pair{endEdit, &t1}}) {
        if (!TryStrToFloat(StdStr(field->text()), context_.md.numfmt, *value)) {
            context_.prompts.Warn(QStringLiteral("\"%1\" is not a model time.").arg(field->text()));
            field->setFocus();
            return;
        }
    }
    showPeriod(t0, t1);
}

void DiagnosticsWindow::onWholeRunClicked() {
    if (!replay_ || replay_->budget.Empty()) return;
    showPeriod(replay_->budget.StartTime(), replay_->budget.EndTime());
}

void DiagnosticsWindow::onElementChanged() {
    fillBudget();
    drawChart();
    drawNetChart();
}

void DiagnosticsWindow::showPeriod(double t0, double t1) {
    // replay_ holds a non-empty budget here, because every caller checks that first.
    period_ = replay_->budget.Period(t0, t1);
    // The period as recorded: the time steps' ends nearest the times typed.
    startEdit->setText(num(period_.start));
    endEdit->setText(num(period_.end));
    fillBalance();
    fillBudget();
    drawChart();
    drawNetChart();
}

void DiagnosticsWindow::fillBalance() {
    const bool shown = replay_ && !replay_->budget.Empty();
    for (int row = 0; row < balanceTable->rowCount(); ++row) {
        // values[row] below follows the same order as kBalanceRows, so the two lists must stay in
        // step.
        QStringList cells{QString::fromLatin1(kBalanceRows[row])};
        for (Element e : AllElements) {
            if (!shown) {
                // Without a budget the element cells are blank, but the row names stay.
                cells << QString();
                continue;
            }
            const ElementBalance b = period_.Balance(e);
            // The four outside terms fill the rows forcing, corrections, resets and held, in that
            // order.
            const double values[] = {b.start,      b.end,        b.Change(),       b.inputs,
                                     b.outputs,    b.outside[0], b.outside[1],     b.outside[2],
                                     b.outside[3], b.Error(),    b.RelativeError()};
            cells << num(values[row]);
        }
        SetRow(balanceTable, row, cells);
    }
}

void DiagnosticsWindow::fillBudget() {
    // Both tables are emptied first, so they stay empty when there is no budget.
    poolsTable->setRowCount(0);
    fluxesTable->setRowCount(0);
    if (!replay_ || replay_->budget.Empty()) return;
    const Element e =
        AllElements[static_cast<std::size_t>(std::max(0, elementCombo->currentIndex()))];
    for (int pool : ElementPools(e)) {
        const PoolBudget b = period_.Pool(pool);
        const int row = poolsTable->rowCount();
        poolsTable->insertRow(row);
        QStringList cells{QString::fromLatin1(PoolSymbol(pool)), num(b.start), num(b.in),
                          num(b.out)};
        // One cell for each outside term, under the headers Forcing to Held.
        for (double t : b.outside) cells << num(t);
        cells << num(b.end);
        SetRow(poolsTable, row, cells);
    }
    const auto fluxes = BudgetFluxes();
    // The index f also indexes period_.flux, so the flux list and the period values share one
    // order.
    for (std::size_t f = 0; f < fluxes.size(); ++f) {
        if (fluxes[f].element != e) continue;
        const int row = fluxesTable->rowCount();
        fluxesTable->insertRow(row);
        // Four text columns; only the amount is right-aligned.
        SetRow(fluxesTable, row,
               {QString::fromLatin1(fluxes[f].symbol), QString::fromLatin1(fluxes[f].name),
                QString::fromLatin1(PoolSymbol(fluxes[f].from)),
                QString::fromLatin1(PoolSymbol(fluxes[f].to)), num(period_.flux[f])},
               4);
    }
}

void DiagnosticsWindow::fillStatistics() {
    statisticsTable->setRowCount(0);
    if (!replay_) return;
    const RunStatistics& s = context_.run.LastRun().statistics;
    // Counts are printed as integers, while step sizes and times go through num.
    const QStringList rows[] = {
        {"steps taken", QString::number(s.steps)},
        {"steps rejected", QString::number(s.rejected_steps)},
        {"smallest step", num(s.smallest_step)},
        {"smallest step at model time", num(s.smallest_step_time)},
        {"derivative evaluations", QString::number(s.derivative_evaluations)},
    };
    for (const QStringList& r : rows) {
        const int row = statisticsTable->rowCount();
        statisticsTable->insertRow(row);
        SetRow(statisticsTable, row, r);
    }
}

void DiagnosticsWindow::drawChart() {
    budgetChart->clearPlottables();
    // A new text ticker on each call, so ticks from an earlier element or period do not remain.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    const bool shown = replay_ && !replay_->budget.Empty();
    const Element e =
        AllElements[static_cast<std::size_t>(std::max(0, elementCombo->currentIndex()))];
    budgetChart->plotLayout()->setAutoMargins(QCP::msAll);
    if (shown) {
        QVector<double> inKeys, inValues, outKeys, outValues, moveKeys, moveValues;
        const auto fluxes = BudgetFluxes();
        // Keys count from 1, first in flux order and then for the outside terms. low and high
        // start at 0, so zero always stays within the axis.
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
            // A flux from Outside counts as an input, one to Outside as an output, and any other
            // as a transfer between pools.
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
            // An outside term that is exactly zero gets no bar and no tick.
            if (v == 0) continue;
            key += 1;
            ticker->addTick(key, QString::fromLatin1(OutsideTermName(static_cast<OutsideTerm>(t))));
            low = std::min(low, v);
            high = std::max(high, v);
            outsideKeys << key;
            outsideValues << v;
        }
        // The groups hold references to the key and value vectors, which outlive the loop.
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
            auto* bars = new QCPBars(budgetChart->xAxis, budgetChart->yAxis);
            bars->setName(QString::fromLatin1(g.name));
            bars->setWidth(0.7);
            bars->setPen(QPen(g.color.darker()));
            bars->setBrush(g.color);
            // true tells setData the keys are already sorted, which holds because key only grows.
            bars->setData(g.keys, g.values, true);
        }
        // Leaves room for the 0.7-wide bars at keys 1 to key; three bars give a range of 0.3 to
        // 3.7.
        budgetChart->xAxis->setRange(0.3, key + 0.7);
        // 5 percent past the extremes. For example, low -2 and high 10 give -2.1 to 10.5, and with
        // nothing above zero the top is 1.
        budgetChart->yAxis->setRange(low < 0 ? low * 1.05 : 0, high > 0 ? high * 1.05 : 1);
        budgetChart->xAxis->setTickLabelRotation(60);
        budgetChart->yAxis->setLabel(
            QStringLiteral("g %1 m-2 from %2 to %3")
                .arg(QString::fromLatin1(ElementSymbol(e)), num(period_.start), num(period_.end)));
        budgetChart->legend->setVisible(true);
    } else {
        budgetChart->legend->setVisible(false);
        budgetChart->yAxis->setLabel(QString());
    }
    budgetChart->xAxis->setTicker(ticker);
    budgetChart->replot();
}

void DiagnosticsWindow::drawNetChart() {
    netChart->clearPlottables();
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    const bool shown = replay_ && !replay_->budget.Empty();
    // Each redraw updates the save button, since a new budget may have arrived while a chart tab
    // was showing.
    saveChartButton->setEnabled(
        shown && (tabs->currentWidget() == budgetChart || tabs->currentWidget() == netChart));
    if (!shown) {
        netChart->legend->setVisible(false);
        netChart->yAxis->setLabel(QString());
        netChart->xAxis->setTicker(ticker);
        netChart->replot();
        return;
    }
    const Element e =
        AllElements[static_cast<std::size_t>(std::max(0, elementCombo->currentIndex()))];
    QVector<double> keys, in, out, net;
    double low = 0, high = 0;
    double key = 0;
    for (int pool : ElementPools(e)) {
        const PoolBudget b = period_.Pool(pool);
        key += 1;
        ticker->addTick(key, QString::fromLatin1(PoolSymbol(pool)));
        keys << key;
        in << b.in;
        // Outputs are negated so their bars point below zero.
        out << -b.out;
        net << b.Change();
        // low and high cover every bar, with zero included from the start.
        low = std::min({low, -b.out, b.Change()});
        high = std::max({high, b.in, b.Change()});
    }
    // Three bars 0.25 wide for each pool, at key - 0.27, key and key + 0.27, so they sit side by
    // side without overlapping.
    const struct {
        const char* name;
        QColor color;
        double offset;
        const QVector<double>& values;
    } groups[] = {{"inputs", QColor(60, 150, 60), -0.27, in},
                  {"outputs (below zero)", QColor(200, 80, 40), 0, out},
                  {"net change", QColor(40, 40, 40), 0.27, net}};
    for (const auto& g : groups) {
        QVector<double> at;
        for (double k : keys) at << k + g.offset;
        auto* bars = new QCPBars(netChart->xAxis, netChart->yAxis);
        bars->setName(QString::fromLatin1(g.name));
        bars->setWidth(0.25);
        bars->setPen(QPen(g.color.darker()));
        bars->setBrush(g.color);
        bars->setData(at, g.values, true);
    }
    netChart->xAxis->setTicker(ticker);
    netChart->xAxis->setRange(0.4, key + 0.6);
    // The pad is 5 percent of the span. For example, low -4 and high 6 give a pad of 0.5 and a
    // range of -4.5 to 6.5. The floor keeps the range from being empty when every value is zero.
    const double pad = std::max(high - low, 1e-300) * 0.05;
    // The bottom is padded only when it is below zero, so an all-positive chart starts exactly at
    // zero.
    netChart->yAxis->setRange(low - (low < 0 ? pad : 0), high + pad);
    netChart->yAxis->setLabel(
        QStringLiteral("g %1 m-2 from %2 to %3")
            .arg(QString::fromLatin1(ElementSymbol(e)), num(period_.start), num(period_.end)));
    netChart->legend->setVisible(true);
    netChart->replot();
}

void DiagnosticsWindow::saveChart() {
    // Saves the net chart when its tab is showing and the budget chart otherwise, naming it with
    // the selected element followed by "budget".
    QCustomPlot* chart = tabs->currentWidget() == netChart ? netChart : budgetChart;
    ChartImageCommand(context_.prompts, context_.currentFolder(), chart, this,
                      QStringLiteral("%1 budget").arg(elementCombo->currentText()));
}
