// The editors: state editor and process viewer, parameter editor, driver file
// editor and reload dialog, each driven inside a whole application.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>

#include "data.h"
#include "equations.h"
#include "fileio.h"
#include "frontend.h"
#include "note.h"
#include "numtext.h"
#include "parameter.h"
#include "reloaddlg.h"
#include "testmain.h"

using simvane::ModelData;

namespace {

// Runs `act` once the modal `dialog` is open, then opens it through `open`;
// a dialog that `act` left open is closed so that the test cannot hang.
void WhileModal(QDialog* dialog, const std::function<void()>& open,
                const std::function<void()>& act) {
    // The zero-delay timer is queued before `open` runs because `open` blocks in the dialog's own
    // event loop, and that loop is what fires the timer. Using `dialog` as the context object
    // drops the timer if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [dialog, act] {
        act();
        // Rejecting ends the `exec` loop, so `open` returns even when `act` failed a check part
        // way and never pressed a button.
        if (dialog->isVisible()) dialog->done(QDialog::Rejected);
    });
    open();
}

// Item rectangles are in viewport coordinates, so the click goes to the viewport rather than the
// table widget, landing at the cell's centre.
void ClickCell(QTableWidget* grid, int row, int column) {
    const QRect cell = grid->visualItemRect(grid->item(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// Reads one title per column; every column is expected to have a header item.
QStringList HeaderTitles(const QTableWidget* grid) {
    QStringList titles;
    for (int c = 0; c < grid->columnCount(); ++c) titles << grid->horizontalHeaderItem(c)->text();
    return titles;
}

// QVERIFY in a void helper records the failure and returns, so nothing is written when the file
// cannot be opened. Bytes go out as given, with no newline translation.
void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// An unreadable or absent file yields an empty array, so a following comparison fails instead of
// the test crashing.
QByteArray ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A driver row: its time text, the first driver's text, the fifth (the
// forcing of available N) and zeros.
QByteArray DriverRow(const QByteArray& time, const QByteArray& first,
                     const QByteArray& fifth = "0") {
    // Builds time plus simvane::NumDrive driver fields. For example, DriverRow("0", "100", "2")
    // gives "0, 100, 0, 0, 0, 2, 0, …" with zeros out to the last driver, ending in CRLF.
    QByteArray row = time + ", " + first;
    for (int i = 2; i <= simvane::NumDrive; ++i) row += i == 5 ? ", " + fifth : ", 0";
    return row + "\r\n";
}

// Two header lines, names then units, whose contents do not matter: the driver editor shows the
// model's own titles in their place (see driverEditorShowsFileInOwnLayoutAndSaves).
const QByteArray AnyHeader = "t, a\r\nyears, u\r\n";

}  // namespace

// Each test builds a fresh application, scripted prompt queue and temporary folder in init() and
// tears them down in cleanup(), so no state carries from one test or data row to the next.
class TestEditors : public QObject {
    Q_OBJECT

private:
    // Scripted answers for every message and file dialog the application raises; the application
    // holds a reference to it, so it must outlive `app`.
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<SimvaneApp> app;
    // A fresh folder per test, so files written by one row never collide with the next.
    std::unique_ptr<QTemporaryDir> dir;

    ModelData& md() { return app->md; }
    QString TempPath(const QString& name) const { return dir->filePath(name); }
    // A copy of an example file in the temporary folder.
    QString CopyExample(const QString& name) {
        const QString target = TempPath(name);
        // QFile::copy does not overwrite an existing file; the folder is new for each test, so the
        // target is free. The path is returned whether or not the copy succeeded.
        QFile::copy(QStringLiteral(SIMVANE_EXAMPLES "/") + name, target);
        return target;
    }
    void ExpectMessage(int index, PromptKind kind, const QString& text) {
        // Checked first so that an out-of-range index fails the test instead of reading past the
        // recorded calls.
        QVERIFY(index < prompts->calls.size());
        QCOMPARE(prompts->calls[index].kind, kind);
        QCOMPARE(prompts->calls[index].text, text);
    }

private slots:
    // The prompt queue is made before the application because the application is built on it.
    // `current` is pointed at the new application before any form is used.
    void init() {
        prompts = std::make_unique<ScriptedPrompts>();
        FailOnUnexpectedPrompts(*prompts);
        app = std::make_unique<SimvaneApp>(*prompts);
        SimvaneQApplication::current = app.get();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup() {
        // No scripted answer may be left pending at the end, so each test must queue exactly the
        // prompts the code raises.
        QCOMPARE(prompts->Pending(), 0);
        // Cleared before the application is destroyed so that nothing can reach a deleted
        // application through it.
        SimvaneQApplication::current = nullptr;
        app.reset();
        prompts.reset();
        dir.reset();
    }

    // -- State editor and process viewer ---------------------------------

    void stateEditorOkKeepsCancelRestores_data() {
        // Each flag column is checked with both buttons, giving four rows.
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ok");
        QTest::newRow("hold, Cancel") << int(TDataForm::ColHold) << false;
        QTest::newRow("hold, OK") << int(TDataForm::ColHold) << true;
        QTest::newRow("reset, Cancel") << int(TDataForm::ColReset) << false;
        QTest::newRow("reset, OK") << int(TDataForm::ColReset) << true;
    }
    void stateEditorOkKeepsCancelRestores() {
        QFETCH(int, column);
        QFETCH(bool, ok);
        TDataForm* form = app->DataForm;
        const simvane::statearray before = md().stat;
        md().RunComplete = true;
        // Grid rows are 0-based and the state array is 1-based, so row 2 is stat[3].
        const int row = 2;  // the third state

        int result = -1;
        // Twice: closing once must not lose the titles or the flag texts.
        for (int pass = 0; pass < 2; ++pass) {
            WhileModal(
                form, [&] { form->ShowStates(); },
                [&] {
                    TEditGrid* grid = form->StringGrid1;
                    QCOMPARE(form->windowTitle(), QStringLiteral("State Variables"));
                    QCOMPARE(HeaderTitles(grid),
                             (QStringList{"HoldConstant?", "Reset?", "Variable Symbol",
                                          "Variable Name", "Variable Value", "Variable Units"}));
                    QCOMPARE(grid->rowCount(), simvane::NumState);
                    // The second pass checks only the titles and row count; returning leaves the
                    // dialog open, and WhileModal then rejects it.
                    if (pass == 1) return;
                    // Clicking a flag cell toggles its text from "False" to "True".
                    QCOMPARE(grid->CellText(row, column), QStringLiteral("False"));
                    ClickCell(grid, row, column);
                    QCOMPARE(grid->CellText(row, column), QStringLiteral("True"));
                    // Row 0 is stat[1]; this value edit is checked alongside the flag.
                    grid->item(0, TDataForm::ColValue)->setText("2.5");
                    QTest::mouseClick(ok ? form->BtnOK : form->BtnCancel, Qt::LeftButton);
                    QVERIFY(!form->isVisible());
                });
            // Only the first pass's result counts, since the second is always closed by WhileModal
            // as Rejected.
            if (pass == 0) result = form->result();
        }

        const simvane::Tstatevariable& s = md().stat[row + 1];
        const bool flag = column == TDataForm::ColHold ? s.HoldConstant : s.Reset;
        QCOMPARE(result, ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(flag, ok);
        // OK commits both the flag and the value edit and marks the parameters unsaved while
        // clearing RunComplete; Cancel leaves every state exactly as before, including the value
        // in stat[1].
        QCOMPARE(md().stat[1].value, ok ? 2.5 : before[1].value);
        QCOMPARE(md().NeedToSavePar, ok);
        QCOMPARE(md().RunComplete, !ok);
        if (!ok) QVERIFY(md().stat == before);
    }

    // The message is scripted before the dialog opens because it appears while the OK click is
    // being handled.
    void stateEditorRefusesValueThatIsNotANumber() {
        TDataForm* form = app->DataForm;
        const simvane::statearray before = md().stat;
        prompts->AnswerMessage(PromptButton::Ok);
        WhileModal(
            form, [&] { form->ShowStates(); },
            [&] {
                TEditGrid* grid = form->StringGrid1;
                grid->item(0, TDataForm::ColValue)->setText("7");
                grid->item(4, TDataForm::ColValue)->setText("1,5x");
                QTest::mouseClick(form->BtnOK, Qt::LeftButton);
                // A bad value keeps the dialog open and moves the current row to the offending
                // cell (row 4), so the valid "7" in row 0 is not committed either.
                QVERIFY(form->isVisible());
                QCOMPARE(grid->currentRow(), 4);
                QTest::mouseClick(form->BtnCancel, Qt::LeftButton);
            });
        ExpectMessage(0, PromptKind::Error, QStringLiteral("\"1,5x\" is an invalid float"));
        QVERIFY(md().stat == before);
        QVERIFY(!md().NeedToSavePar);
    }

    void stateEditorEnterMovesDownAndOkTakesAnOpenEditor() {
        TDataForm* form = app->DataForm;
        WhileModal(
            form, [&] { form->ShowStates(); },
            [&] {
                TEditGrid* grid = form->StringGrid1;
                // Return on a value cell moves the current cell down one row instead of accepting
                // the dialog.
                grid->setCurrentCell(0, TDataForm::ColValue);
                QTest::keyClick(grid, Qt::Key_Return);
                QVERIFY(form->isVisible());  // Enter is not the OK button here
                QCOMPARE(grid->currentRow(), 1);
                // A value typed into an open cell editor counts on OK.
                grid->edit(grid->currentIndex());
                QVERIFY(grid->IsEditing());
                auto* editor = qobject_cast<QLineEdit*>(form->focusWidget());
                QVERIFY(editor);
                editor->setText("3.5");
                // OK is triggered directly, not by a mouse click, so the line editor is still open
                // when OK runs; row 1's "3.5" must still be taken into stat[2].
                form->BtnOKClick();
            });
        QCOMPARE(form->result(), int(QDialog::Accepted));
        QCOMPARE(md().stat[2].value, 3.5);
    }

    // The process viewer is shown without exec and is not modal, so no WhileModal is needed; its
    // checks run straight after showing it.
    void processViewerShowsValuesReadOnly() {
        TDataForm* form = app->DataForm;
        // proc is 1-based like stat, so proc[20] appears in grid row 19.
        md().proc[20].value = 0.125;
        form->ShowProcess();
        QVERIFY(form->isVisible());
        QVERIFY(!form->isModal());
        TEditGrid* grid = form->StringGrid1;
        QCOMPARE(form->windowTitle(), QStringLiteral("Process Variables"));
        QCOMPARE(grid->rowCount(), simvane::NumProcess);
        QVERIFY(grid->isColumnHidden(TDataForm::ColHold));
        QVERIFY(grid->isColumnHidden(TDataForm::ColReset));
        QCOMPARE(grid->CellText(19, TDataForm::ColSymbol), QStr(md().proc[20].symbol));
        QCOMPARE(grid->CellText(19, TDataForm::ColValue), QStringLiteral("0.125"));
        QVERIFY(form->BtnOK->isHidden());
        QCOMPARE(form->BtnCancel->text(), QStringLiteral("&Close"));

        grid->setCurrentCell(19, TDataForm::ColValue);
        // Qt's item view logs this warning when it cannot open an editor; expecting it keeps the
        // read-only check from failing on an unexpected warning.
        QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
        grid->edit(grid->currentIndex());
        QVERIFY(!grid->IsEditing());

        // 72 rows do not fit: the window stops at 0.8 of the screen's height.
        const QRect screen = form->screen()->geometry();
        // For example, a screen 1080 pixels high gives a window height of lround(864.0) = 864.
        QCOMPARE(form->height(), int(std::lround(0.8 * screen.height())));

        const simvane::statearray before = md().stat;
        // Changed after the viewer opened; closing it must leave this value alone.
        md().stat[1].value = 42;  // the viewer's Close restores nothing
        QTest::mouseClick(form->BtnCancel, Qt::LeftButton);
        QVERIFY(!form->isVisible());
        QCOMPARE(md().stat[1].value, 42.0);
    }

    // -- Parameter editor ------------------------------------------------

    void parameterEditorShowsProcessesAndCancelRestores() {
        TFmParameter* editor = app->FmParameter;
        // Works on a copy in the temporary folder so that the examples folder is never touched.
        md().ParamFilename = StdStr(CopyExample("forest.par"));
        double resid = 0;
        // `resid` is written by the load; this test does not use it.
        simvane::LoadParamFileWhole(md(), md().ParamFilename, resid);
        // A ramp of the first driver from 100 at 0 to 200 at 10, seen at 5.
        md().DriverFilename = StdStr(TempPath("ramp.drr"));
        WriteText(TempPath("ramp.drr"),
                  AnyHeader + DriverRow("0", "100", "2") + DriverRow("-10", "200", "2"));
        md().caltime = 5;
        const simvane::paramarray before = md().par;
        const simvane::statearray beforeStates = md().stat;
        // Doubling guarantees a value different from the loaded one, as long as that value is not
        // zero.
        const double edited = before[1].value * 2;

        // ShowParameters fills the grid and sets the title; exec then shows the already-filled
        // editor.
        editor->ShowParameters();
        QCOMPARE(editor->windowTitle(), "Edit Parameters - File: " + QStr(md().ParamFilename));
        WhileModal(
            editor, [&] { editor->exec(); },
            [&] {
                TEditGrid* grid = editor->SgParameter;
                // Values are shown with 15 significant digits in the model's number format, so the
                // same formatting is used to build the expected text.
                QCOMPARE(grid->CellText(0, TFmParameter::ColValue),
                         QStr(simvane::FormatGeneral(before[1].value, 15, md().numfmt)));
                grid->item(0, TFmParameter::ColValue)
                    ->setText(QStr(simvane::FormatGeneral(edited, 15, md().numfmt)));
                QVERIFY(editor->BtnProcessVar->isEnabled());
                // The first press writes the grid into md().par before Cancel, reads the drivers
                // at caltime, recomputes the processes, opens the viewer and relabels the button.
                QTest::mouseClick(editor->BtnProcessVar, Qt::LeftButton);
                QVERIFY(app->DataForm->isVisible());
                QCOMPARE(editor->BtnProcessVar->text(), QStringLiteral("&Update Processes"));
                QCOMPARE(md().par[1].value, edited);
                QCOMPARE(md().drive[1].value, 150.0);
                // The forcing shows in the processes, not in the initial states.
                QVERIFY(md().stat == beforeStates);

                // The processes of the edited parameters, the states and those drivers.
                simvane::statearray states = md().stat;
                // The reference run uses a copy of the states and of the processes, so the check
                // itself cannot alter md().
                simvane::processarray expected = md().proc;
                simvane::Processes(5, 5, md().drive, md().par, states, expected, false, false);
                QVERIFY(md().proc == expected);
                // Viewer row 20 is proc[21], following the 1-based array.
                QCOMPARE(app->DataForm->StringGrid1->CellText(20, TDataForm::ColValue),
                         QStr(simvane::FormatGeneral(expected[21].value, 15, md().numfmt)));

                // A second press takes the grid's values again and refreshes the viewer.
                grid->item(0, TFmParameter::ColValue)->setText("0.25");
                // With the viewer already open, a second press recomputes from the new grid value
                // and refreshes the viewer's cells.
                QTest::mouseClick(editor->BtnProcessVar, Qt::LeftButton);
                QCOMPARE(md().par[1].value, 0.25);
                states = md().stat;
                simvane::Processes(5, 5, md().drive, md().par, states, expected, false, false);
                QVERIFY(md().proc == expected);
                QCOMPARE(app->DataForm->StringGrid1->CellText(20, TDataForm::ColValue),
                         QStr(simvane::FormatGeneral(expected[21].value, 15, md().numfmt)));

                QTest::mouseClick(editor->BtnCancel, Qt::LeftButton);
            });
        // Cancel restores the parameters, even though the process button had already written the
        // edits into md().par; it also closes the viewer and resets the button label.
        QCOMPARE(editor->result(), int(QDialog::Rejected));
        QVERIFY(md().par == before);
        QVERIFY(!app->DataForm->isVisible());
        QCOMPARE(editor->BtnProcessVar->text(), QStringLiteral("&Show Processes"));
    }

    void parameterEditorOk_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a number") << "0.75" << true;
        // A second decimal point makes the text an invalid float.
        QTest::newRow("not a number") << "0.75.1" << false;
    }
    void parameterEditorOk() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        TFmParameter* editor = app->FmParameter;
        const simvane::paramarray before = md().par;
        if (!accepted) prompts->AnswerMessage(PromptButton::Ok);
        editor->ShowParameters();
        // No parameter file is named in this test, and the process button is disabled.
        QCOMPARE(editor->windowTitle(), QStringLiteral("Edit Parameters - File: None Specified"));
        QVERIFY(!editor->BtnProcessVar->isEnabled());
        WhileModal(
            editor, [&] { editor->exec(); },
            [&] {
                // Grid row 1 is par[2] and row 3 is par[4].
                editor->SgParameter->item(1, TFmParameter::ColValue)->setText("9");
                editor->SgParameter->item(3, TFmParameter::ColValue)->setText(text);
                QTest::mouseClick(editor->BtnOK, Qt::LeftButton);
                // A failed OK keeps the editor open; WhileModal then rejects it.
                QCOMPARE(editor->isVisible(), !accepted);
            });
        if (accepted) {
            QCOMPARE(editor->result(), int(QDialog::Accepted));
            QCOMPARE(md().par[2].value, 9.0);
            QCOMPARE(md().par[4].value, 0.75);
        } else {
            ExpectMessage(0, PromptKind::Error, "\"" + text + "\" is an invalid float");
            // The valid "9" in row 1 is dropped along with the bad cell, because the whole array
            // is compared.
            QVERIFY(md().par == before);
        }
        // Accepted edits are unsaved work: the exit asks about them.
        QCOMPARE(md().NeedToSavePar, accepted);
    }

    void parameterEditorProcessUpdateFailures_data() {
        // Missing-file rows raise two messages; rows with a bad file raise one.
        QTest::addColumn<QByteArray>("driverText");  // empty: no file
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("missing driver file")
            << QByteArray()
            << QStringList{simvane::msg::DriverMissing,
                           "Invalid Parameter. Process values were not calculated."};
        QTest::newRow("row without commas")
            << AnyHeader + "5 1 2\r\n"
            << QStringList{"Error reading driver file. Process values were not calculated."};
        QTest::newRow("empty driver file")
            << AnyHeader
            << QStringList{"Error reading driver file. Process values were not calculated."};
    }
    void parameterEditorProcessUpdateFailures() {
        QFETCH(QByteArray, driverText);
        QFETCH(QStringList, messages);
        TFmParameter* editor = app->FmParameter;
        // Only names are set; any.par is never written.
        md().ParamFilename = StdStr(TempPath("any.par"));
        md().DriverFilename = StdStr(TempPath("drivers.drr"));
        if (!driverText.isEmpty()) WriteText(TempPath("drivers.drr"), driverText);
        // A marker value: when the update fails, the viewer still shows this unchanged "1234" in
        // row 29, so the processes were not recalculated.
        md().proc[30].value = 1234;
        // One Ok answer is queued for each expected message.
        for (int i = 0; i < messages.size(); ++i) prompts->AnswerMessage(PromptButton::Ok);

        editor->ShowParameters();
        WhileModal(
            editor, [&] { editor->exec(); },
            [&] {
                QTest::mouseClick(editor->BtnProcessVar, Qt::LeftButton);
                QVERIFY(app->DataForm->isVisible());
                QCOMPARE(app->DataForm->StringGrid1->CellText(29, TDataForm::ColValue),
                         QStringLiteral("1234"));
                // The viewer takes clicks while the editor is modal (a click
                // through its window meets the modal blocking a widget click skips).
                QPushButton* close = app->DataForm->BtnCancel;
                // mapTo gives the button's position in the top-level form, which matches the
                // window's coordinates for this click.
                QTest::mouseClick(app->DataForm->windowHandle(), Qt::LeftButton, {},
                                  close->mapTo(app->DataForm, close->rect().center()));
                QVERIFY(!app->DataForm->isVisible());
                QTest::mouseClick(editor->BtnCancel, Qt::LeftButton);
            });
        QCOMPARE(prompts->Texts(), messages);
        // Each failure path leaves the driver reader closed.
        QVERIFY(!md().walk.reader.IsOpen());
    }

    // -- Driver file editor ----------------------------------------------

    void driverEditorShowsFileInOwnLayoutAndSaves_data() {
        QTest::addColumn<char>("decimal");
        QTest::newRow("full stop locale") << '.';
        // The text is the file's: a decimal comma would split its fields.
        QTest::newRow("decimal comma locale") << ',';
    }
    void driverEditorShowsFileInOwnLayoutAndSaves() {
        QFETCH(char, decimal);
        // The separator is whichever of '.' and ',' the decimal mark is not.
        md().numfmt = {decimal, decimal == '.' ? ',' : '.'};
        TFmNote* note = app->FmNote;
        const QString source = TempPath("in.drr");
        WriteText(source, AnyHeader + DriverRow("0", "1.50") + DriverRow("-10", "2.0E1"));
        md().DriverFilename = StdStr(source);
        const QString target = TempPath("out.drr");
        // Answers are consumed in order: the save dialog returns `target`, then Yes answers the
        // create prompt for the new file.
        prompts->AnswerFile(target);
        prompts->AnswerMessage(PromptButton::Yes);  // the create prompt

        QStringList lines;
        WhileModal(
            note, [&] { note->exec(); },
            [&] {
                // The text is captured before saving because a successful save closes the editor.
                lines = note->MoDrivers->toPlainText().split('\n');
                QTest::mouseClick(note->BtnSaveFile, Qt::LeftButton);
            });
        QCOMPARE(note->windowTitle(), "Driver Variables - " + source);
        // Two title lines plus two rows, with no empty line after the last row.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith("Time, Average light, N deposition, "));
        QVERIFY(lines[0].endsWith(", Drive SOM2 C"));
        QVERIFY(lines[1].startsWith("years, umol m-2 sec-1, "));
        QCOMPARE(lines[2], QString::fromLatin1(DriverRow("0", "1.5").trimmed()));
        QCOMPARE(lines[3], QString::fromLatin1(DriverRow("-10", "20").trimmed()));

        const ScriptedPrompts::Call& dialog = prompts->calls.first();
        QCOMPARE(dialog.type, ScriptedPrompts::CallType::SaveFile);
        // The save dialog starts at the file currently shown.
        QCOMPARE(dialog.dialog.fileName, source);
        QVERIFY(dialog.dialog.createPrompt);
        QCOMPARE(prompts->Texts(), QStringList{"File " + target + " does not exist. Create it?"});
        QCOMPARE(note->result(), int(QDialog::Accepted));
        QCOMPARE(QStr(md().DriverFilename), target);
        // The saved file joins the lines with CRLF and ends with a CRLF, and DriverFilename
        // switches to the new file.
        QCOMPARE(ReadText(target), lines.join("\r\n").toLatin1() + "\r\n");
    }

    void driverEditorFillStopsAtFailure_data() {
        QTest::addColumn<QByteArray>("driverText");  // empty: no file
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("lines");
        QTest::newRow("missing file")
            << QByteArray() << QStringList{simvane::msg::DriverMissing, simvane::msg::FileNotOpen}
            << 2;
        QTest::newRow("second row without commas")
            << AnyHeader + DriverRow("0", "1") + "5 1\r\n" + DriverRow("9", "1")
            << QStringList{simvane::msg::DriverNoComma} << 3;
    }
    void driverEditorFillStopsAtFailure() {
        QFETCH(QByteArray, driverText);
        QFETCH(QStringList, messages);
        QFETCH(int, lines);
        TFmNote* note = app->FmNote;
        md().DriverFilename = StdStr(TempPath("drivers.drr"));
        if (!driverText.isEmpty()) WriteText(TempPath("drivers.drr"), driverText);
        for (int i = 0; i < messages.size(); ++i) prompts->AnswerMessage(PromptButton::Ok);
        WhileModal(
            note, [&] { note->exec(); },
            [&] {
                QCOMPARE(note->MoDrivers->toPlainText().split('\n').size(), lines);
                // Text filled from a file does not count as an edit.
                QVERIFY(!note->MoDrivers->document()->isModified());
            });
        QCOMPARE(prompts->Texts(), messages);
        QVERIFY(!md().walk.reader.IsOpen());
    }

    void driverEditorChooseAsksAboutEdits_data() {
        // Answers are queued in the order the prompts appear: the warning, then the save dialog
        // and create prompt after Yes, then the file chooser.
        QTest::addColumn<int>("answer");          // -1: no edits, no question
        QTest::addColumn<bool>("saveConfirmed");  // after Yes
        QTest::addColumn<bool>("chooseOther");
        QTest::addColumn<bool>("editsShown");
        QTest::newRow("no edits, another file") << -1 << false << true << false;
        QTest::newRow("No, dialog cancelled: edits kept")
            << int(PromptButton::No) << false << false << true;
        QTest::newRow("No, another file chosen") << int(PromptButton::No) << false << true << false;
        QTest::newRow("Yes saves, then another file")
            << int(PromptButton::Yes) << true << true << false;
        QTest::newRow("Yes, save cancelled: back to the text")
            << int(PromptButton::Yes) << false << false << true;
    }
    void driverEditorChooseAsksAboutEdits() {
        QFETCH(int, answer);
        QFETCH(bool, saveConfirmed);
        QFETCH(bool, chooseOther);
        QFETCH(bool, editsShown);
        TFmNote* note = app->FmNote;
        WriteText(TempPath("a.drr"), AnyHeader + DriverRow("0", "1"));
        WriteText(TempPath("b.drr"), AnyHeader + DriverRow("0", "7") + DriverRow("3", "8"));
        md().DriverFilename = StdStr(TempPath("a.drr"));
        const QString saved = TempPath("saved.drr");
        const bool edit = answer >= 0;
        if (edit) prompts->AnswerMessage(PromptButton(answer));
        if (answer == int(PromptButton::Yes)) {
            prompts->AnswerFile(saveConfirmed ? std::optional<QString>(saved) : std::nullopt);
            if (saveConfirmed) prompts->AnswerMessage(PromptButton::Yes);  // create it
        }
        // A Yes whose save dialog is cancelled returns to the text without showing the chooser; in
        // every other case the chooser appears.
        const bool chooserShown = answer != int(PromptButton::Yes) || saveConfirmed;
        if (chooserShown)
            prompts->AnswerFile(chooseOther ? std::optional<QString>(TempPath("b.drr"))
                                            : std::nullopt);
        WhileModal(
            note, [&] { note->exec(); },
            [&] {
                // a.drr has three lines, so the appended row makes four; b.drr also has four,
                // ending in "3, 8, …", so the line count is 4 whichever file is shown.
                if (edit) note->MoDrivers->appendPlainText("5, 1");
                QTest::mouseClick(note->BtnChooseFile, Qt::LeftButton);
                const QStringList lines = note->MoDrivers->toPlainText().split('\n');
                QCOMPARE(lines.size(), 4);
                QCOMPARE(lines[3].startsWith("3, 8, "), chooseOther);
                QCOMPARE(lines[3] == "5, 1", editsShown);
                QCOMPARE(note->MoDrivers->document()->isModified(), editsShown);
                // The title follows whichever file ends up shown.
                QCOMPARE(note->windowTitle(),
                         "Driver Variables - " + TempPath(chooseOther ? "b.drr" : "a.drr"));
            });
        if (edit)
            ExpectMessage(0, PromptKind::Warning,
                          "The changes you made to the drivers are about to be lost. Do you want "
                          "to save the driver file before proceeding?");
        QCOMPARE(QFile::exists(saved), saveConfirmed);
        // The save wrote the edited text, appended row included.
        if (saveConfirmed) QVERIFY(ReadText(saved).endsWith("\r\n5, 1\r\n"));
    }

    void driverEditorClose_data() {
        QTest::addColumn<bool>("edit");
        // A scripted answer only matters when there are edits; the first row has no edits and
        // answers -1.
        QTest::addColumn<int>("answer");  // -1: no question expected
        QTest::addColumn<bool>("giveName");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("no edits, no question") << false << -1 << false << false << false;
        QTest::newRow("edits, No discards")
            << true << int(PromptButton::No) << false << false << false;
        QTest::newRow("edits, Yes saves")
            << true << int(PromptButton::Yes) << true << true << false;
        // Cancelling the save dialog after Yes keeps the editor open with the edits still in it.
        QTest::newRow("edits, Yes, dialog cancelled")
            << true << int(PromptButton::Yes) << false << false << true;
    }
    void driverEditorClose() {
        QFETCH(bool, edit);
        QFETCH(int, answer);
        QFETCH(bool, giveName);
        QFETCH(bool, saved);
        QFETCH(bool, stillOpen);
        TFmNote* note = app->FmNote;
        const QString source = TempPath("in.drr");
        const QByteArray original = AnyHeader + DriverRow("0", "1");
        WriteText(source, original);
        md().DriverFilename = StdStr(source);
        const QString target = TempPath("saved.drr");
        if (answer >= 0) prompts->AnswerMessage(PromptButton(answer));
        if (answer == int(PromptButton::Yes)) {
            prompts->AnswerFile(giveName ? std::optional<QString>(target) : std::nullopt);
            if (giveName) prompts->AnswerMessage(PromptButton::Yes);  // create it
        }

        WhileModal(
            note, [&] { note->exec(); },
            [&] {
                if (edit) note->MoDrivers->appendPlainText("5, 1");
                QTest::mouseClick(note->BtnClose, Qt::LeftButton);
                // Closing without edits, after No, or after a completed save ends the editor; only
                // a cancelled save keeps it open.
                QCOMPARE(note->isVisible(), stillOpen);
                if (stillOpen) QVERIFY(note->MoDrivers->toPlainText().endsWith("\n5, 1"));
            });
        if (answer >= 0) {
            ExpectMessage(0, PromptKind::Warning,
                          "The changes you made to the drivers are about to be lost. Do you want "
                          "to save the driver file before proceeding?");
        }
        if (!stillOpen) QCOMPARE(note->result(), int(QDialog::Accepted));
        QCOMPARE(QFile::exists(target), saved);
        if (saved) QVERIFY(ReadText(target).endsWith("\r\n5, 1\r\n"));
        QCOMPARE(QStr(md().DriverFilename), saved ? target : source);
        // The file that was shown is never written, whatever the answer.
        QCOMPARE(ReadText(source), original);
    }

    void driverEditorCancelledSaveClosesWithoutWriting() {
        TFmNote* note = app->FmNote;
        const QString source = TempPath("in.drr");
        const QByteArray original = AnyHeader + DriverRow("0", "1.50");
        WriteText(source, original);
        md().DriverFilename = StdStr(source);
        // No edits are made; the Save button's dialog is cancelled.
        prompts->AnswerFile(std::nullopt);
        WhileModal(
            note, [&] { note->exec(); },
            [&] {
                QTest::mouseClick(note->BtnSaveFile, Qt::LeftButton);
                QVERIFY(!note->isVisible());
            });
        QCOMPARE(note->result(), int(QDialog::Accepted));
        QCOMPARE(QStr(md().DriverFilename), source);
        QCOMPARE(ReadText(source), original);
    }

    void driverEditorFailedSaveKeepsTextAndName() {
        TFmNote* note = app->FmNote;
        // With no driver file named, the title shows "No driver file selected".
        md().DriverFilename.clear();
        // A folder of that name: the file cannot be written over it.
        QVERIFY(QDir().mkpath(TempPath("out.drr")));
        prompts->AnswerFile(TempPath("out.drr"));
        prompts->AnswerMessage(PromptButton::Ok);
        WhileModal(
            note, [&] { note->exec(); },
            [&] {
                QCOMPARE(note->windowTitle(),
                         QStringLiteral("Driver Variables - No driver file selected"));
                note->MoDrivers->appendPlainText("0, 1");
                QTest::mouseClick(note->BtnSaveFile, Qt::LeftButton);
                QVERIFY(note->isVisible());
                QVERIFY(note->MoDrivers->document()->isModified());
            });
        QCOMPARE(prompts->calls.last().kind, PromptKind::Error);
        QVERIFY(md().DriverFilename.empty());
    }

    // -- Reload dialog ---------------------------------------------------

    void reloadCopiesWhatIsTicked_data() {
        // All four combinations of the two ticks.
        QTest::addColumn<bool>("states");
        QTest::addColumn<bool>("params");
        QTest::newRow("only State Variables") << true << false;
        QTest::newRow("only Parameters") << false << true;
        QTest::newRow("neither") << false << false;
        QTest::newRow("both") << true << true;
    }
    void reloadCopiesWhatIsTicked() {
        QFETCH(bool, states);
        QFETCH(bool, params);
        TDlgReload* dlg = app->DlgReload;
        // The file: state 2 held, state 3 at 11, parameter 5 at 0.5, residual 0.25.
        simvane::statearray fileStates = md().stat;
        simvane::paramarray fileParams = md().par;
        fileStates[2].HoldConstant = true;
        fileStates[3].value = 11;
        fileParams[5].value = 0.5;
        md().ParamFilename = StdStr(TempPath("saved.par"));
        // Writes NumParam parameters, NumState states and the residual 0.25 to the named parameter
        // file.
        simvane::WriteParamFile(md(), md().ParamFilename, simvane::NumParam, fileParams,
                                simvane::NumState, fileStates, 0.25);
        // The unsaved edits.
        md().stat[3].value = 99;
        // Reloading states replaces the whole array, so this Reset edit is lost along with
        // stat[3]'s 99.
        md().stat[4].Reset = true;
        md().par[5].value = 77;
        const simvane::statearray editedStates = md().stat;
        const simvane::paramarray editedParams = md().par;
        md().NeedToSavePar = true;

        WhileModal(
            dlg, [&] { dlg->exec(); },
            [&] {
                // On first use, State Variables is ticked and Parameters is not.
                QCOMPARE(dlg->CbState->isChecked(), true);  // the first use's ticks
                QCOMPARE(dlg->CbParams->isChecked(), false);
                // click() is used only when a box differs from the wanted state, since each click
                // toggles it.
                if (dlg->CbState->isChecked() != states) dlg->CbState->click();
                if (dlg->CbParams->isChecked() != params) dlg->CbParams->click();
                QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
            });
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(dlg->ReloadStates, states);
        QCOMPARE(dlg->ReloadParams, params);
        QVERIFY(md().stat == (states ? fileStates : editedStates));
        QVERIFY(md().par == (params ? fileParams : editedParams));
        // The residual is read from the file even in the "neither" row.
        QCOMPARE(app->FmShellMain->CurrentResid, 0.25);
        // Edits that the reload left in memory are still unsaved.
        QCOMPARE(md().NeedToSavePar, !(states && params));

        // The ticks persist to the next showing.
        WhileModal(
            dlg, [&] { dlg->exec(); },
            [&] {
                // The ticks chosen last time are shown again, and Cancel then rejects the dialog.
                QCOMPARE(dlg->CbState->isChecked(), states);
                QCOMPARE(dlg->CbParams->isChecked(), params);
                QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
            });
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
    }

    void reloadRefusesFileOfAnotherModel() {
        TDlgReload* dlg = app->DlgReload;
        const QString path = TempPath("other.par");
        // The first line names another model, so the file is refused before any value is read.
        WriteText(path, "OTHER                     1.0.0\r\n");
        md().ParamFilename = StdStr(path);
        // Parameters are ticked directly; State Variables is ticked from first use, so both would
        // be reloaded.
        dlg->ReloadParams = true;
        md().stat[1].value = 5;
        const simvane::statearray beforeStates = md().stat;
        const simvane::paramarray beforeParams = md().par;
        prompts->AnswerMessage(PromptButton::Ok);
        WhileModal(
            dlg, [&] { dlg->exec(); }, [&] { QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); });
        ExpectMessage(0, PromptKind::Error, simvane::msg::ParamIncompatible);
        // The dialog still closes as Accepted, but neither array changes, and the edit to stat[1]
        // survives.
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(md().stat == beforeStates);
        QVERIFY(md().par == beforeParams);
    }
};

// TestEditors uses Q_OBJECT and is declared in this .cpp file, so the moc output is included after
// the class.
SIMVANE_GUI_TEST_MAIN(TestEditors)
#include "tst_editors.moc"
