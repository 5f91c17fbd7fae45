/*
 * Tests for run options and the checks made on them. They cover the defaults and the kept copies
 * that cancel and restore use, the check that a ticked special-run rule has a period above zero,
 * and the whole-setup check with its narrower at-Run scope. They also cover the output and
 * discrete step checks, which correct the value before they throw, and the offset check against
 * the stop time. The field-entry rules take typed text and report a warning, a parse error, a
 * refresh flag, run invalidation and a check box to tick.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "runoptions.h"
#include "stypes.h"

namespace simvane {
namespace {

TEST(RunOptions, DefaultsAndTheWindowsCopies) {
    RunOptionsSet set;
    // Set to a value other than the default first, so the test shows that SetRunOptionDefaults
    // overwrites existing values rather than filling only empty ones.
    set.RunOptions.Time_step = 5;
    SetRunOptionDefaults(set);
    const TRunOptions& ro = set.RunOptions;
    EXPECT_TRUE(ro.NormalRun);
    EXPECT_EQ(ro.Time_step, 1);
    EXPECT_EQ(ro.DiscreteStep, 1);
    EXPECT_EQ(ro.OutputStep, 1);
    EXPECT_EQ(ro.OutputOffset, 0);
    EXPECT_TRUE(ro.OutputFile);
    EXPECT_EQ(ro.ErrorMult, 1);
    // The defaults are also kept as a second copy, equal to the live options right after they are
    // set.
    EXPECT_EQ(set.DefaultRunOptions, ro);

    set.RunOptions.OutputStep = 5;
    // TakeInitialRunOptions records the options as they are now (OutputStep 5), and
    // CancelRunOptions puts that copy back, discarding the later 7.
    TakeInitialRunOptions(set);
    set.RunOptions.OutputStep = 7;
    CancelRunOptions(set);
    EXPECT_EQ(set.RunOptions.OutputStep, 5);
    // Restore copies the kept defaults over the live options, so even the taken OutputStep 5 is
    // undone.
    RestoreDefaultRunOptions(set);
    EXPECT_EQ(set.RunOptions, set.DefaultRunOptions);
}

// UnusableRunPeriod names the period of a rule that is ticked while its period is not above zero.
// The default periods are 0, since ticking a rule alone fails. A period of -1 is ignored while its
// rule is off.
TEST(RunOptions, ASpecialRunRuleThatIsOnNeedsAPeriodAboveZero) {
    struct Case {
        const char* name;
        std::function<void(TRunOptions&)> set;
        RunPeriod expected;
    } const cases[] = {
        {"defaults", [](TRunOptions&) {}, RunPeriod::None},
        {"periods set but their rules off",
         [](TRunOptions& ro) { ro.RepeatDriveTime = ro.ResetStateTime = ro.SSTime = -1; },
         RunPeriod::None},
        {"repeat ticked at 0", [](TRunOptions& ro) { ro.RepeatDrivers = true; },
         RunPeriod::RepeatDriveTime},
        {"reset ticked at 0", [](TRunOptions& ro) { ro.ResetStates = true; },
         RunPeriod::ResetStateTime},
        {"reset below 0",
         [](TRunOptions& ro) {
             ro.ResetStates = true;
             ro.ResetStateTime = -0.5;
         },
         RunPeriod::ResetStateTime},
        {"steady state ticked at 0", [](TRunOptions& ro) { ro.RunToSS = true; }, RunPeriod::SSTime},
        {"every period usable",
         [](TRunOptions& ro) {
             // All three rules are ticked with positive periods, and the reset period of 0.5 shows
             // that a fractional period is accepted.
             ro.RepeatDrivers = ro.ResetStates = ro.RunToSS = true;
             ro.RepeatDriveTime = 10;
             ro.ResetStateTime = 0.5;
             ro.SSTime = 1;
         },
         RunPeriod::None},
    };
    // Each case starts from fresh defaults, so only what the case sets differs.
    for (const Case& c : cases) {
        TRunOptions ro;
        c.set(ro);
        EXPECT_EQ(UnusableRunPeriod(ro), c.expected) << c.name;
    }
}

// The whole set-up of a run, as the command line, a run description or a
// plan brings it: every value the windows check as it is typed, checked at once.
TEST(RunOptions, TheWholeSetUpIsCheckedBeforeARun) {
    // CheckRunSetup returns the first failing item with its message and rule text. An empty
    // message with item None means the setup passes, and the rule text is compared only where a
    // case gives one.
    struct Case {
        const char* name;
        double start, stop;
        std::function<void(TRunOptions&, SolverOptions&)> set;
        RunSetupItem item;
        std::string message;  // empty: the rule alone is checked
        std::string rule;
    } const cases[] = {
        {"defaults", 1, 10, [](TRunOptions&, SolverOptions&) {}, RunSetupItem::None, "", ""},
        {"a time step longer than the run", 1, 2,
         [](TRunOptions& ro, SolverOptions&) {
             // Every step at 5 is longer than the run from 1 to 2, yet no fault is reported.
             ro.Time_step = ro.OutputStep = ro.DiscreteStep = 5;
         },
         RunSetupItem::None, "", ""},
        {"start not whole", 1.5, 10, [](TRunOptions&, SolverOptions&) {}, RunSetupItem::StartTime,
         msg::StartTimeNotWhole, "must be a whole number from 0 to 9999999"},
        {"start below 0", -5, 10, [](TRunOptions&, SolverOptions&) {}, RunSetupItem::StartTime,
         msg::StartTimeNotWhole, "must be a whole number from 0 to 9999999"},
        {"stop beyond seven digits", 1, 1e7, [](TRunOptions&, SolverOptions&) {},
         RunSetupItem::StopTime, msg::StopTimeNotWhole, "must be a whole number from 0 to 9999999"},
        {"stop before start", 10, 5, [](TRunOptions&, SolverOptions&) {}, RunSetupItem::StopTime,
         msg::StopNotAfterStart, "must be after the start time"},
        {"time step 0", 1, 10, [](TRunOptions& ro, SolverOptions&) { ro.Time_step = 0; },
         RunSetupItem::TimeStep, msg::TimeStepNotPositive, "must be greater than 0"},
        {"discrete step 0", 1, 10, [](TRunOptions& ro, SolverOptions&) { ro.DiscreteStep = 0; },
         RunSetupItem::DiscreteStep, msg::DiscreteStepNotPositive, "must be greater than 0"},
        {"discrete step not a multiple", 1, 10,
         [](TRunOptions& ro, SolverOptions&) { ro.DiscreteStep = 2.5; }, RunSetupItem::DiscreteStep,
         msg::DiscreteStepNotMultiple, ""},
        {"output step 0", 1, 10, [](TRunOptions& ro, SolverOptions&) { ro.OutputStep = 0; },
         RunSetupItem::OutputStep, std::string(msg::InvalidOutputStep) + msg::OutputStepTooSmall,
         ""},
        {"output step beyond the run", 1, 10,
         [](TRunOptions& ro, SolverOptions&) { ro.OutputStep = 20; }, RunSetupItem::OutputStep,
         std::string(msg::InvalidOutputStep) + msg::OutputStepTooLarge, ""},
        {"offset beyond the stop", 1, 10,
         [](TRunOptions& ro, SolverOptions&) { ro.OutputOffset = 11; }, RunSetupItem::OutputOffset,
         std::string(msg::InvalidOutputOffset) + msg::OutputOffsetTooLarge, ""},
        {"steady-state period 0", 1, 10, [](TRunOptions& ro, SolverOptions&) { ro.RunToSS = true; },
         RunSetupItem::SSTime, msg::SSTimeNotPositive, "must be greater than 0"},
        {"error multiplier 0", 1, 10, [](TRunOptions& ro, SolverOptions&) { ro.ErrorMult = 0; },
         RunSetupItem::ErrorMult, msg::ErrorMultZero, "must be a whole number other than 0"},
        {"cvode with rtol 0", 1, 10,
         [](TRunOptions&, SolverOptions& so) {
             so.kind = SolverKind::CVODE;
             so.rtol = 0;
         },
         RunSetupItem::RelativeTolerance, msg::ToleranceOutOfRange, ""},
        {"rk4 keeps no tolerance", 1, 10, [](TRunOptions&, SolverOptions& so) { so.atol = 5; },
         RunSetupItem::None, "", ""},
    };
    for (const Case& c : cases) {
        TRunOptions ro;
        SolverOptions so;
        c.set(ro, so);
        // The start and stop times are passed apart from the options, so the whole-number and
        // order checks on them need no model data.
        const RunSetupFault f = CheckRunSetup(ro, so, c.start, c.stop);
        EXPECT_EQ(f.item, c.item) << c.name;
        EXPECT_EQ(f.message, c.message) << c.name;
        if (!c.rule.empty()) {
            EXPECT_EQ(f.rule, c.rule) << c.name;
        }
    }
}

// At the desktop program's Run the windows have checked each value as it was
// typed: what is left is what no run survives.
TEST(RunOptions, AtRunOnlyWhatNoRunSurvivesIsChecked) {
    // With RunSetupScope::AtRun, only the values checked here count as faults. A zero error
    // multiplier or a ticked reset at period 0 is still a fault; an output step beyond the run is
    // not.
    TRunOptions ro;
    const SolverOptions so;
    ro.OutputStep = 20;  // beyond a run the stop time shortened later
    // The fault tests false when nothing is wrong. Here the run from 5 to 5 has length 0 and an
    // output step of 20, which the full check would refuse.
    EXPECT_FALSE(CheckRunSetup(ro, so, 5, 5, RunSetupScope::AtRun));
    ro.ErrorMult = 0;
    EXPECT_EQ(CheckRunSetup(ro, so, 5, 5, RunSetupScope::AtRun).item, RunSetupItem::ErrorMult);
    ro.ErrorMult = -1;  // the errors are scaled by size: it runs as 1 does
    EXPECT_FALSE(CheckRunSetup(ro, so, 5, 5, RunSetupScope::AtRun));
    ro.ErrorMult = 1;
    // ResetStates is ticked with its default period of 0, which is reported as the reset time even
    // at Run.
    ro.ResetStates = true;
    EXPECT_EQ(CheckRunSetup(ro, so, 5, 5, RunSetupScope::AtRun).item, RunSetupItem::ResetStateTime);
}

struct StepCase {
    const char* name;
    bool discrete;
    double timeStep;
    double start;
    double stop;
    double value;
    // The value the check leaves in its in/out argument. On the step failures it becomes the time
    // step (2.5 with step 1 gives 1); on a pass or a zero time step it stays as given.
    double corrected;
    std::type_index type;  // typeid(void): the value passes
    const char* message;
};

TEST(RunOptions, StepChecksCorrectTheValueAndRaiseTheFirstFailure) {
    // No exception has type void, so typeid(void) stands for a call that returned normally.
    const auto pass = std::type_index(typeid(void));
    // Ordering shown by the cases: with step 5, run 0..2 and value 3, "below the step" is raised
    // rather than "beyond the run", and the value becomes 5. With step 0.1, a value of 0.3 passes
    // although it is no exact binary multiple, so the multiple test allows for rounding. A zero
    // step divides by zero; 0 over 0 is an invalid operation.
    const StepCase cases[] = {
        {"not a multiple", false, 1, 0, 10, 2.5, 1, typeid(EStepNotMultiple),
         msg::OutputStepNotMultiple},
        {"beyond the run length", false, 1, 1, 2, 3, 1, typeid(EStepTooLarge),
         msg::OutputStepTooLarge},
        {"less than the step", false, 2, 0, 10, 1, 2, typeid(EStepTooSmall),
         msg::OutputStepTooSmall},
        {"less than the step wins over the run length", false, 5, 0, 2, 3, 5, typeid(EStepTooSmall),
         msg::OutputStepTooSmall},
        {"a multiple within rounding", false, 0.1, 0, 10, 0.3, 0.3, pass, ""},
        {"equal to the step", false, 0.25, 0, 10, 0.25, 0.25, pass, ""},
        {"equal to the run length", false, 1, 3, 10, 7, 7, pass, ""},
        {"discrete not a multiple", true, 1, 0, 10, 2.5, 1, typeid(EStepNotMultiple),
         msg::DiscreteStepNotMultiple},
        {"discrete beyond the run length", true, 1, 1, 2, 3, 1, typeid(EStepTooLarge),
         msg::DiscreteStepTooLarge},
        {"discrete less than the step", true, 2, 0, 10, 1, 2, typeid(EStepTooSmall),
         msg::DiscreteStepTooSmall},
        {"zero step", false, 0, 0, 10, 2, 2, typeid(EZeroDivide), msg::DivisionByZero},
        {"zero step and value", false, 0, 0, 10, 0, 0, typeid(EInvalidOp), msg::InvalidOperation},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRunOptions ro;
        ro.Time_step = c.timeStep;
        double value = c.value;
        // Starts as pass, so a check that returns normally compares equal to the pass marker.
        std::type_index raised = pass;
        std::string message;
        try {
            if (c.discrete) {
                CheckDiscreteStep(ro, c.start, c.stop, value);
            } else {
                CheckOutputStep(ro, c.start, c.stop, value);
            }
        } catch (const Exception& e) {
            // The handler catches the Exception base by reference and relies on typeid naming the
            // thrown class, so a different derived exception fails the case.
            raised = typeid(e);
            message = e.Message();
        }
        EXPECT_EQ(raised, c.type);
        EXPECT_EQ(message, c.message);
        // The value is compared even after a throw, because the correction is written before the
        // exception leaves the call.
        EXPECT_EQ(value, c.corrected);
    }
}

TEST(RunOptions, OutputOffsetIsCheckedAgainstTheStopTimeNotTheRunLength) {
    EXPECT_NO_THROW(CheckOutputOffset(10, 8));  // run 5..10: beyond the length, before the stop
    EXPECT_NO_THROW(CheckOutputOffset(10, 10));
    try {
        // With stop 10, an offset of 11 is beyond the stop and raises the plain Exception, not a
        // derived class.
        CheckOutputOffset(10, 11);
        // Reached only if no exception was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(typeid(e), typeid(Exception));
        EXPECT_EQ(e.Message(), "Output offset is greater than simulation length. ");
    }
}

using Rule =
    std::function<FieldEntryResult(std::string_view, TRunOptions&, const FieldEntryContext&)>;

// The rules with the arguments each one reads, all called alike.
const Rule TimeStep = EnterTimeStep;
const Rule DiscreteStep = EnterDiscreteStep;
const Rule OutputStep = EnterOutputStep;
const Rule OutputOffset = EnterOutputOffset;
// Rules that read less than the whole context are wrapped to drop it, or to pass on only its
// number format.
const Rule RepeatTime = [](std::string_view t, TRunOptions& ro, const FieldEntryContext&) {
    return EnterRepeatDriveTime(t, ro);
};
const Rule ResetTime = [](std::string_view t, TRunOptions& ro, const FieldEntryContext& c) {
    return EnterResetStateTime(t, ro, c.numfmt);
};
const Rule SSCriteria = [](std::string_view t, TRunOptions& ro, const FieldEntryContext& c) {
    return EnterSSCriteria(t, ro, c.numfmt);
};
const Rule SSTime = [](std::string_view t, TRunOptions& ro, const FieldEntryContext&) {
    return EnterSSTime(t, ro);
};
const Rule WriteEvery = [](std::string_view t, TRunOptions& ro, const FieldEntryContext& c) {
    return EnterWriteEvery(t, ro, c.numfmt);
};
const Rule ErrorMult = [](std::string_view t, TRunOptions& ro, const FieldEntryContext&) {
    return EnterErrorMult(t, ro);
};
const Rule AnnualDay = [](std::string_view t, TRunOptions& ro, const FieldEntryContext& c) {
    return EnterOutputAnnuallyDay(t, ro, c.numfmt);
};

// One typed entry run through a rule, with everything the rule reports.
struct EntryCase {
    const char* name;
    Rule rule;
    const char* text;
    // The options after the rule, from the starting options.
    std::function<void(TRunOptions&)> expect;
    std::string warning;
    std::string generalError;
    // Every field is compared for each case. invalidatesRun and check default to false and None,
    // which most cases rely on.
    bool refresh;
    bool invalidatesRun = false;
    RunCheckBox check = RunCheckBox::None;
};

// Used as the expected change when the rule must leave the options exactly as they started.
void Same(TRunOptions&) {}

TEST(RunOptions, FieldEntryRules) {
    const std::string invalidStep = msg::InvalidOutputStep;
    const std::string invalidOffset = msg::InvalidOutputOffset;
    // Patterns in the cases: unparsable text keeps the old value for the step rules but sets a
    // normal run for the period rules. A typed 0 for repeat, reset or criterion stores nothing,
    // while "0.0" for the reset is refused, so the text itself is compared. The steady-state
    // criterion is typed as a percentage: 5 is stored as 0.05.
    const EntryCase cases[] = {
        // Integrator time step.
        {"step changed: the output step follows with a warning", TimeStep, "2",
         [](TRunOptions& ro) {
             // Time step 2 exceeds the start's output step of 1, so the output step is raised to 2
             // and the too-small message comes back as a warning.
             ro.Time_step = 2;
             ro.OutputStep = 2;  // the discrete step is not checked here
         },
         msg::OutputStepTooSmall, "", true, true},
        {"step changed, output step still valid", TimeStep, "0.5",
         [](TRunOptions& ro) { ro.Time_step = 0.5; }, "", "", true, true},
        {"step unchanged", TimeStep, "1", Same, "", "", true},
        {"step empty", TimeStep, "", Same, "", "", false},
        {"step not a number", TimeStep, "1..", Same, "", "\"1..\" is an invalid float", true},
        {"step zero refused", TimeStep, "0", Same, msg::TimeStepNotPositive, "", true},
        {"step negative refused", TimeStep, "-1", Same, msg::TimeStepNotPositive, "", true},
        // Discrete time step.
        {"discrete changed", DiscreteStep, "5", [](TRunOptions& ro) { ro.DiscreteStep = 5; }, "",
         "", true, true},
        {"discrete not a multiple", DiscreteStep, "2.5",
         [](TRunOptions& ro) { ro.DiscreteStep = 1; }, msg::DiscreteStepNotMultiple, "", true,
         true},
        {"discrete zero refused", DiscreteStep, "0", Same, msg::DiscreteStepNotPositive, "", true},
        // Output time step.
        {"output step stored", OutputStep, "5", [](TRunOptions& ro) { ro.OutputStep = 5; }, "", "",
         true},
        {"output step not a multiple", OutputStep, "2.5", Same,
         invalidStep + msg::OutputStepNotMultiple, "", true},
        {"output step beyond the run", OutputStep, "30",
         [](TRunOptions& ro) { ro.OutputStep = 10; }, invalidStep + msg::OutputStepTooLarge, "",
         true},
        {"output step not a number keeps the step", OutputStep, "x", Same,
         invalidStep + "\"x\" is an invalid float", "", true},
        {"output step empty", OutputStep, "", Same, "", "", true},
        // Output offset.
        {"offset stored", OutputOffset, "3", [](TRunOptions& ro) { ro.OutputOffset = 3; }, "", "",
         true},
        {"offset not whole", OutputOffset, "1.5", [](TRunOptions& ro) { ro.OutputOffset = 1; },
         invalidOffset + "\"1.5\" is an invalid integer" + msg::OutputOffsetReset, "", true},
        {"offset beyond the stop time", OutputOffset, "11",
         [](TRunOptions& ro) { ro.OutputOffset = 1; },
         "Invalid output offset. Output offset is greater than simulation length. Output offset "
         "reset to simulation time step. ",
         "", true},
        {"offset empty", OutputOffset, "", Same, "", "", true},
        // Driver repeat time.
        {"repeat time stored", RepeatTime, "10",
         [](TRunOptions& ro) {
             // A stored repeat time also ticks RepeatDrivers and asks for its check box, but does
             // not invalidate the run.
             ro.RepeatDriveTime = 10;
             ro.RepeatDrivers = true;
         },
         "", "", true, false, RunCheckBox::RepeatDrivers},
        {"repeat time 0 stores nothing", RepeatTime, "0", Same, "", "", true},
        {"repeat time empty", RepeatTime, "", [](TRunOptions& ro) { ro.NormalRun = true; },
         "Invalid driver repeat time. Run set to Normal run.", "", true},
        {"repeat time not whole", RepeatTime, "2.5", [](TRunOptions& ro) { ro.NormalRun = true; },
         msg::InvalidRepeatTime, "", true},
        {"repeat time negative refused", RepeatTime, "-5", Same, msg::RepeatTimeNotPositive, "",
         true},
        // State reset time.
        {"reset time stored", ResetTime, "2.5",
         [](TRunOptions& ro) {
             ro.ResetStateTime = 2.5;
             ro.ResetStates = true;
         },
         "", "", true, false, RunCheckBox::ResetStates},
        {"reset time 0 stores nothing", ResetTime, "0", Same, "", "", true},
        {"reset time zero written otherwise refused", ResetTime, "0.0", Same,
         msg::ResetTimeNotPositive, "", true},
        {"reset time not a number", ResetTime, "", [](TRunOptions& ro) { ro.NormalRun = true; },
         "Invalid state variable reset time. Run set to Normal run.", "", true},
        // Steady state.
        {"criterion typed as a percentage", SSCriteria, "5",
         [](TRunOptions& ro) {
             ro.SSCriteria = 0.05;
             ro.RunToSS = true;
         },
         "", "", true, false, RunCheckBox::RunToSS},
        {"criterion 0 stores nothing", SSCriteria, "0", Same, "", "", true},
        {"criterion not a number", SSCriteria, "x", [](TRunOptions& ro) { ro.NormalRun = true; },
         "Invalid steady state criteria. Run set to Normal run.", "", true},
        {"steady-state time stored", SSTime, "10",
         [](TRunOptions& ro) {
             ro.SSTime = 10;
             ro.RunToSS = true;
         },
         "", "", true, false, RunCheckBox::RunToSS},
        {"steady-state time not whole", SSTime, "1.5", [](TRunOptions& ro) { ro.NormalRun = true; },
         "Invalid steady state time. Run set to Normal run.", "", true},
        {"steady-state time negative refused", SSTime, "-2", Same, msg::SSTimeNotPositive, "",
         true},
        // Write interval.
        {"write interval 0 still makes a special run", WriteEvery, "0",
         [](TRunOptions& ro) {
             // The start already has NormalRun false, so this asserts that it stays false while
             // WriteEvery takes 0.
             ro.NormalRun = false;
             ro.WriteEvery = 0;
         },
         "", "", true},
        {"write interval stored", WriteEvery, "10",
         [](TRunOptions& ro) {
             ro.NormalRun = false;
             ro.WriteEvery = 10;
         },
         "", "", true},
        {"write interval empty", WriteEvery, "", [](TRunOptions& ro) { ro.NormalRun = false; }, "",
         "\"\" is an invalid float", true},
        // Error multiplier.
        {"error multiplier stored", ErrorMult, "3", [](TRunOptions& ro) { ro.ErrorMult = 3; }, "",
         "", false},
        {"error multiplier not whole", ErrorMult, "2.5", Same, "", "\"2.5\" is an invalid integer",
         false},
        // Annual output day.
        {"annual day stored", AnnualDay, "100", [](TRunOptions& ro) { ro.OutputAnnuallyDay = 100; },
         "", "", true},
        {"annual day empty", AnnualDay, "", Same, "", "", true},
        {"annual day not a number", AnnualDay, "x", Same, "", "\"x\" is an invalid float", false},
    };
    // Default number format. As the cases show, the rules read the run as 0 to 10: output step 30
    // is cut to 10, and offset 11 is beyond the stop.
    const FieldEntryContext ctx{NumFormat{}, 0, 10};
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRunOptions ro;
        // The start is a special run with WriteEvery 5, so a rule that falls back to a normal run
        // shows as NormalRun true, and write-interval changes are visible.
        ro.NormalRun = false;
        ro.WriteEvery = 5;
        // The expected options are the start plus the case's change. They are compared whole, so
        // any change a case does not list fails it.
        TRunOptions expected = ro;
        c.expect(expected);

        const FieldEntryResult r = c.rule(c.text, ro, ctx);

        EXPECT_EQ(ro, expected);
        EXPECT_EQ(r.warning, c.warning);
        EXPECT_EQ(r.generalError, c.generalError);
        EXPECT_EQ(r.refresh, c.refresh);
        EXPECT_EQ(r.invalidatesRun, c.invalidatesRun);
        EXPECT_EQ(r.check, c.check);
    }
}

TEST(RunOptions, FieldEntryUsesTheRegionalDecimalSeparator) {
    // Comma as the decimal separator, as reading "2,5" as 2.5 shows.
    const FieldEntryContext comma{NumFormat{',', '.'}, 0, 10};
    TRunOptions ro;
    // The reset rule takes only the number format, not the whole context.
    EnterResetStateTime("2,5", ro, comma.numfmt);
    EXPECT_EQ(ro.ResetStateTime, 2.5);
    // Under the comma format, "0.5" is not a number. The time step keeps its default of 1 and the
    // parse error names the text.
    const FieldEntryResult r = EnterTimeStep("0.5", ro, comma);
    EXPECT_EQ(r.generalError, "\"0.5\" is an invalid float");
    EXPECT_EQ(ro.Time_step, 1);
}

}  // namespace
}  // namespace simvane
