// The progress window: how far a run has come, and its Cancel.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class SimvaneApp;

class TFmProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFmProgress(SimvaneApp& app, QWidget* parent = nullptr);

    QLabel* LblBegin = nullptr;
    QProgressBar* PbRunStatus = nullptr;
    QLabel* LblEnd = nullptr;
    QPushButton* BtnCancel = nullptr;

    // Called when the user confirms a cancel.
    std::function<void()> CancelProcedure;

    void BtnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // no Escape: only Cancel with its question stops a run
    void closeEvent(QCloseEvent* event) override;

private:
    SimvaneApp& app;
};
