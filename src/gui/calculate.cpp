/*
 * Finds the index of a parameter in md.par by its exact symbol. The scan runs over indices
 * 1..numparam. TFmCalculate passes its lookups on to the application's model data.
 */
#include "calculate.h"

#include "application.h"
#include "modeldata.h"

int GetArrayIndex(const simvane::ModelData& md, simvane::TVarType varType,
                  const std::string& symbol) {
    // Only parameters are ever looked up; the last match wins.
    int index = 0;
    // Any other kind of variable leaves index at 0, and so the lookup throws. Because par starts
    // at 1, 0 can only mean that nothing was found.
    if (varType == simvane::TVarType::vtParameter) {
        for (int i = 1; i <= md.ModelDef.numparam; ++i)
            if (md.par[i].symbol == symbol) index = i;
    }
    if (index == 0) throw simvane::Exception("Could not find symbol, " + symbol + " in array.");
    return index;
}

TFmCalculate::TFmCalculate(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {}

int TFmCalculate::GetArrayIndex(simvane::TVarType varType, const std::string& symbol) const {
    return ::GetArrayIndex(app_.md, varType, symbol);
}
