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

// The parameters as the equations read them, named by their symbols, in
// catalogue (parameter table) order. The equations' checked evaluation reads
// them as numbers of its own type.
template <class T>
struct ParamValuesOf {
    T qC, BAmax, gamma, qNL, qNW, qNR, qPL, qPW, qPR, ScC, Pmax, E0, kI, LMA, UNmax, kN, UPmax, kP,
        rm, CtoW, STr, STe, STB, toL, toW, toR, LqNL, LqNW, LqNR, LqPL, LqPW, LqPR, rgr, eta, Cg,
        Ng, Pg, a, CWto, CWCN, CWCP, alphaN, kmN, CNm, alphaP, kmP, CPm, PsiC1, rPDOC, PsiN1, PsiP1,
        epsilonC, aTII, aMII, rLNi, rLPi, qDOM, rLDOC, aMI, bMI;
};
using ParamValues = ParamValuesOf<double>;

// Computes every process value from the drivers, parameters and states;
// writes the forced and corrected states back into tstat, the derivatives into
// tproc[1..17] and the model processes into tproc[18..72]. Nothing is written
// when an arithmetic fault aborts the evaluation; its exception's context says
// "at model time T, computing SYMBOL (name)" of the first formula that
// faulted, T being `time`. dtime is not used.
void Processes(double time, double dtime, const drivearray& tdrive, const paramarray& tpar,
               statearray& tstat, processarray& tproc, bool CalculateDiscrete,
               bool HoldStatesConstant);

// The derivatives at StateValue[1..17] as Processes computes them on a copy of
// stat (hold flags from stat) whose corrections are discarded. Allocates nothing
// (unless it fails: a fault's context names the time t and the formula).
void Derivs(double t, double drt, const drivearray& tdrive, const paramarray& tpar,
            const statearray& stat, bool HoldStatesConstant, const YValueArray& StateValue,
            YValueArray& dydt);

// The equations bound to one run: the parameter values, the states' hold
// flags and the hold-constant option are read once, when it is made, since
// none of them changes while a run steps; an evaluation then reads only its
// drivers and states. Make a new one after any of them changes. Every
// evaluation gives the numbers Processes and Derivs give on the tables it
// was made from.
class ModelEquations {
public:
    ModelEquations(const paramarray& tpar, const statearray& tstat, bool HoldStatesConstant);

    // Processes on the tables with the bound parameters and hold flags.
    // A fault's context names the model time given.
    void Processes(const drivearray& tdrive, statearray& tstat, processarray& tproc,
                   double time) const;

    // The derivatives at the state values y[0..16] with the driver values
    // d[0..17]; raises the first arithmetic fault as Derivs does.
    void Derivs(const double* d, const double* y, double* dydt, double time) const;

    // Derivs with the model processes of the same evaluation as well:
    // processes[0..54] in catalogue order (tproc[18..72]).
    void Derivs(const double* d, const double* y, double* dydt, double* processes,
                double time) const;

    // The same arithmetic with the fault flags left to the caller: it clears
    // them before and tests them after (FpClear, FpFaults), so that several
    // evaluations and the arithmetic between them cost one test. After a
    // fault the results are meaningless. Raises only EInvalidArgument (a
    // fractional power of a negative number), where the arithmetic cannot go
    // on; which fault came first is for the checked Derivs to say.
    void DerivsUnchecked(const double* d, const double* y, double* dydt) const;

    // The states y as an evaluation with drivers d writes them back: forced,
    // efforts normalised, pools that cannot be negative set to 0. Raises the
    // first arithmetic fault.
    void Corrected(const double* d, const double* y, double* x) const;

    // Which states the drivers d force (forced[0..16]): an evaluation puts
    // their drivers' values, or values made from them, in their place.
    void ForcedStates(const double* d, bool* forced) const;

    const ParamValues& Params() const noexcept { return params_; }

private:
    ParamValues params_;
    bool hold_[NumState];
    bool HoldStatesConstant_;
};

}  // namespace simvane
