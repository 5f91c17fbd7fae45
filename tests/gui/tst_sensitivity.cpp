// The Sensitivity window: the Analysis menu opens it, a study runs to the end
// on a worker thread and its results show as charts and a table, Cancel and
// closing stop a running study, bad choices are refused before anything runs,
// and the export writes the files the command line's explore writes.
#include <qcustomplot.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "modeldata.h"
#include "numtext.h"
#include "sensitivitywin.h"
#include "shellfixture.h"
#include "startstates.h"
#include "study.h"
#include "studyplan.h"

using namespace shell;
using simvane::JobStatus;
using simvane::StudyMethod;

class TestSensitivity : public QObject {
    Q_OBJECT
    Fixture f;
    SensitivityWindow* w = nullptr;

    // The forest from 1 to `stop`, and the window opened from the menu.
    void Open(int stop) {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("run.out"), 1,
                stop);
        w = f.app->sensitivityWindow();
        f.main->sensitivityAction->trigger();
        QVERIFY(w->isVisible());
    }
    void Choose(StudyMethod method, const QStringList& factors, const QStringList& outputs) {
        w->methodCombo->setCurrentIndex(static_cast<int>(method));
        for (const QString& symbol : factors) {
            const auto found = w->factorTable->findItems(symbol, Qt::MatchExactly);
            QVERIFY2(!found.isEmpty(), qPrintable(symbol));
            found.first()->setCheckState(Qt::Checked);
        }
        for (const QString& symbol : outputs) {
            bool checked = false;
            for (int i = 0; i < w->outputList->count(); ++i) {
                QListWidgetItem* item = w->outputList->item(i);
                if (item->data(Qt::UserRole).toString() == symbol) {
                    item->setCheckState(Qt::Checked);
                    checked = true;
                }
            }
            QVERIFY2(checked, qPrintable(symbol));
        }
    }
    // Start, and wait for the study to end.
    void RunToTheEnd() {
        QSignalSpy ended(w, &SensitivityWindow::studyEnded);
        w->startButton->click();
        QVERIFY(w->isRunning());
        QVERIFY(!w->startButton->isEnabled());
        QVERIFY(w->cancelButton->isEnabled());
        QVERIFY(ended.wait(60000));
        QVERIFY(!w->isRunning());
        QVERIFY(w->result() != nullptr);
    }
    // A number as the window shows it.
    QString Text(double value) const {
        return QString::fromStdString(
            simvane::FormatGeneral(value, simvane::ValueDigits, f.app->md.numfmt));
    }
    // The same plan run by the core from the same set-up.
    simvane::StudyResult CoreStudy(simvane::StudyPlan& plan) {
        plan = simvane::MakeStudyPlan(w->planChoices(), f.app->md);
        simvane::BatchObserver quiet;
        return simvane::RunStudy(plan, f.app->md, quiet);
    }

private slots:
    void init() {
        f.Start();
        f.main->show();
    }
    void cleanup() { f.Stop(); }

    void theAnalysisMenuIsTheLastAndOpensTheWindow() {
        Open(5);
        const QList<QAction*> menus = f.main->menuBar()->actions();
        QCOMPARE(menus.back()->text(), QString("&Analysis"));
        QCOMPARE(menus.back()->menu()->actions().front(), f.main->sensitivityAction);
        QCOMPARE(f.main->sensitivityAction->text(), QString("&Sensitivity..."));
        // The list shows each parameter with its name, units and present value.
        const auto qC = w->factorTable->findItems("qC", Qt::MatchExactly);
        QCOMPARE(qC.size(), 1);
        const int row = qC.first()->row();
        QCOMPARE(w->factorTable->item(row, SensitivityWindow::fcValue)->text(),
                 Text(f.app->md.par[1].value));
        QVERIFY(!w->factorTable->item(row, SensitivityWindow::fcUnits)->text().isEmpty());
        QVERIFY(!w->exportButton->isEnabled());
        QVERIFY(!w->cancelButton->isEnabled());

        // All parameters: every one whose value a percentage can vary, the
        // ticked ones too, and the list is not used.
        Choose(StudyMethod::Morris, {"qC"}, {"BC"});
        w->allParametersRadio->setChecked(true);
        QVERIFY(!w->factorTable->isEnabled());
        const simvane::StudyPlan plan = simvane::MakeStudyPlan(w->planChoices(), f.app->md);
        int nonZero = 0;
        for (int i = 1; i <= f.app->md.ModelDef.numparam; ++i)
            if (f.app->md.par[i].value != 0) ++nonZero;
        QCOMPARE(static_cast<int>(plan.factors.size()), nonZero);
        QCOMPARE(plan.factors.front().symbol, std::string("qC"));
    }

    // Morris to the end: the indices the core estimates, ranked in the bar
    // chart, listed in the table, and exported as explore writes them.
    void aMorrisStudyShowsAndExportsItsIndices() {
        Open(20);
        Choose(StudyMethod::Morris, {"qC", "kN", "UNmax"}, {"BC", "EN"});
        w->trajectoriesEdit->setValue(3);
        w->seedEdit->setValue(5);
        RunToTheEnd();
        simvane::StudyPlan plan;
        const simvane::StudyResult core = CoreStudy(plan);
        const simvane::StudyResult& shown = *w->result();
        QCOMPARE(shown.runs.Count(JobStatus::Done), std::size_t{12});
        QVERIFY(shown.morris.has_value());
        QCOMPARE(w->statusLabel->text(), QString("12 runs: 12 done, 0 failed."));
        QCOMPARE(w->studyProgress->value(), 100);

        // The bar chart of the first output: μ* ranked, largest first, with σ.
        QCOMPARE(w->resultTabs->currentWidget(), static_cast<QWidget*>(w->indicesChart));
        auto* bars = qobject_cast<QCPBars*>(w->indicesChart->plottable(0));
        QVERIFY(bars != nullptr);
        QCOMPARE(bars->data()->size(), 3);
        std::vector<double> muStar;
        for (std::size_t k = 0; k < 3; ++k) muStar.push_back((*core.morris)(k, 0).muStar);
        std::sort(muStar.begin(), muStar.end(), std::greater<>());
        for (int i = 0; i < 3; ++i) QCOMPARE(bars->data()->at(i)->value, muStar[std::size_t(i)]);
        QVERIFY(qobject_cast<QCPErrorBars*>(w->indicesChart->plottable(1)) != nullptr);

        // The table: one line per parameter and output, the numbers of the core.
        QCOMPARE(w->resultTable->rowCount(), 6);
        QCOMPARE(w->resultTable->horizontalHeaderItem(3)->text(), QString("mu_star"));
        QCOMPARE(w->resultTable->item(0, 0)->text(), QString("qC"));
        QCOMPARE(w->resultTable->item(0, 1)->text(), QString("BC_final"));
        QCOMPARE(w->resultTable->item(0, 3)->text(), Text((*core.morris)(0, 0).muStar));

        // Export: the table and the indices, byte for byte as the core writes them.
        const QString file = f.Path("study.csv");
        f.prompts->AnswerFile(file);
        w->exportButton->click();
        const std::string expected = f.Path("core.csv").toStdString();
        simvane::WriteStudyTable(expected, plan, simvane::Variants(core.design), core.runs);
        simvane::WriteMorrisIndices(simvane::IndicesFileName(expected), plan, *core.morris);
        QCOMPARE(ReadAll(file), ReadAll(f.Path("core.csv")));
        QCOMPARE(ReadAll(f.Path("study.indices.csv")), ReadAll(f.Path("core.indices.csv")));
        // Factors in the catalogue's order, whatever the order they were ticked in.
        QVERIFY(ReadAll(file).startsWith("run,qC,UNmax,kN,BC_final,EN_final,status,message\r\n"));

        // The chart as an image, as the output window saves its chart.
        const QString png = f.Path("indices.png");
        f.prompts->AnswerFile(png);
        QTimer::singleShot(0, [] {
            if (auto* size = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                size->accept();
        });
        w->saveChartButton->click();
        QVERIFY(ReadAll(png).startsWith("\x89PNG"));
    }

    // The ranked bars (names down the side, rank 1 at the top) and, for
    // Morris, the mu*-sigma chart: the core's indices, each to its factor.
    void theRankedChartsShowTheCoresIndices_data() {
        QTest::addColumn<int>("method");
        QTest::newRow("Morris") << static_cast<int>(StudyMethod::Morris);
        QTest::newRow("Sobol") << static_cast<int>(StudyMethod::Sobol);
    }
    void theRankedChartsShowTheCoresIndices() {
        QFETCH(int, method);
        const bool morris = method == static_cast<int>(StudyMethod::Morris);
        Open(5);
        Choose(static_cast<StudyMethod>(method), {"qC", "kN", "UNmax"}, {"BC"});
        w->trajectoriesEdit->setValue(4);
        w->samplesEdit->setValue(32);
        w->seedEdit->setValue(3);
        RunToTheEnd();
        const simvane::StudyResult& r = *w->result();
        const auto& factors = simvane::MakeStudyPlan(w->planChoices(), f.app->md).factors;
        const int morrisTab = w->resultTabs->indexOf(w->morrisChart);
        QCOMPARE(w->resultTabs->isTabEnabled(morrisTab), morris);
        QVERIFY(w->resultTabs->isTabEnabled(w->resultTabs->indexOf(w->rankingScroll)));

        // The names on the y axis, rank 1 (the largest) at the top.
        auto* ticker = dynamic_cast<QCPAxisTickerText*>(w->rankingChart->yAxis->ticker().data());
        QVERIFY(ticker != nullptr);
        QCOMPARE(ticker->ticks().size(), 3);
        auto* bars = qobject_cast<QCPBars*>(w->rankingChart->plottable(0));
        QVERIFY(bars != nullptr);
        QCOMPARE(bars->keyAxis(), w->rankingChart->yAxis);
        double previous = std::numeric_limits<double>::infinity();
        for (int rank = 1; rank <= 3; ++rank) {
            const double key = 4 - rank;
            const QString symbol = ticker->ticks().value(key);
            std::size_t fi = 0;
            while (fi < factors.size() && QString::fromStdString(factors[fi].symbol) != symbol)
                ++fi;
            QVERIFY2(fi < factors.size(), qPrintable(symbol));
            const double rankedBy = morris ? (*r.morris)(fi, 0).muStar : (*r.sobol)(fi, 0).ST;
            QVERIFY(rankedBy <= previous);
            previous = rankedBy;
            if (morris) {
                QCOMPARE(bars->data()->findBegin(key, false)->value, rankedBy);
                continue;
            }
            // S1 above its name, ST below, each with its interval.
            const simvane::SobolIndex& s = (*r.sobol)(fi, 0);
            auto* st = qobject_cast<QCPBars*>(w->rankingChart->plottable(2));
            QVERIFY(st != nullptr);
            QCOMPARE(bars->name(), QString("S1"));
            QCOMPARE(st->name(), QString("ST"));
            QCOMPARE(bars->data()->at(3 - rank)->value, s.S1);
            QCOMPARE(st->data()->at(3 - rank)->value, s.ST);
            for (auto [plottable, low, value, high] :
                 {std::tuple{1, s.S1Low, s.S1, s.S1High}, std::tuple{3, s.STLow, s.ST, s.STHigh}}) {
                auto* errors = qobject_cast<QCPErrorBars*>(w->rankingChart->plottable(plottable));
                QVERIFY(errors != nullptr);
                const QCPErrorBarsData e = errors->data()->at(3 - rank);
                QCOMPARE(e.errorMinus, value - low);
                QCOMPARE(e.errorPlus, high - value);
            }
        }
        if (!morris) return;

        // mu*-sigma: one point per factor at the table's mu* and sigma, the leaders labelled.
        std::vector<std::pair<double, double>> shown, table;
        const QCPGraph* points = w->morrisChart->graph(0);
        for (int i = 0; i < points->dataCount(); ++i)
            shown.emplace_back(points->data()->at(i)->key, points->data()->at(i)->value);
        for (int row = 0; row < w->resultTable->rowCount(); ++row)
            table.emplace_back(w->resultTable->item(row, 3)->text().toDouble(),
                               w->resultTable->item(row, 4)->text().toDouble());
        QCOMPARE(w->resultTable->horizontalHeaderItem(4)->text(), QString("sigma"));
        std::sort(shown.begin(), shown.end());
        std::sort(table.begin(), table.end());
        QCOMPARE(shown.size(), table.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // The table shows 8 significant digits.
            QVERIFY(std::fabs(shown[i].first - table[i].first) <= 1e-7 * std::fabs(table[i].first));
            QVERIFY(std::fabs(shown[i].second - table[i].second) <=
                    1e-7 * std::fabs(table[i].second));
        }
        w->resultTabs->setCurrentWidget(w->morrisChart);
        w->morrisChart->replot();
        QStringList labels;
        for (int i = 0; i < w->morrisChart->itemCount(); ++i)
            if (auto* text = qobject_cast<QCPItemText*>(w->morrisChart->item(i)))
                labels << text->text();
        labels.sort();
        QCOMPARE(labels, (QStringList{"UNmax", "kN", "qC"}));

        // Saved from its tab like any chart.
        QVERIFY(w->saveChartButton->isEnabled());
        const QString svg = f.Path("morris.svg");
        f.prompts->AnswerFile(svg);
        QTimer::singleShot(0, [] {
            if (auto* size = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                size->accept();
        });
        w->saveChartButton->click();
        QVERIFY(ReadAll(svg).contains("<svg"));
    }

    // A sweep: the scatter of an output against the parameter chosen, and
    // the table of the runs.
    void aSweepShowsEachRunInTheScatterAndTheTable() {
        Open(10);
        Choose(StudyMethod::Oat, {"qC", "kN"}, {"BC"});
        w->summaryCombo->setCurrentIndex(1);  // mean
        w->fromEdit->setText("5");
        RunToTheEnd();
        QCOMPARE(w->result()->runs.Count(JobStatus::Done), std::size_t{5});
        QCOMPARE(w->resultTabs->currentWidget(), static_cast<QWidget*>(w->scatterChart));
        QVERIFY(!w->resultTabs->isTabEnabled(0));
        QCOMPARE(w->outputCombo->currentText(), QString("BC_mean_5_end"));
        const simvane::RunMatrix& variants = simvane::Variants(w->result()->design);
        for (int factor : {0, 1}) {
            w->parameterCombo->setCurrentIndex(factor);
            QCOMPARE(w->scatterChart->xAxis->label(), factor == 0 ? QString("qC") : QString("kN"));
            std::vector<std::pair<double, double>> shown, runs;
            QCPGraph* points = w->scatterChart->graph(0);
            for (int i = 0; i < points->dataCount(); ++i)
                shown.emplace_back(points->data()->at(i)->key, points->data()->at(i)->value);
            for (std::size_t i = 0; i < 5; ++i)
                runs.emplace_back(variants(i, std::size_t(factor)),
                                  w->result()->runs.outputs(i, 0));
            std::sort(shown.begin(), shown.end());
            std::sort(runs.begin(), runs.end());
            QVERIFY(shown == runs);
        }
        QCOMPARE(w->resultTable->rowCount(), 5);
        QCOMPARE(w->resultTable->item(4, 4)->text(), QString("done"));
    }

    // The table holds what the export writes: the same header and rows, each
    // text as written and each number as the window writes numbers.
    void theTableShowsTheExportedFileFieldByField_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("file");
        QTest::newRow("sweep") << static_cast<int>(StudyMethod::Oat) << "study.csv";
        QTest::newRow("Morris") << static_cast<int>(StudyMethod::Morris) << "study.indices.csv";
    }
    void theTableShowsTheExportedFileFieldByField() {
        QFETCH(int, method);
        QFETCH(QString, file);
        Open(5);
        Choose(static_cast<StudyMethod>(method), {"qC", "kN"}, {"BC", "EN"});
        w->trajectoriesEdit->setValue(2);
        RunToTheEnd();
        f.prompts->AnswerFile(f.Path("study.csv"));
        w->exportButton->click();
        const QByteArray bytes = ReadAll(f.Path(file));
        QVERIFY(!bytes.isEmpty());
        QVERIFY(!bytes.contains('"'));  // no quoted field to split
        QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(w->resultTable->rowCount(), static_cast<int>(lines.size()) - 1);
        const simvane::NumFormat fullStop;
        for (int line = 0; line < lines.size(); ++line) {
            const QList<QByteArray> fields = lines[line].chopped(1).split(',');
            QCOMPARE(w->resultTable->columnCount(), static_cast<int>(fields.size()));
            for (int col = 0; col < fields.size(); ++col) {
                const QString field = QString::fromLatin1(fields[col]);
                if (line == 0) {
                    QCOMPARE(w->resultTable->horizontalHeaderItem(col)->text(), field);
                    continue;
                }
                double value = 0;
                const QString shown =
                    simvane::TryStrToFloat(fields[col].toStdString(), fullStop, value) ? Text(value)
                                                                                       : field;
                QCOMPARE(w->resultTable->item(line - 1, col)->text(), shown);
            }
        }
    }

    // After a run a study starts from the states that run started from, not
    // from where it ended, unless the current states are chosen; the window
    // shows the states it starts from and follows a run made while it is open.
    void aStudyStartsFromTheStatesTheShownRunStartedFrom() {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("run.out"), 1,
                10);
        const simvane::statearray started = f.app->md.stat;
        f.main->BtnRun->click();
        QVERIFY(f.app->md.stat[1].value != started[1].value);
        w = f.app->sensitivityWindow();
        f.main->sensitivityAction->trigger();
        QVERIFY(w->startStates->shownRunRadio->isChecked());
        QCOMPARE(w->startStates->shownRunRadio->text(),
                 QString("States the sho&wn run started from (Run 1)"));
        const int bc = w->factorTable->findItems("BC", Qt::MatchExactly).first()->row();
        QCOMPARE(w->factorTable->item(bc, SensitivityWindow::fcValue)->text(),
                 Text(started[1].value));
        Choose(StudyMethod::Oat, {"qC"}, {"BC"});
        // The same plan run by the core from a set-up with those states.
        auto expected = [this](const simvane::statearray& states) {
            simvane::ModelData base;
            simvane::CopyRunSetup(f.app->md, base);
            base.stat = states;
            const simvane::StudyPlan plan = simvane::MakeStudyPlan(w->planChoices(), base);
            simvane::BatchObserver quiet;
            return simvane::RunStudy(plan, base, quiet).runs.outputs;
        };
        RunToTheEnd();
        QVERIFY(w->result()->runs.outputs == expected(started));

        w->startStates->currentRadio->click();
        const simvane::statearray ended = f.app->md.stat;
        QCOMPARE(w->factorTable->item(bc, SensitivityWindow::fcValue)->text(),
                 Text(ended[1].value));
        RunToTheEnd();
        QVERIFY(w->result()->runs.outputs == expected(ended));
        QVERIFY(!(w->result()->runs.outputs == expected(started)));

        // A second run, from where the first ended, becomes the run shown.
        w->startStates->shownRunRadio->click();
        f.main->BtnRun->click();
        QCOMPARE(w->startStates->shownRunRadio->text(),
                 QString("States the sho&wn run started from (Run 2)"));
        QCOMPARE(w->factorTable->item(bc, SensitivityWindow::fcValue)->text(),
                 Text(ended[1].value));
    }

    // Cancel ends the study early; closing the window while a study runs
    // stops it and waits for it.
    void cancelAndCloseStopARunningStudy_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("Cancel") << false;
        QTest::newRow("close") << true;
    }
    void cancelAndCloseStopARunningStudy() {
        QFETCH(bool, close);
        Open(1000);
        Choose(StudyMethod::Lhs, {"qC", "kN"}, {"BC"});
        w->samplesEdit->setValue(400);
        QSignalSpy ended(w, &SensitivityWindow::studyEnded);
        w->startButton->click();
        QVERIFY(w->isRunning());
        // The window stays responsive: progress arrives while the study runs.
        QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel->text().contains(" of 400 runs"), 20000);
        if (close) {
            w->close();
            QVERIFY(!w->isVisible());
        } else {
            w->cancelButton->click();
            QVERIFY(!w->cancelButton->isEnabled());
            QVERIFY(ended.wait(20000));
        }
        QVERIFY(!w->isRunning());
        const simvane::StudyResult* r = w->result();
        QVERIFY(r != nullptr);
        QVERIFY(r->runs.stopped);
        QVERIFY(r->runs.Count(JobStatus::NotRun) > 0);
        QVERIFY(w->statusLabel->text().startsWith("Stopped: "));
        QVERIFY(w->startButton->isEnabled());
        // The table holds the runs that ended, and the rest as not run.
        QCOMPARE(w->resultTable->rowCount(), 400);
    }

    void badChoicesAreRefusedBeforeAnythingRuns_data() {
        QTest::addColumn<QString>("factor");
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("high");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        QTest::newRow("no parameter") << ""
                                      << ""
                                      << ""
                                      << "BC"
                                      << "Choose at least one parameter.";
        QTest::newRow("no output") << "qC"
                                   << ""
                                   << ""
                                   << ""
                                   << "Choose at least one output.";
        QTest::newRow("half a range") << "qC"
                                      << "0.4"
                                      << ""
                                      << "BC"
                                      << "qC: give both Low and High, or neither.";
        QTest::newRow("range out of order")
            << "qC"
            << "0.6"
            << "0.4"
            << "BC"
            << "plan: parameters.qC.range: the lower bound must be below the upper bound";
    }
    void badChoicesAreRefusedBeforeAnythingRuns() {
        QFETCH(QString, factor);
        QFETCH(QString, low);
        QFETCH(QString, high);
        QFETCH(QString, output);
        QFETCH(QString, message);
        Open(10);
        Choose(StudyMethod::Lhs, factor.isEmpty() ? QStringList() : QStringList{factor},
               output.isEmpty() ? QStringList() : QStringList{output});
        if (!factor.isEmpty()) {
            const int row = w->factorTable->findItems(factor, Qt::MatchExactly).first()->row();
            w->factorTable->item(row, SensitivityWindow::fcLow)->setText(low);
            w->factorTable->item(row, SensitivityWindow::fcHigh)->setText(high);
        }
        f.prompts->AnswerMessage(PromptButton::Ok);
        w->startButton->click();
        QCOMPARE(f.prompts->Texts(), QStringList{message});
        QVERIFY(!w->isRunning());
        QVERIFY(w->result() == nullptr);
    }
};

SIMVANE_GUI_TEST_MAIN(TestSensitivity)
#include "tst_sensitivity.moc"
