#include "options.h"

#include "application.h"

TFmOptions::TFmOptions(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {}
void TFmOptions::UpdateFmRunOptions() {}
int TFmOptions::exec() {
    return QDialog::exec();
}
void TFmOptions::reject() {
    QDialog::reject();
}
void TFmOptions::closeEvent(QCloseEvent* e) {
    QDialog::closeEvent(e);
}
bool TFmOptions::eventFilter(QObject* w, QEvent* e) {
    return QDialog::eventFilter(w, e);
}
