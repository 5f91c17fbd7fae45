// The main window: start-up, readiness, choosing the three files, the time
// fields, the menu commands and the exit with its save question.
#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <array>

#include "aboutbox.h"
#include "display.h"
#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "modelref.h"
#include "options.h"
#include "progressbar.h"
#include "shellfixture.h"
#include "trouble.h"

using namespace shell;
using simvane::ModelData;

namespace {

// A parameter file of the model with one state value changed.
void WriteVariant(const QString& path, double vegetationC) {
    // The example file is loaded whole, so every value but the one state set below keeps the
    // example's value. The residual the loader fills in is handed back to the writer unchanged.
    ModelData md;
    simvane::InitModelData(md);
    double resid = 0;
    simvane::LoadParamFileWhole(md, StdStr(Example("forest.par")), resid);
    // The example gives this state 10000, so a distinct value such as 1234.5 shows which file's
    // values are in force after a load.
    md.stat[1].value = vegetationC;
    simvane::WriteParamFile(md, StdStr(path), md.ModelDef.numparam, md.par, md.ModelDef.numstate,
                            md.stat, resid);
}

// Makes `window` the active window, as a user's click into it would.
void Activate(QWidget* window) {
    // Keyboard focus and shortcuts only reach widgets of the active window, so each typing or key
    // test activates first.
    QApplication::setActiveWindow(window);
    // QVERIFY returns from this helper only, so a failure here is recorded but the calling test
    // goes on.
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Types `text` into `field` as a user would, leaving the focus in it.
void TypeInto(QLineEdit* field, const QString& text) {
    // Activating the field's own window first lets setFocus take effect at once instead of waiting
    // for the window system.
    Activate(field->window());
    field->setFocus(Qt::MouseFocusReason);
    // Selecting all makes the typed text replace the old content. No Return is sent, so the value
    // stays typed but not applied until something else applies it.
    field->selectAll();
    QTest::keyClicks(field, text);
}

}  // namespace

// Each test runs against a fresh fixture. The scripted prompts record every question the program
// asks and answer from a queue filled beforehand, so answers are always queued before the action
// that asks.
class TestMainWindow : public QObject {
    Q_OBJECT
    Fixture f;

private slots:
    // QTest runs this before every test function and every data row, so each row starts from a new
    // application with its main window shown.
    void init() {
        f.Start();
        f.main->show();
    }
    // Runs after every test function and row, ending what init started.
    void cleanup() { f.Stop(); }

    // Before any file is chosen, the time fields and the model agree on start 1 and stop 2.
    void startUpState() {
        QCOMPARE(f.main->windowTitle(), QStringLiteral("KAPO"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("KAPO"));
        QCOMPARE(f.main->MEStartTime->text(), QStringLiteral("1"));
        QCOMPARE(f.main->MEStopTime->text(), QStringLiteral("2"));
        QCOMPARE(f.app->md.time_start, 1.0);
        QCOMPARE(f.app->md.time_stop, 2.0);
        // The present-time box reads 0 and is disabled, and Run and Save are disabled because no
        // parameter file is named yet.
        QCOMPARE(f.main->PresentBox->text(), QStringLiteral("0"));
        QVERIFY(!f.main->PresentBox->isEnabled());
        QVERIFY(!f.main->BtnRun->isEnabled());
        QVERIFY(!f.main->MISaveParam->isEnabled());
        QVERIFY(f.main->MINormalRun->isChecked());
        QVERIFY(f.main->ParamBox->text().isEmpty());
        // The program's folder is the current folder.
        QCOMPARE(f.main->CurrentPath, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        QCOMPARE(QDir::current().absolutePath(),
                 QDir(QCoreApplication::applicationDirPath()).absolutePath());
        // The system's separators reach the number text.
        QCOMPARE(f.app->md.numfmt.DecimalSeparator, '.');
        QCOMPARE(f.app->md.numfmt.ThousandSeparator, ',');
        // Every window exists, all but the main window hidden.
        const QList<QWidget*> windows = {f.app->FmOptions, f.app->FmDisplayOutput, f.app->FmAbout,
                                         f.app->FmTrouble, f.app->FmProgress};
        // Each of the five windows must exist and stay hidden until a command shows it.
        for (QWidget* w : windows) {
            QVERIFY(w);
            QVERIFY(!w->isVisible());
        }
        // These forms need only exist; their visibility is not checked.
        QVERIFY(f.app->DataForm && f.app->FmNote && f.app->FmParamList && f.app->FmParameter &&
                f.app->DlgReload && f.app->DlgScale && f.app->FmSeries && f.app->FmCalculate);
    }

    // Readiness needs all three file names and a stop time strictly after the start time.
    void readiness_data() {
        QTest::addColumn<bool>("withOutput");
        QTest::addColumn<int>("stop");
        QTest::addColumn<bool>("ready");
        QTest::newRow("three files, stop after start") << true << 5 << true;
        QTest::newRow("no output file") << false << 5 << false;
        // Start 1 with stop 1 counts as not ready, so equal times are refused.
        QTest::newRow("stop equal to start") << true << 1 << false;
    }
    void readiness() {
        QFETCH(bool, withOutput);
        QFETCH(int, stop);
        QFETCH(bool, ready);
        // With no output row an empty name is passed, leaving the output box empty.
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"),
                withOutput ? f.Path("run.out") : QString(), 1, stop);
        // The button and the model's flag must agree in every row.
        QCOMPARE(f.main->BtnRun->isEnabled(), ready);
        QCOMPARE(f.app->md.ReadyToRun, ready);
    }

    // Once enabled, the Run button is not disabled again when readiness later falls.
    void runButtonStaysEnabledOnceReady() {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("run.out"), 1,
                5);
        QVERIFY(f.main->BtnRun->isEnabled());
        // Stop 1 equals start 1, so the model is no longer ready, yet the button stays enabled
        // below.
        TypeAndEnter(f.main->MEStopTime, QStringLiteral("1"));
        QCOMPARE(f.app->md.time_stop, 1.0);
        QVERIFY(!f.app->md.ReadyToRun);
        QVERIFY(f.main->BtnRun->isEnabled());
    }

    void typedMissingParameterFileIsCreated() {
        const QString par = f.Path("new.par");
        // Yes is queued for the question asking whether to create the missing file.
        f.prompts->AnswerMessage(PromptButton::Yes);
        TypeAndEnter(f.main->ParamBox, par);
        QCOMPARE(f.prompts->Texts(), QStringList{"File " + par + " does not exist. Create it?"});
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Confirmation);
        QVERIFY(QFileInfo::exists(par));
        // The created file begins with the model's name, the same text as the window title.
        QVERIFY(ReadAll(par).startsWith("KAPO"));
        QCOMPARE(f.main->ParamBox->text(), par);
        QVERIFY(f.main->MISaveParam->isEnabled());
        // Choosing a file moves both CurrentPath and the process's current folder to that file's
        // folder.
        QCOMPARE(f.main->CurrentPath, f.dir->path() + QLatin1Char('/'));
        QCOMPARE(QDir::current().absolutePath(), QDir(f.dir->path()).absolutePath());
    }

    void typedMissingFileAnsweredNoKeepsTheOldName_data() {
        QTest::addColumn<bool>("driver");
        QTest::newRow("parameter box") << false;
        QTest::newRow("driver box") << true;
    }
    // The first name is an existing copy, so it is taken without a question. The second is a
    // misspelt name of a file that does not exist.
    void typedMissingFileAnsweredNoKeepsTheOldName() {
        QFETCH(bool, driver);
        QLineEdit* box = driver ? f.main->DriverBox : f.main->ParamBox;
        const QString old = f.CopyExample(driver ? "constant.drr" : "forest.par");
        TypeAndEnter(box, old);
        const QString typo = f.Path(driver ? "constnat.drr" : "forset.par");
        // No refuses the creation, so no file is written and the name in force stays the first
        // one.
        f.prompts->AnswerMessage(PromptButton::No);
        TypeAndEnter(box, typo);
        QCOMPARE(f.prompts->Texts(), QStringList{"File " + typo + " does not exist. Create it?"});
        QVERIFY(!QFileInfo::exists(typo));
        QCOMPARE(QStr(driver ? f.app->md.DriverFilename : f.app->md.ParamFilename), old);
        // The box is put back to the name in force rather than keeping the typed misspelling.
        QCOMPARE(box->text(), old);
    }

    // A folder is neither a missing file to create nor a file to read or write.
    void aFolderTypedIntoAFileBoxIsSaidToBeAFolder_data() {
        QTest::addColumn<int>("box");
        QTest::newRow("parameter box") << 0;
        QTest::newRow("driver box") << 1;
        QTest::newRow("output box") << 2;
    }
    // All three names are set first, so any change to them or to readiness would show in the
    // comparisons below.
    void aFolderTypedIntoAFileBoxIsSaidToBeAFolder() {
        QFETCH(int, box);
        const QString par = f.CopyExample("forest.par");
        const QString drr = f.CopyExample("constant.drr");
        const QString out = f.Path("run.out");
        f.SetUp(par, drr, out, 1, 2);
        const QStringList before{QStr(f.app->md.ParamFilename), QStr(f.app->md.DriverFilename),
                                 QStr(f.app->md.OutFilename)};
        const QString folder = f.Path("results");
        QVERIFY(QDir().mkpath(folder));
        // The data row's number 0, 1 or 2 picks the parameter, driver or output box.
        QLineEdit* field = std::array{f.main->ParamBox, f.main->DriverBox, f.main->OutputBox}[box];
        // Ok answers the single warning; no creation question is expected.
        f.prompts->AnswerMessage(PromptButton::Ok);
        TypeAndEnter(field, folder);
        QCOMPARE(f.prompts->Texts(),
                 QStringList{folder + "\nThis is a folder, not a file. Type the name of a file."});
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Warning);
        // Nothing changed: the names in force, the box showing its own again.
        const QStringList after{QStr(f.app->md.ParamFilename), QStr(f.app->md.DriverFilename),
                                QStr(f.app->md.OutFilename)};
        // The folder changed no name, the box shows its old name again, and nothing was written
        // into the folder.
        QCOMPARE(after, before);
        QCOMPARE(field->text(), before[box]);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(QDir(folder).isEmpty());
        // The model stays ready to run, since the old names remain in force.
        QVERIFY(f.app->md.ReadyToRun);
    }

    // `simvane forest.par` finds the file in the folder the program was
    // started from, although its own folder becomes the current one.
    void aParameterFileNamedAtStartIsFoundWhereTheProgramStarted() {
        const QString par = f.CopyExample("forest.par");
        // The temporary folder plays the folder the program was started from.
        QDir::setCurrent(f.dir->path());
        // The name must be resolved here, before a new application changes the current folder; by
        // the time it is opened the current folder is elsewhere, so the result must already be a
        // full path.
        const QString named = StartupParamFile({"simvane", "forest.par"});
        // A fresh application: its main window makes the program's folder current.
        f.app.reset();
        f.app = std::make_unique<SimvaneApp>(*f.prompts);
        f.main = f.app->FmShellMain;
        // Proves the new main window really moved the current folder, so a name left relative
        // would not be found.
        QVERIFY(QDir::current() != QDir(f.dir->path()));
        OpenStartupParamFile(*f.app, named);
        // The file is read without any question, as nothing was loaded before.
        QVERIFY(f.prompts->calls.isEmpty());
        QCOMPARE(QStr(f.app->md.ParamFilename), par);
        QCOMPARE(f.main->ParamBox->text(), par);
        // With no argument besides the program's name, no startup file is named.
        QCOMPARE(StartupParamFile({"simvane"}), QString());
    }

    void relativeNameIsKeptAbsolute() {
        // With the temporary folder current, the bare name below resolves into it.
        QDir::setCurrent(f.dir->path());
        f.prompts->AnswerMessage(PromptButton::Yes);
        TypeAndEnter(f.main->ParamBox, QStringLiteral("rel.par"));
        // The stored name is the full path, so later changes of the current folder cannot redirect
        // it.
        QCOMPARE(QStr(f.app->md.ParamFilename), f.Path("rel.par"));
        QVERIFY(QFileInfo::exists(f.Path("rel.par")));
    }

    void secondParameterFileAsksToReplace_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes reads the file") << true;
        QTest::newRow("No keeps name and values") << false;
    }
    void secondParameterFileAsksToReplace() {
        QFETCH(bool, yes);
        const QString first = f.CopyExample("forest.par");
        const QString second = f.Path("second.par");
        // The second file differs from the example only in state 1, set to 1234.5.
        WriteVariant(second, 1234.5);
        TypeAndEnter(f.main->ParamBox, first);
        // The first load takes the example's 10000 without asking, since no values were loaded
        // before.
        QCOMPARE(f.app->md.stat[1].value, 10000.0);
        QVERIFY(f.prompts->calls.isEmpty());

        // The answer is queued before the second file is typed, because the replace question is
        // asked during that step.
        f.prompts->AnswerMessage(yes ? PromptButton::Yes : PromptButton::No);
        TypeAndEnter(f.main->ParamBox, second);
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Confirmation);
        // The text is matched exactly, including the space before the question mark.
        QCOMPARE(f.prompts->calls[0].text,
                 QStringLiteral("Replace current values with those in file, ") + second + " ?");
        QCOMPARE(f.prompts->calls[0].buttons,
                 (QList<PromptButton>{PromptButton::Yes, PromptButton::No}));
        // Yes takes both the variant's value and its name; No keeps 10000 and the first name
        // together, so the two never disagree.
        QCOMPARE(f.app->md.stat[1].value, yes ? 1234.5 : 10000.0);
        QCOMPARE(QStr(f.app->md.ParamFilename), yes ? second : first);
    }

    void refusedParameterFileChangesNothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // A header from another model is refused with the incompatible-file message.
        QTest::newRow("another model")
            << QByteArray("OTHER 1.0.0\r\n") << QString::fromUtf8(simvane::msg::ParamIncompatible);
        // The fifth state's value is not a number: the four before it must not be taken.
        QByteArray broken = ReadAll(Example("forest.par"));
        // Splitting on line feeds leaves each line's carriage return in place, so joining with
        // line feeds rebuilds the file with its CR LF ends.
        QList<QByteArray> lines = broken.split('\n');
        // The replacement keeps each line's length, 23 characters in and 23 out from offset 26. An
        // earlier line is also changed, so a loader that kept values read before the failure would
        // leave a difference the comparison below catches.
        lines[1].replace(26, 23, "1.0                    ");
        lines[5].replace(26, 23, "abc                    ");
        // An empty message means the test checks that the error text names the bad field instead
        // of matching a fixed text.
        QTest::newRow("fails part-way") << lines.join('\n') << QString();
    }
    void refusedParameterFileChangesNothing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // A good file is loaded first so there are values and a name in force to compare against.
        const QString good = f.CopyExample("forest.par");
        TypeAndEnter(f.main->ParamBox, good);
        // Copies of both arrays are taken before the bad load, to compare whole arrays afterwards.
        const simvane::statearray stat = f.app->md.stat;
        const simvane::paramarray par = f.app->md.par;

        const QString bad = f.Path("bad.par");
        QVERIFY(WriteAll(bad, content));
        // Answers are used in order: Yes to replace the values, then Ok to the error report.
        f.prompts->AnswerMessage(PromptButton::Yes);  // replace the current values?
        f.prompts->AnswerMessage(PromptButton::Ok);   // the general error report
        TypeAndEnter(f.main->ParamBox, bad);

        // Exactly two questions: the replace question and the error, with no further prompt after
        // the failure.
        QCOMPARE(f.prompts->calls.size(), 2);
        QCOMPARE(f.prompts->calls[1].kind, PromptKind::Error);
        if (!message.isEmpty())
            QCOMPARE(f.prompts->calls[1].text, message);
        else
            QVERIFY(f.prompts->calls[1].text.contains(QStringLiteral("abc")));
        // The name, the box and every state and parameter value stay as they were before the bad
        // load.
        QCOMPARE(QStr(f.app->md.ParamFilename), good);
        QCOMPARE(f.main->ParamBox->text(), good);
        QVERIFY(f.app->md.stat == stat);
        QVERIFY(f.app->md.par == par);
    }

    void parameterFileThroughTheDialog() {
        const QString par = f.CopyExample("forest.par");
        // An empty answer plays a cancelled dialog; the name stays empty.
        f.prompts->AnswerFile(std::nullopt);  // cancelled: nothing changes
        f.main->MIOpenParam->trigger();
        QVERIFY(f.app->md.ParamFilename.empty());

        f.prompts->AnswerFile(par);
        f.main->MIOpenParam->trigger();
        QCOMPARE(QStr(f.app->md.ParamFilename), par);
        QCOMPARE(f.main->ParamBox->text(), par);
        // The last recorded call is the dialog just shown, since loading the first file asked
        // nothing.
        const FileDialogSpec& dialog = f.prompts->calls.last().dialog;
        QCOMPARE(f.prompts->calls.last().type, ScriptedPrompts::CallType::OpenFile);
        QCOMPARE(dialog.title, QStringLiteral("Choose Parameter File"));
        QCOMPARE(dialog.defaultSuffix, QStringLiteral(".par"));
        QCOMPARE(dialog.filter, QStringLiteral("Parameter FIles (*.par)|*.par|All Files|*.*"));
        // The dialog was opened before the choice moved CurrentPath, so it starts in the program's
        // folder.
        QCOMPARE(dialog.folder, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        // The open dialog needs an existing path and offers to create a missing file, but does not
        // warn about overwriting.
        QVERIFY(dialog.pathMustExist && dialog.createPrompt && !dialog.overwritePrompt);
    }

    void missingDriverFileIsCreated() {
        const QString drr = f.Path("new.drr");
        // A nonzero driver value is set first so that creating a new driver file visibly zeroes
        // every driver.
        f.app->md.drive[3].value = 7;
        f.prompts->AnswerMessage(PromptButton::Yes);
        TypeAndEnter(f.main->DriverBox, drr);
        QCOMPARE(f.prompts->Texts(), QStringList{"File " + drr + " does not exist. Create it?"});
        const QList<QByteArray> lines = ReadAll(drr).split('\n');
        // Splitting on line feeds gives four pieces: two header lines, one data row and the empty
        // rest after the final CR LF.
        QCOMPARE(lines.size(), 4);  // two header lines, one row, CR LF ends
        QVERIFY(lines[0].startsWith("Time,"));
        // The single data row holds 19 fields, each of them 0.
        QCOMPARE(lines[2].trimmed().split(',').size(), 19);
        for (const QByteArray& field : lines[2].trimmed().split(','))
            QCOMPARE(field.trimmed(), QByteArray("0"));
        // Drivers are numbered from 1 to numdrive, so this loop covers each of them.
        for (int i = 1; i <= f.app->md.ModelDef.numdrive; ++i)
            QCOMPARE(f.app->md.drive[i].value, 0.0);
        QCOMPARE(f.main->DriverBox->text(), drr);
    }

    // A path inside folders that do not exist cannot be created even after Yes.
    void driverFileThatCannotBeCreatedKeepsTheOldName() {
        const QString good = f.CopyExample("constant.drr");
        TypeAndEnter(f.main->DriverBox, good);
        f.app->md.drive[3].value = 7;
        f.prompts->AnswerMessage(PromptButton::Yes);
        // Ok answers the error that follows the failed creation.
        f.prompts->AnswerMessage(PromptButton::Ok);
        TypeAndEnter(f.main->DriverBox, f.Path("no/such/folder/x.drr"));
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Error);
        QCOMPARE(QStr(f.app->md.DriverFilename), good);
        QCOMPARE(f.main->DriverBox->text(), good);
        // The failed creation does not zero the drivers: the value set before stays 7.
        QCOMPARE(f.app->md.drive[3].value, 7.0);
    }

    // The driver and output dialogs are checked by title, filter, kind and the names they set.
    void driverAndOutputDialogs() {
        const QString drr = f.CopyExample("constant.drr");
        f.prompts->AnswerFile(drr);
        f.main->MIOpenDriver->trigger();
        QCOMPARE(f.prompts->calls.last().dialog.title, QStringLiteral("Open Driver File"));
        QCOMPARE(f.prompts->calls.last().dialog.filter,
                 QStringLiteral("Driver files (*.drr)|*.drr|All files|*.*"));
        QCOMPARE(QStr(f.app->md.DriverFilename), drr);

        const QString out = f.Path("a.out");
        f.prompts->AnswerFile(out);
        f.main->MIEnterOutput->trigger();
        const ScriptedPrompts::Call& save = f.prompts->calls.last();
        QCOMPARE(save.type, ScriptedPrompts::CallType::SaveFile);
        QCOMPARE(save.dialog.title, QStringLiteral("Save Output File as"));
        QCOMPARE(save.dialog.defaultSuffix, QStringLiteral(".out"));
        // The save dialog warns before overwriting and needs an existing folder.
        QVERIFY(save.dialog.overwritePrompt && save.dialog.pathMustExist);
        QCOMPARE(QStr(f.app->md.OutFilename), out);
        QCOMPARE(f.main->OutputBox->text(), out);
        // The output window's file name follows the output box.
        QCOMPARE(QStr(f.app->results.DisplayFilename), out);
        // Choosing the output file sets where the output window's open dialog starts.
        QCOMPARE(f.main->DlgOpenOutputSpec().folder, f.main->CurrentPath);
        QCOMPARE(f.main->DlgOpenOutputSpec().title, QStringLiteral("Open Output File"));
        QVERIFY(f.main->DlgOpenOutputSpec().fileMustExist);
    }

    void leavingTheOutputBoxClearsRunComplete() {
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("run.out"), 1,
                2);
        // A finished run with present time 3 is simulated so that the memory-output save command
        // becomes enabled.
        f.app->md.RunComplete = true;
        f.main->PresentBox->setText(QStringLiteral("3"));
        f.main->UpdateFmShellMain();
        QVERIFY(f.main->MISaveMemOutput->isEnabled());
        // Return in the box applies it even when its text is unchanged, and applying the output
        // name clears the finished run.
        QTest::keyClick(f.main->OutputBox, Qt::Key_Return);  // unchanged
        QVERIFY(!f.app->md.RunComplete);
        QVERIFY(!f.main->MISaveMemOutput->isEnabled());
        // The present-time box goes back to 0 with the run no longer complete.
        QCOMPARE(f.main->PresentBox->text(), QStringLiteral("0"));
    }

    void leavingAFieldByFocusAppliesIt() {
        // The window must be active, or the focus change below would not deliver the focus-out
        // that applies the field.
        QApplication::setActiveWindow(f.main);
        QVERIFY(QTest::qWaitForWindowActive(f.main));
        f.main->MEStopTime->setFocus();
        // setText does not apply the value; only leaving the field does.
        f.main->MEStopTime->setText(QStringLiteral("25"));
        // QLineEdit reports finished editing when it loses focus, so tabbing away applies the stop
        // time of 25.
        f.main->MEStartTime->setFocus(Qt::TabFocusReason);
        QCOMPARE(f.app->md.time_stop, 25.0);
    }

    // A command that does not move the focus still comes after the typed value.
    void accessKeyRunUsesTheTypedStopTime() {
        const QString out = f.Path("run.out");
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), out, 1, 2);
        // The stop time is typed but not applied, and focus stays in the field.
        TypeInto(f.main->MEStopTime, QStringLiteral("3"));
        // The access key runs without moving focus, so the run command itself must take the typed
        // value first.
        QTest::keyClick(f.main, Qt::Key_R, Qt::AltModifier);
        // QTRY_VERIFY keeps processing events until the file appears or the timeout passes.
        QTRY_VERIFY(QFileInfo::exists(out));
        QCOMPARE(f.app->md.time_stop, 3.0);
        // Times 0 to 3 give four row labels, one per step up to the typed stop of 3.
        QCOMPARE(RowLabels(out), (QStringList{"0", "1", "2", "3"}));
    }

    void accessKeyRunWritesTheTypedOutputFile() {
        const QString first = f.Path("first.out");
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), first, 1, 2);
        // A first run through the button writes the first file, whose bytes are kept for
        // comparison.
        f.main->BtnRun->click();
        const QByteArray firstRun = ReadAll(first);
        QVERIFY(!firstRun.isEmpty());
        const QString second = f.Path("second.out");
        // The second output name is typed but not applied before the access key runs.
        TypeInto(f.main->OutputBox, second);
        QTest::keyClick(f.main, Qt::Key_R, Qt::AltModifier);
        QTRY_VERIFY(QFileInfo::exists(second));
        // The run went to the typed file, with rows 0 to 2 for stop 2, and the first file is left
        // byte for byte unchanged.
        QCOMPARE(RowLabels(second), (QStringList{"0", "1", "2"}));
        QCOMPARE(ReadAll(first), firstRun);
    }

    void shortcutSavesUnderTheTypedName() {
        const QString old = f.CopyExample("forest.par");
        // The example is applied by Return first, so a name is in force before another is typed.
        TypeAndEnter(f.main->ParamBox, old);
        const QByteArray oldText = ReadAll(old);
        const QString typed = f.Path("renamed.par");
        TypeInto(f.main->ParamBox, typed);
        // Yes answers the creation question the typed missing name brings up when the shortcut
        // applies it.
        f.prompts->AnswerMessage(PromptButton::Yes);  // create it
        QTest::keyClick(f.main, Qt::Key_S, Qt::ControlModifier);
        // A save gives one beep, the same feedback the Save command gives below.
        QCOMPARE(f.prompts->beeps, 1);
        QCOMPARE(QStr(f.app->md.ParamFilename), typed);
        QVERIFY(QFileInfo::exists(typed));
        // The save went under the typed name only; the old file's bytes are untouched.
        QCOMPARE(ReadAll(old), oldText);
    }

    void openingAMenuByMouseAppliesTheTypedValue() {
        TypeInto(f.main->MEStopTime, QStringLiteral("7"));
        QMenuBar* bar = f.main->menuBar();
        // The first action of the bar is the first menu, and pressing at its centre opens it as a
        // click would.
        const QRect files = bar->actionGeometry(bar->actions().front());
        QTest::mousePress(bar, Qt::LeftButton, {}, files.center());
        // Opening the menu by mouse applies the typed stop time of 7.
        QCOMPARE(f.app->md.time_stop, 7.0);
        // The opened menu is closed so its popup does not remain for the next test.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }

    void closingAfterTheChartEndsCleanly() {
        // The three boxes typed in turn, the last one left with the focus.
        const QString par = f.CopyExample("forest.par");
        const QString drr = f.CopyExample("constant.drr");
        const QString out = f.Path("run.out");
        TypeInto(f.main->ParamBox, par);
        // Tab moves the focus on, which applies each of the first two boxes in turn.
        QTest::keyClick(f.main->ParamBox, Qt::Key_Tab);
        TypeInto(f.main->DriverBox, drr);
        QTest::keyClick(f.main->DriverBox, Qt::Key_Tab);
        // The output name is typed last and left unapplied, with the focus still in its box.
        TypeInto(f.main->OutputBox, out);
        // Output -> Chart by its keys, then Close Display.
        WhileOpen(
            f.app->FmDisplayOutput,
            [&] {
                // Alt+O opens the Output menu as a popup, and H then picks the chart item in that
                // menu.
                QTest::keyClick(f.main, Qt::Key_O, Qt::AltModifier);
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu != nullptr);
                QTest::keyClick(menu, Qt::Key_H);
            },
            [&] { QTest::mouseClick(f.app->FmDisplayOutput->BtnCloseDisplay, Qt::LeftButton); });
        // The chart command applied the output box's typed name, so the model is ready afterwards.
        QCOMPARE(QStr(f.app->md.OutFilename), out);
        QVERIFY(f.app->md.ReadyToRun);
        // Close by its access key, the focus still in the output box.
        Activate(f.main);
        // The focus is still in the output box, so the close command also comes after a field
        // holding focus.
        QCOMPARE(QApplication::focusWidget(), f.main->OutputBox);
        QSignalSpy closed(f.main, &TFmShellMain::Closed);
        QTest::keyClick(f.main, Qt::Key_C, Qt::AltModifier);
        // The close may finish after the key event returns, so the count is waited for.
        QTRY_COMPARE(closed.count(), 1);
        // The program ends: no handler runs on the windows being destroyed.
        const int calls = f.prompts->calls.size();
        // Destroying the application must not run any field handler that could ask a question; the
        // call count stays the same.
        f.app.reset();
        QCOMPARE(f.prompts->calls.size(), calls);
    }

    // On a real display the window system reports the lost focus of a closed
    // window only later, and a popup (here the field's own edit menu) keeps
    // it with the field: a field can still hold the focus when the program
    // destroys the windows.
    void destroyingTheWindowsWithAFocusedFieldRunsNoHandler() {
        // A path to a missing file is typed; applying it would ask to create it, so any handler
        // run would show as a prompt.
        TypeInto(f.main->ParamBox, f.Path("typed.par"));
        // A mouse context-menu event opens the field's own edit menu as a popup while the focus
        // stays in the field.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5),
                                     f.main->ParamBox->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(f.main->ParamBox, &rightClick);
        QVERIFY(QApplication::activePopupWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget(), f.main->ParamBox);
        // The windows are destroyed with the field still focused and the popup open.
        f.app.reset();
        QVERIFY(f.prompts->calls.isEmpty());
        // No question was asked and no file was created, so the field's apply handler did not run
        // during destruction.
        QVERIFY(!QFileInfo::exists(f.Path("typed.par")));
    }

    void timeFieldsTakeDigitsOnly() {
        f.main->MEStartTime->clear();
        // Only digits are accepted: the sign, the point and the letter are dropped, leaving 153.
        QTest::keyClicks(f.main->MEStartTime, QStringLiteral("-1.5e3"));
        QCOMPARE(f.main->MEStartTime->text(), QStringLiteral("153"));
        f.main->MEStartTime->clear();
        QTest::keyClicks(f.main->MEStartTime, QStringLiteral("123456789"));
        // At most seven digits are kept, so nine typed digits give 1234567.
        QCOMPARE(f.main->MEStartTime->text(), QStringLiteral("1234567"));
        // An empty field is ignored.
        f.main->MEStartTime->clear();
        // Return on an empty field changes nothing, leaving the start time at 1.
        QTest::keyClick(f.main->MEStartTime, Qt::Key_Return);
        QCOMPARE(f.app->md.time_start, 1.0);
    }

    void saveAndSaveAs() {
        const QString par = f.CopyExample("forest.par");
        TypeAndEnter(f.main->ParamBox, par);
        // State 2 is set to 61, which the file writes as 6.1000000000000000E+001 (sixteen decimals
        // and a three-digit exponent).
        f.app->md.stat[2].value = 61;
        f.main->MISaveParam->trigger();
        // Saving under the current name asks nothing and only beeps once.
        QCOMPARE(f.prompts->beeps, 1);
        QVERIFY(ReadAll(par).contains("6.1000000000000000E+001"));

        // A new name is taken after the save dialog's create prompt.
        const QString copy = f.Path("copy.par");
        // Answers are queued in order: the name from the save dialog, then Yes to create the new
        // file.
        f.prompts->AnswerFile(copy);
        f.prompts->AnswerMessage(PromptButton::Yes);
        f.main->MISaveAsParam->trigger();
        // The earlier save asked nothing, so the save dialog is the first recorded call.
        const FileDialogSpec& dialog = f.prompts->calls[0].dialog;
        QCOMPARE(dialog.title, QStringLiteral("Save Parameter File"));
        QVERIFY(dialog.overwritePrompt && dialog.createPrompt);
        QCOMPARE(f.prompts->Texts(), QStringList{"File " + copy + " does not exist. Create it?"});
        QCOMPARE(QStr(f.app->md.ParamFilename), copy);
        QCOMPARE(f.main->ParamBox->text(), copy);
        QVERIFY(QFileInfo::exists(copy));

        // A file that cannot be written keeps the name in force.
        f.prompts->AnswerFile(f.Path("no/such/folder/x.par"));
        f.prompts->AnswerMessage(PromptButton::Yes);
        f.prompts->AnswerMessage(PromptButton::Ok);
        f.main->MISaveAsParam->trigger();
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Error);
        // The failed write keeps the name in force from the previous Save As.
        QCOMPARE(QStr(f.app->md.ParamFilename), copy);
    }

    void reloadWithoutParameterFileWarns() {
        f.prompts->AnswerMessage(PromptButton::Ok);
        // With no parameter file named, Reload shows one warning and reloads nothing.
        f.main->BtnReload->click();
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Warning);
        QCOMPARE(f.prompts->calls[0].text,
                 QStringLiteral("Invalid parameter file. No values reloaded."));
    }

    // The menu mark starts unchecked, and each trigger flips both the mark and the output window's
    // auto-chart flag together.
    void autoChartTogglesTheOutputWindowsFlag() {
        QVERIFY(!f.main->MIAutoChart->isChecked());
        QCOMPARE(f.main->MIAutoChart->toolTip(),
                 QStringLiteral("Check this to automatically show the chart after a run"));
        f.main->MIAutoChart->trigger();
        QVERIFY(f.main->MIAutoChart->isChecked());
        QVERIFY(f.app->FmDisplayOutput->AutoShowChart);
        f.main->MIAutoChart->trigger();
        QVERIFY(!f.main->MIAutoChart->isChecked());
        QVERIFY(!f.app->FmDisplayOutput->AutoShowChart);
    }

    void saveMemoryOutputWithoutAnOutputFileSaysSo() {
        // Ok answers the one warning shown when no output file is named.
        f.prompts->AnswerMessage(PromptButton::Ok);
        f.main->MISaveMemOutput->trigger();
        QCOMPARE(f.prompts->Texts(),
                 QStringList{"No output file is named. Enter an output file name first."});
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Warning);
    }

    void optionsMenuMarksAreARadioGroup() {
        // Qt draws radio marks for the items of an exclusive group.
        QActionGroup* group = f.main->MINormalRun->actionGroup();
        // The three run modes form an exclusive group, listed in this order.
        QVERIFY(group != nullptr && group->isExclusive());
        QCOMPARE(group->actions(),
                 (QList<QAction*>{f.main->MITimeSteps, f.main->MINormalRun, f.main->MISpecialRun}));
        // The output-options item lies outside the group, so its mark is independent of the run
        // mode.
        QVERIFY(f.main->MIOutOptions->actionGroup() == nullptr);

        // A click never sets a mark by itself: the command decides.
        f.main->MINormalRun->trigger();
        QVERIFY(f.main->MINormalRun->isChecked());
        // Setting a mark directly in the exclusive group moves the mark off Normal Run.
        f.main->SetMenuChecked(f.main->MITimeSteps, true);
        QVERIFY(!f.main->MINormalRun->isChecked());
        // Marking the output-options item does not touch the group, so Time Steps stays marked.
        f.main->SetMenuChecked(f.main->MIOutOptions, true);
        QVERIFY(f.main->MITimeSteps->isChecked());
        // The update puts the group's mark back on Normal Run, while the output-options mark stays
        // checked.
        f.main->UpdateFmShellMain();
        QVERIFY(f.main->MINormalRun->isChecked());
        QVERIFY(!f.main->MITimeSteps->isChecked());
        QVERIFY(f.main->MIOutOptions->isChecked());
    }

    void aboutShowsTheModelOnce() {
        // The window is opened twice, so text added at each opening would show as repeats in the
        // contact check after the loop.
        for (int i = 0; i < 2; ++i)
            WhileOpen(
                f.app->FmAbout, [&] { f.main->MIAbout->trigger(); },
                [&] {
                    QCOMPARE(f.app->FmAbout->windowTitle(), QStringLiteral("About KAPO"));
                    QCOMPARE(f.app->FmAbout->LblModel->text(), QStringLiteral("KAPO"));
                    QCOMPARE(f.app->FmAbout->LblVersion->text(), QStringLiteral("1.0.0"));
                    QVERIFY(f.app->FmAbout->Memo1->isHidden());
                    // Escape closes the window, which must be hidden before the second opening.
                    QTest::keyClick(f.app->FmAbout, Qt::Key_Escape);
                    QVERIFY(!f.app->FmAbout->isVisible());
                });
        const simvane::TModelDef& def = f.app->md.ModelDef;
        // The contact text is the heading line followed by the four contact fields of the model
        // definition, joined by line feeds.
        const QStringList contact = {QStringLiteral("For more information contact:"),
                                     QStr(def.ContactPerson), QStr(def.ContactAddress1),
                                     QStr(def.ContactAddress2), QStr(def.ContactAddress3)};
        QCOMPARE(f.app->FmAbout->MoContact->toPlainText(), contact.join('\n'));
    }

    void modelReferenceFiltersAsYouType() {
        QList<QAction*> help;
        // The Help menu is found by its text, and must hold exactly the About and Model Reference
        // items in that order.
        for (QAction* menu : f.main->menuBar()->actions())
            if (menu->text() == QStringLiteral("&Help")) help = menu->menu()->actions();
        QCOMPARE(help, (QList<QAction*>{f.main->MIAbout, f.main->modelReferenceAction}));
        QCOMPARE(f.main->modelReferenceAction->text(), QStringLiteral("&Model Reference"));

        ModelReferenceWindow* ref = f.app->modelReferenceWindow();
        f.main->modelReferenceAction->trigger();
        QVERIFY(ref->isVisible());
        // The reference window does not block the main window.
        QVERIFY(!ref->isModal());
        // The table holds one row for each entry of the model reference, all shown before any
        // filter is typed.
        const int all = static_cast<int>(simvane::ModelReference().size());
        QCOMPARE(ref->referenceTable->rowCount(), all);
        QCOMPARE(ref->visibleRows(), all);
        QCOMPARE(ref->referenceTable->horizontalHeaderItem(3)->text(), QStringLiteral("Meaning"));

        // Any column matches, ignoring case; a symbol matches its own row.
        QTest::keyClicks(ref->filterEdit, "plant n UPTAKE");
        QStringList shown;
        for (int row = 0; row < all; ++row)
            if (!ref->referenceTable->isRowHidden(row))
                shown << ref->referenceTable->item(row, 0)->text();
        // Only kN and UN remain: the typed words match text in their rows ignoring case.
        QCOMPARE(shown, (QStringList{"kN", "UN"}));  // kN's meaning names the uptake
        ref->filterEdit->setText("g N m-2");         // units
        // A units filter shows more than three but not all rows.
        QVERIFY(ref->visibleRows() > 3);
        QVERIFY(ref->visibleRows() < all);
        ref->filterEdit->setText("no such thing");
        QCOMPARE(ref->visibleRows(), 0);
        // With nothing matching, the count label reads 0 of the total row count.
        QCOMPARE(ref->countLabel->text(), QStringLiteral("0 of %1").arg(all));
        ref->filterEdit->clear();
        // Clearing the filter shows every row again.
        QCOMPARE(ref->visibleRows(), all);
        ref->close();
    }

    void errorWindowShowsOnlyTheLatestMessage() {
        TFmTrouble* trouble = f.app->FmTrouble;
        // The window is opened once per message, so the second check shows the first message was
        // replaced, not added to.
        for (const QString& message : {QStringLiteral("first"), QStringLiteral("second")})
            WhileOpen(
                trouble, [&] { trouble->ShowError(message); },
                [&] {
                    QCOMPARE(trouble->windowTitle(), QStringLiteral("Error"));
                    QCOMPARE(trouble->MmError->toPlainText(), message);
                    trouble->BtnOK->click();
                    // The OK button closes the window with an accepted result.
                    QCOMPARE(trouble->result(), int(QDialog::Accepted));
                });
        QCOMPARE(trouble->MoContact->toPlainText(),
                 QStringLiteral("Having trouble \nparameterizing?\nClick the icon on the left."));
        // The picture keeps its size of 151 by 128 pixels.
        QCOMPARE(trouble->Image1->pixmap().size(), QSize(151, 128));
        f.prompts->AnswerMessage(PromptButton::Ok);
        // Clicking the picture asks a question with a single Ok button, answered by the Ok queued
        // above.
        QTest::mouseClick(trouble->Image1, Qt::LeftButton);
        QCOMPARE(f.prompts->calls.last().kind, PromptKind::Confirmation);
        QCOMPARE(f.prompts->calls.last().text, QStringLiteral("Take a break, go get a snack."));
        QCOMPARE(f.prompts->calls.last().buttons, QList<PromptButton>{PromptButton::Ok});
    }

    void exceptionInTheEventLoopIsReportedAndTheProgramGoesOn() {
        // A local object throws the program's exception type when it receives a user event.
        class Thrower : public QObject {
        public:
            bool event(QEvent* e) override {
                if (e->type() == QEvent::User) throw simvane::Exception("thrown from an event");
                return QObject::event(e);
            }
        } thrower;
        f.prompts->AnswerMessage(PromptButton::Ok);
        // Qt takes ownership of the posted event and deletes it after delivery.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        // The event is delivered here; the exception is turned into one error prompt carrying its
        // text, and the main window remains open.
        QCoreApplication::processEvents();
        QCOMPARE(f.prompts->calls.size(), 1);
        QCOMPARE(f.prompts->calls[0].kind, PromptKind::Error);
        QCOMPARE(f.prompts->calls[0].text, QStringLiteral("thrown from an event"));
        QVERIFY(f.main->isVisible());
    }

    // Exit: through the Close button, and through the title bar (which asks the same).
    void exitQuestion_data() {
        QTest::addColumn<bool>("titleBar");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("dialogConfirmed");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("written");
        // Four answer cases for each of the two ways to close, making eight rows.
        for (bool titleBar : {false, true}) {
            const char* how = titleBar ? "title bar: " : "Close: ";
            // Cancel keeps the window open and writes nothing.
            QTest::addRow("%sCancel", how)
                << titleBar << int(PromptButton::Cancel) << false << false << false;
            // No closes without writing.
            QTest::addRow("%sNo", how)
                << titleBar << int(PromptButton::No) << false << true << false;
            // Yes with a confirmed save dialog closes and writes the file.
            QTest::addRow("%sYes, saved", how)
                << titleBar << int(PromptButton::Yes) << true << true << true;
            // Yes with the save dialog cancelled keeps the window open and writes nothing.
            QTest::addRow("%sYes, dialog cancelled", how)
                << titleBar << int(PromptButton::Yes) << false << false << false;
        }
    }
    void exitQuestion() {
        QFETCH(bool, titleBar);
        QFETCH(int, answer);
        QFETCH(bool, dialogConfirmed);
        QFETCH(bool, closes);
        QFETCH(bool, written);
        TypeAndEnter(f.main->ParamBox, f.CopyExample("forest.par"));
        // State 4 is set to 0.5, which a written file holds as 5.0000000000000000E-001.
        f.app->md.stat[4].value = 0.5;
        // Setting the flag makes closing ask the save question.
        f.app->md.NeedToSavePar = true;  // as the state editor leaves it
        const QString saved = f.Path("saved.par");
        QSignalSpy closed(f.main, &TFmShellMain::Closed);

        // Answers are queued in the order asked: the exit question, the save dialog only after
        // Yes, and the creation question only when the dialog gives a name.
        f.prompts->AnswerMessage(static_cast<PromptButton>(answer));
        if (answer == int(PromptButton::Yes))
            f.prompts->AnswerFile(dialogConfirmed ? std::optional(saved) : std::nullopt);
        if (dialogConfirmed) f.prompts->AnswerMessage(PromptButton::Yes);  // create it
        // close() sends a close event as the title bar's button does, so both ways reach the same
        // question.
        if (titleBar)
            f.main->close();
        else
            f.main->BtnCloseShell->click();

        // The first call is always the save question, offering Yes, No and Cancel.
        QCOMPARE(f.prompts->calls[0].text, QStringLiteral("Save parameter file before exiting?"));
        QCOMPARE(f.prompts->calls[0].buttons,
                 (QList<PromptButton>{PromptButton::Yes, PromptButton::No, PromptButton::Cancel}));
        // The window closes and emits Closed exactly once only when the row expects it.
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QCOMPARE(f.main->isVisible(), !closes);
        // Only a confirmed save writes the file, carrying the changed state value.
        QCOMPARE(QFileInfo::exists(saved), written);
        if (written) QVERIFY(ReadAll(saved).contains("5.0000000000000000E-001"));
    }

    void exitWithoutChangesClosesAtOnce() {
        QSignalSpy closed(f.main, &TFmShellMain::Closed);
        // With nothing to save, Exit closes at once without any question.
        f.main->MIExit->trigger();
        QCOMPARE(closed.count(), 1);
        QVERIFY(f.prompts->calls.isEmpty());
    }
};

SIMVANE_GUI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
