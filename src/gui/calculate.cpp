#include "calculate.h"

#include "modeldata.h"

int GetArrayIndex(const simvane::ModelData&, simvane::TVarType, const std::string&) {
    return 0;
}

TFmCalculate::TFmCalculate(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {}

int TFmCalculate::GetArrayIndex(simvane::TVarType, const std::string&) const {
    return 0;
}
