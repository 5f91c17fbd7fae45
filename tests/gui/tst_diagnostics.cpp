// The Diagnostics window: opened from the output window's Diagnostics menu,
// it shows the latest run's balance, the budget of a chosen period and
// element (tables and bars) and the solver's statistics, and follows new runs.
#include <qcustomplot.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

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

        const simvane::RunStatistics& s = app->run.LastRun.statistics;
        QCOMPARE(win->statisticsTable->rowCount(), 5);
        QCOMPARE(win->statisticsTable->item(0, 1)->text(), QString::number(s.steps));
        QCOMPARE(win->statisticsTable->item(1, 1)->text(), QString::number(s.rejected_steps));
        QCOMPARE(win->statisticsTable->item(4, 1)->text(),
                 QString::number(s.derivative_evaluations));
    }

    void aPeriodAndAnElementChooseTheBudgetAndItsBars() {
        Run(300);
        win->showDiagnostics();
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

    void aPeriodThatIsNoTimeIsRefusedAndTheTablesStay() {
        Run(50);
        win->showDiagnostics();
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
        QCOMPARE(win->endEdit->text(), QString("51"));
        f.SetUp(f.Path("forest.par"), f.Path("forcing.drr"), f.Path("forest.out"), 1, 80);
        app->FmShellMain->BtnRunClick();
        QCOMPARE(win->endEdit->text(), QString("81"));
        QCOMPARE(win->statisticsTable->item(0, 1)->text(),
                 QString::number(app->run.LastRun.statistics.steps));
        win->hide();
        f.SetUp(f.Path("forest.par"), f.Path("forcing.drr"), f.Path("forest.out"), 1, 90);
        app->FmShellMain->BtnRunClick();
        QCOMPARE(win->endEdit->text(), QString("81"));
    }

    void theStiffSolverSaysWhyThereIsNoBudget() {
        app->md.options.Solver.kind = simvane::SolverKind::CVODE;
        Run(20, "constant.drr");
        win->showDiagnostics();
        QVERIFY2(win->runLabel->text().contains(simvane::msg::BudgetNeedsRk4),
                 qPrintable(win->runLabel->text()));
        QVERIFY(!win->applyButton->isEnabled());
        QCOMPARE(win->poolsTable->rowCount(), 0);
        QVERIFY(win->balanceTable->item(0, 1)->text().isEmpty());
        QCOMPARE(win->statisticsTable->item(0, 1)->text(),
                 QString::number(app->run.LastRun.statistics.steps));
    }

    void beforeAnyRunItSaysSo() {
        win->showDiagnostics();
        QCOMPARE(win->runLabel->text(), QString("No run yet."));
        QCOMPARE(win->statisticsTable->rowCount(), 0);
    }
};

SIMVANE_GUI_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
