#include "trouble.h"

#include "application.h"

TFmTrouble::TFmTrouble(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {}
void TFmTrouble::ShowError(const QString&) {}
void TFmTrouble::Image1Click() {}
bool TFmTrouble::eventFilter(QObject* w, QEvent* e) {
    return QDialog::eventFilter(w, e);
}
