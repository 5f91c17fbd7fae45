// The run options window: tabs, the refresh and the main window's check marks,
// the boxes' handlers, the field entry rules with their warnings, Defaults, OK
// and Cancel.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "modeldata.h"
#include "options.h"
#include "runoptions.h"
#include "shellfixture.h"

using namespace shell;
using simvane::TRunOptions;

// Every test starts the fixture and shows the main window in init(), then stops it in cleanup(). w
// is the app's one options window, so state set by the window's handlers is read straight from the
// model data.
class TestOptions : public QObject {
    Q_OBJECT
    Fixture f;
    TFmOptions* w = nullptr;

    // A live reference: the window's handlers write into it as soon as a field is entered.
    TRunOptions& Options() { return f.app->md.options.RunOptions; }
    const TRunOptions& Defaults() { return f.app->md.options.DefaultRunOptions; }
    // Opens the window from a menu item and runs `inside` while it is open.
    void Open(QAction* item, const std::function<void()>& inside) {
        WhileOpen(
            w, [&] { item->trigger(); }, inside);
    }

private slots:
    // The main window is shown so its menu items and stop-time field react as they do in use.
    void init() {
        f.Start();
        f.main->show();
        w = f.app->FmOptions;
    }
    void cleanup() { f.Stop(); }

    void createdWithTheDefaults() {
        QCOMPARE(w->windowTitle(), QStringLiteral("Run and Output Options"));
        QVERIFY(Options() == Defaults());
        // Both a normal run and an output file are on by default.
        QVERIFY(Options().NormalRun && Options().OutputFile);
        QCOMPARE(Options().Time_step, 1.0);
        QCOMPARE(Options().OutputStep, 1.0);
        QCOMPARE(Options().ErrorMult, 1);
        for (QLabel* l : {w->LblTimeUnit1, w->LblTimeUnit2, w->LblTimeUnit4, w->LblTimeUnit6})
            QCOMPARE(l->text(), QStringLiteral("years."));
        QCOMPARE(w->LblTimeUnit3->text(), QStringLiteral("years(s), beginning at years"));
        // The steady-state, annual and append options stay hidden.
        for (QWidget* hidden : std::initializer_list<QWidget*>{
                 w->CbRuntoSS, w->EdSSCriteria, w->EdSSTime, w->LblSSTime, w->LblSSCriteria,
                 w->RbOutputIntervalsAnnual, w->EdOutputDayofYear, w->LblYearlyCaution,
                 w->CbAppendOutput})
            QVERIFY(hidden->isHidden());
    }

    // The menu item is given by name and mapped to an action in the test, with the tab expected
    // first for each.
    void firstTabFollowsTheMenuItem_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("tab");
        QTest::newRow("Time Steps") << "MITimeSteps"
                                    << "Time Steps";
        QTest::newRow("Special Run") << "MISpecialRun"
                                     << "Run Options";
        QTest::newRow("Output Options") << "MIOutOptions"
                                        << "Output Options";
    }
    void firstTabFollowsTheMenuItem() {
        QFETCH(QString, item);
        QFETCH(QString, tab);
        // Any name other than the first two falls through to the Output Options item.
        QAction* action = item == "MITimeSteps"    ? f.main->MITimeSteps
                          : item == "MISpecialRun" ? f.main->MISpecialRun
                                                   : f.main->MIOutOptions;
        Open(action, [&] {
            QVERIFY(w->isModal());
            QCOMPARE(w->PcOptions->tabText(w->PcOptions->currentIndex()), tab);
            w->BtnOK->click();
        });
        // The main window records which item opened the window.
        QCOMPARE(f.main->LastItem, action);
        QCOMPARE(w->result(), int(QDialog::Accepted));
    }

    // The Reset flags of stat[3] and stat[5] are set beforehand so that the return to a normal run
    // can be seen clearing them.
    void specialAndNormalRun() {
        f.app->md.stat[3].Reset = true;
        f.app->md.stat[5].Reset = true;
        w->RbSpecialRun->click();
        QVERIFY(!Options().NormalRun);
        for (QWidget* c : std::initializer_list<QWidget*>{
                 w->CbRepeatDrivers, w->EdRepeatDriveTime, w->CbResetStates, w->EdResetStateTime,
                 w->CbHoldStatesConstant, w->BtnOpenStates})
            QVERIFY(c->isEnabled());
        w->CbHoldStatesConstant->click();
        w->CbResetStates->click();
        // TypeAndEnter commits a value only through Enter, as the window's handlers expect.
        TypeAndEnter(w->EdResetStateTime, QStringLiteral("5"));
        TypeAndEnter(w->EdRepeatDriveTime, QStringLiteral("10"));
        QVERIFY(Options().HoldStatesConstant && Options().ResetStates && Options().RepeatDrivers);

        // A normal run turns off and disables all three special boxes and clears the states' Reset
        // flags, while the typed periods stay stored and shown.
        w->RbNormalRun->click();
        QVERIFY(Options().NormalRun);
        QVERIFY(!Options().RepeatDrivers && !Options().ResetStates &&
                !Options().HoldStatesConstant);
        for (QCheckBox* c : {w->CbRepeatDrivers, w->CbResetStates, w->CbHoldStatesConstant}) {
            QVERIFY(!c->isChecked());
            QVERIFY(!c->isEnabled());
        }
        QVERIFY(!f.app->md.stat[3].Reset && !f.app->md.stat[5].Reset);
        // The periods keep their values.
        QCOMPARE(Options().RepeatDriveTime, 10.0);
        QCOMPARE(Options().ResetStateTime, 5.0);
        QCOMPARE(w->EdRepeatDriveTime->text(), QStringLiteral("10"));
    }

    // The check marks follow the run kind accepted in the window.
    void mainMenuFollowsTheRunKind() {
        Open(f.main->MISpecialRun, [&] {
            w->RbSpecialRun->click();
            w->BtnOK->click();
        });
        QVERIFY(f.main->MISpecialRun->isChecked());
        QVERIFY(!f.main->MINormalRun->isChecked());
        // The main window's Normal Run command switches the special options off.
        f.main->MINormalRun->trigger();
        QVERIFY(Options().NormalRun);
        QVERIFY(w->RbNormalRun->isChecked());
        QVERIFY(f.main->MINormalRun->isChecked());
        QVERIFY(!f.app->md.ReadyToRun && !f.app->md.RunComplete);
    }

    // The repeat box is ticked only when a nonzero period is entered. A 0 neither ticks it nor
    // sets RepeatDrivers.
    void typingARepeatTimeChecksTheBox() {
        w->RbSpecialRun->click();
        QVERIFY(!w->CbRepeatDrivers->isChecked());
        TypeAndEnter(w->EdRepeatDriveTime, QStringLiteral("0"));  // "0" stores nothing
        QVERIFY(!Options().RepeatDrivers);
        TypeAndEnter(w->EdRepeatDriveTime, QStringLiteral("12"));
        QVERIFY(w->CbRepeatDrivers->isChecked());
        QVERIFY(Options().RepeatDrivers);
        QCOMPARE(Options().RepeatDriveTime, 12.0);
    }

    // With the default stop time, a step of 1 leaves the menu unmarked. After the stop time
    // becomes 20, a step of 5 is stored and marks it.
    void outputOptionsMark() {
        TypeAndEnter(w->EdOutputTimeStep, QStringLiteral("1"));
        QVERIFY(!f.main->MIOutOptions->isChecked());
        TypeAndEnter(f.main->MEStopTime, QStringLiteral("20"));
        TypeAndEnter(w->EdOutputTimeStep, QStringLiteral("5"));
        QCOMPARE(Options().OutputStep, 5.0);
        QVERIFY(f.main->MIOutOptions->isChecked());

        // Defaults asks first. Answering No keeps the step at 5, and Yes restores every option and
        // clears the mark.
        f.prompts->AnswerMessage(PromptButton::No);
        w->BtnDefaults->click();
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Warning);
        QCOMPARE(
            f.prompts->calls.last().text,
            QStringLiteral(
                "Reset ALL options (Run, Output and Time step options) to the default values?"));
        QCOMPARE(Options().OutputStep, 5.0);
        f.prompts->AnswerMessage(PromptButton::Yes);
        w->BtnDefaults->click();
        QVERIFY(Options() == Defaults());
        QVERIFY(!f.main->MIOutOptions->isChecked());
        QCOMPARE(w->EdOutputTimeStep->text(), QStringLiteral("1"));
    }

    // Either dropping the output file or choosing end-of-run-only marks the Output Options item.
    // End-of-run-only also disables the step and offset fields.
    void noOutputFileAndEndOfRunOnly() {
        w->CbNoOutputFile->click();
        QVERIFY(!Options().OutputFile);
        QVERIFY(f.main->MIOutOptions->isChecked());
        w->CbNoOutputFile->click();
        QVERIFY(Options().OutputFile);
        QVERIFY(!f.main->MIOutOptions->isChecked());

        w->RbOutEndofRunOnly->click();
        QVERIFY(Options().OutputEORonly);
        QVERIFY(!w->EdOutputTimeStep->isEnabled() && !w->EdOutputOffset->isEnabled());
        QVERIFY(f.main->MIOutOptions->isChecked());
        w->RbOutputIntervals->click();
        QVERIFY(!Options().OutputEORonly);
        QVERIFY(w->EdOutputTimeStep->isEnabled());
    }

    // Entering a write interval alone makes the run special and ticks its box.
    void writeInterval() {
        TypeAndEnter(f.main->MEStopTime, QStringLiteral("30"));
        TypeAndEnter(w->EdWriteEvery, QStringLiteral("10"));
        QCOMPARE(Options().WriteEvery, 10.0);
        QVERIFY(!Options().NormalRun);
        QVERIFY(w->CbxWriteEvery->isChecked());
        QVERIFY(f.main->MIOutOptions->isChecked());
        // Unchecking the box stores nothing.
        w->CbxWriteEvery->click();
        QCOMPARE(Options().WriteEvery, 10.0);
        // Typing 0 switches writing off and the run stays special.
        TypeAndEnter(w->EdWriteEvery, QStringLiteral("0"));
        QCOMPARE(Options().WriteEvery, 0.0);
        QVERIFY(!Options().NormalRun);
        QVERIFY(!w->CbxWriteEvery->isChecked());
    }

    // The rules themselves are the core's; here: the window shows the warning
    // or error they give, and the field shows the value then in force (a
    // corrected step already while its warning is up).
    void fieldRules_data() {
        // Columns: which field, the text typed, the prompt kind, the expected message, the text
        // the field then shows, and whether that text must already show while the box is up.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("correctedFirst");
        using namespace simvane::msg;
        // Kinds are kept as plain ints, so the column needs no metatype for PromptKind.
        const int warning = int(PromptKind::Warning);
        const int error = int(PromptKind::Error);
        QTest::newRow("output step not a multiple")
            << "output"
            << "2.5" << warning << QString(InvalidOutputStep) + OutputStepNotMultiple << "1"
            << true;
        // 30 exceeds the run of 19 and is brought down to 19.
        QTest::newRow("output step beyond the run")
            << "output"
            << "30" << warning << QString(InvalidOutputStep) + OutputStepTooLarge << "19" << true;
        // For the offset, only the final text is checked, not the text during the box.
        QTest::newRow("output offset not whole")
            << "offset"
            << "1.5" << warning
            << QString(InvalidOutputOffset) + "\"1.5\" is an invalid integer" + OutputOffsetReset
            << "1" << false;
        QTest::newRow("output offset beyond the stop")
            << "offset"
            << "25" << warning
            << QString(InvalidOutputOffset) + OutputOffsetTooLarge + OutputOffsetReset << "1"
            << false;
        QTest::newRow("discrete step beyond the run (Enter)")
            << "discrete"
            << "30" << warning << QString(DiscreteStepTooLarge) << "19" << true;
        // A non-number is an error rather than a warning, and the field goes back to 1.
        QTest::newRow("time step not a number") << "timestep"
                                                << "abc" << error << "\"abc\" is an invalid float"
                                                << "1" << false;
        // Here the warning concerns the output step, which is raised to 2, so that field is the
        // one checked.
        QTest::newRow("time step 2 raises the output step")
            << "timestep"
            << "2" << warning << QString(OutputStepTooSmall) << "2" << true;
        // An empty repeat time also returns the run to normal, as checked at the end of
        // fieldRules.
        QTest::newRow("empty repeat time")
            << "repeat"
            << "" << warning << QString(InvalidRepeatTime) << "0" << false;
        // The field keeps the refused text "x".
        QTest::newRow("error multiplier not whole") << "errormult"
                                                    << "x" << error << "\"x\" is an invalid integer"
                                                    << "x" << false;
    }
    void fieldRules() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(bool, correctedFirst);
        // Any key other than the five listed falls through to the error multiplier field.
        QLineEdit* edit = field == "output"     ? w->EdOutputTimeStep
                          : field == "offset"   ? w->EdOutputOffset
                          : field == "discrete" ? w->MEDiscreteStep
                          : field == "timestep" ? w->METimeStep
                          : field == "repeat"   ? w->EdRepeatDriveTime
                                                : w->MeErrorMult;
        // Where shown: the output step field for a time step change.
        QLineEdit* showing = field == "timestep" && text == "2" ? w->EdOutputTimeStep : edit;
        TypeAndEnter(f.main->MEStopTime, QStringLiteral("20"));  // a run of 19
        // The repeat field is enabled only for a special run.
        if (field == "repeat") w->RbSpecialRun->click();
        QString shownDuringBox;
        // The callback runs while the message box is answered, which is how correctedFirst sees
        // the field's text at that moment.
        f.prompts->AnswerMessage(PromptButton::Ok, [&] { shownDuringBox = showing->text(); });
        TypeAndEnter(edit, text);
        if (correctedFirst) QCOMPARE(shownDuringBox, shown);
        // Each row must raise exactly one prompt.
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(int(f.prompts->calls[0].kind), kind);
        QCOMPARE(f.prompts->calls[0].text, message);
        QCOMPARE(showing->text(), shown);
        if (field == "repeat") {
            QVERIFY(Options().NormalRun);
            QVERIFY(w->RbNormalRun->isChecked());
        }
    }

    // After SetUp, a new time step is stored and marks the Time Steps item. The run is no longer
    // complete, but the model is set up again with the same files.
    void timeStepChangeInvalidatesTheRunAndMarksTheMenu() {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("run.out"), 1,
                20);
        QVERIFY(f.app->md.ReadyToRun);
        TypeAndEnter(w->METimeStep, QStringLiteral("0.5"));
        QCOMPARE(Options().Time_step, 0.5);
        QVERIFY(f.main->MITimeSteps->isChecked());
        // The main window was refreshed and is ready again with the same files.
        QVERIFY(f.app->md.ReadyToRun);
        QVERIFY(!f.app->md.RunComplete);
    }

    // Cancel through the button or through the Escape key.
    void cancelRestoresTheOptionsAsOpened_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape key") << true;
    }
    // Three changes are made while the window is open: time step 2 (with its warning answered),
    // output step 4 and no output file. All three must be undone.
    void cancelRestoresTheOptionsAsOpened() {
        QFETCH(bool, escape);
        TypeAndEnter(f.main->MEStopTime, QStringLiteral("20"));
        const TRunOptions before = Options();
        Open(f.main->MITimeSteps, [&] {
            f.prompts->AnswerMessage(PromptButton::Ok);  // the output step follows the time step
            TypeAndEnter(w->METimeStep, QStringLiteral("2"));
            TypeAndEnter(w->EdOutputTimeStep, QStringLiteral("4"));
            w->CbNoOutputFile->click();
            QCOMPARE(Options().Time_step, 2.0);
            if (escape)
                QTest::keyClick(w, Qt::Key_Escape);
            else
                w->BtnCancel->click();
            // The window closes at once, before WhileOpen returns.
            QVERIFY(!w->isVisible());
        });
        QCOMPARE(w->result(), int(QDialog::Rejected));
        // The options, the time step field and the menu mark are all back as they were when the
        // window opened.
        QVERIFY(Options() == before);
        QCOMPARE(w->METimeStep->text(), QStringLiteral("1"));
        QVERIFY(!f.main->MITimeSteps->isChecked());
    }

    // The solver: a tab after the other three, RK4 until CVODE is chosen,
    // tolerances checked as typed, and Cancel restoring the choice as opened.
    void solverTabChoosesTheSolverAndItsTolerances() {
        // The solver tab is the fourth of four.
        QCOMPARE(w->PcOptions->count(), 4);
        QCOMPARE(w->PcOptions->tabText(3), QStringLiteral("Solver"));
        const simvane::SolverOptions before = f.app->md.options.Solver;
        QVERIFY(before.kind == simvane::SolverKind::RK4);
        Open(f.main->MITimeSteps, [&] {
            QVERIFY(w->rk4Radio->isChecked());
            // The tolerance fields are enabled only while CVODE is chosen.
            QVERIFY(!w->rtolEdit->isEnabled());
            w->cvodeRadio->click();
            QVERIFY(f.app->md.options.Solver.kind == simvane::SolverKind::CVODE);
            QVERIFY(w->rtolEdit->isEnabled() && w->atolEdit->isEnabled());

            const QString shown = w->rtolEdit->text();
            f.prompts->AnswerMessage(PromptButton::Ok);
            // A refused tolerance raises one error, leaves the field's earlier text and stores
            // nothing.
            TypeAndEnter(w->rtolEdit, QStringLiteral("abc"));
            QCOMPARE(f.prompts->calls.size(), 1);
            QCOMPARE(f.prompts->calls[0].text,
                     QStringLiteral("A tolerance must be a number greater than 0 and at most 1"));
            QCOMPARE(w->rtolEdit->text(), shown);
            QCOMPARE(f.app->md.options.Solver.rtol, before.rtol);

            TypeAndEnter(w->rtolEdit, QStringLiteral("1e-5"));
            TypeAndEnter(w->atolEdit, QStringLiteral("0.001"));
            QCOMPARE(f.app->md.options.Solver.rtol, 1e-5);
            QCOMPARE(f.app->md.options.Solver.atol, 0.001);
            w->BtnCancel->click();
        });
        // Cancel restores the solver kind and tolerances, and the RK4 radio button, as they were
        // on opening.
        QVERIFY(f.app->md.options.Solver == before);
        QVERIFY(w->rk4Radio->isChecked());
    }

    // Closing from the title bar keeps the edits, unlike Cancel.
    void titleBarCloseKeepsTheEdits() {
        Open(f.main->MIOutOptions, [&] {
            w->CbNoOutputFile->click();
            w->close();
        });
        QVERIFY(!Options().OutputFile);
    }

    // OK is pressed either by the mouse or by its access key.
    void valueTypedBeforeOkIsApplied_data() {
        QTest::addColumn<bool>("accessKey");
        QTest::newRow("mouse on OK") << false;
        QTest::newRow("Alt+K") << true;
    }
    // The value is typed without Enter, so only OK's own handling can store it.
    void valueTypedBeforeOkIsApplied() {
        QFETCH(bool, accessKey);
        TypeAndEnter(f.main->MEStopTime, QStringLiteral("20"));
        Open(f.main->MITimeSteps, [&] {
            // The window must be active for key clicks to reach the focused edit.
            QApplication::setActiveWindow(w);
            QVERIFY(QTest::qWaitForWindowActive(w));
            w->METimeStep->setFocus();
            w->METimeStep->selectAll();
            QTest::keyClicks(w->METimeStep, QStringLiteral("0.5"));
            // Alt+K must reach OK, as the Accepted result checked afterwards shows.
            if (accessKey)
                QTest::keyClick(w->METimeStep, Qt::Key_K, Qt::AltModifier);
            else
                QTest::mouseClick(w->BtnOK, Qt::LeftButton);
            // Polled, since the window may close only once the event loop runs.
            QTRY_VERIFY(!w->isVisible());
        });
        QCOMPARE(w->result(), int(QDialog::Accepted));
        QCOMPARE(Options().Time_step, 0.5);
    }
};

SIMVANE_GUI_TEST_MAIN(TestOptions)
#include "tst_options.moc"
