// The compiled-in model: its catalogue and its equations.
#pragma once

#include <string>
#include <vector>

#include "stypes.h"

namespace simvane {

struct ModelData;

// Sizes of the compiled-in model.
inline constexpr int NumState = 17;
inline constexpr int NumDrive = 18;
inline constexpr int NumModelProcess = 55;
inline constexpr int NumProcess = NumState + NumModelProcess;
inline constexpr int NumParam = 60;

// The process value of "not computed in this evaluation".
inline constexpr double MissingValue = -999.0;

// Fills md.ModelDef and the names, units and symbols of every used entry of
// the four tables, with the parameter counts and display groups of the
// processes. Touches no value, HoldConstant or Reset field.
void Counts(ModelData& md);

// The model reference: every state, driver, parameter and model process (the
// derivatives left out) with its symbol, name, units and a one-line meaning,
// in that order of kinds and in table order within each.
enum class CatalogueKind : std::uint8_t { State, Driver, Parameter, Process };
struct CatalogueEntry {
    CatalogueKind kind;
    std::string symbol;
    std::string name;
    std::string units;
    std::string meaning;
};
std::vector<CatalogueEntry> ModelReference();
// "state", "driver", "parameter" or "process".
const char* CatalogueKindText(CatalogueKind kind);

// Number of parameter-table entries used by the model processes before ProcessNum.
int ParCount(const ModelData& md, int ProcessNum);

// base raised to exponent; "Invalid argument" (EInvalidArgument) for a
// negative base with a fractional exponent. Whole exponents (up to 2147483647
// in absolute value) go by repeated squaring, so Power(0, -2) is a division by
// zero (EZeroDivide); an overflow raises EOverflow. Clears the fault flags first.
double Power(double base, double exponent);

// Computes every process value from the drivers, parameters and states;
// writes the forced and corrected states back into tstat, the derivatives into
// tproc[1..17] and the model processes into tproc[18..72]. Nothing is written
// when an arithmetic fault aborts the evaluation. time and dtime are not used.
void Processes(double time, double dtime, const drivearray& tdrive, const paramarray& tpar,
               statearray& tstat, processarray& tproc, bool CalculateDiscrete,
               bool HoldStatesConstant);

// The derivatives at StateValue[1..17] as Processes computes them on a copy of
// stat (hold flags from stat) whose corrections are discarded. Allocates nothing.
void Derivs(double t, double drt, const drivearray& tdrive, const paramarray& tpar,
            const statearray& stat, bool HoldStatesConstant, const YValueArray& StateValue,
            YValueArray& dydt);

}  // namespace simvane
