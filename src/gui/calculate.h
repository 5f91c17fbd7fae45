// The symbol lookup, and the window that carries it.
#pragma once

#include <QDialog>
#include <string>

#include "stypes.h"

class SimvaneApp;

namespace simvane {
struct ModelData;
}

// The index of the last parameter whose symbol equals `symbol` exactly
// (case-sensitive). A symbol that no parameter carries raises
// simvane::Exception "Could not find symbol, <symbol> in array.".
int GetArrayIndex(const simvane::ModelData& md, simvane::TVarType varType,
                  const std::string& symbol);

// The window plays no part in the program beyond holding the lookup.
class TFmCalculate : public QDialog {
    Q_OBJECT
public:
    explicit TFmCalculate(SimvaneApp& app, QWidget* parent = nullptr);

    int GetArrayIndex(simvane::TVarType varType, const std::string& symbol) const;

private:
    SimvaneApp& app_;
};
