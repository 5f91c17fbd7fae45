#include "reloaddlg.h"

TDlgReload::TDlgReload(SimvaneApp& app, QWidget* parent) : QDialog(parent), app(app) {}
void TDlgReload::OKBtnClick() {}
void TDlgReload::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
