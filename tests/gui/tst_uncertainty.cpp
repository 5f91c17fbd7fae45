// The uncertainty window: its place in the Analysis menu, a short sampling on
// the worker thread whose chains equal the command line's, Cancel, applying
// the posterior medians, the predictive bands in the output window's chart,
// and the refusals.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include "analysismenu.h"
#include "bands.h"
#include "bandsoverlay.h"
#include "calibrationwin.h"
#include "display.h"
#include "modeldata.h"
#include "obsoverlay.h"
#include "shellfixture.h"
#include "testmain.h"
#include "uncertainty.h"
#include "uncertaintywin.h"

namespace {

// Milliseconds, so one minute; it bounds each wait on the worker thread, the command-line process
// and the calibration run, since a short sampling of the forest can take seconds.
constexpr int SamplingTimeout = 60000;

// Vegetation C and Net Primary Prod of the example forest over its first
// twenty years, rounded, with their sds.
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

// Qt Test runs each private slot as one test, with init before it and cleanup after it, so every
// test gets a freshly started fixture and its own window pointer.
class TestUncertainty : public QObject {
    Q_OBJECT

private:
    // Supplies the application, the main window, scripted answers to file and message prompts, and
    // a path helper; Start in init and Stop in cleanup bracket each test.
    shell::Fixture f;
    // Not owned here; it is fetched from the application in init and is valid only between init
    // and cleanup.
    UncertaintyWindow* win = nullptr;
    // Set by SetUpForest. obs is both the file loaded into the output window and the text the
    // window's observations field is expected to show.
    QString par, drr, obs;

    // The example forest from 0 to 20, its observations loaded in the output window.
    void SetUpForest(bool loadObservations = true) {
        // The run spans times 0 to 20, the same --start and --stop the command-line run is given
        // later, so both runs model the same span.
        par = f.CopyExample("forest.par");
        drr = f.CopyExample("constant.drr");
        f.SetUp(par, drr, f.Path("forest.out"), 0, 20);
        QVERIFY(f.app->md.ReadyToRun);
        obs = f.Path("obs.csv");
        QVERIFY(shell::WriteAll(obs, Observations));
        // The "no observations" refusal row passes false, so no observations file is loaded in the
        // output window.
        if (loadObservations) f.app->FmDisplayOutput->observations->load(obs);
    }
    // A linear search of the symbol column that returns -1 when the symbol is absent. Tick checks
    // for this before it uses the row.
    int RowOf(const QString& symbol) const {
        for (int r = 0; r < win->factorTable->rowCount(); ++r)
            if (win->factorTable->item(r, UncertaintyWindow::fcSymbol)->text() == symbol) return r;
        return -1;
    }
    void Tick(const QString& symbol) {
        const int row = RowOf(symbol);
        QVERIFY2(row >= 0, qPrintable(symbol));
        win->factorTable->item(row, UncertaintyWindow::fcUse)->setCheckState(Qt::Checked);
    }
    // The window must open without being modal. A modal window would block the test, which keeps
    // clicking its widgets while it stays open.
    void Open() {
        f.main->uncertaintyAction->trigger();
        QVERIFY(win->isVisible());
        QVERIFY(!win->isModal());
    }
    // Two parameters, a log one with a normal prior on the other; few walkers and iterations.
    void ChooseShortPlan(int iterations = 12, int burnIn = 4) {
        Tick("toL");
        Tick("CWto");
        const int cwto = RowOf("CWto");
        // CWto is sampled on a log scale between 0.01 and 0.25.
        win->factorTable->item(cwto, UncertaintyWindow::fcLow)->setText("0.01");
        win->factorTable->item(cwto, UncertaintyWindow::fcHigh)->setText("0.25");
        win->factorTable->item(cwto, UncertaintyWindow::fcLog)->setCheckState(Qt::Checked);
        const int tol = RowOf("toL");
        win->factorTable->item(tol, UncertaintyWindow::fcLow)->setText("0.1");
        win->factorTable->item(tol, UncertaintyWindow::fcHigh)->setText("1.5");
        // The prior is chosen in a combo box placed in the cell, not in a table item, so it is
        // reached through cellWidget and a cast.
        static_cast<QComboBox*>(win->factorTable->cellWidget(tol, UncertaintyWindow::fcPrior))
            ->setCurrentText("normal");
        win->factorTable->item(tol, UncertaintyWindow::fcPriorMean)->setText("0.6");
        win->factorTable->item(tol, UncertaintyWindow::fcPriorSd)->setText("0.3");
        // Four walkers give the four chains the tests expect.
        win->walkersEdit->setValue(4);
        win->iterationsEdit->setValue(iterations);
        win->burnInEdit->setValue(burnIn);
        // A fixed seed makes repeated runs comparable. The command-line run that reuses the saved
        // plan must yield identical bytes.
        win->seedEdit->setText("3");
        // Two jobs here against --jobs 1 on the command line, so the byte-for-byte comparison also
        // shows that the draws do not depend on the job count.
        win->jobsEdit->setValue(2);
    }
    // Sampling runs on a worker thread, so QTRY keeps the event loop turning while it polls
    // isRunning for up to SamplingTimeout.
    void WaitForTheEnd() { QTRY_VERIFY_WITH_TIMEOUT(!win->isRunning(), SamplingTimeout); }
    // While sampling, Start is disabled and Cancel is enabled. Once sampling ends, the window must
    // hold its chains.
    void RunShortSampling() {
        ChooseShortPlan();
        win->startButton->click();
        QVERIFY(win->isRunning());
        QVERIFY(!win->startButton->isEnabled());
        QVERIFY(win->cancelButton->isEnabled());
        WaitForTheEnd();
        QVERIFY(win->chains().has_value());
    }
    // The kept draws of the window's chains file, chain by chain.
    QByteArray ExportChains(const QString& name) {
        f.prompts->AnswerFile(f.Path(name));
        win->exportChainsButton->click();
        return shell::ReadAll(f.Path(name));
    }

private slots:
    void init() {
        f.Start();
        win = f.app->uncertaintyWindow();
    }
    void cleanup() {
        // Closes a window left open by a test before the fixture stops, so no test inherits a
        // visible window.
        if (win->isVisible()) win->done(QDialog::Rejected);
        f.Stop();
    }

    // Uncertainty must come directly after Calibration in the Analysis menu. The & makes U its
    // mnemonic.
    void theMenuItemFollowsCalibration() {
        const QList<QAction*> items = AnalysisMenu(f.main->menuBar())->actions();
        const qsizetype calibration = items.indexOf(f.main->calibrationAction);
        QVERIFY(calibration >= 0);
        QCOMPARE(items.indexOf(f.main->uncertaintyAction), calibration + 1);
        QCOMPARE(f.main->uncertaintyAction->text(), QString("&Uncertainty..."));
    }

    // The window's plan saved, and the command line run on it: the same
    // chains and summary, byte for byte.
    void aSamplingRunsOnTheWorkerAndEqualsTheCommandLine() {
        SetUpForest();
        Open();
        // The observations already loaded in the output window are taken over as this window's
        // observations file.
        QCOMPARE(win->observationsEdit->text(), obs);
        RunShortSampling();
        const simvane::McmcChains& c = *win->chains();
        QCOMPARE(c.chains, 4);
        QCOMPARE(c.iterationsDone, 12);
        QVERIFY(!c.cancelled);

        // Live traces of every iteration, burn-in included; a histogram per
        // factor; the pair plot with its correlation; the diagnostics table.
        QCOMPARE(win->traceChart->graphCount(), 2 * 4);
        for (int g = 0; g < win->traceChart->graphCount(); ++g)
            QCOMPARE(win->traceChart->graph(g)->dataCount(), 12);
        QCOMPARE(win->histogramChart->plottableCount(), 2);
        QCOMPARE(win->pairChart->graphCount(), 1);
        // Only kept draws enter the pair plot: 4 chains × (12 − 4) = 32 points.
        QCOMPARE(win->pairChart->graph(0)->dataCount(), 4 * 8);
        QVERIFY2(win->pairLabel->text().startsWith("CWto against toL: r = "),
                 qPrintable(win->pairLabel->text()));
        // One summary row per sampled factor, with toL first, the same order as in the exported
        // header.
        QCOMPARE(win->summaryTable->rowCount(), 2);
        QCOMPARE(win->summaryTable->item(0, 0)->text(), QString("toL"));
        // Eight draws a chain cannot mix: the core's warnings, shown.
        QVERIFY2(win->warningsLabel->text().contains("R-hat is above 1.05"),
                 qPrintable(win->warningsLabel->text()));
        QVERIFY(win->warningsLabel->text().contains("The effective sample size is below 100"));

        const QByteArray chains = ExportChains("window.csv");
        const QByteArray summary = shell::ReadAll(f.Path("window.summary.csv"));
        QVERIFY(chains.startsWith("chain,iteration,toL,CWto,log_posterior"));
        const QString plan = f.Path("plan.json");
        f.prompts->AnswerFile(plan);
        win->savePlanButton->click();

        // Merged channels put the program's error output into readAll, which becomes the failure
        // message if the exit code is not 0.
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(SIMVANE_CLI,
                  {"mcmc", "--par", par, "--drivers", drr, "--start", "0", "--stop", "20", "--obs",
                   obs, "--plan", plan, "--out", f.Path("cli.csv"), "--jobs", "1"});
        QVERIFY(cli.waitForFinished(SamplingTimeout));
        QVERIFY2(cli.exitCode() == 0, cli.readAll().constData());
        // Both the chains file and its summary file must match the window's export byte for byte.
        QCOMPARE(shell::ReadAll(f.Path("cli.csv")), chains);
        QCOMPARE(shell::ReadAll(f.Path("cli.summary.csv")), summary);
    }

    // A plan file fills the fields, which give the same plan back; a refused
    // plan gives the reader's message and changes no field.
    void aLoadedPlanFillsTheFieldsAndARefusedOneNone() {
        SetUpForest();
        Open();
        const QString plan = f.Path("loaded.json");
        // The seed is the largest 64-bit unsigned value. The test checks that the seed field keeps
        // every digit of it.
        QVERIFY(shell::WriteAll(
            plan, R"({"sampler": "dram", "walkers": 3, "iterations": 50, "burn_in": 10, "thin": 2,
                "seed": 18446744073709551615,
                "parameters": {"toL": [0.1, 1.5], "CWto": {"range": [0.01, 0.25], "scale": "log"}},
                "priors": {"CWto": {"distribution": "lognormal", "meanlog": -3, "sdlog": 0.5},
                           "toL": {"distribution": "normal", "mean": 0.6, "sd": 0.2}}})"));
        f.prompts->AnswerFile(plan);
        win->loadPlanButton->click();
        QCOMPARE(win->samplerCombo->currentText(), QString("dram"));
        QCOMPARE(win->walkersEdit->value(), 3);
        QCOMPARE(win->iterationsEdit->value(), 50);
        QCOMPARE(win->burnInEdit->value(), 10);
        QCOMPARE(win->thinEdit->value(), 2);
        QCOMPARE(win->seedEdit->text(), QString("18446744073709551615"));
        // Exactly the plan's two parameters, toL and CWto, are ticked after loading.
        QCOMPARE(win->tickedSymbols().size(), 2);
        const int cwto = RowOf("CWto");
        QCOMPARE(win->factorTable->item(cwto, UncertaintyWindow::fcLog)->checkState(), Qt::Checked);
        QCOMPARE(
            static_cast<QComboBox*>(win->factorTable->cellWidget(cwto, UncertaintyWindow::fcPrior))
                ->currentText(),
            QString("lognormal"));

        // The plan is taken by value and its factors are sorted by symbol, so the factor order of
        // the file and of the fields cannot affect the comparison below.
        auto sorted = [](simvane::SamplingPlan p) {
            std::sort(p.factors.begin(), p.factors.end(),
                      [](const auto& a, const auto& b) { return a.symbol < b.symbol; });
            return p;
        };
        // Both plans go through the core's own readers, so the fields must yield the same plan as
        // the file and not merely the same display text.
        const simvane::SamplingPlan file =
            sorted(simvane::ReadSamplingPlanFile(StdStr(plan), f.app->md));
        const simvane::SamplingPlan fields =
            sorted(simvane::ReadSamplingPlan(win->planJson(), f.app->md));
        QCOMPARE(fields.factors.size(), file.factors.size());
        for (std::size_t k = 0; k < file.factors.size(); ++k) {
            const simvane::SampledFactor &a = fields.factors[k], &b = file.factors[k];
            QCOMPARE(a.symbol, b.symbol);
            QCOMPARE(a.bounds.low, b.bounds.low);
            QCOMPARE(a.bounds.high, b.bounds.high);
            QCOMPARE(a.bounds.scale, b.bounds.scale);
            QCOMPARE(a.prior.kind, b.prior.kind);
            QCOMPARE(a.prior.mean, b.prior.mean);
            QCOMPARE(a.prior.sd, b.prior.sd);
        }
        // Iterations and burn-in are not compared here; their widgets were checked directly above.
        QCOMPARE(fields.settings.sampler, file.settings.sampler);
        QCOMPARE(fields.settings.walkers, file.settings.walkers);
        QCOMPARE(fields.settings.seed, file.settings.seed);
        QCOMPARE(fields.settings.thin, file.settings.thin);

        const QString bad = f.Path("bad.json");
        // The sampler name "slice" is refused. Had the plan been applied anyway, qC would be
        // ticked, which the checks below rule out.
        QVERIFY(shell::WriteAll(bad, R"({"sampler": "slice", "parameters": {"qC": [0.1, 1]}})"));
        f.prompts->AnswerFile(bad);
        // The message box is answered in advance because the refusal shows a modal message.
        f.prompts->AnswerMessage(PromptButton::Ok);
        win->loadPlanButton->click();
        // The reader's message is shown with its "plan: sampler:" prefix, and it is the only
        // message shown.
        QCOMPARE(f.prompts->Texts(), QStringList{"plan: sampler: must be one of ensemble, dram"});
        QCOMPARE(win->samplerCombo->currentText(), QString("dram"));
        QCOMPARE(win->factorTable->item(RowOf("qC"), UncertaintyWindow::fcUse)->checkState(),
                 Qt::Unchecked);
    }

    void cancelKeepsACompleteSmallerChain() {
        SetUpForest();
        Open();
        // A million iterations with no burn-in cannot finish within the timeout, so the run is
        // still going when Cancel is pressed. Waiting for progress of at least 3 guarantees there
        // are draws to keep.
        ChooseShortPlan(1000000, 0);
        win->startButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(win->sampleProgress->value() >= 3, SamplingTimeout);
        win->cancelButton->click();
        WaitForTheEnd();
        const simvane::McmcChains& c = *win->chains();
        QVERIFY(c.cancelled);
        QVERIFY(c.iterationsDone >= 3 && c.iterationsDone < 1000000);
        // The iteration list and each chain's draw matrix all have iterationsDone rows, so no
        // chain keeps a part of an iteration the others lack.
        QCOMPARE(static_cast<int>(c.iterations.size()), c.iterationsDone);
        for (const simvane::RunMatrix& m : c.draws)
            QCOMPARE(static_cast<int>(m.Rows()), c.iterationsDone);
        QVERIFY2(win->statusLabel->text().contains("Cancelled: the draws so far are kept."),
                 qPrintable(win->statusLabel->text()));
        // Every chain's kept draws written, the last chain's last iteration last.
        const QList<QByteArray> lines = ExportChains("cut.csv").trimmed().split('\n');
        // One header line plus one line per chain per iteration. For example, 5 iterations done
        // gives 1 + 4 × 5 = 21 lines.
        QCOMPARE(lines.size(), 1 + 4 * c.iterationsDone);
        // Chains are numbered from 1 in the file, so chain 4 at iteration iterationsDone comes
        // last.
        QVERIFY(lines.last().startsWith("4," + QByteArray::number(c.iterationsDone) + ","));
    }

    void applySetsTheParametersToThePosteriorMedians() {
        SetUpForest();
        Open();
        RunShortSampling();
        simvane::ModelData& md = f.app->md;
        // Row r of the factor table corresponds to md.par[r + 1], so one is added to reach the
        // parameter.
        const int toL = RowOf("toL") + 1, cwto = RowOf("CWto") + 1;
        // Applying must be what marks the parameter file as changed; it was unchanged before the
        // click.
        QVERIFY(!md.NeedToSavePar);
        win->applyButton->click();
        // The summaries keep the table's order, so index 0 is toL and index 1 is CWto. Each
        // parameter takes its posterior median.
        QCOMPARE(md.par[toL].value, win->summaries()[0].q50);
        QCOMPARE(md.par[cwto].value, win->summaries()[1].q50);
        QVERIFY(md.NeedToSavePar);
        // The Value column shows the new value in the same general format, digits and number
        // format as the model uses.
        QCOMPARE(win->factorTable->item(RowOf("toL"), UncertaintyWindow::fcValue)->text(),
                 QStr(simvane::FormatGeneral(md.par[toL].value, simvane::DriverDigits, md.numfmt)));
    }

    void bandsAreShadedBehindTheSeriesAndGoAway() {
        SetUpForest();
        TFmDisplayOutput* out = f.app->FmDisplayOutput;
        out->AutoShowChart = false;
        // The model is run and Vegetation C is drawn first, so the counts taken next form the
        // baseline without bands.
        f.main->BtnRun->click();
        QTRY_VERIFY(f.app->md.RunComplete);
        out->LbxSeriesSelect->findItems("Vegetation C", Qt::MatchExactly)
            .first()
            ->setSelected(true);
        out->BtnUpdateChart->click();
        QCustomPlot* chart = out->ChOutput;
        const int plottables = chart->plottableCount();
        const int layers = chart->layerCount();
        // The observations' graphs are made afresh with the chart: compared by
        // kind, legend name and layer.
        auto drawn = [chart] {
            QStringList names;
            for (int i = 0; i < chart->plottableCount(); ++i) {
                QCPAbstractPlottable* p = chart->plottable(i);
                names << QString(p->metaObject()->className()) + " " +
                             (chart->legend->hasItemWithPlottable(p) ? p->name() : QString()) +
                             " on " + p->layer()->name();
            }
            return names;
        };
        const QStringList before = drawn();
        QVERIFY(before.contains("ChartGraph Vegetation C on main"));
        QVERIFY(before.contains("QCPGraph Vegetation C observed on main"));

        Open();
        RunShortSampling();
        // Hide Bands stays disabled until bands are shown.
        QVERIFY(!win->hideBandsButton->isEnabled());
        // Six posterior draws are used for the bands. Computing them is another worker job, so the
        // window reports that it is running.
        win->bandDrawsEdit->setValue(6);
        win->showBandsButton->click();
        QVERIFY(win->isRunning());
        WaitForTheEnd();
        QVERIFY(out->bands->isShown());
        QCOMPARE(out->bands->bands().draws, std::size_t{6});
        // Two shaded bands (two edges each) and the median, under the series.
        QCOMPARE(chart->plottableCount(), plottables + 5);
        QCOMPARE(out->bands->graphs.size(), std::size_t{5});
        QCPLayer* series = out->ChOutputLineSeries[0]->layer();
        for (QCPGraph* g : out->bands->graphs) {
            // QCustomPlot draws layers in index order, so a lower index than the series' layer
            // puts the bands behind the lines.
            QVERIFY(g->layer()->index() < series->index());
            QCOMPARE(g->dataCount(), static_cast<int>(out->bands->bands().times.size()));
        }
        // Graph 1 fills down to graph 0, so these two are the outer band's edges used in the check
        // below.
        QVERIFY(out->bands->graphs[1]->channelFillGraph() == out->bands->graphs[0]);
        // The median lies within the outer band.
        const QCPGraph* low = out->bands->graphs[0];
        const QCPGraph* median = out->bands->graphs[4];
        const QCPGraph* high = out->bands->graphs[1];
        for (int k = 0; k < median->dataCount(); ++k) {
            QVERIFY(low->data()->at(k)->value <= median->data()->at(k)->value);
            QVERIFY(median->data()->at(k)->value <= high->data()->at(k)->value);
        }
        // The chart rebuilt keeps them; Hide Bands gives the chart as it was.
        out->BtnUpdateChart->click();
        // Rebuilding the chart puts the bands back, with the same five plottables.
        QCOMPARE(chart->plottableCount(), plottables + 5);
        QVERIFY(win->hideBandsButton->isEnabled());
        win->hideBandsButton->click();
        QCOMPARE(chart->plottableCount(), plottables);
        // After hiding, the chart has the same plottables, legend names and layers as before the
        // bands appeared.
        QCOMPARE(drawn(), before);

        // A new run takes them away as well.
        win->showBandsButton->click();
        WaitForTheEnd();
        QCOMPARE(chart->plottableCount(), plottables + 5);
        // Shown bands add one layer to the chart.
        QCOMPARE(chart->layerCount(), layers + 1);
        // A new model run makes the bands stale, so it removes them and their plottables.
        f.main->BtnRun->click();
        QTRY_VERIFY(f.app->md.RunComplete);
        QVERIFY(!out->bands->isShown());
        QCOMPARE(chart->plottableCount(), plottables);
    }

    // Each row gives whether observations are loaded, the text put in toL's lower bound (whose
    // upper bound is 1.5), and the single message expected.
    void refusals_data() {
        QTest::addColumn<bool>("observations");
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("message");
        QTest::newRow("no observations")
            << false << "0.1"
            << "Choose an observations file first (Observations... here, or Chart > "
               "Observations... in the output window).";
        QTest::newRow("bounds the wrong way round")
            << true << "2"
            << "plan: parameters.toL.range: the lower bound must be below the upper bound";
        QTest::newRow("a bound that is no number") << true << "low"
                                                   << "toL: the lower bound is not a number";
    }
    void refusals() {
        QFETCH(bool, observations);
        QFETCH(QString, low);
        QFETCH(QString, message);
        SetUpForest(observations);
        Open();
        ChooseShortPlan();
        win->factorTable->item(RowOf("toL"), UncertaintyWindow::fcLow)->setText(low);
        f.prompts->AnswerMessage(PromptButton::Ok);
        win->startButton->click();
        // A refused start never reaches the worker, and exactly the expected message is shown.
        QVERIFY(!win->isRunning());
        QCOMPARE(f.prompts->Texts(), QStringList{message});
    }

    // The chains start from the calibration window's result, which must be
    // of the factors ticked here.
    void startingFromTheCalibrationTakesItsFactors() {
        SetUpForest();
        Open();
        ChooseShortPlan();
        // Starting from the calibration fails first, because the calibration window has no result
        // yet.
        win->fromCalibrationCheckBox->setChecked(true);
        f.prompts->AnswerMessage(PromptButton::Ok);
        win->startButton->click();
        QVERIFY(!win->isRunning());
        QCOMPARE(f.prompts->Texts(),
                 QStringList{"The calibration window has no result to start from. Calibrate the "
                             "same factors first (Analysis > Calibration...), or start from the "
                             "plan's values."});

        CalibrationWindow* calibration = f.app->calibrationWindow();
        // WhileOpen opens the calibration window through its menu action and runs the search while
        // it is open. The search fits only toL, capped at 20 evaluations.
        shell::WhileOpen(
            calibration, [this] { f.main->calibrationAction->trigger(); },
            [calibration] {
                for (int r = 0; r < calibration->factorTable->rowCount(); ++r)
                    if (calibration->factorTable->item(r, CalibrationWindow::fcSymbol)->text() ==
                        "toL")
                        calibration->factorTable->item(r, CalibrationWindow::fcFit)
                            ->setCheckState(Qt::Checked);
                calibration->maxEvaluationsEdit->setValue(20);
                calibration->startButton->click();
                QTRY_VERIFY_WITH_TIMEOUT(!calibration->isRunning(), SamplingTimeout);
            });
        QVERIFY(calibration->result().has_value());
        // Earlier texts are cleared so the next comparison sees only the new refusal.
        f.prompts->Clear();
        f.prompts->AnswerMessage(PromptButton::Ok);
        win->startButton->click();
        QVERIFY(!win->isRunning());
        QCOMPARE(f.prompts->Texts(),
                 QStringList{"The calibration searched other factors (toL) than those ticked "
                             "here. Tick the same ones, or start from the plan's values."});

        // Unticking CWto leaves toL alone, which matches the calibration's factors. No message is
        // queued because this start is expected to succeed.
        win->factorTable->item(RowOf("CWto"), UncertaintyWindow::fcUse)
            ->setCheckState(Qt::Unchecked);
        win->startButton->click();
        WaitForTheEnd();
        QVERIFY(win->chains().has_value());
        QCOMPARE(win->chains()->iterationsDone, 12);
    }

    void everyPlotIsExportedAsAnImage() {
        SetUpForest();
        Open();
        RunShortSampling();
        // The first three tabs are exported one by one, each to its own file.
        for (int tab = 0; tab < 3; ++tab) {
            win->tabs->setCurrentIndex(tab);
            const QString file = f.Path(QString("plot%1.png").arg(tab));
            f.prompts->AnswerFile(file);
            // The size dialog is accepted as it comes.
            QTimer::singleShot(0, [] {
                QWidget* modal = QApplication::activeModalWidget();
                QVERIFY(modal != nullptr);
                modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            win->exportPlotButton->click();
            // A width above zero shows the file was written as a readable image.
            QVERIFY2(QImage(file).width() > 0, qPrintable(file));
        }
    }
};

// Q_OBJECT is declared in this source file, so the moc output must be included after it.
SIMVANE_GUI_TEST_MAIN(TestUncertainty)
#include "tst_uncertainty.moc"
