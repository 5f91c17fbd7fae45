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
    QString Num(double v) const {
        return QString::fromStdString(
            simvane::FormatGeneral(v, simvane::ValueDigits, app->md.numfmt));
    }
    // The row of the balance table named `label`.
    int BalanceRow(const QString& label) const {
        for (int r = 0; r < win->SgBalance->rowCount(); ++r)
            if (win->SgBalance->item(r, 0)->text() == label) return r;
        return -1;
    }

private slots:
    void init() {
        f.Start();
        app = f.app.get();
        app->FmDisplayOutput->AutoShowChart = false;
        win = app->FmDiagnostics;
    }
    void cleanup() { f.Stop(); }

    void showsTheBalanceOfTheLatestRunWithItsEndStatesAndStatistics() {
        Run(300);
        app->FmDisplayOutput->MIDiagnostics->trigger();
        QVERIFY(win->isVisible());
        QVERIFY2(win->LblRun->text().contains("model time 1 to 300: completed"),
                 qPrintable(win->LblRun->text()));
        QCOMPARE(win->EdStart->text(), QString("1"));
        QCOMPARE(win->EdEnd->text(), QString("301"));

        // The end totals are the run's end states, summed pool by pool.
        const int end = BalanceRow("end total");
        QVERIFY(end >= 0);
        for (int e = 0; e < simvane::NumElements; ++e) {
            double total = 0;
            for (int pool : simvane::ElementPools(simvane::AllElements[e]))
                total += app->md.stat[pool].value;
            QCOMPARE(win->SgBalance->item(end, e + 1)->text(), Num(total));
            QVERIFY(Cell(win->SgBalance, BalanceRow("relative error"), e + 1) < 1e-9);
        }
        // Available N is forced from year 200: nitrogen has a forcing term, carbon none.
        QVERIFY(Cell(win->SgBalance, BalanceRow("forcing"), 2) != 0);
        QCOMPARE(Cell(win->SgBalance, BalanceRow("forcing"), 1), 0.0);

        const simvane::RunStatistics& s = app->run.LastRun().statistics;
        QCOMPARE(win->SgStatistics->rowCount(), 5);
        QCOMPARE(win->SgStatistics->item(0, 1)->text(), QString::number(s.steps));
        QCOMPARE(win->SgStatistics->item(1, 1)->text(), QString::number(s.rejected_steps));
        QCOMPARE(win->SgStatistics->item(4, 1)->text(), QString::number(s.derivative_evaluations));
    }

    void aPeriodAndAnElementChooseTheBudgetAndItsBars() {
        Run(300);
        win->ShowDiagnostics();
        shell::TypeAndEnter(win->EdStart, "199.5");
        win->EdEnd->setText("250");
        win->BtnApply->click();
        // Widened to the ends of the time steps around the times typed.
        QCOMPARE(win->EdStart->text(), QString("199"));
        QCOMPARE(win->EdEnd->text(), QString("250"));

        win->CbElement->setCurrentIndex(1);  // nitrogen
        QCOMPARE(win->SgPools->rowCount(), 5);
        QCOMPARE(win->SgFluxes->rowCount(), 12);
        // Every pool's row adds up: start + in - out + the outside terms = end.
        for (int r = 0; r < win->SgPools->rowCount(); ++r) {
            double sum =
                Cell(win->SgPools, r, 1) + Cell(win->SgPools, r, 2) - Cell(win->SgPools, r, 3);
            for (int c = 4; c <= 7; ++c) sum += Cell(win->SgPools, r, c);
            const double end = Cell(win->SgPools, r, 8);
            QVERIFY2(
                std::fabs(sum - end) <= 1e-6 * std::max(std::fabs(end), Cell(win->SgPools, r, 2)),
                qPrintable(win->SgPools->item(r, 0)->text()));
        }
        // The bars are the flux table's amounts: inputs, transfers and outputs,
        // then the terms outside the equations (here the forcing of available N).
        QCOMPARE(win->ChBudget->plottableCount(), 4);
        auto* outside = qobject_cast<QCPBars*>(win->ChBudget->plottable(3));
        QCOMPARE(outside->data()->size(), 1);
        QCOMPARE(Num(outside->data()->at(0)->value), win->SgPools->item(4, 4)->text());
        QCOMPARE(outside->data()->at(0)->key, 13.0);
        int bars = 0;
        for (int p = 0; p < 3; ++p) {
            auto* b = qobject_cast<QCPBars*>(win->ChBudget->plottable(p));
            QVERIFY(b);
            for (const auto& point : *b->data()) {
                const int row = static_cast<int>(point.key) - 1;
                QCOMPARE(Num(point.value), win->SgFluxes->item(row, 4)->text());
                ++bars;
            }
        }
        QCOMPARE(bars, 12);
        // The inputs: N of DOM deposition and N deposition.
        QCOMPARE(qobject_cast<QCPBars*>(win->ChBudget->plottable(0))->data()->size(), 2);

        win->BtnWholeRun->click();
        QCOMPARE(win->EdStart->text(), QString("1"));
        QCOMPARE(win->EdEnd->text(), QString("301"));
    }

    void aPeriodThatIsNoTimeIsRefusedAndTheTablesStay() {
        Run(50);
        win->ShowDiagnostics();
        const QString before = win->SgBalance->item(0, 1)->text();
        win->EdEnd->setText("soon");
        f.prompts->AnswerMessage(PromptButton::Ok);
        win->BtnApply->click();
        QCOMPARE(f.prompts->Texts().last(), QString("\"soon\" is not a model time."));
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Warning);
        QCOMPARE(win->SgBalance->item(0, 1)->text(), before);
    }

    void anOpenWindowFollowsTheNextRunAndAClosedOneWaits() {
        Run(50);
        win->ShowDiagnostics();
        QCOMPARE(win->EdEnd->text(), QString("51"));
        f.SetUp(f.Path("forest.par"), f.Path("forcing.drr"), f.Path("forest.out"), 1, 80);
        app->FmShellMain->BtnRunClick();
        QCOMPARE(win->EdEnd->text(), QString("81"));
        QCOMPARE(win->SgStatistics->item(0, 1)->text(),
                 QString::number(app->run.LastRun().statistics.steps));
        win->hide();
        f.SetUp(f.Path("forest.par"), f.Path("forcing.drr"), f.Path("forest.out"), 1, 90);
        app->FmShellMain->BtnRunClick();
        QCOMPARE(win->EdEnd->text(), QString("81"));
    }

    void theStiffSolverSaysWhyThereIsNoBudget() {
        app->md.options.Solver.kind = simvane::SolverKind::CVODE;
        Run(20, "constant.drr");
        win->ShowDiagnostics();
        QVERIFY2(win->LblRun->text().contains(simvane::msg::BudgetNeedsRk4),
                 qPrintable(win->LblRun->text()));
        QVERIFY(!win->BtnApply->isEnabled());
        QCOMPARE(win->SgPools->rowCount(), 0);
        QVERIFY(win->SgBalance->item(0, 1)->text().isEmpty());
        QCOMPARE(win->SgStatistics->item(0, 1)->text(),
                 QString::number(app->run.LastRun().statistics.steps));
    }

    void beforeAnyRunItSaysSo() {
        win->ShowDiagnostics();
        QCOMPARE(win->LblRun->text(), QString("No run yet."));
        QCOMPARE(win->SgStatistics->rowCount(), 0);
    }
};

SIMVANE_GUI_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
