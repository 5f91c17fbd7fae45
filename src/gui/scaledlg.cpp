#include "scaledlg.h"

TDlgScale::TDlgScale(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {}
void TDlgScale::OKBtnClick() {}
void TDlgScale::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
void TDlgScale::FormShow() {}
void TDlgScale::EditExit(QLineEdit*) {}
