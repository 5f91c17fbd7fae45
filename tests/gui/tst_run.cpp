// Interactive runs from the Run button: progress, the disabled main window,
// Cancel with its question, the error window, the Present Time box and AutoChart.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "display.h"
#include "fileio.h"
#include "numtext.h"
#include "options.h"
#include "progressbar.h"
#include "results.h"
#include "shellfixture.h"
#include "trouble.h"

using namespace shell;

// Each test starts from a fresh application with the main window shown. Runs disable the main
// window and restore it, and CheckRestored confirms that after every way a run can end.
class TestRun : public QObject {
    Q_OBJECT
    Fixture f;
    // The output path that Ready sets and the checks read back.
    QString out;

    // Unless given, the example parameter and driver files are copied in, and the run goes from
    // time 1 to stop. An enabled Run button shows the set-up left the model ready.
    void Ready(int stop, const QString& par = QString(), const QString& drr = QString()) {
        out = f.Path("run.out");
        f.SetUp(par.isEmpty() ? f.CopyExample("forest.par") : par,
                drr.isEmpty() ? f.CopyExample("constant.drr") : drr, out, 1, stop);
        QVERIFY(f.main->BtnRun->isEnabled());
    }
    // However a run ended, the windows are usable again.
    void CheckRestored() {
        QVERIFY(f.main->isEnabled());
        QVERIFY(f.app->FmDisplayOutput->isEnabled());
        QVERIFY(!f.app->FmProgress->isVisible());
        // The stop flag must be cleared, or a cancel would carry over into the next run.
        QVERIFY(!f.app->md.StopRun);
    }

private slots:
    void init() {
        f.Start();
        f.main->show();
    }
    void cleanup() { f.Stop(); }

    void wholeRunFromTheRunButton() {
        Ready(11);
        bool observed = false;
        // The first pending-events call of the run, after its first step.
        QTimer::singleShot(0, f.main, [&] {
            observed = true;
            QVERIFY(!f.main->isEnabled());
            TFmProgress* progress = f.app->FmProgress;
            QVERIFY(progress->isVisible());
            // The check runs from the timer queued before the click: the whole run happens inside
            // mouseClick, and the run's own event processing fires the timer.
            QCOMPARE(progress->windowTitle(), QStringLiteral("KAPO run progress"));
            QCOMPARE(progress->LblBegin->text(), QStringLiteral("1"));
            QCOMPARE(progress->LblEnd->text(), QStringLiteral("11"));
            // After the first of the ten steps from time 1 to 11 the bar stands at 10.
            QCOMPARE(progress->PbRunStatus->value(), 10);
            QVERIFY(progress->BtnCancel->isEnabled());
        });
        QTest::mouseClick(f.main->BtnRun, Qt::LeftButton);
        QVERIFY(observed);
        CheckRestored();
        // The Present Time box shows one past the stop time, and the output has one row per time,
        // from 0 to 11.
        QCOMPARE(f.main->PresentBox->text(), QStringLiteral("12"));
        QCOMPARE(RowLabels(out),
                 (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
        QVERIFY(f.main->MISaveMemOutput->isEnabled());
        // An ordinary run asks nothing.
        QVERIFY(f.prompts->calls.isEmpty());
        // The progress bar starts again from 0 on the next showing.
        f.app->FmProgress->show();
        QCOMPARE(f.app->FmProgress->PbRunStatus->value(), 0);
        f.app->FmProgress->hide();
    }

    // Under a locale with a decimal comma the windows show commas, while the
    // shipped example reads and the output file keeps the full stop, so that
    // every line has all its fields.
    void commaLocaleReadsTheExampleAndWritesFullStops() {
        // The application takes its number format when it starts. The default locale is restored
        // straight after Start, which shows the format was kept from start-up and does not follow
        // the current default.
        f.Stop();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        f.Start();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        f.main->show();
        QCOMPARE(f.app->md.numfmt.DecimalSeparator, ',');
        Ready(3);  // the example is read without a message
        f.main->BtnRun->click();
        CheckRestored();
        const QList<QByteArray> lines = ReadAll(out).split('\n');
        // This is two header lines, then rows for times 0 to 3, then the empty piece after the
        // last newline.
        QCOMPARE(lines.size(), 2 + 4 + 1);
        for (int i = 2; i < 6; ++i) {
            // A comma inside a number would add a field, so a count of 91 shows every value kept
            // its full stop.
            QCOMPARE(lines[i].split(',').size(), 91);
            QVERIFY(lines[i].contains('.'));
        }
        const simvane::ResultsStore& results = f.app->results;
        // The results held in memory, which the windows display, use the decimal comma.
        QVERIFY(QString::fromStdString(results.Cell(19, simvane::FirstRow + 1)).contains(','));
    }

    void presentTimeInFiveDigits() {
        out = f.Path("run.out");
        // The boxes are typed into, stop before start, ahead of SetUp. The Present Time box then
        // shows 1234569, one past the stop, in five significant digits as 1.2346E6.
        TypeAndEnter(f.main->MEStopTime, QStringLiteral("1234568"));
        TypeAndEnter(f.main->MEStartTime, QStringLiteral("1234567"));
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), out, 1234567, 1234568);
        f.main->BtnRun->click();
        CheckRestored();
        QCOMPARE(f.main->PresentBox->text(), QStringLiteral("1.2346E6"));
    }

    void cancelAsksAndStopsAfterTheStep_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Yes stops the run") << true;
        QTest::newRow("No lets it go on") << false;
    }
    void cancelAsksAndStopsAfterTheStep() {
        QFETCH(bool, confirm);
        // With Yes the run is long enough that the cancel surely comes first. With No it runs to
        // 5.
        Ready(confirm ? 1000 : 5);
        f.main->MIAutoChart->trigger();
        QVERIFY(f.app->FmDisplayOutput->AutoShowChart);
        bool chartShown = false;
        auto chart = WhenShown(f.app->FmDisplayOutput, [&] { chartShown = true; });
        // The answer is queued before Cancel is clicked, because the confirmation is asked during
        // the click.
        QTimer::singleShot(0, f.main, [&] {
            f.prompts->AnswerMessage(confirm ? PromptButton::Yes : PromptButton::No);
            f.app->FmProgress->BtnCancel->click();
            QCOMPARE(f.prompts->calls.last().text,
                     QStringLiteral("Do you want to abort this run?"));
            QCOMPARE(f.prompts->calls.last().kind, PromptKind::Confirmation);
        });
        f.main->BtnRun->click();
        CheckRestored();
        if (confirm) {
            // Stopped after the step in progress; the rows so far are written.
            QCOMPARE(RowLabels(out), (QStringList{"0", "1"}));
            QCOMPARE(f.main->PresentBox->text(), QStringLiteral("2"));
            QVERIFY(!chartShown);
            // A run that was stopped does not show the chart, and it turns AutoChart off.
            QVERIFY(!f.app->FmDisplayOutput->AutoShowChart);
        } else {
            // With No the run goes on: rows 0 to 5, and the Present Time box at 6.
            QCOMPARE(RowLabels(out).size(), 6);
            QCOMPARE(f.main->PresentBox->text(), QStringLiteral("6"));
            QVERIFY(chartShown);
        }
    }

    void autoChartShowsTheChartAfterTheRun() {
        Ready(2);
        f.main->MIAutoChart->trigger();
        bool shown = false;
        // The callback sees the state at the moment the chart window shows: chart style, progress
        // gone, main window usable.
        auto chart = WhenShown(f.app->FmDisplayOutput, [&] {
            shown = true;
            QCOMPARE(f.app->FmDisplayOutput->DisplayStyle, simvane::TDisplayStyle::dsChart);
            QVERIFY(!f.app->FmProgress->isVisible());
            QVERIFY(f.main->isEnabled());
            QCOMPARE(f.main->PresentBox->text(), QStringLiteral("3"));
        });
        f.main->BtnRun->click();
        QVERIFY(shown);
        CheckRestored();
    }

    void aSpecialRunRuleWithoutItsPeriodIsRefusedAtRun_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("message");
        QTest::newRow("repeat")
            << "repeat"
            << "\"Repeat drivers every\" must be greater than 0. Run not started.";
        QTest::newRow("reset")
            << "reset"
            << "\"Reset selected state variables every\" must be greater than 0. Run not started.";
    }
    void aSpecialRunRuleWithoutItsPeriodIsRefusedAtRun() {
        QFETCH(QString, rule);
        QFETCH(QString, message);
        Ready(5);
        TFmOptions* options = f.app->FmOptions;
        WhileOpen(
            options, [&] { f.main->MISpecialRun->trigger(); },
            [&] {
                options->RbSpecialRun->click();
                (rule == "repeat" ? options->CbRepeatDrivers : options->CbResetStates)->click();
                options->BtnOK->click();
            });
        // The warning's answer is queued before Run is clicked.
        f.prompts->AnswerMessage(PromptButton::Ok);
        f.main->BtnRun->click();
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Warning);
        QCOMPARE(f.prompts->calls[0].text, message);
        // Nothing ran: no output, no error window, the window as it was.
        QVERIFY(!QFile::exists(out));
        QVERIFY(!f.app->md.RunComplete);
        QVERIFY(f.main->isEnabled());
        QVERIFY(!f.app->FmTrouble->isVisible());

        // With a period the same set-up runs.
        WhileOpen(
            options, [&] { f.main->MISpecialRun->trigger(); },
            [&] {
                TypeAndEnter(
                    rule == "repeat" ? options->EdRepeatDriveTime : options->EdResetStateTime,
                    QStringLiteral("2"));
                options->BtnOK->click();
            });
        f.main->BtnRun->click();
        CheckRestored();
        // With a period of 2 the run completes, giving rows 0 to 5.
        QCOMPARE(RowLabels(out).size(), 6);
    }

    // With no error allowed the integrator would fail at its first step and
    // replace the previous output with one row.
    void anErrorMultiplierOfZeroIsRefusedAtRun() {
        Ready(5);
        f.main->BtnRun->click();
        // A good run first, so the refused run can be shown to leave this output untouched.
        const QByteArray before = ReadAll(out);
        QCOMPARE(RowLabels(out).size(), 6);
        TFmOptions* options = f.app->FmOptions;
        WhileOpen(
            options, [&] { f.main->MITimeSteps->trigger(); },
            [&] {
                TypeAndEnter(options->MeErrorMult, QStringLiteral("0"));
                options->BtnOK->click();
            });
        // The options dialog accepts 0; the refusal only comes when Run is clicked.
        QCOMPARE(f.app->md.options.RunOptions.ErrorMult, 0);
        f.prompts->AnswerMessage(PromptButton::Ok);
        f.main->BtnRun->click();
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Warning);
        QCOMPARE(f.prompts->calls[0].text,
                 QStringLiteral("\"Error Multiplier\" must be a whole number other than 0. Run "
                                "not started."));
        QCOMPARE(ReadAll(out), before);
        QVERIFY(f.main->isEnabled());
        QVERIFY(!f.app->FmTrouble->isVisible());
    }

    void anOutputThatIsAnInputIsRefusedAtRun_data() {
        QTest::addColumn<QString>("par");    // the parameter file's name
        QTest::addColumn<QString>("input");  // the input that would be replaced
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        // %1 is the input's path, and %2 is the output as the main window keeps it.
        QTest::newRow("parameter file")
            << "forest.par"
            << "forest.par"
            << "forest.par"
            << "The output file \"%2\" is the parameter file \"%1\". Choose another name for "
               "the output file.";
        QTest::newRow("driver file in another spelling")
            << "forest.par"
            << "constant.drr"
            << "./constant.drr"
            << "The output file \"%2\" is the driver file \"%1\". Choose another name for the "
               "output file.";
        // The run's description goes beside the output, as its name and ".json".
        QTest::newRow("parameter file named as the description")
            << "forest.out.json"
            << "forest.out.json"
            << "forest.out"
            << "The run description \"%2.json\" is the parameter file \"%1\". Choose another "
               "name for the output file.";
    }
    void anOutputThatIsAnInputIsRefusedAtRun() {
        QFETCH(QString, par);
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        // QFile::copy does not overwrite, so any earlier file of that name is removed first.
        QFile::remove(f.Path(par));
        QVERIFY(QFile::copy(Example("forest.par"), f.Path(par)));
        const QString drr = f.CopyExample("constant.drr");
        const QByteArray before = ReadAll(f.Path(input));
        f.SetUp(f.Path(par), drr, f.Path(output), 1, 5);
        f.prompts->AnswerMessage(PromptButton::Ok);
        f.main->BtnRun->click();
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Warning);
        // The output as the main window took it, with the spelling it keeps.
        QCOMPARE(f.prompts->calls[0].text,
                 message.arg(f.Path(input), QString::fromStdString(f.app->md.OutFilename)));
        QCOMPARE(ReadAll(f.Path(input)), before);
        QVERIFY(!f.app->md.RunComplete);
        QVERIFY(f.main->isEnabled());
    }

    void errorThatEndsARunGoesToTheErrorWindow() {
        // A parameter that the model divides by, set to 0.
        const QString par = f.Path("zero.par");
        QList<QByteArray> lines = ReadAll(Example("forest.par")).split('\n');
        // The replacement is 23 characters, as long as the text it replaces, so the rest of the
        // line stays in place.
        lines[18].replace(26, 23, "0.0000000000000000E+000");
        QVERIFY(WriteAll(par, lines.join('\n')));
        Ready(5, par);
        QString message;
        // While the error window is shown the main window is already usable and the progress
        // window gone; OK closes it so the click can return.
        auto trouble = WhenShown(f.app->FmTrouble, [&] {
            message = f.app->FmTrouble->MmError->toPlainText();
            QVERIFY(f.main->isEnabled());
            QVERIFY(!f.app->FmProgress->isVisible());
            f.app->FmTrouble->BtnOK->click();
        });
        f.main->BtnRun->click();
        // The system's message, then where the run was and what it computed.
        QCOMPARE(message, QString::fromUtf8(simvane::msg::DivisionByZero) +
                              QStringLiteral("\nat model time 1, computing BT (total biomass)"));
        CheckRestored();
        // A run ended by an error still counts as complete, and it asks nothing through message
        // boxes.
        QVERIFY(f.app->md.RunComplete);
        QVERIFY(f.prompts->calls.isEmpty());
    }

    void missingDriverFile() {
        Ready(5);
        // The driver file is deleted after set-up, so the loss is only met when the run starts.
        QFile::remove(QStr(f.app->md.DriverFilename));
        QString message;
        auto trouble = WhenShown(f.app->FmTrouble,
                                 [&] { message = f.app->FmTrouble->MmError->toPlainText(); });
        f.prompts->AnswerMessage(PromptButton::Ok);  // the driver file's own box
        f.main->BtnRun->click();
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Error);
        QCOMPARE(f.prompts->calls[0].text, QString::fromUtf8(simvane::msg::DriverMissing));
        // The first lookup fails; only that failure is shown.
        QCOMPARE(message, QString::fromUtf8(simvane::msg::FileNotFound) +
                              QStringLiteral("\nat model time 1"));
        CheckRestored();
    }

    void fileErrorGoesToTheGeneralErrorReport() {
        const QString drr = f.Path("nocomma.drr");
        // The lines separate their values with spaces and no commas.
        QVERIFY(WriteAll(drr, "Time\r\nyears\r\n0 150 1\r\n"));
        Ready(5, QString(), drr);
        bool troubleShown = false;
        auto trouble = WhenShown(f.app->FmTrouble, [&] { troubleShown = true; });
        f.prompts->AnswerMessage(PromptButton::Ok);
        f.main->BtnRun->click();
        // This error goes to an error box, not to the error window.
        QVERIFY(!troubleShown);
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Error);
        QCOMPARE(f.prompts->calls[0].text, QString::fromUtf8(simvane::msg::DriverNoComma));
        CheckRestored();
    }

    // With "No output file" the run writes no output file, and so no
    // description beside its name either.
    void aRunWithoutOutputFileWritesNoDescription() {
        Ready(3);
        // The option is set directly on the model's run options, not through the dialog.
        f.app->md.options.RunOptions.OutputFile = false;
        f.main->BtnRun->click();
        CheckRestored();
        QVERIFY(!QFile::exists(out));
        QVERIFY(!QFile::exists(out + ".json"));
    }

    void secondRunStartsFromTheFinalStates() {
        Ready(3);
        f.main->BtnRun->click();
        const double after = f.app->md.stat[1].value;
        QVERIFY(after != 10000.0);
        f.main->BtnRun->click();
        CheckRestored();
        // The second run moved the state on from the first run's end.
        QVERIFY(f.app->md.stat[1].value != after);
        // The output file's starting row holds the first run's final states.
        const QList<QByteArray> lines = ReadAll(out).split('\n');
        // State columns follow the time column and one column per driver. lines[2] is the first
        // row after the two header lines, written in the same digits and number format as the
        // output file.
        const int firstState = 1 + f.app->md.ModelDef.numdrive;
        QCOMPARE(lines[2].split(',')[firstState].trimmed(),
                 QByteArray::fromStdString(
                     simvane::FormatGeneral(after, simvane::ValueDigits, f.app->md.numfmt)));
    }
};

SIMVANE_GUI_TEST_MAIN(TestRun)
#include "tst_run.moc"
