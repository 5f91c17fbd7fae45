// The series dialog: the column on the x axis, or the columns on the y axis.
#pragma once

#include <QDialog>

class QPushButton;
class SimvaneApp;
class TColumnListBox;

class TFmSeries : public QDialog {
    Q_OBJECT
public:
    explicit TFmSeries(SimvaneApp& app, QWidget* parent = nullptr);

    void OKBtnClick();
    void BtnClearSelectionClick();

    TColumnListBox* LbxChooseSeries = nullptr;
    QPushButton* BtnClearSelection = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void FormResize();

    SimvaneApp& app_;
};
