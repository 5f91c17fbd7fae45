#include "paramlist.h"

TFmParamList::TFmParamList(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {}
void TFmParamList::btnSelectClick() {}
void TFmParamList::rbParameterSymbolClick() {}
void TFmParamList::rbParameterNameClick() {}
void TFmParamList::lbParamSymbolsClick() {}
void TFmParamList::lbParamNamesClick() {}
void TFmParamList::FormCreate() {}
