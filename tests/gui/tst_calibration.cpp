// The calibration window: the Analysis menu that opens it, a short search run
// to its end on the worker thread, Cancel and closing during a search, and
// what the result does (Apply, Save As, the trace image).
#include <qcustomplot.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include "analysismenu.h"
#include "calibration.h"
#include "calibrationwin.h"
#include "display.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "observations.h"
#include "obsoverlay.h"
#include "shellfixture.h"
#include "startstates.h"
#include "testmain.h"

using simvane::CalibrationFactor;
using simvane::FactorTarget;

namespace {

// In milliseconds, as the QTRY_* macros take it. It bounds both a whole short search and the wait
// for a long one to report its first evaluations, so a stuck worker fails the test instead of
// hanging it.
constexpr int SearchTimeout = 60000;

// Vegetation C and Net Primary Prod of the example forest over its first
// twenty years, rounded; enough to fit two parameters against.
const QByteArray Observations =
    "time,variable,value,sd\n"
    "5,BC,12500,300\n"
    "10,BC,15224,312\n"
    "15,BC,17500,350\n"
    "20,BC,19003,373\n"
    "5,NPP,1472,29.4\n"
    "10,NPP,1390.9,28.1\n"
    "15,NPP,1350,28\n"
    "20,NPP,1300,27\n";

}  // namespace

// QTest runs each private slot as a test case, with init before it and cleanup after it. The
// private helpers are not slots, so they only run when a test calls them.
class TestCalibration : public QObject {
    Q_OBJECT

private:
    // init calls Start on it and cleanup calls Stop on it around every slot. The helpers below
    // reach the application, the main window, the prompts and the temporary paths through it.
    shell::Fixture f;
    // Fetched again in init after each Start, because each slot works with the application that
    // Start made; every helper assumes it is set.
    CalibrationWindow* win = nullptr;

    // The example forest from 0 to 20 with observations loaded in the output window.
    void SetUpForest() {
        const QString par = f.CopyExample("forest.par");
        const QString drr = f.CopyExample("constant.drr");
        // The run covers times 0 to 20, so every observation time in Observations (5 to 20) falls
        // inside it.
        f.SetUp(par, drr, f.Path("forest.out"), 0, 20);
        QVERIFY(f.app->md.ReadyToRun);
        const QString obs = f.Path("obs.csv");
        // QVERIFY in a void helper returns only from the helper. The failure is recorded, but the
        // calling test carries on with its next statement.
        QVERIFY(shell::WriteAll(obs, Observations));
        // Loading the file into the output window's overlay is what makes it the calibration
        // window's default observations file, as
        // theFactorListOffersParametersAndStatesWithDefaultBounds checks.
        f.app->FmDisplayOutput->observations->load(obs);
    }
    // Scans the symbol column top to bottom and returns the first matching row, or -1 when no row
    // has the symbol.
    int RowOf(const QString& symbol) const {
        for (int r = 0; r < win->factorTable->rowCount(); ++r)
            if (win->factorTable->item(r, CalibrationWindow::fcSymbol)->text() == symbol) return r;
        return -1;
    }
    void Tick(const QString& symbol) {
        // An unknown symbol gives -1 here, and the failure message below carries the symbol so the
        // bad name is visible.
        const int row = RowOf(symbol);
        QVERIFY2(row >= 0, qPrintable(symbol));
        // Sets the Fit column's check state directly rather than clicking it; the window reads the
        // ticks when Start is pressed.
        win->factorTable->item(row, CalibrationWindow::fcFit)->setCheckState(Qt::Checked);
    }
    // Opens the window from the Analysis menu and runs `inside` while it is open.
    void WhileOpen(const std::function<void()>& inside) {
        // The window is opened through the Analysis menu's action, as a user would open it, so
        // every test that uses this helper also exercises the menu wiring.
        shell::WhileOpen(
            win, [this] { f.main->calibrationAction->trigger(); }, inside);
    }
    // QTRY_VERIFY_WITH_TIMEOUT processes events while it polls. That lets the worker thread's
    // progress and end reach the window, which a plain loop would not.
    void WaitForTheEnd() { QTRY_VERIFY_WITH_TIMEOUT(!win->isRunning(), SearchTimeout); }
    // A short search of two parameters to its end.
    void RunShortSearch() {
        // Two parameters and 60 evaluations keep the search short.
        // aSearchRunsToTheEndAndShowsWhatTheCoreFinds repeats the same 60 when it calls the core
        // directly.
        Tick("toL");
        Tick("Pmax");
        win->maxEvaluationsEdit->setValue(60);
        win->startButton->click();
        // Checked straight after the click, before any event is processed, so the window must
        // switch to its running state inside the click itself.
        QVERIFY(win->isRunning());
        QVERIFY(!win->startButton->isEnabled());
        QVERIFY(win->cancelButton->isEnabled());
        WaitForTheEnd();
        // A finished search must leave a result; the callers dereference it without checking
        // again.
        QVERIFY(win->result().has_value());
    }
    // A multi-start far too long to end by itself, once it has got going.
    void StartLongSearch(const QStringList& symbols) {
        for (const QString& s : symbols) Tick(s);
        // Multi-start with 5000 samples cannot finish within the timeout, so cancel and close
        // always meet a running search.
        win->multiStartRadio->setChecked(true);
        win->samplesEdit->setValue(5000);
        win->startButton->click();
        // Waits for the first evaluations to be reported, so cancel and close act on a search in
        // progress rather than on one that has not begun.
        QTRY_VERIFY_WITH_TIMEOUT(win->evaluationsLabel->text() != "Evaluations: 0", SearchTimeout);
    }
    QString Text(double v) const {
        // Uses the same digits and number format as the result table, so the result cells can be
        // compared as exact text.
        return QStr(simvane::FormatGeneral(v, simvane::ValueDigits, f.app->md.numfmt));
    }

private slots:
    void init() {
        f.Start();
        // Taken from the application the fixture just started; the pointer from the previous slot
        // belongs to the application stopped in cleanup.
        win = f.app->calibrationWindow();
    }
    void cleanup() { f.Stop(); }

    void theAnalysisMenuIsTheLastMenuAndIsShared() {
        QMenuBar* bar = f.main->menuBar();
        const QList<QAction*> menus = bar->actions();
        // Analysis must come last and Help just before it.
        QCOMPARE(menus.last()->text(), QString("&Analysis"));
        QCOMPARE(menus[menus.size() - 2]->text(), QString("&Help"));
        // AnalysisMenu returns the existing menu rather than adding one, which the unchanged
        // action count checks.
        QMenu* analysis = AnalysisMenu(bar);
        QCOMPARE(analysis, menus.last()->menu());
        QCOMPARE(bar->actions().size(), menus.size());
        QVERIFY(analysis->actions().contains(f.main->calibrationAction));
        QCOMPARE(f.main->calibrationAction->text(), QString("&Calibration..."));
    }

    void theFactorListOffersParametersAndStatesWithDefaultBounds() {
        SetUpForest();
        WhileOpen([this] {
            // The observations loaded in the output window are the default.
            QCOMPARE(win->observationsEdit->text(), f.Path("obs.csv"));
            const simvane::ModelData& md = f.app->md;
            // There is one row per parameter and one per state; the state rows are present but
            // hidden until asked for.
            QCOMPARE(win->factorTable->rowCount(), md.ModelDef.numparam + md.ModelDef.numstate);
            const int row = RowOf("Pmax");
            // par is indexed from 1, so table row 0 is par[1]. This holds as long as the
            // parameters fill the first rows in their own order.
            const int index = row + 1;
            QCOMPARE(QStr(md.par[index].symbol), QString("Pmax"));
            const double v = md.par[index].value;
            // The default bounds are PercentRange of the value with 50 on a linear scale. They are
            // formatted with DriverDigits, the digits of inputs, not ValueDigits.
            const simvane::Range r = simvane::PercentRange(v, 50, simvane::Scale::Linear);
            auto text = [&md](double x) {
                return QStr(simvane::FormatGeneral(x, simvane::DriverDigits, md.numfmt));
            };
            QCOMPARE(win->factorTable->item(row, CalibrationWindow::fcLow)->text(), text(r.low));
            QCOMPARE(win->factorTable->item(row, CalibrationWindow::fcHigh)->text(), text(r.high));
            QCOMPARE(win->factorTable->item(row, CalibrationWindow::fcUnits)->text(),
                     QStr(md.par[index].units));
            // Initial states are offered only when asked for.
            const int bc = RowOf("BC");
            QVERIFY(win->factorTable->isRowHidden(bc));
            win->statesCheckBox->setChecked(true);
            // Ticking the states box only reveals the rows; it ticks none of them.
            QVERIFY(!win->factorTable->isRowHidden(bc));
        });
    }

    void aSearchRunsToTheEndAndShowsWhatTheCoreFinds() {
        SetUpForest();
        WhileOpen([this] {
            RunShortSearch();
            const simvane::CalibrationResult& r = *win->result();
            QVERIFY(!r.cancelled);
            // The best so far starts at the start point, so the objective can never end above
            // startObjective.
            QVERIFY(r.objective <= r.startObjective);

            // The same search made by the core directly gives the same result.
            std::vector<FactorTarget> targets;
            // chosenFactors fills targets as an out-parameter and returns the factors in the order
            // that r.values and the result table use.
            const std::vector<CalibrationFactor> factors = win->chosenFactors(targets);
            simvane::CalibrationSettings settings;
            settings.maxEvaluations = 60;
            // The comparisons below are exact, so this holds only if the window's search is
            // deterministic. It also assumes the window passes the core default settings apart
            // from maxEvaluations.
            const simvane::CalibrationResult direct = simvane::Calibrate(
                simvane::ModelObjective(
                    f.app->md, simvane::ReadObservationsFile(f.app->md, StdStr(f.Path("obs.csv"))),
                    targets),
                factors, settings);
            QCOMPARE(r.values, direct.values);
            QCOMPARE(r.objective, direct.objective);
            QCOMPARE(r.evaluations, direct.evaluations);

            // One row per fitted factor. The columns are symbol, start, best value and standard
            // error.
            QCOMPARE(win->resultTable->rowCount(), 2);
            for (int k = 0; k < 2; ++k) {
                // Only a best value on a bound is marked.
                QCOMPARE(win->resultTable->item(k, 2)->background().style() != Qt::NoBrush,
                         r.atBound[static_cast<std::size_t>(k)] != simvane::BoundSide::Within);
                QCOMPARE(win->resultTable->item(k, 0)->text(), QStr(factors[k].symbol));
                QCOMPARE(win->resultTable->item(k, 1)->text(), Text(factors[k].start));
                QCOMPARE(win->resultTable->item(k, 2)->text(), Text(r.values[k]));
                QCOMPARE(win->resultTable->item(k, 3)->text(),
                         Text(r.uncertainty.standardErrors[k]));
            }
            QCOMPARE(win->correlationTable->rowCount(), 2);
            // The diagonal is a factor's correlation with itself, shown as "1"; off-diagonal cells
            // use 3 significant digits.
            QCOMPARE(win->correlationTable->item(0, 0)->text(), QString("1"));
            QCOMPARE(
                win->correlationTable->item(0, 1)->text(),
                QStr(simvane::FormatGeneral(r.uncertainty.Correlation(0, 1), 3, f.app->md.numfmt)));
            QCOMPARE(win->evaluationsLabel->text(),
                     QString("Evaluations: %1 (%2 failed)").arg(r.evaluations).arg(r.failures));
            QVERIFY(win->resultLabel->text().startsWith("Objective: " + Text(r.startObjective) +
                                                        " at the start, " + Text(r.objective) +
                                                        " at the best"));
            // The trace: every evaluation and the best so far.
            QCOMPARE(win->traceChart->graph(0)->data()->size(), r.evaluations - r.failures);
            QCOMPARE(win->traceChart->graph(1)->data()->size(), r.evaluations);
            // The last best-so-far point equals the final objective.
            QCOMPARE((win->traceChart->graph(1)->data()->end() - 1)->value, r.objective);
            QVERIFY(win->applyButton->isEnabled());
            QVERIFY(win->saveAsButton->isEnabled());
        });
    }

    // The objective at the start of a search from `states`, as the core
    // computes it for the set-up in memory with those initial states.
    double ObjectiveFrom(const simvane::statearray& states) {
        simvane::ModelData setup;
        // The set-up is copied into a fresh ModelData, so replacing its states leaves the
        // application's md untouched.
        simvane::CopyRunSetup(f.app->md, setup);
        setup.stat = states;
        std::vector<FactorTarget> targets;
        const std::vector<CalibrationFactor> factors = win->chosenFactors(targets);
        const auto objective = simvane::ModelObjective(
            setup, simvane::ReadObservationsFile(setup, StdStr(f.Path("obs.csv"))), targets)();
        // Only the first factor's start is passed. The callers tick only toL, since the states box
        // merely shows state rows without ticking them.
        return objective->Evaluate(std::vector<double>{factors[0].start}, nullptr).value;
    }
    // The fit of the results in the output window, as the search measures a run.
    double FitOfTheResultsShown() {
        // Measures the rows now shown in the output window with the same track and fit types the
        // search builds, so the value is comparable with startObjective.
        const simvane::ObservationSet& obs = f.app->FmDisplayOutput->observations->observations();
        simvane::ModelTrack track = simvane::MakeFitTrack(obs, false);
        track.FillFromResults(f.app->results);
        const simvane::FitObjective fit(obs, track);
        return fit.Evaluate(track).value;
    }
    double StartObjectiveOfAShortSearch() {
        // Five evaluations are enough here, because only startObjective is read and it does not
        // depend on how many evaluations follow.
        win->maxEvaluationsEdit->setValue(5);
        win->startButton->click();
        WaitForTheEnd();
        return win->result()->startObjective;
    }

    // The runs of a search start from the states the run shown started from,
    // so its objective at the start is the fit of the results shown; with no
    // run behind those results, from the current states.
    void theSearchStartsFromTheStatesTheShownRunStartedFrom_data() {
        // Selects how the results shown came about: none, one run, or a file loaded after two
        // runs, with or without its .json description.
        QTest::addColumn<QString>("results");
        // The expected run name in the radio's text. Empty means the radio is disabled and Current
        // states is chosen.
        QTest::addColumn<QString>("named");  // the run the window names; empty: none
        QTest::newRow("nothing run yet") << "none"
                                         << "";
        QTest::newRow("after a run") << "run"
                                     << "Run 1";
        QTest::newRow("a file loaded with its description") << "described"
                                                            << "first.out";
        QTest::newRow("a file loaded without one") << "bare"
                                                   << "";
    }
    void theSearchStartsFromTheStatesTheShownRunStartedFrom() {
        QFETCH(QString, results);
        QFETCH(QString, named);
        SetUpForest();
        // The states as read from the parameter file, before any run moves them on.
        const simvane::statearray fileStates = f.app->md.stat;
        // Every case but "none" runs once.
        if (results != "none") f.main->BtnRun->click();
        if (results == "described" || results == "bare") {
            // A second run moves the states on; the file shown is the first's.
            const QString kept = f.Path("first.out");
            QVERIFY(QFile::copy(f.Path("forest.out"), kept));
            if (results == "described")
                QVERIFY(QFile::copy(f.Path("forest.out.json"), kept + ".json"));
            f.main->BtnRun->click();
            // The file answer is queued before the trigger, because the load action asks for the
            // file while it runs.
            f.prompts->AnswerFile(kept);
            f.app->FmDisplayOutput->MILoadFile->trigger();
        }
        // After any run the first state in memory must differ from the file's; otherwise the two
        // choices below could not be told apart.
        QVERIFY(f.app->md.stat[1].value != fileStates[1].value || results == "none");
        // A named run means the shown-run choice is offered and is the default.
        const bool fromRun = !named.isEmpty();
        WhileOpen([&] {
            QCOMPARE(win->startStates->shownRunRadio->isEnabled(), fromRun);
            QCOMPARE(win->startStates->shownRunRadio->isChecked(), fromRun);
            QCOMPARE(win->startStates->currentRadio->isChecked(), !fromRun);
            QCOMPARE(win->startStates->currentRadio->text(), QString("C&urrent states (continue)"));
            QCOMPARE(win->startStates->shownRunRadio->text(),
                     fromRun ? "States the sho&wn run started from (" + named + ")"
                             : QString("States the sho&wn run started from (no run is behind "
                                       "the results shown)"));
            Tick("toL");
            win->statesCheckBox->setChecked(true);
            // A state's start is the one the runs start from.
            const int bc = RowOf("BC");
            // The state's Value column shows the start the runs will use: the file's states for
            // the shown run, otherwise the states in memory.
            const double bcStart = fromRun ? fileStates[1].value : f.app->md.stat[1].value;
            QCOMPARE(
                win->factorTable->item(bc, CalibrationWindow::fcValue)->text(),
                QStr(simvane::FormatGeneral(bcStart, simvane::DriverDigits, f.app->md.numfmt)));
            // The objective the core computes from the chosen states, to be compared with what the
            // window's search reports.
            const double expected = ObjectiveFrom(fromRun ? fileStates : f.app->md.stat);
            // The rows shown are those of a run from the same set-up (read
            // back from a file, to its 8 digits).
            if (results == "run") QCOMPARE(FitOfTheResultsShown(), expected);
            if (results == "described")
                QVERIFY(std::abs(FitOfTheResultsShown() - expected) <= 1e-4 * expected);
            QCOMPARE(StartObjectiveOfAShortSearch(), expected);
        });
    }

    // "Current states (continue)" starts the runs from the states in memory,
    // where the run shown ended; Save As writes the states the search used.
    void theCurrentStatesAreAnExplicitChoice() {
        SetUpForest();
        // Saved before the run, because the run moves md.stat on to where it ended.
        const simvane::statearray fileStates = f.app->md.stat;
        f.main->BtnRun->click();
        const simvane::statearray ended = f.app->md.stat;
        // Save As after a search from `states`: the file the core writes for them.
        auto checkSaveAs = [&](const QString& name, const simvane::statearray& states) {
            const simvane::CalibrationResult& r = *win->result();
            simvane::ModelData setup;
            simvane::CopyRunSetup(f.app->md, setup);
            setup.stat = states;
            std::vector<FactorTarget> targets;
            win->chosenFactors(targets);
            const QString expected = f.Path("expected-" + name);
            simvane::WriteCalibratedParamFile(setup, targets, r.values, r.objective,
                                              StdStr(expected));
            // The file answer is queued before the click, because Save As asks for the path inside
            // the click.
            f.prompts->AnswerFile(f.Path(name));
            win->saveAsButton->click();
            QCOMPARE(shell::ReadAll(f.Path(name)), shell::ReadAll(expected));
        };
        WhileOpen([&] {
            Tick("toL");
            const double shown = StartObjectiveOfAShortSearch();
            // By default the search starts where the shown run started, so its start objective
            // equals the fit of the rows shown.
            QCOMPARE(shown, FitOfTheResultsShown());
            checkSaveAs("from-run.par", fileStates);

            win->startStates->currentRadio->click();
            const double continued = StartObjectiveOfAShortSearch();
            QCOMPARE(continued, ObjectiveFrom(ended));
            // Makes sure the two choices really lead to different starts, so the Save As check
            // that follows can tell them apart.
            QVERIFY(continued != shown);
            checkSaveAs("from-end.par", ended);
        });
        // The window opens with the default again.
        WhileOpen([&] { QVERIFY(win->startStates->shownRunRadio->isChecked()); });
    }

    void pairsTheDataCannotTellApartAreHighlighted() {
        SetUpForest();
        WhileOpen([this] {
            // Over these years the data meet Pmax and E0 only through their product.
            Tick("Pmax");
            Tick("E0");
            // Three factors give indices 0, 1 and 2.
            Tick("toL");
            win->maxEvaluationsEdit->setValue(60);
            win->startButton->click();
            WaitForTheEnd();
            const simvane::Uncertainty& u = win->result()->uncertainty;
            // Exactly one pair must be flagged.
            QCOMPARE(u.flagged.size(), std::size_t{1});
            const int i = u.flagged[0].first, j = u.flagged[0].second;
            QCOMPARE(win->correlationTable->item(i, j)->background().color(),
                     win->correlationTable->item(j, i)->background().color());
            QVERIFY(win->correlationTable->item(i, j)->background().style() != Qt::NoBrush);
            QCOMPARE(win->correlationTable->item(i, i)->background().style(), Qt::NoBrush);
            // With three factors, 3 - i - j is the remaining index; for example i = 0 and j = 2
            // give 1.
            const int other = 3 - i - j;
            // Only the flagged pair and its mirror are coloured; the diagonal and the third
            // factor's cells stay plain.
            QCOMPARE(win->correlationTable->item(i, other)->background().style(), Qt::NoBrush);
            const QString a = win->resultTable->item(i, 0)->text(),
                          b = win->resultTable->item(j, 0)->text();
            QCOMPARE(QSet<QString>({a, b}), QSet<QString>({"Pmax", "E0"}));
            QVERIFY(win->resultLabel->text().contains("cannot tell apart (|r| > 0.95): " + a +
                                                      " and " + b + "."));
        });
    }

    void aBestValueOnABoundIsMarked() {
        SetUpForest();
        WhileOpen([this] {
            // A range too narrow to hold the data's best toL: the search ends on a bound.
            Tick("toL");
            win->factorTable->item(RowOf("toL"), CalibrationWindow::fcHigh)->setText("0.5001");
            // This sets toL's bounds to 0.5 and 0.5001.
            win->factorTable->item(RowOf("toL"), CalibrationWindow::fcLow)->setText("0.5");
            win->maxEvaluationsEdit->setValue(20);
            win->startButton->click();
            WaitForTheEnd();
            const simvane::CalibrationResult& r = *win->result();
            // One fitted factor gives one atBound entry.
            QCOMPARE(r.atBound.size(), std::size_t{1});
            QVERIFY(r.atBound[0] != simvane::BoundSide::Within);
            QTableWidgetItem* best = win->resultTable->item(0, 2);
            QCOMPARE(best->text(), Text(r.values[0]));
            QVERIFY(best->background().style() != Qt::NoBrush);
            // The tooltip names the side the best lies on.
            QVERIFY(best->toolTip().contains(r.atBound[0] == simvane::BoundSide::Lower
                                                 ? "On its lower bound"
                                                 : "On its upper bound"));
            QVERIFY(win->resultLabel->text().contains(
                "At a bound, where the search met the bound and the standard error means little: "
                "toL."));
        });
    }

    void cancelKeepsTheBestSoFar() {
        SetUpForest();
        WhileOpen([this] {
            StartLongSearch({"toL", "Pmax", "E0"});
            win->cancelButton->click();
            WaitForTheEnd();
            const simvane::CalibrationResult& r = *win->result();
            QVERIFY(r.cancelled);
            // Fewer evaluations than the 5000 samples requested, so the cancel stopped the search
            // early.
            QVERIFY(r.evaluations < 5000);
            QCOMPARE(r.values.size(), std::size_t{3});
            // The values kept are those of the best evaluation so far.
            double best = r.startObjective;
            for (const simvane::TracePoint& t : r.trace)
                if (t.value < best) best = t.value;
            QCOMPARE(r.objective, best);
            QCOMPARE(win->resultTable->item(0, 2)->text(), Text(r.values[0]));
            // A cancelled search estimates no uncertainty: the standard error shows "-" and the
            // correlation table is empty.
            QCOMPARE(win->resultTable->item(0, 3)->text(), QString("-"));
            QCOMPARE(win->correlationTable->rowCount(), 0);
            QVERIFY(
                win->resultLabel->text().contains("Cancelled: the best values so far are kept."));
            // The kept best can be applied like any other.
            QVERIFY(win->applyButton->isEnabled());
        });
    }

    void closingDuringASearchCancelsAndWaits() {
        SetUpForest();
        WhileOpen([this] {
            StartLongSearch({"toL"});
            // Checked immediately after the click, with no wait: closing must stop the search and
            // wait for the worker before it returns.
            win->closeButton->click();
            QVERIFY(!win->isVisible());
            QVERIFY(!win->isRunning());
            QVERIFY(win->result()->cancelled);
        });
    }

    void applyPutsTheBestValuesInMemoryAsUnsavedWork() {
        SetUpForest();
        // Nothing is unsaved before Apply, so the check after Apply can only pass because of
        // Apply.
        QVERIFY(!f.app->md.NeedToSavePar);
        WhileOpen([this] {
            RunShortSearch();
            const std::vector<double> best = win->result()->values;
            std::vector<FactorTarget> targets;
            win->chosenFactors(targets);
            win->applyButton->click();
            const simvane::ModelData& md = f.app->md;
            for (std::size_t k = 0; k < targets.size(); ++k)
                QCOMPARE(md.par[targets[k].index].value, best[k]);
            QVERIFY(md.NeedToSavePar);
            // The list now starts from the applied values.
            QCOMPARE(
                win->factorTable->item(targets[0].index - 1, CalibrationWindow::fcValue)->text(),
                QStr(simvane::FormatGeneral(best[0], simvane::DriverDigits, md.numfmt)));
        });
    }

    void saveAsWritesANewFileAndAsksBeforeReplacing() {
        SetUpForest();
        WhileOpen([this] {
            RunShortSearch();
            const simvane::CalibrationResult& r = *win->result();
            std::vector<FactorTarget> targets;
            win->chosenFactors(targets);
            const QString expected = f.Path("expected.par");
            // Written from md before any Apply, matching the values the window has in memory when
            // it saves.
            simvane::WriteCalibratedParamFile(f.app->md, targets, r.values, r.objective,
                                              StdStr(expected));

            // A new file: written at once, by the core's writer.
            const QString best = f.Path("best.par");
            f.prompts->AnswerFile(best);
            win->saveAsButton->click();
            QCOMPARE(shell::ReadAll(best), shell::ReadAll(expected));

            // An existing file: asked about; No keeps it, Yes replaces it.
            QVERIFY(shell::WriteAll(best, "keep me"));
            const QString question = "File " + best + " already exists. Replace it?";
            f.prompts->AnswerFile(best);
            // The file answer and then the confirmation answer are queued in the order the window
            // asks for them.
            f.prompts->AnswerMessage(PromptButton::No);
            win->saveAsButton->click();
            QCOMPARE(f.prompts->calls.last().text, question);
            QCOMPARE(f.prompts->calls.last().kind, PromptKind::Confirmation);
            // No leaves the existing file as it was.
            QCOMPARE(shell::ReadAll(best), QByteArray("keep me"));
            f.prompts->AnswerFile(best);
            f.prompts->AnswerMessage(PromptButton::Yes);
            win->saveAsButton->click();
            QCOMPARE(shell::ReadAll(best), shell::ReadAll(expected));

            // An input of the calibration is never replaced.
            const QString driver = QStr(f.app->md.DriverFilename);
            const QByteArray drivers = shell::ReadAll(driver);
            f.prompts->AnswerFile(driver);
            f.prompts->AnswerMessage(PromptButton::Ok);
            win->saveAsButton->click();
            QCOMPARE(f.prompts->calls.last().kind, PromptKind::Warning);
            // The driver file's bytes are unchanged after the warning.
            QCOMPARE(shell::ReadAll(driver), drivers);
        });
    }

    void refusals_data() {
        // Empty means no factor is ticked.
        QTest::addColumn<QString>("tick");
        // Empty leaves the bounds untouched; otherwise the text is put into toL's lower bound.
        QTest::addColumn<QString>("lower");
        QTest::addColumn<bool>("observations");
        QTest::addColumn<QString>("message");
        QTest::newRow("no factor")
            << ""
            << "" << true << "Tick at least one parameter or initial state to fit.";
        QTest::newRow("no observations")
            << "toL"
            << "" << false
            << "Choose an observations file first (Observations... here, or Chart > "
               "Observations... in the output window).";
        QTest::newRow("bound not a number")
            << "toL"
            << "low" << true << "toL: the lower bound is not a number";
        QTest::newRow("lower above upper")
            << "toL"
            << "1000" << true << "toL: the lower bound must be below the upper bound";
    }
    void refusals() {
        QFETCH(QString, tick);
        QFETCH(QString, lower);
        QFETCH(bool, observations);
        QFETCH(QString, message);
        // The same set-up as SetUpForest, except that loading the observations is optional;
        // SetUpForest always loads them.
        const QString par = f.CopyExample("forest.par");
        const QString drr = f.CopyExample("constant.drr");
        f.SetUp(par, drr, f.Path("forest.out"), 0, 20);
        if (observations) {
            QVERIFY(shell::WriteAll(f.Path("obs.csv"), Observations));
            f.app->FmDisplayOutput->observations->load(f.Path("obs.csv"));
        }
        WhileOpen([&] {
            if (!tick.isEmpty()) Tick(tick);
            if (!lower.isEmpty())
                win->factorTable->item(RowOf(tick), CalibrationWindow::fcLow)->setText(lower);
            // Ok is queued for the refusal message before Start is pressed.
            f.prompts->AnswerMessage(PromptButton::Ok);
            win->startButton->click();
            // Some refusals come from the search itself, as it starts.
            WaitForTheEnd();
            QCOMPARE(f.prompts->Texts().last(), message);
            // After a refusal the window is ready to start again.
            QVERIFY(win->startButton->isEnabled());
        });
    }

    // The correlations as a heat map beside the table: each cell the core's
    // correlation, the first factor at the top left as in the table; saved
    // as an image; empty with the table after a cancelled search.
    void theHeatMapShowsTheCorrelations() {
        SetUpForest();
        WhileOpen([this] {
            QVERIFY(!win->saveHeatMapButton->isEnabled());
            RunShortSearch();
            const simvane::CalibrationResult& r = *win->result();
            // The table stays the first tab and is the one shown.
            QCOMPARE(win->correlationTabs->widget(0), static_cast<QWidget*>(win->correlationTable));
            QCOMPARE(win->correlationTabs->currentIndex(), 0);
            auto* map = qobject_cast<QCPColorMap*>(win->correlationMap->plottable(0));
            QVERIFY(map != nullptr);
            QCOMPARE(map->data()->keySize(), 2);
            QCOMPARE(map->data()->valueSize(), 2);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    QCOMPARE(map->data()->cell(j, 1 - i), r.uncertainty.Correlation(i, j));
            // The colour range is fixed to -1 to 1 whatever the values are, so colours keep their
            // meaning from one search to the next.
            QCOMPARE(map->dataRange(), QCPRange(-1, 1));
            auto* ticks =
                dynamic_cast<QCPAxisTickerText*>(win->correlationMap->yAxis->ticker().data());
            QVERIFY(ticks != nullptr);
            // The top tick, at position 1, carries the table's first row header.
            QCOMPARE(ticks->ticks().value(1), win->correlationTable->verticalHeaderItem(0)->text());

            const QString svg = f.Path("correlations.svg");
            f.prompts->AnswerFile(svg);
            // A zero-delay timer fires once the modal dialog's own event loop runs, and clicks its
            // Ok. It is registered before the save click, which blocks while the dialog is open. A
            // QVERIFY inside it returns only from the lambda.
            QTimer::singleShot(0, [] {
                QWidget* modal = QApplication::activeModalWidget();
                QVERIFY(modal != nullptr);
                modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            QVERIFY(win->saveHeatMapButton->isEnabled());
            win->saveHeatMapButton->click();
            // Only checks that an SVG document was written.
            QVERIFY(shell::ReadAll(svg).contains("<svg"));

            // A new search empties it until its correlations are estimated.
            StartLongSearch({"toL", "Pmax"});
            // A new search clears the heat map as soon as it starts.
            QCOMPARE(win->correlationMap->plottableCount(), 0);
            win->cancelButton->click();
            WaitForTheEnd();
            // A cancelled search leaves it empty, and saving the map is disabled again.
            QCOMPARE(win->correlationMap->plottableCount(), 0);
            QVERIFY(!win->saveHeatMapButton->isEnabled());
        });
    }

    void theTraceIsExportedAsAnImage() {
        SetUpForest();
        WhileOpen([this] {
            RunShortSearch();
            const QString png = f.Path("trace.png");
            f.prompts->AnswerFile(png);
            // The size dialog is accepted as it comes.
            QTimer::singleShot(0, [] {
                QWidget* modal = QApplication::activeModalWidget();
                QVERIFY(modal != nullptr);
                modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            win->exportTraceButton->click();
            QImage image(png);
            QVERIFY(!image.isNull());
            // Accepting the size dialog's defaults gives an image three times the chart's
            // on-screen width.
            QCOMPARE(image.width(), win->traceChart->width() * 3);
        });
    }
};

// The macro's main fixes an English (US) locale and the Fusion style, so formatted numbers and
// widget sizes do not depend on the machine.
SIMVANE_GUI_TEST_MAIN(TestCalibration)
#include "tst_calibration.moc"
