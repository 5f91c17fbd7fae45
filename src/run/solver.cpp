#include "solver.h"

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"

namespace simvane {
namespace {

// The step-doubling RK4, one ODEIntegrator call per time step.
class Rk4Solver final : public Solver {
public:
    Rk4Solver(ModelSystem& system, StepRecorder* recorder)
        : system_(system), recorder_(recorder), n_(system.Data().ModelDef.numstate) {}

    void Advance(const SolverStep& step, YValueArray& y, double& StepGuess,
                 drivearray& drive) override {
        int nok = 0;
        int nbad = 0;
        ODEIntegrator(system_, y, n_, step.t0, step.t1, step.drt, Accuracy, StepGuess, step.stepMin,
                      nok, nbad, drive, step.errorMult, recorder_);
    }

private:
    ModelSystem& system_;
    StepRecorder* recorder_;
    int n_;
};

// Two times of the run that are the same time but for rounding.
bool SameTime(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a));
}

std::string FlagText(int flag) {
    switch (flag) {
        case CV_TOO_MUCH_WORK:
            return "too many internal steps";
        case CV_TOO_MUCH_ACC:
            return "the tolerances cannot be met";
        case CV_ERR_FAILURE:
            return "the error test failed repeatedly";
        case CV_CONV_FAILURE:
            return "the corrector failed to converge repeatedly";
        case CV_LSETUP_FAIL:
        case CV_LSOLVE_FAIL:
            return "the linear solver failed";
        case CV_RHSFUNC_FAIL:
        case CV_FIRST_RHSFUNC_ERR:
        case CV_REPTD_RHSFUNC_ERR:
        case CV_UNREC_RHSFUNC_ERR:
            return "the model's derivatives failed";
        case CV_TOO_CLOSE:
            return "the step is too short";
        default:
            return "error " + std::to_string(flag);
    }
}

// CVODE's BDF method with Newton iterations and a dense direct solver on the
// states. It keeps its history from time step to time step, so near a steady
// state it takes steps of many time steps and hands out the states at each
// step's end from its interpolant. It restarts wherever the right-hand side
// or the states jump: at every driver row (a step or a ramp's corner), where
// the driver time jumps (a replay), and where the run changed a state by more
// than the tolerances allow (a reset, forcing, the model's corrections).
class CvodeSolver final : public Solver {
public:
    CvodeSolver(ModelSystem& system, const SolverOptions& options)
        : md_(system.Data()),
          eq_(system.Equations()),
          options_(options),
          n_(system.Data().ModelDef.numstate) {
        if (SUNContext_Create(nullptr, &ctx_) != 0) throw std::bad_alloc();
        y_ = N_VNew_Serial(n_, ctx_);
        A_ = SUNDenseMatrix(n_, n_, ctx_);
        if (y_ == nullptr || A_ == nullptr) throw std::bad_alloc();
        ls_ = SUNLinSol_Dense(y_, A_, ctx_);
        mem_ = CVodeCreate(CV_BDF, ctx_);
        if (ls_ == nullptr || mem_ == nullptr) throw std::bad_alloc();
    }
    ~CvodeSolver() override {
        CVodeFree(&mem_);
        SUNLinSolFree(ls_);
        SUNMatDestroy(A_);
        N_VDestroy(y_);
        SUNContext_Free(&ctx_);
    }
    CvodeSolver(const CvodeSolver&) = delete;
    CvodeSolver& operator=(const CvodeSolver&) = delete;

    void Advance(const SolverStep& step, YValueArray& y, double& /*StepGuess*/,
                 drivearray& drive) override {
        // The drivers of the step before, with which the processes at its end
        // corrected its states.
        DriverRow before;
        if (skipped_)
            for (int i = 1; i <= NumDrive; ++i)
                before[static_cast<std::size_t>(i - 1)] = drive[i].value;
        // The row's drivers are the step's, as with RK4; the walk moves to
        // them. Under a step they hold until the next row, so while the walk
        // stands where it set the table last, the table already holds them.
        const bool tableHolds = md_.walk.last_time == tableLast_ &&
                                md_.walk.next_time == tableNext_ && tableNext_ > 0 &&
                                step.drt < tableNext_;
        if (!tableHolds) {
            GetCurrentDrivers(md_, step.drt, drive);
            tableLast_ = md_.walk.last_time;
            tableNext_ = md_.walk.next_time;
        }
        const double offset = step.drt - step.t0;
        bool restart = !started_ || !SameTime(step.t0, t_) || !SameTime(offset, offset_) ||
                       md_.walk.last_time != windowLast_ || md_.walk.next_time != windowNext_;
        // y holds older states after a step that left them out, states the
        // run did not touch: the solver goes on from its own. They are taken
        // up, corrected as the processes at the end of that step would have
        // corrected them, for a restart, and where that step's drivers force a
        // state, since setting it to its driver is a jump for the check below.
        const bool takeUp = skipped_ && (restart || Forces(before));
        if (takeUp) {
            StatesAtEnd(y);
            eq_.Corrected(before.data(), y.data(), y.data());
        }
        if (!skipped_ || takeUp) {
            // A state the run changed beyond the tolerances (a reset, forcing,
            // the corrections) is a jump.
            for (int i = 1; i <= n_ && !restart; ++i)
                restart = std::fabs(y[i] - last_[i]) >
                          options_.rtol * std::fabs(last_[i]) + options_.atol;
        }
        if (restart) {
            offset_ = offset;
            for (int i = 1; i <= n_; ++i) N_VGetArrayPointer(y_)[i - 1] = y[i];
            Restart(step.t0);
        }

        for (;;) {
            const double rowAt = std::fabs(md_.walk.next_time) - offset_;
            const double stop = std::min(rowAt, step.driveJump);
            const bool toEnd = stop >= step.t1 || SameTime(stop, step.t1);
            const double tout = toEnd ? step.t1 : stop;
            if (stop != stop_) {
                CVodeSetStopTime(mem_, stop);
                stop_ = stop;
            }
            StepTo(tout, !toEnd || step.statesWanted);
            if (toEnd) break;
            // A driver row inside the step: the walk passes it and the
            // solver starts afresh there.
            DriverRow passed;
            GetCurrentDrivers(md_, std::fabs(md_.walk.next_time), passed);
            Restart(tout);
        }

        t_ = step.t1;
        skipped_ = !step.statesWanted;
        if (!skipped_) TakeStates(y);
    }

    bool SkipsUnreadStates() const override { return true; }

    void StatesAtEnd(YValueArray& y) override {
        if (!skipped_) return;
        if (CVodeGetDky(mem_, t_, 0, y_) != CV_SUCCESS) Fail(CV_BAD_T, t_);
        skipped_ = false;
        TakeStates(y);
    }

    std::optional<RunStatistics> Counts() const override {
        RunStatistics c = counts_;
        AddSinceRestart(c);
        return c;
    }

private:
    // Whether the drivers d force a state, and which (forced_); remembered for
    // the drivers last asked about, since they change only at driver rows and
    // on ramps.
    bool Forces(const DriverRow& d) {
        if (!std::equal(d.begin(), d.begin() + NumDrive, forcesFor_.begin())) {
            eq_.ForcedStates(d.data(), forced_);
            forces_ = std::find(forced_, forced_ + NumState, true) != forced_ + NumState;
            std::copy(d.begin(), d.begin() + NumDrive, forcesFor_.begin());
        }
        return forces_;
    }

    // The states in y_ handed out, and kept to see whether the run changes them.
    void TakeStates(YValueArray& y) {
        const double* v = N_VGetArrayPointer(y_);
        for (int i = 1; i <= n_; ++i) y[i] = last_[i] = v[i - 1];
    }

    // Takes CVODE's steps one at a time until they pass tout, noting the
    // smallest, and interpolates the states at tout into y_ when wanted.
    void StepTo(double tout, bool interpolate) {
        while (tn_ < tout) {
            const int flag = CVode(mem_, tout, y_, &tn_, CV_ONE_STEP);
            if (flag < 0) Fail(flag, tn_);
            if (flag == CV_TSTOP_RETURN) stop_ = NoStop;  // CVODE forgets a stop time it reached
            fault_ = nullptr;                             // a fault the solver stepped around
            double h = 0;
            CVodeGetLastStep(mem_, &h);
            if (counts_.smallest_step == 0 || h < counts_.smallest_step) {
                counts_.smallest_step = h;
                counts_.smallest_step_time = tn_ - h;
            }
        }
        if (interpolate && CVodeGetDky(mem_, tout, 0, y_) != CV_SUCCESS) Fail(CV_BAD_T, tout);
    }

    static int Rhs(sunrealtype t, N_Vector y, N_Vector ydot, void* self) {
        return static_cast<CvodeSolver*>(self)->Derivatives(t, N_VGetArrayPointer(y),
                                                            N_VGetArrayPointer(ydot));
    }
    static void Silent(int, const char*, const char*, char*, void*) {}

    // A fault in the equations is CVODE's recoverable error: it tries a
    // smaller step. The fault is kept in case it persists.
    int Derivatives(double t, const double* y, double* dydt) {
        try {
            DriverRow d;  // the window sets every value the model reads
            DriversInWindow(md_, t + offset_, d);
            // The fault flags are tested once after the evaluation; only a
            // fault has it repeated with every formula checked, to raise the
            // first one with its message.
            bool clean = false;
            try {
                FpClear();
                eq_.DerivsUnchecked(d.data(), y, dydt);
                clean = FpFaults(*dydt) == 0;
            } catch (const EInvalidArgument&) {
                // An earlier formula may have faulted first.
            }
            if (!clean) eq_.Derivs(d.data(), y, dydt, t);
            // A forced state's own value is never read: the run sets it back
            // after every step. Kept still, it needs no restart each step.
            if (Forces(d))
                for (int i = 0; i < NumState; ++i)
                    if (forced_[i]) dydt[i] = 0;
            return 0;
        } catch (...) {
            fault_ = std::current_exception();
            return 1;
        }
    }

    void Restart(double t0) {
        if (!started_) {
            if (CVodeInit(mem_, Rhs, t0, y_) != CV_SUCCESS ||
                CVodeSStolerances(mem_, options_.rtol, options_.atol) != CV_SUCCESS ||
                CVodeSetUserData(mem_, this) != CV_SUCCESS ||
                CVodeSetLinearSolver(mem_, ls_, A_) != CV_SUCCESS ||
                CVodeSetMaxNumSteps(mem_, 100000) != CV_SUCCESS ||
                // Measured on the forest examples: BDF up to order 4 and a
                // corrector given two iterations before the step is retried
                // take a fifth fewer steps and evaluations than the defaults
                // (order 5, three iterations), at least as close to a fine RK4.
                CVodeSetMaxOrd(mem_, 4) != CV_SUCCESS ||
                CVodeSetMaxNonlinIters(mem_, 2) != CV_SUCCESS ||
                CVodeSetErrHandlerFn(mem_, Silent, nullptr) != CV_SUCCESS)
                throw EIntegratorError(msg::SolverFailed + FormatGeneral(t0, 15, md_.numfmt) +
                                       ": it could not start.");
            started_ = true;
        } else {
            AddSinceRestart(counts_);
            ++counts_.restarts;
            CVodeReInit(mem_, t0, y_);
        }
        tn_ = t0;
        stop_ = NoStop;
        windowLast_ = md_.walk.last_time;
        windowNext_ = md_.walk.next_time;
    }

    void AddSinceRestart(RunStatistics& c) const {
        if (!started_) return;
        long steps = 0;
        long rhs = 0;
        long jacRhs = 0;
        long errorTestFails = 0;
        long convergenceFails = 0;
        CVodeGetNumSteps(mem_, &steps);
        CVodeGetNumRhsEvals(mem_, &rhs);
        CVodeGetNumLinRhsEvals(mem_, &jacRhs);
        CVodeGetNumErrTestFails(mem_, &errorTestFails);
        CVodeGetNumNonlinSolvConvFails(mem_, &convergenceFails);
        c.steps += steps;
        c.rejected_steps += errorTestFails + convergenceFails;
        c.derivative_evaluations += rhs + jacRhs;
    }

    [[noreturn]] void Fail(int flag, double t) {
        if (fault_) std::rethrow_exception(fault_);
        throw EIntegratorError(msg::SolverFailed + FormatGeneral(t, 15, md_.numfmt) + ": " +
                               FlagText(flag) + ".");
    }

    ModelData& md_;
    const ModelEquations& eq_;
    SolverOptions options_;
    int n_;

    SUNContext ctx_ = nullptr;
    N_Vector y_ = nullptr;
    SUNMatrix A_ = nullptr;
    SUNLinearSolver ls_ = nullptr;
    void* mem_ = nullptr;

    bool started_ = false;
    bool skipped_ = false;  // the latest step left its states out
    DriverRow forcesFor_{std::numeric_limits<double>::quiet_NaN()};  // matches no drivers
    bool forces_ = false;
    // The walk's window when it last set the driver table (none at first).
    double tableLast_ = std::numeric_limits<double>::quiet_NaN();
    double tableNext_ = std::numeric_limits<double>::quiet_NaN();
    bool forced_[NumState] = {};
    double t_ = 0;   // where the last step ended
    double tn_ = 0;  // where CVODE's own steps have got to
    static constexpr double NoStop = std::numeric_limits<double>::quiet_NaN();
    double stop_ = NoStop;  // the stop time CVODE holds
    double offset_ = 0;     // driver time minus model time since the restart
    double windowLast_ = 0;
    double windowNext_ = 0;
    YValueArray last_;  // the states handed out at t_
    std::exception_ptr fault_;
    RunStatistics counts_;
};

}  // namespace

std::unique_ptr<Solver> MakeSolver(ModelSystem& system, const SolverOptions& options,
                                   StepRecorder* recorder) {
    if (options.kind == SolverKind::CVODE) return std::make_unique<CvodeSolver>(system, options);
    return std::make_unique<Rk4Solver>(system, recorder);
}

}  // namespace simvane
