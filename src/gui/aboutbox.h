// The About window: the program's and the compiled-in model's identity.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class SimvaneApp;

class TFmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFmAbout(SimvaneApp& app, QWidget* parent = nullptr);

    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* LblModel = nullptr;
    QLabel* LblVersion = nullptr;
    QPlainTextEdit* MoContact = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BtnOK = nullptr;

    // Fills the model's panel and shows the window modally.
    void ShowAbout();

protected:
    void reject() override;

private:
    SimvaneApp& app;
    bool contactFilled_ = false;
};
