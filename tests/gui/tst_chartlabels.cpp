// What the output window's chart says it shows: the default chart exactly as
// it always looked; with Chart → Descriptive Labels off, the y axis and
// legend as they always were, and on, the relative and cumulative modes named
// on the y axis and a legend of only the series with points; the difference
// mode naming both runs either way.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

#include "display.h"
#include "frontend.h"
#include "obsoverlay.h"
#include "reloaddlg.h"
#include "runspanel.h"
#include "shellfixture.h"
#include "testmain.h"

namespace {

QStringList LegendNames(const QCustomPlot* plot) {
    QStringList names;
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i)))
            names << item->plottable()->name();
    return names;
}

}  // namespace

class TestChartLabels : public QObject {
    Q_OBJECT

private:
    shell::Fixture f;
    SimvaneApp* app = nullptr;
    TFmDisplayOutput* out = nullptr;

    // Stores rows at times 0, 10, 20, ...: Vegetation C and Available N from
    // the lists, every other value the row's index.
    void StoreRows(const QList<double>& vegC, const QList<double>& availN) {
        simvane::ModelData& md = app->md;
        for (int i = 0; i < vegC.size(); ++i) {
            auto drive = md.drive;
            auto stat = md.stat;
            auto proc = md.proc;
            for (int k = 1; k <= md.ModelDef.numdrive; ++k) drive[k].value = i;
            for (int k = 1; k <= md.ModelDef.numstate; ++k) stat[k].value = i;
            for (int k = 1; k <= md.ModelDef.numprocess; ++k) proc[k].value = i;
            stat[1].value = vegC[i];
            stat[16].value = availN[i];
            app->results.StoreResults(md, 10.0 * i, drive, stat, proc);
        }
    }
    void Select(const QStringList& names) {
        for (const QString& n : names) {
            const auto found = out->LbxSeriesSelect->findItems(n, Qt::MatchExactly);
            QVERIFY2(!found.isEmpty(), qPrintable(n));
            found.first()->setSelected(true);
        }
    }

    // A run of the example forest, then a rerun with the first parameter changed.
    void RunAndRerun() {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("forest.out"), 1,
                5);
        QVERIFY(app->md.ReadyToRun);
        app->FmShellMain->BtnRunClick();
        app->DlgReload->CbParams->setChecked(false);
        app->md.par[1].value += 1;
        f.prompts->AnswerMessage(PromptButton::Yes);
        out->BtnRunClick();
        QCOMPARE(app->runs.Runs().size(), std::size_t{2});
    }
    RunsPanel* Panel() {
        out->runsPanelAction->trigger();
        return out->runsPanel;
    }
    void Tick(RunsPanel* panel, int number) {
        for (int i = 0; i < panel->list->count(); ++i)
            if (panel->list->item(i)->data(Qt::UserRole).toInt() == number)
                panel->list->item(i)->setCheckState(Qt::Checked);
    }
    QString Unit(const QString& series) const {
        return QString::fromStdString(
            app->results.HeaderCell(out->GetColumnNumber(series.toStdString()), 2));
    }

private slots:
    void init() {
        f.Start();
        app = f.app.get();
        out = app->FmDisplayOutput;
        out->AutoShowChart = false;
    }
    void cleanup() { f.Stop(); }

    // Actual values with no run ticked: the chart as it always was, to the
    // pixel (the reference was drawn before the labels of the other modes
    // existed), with an empty y axis title and the series' names in the legend.
    void theDefaultChartLooksAsItAlwaysDid() {
        StoreRows({5, 6, 7.5, 7, 6.25, 8}, {1, 2, 3, 2.5, 1.5, 1});
        Select({"Vegetation C", "Available N"});
        out->BtnUpdateChart->click();
        QCOMPARE(LegendNames(out->ChOutput), (QStringList{"Available N", "Vegetation C"}));
        QVERIFY(out->ChOutput->yAxis->label().isEmpty());
        const QImage drawn =
            out->ChOutput->toPixmap(640, 420, 1.0).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage reference = QImage(QStringLiteral(SIMVANE_GUI_TEST_DATA "/default-chart.png"))
                                     .convertToFormat(QImage::Format_RGB32);
        if (drawn != reference) {
            const QString seen = QDir::temp().filePath("default-chart-drawn.png");
            drawn.save(seen);
            QFAIL(qPrintable("The default chart differs from the reference; drawn: " + seen));
        }
    }

    // Chart → Descriptive Labels is off at first and keeps the chart's own
    // labels: no y axis title for the table's series in any mode, the shared
    // unit while kept runs are ticked. On, relative and cumulative change name
    // themselves on the y axis. The legend keeps the series' names either way.
    void theLabelsFollowTheDescriptiveChoice_data() {
        QTest::addColumn<bool>("descriptive");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QStringList>("series");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("legend");
        const QString minus = QString::fromUtf8("\u2212");
        const QString dash = QString::fromUtf8(" \u2014 ");
        const QStringList one{"Vegetation C"}, two{"Available N", "Vegetation C"};
        const QStringList withRuns{"Vegetation C", "Vegetation C" + dash + "Run 2",
                                   "Vegetation C" + dash + "Run 1"};
        QTest::newRow("off, actual") << false << 0 << false << one << "" << one;
        QTest::newRow("off, relative") << false << 1 << false << one << "" << one;
        QTest::newRow("off, cumulative") << false << 2 << false << two << "" << two;
        QTest::newRow("off, actual with runs") << false << 0 << true << one << "UNIT" << withRuns;
        QTest::newRow("off, relative with runs") << false << 1 << true << one << "UNIT" << withRuns;
        QTest::newRow("on, actual") << true << 0 << false << one << "" << one;
        QTest::newRow("on, relative, one series")
            << true << 1 << false << one << "Vegetation C, relative change (y/y0)" << one;
        QTest::newRow("on, relative, two series")
            << true << 1 << false << two << "Relative change (y/y0)" << two;
        QTest::newRow("on, cumulative, one series")
            << true << 2 << false << one
            << "Vegetation C, cumulative change (y " + minus + " y0) [UNIT]" << one;
        QTest::newRow("on, actual with runs") << true << 0 << true << one << "UNIT" << withRuns;
        QTest::newRow("on, relative with runs")
            << true << 1 << true << one << "Vegetation C, relative change (y/y0)" << withRuns;
    }
    void theLabelsFollowTheDescriptiveChoice() {
        QFETCH(bool, descriptive);
        QFETCH(int, mode);
        QFETCH(bool, runs);
        QFETCH(QStringList, series);
        QFETCH(QString, title);
        QFETCH(QStringList, legend);
        QVERIFY(!out->descriptiveLabelsAction->isChecked());
        out->descriptiveLabelsAction->setChecked(descriptive);
        if (runs) {
            RunAndRerun();
            RunsPanel* panel = Panel();
            Tick(panel, 1);
            Tick(panel, 2);
        } else {
            StoreRows({5, 6, 7}, {1, 2, 3});
        }
        title.replace("UNIT", Unit("Vegetation C"));
        Select(series);
        out->RbChartValues[static_cast<std::size_t>(mode)]->setChecked(true);
        out->BtnUpdateChart->click();
        QCOMPARE(out->ChOutput->yAxis->label(), title);
        QCOMPARE(LegendNames(out->ChOutput), legend);
        // Back to actual values: the title goes again, or names the unit of the runs.
        out->RbChartValues[0]->setChecked(true);
        out->BtnUpdateChart->click();
        QCOMPARE(out->ChOutput->yAxis->label(), runs ? Unit("Vegetation C") : QString());
    }

    // The item follows the Chart menu's own items and those for observations.
    void theDescriptiveItemEndsTheChartMenu() {
        QMenu* chart = nullptr;
        for (QAction* a : out->MainMenu->actions())
            if (a->text() == "C&hart") chart = a->menu();
        QVERIFY(chart != nullptr);
        const QList<QAction*> items = chart->actions();
        QCOMPARE(items.last(), out->descriptiveLabelsAction);
        QCOMPARE(items.last()->text(), QString("&Descriptive Labels"));
        QVERIFY(items.last()->isCheckable());
        QVERIFY(items.indexOf(out->MIUpdate) <
                items.indexOf(out->observations->clearObservationsAction));
    }

    // The difference view names both runs in the legend and on the y axis.
    void theDifferenceNamesItsRuns() {
        RunAndRerun();
        RunsPanel* panel = Panel();
        Tick(panel, 1);
        Tick(panel, 2);
        panel->differenceCheckBox->setChecked(true);
        panel->referenceCombo->setCurrentIndex(panel->referenceCombo->findData(1));
        Select({"Vegetation C"});
        out->BtnUpdateChart->click();
        const QString pair = QString::fromUtf8("Run 2 \u2212 Run 1");
        QCOMPARE(LegendNames(out->ChOutput), QStringList{"Vegetation C, " + pair});
        QCOMPARE(out->ChOutput->yAxis->label(),
                 "Vegetation C, " + pair + " [" + Unit("Vegetation C") + "]");
        // A renamed reference is named as it is called now.
        panel->list->item(1)->setText("baseline");
        out->BtnUpdateChart->click();
        QCOMPARE(LegendNames(out->ChOutput),
                 QStringList{QString::fromUtf8("Vegetation C, Run 2 \u2212 baseline")});
        // Off again: each run as itself.
        panel->differenceCheckBox->setChecked(false);
        out->BtnUpdateChart->click();
        QCOMPARE(LegendNames(out->ChOutput),
                 (QStringList{"Vegetation C", QString::fromUtf8("Vegetation C \u2014 Run 2"),
                              QString::fromUtf8("Vegetation C \u2014 baseline")}));
        QCOMPARE(out->ChOutput->yAxis->label(), Unit("Vegetation C"));
    }

    // After a restart no rows are in memory: the series of the table has no
    // points. With descriptive labels it stays out of the legend, which lists
    // the kept run drawn; without, the legend lists every active series.
    void aSeriesWithoutPointsIsInTheLegendUnlessDescriptive_data() {
        QTest::addColumn<bool>("descriptive");
        QTest::addColumn<QStringList>("legend");
        const QString run1 = QString::fromUtf8("Vegetation C \u2014 Run 1");
        QTest::newRow("off") << false << QStringList{"Vegetation C", run1};
        QTest::newRow("on") << true << QStringList{run1};
    }
    void aSeriesWithoutPointsIsInTheLegendUnlessDescriptive() {
        QFETCH(bool, descriptive);
        QFETCH(QStringList, legend);
        RunAndRerun();
        f.app.reset();
        f.app = std::make_unique<SimvaneApp>(*f.prompts);
        f.main = f.app->FmShellMain;
        app = f.app.get();
        out = app->FmDisplayOutput;
        out->AutoShowChart = false;
        out->descriptiveLabelsAction->setChecked(descriptive);
        shell::TypeAndEnter(f.main->ParamBox, f.Path("forest.par"));
        QCOMPARE(app->results.DataRows(), 0);
        Tick(Panel(), 1);
        Select({"Vegetation C"});
        out->BtnUpdateChart->click();
        QCOMPARE(LegendNames(out->ChOutput), legend);
        QVERIFY(out->ChOutput->legend->visible());
    }
};

SIMVANE_GUI_TEST_MAIN(TestChartLabels)
#include "tst_chartlabels.moc"
