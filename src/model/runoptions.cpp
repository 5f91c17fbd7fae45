/*
 * Holds a run's options: the defaults and the saved copies that cancelling and restoring go back
 * to, the checks of steps, offset and special-run periods, the check of a whole set-up, and the
 * handlers for texts typed into the run options window's fields. Each Enter function reads its
 * text with the given NumFormat, writes the accepted value into TRunOptions and returns a
 * FieldEntryResult. That result carries a warning or general error, a refresh request, a box to
 * check and whether the run is invalidated. CheckRunSetup runs the same step checks over a
 * finished TRunOptions and returns the first fault rather than throwing. CancelRunOptions only
 * undoes edits made after TakeInitialRunOptions has saved its copy.
 */
#include "runoptions.h"

#include <cmath>
#include <utility>

#include "modeldata.h"
#include "stypes.h"

namespace simvane {

// All three steps start at 1, and this state is kept as DefaultRunOptions, which
// RestoreDefaultRunOptions copies back.
void SetRunOptionDefaults(RunOptionsSet& options) {
    TRunOptions& ro = options.RunOptions;
    ro = TRunOptions{};
    ro.Time_step = 1;  // the integrator time step field's initial text
    ro.DiscreteStep = ro.Time_step;
    ro.OutputStep = ro.Time_step;
    options.DefaultRunOptions = ro;
}

void TakeInitialRunOptions(RunOptionsSet& options) {
    options.FIntialRunOptions = options.RunOptions;
}

void CancelRunOptions(RunOptionsSet& options) {
    options.RunOptions = options.FIntialRunOptions;
}

void RestoreDefaultRunOptions(RunOptionsSet& options) {
    options.RunOptions = options.DefaultRunOptions;
}

namespace {

struct StepMessages {
    const char* tooSmall;
    const char* tooLarge;
    const char* notMultiple;
};

// The tests run in a fixed order: too small, then too large, then not a multiple. Each failure
// writes a corrected value into NewValue before it throws. Example with Time_step 1 and a run from
// 0 to 10: 0.5 becomes 1 (too small), and 12 becomes 10 (too large). A value below the time step
// is never compared with the run length.
void CheckStep(const TRunOptions& ro, double time_start, double time_stop, double& NewValue,
               const StepMessages& text) {
    if (NewValue < ro.Time_step) {
        NewValue = ro.Time_step;
        throw EStepTooSmall(text.tooSmall);
    }
    const double runLength = time_stop - time_start;
    if (NewValue > runLength) {
        NewValue = runLength;
        throw EStepTooLarge(text.tooLarge);
    }
    // The quotient is taken in extended precision, where the status flags of
    // double arithmetic do not see a division by zero; name it here.
    if (ro.Time_step == 0) {
        if (NewValue == 0) throw EInvalidOp();
        throw EZeroDivide();
    }
    // With Time_step 0.1, 0.25 gives q 2.5, which rounds to 2; the gap of 0.5 exceeds 1e-8, so
    // NewValue becomes 0.1. With 0.3, q is off from 3 only by rounding error, so it passes.
    const long double q = static_cast<long double>(NewValue) / ro.Time_step;
    const long double r = std::nearbyint(q);  // halves to even in the default rounding mode
    if (std::fabs(q - r) > 1e-8L) {
        NewValue = ro.Time_step;
        throw EStepNotMultiple(text.notMultiple);
    }
}

}  // namespace

void CheckOutputStep(const TRunOptions& ro, double time_start, double time_stop, double& NewValue) {
    CheckStep(ro, time_start, time_stop, NewValue,
              {msg::OutputStepTooSmall, msg::OutputStepTooLarge, msg::OutputStepNotMultiple});
}

void CheckDiscreteStep(const TRunOptions& ro, double time_start, double time_stop,
                       double& NewValue) {
    CheckStep(ro, time_start, time_stop, NewValue,
              {msg::DiscreteStepTooSmall, msg::DiscreteStepTooLarge, msg::DiscreteStepNotMultiple});
}

// Only an offset beyond the stop time is refused; an offset equal to it passes.
void CheckOutputOffset(double time_stop, double NewValue) {
    if (NewValue > time_stop) throw Exception(msg::OutputOffsetTooLarge);
}

// The periods are tested in this order and the first unusable one is reported; a period whose
// option is off is never looked at.
RunPeriod UnusableRunPeriod(const TRunOptions& ro) {
    // Written so that a NaN period is unusable too.
    if (ro.RepeatDrivers && !(ro.RepeatDriveTime > 0)) return RunPeriod::RepeatDriveTime;
    if (ro.ResetStates && !(ro.ResetStateTime > 0)) return RunPeriod::ResetStateTime;
    if (ro.RunToSS && !(ro.SSTime > 0)) return RunPeriod::SSTime;
    return RunPeriod::None;
}

namespace {

// A time as the main window's fields take it: up to seven digits.
bool WholeTime(double t) {
    // For example, 2.5, -1 and 10000000 all fail, while 0 and 9999999 pass.
    return t >= 0 && t <= 9999999 && t == std::trunc(t);
}

RunSetupFault Fault(RunSetupItem item, std::string rule, std::string message) {
    return {item, std::move(rule), std::move(message)};
}

constexpr const char* MustBePositive = "must be greater than 0";

// A step other than the integrator step, by the options window's check of it.
// A step equal to the integrator step passes every test but the run length's,
// which a run shorter than one step does not need: it takes that one step.
RunSetupFault StepFault(const TRunOptions& ro, double time_start, double time_stop, double step,
                        RunSetupItem item, const char* prefix) {
    if (step == ro.Time_step) return {};
    using Check = void (*)(const TRunOptions&, double, double, double&);
    // Any item other than OutputStep is checked with the discrete step's messages.
    const Check check = item == RunSetupItem::OutputStep ? CheckOutputStep : CheckDiscreteStep;
    try {
        // step is a local copy, so the correction the check makes is dropped; only the message is
        // kept.
        check(ro, time_start, time_stop, step);
    } catch (const EStepError& e) {
        // An empty rule makes CheckWholeSetUp raise the message as a plain Exception instead of
        // naming a flag.
        return Fault(item, "", prefix + e.Message());
    }
    return {};
}

}  // namespace

// Returns the first fault in this order: times, steps, offset, periods, error multiplier, then
// tolerances. An empty fault means everything passed. A scope other than Whole skips the times,
// the discrete and output step checks and the offset.
RunSetupFault CheckRunSetup(const TRunOptions& ro, const SolverOptions& solver, double time_start,
                            double time_stop, RunSetupScope scope) {
    const bool whole = scope == RunSetupScope::Whole;
    if (whole) {
        const char* wholeTime = "must be a whole number from 0 to 9999999";
        if (!WholeTime(time_start))
            return Fault(RunSetupItem::StartTime, wholeTime, msg::StartTimeNotWhole);
        if (!WholeTime(time_stop))
            return Fault(RunSetupItem::StopTime, wholeTime, msg::StopTimeNotWhole);
        // A stop time equal to the start time, such as 5 and 5, fails here.
        if (!(time_stop > time_start))
            return Fault(RunSetupItem::StopTime, "must be after the start time",
                         msg::StopNotAfterStart);
    }
    // Written so that NaN fails too.
    if (!(ro.Time_step > 0))
        return Fault(RunSetupItem::TimeStep, MustBePositive, msg::TimeStepNotPositive);
    // The output step has no test of its own here. In the whole scope, a non-positive output step
    // lies below the now-positive time step, so StepFault's too-small test refuses it.
    if (!(ro.DiscreteStep > 0))
        return Fault(RunSetupItem::DiscreteStep, MustBePositive, msg::DiscreteStepNotPositive);
    if (whole) {
        if (auto f = StepFault(ro, time_start, time_stop, ro.DiscreteStep,
                               RunSetupItem::DiscreteStep, ""))
            return f;
        if (auto f = StepFault(ro, time_start, time_stop, ro.OutputStep, RunSetupItem::OutputStep,
                               msg::InvalidOutputStep))
            return f;
        try {
            CheckOutputOffset(time_stop, ro.OutputOffset);
        } catch (const Exception& e) {
            return Fault(RunSetupItem::OutputOffset, "",
                         std::string(msg::InvalidOutputOffset) + e.Message());
        }
    }
    switch (UnusableRunPeriod(ro)) {
        case RunPeriod::RepeatDriveTime:
            return Fault(RunSetupItem::RepeatDriveTime, MustBePositive, msg::RepeatTimeNotPositive);
        case RunPeriod::ResetStateTime:
            return Fault(RunSetupItem::ResetStateTime, MustBePositive, msg::ResetTimeNotPositive);
        case RunPeriod::SSTime:
            return Fault(RunSetupItem::SSTime, MustBePositive, msg::SSTimeNotPositive);
        case RunPeriod::None:
            break;
    }
    // With no error allowed the integrator shrinks its first step until it
    // fails: the run would end at once, its output replaced by one row. The
    // scaled errors are taken by size, so a negative multiplier runs as its
    // positive twin.
    if (ro.ErrorMult == 0)
        return Fault(RunSetupItem::ErrorMult, "must be a whole number other than 0",
                     msg::ErrorMultZero);
    // Tolerances are checked only for CVODE; with RK4, whatever values they hold are left alone.
    if (solver.kind == SolverKind::CVODE) {
        const char* inRange = "must be a number greater than 0 and at most 1";
        if (!(solver.rtol > 0 && solver.rtol <= 1))
            return Fault(RunSetupItem::RelativeTolerance, inRange, msg::ToleranceOutOfRange);
        if (!(solver.atol > 0 && solver.atol <= 1))
            return Fault(RunSetupItem::AbsoluteTolerance, inRange, msg::ToleranceOutOfRange);
    }
    return {};
}

// Gathers the number format and run times, so the Enter functions need no ModelData.
FieldEntryContext EntryContextOf(const ModelData& md) {
    return {md.numfmt, md.time_start, md.time_stop};
}

namespace {

using StepCheck = void (*)(const TRunOptions&, double, double, double&);

// The integrator and discrete step fields: the field's option takes the value
// and the check is applied to the dependent option in place.
FieldEntryResult EnterStep(std::string_view text, TRunOptions& ro, const FieldEntryContext& ctx,
                           double& field, double& checked, StepCheck check,
                           const char* notPositive) {
    // Empty text changes nothing and asks no refresh. A value equal to the field's current one
    // changes nothing and leaves the run valid. A non-positive value only warns and keeps the
    // field. Otherwise the field takes the value and the dependent option is checked, which can
    // overwrite that option with its corrected value.
    FieldEntryResult result;
    if (text.empty()) return result;
    result.refresh = true;
    double value;
    try {
        value = StrToFloat(text, ctx.numfmt);
    } catch (const EConvertError& e) {
        result.generalError = e.Message();
        return result;
    }
    if (value == field) return result;
    if (value <= 0) {
        result.warning = notPositive;
        return result;
    }
    field = value;
    result.invalidatesRun = true;
    try {
        check(ro, ctx.time_start, ctx.time_stop, checked);
    } catch (const EStepError& e) {
        result.warning = e.Message();
    } catch (const Exception& e) {
        result.generalError = e.Message();
    }
    return result;
}

}  // namespace

FieldEntryResult EnterTimeStep(std::string_view text, TRunOptions& ro,
                               const FieldEntryContext& ctx) {
    // A new time step re-checks the output step. Example: Time_step goes from 1 to 0.3 with
    // OutputStep 1; 1/0.3 is not whole, so OutputStep becomes 0.3 and a warning is set.
    return EnterStep(text, ro, ctx, ro.Time_step, ro.OutputStep, CheckOutputStep,
                     msg::TimeStepNotPositive);
}

FieldEntryResult EnterDiscreteStep(std::string_view text, TRunOptions& ro,
                                   const FieldEntryContext& ctx) {
    // The discrete step is both the field and the checked option, so a new value is tested against
    // the time step and corrected in place.
    return EnterStep(text, ro, ctx, ro.DiscreteStep, ro.DiscreteStep, CheckDiscreteStep,
                     msg::DiscreteStepNotPositive);
}

// Unlike EnterStep, the refresh is asked even for empty text.
FieldEntryResult EnterOutputStep(std::string_view text, TRunOptions& ro,
                                 const FieldEntryContext& ctx) {
    FieldEntryResult result;
    result.refresh = true;
    if (text.empty()) return result;
    double value = 0;
    try {
        value = StrToFloat(text, ctx.numfmt);
    } catch (const EConvertError& e) {
        // The previous output step stays.
        result.warning = std::string(msg::InvalidOutputStep) + e.Message();
        return result;
    }
    try {
        CheckOutputStep(ro, ctx.time_start, ctx.time_stop, value);
    } catch (const EStepError& e) {
        // A step error falls through, so the corrected value is stored. Example: Time_step 1 and
        // text "0.5" store 1 along with the warning.
        result.warning = std::string(msg::InvalidOutputStep) + e.Message();
    } catch (const Exception& e) {
        result.warning = std::string(msg::InvalidOutputStep) + e.Message();
        return result;
    }
    // A failed check stores its corrected value.
    ro.OutputStep = value;
    return result;
}

FieldEntryResult EnterOutputOffset(std::string_view text, TRunOptions& ro,
                                   const FieldEntryContext& ctx) {
    FieldEntryResult result;
    result.refresh = true;
    if (text.empty()) return result;
    try {
        // Read as a whole number, so "1.5" is refused. On any refusal the offset becomes the time
        // step, not its previous value.
        const int value = StrToInt(text);
        CheckOutputOffset(ctx.time_stop, value);
        ro.OutputOffset = value;
    } catch (const Exception& e) {
        ro.OutputOffset = ro.Time_step;
        result.warning =
            std::string(msg::InvalidOutputOffset) + e.Message() + msg::OutputOffsetReset;
    }
    return result;
}

namespace {

// A refused text of a special-run period turns the run back into a normal run.
FieldEntryResult RefusedPeriod(TRunOptions& ro, const char* warning) {
    FieldEntryResult result;
    result.refresh = true;
    result.warning = warning;
    ro.NormalRun = true;
    return result;
}

// A special-run option that took a typed value, and the box that becomes checked.
FieldEntryResult SpecialOptionSet(bool& flag, RunCheckBox box) {
    FieldEntryResult result;
    result.refresh = true;
    flag = true;
    result.check = box;
    return result;
}

// The text "0" stores nothing: it is what the field shows while its option is off.
bool IsZeroText(std::string_view text) {
    // Only the exact text "0" matches; "0.0" is read as a number and then meets the not-positive
    // test.
    return text == "0";
}

FieldEntryResult NotPositive(const char* warning) {
    FieldEntryResult result;
    result.refresh = true;
    result.warning = warning;
    return result;
}

FieldEntryResult UnchangedWithRefresh() {
    FieldEntryResult result;
    result.refresh = true;
    return result;
}

}  // namespace

// The order is: "0" is left alone, unreadable text turns the run normal, and a non-positive value
// only warns. Any other value stores the period, sets the flag and names the box to check.
// NormalRun is cleared by the caller through that box.
FieldEntryResult EnterRepeatDriveTime(std::string_view text, TRunOptions& ro) {
    if (IsZeroText(text)) return UnchangedWithRefresh();
    int value;
    try {
        value = StrToInt(text);
    } catch (const EConvertError&) {
        return RefusedPeriod(ro, msg::InvalidRepeatTime);
    }
    if (value <= 0) return NotPositive(msg::RepeatTimeNotPositive);
    ro.RepeatDriveTime = value;
    return SpecialOptionSet(ro.RepeatDrivers, RunCheckBox::RepeatDrivers);
}

FieldEntryResult EnterResetStateTime(std::string_view text, TRunOptions& ro,
                                     const NumFormat& numfmt) {
    if (IsZeroText(text)) return UnchangedWithRefresh();
    double value;
    try {
        value = StrToFloat(text, numfmt);
    } catch (const EConvertError&) {
        return RefusedPeriod(ro, msg::InvalidResetTime);
    }
    if (value <= 0) return NotPositive(msg::ResetTimeNotPositive);
    ro.ResetStateTime = value;
    return SpecialOptionSet(ro.ResetStates, RunCheckBox::ResetStates);
}

FieldEntryResult EnterSSCriteria(std::string_view text, TRunOptions& ro, const NumFormat& numfmt) {
    if (IsZeroText(text)) return UnchangedWithRefresh();
    double value;
    try {
        value = StrToFloat(text, numfmt);
    } catch (const EConvertError&) {
        return RefusedPeriod(ro, msg::InvalidSSCriteria);
    }
    // Typed as a percentage, kept as a fraction.
    ro.SSCriteria = value / 100;
    return SpecialOptionSet(ro.RunToSS, RunCheckBox::RunToSS);
}

// This entry shares the RunToSS flag with EnterSSCriteria, so either one turns the steady-state
// run on.
FieldEntryResult EnterSSTime(std::string_view text, TRunOptions& ro) {
    if (IsZeroText(text)) return UnchangedWithRefresh();
    int value;
    try {
        value = StrToInt(text);
    } catch (const EConvertError&) {
        return RefusedPeriod(ro, msg::InvalidSSTime);
    }
    if (value <= 0) return NotPositive(msg::SSTimeNotPositive);
    ro.SSTime = value;
    return SpecialOptionSet(ro.RunToSS, RunCheckBox::RunToSS);
}

FieldEntryResult EnterWriteEvery(std::string_view text, TRunOptions& ro, const NumFormat& numfmt) {
    FieldEntryResult result;
    result.refresh = true;
    // NormalRun is cleared before the parse, so it stays cleared even when the text is refused.
    ro.NormalRun = false;
    try {
        ro.WriteEvery = StrToFloat(text, numfmt);
    } catch (const EConvertError& e) {
        result.generalError = e.Message();
    }
    return result;
}

// No refresh is asked here. A value of 0 is accepted here and refused later by CheckRunSetup.
FieldEntryResult EnterErrorMult(std::string_view text, TRunOptions& ro) {
    FieldEntryResult result;
    try {
        ro.ErrorMult = StrToInt(text);
    } catch (const EConvertError& e) {
        result.generalError = e.Message();
    }
    return result;
}

// On an unreadable text, refresh stays false and the previous day is kept.
FieldEntryResult EnterOutputAnnuallyDay(std::string_view text, TRunOptions& ro,
                                        const NumFormat& numfmt) {
    FieldEntryResult result;
    if (text.empty()) {
        result.refresh = true;
        return result;
    }
    try {
        ro.OutputAnnuallyDay = StrToFloat(text, numfmt);
    } catch (const EConvertError& e) {
        result.generalError = e.Message();
        return result;
    }
    result.refresh = true;
    return result;
}

// ---------------------------------------------------------------------------
// The solver.

std::string EnterTolerance(std::string_view text, const NumFormat& fmt, double& value) {
    double v = 0;
    // The range is the same as CheckRunSetup's, greater than 0 and at most 1. value is written
    // only on success, and an empty return means the text was accepted. For example, "1e-6" is
    // taken, while "0" and "2" are refused.
    if (!TryStrToFloat(text, fmt, v) || !(v > 0 && v <= 1)) return msg::ToleranceOutOfRange;
    value = v;
    return {};
}

const char* SolverName(SolverKind kind) {
    // Every kind other than CVODE is named "rk4"; ApplyRunOptionTexts compares --solver against
    // these names.
    return kind == SolverKind::CVODE ? "cvode" : "rk4";
}

}  // namespace simvane
