// Observations in the output window: loading them from the Chart menu, their
// points and bars over the chart, the chart untouched without them, and the
// fit table after a run.
#include <qcustomplot.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <memory>

#include "display.h"
#include "modeldata.h"
#include "numtext.h"
#include "observations.h"
#include "obsoverlay.h"
#include "shellfixture.h"
#include "testmain.h"

namespace {

// Observations of Vegetation C (BC) with an sd on two of three, and of
// Available N (EN) without any; the last BC lies beyond the stored rows.
const QByteArray GoodObservations =
    "# two variables\n"
    "time,variable,value,sd\n"
    "5,BC,5.25,0.5\n"
    "15,BC,6.75,\n"
    "20,BC,8,0.25\n"
    "10,EN,2.5\n"
    "0,EN,0.5\n"
    "100,BC,9,1\n";

}  // namespace

// Each test slot gets a fresh app, prompt script and temporary directory from init(), so no test
// sees another's loaded observations or stored rows.
class TestObservations : public QObject {
    Q_OBJECT

private:
    // Holds the answers the tests queue for file and message prompts; cleanup() requires every
    // queued answer to have been used.
    std::unique_ptr<ScriptedPrompts> prompts;
    // Built over *prompts, so cleanup() drops it before prompts.
    std::unique_ptr<SimvaneApp> app;
    // Holds the CSV files written by File(); they are removed when the directory is reset in
    // cleanup().
    std::unique_ptr<QTemporaryDir> dir;
    // Both pointers point into app and are set again in init(), so they are valid only while that
    // test's app lives.
    TFmDisplayOutput* out = nullptr;
    ObservationsOverlay* overlay = nullptr;

    // Rows at times 0, 10, 20: Vegetation C 5, 6, 7 and Available N 1, 2, 3.
    void StoreRows() {
        // Each pass takes fresh copies of md's drive, stat and proc arrays and changes only the
        // copies' stat[1] and stat[16]. StoreResults records them at time 10*i, so pass i=2 stores
        // 7 and 3 at time 20.
        simvane::ModelData& md = app->md;
        for (int i = 0; i < 3; ++i) {
            auto drive = md.drive;
            auto stat = md.stat;
            auto proc = md.proc;
            stat[1].value = 5 + i;
            stat[16].value = 1 + i;
            app->results.StoreResults(md, 10.0 * i, drive, stat, proc);
        }
    }
    // Selects by exact name and assumes each one is in the list, since first() on an empty match
    // would fail. The Update click is what draws the chart the tests inspect.
    void PlotBothSeries() {
        for (const QString name : {"Vegetation C", "Available N"})
            out->LbxSeriesSelect->findItems(name, Qt::MatchExactly).first()->setSelected(true);
        out->BtnUpdateChart->click();
    }
    // Writing the same name twice overwrites the earlier file in the test's directory.
    QString File(const QString& name, const QByteArray& text) {
        const QString path = dir->filePath(name);
        shell::WriteAll(path, text);
        return path;
    }
    // The path must be queued before the trigger, because the action asks for its file through the
    // open-file prompt, which takes the next queued answer.
    void LoadThroughMenu(const QString& path) {
        prompts->AnswerFile(path);
        overlay->observationsAction->trigger();
    }
    // QCustomPlot keeps graph data sorted by key, so the list comes out in time order whatever
    // order the file had.
    static QList<QPointF> PointsOf(const QCPGraph* g) {
        QList<QPointF> points;
        for (const auto& p : *g->data()) points << QPointF(p.key, p.value);
        return points;
    }
    // Only the upper extent of each bar is collected, in the container's order.
    static QList<double> ErrorsOf(const QCPErrorBars* bars) {
        QList<double> errors;
        for (const auto& e : *bars->data()) errors << e.errorPlus;
        return errors;
    }
    // Rendered off-screen at a fixed size, so two calls can be compared pixel for pixel.
    QImage ChartImage() const { return out->ChOutput->toPixmap(600, 400).toImage(); }

private slots:
    // Qt Test runs this before every test function.
    void init() {
        prompts = std::make_unique<ScriptedPrompts>();
        FailOnUnexpectedPrompts(*prompts);
        app = std::make_unique<SimvaneApp>(*prompts);
        dir = std::make_unique<QTemporaryDir>();
        out = app->FmDisplayOutput;
        overlay = out->observations;
    }
    // Fails the test if any scripted answer was left unused, then tears down in dependency order.
    void cleanup() {
        QCOMPARE(prompts->Pending(), 0);
        app.reset();
        prompts.reset();
        dir.reset();
    }

    // Loading only through the menu, the Clear action must still be disabled before it.
    void observationsAreDrawnInTheSeriesColourWithTheirBars() {
        StoreRows();
        PlotBothSeries();
        QVERIFY(!overlay->clearObservationsAction->isEnabled());
        LoadThroughMenu(File("obs.csv", GoodObservations));
        // A menu load asks exactly one question, the file to open.
        QCOMPARE(prompts->calls.size(), 1);
        QCOMPARE(prompts->calls[0].type, ScriptedPrompts::CallType::OpenFile);

        // Series 1 is Available N (hollow black), series 2 Vegetation C (red).
        QCOMPARE(overlay->pointGraphs.size(), std::size_t{2});
        const QCPGraph* en = overlay->pointGraphs[0];
        const QCPGraph* bc = overlay->pointGraphs[1];
        QCOMPARE(en->name(), QString("Available N observed"));
        QCOMPARE(bc->name(), QString("Vegetation C observed"));
        QCOMPARE(en->scatterStyle().pen().color(), QColor(Qt::black));
        QCOMPARE(bc->scatterStyle().pen().color(), QColor(Qt::red));
        // The file lists EN at 10 before EN at 0, yet the points come out as 0 then 10.
        QCOMPARE(PointsOf(en), (QList<QPointF>{{0, 0.5}, {10, 2.5}}));
        QCOMPARE(PointsOf(bc), (QList<QPointF>{{5, 5.25}, {15, 6.75}, {20, 8}, {100, 9}}));
        // Bars only where an sd is given: none for Available N.
        QCOMPARE(overlay->errorBars.size(), std::size_t{1});
        QCOMPARE(overlay->errorBars[0]->pen().color(), QColor(Qt::red));
        QCOMPARE(ErrorsOf(overlay->errorBars[0]), (QList<double>{0.5, 0.25, 1}));
        // The two model series plus the two observed point graphs; the bars add no legend items.
        QCOMPARE(out->ChOutput->legend->itemCount(), 4);
        // The automatic ranges take in every observation and its bar.
        QVERIFY(out->ChOutput->xAxis->range().contains(100));
        QVERIFY(out->ChOutput->yAxis->range().contains(10));

        // Relative change divides by the series' first value, bars included;
        // cumulative change subtracts it.
        out->RbChartValues[1]->setChecked(true);
        // Vegetation C's first stored value is 5, so 5.25 becomes 1.05 and the 0.5 bar becomes
        // 0.1.
        out->BtnUpdateChart->click();
        QCOMPARE(PointsOf(overlay->pointGraphs[1]).first(), QPointF(5, 5.25 / 5));
        QCOMPARE(ErrorsOf(overlay->errorBars[0]).first(), 0.5 / 5);
        // Available N's first value is 1, so 0.5 and 2.5 become -0.5 and 1.5.
        out->RbChartValues[2]->setChecked(true);
        out->BtnUpdateChart->click();
        QCOMPARE(PointsOf(overlay->pointGraphs[0]), (QList<QPointF>{{0, -0.5}, {10, 1.5}}));

        // Observations are placed by time: against another x column none is drawn.
        out->XAxis = "Available N";
        out->BtnUpdateChart->click();
        // The legend falls back to the two model series.
        QVERIFY(overlay->pointGraphs.empty());
        QCOMPARE(out->ChOutput->legend->itemCount(), 2);
    }

    // Available P has no rows in the file. The load still counts as loaded even though nothing of
    // it is drawn.
    void aSeriesWithoutObservationsGetsNoPoints() {
        StoreRows();
        out->LbxSeriesSelect->findItems("Available P", Qt::MatchExactly).first()->setSelected(true);
        out->BtnUpdateChart->click();
        // Called directly, not through the menu, so no file prompt is asked or queued.
        overlay->load(File("obs.csv", GoodObservations));
        QVERIFY(overlay->pointGraphs.empty());
        QVERIFY(overlay->isLoaded());
    }

    // Each row is one refused file paired with the exact error text the prompt must show.
    void aRefusedFileIsReportedAndChangesNothing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Only the case differs from the known symbol, and the message names the matching one.
        QTest::newRow("unknown variable")
            << QByteArray("time,variable,value\n1,BC,2\n2,Bc,3\n")
            << "Observations file, line 3: unknown variable \"Bc\"; names and symbols are "
               "case-sensitive: \"BC\"";
        QTest::newRow("sd not positive")
            << QByteArray("time,variable,value,sd\n1,BC,2,0\n")
            << "Observations file, line 2: the sd must be greater than 0";
        QTest::newRow("no observations") << QByteArray("time,variable,value\n")
                                         << "Observations file: the file holds no observations";
    }
    // A good file is loaded first, so a refused load must leave its points, picture, file name and
    // fit table as they were.
    void aRefusedFileIsReportedAndChangesNothing() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        StoreRows();
        PlotBothSeries();
        const QString good = File("good.csv", GoodObservations);
        overlay->load(good);
        const QList<QPointF> before = PointsOf(overlay->pointGraphs[1]);
        const QImage image = ChartImage();

        // Two answers are queued: the bad file's path, then OK on the error box that follows.
        prompts->AnswerFile(File("bad.csv", text));
        prompts->AnswerMessage(PromptButton::Ok);
        overlay->observationsAction->trigger();
        QCOMPARE(prompts->calls.last().kind, PromptKind::Error);
        QCOMPARE(prompts->calls.last().text, message);
        QCOMPARE(overlay->fileName(), good);
        QCOMPARE(overlay->pointGraphs.size(), std::size_t{2});
        QCOMPARE(PointsOf(overlay->pointGraphs[1]), before);
        QCOMPARE(ChartImage(), image);
        // BC and EN from the good file stay in the fit table.
        QCOMPARE(overlay->fitTable->rowCount(), 2);
    }

    void withoutObservationsTheChartIsAsBefore() {
        StoreRows();
        PlotBothSeries();
        // The count with both series drawn must come back exactly after the observations are
        // cleared.
        const int plottables = out->ChOutput->plottableCount();
        QCOMPARE(plottables, 10);
        const QImage plain = ChartImage();
        const QCPRange x = out->ChOutput->xAxis->range(), y = out->ChOutput->yAxis->range();
        // The fit panel is shown only while observations are loaded.
        QVERIFY(!overlay->fitPanel->isVisibleTo(out));

        overlay->load(File("obs.csv", GoodObservations));
        QVERIFY(out->ChOutput->plottableCount() > plottables);
        QVERIFY(ChartImage() != plain);
        QVERIFY(overlay->fitPanel->isVisibleTo(out));

        // Clearing must restore the plottable count, both axis ranges and the picture exactly.
        overlay->clearObservationsAction->trigger();
        QVERIFY(!overlay->isLoaded());
        QVERIFY(!overlay->clearObservationsAction->isEnabled());
        QCOMPARE(out->ChOutput->plottableCount(), plottables);
        QCOMPARE(out->ChOutput->xAxis->range(), x);
        QCOMPARE(out->ChOutput->yAxis->range(), y);
        QCOMPARE(ChartImage(), plain);
        QVERIFY(!overlay->fitPanel->isVisibleTo(out));
        // Updating again after the clear draws nothing of them either.
        out->BtnUpdateChart->click();
        QCOMPARE(ChartImage(), plain);
    }

    // Loaded before any rows are stored, the table is empty and the label says why.
    void theFitTableShowsTheCoreStatistics() {
        overlay->load(File("obs.csv", GoodObservations));
        QCOMPARE(overlay->fitLabel->text(),
                 QString("Fit to the observations of obs.csv: no results in memory"));
        QCOMPARE(overlay->fitTable->rowCount(), 0);

        StoreRows();
        // The fit table is rebuilt only on RefreshTable, not by StoreRows itself.
        out->RefreshTable();
        QCOMPARE(overlay->fitTable->rowCount(), 2);
        // Rows stored by no run: each is taken at its time + 1, and the title says so.
        QCOMPARE(overlay->fitLabel->text(),
                 QString("Fit to the observations of obs.csv (no run description gives the "
                         "file's time step: each row is taken at its time + 1)"));
        // Serves as the reference the table's texts are checked against.
        const std::vector<simvane::FitStats> fit =
            simvane::ComputeFit(overlay->observations(), app->results);
        // By hand, the rows at 1, 11 and 21: BC model 5.4, 6.4, 6.9 against
        // 5.25, 6.75, 8 (the one at 100 lies outside); EN model 1.9 against
        // 2.5 (the one at 0 lies before the first row).
        QCOMPARE(fit[0].n, 3);
        // Bias is model minus observed: 5.4-5.25 = 0.15, 6.4-6.75 = -0.35 and 6.9-8 = -1.1, over 3
        // points.
        QCOMPARE(fit[0].bias, (0.15 - 0.35 - 1.1) / 3);
        QCOMPARE(fit[1].n, 1);
        // With a single point, the RMSE is |1.9-2.5| = 0.6.
        QCOMPARE(fit[1].rmse, 0.6);
        const simvane::NumFormat& fmt = app->md.numfmt;
        // Formats with the same FormatGeneral call and the same argument 8 as the table, so the
        // texts match digit for digit.
        auto text = [&fmt](double x) { return QStr(simvane::FormatGeneral(x, 8, fmt)); };
        const QStringList header = {"Variable", "n",   "Bias",    "RMSE",
                                    "NRMSE",    "NSE", "R\u00B2", "Outside the run"};
        for (int c = 0; c < header.size(); ++c)
            QCOMPARE(overlay->fitTable->horizontalHeaderItem(c)->text(), header[c]);
        for (int v = 0; v < 2; ++v) {
            const simvane::FitStats& s = fit[static_cast<std::size_t>(v)];
            const QStringList expected = {v == 0 ? "BC" : "EN", QString::number(s.n),
                                          text(s.bias),         text(s.rmse),
                                          text(s.nrmse),        text(s.nse),
                                          text(s.r2),           QString::number(s.outside)};
            for (int c = 0; c < expected.size(); ++c)
                QCOMPARE(overlay->fitTable->item(v, c)->text(), expected[c]);
        }
        // Literal spot checks that do not rest on the lambda: one BC observation at 100 and one EN
        // observation at 0 lie outside the run.
        QCOMPARE(overlay->fitTable->item(0, 7)->text(), QString("1"));
        QCOMPARE(overlay->fitTable->item(1, 3)->text(), QString("0.6"));
        QCOMPARE(overlay->fitTable->item(1, 7)->text(), QString("1"));
    }

    // Runs a real model through its own fixture. File() still writes into the temporary directory
    // made by init().
    void theFitFollowsARun() {
        shell::Fixture f;
        f.Start();
        const QString par = f.CopyExample("forest.par");
        const QString drr = f.CopyExample("constant.drr");
        f.SetUp(par, drr, f.Path("forest.out"), 0, 20);
        TFmDisplayOutput* display = f.app->FmDisplayOutput;
        // Keeps the run from opening the window itself, so the test opens it inside WhileOpen.
        display->AutoShowChart = false;
        display->observations->load(File("obs.csv", "time,variable,value\n5,BC,1\n10,BC,2\n"));
        f.main->BtnRun->click();
        // The run finishes through the event loop, so the check is polled until RunComplete is
        // set.
        QTRY_VERIFY(f.app->md.RunComplete);
        // Shown after the run, the window holds the run's fit.
        shell::WhileOpen(
            display, [display] { display->ShowOutput(simvane::TDisplayStyle::dsChart); },
            [&] {
                QCOMPARE(display->observations->fitLabel->text(),
                         QString("Fit to the observations of obs.csv"));
                QCOMPARE(display->observations->fitTable->rowCount(), 1);
                const std::vector<simvane::FitStats> fit =
                    simvane::ComputeFit(display->observations->observations(), f.app->results);
                // Column 1 is n: both observations, at 5 and 10, are counted.
                QCOMPARE(display->observations->fitTable->item(0, 1)->text(), QString("2"));
                QCOMPARE(display->observations->fitTable->item(0, 3)->text(),
                         QStr(simvane::FormatGeneral(fit[0].rmse, 8, f.app->md.numfmt)));
            });
        f.Stop();
    }
};

SIMVANE_GUI_TEST_MAIN(TestObservations)
#include "tst_observations.moc"
