// The driver file editor: the driver file as plain text, saved under a chosen name.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QWidget;
class SimvaneApp;

class TFmNote : public QDialog {
    Q_OBJECT
public:
    explicit TFmNote(SimvaneApp& app, QWidget* parent = nullptr);

    // Fills the memo from the driver file in the system's own layout: the
    // header lines from the catalogue, every number rewritten. A row that
    // fails stops the filling (the error is thrown) with the rows before it shown.
    void FormActivate();
    // Saves the text under a name chosen in the driver save dialog and closes
    // with OK; a cancelled dialog closes too, unless the text has unsaved edits.
    void BtnSaveFileClick();
    // Asks to save unsaved edits as Close does, then the main window's driver
    // file chooser and the memo filled again (not over edits kept by No when
    // the driver file stayed the same).
    void BtnChooseFileClick();
    // Asks to save unsaved edits, then leaves with the OK result; stays open
    // when a save the user asked for did not happen (dialog cancelled, write failed).
    void BtnCloseClick();

    QPlainTextEdit* MoDrivers = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* BtnChooseFile = nullptr;
    QPushButton* BtnSaveFile = nullptr;
    QPushButton* BtnClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    // The save dialog and the write (through a temporary file, so a failed
    // write leaves the old file whole); false when the dialog was cancelled.
    bool SaveMemo();
    // With unsaved edits, the question whether to save them first; false when
    // a save the user asked for did not happen.
    bool MayLeaveText();

    SimvaneApp& app;
};
