#include "parameter.h"

TFmParameter::TFmParameter(SimvaneApp& app, QWidget* parent) : QDialog(parent), app(app) {}
void TFmParameter::ShowParameters() {}
void TFmParameter::UpdateProcessWindow() {}
void TFmParameter::BtnProcessVarClick() {}
void TFmParameter::BtnOKClick() {}
void TFmParameter::BtnCancelClick() {}
void TFmParameter::reject() {
    QDialog::reject();
}
void TFmParameter::FormCreate() {}
