#include "progressbar.h"

#include "application.h"

TFmProgress::TFmProgress(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {}
void TFmProgress::BtnCancelClick() {}
void TFmProgress::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
}
void TFmProgress::reject() {}
void TFmProgress::closeEvent(QCloseEvent* e) {
    QDialog::closeEvent(e);
}
