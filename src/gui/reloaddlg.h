// The reload dialog: parameters, initial states or both read back from the
// current parameter file.
#pragma once

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class SimvaneApp;

class TDlgReload : public QDialog {
    Q_OBJECT
public:
    explicit TDlgReload(SimvaneApp& app, QWidget* parent = nullptr);

    // What to reload; they persist between uses and are shared with the
    // output window's rerun boxes. The check boxes show them while the dialog is open.
    bool ReloadStates = true;
    bool ReloadParams = false;

    // Reads the parameter file into scratch tables and copies the chosen ones
    // over the live tables. A failed read changes neither table; its error is
    // thrown to the caller (the button's own handler reports it).
    void OKBtnClick();

    QPlainTextEdit* MoDirections = nullptr;
    QCheckBox* CbParams = nullptr;
    QCheckBox* CbState = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    SimvaneApp& app;
};
