// The solver that advances a run's states over one time step: the
// step-doubling RK4 (ODEIntegrator), or CVODE's BDF method for long runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "integrator.h"
#include "runoptions.h"
#include "stypes.h"

namespace simvane {

namespace msg {
inline constexpr const char* SolverFailed = "The stiff solver could not continue at time ";
}  // namespace msg

// One time step of a run, as the run controller asks for it.
struct SolverStep {
    double t0;         // model time at the step's start
    double t1;         // and at its end
    double drt;        // driver time at the start
    double driveJump;  // model time at which the driver time next jumps (a replay); inf if never
    double stepMin;    // the smallest step RK4 may take
    int errorMult;
    bool statesWanted = true;  // false: nobody reads the states at t1 (see SkipsUnreadStates)
};

class Solver {
public:
    virtual ~Solver() = default;
    // Advances y[1..numstate] from step.t0 to step.t1; the driver table holds
    // the drivers at the step's start afterwards (as the stored row shows them).
    // StepGuess carries the integrator's suggested step from step to step.
    virtual void Advance(const SolverStep& step, YValueArray& y, double& StepGuess,
                         drivearray& drive) = 0;
    // What the solver counted of its own steps; none for RK4, whose steps
    // the step recorder watches.
    virtual std::optional<RunStatistics> Counts() const { return std::nullopt; }

    // Whether the solver can leave out the states at the end of a step that
    // nobody reads (statesWanted false): y then keeps what it held, and the
    // next step, or StatesAtEnd, takes up the solver's own states there.
    virtual bool SkipsUnreadStates() const { return false; }
    // The states at the end of the latest step, after it left them out.
    virtual void StatesAtEnd(YValueArray& /*y*/) {}
};

// The solver the options name, for the model of `system` (which must outlive it).
// The recorder, when given, watches RK4's steps (CVODE's are its own).
std::unique_ptr<Solver> MakeSolver(ModelSystem& system, const SolverOptions& options,
                                   StepRecorder* recorder = nullptr);

}  // namespace simvane
