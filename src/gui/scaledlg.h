// The scale dialog: fixes an axis's range or gives it back to automatic scaling.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class SimvaneApp;

class TDlgScale : public QDialog {
    Q_OBJECT
public:
    explicit TDlgScale(SimvaneApp& app, QWidget* parent = nullptr);

    void OKBtnClick();

    QLineEdit* EdMinValue = nullptr;
    QLineEdit* EdMaxValue = nullptr;
    QCheckBox* CBAuto = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void EditExit(QLineEdit* edit);

    SimvaneApp& app_;
};
