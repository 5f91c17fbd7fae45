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

    // Fills the memo from the driver file in the system's own layout.
    void FormActivate();
    void BtnSaveFileClick();
    void BtnChooseFileClick();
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
    SimvaneApp& app;
};
