// The Diagnostics window: opened from the output window's Diagnostics menu,
// it shows the latest run's balance, the budget of a chosen period and
// element (tables and bars) and the solver's statistics, and follows new runs.
#include <qcustomplot.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "budget.h"
#include "diagnosticswin.h"
#include "display.h"
#include "frontend.h"
#include "numtext.h"
#include "shellfixture.h"
#include "testmain.h"

class TestDiagnostics : public QObject {
    Q_OBJECT

private:
    shell::Fixture f;
    SimvaneApp* app = nullptr;
    DiagnosticsWindow* win = nullptr;

    void Run(int stop, const QString& drivers = "forcing.drr") {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample(drivers), f.Path("forest.out"), 1, stop);
        QVERIFY(app->md.ReadyToRun);
        app->FmShellMain->BtnRunClick();
    }

    double Cell(QTableWidget* t, int row, int col) const {
        return simvane::StrToFloat(t->item(row, col)->text().toStdString(), app->md.numfmt);
    }
    QString num(double v) const {
        return QString::fromStdString(
            simvane::FormatGeneral(v, simvane::ValueDigits, app->md.numfmt));
    }
    // Until the window has the latest run's budget (a replay may make it on
    // its worker thread).
    void WaitForBudget() { QTRY_VERIFY_WITH_TIMEOUT(!win->replaying(), 60000); }

    // The command line's report of the same run: each line of its tables by
    // its label, the cells after it.
    QMap<QString, QStringList> CliReport(int stop, const QString& drivers = "forcing.drr") {
        QProcess cli;
        cli.start(SIMVANE_CLI, {"run", "--par", f.Path("forest.par"), "--drivers", f.Path(drivers),
                                "--out", f.Path("cli.out"), "--start", "1", "--stop",
                                QString::number(stop), "--report", "--quiet"});
        QMap<QString, QStringList> lines;
        if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return lines;
        for (const QString& line : QString::fromUtf8(cli.readAllStandardOutput()).split('\n')) {
            // The label is the text before the numbers, which are the last cells.
            QStringList cells = line.split(' ', Qt::SkipEmptyParts);
            QStringList numbers;
            while (!cells.isEmpty() && (cells.last()[0].isDigit() || cells.last()[0] == '-'))
                numbers.prepend(cells.takeLast());
            const QString label = cells.join(' ');
            if (!numbers.isEmpty() && !lines.contains(label)) lines[label] = numbers;
        }
        return lines;
    }

    // The window shows what the command line's report says of the same run:
    // the mass balance of the whole run and the solver's statistics.
    void ExpectTheCommandLinesReport(int stop) {
        const QMap<QString, QStringList> report = CliReport(stop);
        QVERIFY2(report.contains("start total"), "no report from the command line");
        for (int r = 0; r < win->balanceTable->rowCount(); ++r) {
            const QString label = win->balanceTable->item(r, 0)->text();
            QStringList cells;
            for (int e = 1; e <= simvane::NumElements; ++e)
                cells << win->balanceTable->item(r, e)->text();
            QCOMPARE(cells.join(' ').toUpper(), report.value(label).join(' ').toUpper());
        }
        for (const char* label :
             {"steps taken", "steps rejected", "smallest step", "derivative evaluations"}) {
            int row = 0;
            while (row < win->statisticsTable->rowCount() &&
                   win->statisticsTable->item(row, 0)->text() != label)
                ++row;
            QVERIFY2(row < win->statisticsTable->rowCount(), label);
            QCOMPARE(win->statisticsTable->item(row, 1)->text().toUpper(),
                     report.value(label).value(0).toUpper());
        }
    }

    // The row of the balance table named `label`.
    int BalanceRow(const QString& label) const {
        for (int r = 0; r < win->balanceTable->rowCount(); ++r)
            if (win->balanceTable->item(r, 0)->text() == label) return r;
        return -1;
    }

private slots:
    void init() {
        f.Start();
        app = f.app.get();
        app->FmDisplayOutput->AutoShowChart = false;
        win = app->diagnosticsWindow();
    }
    void cleanup() { f.Stop(); }

    void showsTheBalanceOfTheLatestRunWithItsEndStatesAndStatistics() {
        Run(300);
        app->FmDisplayOutput->diagnosticsAction->trigger();
        QVERIFY(win->isVisible());
        WaitForBudget();
        QVERIFY2(win->runLabel->text().contains("model time 1 to 300: completed"),
                 qPrintable(win->runLabel->text()));
        QCOMPARE(win->startEdit->text(), QString("1"));
        QCOMPARE(win->endEdit->text(), QString("301"));

        // The end totals are the run's end states, summed pool by pool.
        const int end = BalanceRow("end total");
        QVERIFY(end >= 0);
        for (int e = 0; e < simvane::NumElements; ++e) {
            double total = 0;
            for (int pool : simvane::ElementPools(simvane::AllElements[e]))
                total += app->md.stat[pool].value;
            QCOMPARE(win->balanceTable->item(end, e + 1)->text(), num(total));
            QVERIFY(Cell(win->balanceTable, BalanceRow("relative error"), e + 1) < 1e-9);
        }
        // Available N is forced from year 200: nitrogen has a forcing term, carbon none.
        QVERIFY(Cell(win->balanceTable, BalanceRow("forcing"), 2) != 0);
        QCOMPARE(Cell(win->balanceTable, BalanceRow("forcing"), 1), 0.0);

        const simvane::RunStatistics& s = app->run.LastRun().statistics;
        QCOMPARE(win->statisticsTable->rowCount(), 5);
        QCOMPARE(win->statisticsTable->item(0, 1)->text(), QString::number(s.steps));
        QCOMPARE(win->statisticsTable->item(1, 1)->text(), QString::number(s.rejected_steps));
        QCOMPARE(win->statisticsTable->item(4, 1)->text(),
                 QString::number(s.derivative_evaluations));
    }

    void aPeriodAndAnElementChooseTheBudgetAndItsBars() {
        Run(300);
        win->showDiagnostics();
        WaitForBudget();
        shell::TypeAndEnter(win->startEdit, "199.5");
        win->endEdit->setText("250");
        win->applyButton->click();
        // Widened to the ends of the time steps around the times typed.
        QCOMPARE(win->startEdit->text(), QString("199"));
        QCOMPARE(win->endEdit->text(), QString("250"));

        win->elementCombo->setCurrentIndex(1);  // nitrogen
        QCOMPARE(win->poolsTable->rowCount(), 5);
        QCOMPARE(win->fluxesTable->rowCount(), 12);
        // Every pool's row adds up: start + in - out + the outside terms = end.
        for (int r = 0; r < win->poolsTable->rowCount(); ++r) {
            double sum = Cell(win->poolsTable, r, 1) + Cell(win->poolsTable, r, 2) -
                         Cell(win->poolsTable, r, 3);
            for (int c = 4; c <= 7; ++c) sum += Cell(win->poolsTable, r, c);
            const double end = Cell(win->poolsTable, r, 8);
            QVERIFY2(std::fabs(sum - end) <=
                         1e-6 * std::max(std::fabs(end), Cell(win->poolsTable, r, 2)),
                     qPrintable(win->poolsTable->item(r, 0)->text()));
        }
        // The bars are the flux table's amounts: inputs, transfers and outputs,
        // then the terms outside the equations (here the forcing of available N).
        QCOMPARE(win->budgetChart->plottableCount(), 4);
        auto* outside = qobject_cast<QCPBars*>(win->budgetChart->plottable(3));
        QCOMPARE(outside->data()->size(), 1);
        QCOMPARE(num(outside->data()->at(0)->value), win->poolsTable->item(4, 4)->text());
        QCOMPARE(outside->data()->at(0)->key, 13.0);
        int bars = 0;
        for (int p = 0; p < 3; ++p) {
            auto* b = qobject_cast<QCPBars*>(win->budgetChart->plottable(p));
            QVERIFY(b);
            for (const auto& point : *b->data()) {
                const int row = static_cast<int>(point.key) - 1;
                QCOMPARE(num(point.value), win->fluxesTable->item(row, 4)->text());
                ++bars;
            }
        }
        QCOMPARE(bars, 12);
        // The inputs: N of DOM deposition and N deposition.
        QCOMPARE(qobject_cast<QCPBars*>(win->budgetChart->plottable(0))->data()->size(), 2);

        win->wholeRunButton->click();
        QCOMPARE(win->startEdit->text(), QString("1"));
        QCOMPARE(win->endEdit->text(), QString("301"));
    }

    // The net view beside the gross fluxes: per pool of the element, its
    // inputs, its outputs below zero and its net change, as the pools table
    // has them; saved as an image like the other charts.
    void theNetViewShowsEachPoolsInOutAndChange() {
        Run(300);
        win->showDiagnostics();
        WaitForBudget();
        win->elementCombo->setCurrentIndex(
            1);  // nitrogen: forcing makes in - out differ from the change
        QCOMPARE(win->netChart->plottableCount(), 3);
        const int pools = win->poolsTable->rowCount();
        auto* ticker = dynamic_cast<QCPAxisTickerText*>(win->netChart->xAxis->ticker().data());
        QVERIFY(ticker != nullptr);
        for (int r = 0; r < pools; ++r) {
            QCOMPARE(ticker->ticks().value(r + 1), win->poolsTable->item(r, 0)->text());
            const double in =
                qobject_cast<QCPBars*>(win->netChart->plottable(0))->data()->at(r)->value;
            const double out =
                qobject_cast<QCPBars*>(win->netChart->plottable(1))->data()->at(r)->value;
            const double net =
                qobject_cast<QCPBars*>(win->netChart->plottable(2))->data()->at(r)->value;
            QCOMPARE(num(in), win->poolsTable->item(r, 2)->text());
            QCOMPARE(num(-out), win->poolsTable->item(r, 3)->text());
            const double change = Cell(win->poolsTable, r, 8) - Cell(win->poolsTable, r, 1);
            QVERIFY2(std::fabs(net - change) <=
                         1e-6 * std::max(1.0, std::fabs(Cell(win->poolsTable, r, 8))),
                     qPrintable(win->poolsTable->item(r, 0)->text()));
        }
        QCOMPARE(qobject_cast<QCPBars*>(win->netChart->plottable(0))->data()->size(), pools);

        QVERIFY(!win->saveChartButton->isEnabled());  // a table is shown
        win->tabs->setCurrentWidget(win->netChart);
        QVERIFY(win->saveChartButton->isEnabled());
        const QString pdf = f.Path("net.pdf");
        f.prompts->AnswerFile(pdf);
        QTimer::singleShot(0, [] {
            if (auto* size = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                size->accept();
        });
        win->saveChartButton->click();
        QVERIFY(shell::ReadAll(pdf).startsWith("%PDF"));
    }

    void aPeriodThatIsNoTimeIsRefusedAndTheTablesStay() {
        Run(50);
        win->showDiagnostics();
        WaitForBudget();
        const QString before = win->balanceTable->item(0, 1)->text();
        win->endEdit->setText("soon");
        f.prompts->AnswerMessage(PromptButton::Ok);
        win->applyButton->click();
        QCOMPARE(f.prompts->Texts().last(), QString("\"soon\" is not a model time."));
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Warning);
        QCOMPARE(win->balanceTable->item(0, 1)->text(), before);
    }

    void anOpenWindowFollowsTheNextRunAndAClosedOneWaits() {
        Run(50);
        win->showDiagnostics();
        WaitForBudget();
        QCOMPARE(win->endEdit->text(), QString("51"));
        f.SetUp(f.Path("forest.par"), f.Path("forcing.drr"), f.Path("forest.out"), 1, 80);
        app->FmShellMain->BtnRunClick();
        QCOMPARE(win->endEdit->text(), QString("81"));
        QCOMPARE(win->statisticsTable->item(0, 1)->text(),
                 QString::number(app->run.LastRun().statistics.steps));
        win->hide();
        f.SetUp(f.Path("forest.par"), f.Path("forcing.drr"), f.Path("forest.out"), 1, 90);
        app->FmShellMain->BtnRunClick();
        QCOMPARE(win->endEdit->text(), QString("81"));
    }

    void theStiffSolverSaysWhyThereIsNoBudget() {
        app->md.options.Solver.kind = simvane::SolverKind::CVODE;
        Run(20, "constant.drr");
        win->showDiagnostics();
        WaitForBudget();
        QVERIFY2(win->runLabel->text().contains(simvane::msg::BudgetNeedsRk4),
                 qPrintable(win->runLabel->text()));
        QVERIFY(!win->applyButton->isEnabled());
        QCOMPARE(win->poolsTable->rowCount(), 0);
        QVERIFY(win->balanceTable->item(0, 1)->text().isEmpty());
        QCOMPARE(win->statisticsTable->item(0, 1)->text(),
                 QString::number(app->run.LastRun().statistics.steps));
    }

    // Shown after a run that did not collect its budget, the window makes the
    // run again on a worker thread: the refresh returns at once, and the
    // budget that arrives is the command line's report of the same run.
    void aRefreshReturnsAtOnceAndTheWorkerBringsTheCommandLinesBudget() {
        Run(300);
        win->showDiagnostics();
        QVERIFY(win->replaying());
        QVERIFY2(win->runLabel->text().contains("Making it again for its budget"),
                 qPrintable(win->runLabel->text()));
        QVERIFY(win->replayProgress->isVisible());
        QVERIFY(!win->applyButton->isEnabled());
        QCOMPARE(win->statisticsTable->rowCount(), 0);
        QVERIFY(win->balanceTable->item(0, 1)->text().isEmpty());
        WaitForBudget();
        QVERIFY(!win->replayProgress->isVisible());
        QVERIFY(win->applyButton->isEnabled());
        ExpectTheCommandLinesReport(300);
    }

    // A run made while the window is open collects its own budget: it is
    // there when the run ends, with nothing made again.
    void aRunWithTheWindowOpenShowsItsOwnBudgetAtOnce() {
        win->showDiagnostics();
        Run(300);
        QVERIFY(!win->replaying());
        QVERIFY2(win->runLabel->text().endsWith("model time 1 to 300: completed."),
                 qPrintable(win->runLabel->text()));
        QCOMPARE(win->endEdit->text(), QString("301"));
        ExpectTheCommandLinesReport(300);
    }

    void aReplayCanBeCancelled() {
        Run(20000, "constant.drr");
        win->showDiagnostics();
        QVERIFY(win->replaying());
        win->cancelReplayButton->click();
        WaitForBudget();
        QVERIFY2(win->runLabel->text().endsWith("Making it again for its budget was cancelled."),
                 qPrintable(win->runLabel->text()));
        QVERIFY(!win->applyButton->isEnabled());
        QCOMPARE(win->poolsTable->rowCount(), 0);
        QVERIFY(!win->replayProgress->isVisible());
        // Shown again, it makes the run again.
        win->showDiagnostics();
        QVERIFY(win->replaying());
        WaitForBudget();
        QVERIFY(win->applyButton->isEnabled());
    }

    void beforeAnyRunItSaysSo() {
        win->showDiagnostics();
        WaitForBudget();
        QCOMPARE(win->runLabel->text(), QString("No run yet."));
        QCOMPARE(win->statisticsTable->rowCount(), 0);
    }
};

SIMVANE_GUI_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
