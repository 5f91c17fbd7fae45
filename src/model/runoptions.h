// The run options record, its three instances and the checks of typed values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "numtext.h"

namespace simvane {

struct TRunOptions {
    bool NormalRun = true;
    double Time_step = 1;
    double DiscreteStep = 1;
    bool RepeatDrivers = false;
    double RepeatDriveTime = 0;
    bool ResetStates = false;
    double ResetStateTime = 0;
    bool RunToSS = false;
    double SSCriteria = 0;
    double SSTime = 0;
    bool HoldStatesConstant = false;
    double OutputStep = 1;
    double OutputOffset = 0;
    bool OutputEORonly = false;
    bool OutputAnnually = false;
    double OutputAnnuallyDay = 0;
    bool AppendOutputFile = false;
    // Counted in 64 bits: a long run with a small step passes 2^31 steps.
    std::int64_t stepcounter = 1;
    std::int64_t outcounter = 0;
    bool OutputFile = true;
    double WriteEvery = 0;
    std::int32_t ErrorMult = 1;
    friend bool operator==(const TRunOptions&, const TRunOptions&) = default;
};

// The three instances the options window keeps: the current options read by
// the whole system, the defaults taken once at creation, and the copy taken
// each time the window is shown (Cancel restores it).
// The solver of a run: the step-doubling RK4, the default, with which every
// number is as it always was; or CVODE's BDF method for long runs, with its
// relative and absolute tolerances.
enum class SolverKind { RK4, CVODE };
struct SolverOptions {
    SolverKind kind = SolverKind::RK4;
    double rtol = 1e-6;
    double atol = 1e-8;
    friend bool operator==(const SolverOptions&, const SolverOptions&) = default;
};

// A solver tolerance as typed: a number (in the given format) greater than 0
// and at most 1. Gives the message that refuses it, or an empty text.
std::string EnterTolerance(std::string_view text, const NumFormat& fmt, double& value);

// The names of the solvers on the command line and in files: "rk4", "cvode".
const char* SolverName(SolverKind kind);

struct RunOptionsSet {
    TRunOptions FIntialRunOptions;
    TRunOptions DefaultRunOptions;
    TRunOptions RunOptions;
    SolverOptions Solver;  // beside the run options, for the whole system
};

// ---------------------------------------------------------------------------
// The copies the options window takes.

// Creation: every option takes its default, the steps from the integrator time
// step field's initial text "1"; then DefaultRunOptions := RunOptions.
void SetRunOptionDefaults(RunOptionsSet& options);
// Each time the window is shown: FIntialRunOptions := RunOptions.
void TakeInitialRunOptions(RunOptionsSet& options);
// Cancel: RunOptions := FIntialRunOptions.
void CancelRunOptions(RunOptionsSet& options);
// Defaults (after the user confirmed): RunOptions := DefaultRunOptions.
void RestoreDefaultRunOptions(RunOptionsSet& options);

// ---------------------------------------------------------------------------
// The step and offset checks.

namespace msg {
inline constexpr const char* OutputStepTooSmall =
    "Output time step is less than integrator time step. Output time step increased to time "
    "step. ";
inline constexpr const char* OutputStepTooLarge =
    "Output time step is greater than run length. Output time step decreased to run length. ";
inline constexpr const char* OutputStepNotMultiple =
    "Output time step must be a multiple of integrator time step. Output time step changed to "
    "current integrator time_step. ";
inline constexpr const char* DiscreteStepTooSmall =
    "Discrete time step is less than integrator time step. Discrete time step increased to time "
    "step. ";
inline constexpr const char* DiscreteStepTooLarge =
    "Discrete time step is greater than run length. Discrete time step decreased to run length. ";
inline constexpr const char* DiscreteStepNotMultiple =
    "Discrete time step must be a multiple of integrator time step. Discrete time step changed to "
    "current integrator time step. ";
inline constexpr const char* OutputOffsetTooLarge =
    "Output offset is greater than simulation length. ";
}  // namespace msg

// Checks a proposed output step against ro.Time_step and the run length
// time_stop - time_start. On failure corrects NewValue in place and raises
// EStepTooSmall, EStepTooLarge or EStepNotMultiple (the first failing test).
// A zero Time_step is an arithmetic error (EZeroDivide, or EInvalidOp for a
// zero NewValue) with NewValue unchanged.
void CheckOutputStep(const TRunOptions& ro, double time_start, double time_stop, double& NewValue);
// The same tests, corrections and classes for a discrete step.
void CheckDiscreteStep(const TRunOptions& ro, double time_start, double time_stop,
                       double& NewValue);
// Raises Exception when the offset lies beyond the stop time itself.
void CheckOutputOffset(double time_stop, double NewValue);

// The special-run periods that a run divides by.
enum class RunPeriod : std::uint8_t { None, RepeatDriveTime, ResetStateTime, SSTime };

// The first period of a special-run rule that is on while its period is not
// greater than 0 (a box ticked while its field still shows 0): a run with it
// would end at its first step with a bare division by zero. None when every
// rule that is on has a usable period. Each front end words the refusal.
RunPeriod UnusableRunPeriod(const TRunOptions& ro);

// ---------------------------------------------------------------------------
// The whole set-up of a run, checked before anything runs or is written.

// What a set-up check names.
enum class RunSetupItem : std::uint8_t {
    None,
    StartTime,
    StopTime,
    TimeStep,
    DiscreteStep,
    OutputStep,
    OutputOffset,
    RepeatDriveTime,
    ResetStateTime,
    SSTime,
    ErrorMult,
    RelativeTolerance,
    AbsoluteTolerance,
};

// The first thing wrong with a set-up. `rule` says what the item must be, to
// follow the item's name as each front calls it ("must be greater than 0");
// it is empty where the options window's own check failed, whose message
// then says it all. `message` is the whole text in the system's words.
struct RunSetupFault {
    RunSetupItem item = RunSetupItem::None;
    std::string rule;
    std::string message;
    explicit operator bool() const { return item != RunSetupItem::None; }
};

// How much of a set-up to check. Whole: a set-up that arrives in one piece (the
// command line's flags, a run description, a plan's options): the start and
// stop times as the main window takes them, the steps and the offset by the
// options window's checks against the run, and what no run survives. AtRun:
// the desktop program's Run, whose windows check each value as it is typed:
// only what no run survives (steps and periods the run divides by, an error
// multiplier of 0, a solver tolerance out of range).
enum class RunSetupScope : std::uint8_t { Whole, AtRun };

namespace msg {
inline constexpr const char* StartTimeNotWhole =
    "The start time must be a whole number from 0 to 9999999.";
inline constexpr const char* StopTimeNotWhole =
    "The stop time must be a whole number from 0 to 9999999.";
inline constexpr const char* StopNotAfterStart = "The stop time must be after the start time.";
inline constexpr const char* ErrorMultZero =
    "Error multiplier must be a whole number other than 0.";
inline constexpr const char* ToleranceOutOfRange =
    "A tolerance must be a number greater than 0 and at most 1";
}  // namespace msg

// The one check of a run's set-up: the fronts call it before anything runs or
// is written, and word the fault with their own names for the items.
RunSetupFault CheckRunSetup(const TRunOptions& ro, const SolverOptions& solver, double time_start,
                            double time_stop, RunSetupScope scope = RunSetupScope::Whole);

// ---------------------------------------------------------------------------
// The field entry rules: one per edit field of the options window. Each takes
// the typed text, changes the current options as the rule says and returns
// what the window must do. The window acts in this order: when invalidatesRun,
// ReadyToRun := false, RunComplete := false and the main window refresh; the
// warning box; checking the box named by check (from code, so that its click
// handler runs and moves the focus); the dialog refresh when refresh is set;
// then the general error report of generalError.

enum class RunCheckBox : std::uint8_t { None, RepeatDrivers, ResetStates, RunToSS };

struct FieldEntryResult {
    bool invalidatesRun = false;  // a time step changed: the results are no longer current
    std::string warning;          // text of a warning box with one OK button; empty: none
    RunCheckBox check = RunCheckBox::None;  // the special-run box that becomes checked
    bool refresh = false;                   // the rule ends with the dialog refresh
    std::string generalError;  // message for the application's general error report; empty: none
};

// What the rules read besides the text and the options.
struct FieldEntryContext {
    NumFormat numfmt;
    double time_start = 0;
    double time_stop = 0;
};

struct ModelData;
FieldEntryContext EntryContextOf(const ModelData& md);

namespace msg {
inline constexpr const char* InvalidOutputStep = "Invalid output time step. ";
inline constexpr const char* InvalidOutputOffset = "Invalid output offset. ";
inline constexpr const char* OutputOffsetReset = "Output offset reset to simulation time step. ";
inline constexpr const char* InvalidRepeatTime =
    "Invalid driver repeat time. Run set to Normal run.";
inline constexpr const char* InvalidResetTime =
    "Invalid state variable reset time. Run set to Normal run.";
inline constexpr const char* InvalidSSCriteria =
    "Invalid steady state criteria. Run set to Normal run.";
inline constexpr const char* InvalidSSTime = "Invalid steady state time. Run set to Normal run.";
// Steps and periods of 0 or less are refused where they are typed: a run with
// one divides by zero or never reaches its stop time.
inline constexpr const char* TimeStepNotPositive =
    "Integrator time step must be greater than 0. Integrator time step not changed. ";
inline constexpr const char* DiscreteStepNotPositive =
    "Discrete time step must be greater than 0. Discrete time step not changed. ";
inline constexpr const char* RepeatTimeNotPositive =
    "Driver repeat time must be greater than 0. Driver repeat time not changed. ";
inline constexpr const char* ResetTimeNotPositive =
    "State variable reset time must be greater than 0. State variable reset time not changed. ";
inline constexpr const char* SSTimeNotPositive =
    "Steady state time must be greater than 0. Steady state time not changed. ";
}  // namespace msg

FieldEntryResult EnterTimeStep(std::string_view text, TRunOptions& ro,
                               const FieldEntryContext& ctx);
FieldEntryResult EnterDiscreteStep(std::string_view text, TRunOptions& ro,
                                   const FieldEntryContext& ctx);
FieldEntryResult EnterOutputStep(std::string_view text, TRunOptions& ro,
                                 const FieldEntryContext& ctx);
FieldEntryResult EnterOutputOffset(std::string_view text, TRunOptions& ro,
                                   const FieldEntryContext& ctx);
FieldEntryResult EnterRepeatDriveTime(std::string_view text, TRunOptions& ro);
FieldEntryResult EnterResetStateTime(std::string_view text, TRunOptions& ro,
                                     const NumFormat& numfmt);
FieldEntryResult EnterSSCriteria(std::string_view text, TRunOptions& ro, const NumFormat& numfmt);
FieldEntryResult EnterSSTime(std::string_view text, TRunOptions& ro);
FieldEntryResult EnterWriteEvery(std::string_view text, TRunOptions& ro, const NumFormat& numfmt);
FieldEntryResult EnterErrorMult(std::string_view text, TRunOptions& ro);
FieldEntryResult EnterOutputAnnuallyDay(std::string_view text, TRunOptions& ro,
                                        const NumFormat& numfmt);

}  // namespace simvane
