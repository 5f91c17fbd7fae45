// Kept runs in the output window: a run and a rerun kept with a label, the
// overlay and difference of ticked runs (checked on the plotted data), pin,
// delete, rename and export, the chart as it is without kept runs while no
// run is ticked, runs kept before the automatic chart shows, loaded output
// files kept, and kept runs listed again after a restart from the parameter
// file's run folder.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "comparison.h"
#include "display.h"
#include "frontend.h"
#include "options.h"
#include "reloaddlg.h"
#include "runspanel.h"
#include "shellfixture.h"
#include "testmain.h"

namespace {

QList<QPointF> Points(const QCPGraph* graph) {
    QList<QPointF> points;
    for (const auto& p : *graph->data()) points << QPointF(p.key, p.value);
    return points;
}

// The points a kept run gives for a column against time: its values as the chart reads them.
QList<QPointF> RunPoints(const simvane::KeptRun& run, int column, const simvane::NumFormat& fmt) {
    QList<QPointF> points;
    for (int r = simvane::FirstRow; r < run.results->RowCount(); ++r)
        points << QPointF(ChartValue(*run.results, 0, r, fmt),
                          ChartValue(*run.results, column, r, fmt));
    return points;
}

}  // namespace

class TestRuns : public QObject {
    Q_OBJECT

private:
    shell::Fixture f;
    ScriptedPrompts* prompts = nullptr;
    SimvaneApp* app = nullptr;
    TFmDisplayOutput* out = nullptr;
    int vegC = 0;  // the column of Vegetation C

    // A run from the main window, then the output window's rerun with the
    // first parameter changed (parameters not reloaded).
    void RunAndRerun() {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("forest.out"), 1,
                5);
        QVERIFY(app->md.ReadyToRun);
        app->FmShellMain->BtnRunClick();
        app->DlgReload->CbParams->setChecked(false);
        app->md.par[1].value += 1;
        prompts->AnswerMessage(PromptButton::Yes);
        out->BtnRunClick();
        QCOMPARE(app->runs.Runs().size(), std::size_t{2});
    }

    // The windows gone, a new application object, and the same parameter file chosen.
    void Restart() {
        f.app.reset();
        f.app = std::make_unique<SimvaneApp>(*prompts);
        f.main = f.app->FmShellMain;
        app = f.app.get();
        out = app->FmDisplayOutput;
        out->AutoShowChart = false;
        shell::TypeAndEnter(f.main->ParamBox, f.Path("forest.par"));
    }

    // What a window test compares of a kept run: name, label, pin and the plotted values.
    struct Seen {
        QString name, label;
        bool pinned = false;
        QList<QPointF> points;
        bool operator==(const Seen&) const = default;
    };
    QList<Seen> SeenRuns() {
        QList<Seen> seen;
        for (const auto& run : app->runs.Runs()) {
            const auto rows = app->runs.Results(run->number, app->md);
            simvane::KeptRun copy;
            copy.results = rows;
            seen.append({QString::fromStdString(run->description.name),
                         QString::fromStdString(run->description.label), run->description.pinned,
                         RunPoints(copy, vegC, app->md.numfmt)});
        }
        return seen;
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

    void UpdateWith(const QString& series) {
        const auto found = out->LbxSeriesSelect->findItems(series, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        found.first()->setSelected(true);
        out->BtnUpdateChart->click();
    }

private slots:
    void init() {
        f.Start();
        prompts = f.prompts.get();
        app = f.app.get();
        out = app->FmDisplayOutput;
        out->AutoShowChart = false;
        vegC = out->GetColumnNumber("Vegetation C");
    }
    void cleanup() { f.Stop(); }

    void aRunAndARerunAreKeptWithALabelNamingTheChange() {
        RunAndRerun();
        const simvane::KeptRun& first = *app->runs.Runs()[0];
        const simvane::KeptRun& second = *app->runs.Runs()[1];
        QCOMPARE(QString::fromStdString(first.description.name), QString("Run 1"));
        QCOMPARE(QString::fromStdString(second.description.name), QString("Run 2"));
        QVERIFY(first.description.label.empty());
        QVERIFY2(second.description.label.rfind(app->md.par[1].symbol + " ", 0) == 0,
                 second.description.label.c_str());
        QCOMPARE(second.results->DataRows(), app->results.DataRows());
        // The panel lists the newest first.
        RunsPanel* panel = Panel();
        QCOMPARE(panel->list->count(), 2);
        QCOMPARE(panel->list->item(0)->text(), QString("Run 2"));
    }

    // A second Run starts from the end states of the first and says so
    // rather than listing the states; a rerun (states reloaded) with the
    // other solver names the solver. The panel shows the label.
    void aLabelNamesAContinuedRunOrAnotherSolver_data() {
        QTest::addColumn<bool>("continued");
        QTest::addColumn<QString>("label");
        QTest::newRow("continued") << true << "continued from Run 1";
        QTest::newRow("another solver") << false << QString::fromUtf8("solver rk4 \u2192 cvode");
    }
    void aLabelNamesAContinuedRunOrAnotherSolver() {
        QFETCH(bool, continued);
        QFETCH(QString, label);
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("forest.out"), 1,
                5);
        QVERIFY(app->md.ReadyToRun);
        app->FmShellMain->BtnRunClick();
        if (continued) {
            app->FmShellMain->BtnRunClick();
        } else {
            TFmOptions* options = app->FmOptions;
            shell::WhileOpen(
                options, [&] { f.main->MITimeSteps->trigger(); },
                [&] {
                    options->cvodeRadio->click();
                    options->BtnOK->click();
                });
            QVERIFY(app->md.options.Solver.kind == simvane::SolverKind::CVODE);
            prompts->AnswerMessage(PromptButton::Yes);
            out->BtnRunClick();
        }
        QCOMPARE(app->runs.Runs().size(), std::size_t{2});
        QCOMPARE(QString::fromStdString(app->runs.Runs()[1]->description.label), label);
        QCOMPARE(Panel()->list->item(0)->statusTip(), label);
    }

    void overlayDrawsEveryTickedRunInTheSeriesColour() {
        RunAndRerun();
        RunsPanel* panel = Panel();
        Tick(panel, 1);
        Tick(panel, 2);
        UpdateWith("Vegetation C");
        QCOMPARE(out->runGraphs.size(), std::size_t{2});
        const simvane::NumFormat& fmt = app->md.numfmt;
        // Newest first: Run 2, then Run 1.
        QCOMPARE(out->runGraphs[0]->name(), QString::fromUtf8("Vegetation C \u2014 Run 2"));
        QCOMPARE(out->runGraphs[1]->name(), QString::fromUtf8("Vegetation C \u2014 Run 1"));
        QCOMPARE(Points(out->runGraphs[1]), RunPoints(*app->runs.Find(1), vegC, fmt));
        QCOMPARE(Points(out->runGraphs[0]), RunPoints(*app->runs.Find(2), vegC, fmt));
        QVERIFY(Points(out->runGraphs[0]) != Points(out->runGraphs[1]));
        // The series' own colour, a marker of the run's own.
        const QColor black(Qt::black);
        QCOMPARE(out->runGraphs[0]->scatterStyle().pen().color(), black);
        QVERIFY(out->runGraphs[0]->scatterStyle().shape() !=
                out->runGraphs[1]->scatterStyle().shape());
        QVERIFY(out->ChOutputLineSeries[0]->visible());
        QCOMPARE(out->ChOutput->legend->itemCount(), 3);
        // One series: the y axis names its unit.
        QCOMPARE(out->ChOutput->yAxis->label(),
                 QString::fromStdString(app->results.HeaderCell(vegC, 2)));
    }

    void differenceDrawsEachRunLessTheReferenceAtSharedTimes() {
        RunAndRerun();
        RunsPanel* panel = Panel();
        Tick(panel, 1);
        Tick(panel, 2);
        panel->differenceCheckBox->setChecked(true);
        panel->referenceCombo->setCurrentIndex(panel->referenceCombo->findData(1));
        UpdateWith("Vegetation C");
        QCOMPARE(out->runGraphs.size(), std::size_t{1});
        QVERIFY(!out->ChOutputLineSeries[0]->visible());
        const simvane::NumFormat& fmt = app->md.numfmt;
        const QList<QPointF> run1 = RunPoints(*app->runs.Find(1), vegC, fmt);
        const QList<QPointF> run2 = RunPoints(*app->runs.Find(2), vegC, fmt);
        QCOMPARE(run1.size(), run2.size());
        QList<QPointF> expected;
        for (int i = 0; i < run1.size(); ++i)
            expected << QPointF(run2[i].x(), run2[i].y() - run1[i].y());
        QCOMPARE(Points(out->runGraphs[0]), expected);
        QCOMPARE(panel->unmatchedLabel->text(),
                 QString("0 times held by one run only are left out."));
    }

    void pinDeleteRenameAndExport() {
        RunAndRerun();
        RunsPanel* panel = Panel();
        panel->list->setCurrentRow(1);  // Run 1
        QCOMPARE(panel->pinButton->text(), QString("&Pin"));
        QVERIFY(panel->list->item(1)->icon().isNull());
        panel->pinButton->click();
        QVERIFY(app->runs.Find(1)->description.pinned);
        // A pinned run is marked, and its button unpins it.
        QVERIFY(!panel->list->item(1)->icon().isNull());
        QVERIFY(panel->list->item(0)->icon().isNull());
        QCOMPARE(panel->pinButton->text(), QString("Un&pin"));
        panel->list->setCurrentRow(0);
        QCOMPARE(panel->pinButton->text(), QString("&Pin"));
        panel->list->setCurrentRow(1);
        panel->pinButton->click();
        QVERIFY(!app->runs.Find(1)->description.pinned);
        QVERIFY(panel->list->item(1)->icon().isNull());
        QCOMPARE(panel->pinButton->text(), QString("&Pin"));
        panel->pinButton->click();
        QVERIFY(app->runs.Find(1)->description.pinned);
        panel->list->item(1)->setText("baseline");
        QCOMPARE(QString::fromStdString(app->runs.Find(1)->description.name), QString("baseline"));
        panel->list->item(1)->setText("  ");  // an empty name is refused
        QCOMPARE(panel->list->item(1)->text(), QString("baseline"));

        const QString file = f.Path("exported.out");
        panel->list->setCurrentRow(1);
        prompts->AnswerFile(file);
        panel->exportButton->click();
        const simvane::OutputColumns back =
            simvane::ReadOutputColumns(app->md, file.toStdString(), {vegC});
        QCOMPARE(back.times.size(), std::size_t(app->runs.Find(1)->results->DataRows()));

        panel->list->setCurrentRow(0);  // Run 2
        prompts->AnswerMessage(PromptButton::Yes);
        panel->deleteButton->click();
        QVERIFY(app->runs.Find(2) == nullptr);
        QCOMPARE(panel->list->count(), 1);
    }

    // An export never replaces an input, as Run's output never does.
    void exportingOverAnInputIsRefused() {
        RunAndRerun();
        RunsPanel* panel = Panel();
        panel->list->setCurrentRow(0);
        const QByteArray before = shell::ReadAll(f.Path("forest.par"));
        prompts->AnswerFile(f.Path("forest.par"));
        prompts->AnswerMessage(PromptButton::Ok);
        panel->exportButton->click();
        QCOMPARE(prompts->calls.last().kind, PromptKind::Warning);
        QCOMPARE(prompts->calls.last().text,
                 QStringLiteral("The output file \"%1\" is the parameter file \"%2\". Choose "
                                "another name for the output file.")
                     .arg(f.Path("forest.par"), QStr(app->md.ParamFilename)));
        QCOMPARE(shell::ReadAll(f.Path("forest.par")), before);
    }

    void keptRunsComeBackAfterARestart() {
        RunAndRerun();
        RunsPanel* panel = Panel();
        panel->list->item(1)->setText("baseline");
        panel->list->setCurrentRow(0);
        panel->pinButton->click();
        const QList<Seen> before = SeenRuns();
        QVERIFY(before[1].pinned);
        QVERIFY(!before[1].label.isEmpty());

        Restart();
        QCOMPARE(SeenRuns(), before);
        QCOMPARE(QString::fromStdString(app->runs.Folder()), f.Path("forest.par.runs"));
        // The restored runs draw like any other.
        panel = Panel();
        QCOMPARE(panel->list->item(0)->text(), QString("Run 2"));
        Tick(panel, 1);
        UpdateWith("Vegetation C");
        QCOMPARE(out->runGraphs.size(), std::size_t{1});
        QCOMPARE(Points(out->runGraphs[0]), before[0].points);

        // Deleting asks, and takes the stored files with it.
        panel->list->setCurrentRow(1);
        prompts->AnswerMessage(PromptButton::Yes);
        panel->deleteButton->click();
        QVERIFY(prompts->Texts().last().contains("baseline"));
        QVERIFY(!QFile::exists(f.Path("forest.par.runs/run-1.out")));
        QVERIFY(!QFile::exists(f.Path("forest.par.runs/run-1.out.json")));
        Restart();
        QCOMPARE(app->runs.Runs().size(), std::size_t{1});
    }

    void unreadableFilesOfTheRunFolderAreSkippedWithAMessage() {
        RunAndRerun();
        QVERIFY(shell::WriteAll(f.Path("forest.par.runs/run-1.out.json"), "{"));
        prompts->AnswerMessage(PromptButton::Ok);
        Restart();
        const QString text = prompts->Texts().last();
        QVERIFY2(text.contains(f.Path("forest.par.runs/run-1.out.json")), qPrintable(text));
        QCOMPARE(app->runs.Runs().size(), std::size_t{1});
        QCOMPARE(app->runs.Runs()[0]->number, 2);
    }

    void aLoadedOutputFileIsKeptWithItsDescriptionOrItsName() {
        RunAndRerun();
        // forest.out has the rerun's description beside it; a copy has none.
        QVERIFY(QFile::copy(f.Path("forest.out"), f.Path("copy.out")));
        prompts->AnswerFile(f.Path("forest.out"));
        out->MILoadFileClick();
        prompts->AnswerFile(f.Path("copy.out"));
        out->MILoadFileClick();
        QCOMPARE(app->runs.Runs().size(), std::size_t{4});
        const simvane::KeptRun& described = *app->runs.Runs()[2];
        const simvane::KeptRun& named = *app->runs.Runs()[3];
        QCOMPARE(QString::fromStdString(described.description.name), QString("forest.out"));
        QCOMPARE(described.description.parameters, app->runs.Runs()[1]->description.parameters);
        QVERIFY(described.description.label.empty());  // the same set-up as the rerun
        QCOMPARE(QString::fromStdString(named.description.name), QString("copy.out"));
        QVERIFY(named.description.parameters.empty());
        QCOMPARE(QString::fromStdString(named.description.outputFile.value_or("")),
                 f.Path("copy.out"));
        const QList<QPointF> rerun = RunPoints(*app->runs.Runs()[1], vegC, app->md.numfmt);
        QCOMPARE(RunPoints(described, vegC, app->md.numfmt), rerun);
        QCOMPARE(RunPoints(named, vegC, app->md.numfmt), rerun);
        QVERIFY(QFile::exists(f.Path("forest.par.runs/run-4.out.json")));
    }

    void aRunThatCannotBeStoredIsKeptInMemoryWithAWarning() {
        // A file where the run folder would go: the folder cannot be made.
        QVERIFY(shell::WriteAll(f.Path("forest.par.runs"), "in the way"));
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("forest.out"), 1,
                5);
        prompts->AnswerMessage(PromptButton::Ok);
        app->FmShellMain->BtnRunClick();
        const QString text = prompts->Texts().last();
        QVERIFY2(text.startsWith("\"Run 1\" could not be stored in the run folder " +
                                 f.Path("forest.par.runs")),
                 qPrintable(text));
        // The run itself went on: its output file, and the run kept in memory.
        QVERIFY(QFile::exists(f.Path("forest.out")));
        QCOMPARE(app->runs.Runs().size(), std::size_t{1});
        QVERIFY(app->runs.Runs()[0]->file.empty());
        QCOMPARE(app->runs.Runs()[0]->results->DataRows(), app->results.DataRows());
        QCOMPARE(shell::ReadAll(f.Path("forest.par.runs")), QByteArray("in the way"));
    }

    void aRunIsKeptBeforeTheAutomaticChartShows() {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("forest.out"), 1,
                5);
        out->AutoShowChart = true;
        std::size_t keptWhileShown = 0;
        auto chart = shell::WhenShown(out, [&] { keptWhileShown = app->runs.Runs().size(); });
        app->FmShellMain->BtnRunClick();
        QCOMPARE(keptWhileShown, std::size_t{1});
        // The stored run is the run's output file, byte for byte.
        QCOMPARE(shell::ReadAll(f.Path("forest.par.runs/run-1.out")),
                 shell::ReadAll(f.Path("forest.out")));
    }

    void withNoRunTickedTheChartIsAsWithoutKeptRuns() {
        RunAndRerun();
        Panel();
        UpdateWith("Vegetation C");
        QVERIFY(out->runGraphs.empty());
        QVERIFY(out->ChOutput->yAxis->label().isEmpty());
        QCOMPARE(out->ChOutput->legend->itemCount(), 1);
        QCOMPARE(out->ChOutputLineSeries[0]->name(), QString("Vegetation C"));
    }
};

SIMVANE_GUI_TEST_MAIN(TestRuns)
#include "tst_runs.moc"
