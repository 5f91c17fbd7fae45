#include "note.h"

TFmNote::TFmNote(SimvaneApp& app, QWidget* parent) : QDialog(parent), app(app) {}
void TFmNote::FormActivate() {}
void TFmNote::BtnSaveFileClick() {}
void TFmNote::BtnChooseFileClick() {}
void TFmNote::BtnCloseClick() {}
void TFmNote::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
void TFmNote::reject() {
    QDialog::reject();
}
