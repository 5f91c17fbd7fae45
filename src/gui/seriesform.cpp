#include "seriesform.h"

TFmSeries::TFmSeries(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {}
void TFmSeries::OKBtnClick() {}
void TFmSeries::BtnClearSelectionClick() {}
void TFmSeries::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
void TFmSeries::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
}
void TFmSeries::FormShow() {}
void TFmSeries::FormResize() {}
