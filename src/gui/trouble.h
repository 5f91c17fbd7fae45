// The error window: the message of an error that ended a run.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class SimvaneApp;

class TFmTrouble : public QDialog {
    Q_OBJECT
public:
    explicit TFmTrouble(SimvaneApp& app, QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QPlainTextEdit* MoContact = nullptr;
    QPushButton* BtnOK = nullptr;
    QPlainTextEdit* MmError = nullptr;

    // Clears the message box, adds `message` as its only line (and `context`,
    // where and what the run was computing, as a second one when there is
    // one) and shows the window modally.
    void ShowError(const QString& message, const QString& context = QString());
    void Image1Click();

protected:
    void reject() override;

private:
    SimvaneApp& app;
};
