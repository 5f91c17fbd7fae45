// The adaptive Runge-Kutta integrator: one plain fourth-order step, one step
// with error control by step doubling, and the stepping loop over an interval.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "stypes.h"

namespace simvane {

// What the integrator sees of a model: its derivatives, its drivers at a
// driver time, and the names of its states for the step-size message.
class DerivativeSystem {
public:
    virtual ~DerivativeSystem() = default;
    // dydt at model time t and driver time drt for state vector y and drivers tdrive.
    virtual void Derivs(double t, double drt, const drivearray& tdrive, const YValueArray& y,
                        YValueArray& dydt) = 0;
    // Sets table to the drivers at driver time drt (the driver walk).
    virtual void DriversAt(double drt, drivearray& table) = 0;
    virtual std::string StateName(int index) const = 0;
};

// The compiled-in model bound to one model data object: its equations with
// the parameters, hold flags and hold-constant run option as they are when
// it is made (a run makes one when it starts), its state names and its
// driver walk. It counts its evaluations of the derivatives.
class ModelSystem final : public DerivativeSystem {
public:
    explicit ModelSystem(ModelData& md)
        : md_(md), eq_(md.par, md.stat, md.options.RunOptions.HoldStatesConstant) {}
    void Derivs(double t, double drt, const drivearray& tdrive, const YValueArray& y,
                YValueArray& dydt) override;
    // One evaluation more (the stepping code's own evaluations of the bound
    // equations count themselves here).
    void CountEvaluation() noexcept { ++evaluations_; }
    void DriversAt(double drt, drivearray& table) override { GetCurrentDrivers(md_, drt, table); }
    std::string StateName(int index) const override { return md_.stat[index].name; }
    // Evaluations begun since construction, a faulting one included.
    std::int64_t Evaluations() const { return evaluations_; }

    const ModelEquations& Equations() const noexcept { return eq_; }
    ModelData& Data() noexcept { return md_; }

private:
    ModelData& md_;
    ModelEquations eq_;
    std::int64_t evaluations_ = 0;
};

// What an integration may watch of its steps without changing them: the
// trial passes rejected on the way and each step taken. It hears nothing per
// evaluation, so watching costs a test per pass; whoever needs the evaluations
// themselves wraps the system it integrates.
class StepRecorder {
public:
    virtual ~StepRecorder() = default;
    // A trial pass was rejected (its error too large, or a division by zero in it).
    virtual void PassRejected() = 0;
    // A step from x0 of size h was accepted.
    virtual void StepAccepted(double x0, double h) = 0;
};

// What the integrator did over a whole run: the steps of RK4, or under the
// stiff solver its own internal steps (rejected: error test and corrector
// failures; the evaluations include the Jacobian's difference quotients).
// The one record of it, kept by the solvers, the run record and the fronts.
struct RunStatistics {
    std::int64_t steps = 0;           // accepted steps
    std::int64_t rejected_steps = 0;  // trial passes rejected (error too large, division by zero)
    double smallest_step = 0;         // the smallest accepted step (0 before the first)
    double smallest_step_time = 0;    // the model time at which it started
    std::int64_t derivative_evaluations = 0;  // the integrator's evaluations of the derivatives
    std::int64_t restarts = 0;                // times the stiff solver started afresh (0 with RK4)
    friend bool operator==(const RunStatistics&, const RunStatistics&) = default;
};

// An accepted step makes its evaluations of the derivatives in a fixed order
// of slots: 0 the derivatives at the step's start (before the first trial
// pass), then for each pass 1 to 3 the stages of the first half step, 4 the
// derivatives at the halfway point, 5 to 7 the stages of the second half step
// and 8 to 10 the stages of the full step. A rejected pass is evaluated again
// from slot 1. The step's result is y(x0 + h) = y(x0) + sum over slots s of
// weight[s] * dydx[s] of its accepted pass; the weights carry the local
// extrapolation, so the full step's stages count negatively.
inline constexpr int StageSlots = 11;
using StageWeights = std::array<double, StageSlots>;

// The weights of the slots of an accepted step of size h, in the integrator's
// own arithmetic of each stage's share.
StageWeights AcceptedStepWeights(double h);

inline constexpr double Accuracy = 1e-4;    // the accuracy a run asks of the integrator
inline constexpr int MaxStep = 10000;       // most steps in one ODEIntegrator call
inline constexpr double Tiny = 1e-30;       // added to every error scale
inline constexpr double Safety = 0.9;       // factor on every new step size
inline constexpr double PGrow = -0.2;       // exponent for the step after an accepted step
inline constexpr double PShrink = -0.25;    // exponent for the retry after a rejected step
inline constexpr double ErrCon = 0.0006;    // at or below this scaled error the step grows 4 times
inline constexpr double FCor = 0.06666666;  // local extrapolation; deliberately not exactly 1/15
inline constexpr double One = 1;            // a scaled error above this rejects the step

namespace msg {
inline constexpr const char* RKStepTooSmall = "Step size too small in routine RKQualityControl";
inline constexpr const char* ODEStepTooSmall =
    "Step size too small in routine ODEIntegrator. Error caused by state variable, ";
inline constexpr const char* TooManySteps = "Too many steps in routine ODEIntegrator";
}  // namespace msg

// One classical fourth-order step of size XStep from X: YOut[1..N] from Y and
// its derivatives DYDX. Every evaluation uses the drivers TDrive at driver time
// DR. Y and DYDX are copies, so YOut may be either of the caller's vectors.
// An overflow or invalid operation in the step's own arithmetic raises.
void RungeKutta4(DerivativeSystem& sys, YValueArray Y, YValueArray DYDX, int N, double X,
                 double XStep, double DR, YValueArray& YOut, const drivearray& TDrive);

// One step with error control, trial size StepTry: two half steps against one
// full step, retried with a smaller step until the scaled error (relative to
// YScale, accuracy Eps) is acceptable. A division by zero in a pass halves the
// step. On return Y and X are advanced (Y locally extrapolated), DYDX holds the
// derivatives at the midpoint of the last pass, Index the state with the
// largest scaled error (unchanged when every scaled error is zero). On an
// exception Y, DYDX and X are as they were.
void RKQualityControl(DerivativeSystem& sys, YValueArray& Y, YValueArray& DYDX, int N, double& X,
                      double DR, double StepTry, double Eps, YValueArray YScale, double& StepDid,
                      double& StepNext, drivearray& TDrive, int& Index,
                      StepRecorder* recorder = nullptr);

// Integrates YStart[1..NVar] from X1 to X2 with the drivers at driver time DR.
// StepGuess gives the first trial step (sign ignored) and receives the
// suggested next step. ErrorMult multiplies every error scale. On an exception
// YStart and StepGuess keep their values; TDrive and the driver walk may have
// moved on. A recorder watches every step; it changes nothing of the integration.
void ODEIntegrator(DerivativeSystem& sys, YValueArray& YStart, int NVar, double X1, double X2,
                   double DR, double Eps, double& StepGuess, double StepMin, int& NumOK,
                   int& NumBad, drivearray& TDrive, int ErrorMult,
                   StepRecorder* recorder = nullptr);

// The same for the compiled-in model, with the same numbers and errors: its
// evaluations leave the fault flags to the stepping code, which tests them
// once per pass and repeats a pass that raised one with every formula checked,
// so that the first fault is the one reported.
void ODEIntegrator(ModelSystem& sys, YValueArray& YStart, int NVar, double X1, double X2, double DR,
                   double Eps, double& StepGuess, double StepMin, int& NumOK, int& NumBad,
                   drivearray& TDrive, int ErrorMult, StepRecorder* recorder = nullptr);

}  // namespace simvane
