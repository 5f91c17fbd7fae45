#include "optiontexts.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "modeldata.h"
#include "numtext.h"
#include "runoptions.h"

namespace simvane {

std::string TypedNumber(const std::string& text, const NumFormat& fmt) {
    double value = 0;
    if (fmt.DecimalSeparator == '.' || !TryStrToFloat(text, FileNumFormat, value)) return text;
    std::string typed = text;
    std::replace(typed.begin(), typed.end(), '.', fmt.DecimalSeparator);
    return typed;
}

bool SetRunOptionText(RunOptionTexts& texts, std::string_view flag,
                      std::optional<std::string> text) {
    const std::pair<std::string_view, std::optional<std::string>*> valued[] = {
        {"--time-step", &texts.timeStep},
        {"--discrete-step", &texts.discreteStep},
        {"--output-step", &texts.outputStep},
        {"--output-offset", &texts.outputOffset},
        {"--repeat-drivers", &texts.repeatDrivers},
        {"--reset-states", &texts.resetStates},
        {"--steady-state", &texts.steadyState},
        {"--steady-state-time", &texts.steadyStateTime},
        {"--write-every", &texts.writeEvery},
        {"--error-mult", &texts.errorMult},
        {"--solver", &texts.solver},
        {"--rtol", &texts.rtol},
        {"--atol", &texts.atol}};
    for (const auto& [name, value] : valued)
        if (flag == name) {
            *value = std::move(text);
            return true;
        }
    const std::pair<std::string_view, bool*> switches[] = {
        {"--end-of-run-only", &texts.endOfRunOnly},
        {"--hold-constant", &texts.holdConstant},
        {"--no-output-file", &texts.noOutputFile}};
    for (const auto& [name, on] : switches)
        if (flag == name) {
            *on = text.has_value();
            return true;
        }
    return false;
}

namespace {

// Applies one field entry rule of the run options window; its warning or
// error refuses the options before anything runs.
void Apply(const FieldEntryResult& r, TRunOptions& ro) {
    if (!r.warning.empty()) throw Exception(r.warning);
    if (!r.generalError.empty()) throw Exception(r.generalError);
    switch (r.check) {
        case RunCheckBox::RepeatDrivers:
            ro.RepeatDrivers = true;
            ro.NormalRun = false;
            break;
        case RunCheckBox::ResetStates:
            ro.ResetStates = true;
            ro.NormalRun = false;
            break;
        case RunCheckBox::RunToSS:
            ro.RunToSS = true;
            ro.NormalRun = false;
            break;
        case RunCheckBox::None:
            break;
    }
}

// A period flag asks for its rule also where the window's field takes "0" as
// nothing typed; the check of the whole set-up then refuses a period of 0.
void RequirePeriods(const RunOptionTexts& t, TRunOptions& ro) {
    auto on = [&ro](bool& rule) {
        rule = true;
        ro.NormalRun = false;
    };
    if (t.repeatDrivers) on(ro.RepeatDrivers);
    if (t.resetStates) on(ro.ResetStates);
    if (t.steadyStateTime) on(ro.RunToSS);
}

const char* FlagOf(RunSetupItem item) {
    switch (item) {
        case RunSetupItem::StartTime:
            return "--start";
        case RunSetupItem::StopTime:
            return "--stop";
        case RunSetupItem::TimeStep:
            return "--time-step";
        case RunSetupItem::DiscreteStep:
            return "--discrete-step";
        case RunSetupItem::OutputStep:
            return "--output-step";
        case RunSetupItem::OutputOffset:
            return "--output-offset";
        case RunSetupItem::RepeatDriveTime:
            return "--repeat-drivers";
        case RunSetupItem::ResetStateTime:
            return "--reset-states";
        case RunSetupItem::SSTime:
            return "--steady-state-time";
        case RunSetupItem::ErrorMult:
            return "--error-mult";
        case RunSetupItem::RelativeTolerance:
            return "--rtol";
        case RunSetupItem::AbsoluteTolerance:
            return "--atol";
        case RunSetupItem::None:
            break;
    }
    return "";
}

}  // namespace

void CheckWholeSetUp(const ModelData& md) {
    const RunSetupFault f =
        CheckRunSetup(md.options.RunOptions, md.options.Solver, md.time_start, md.time_stop);
    if (!f) return;
    // A value out of its range is named by its flag; a failed check of the
    // options window says it in the window's words.
    if (f.rule.empty()) throw Exception(f.message);
    throw EOptionMisuse(std::string(FlagOf(f.item)) + " " + f.rule);
}

void ApplyRunOptionTexts(const RunOptionTexts& t, ModelData& md) {
    TRunOptions& ro = md.options.RunOptions;
    const FieldEntryContext ctx = EntryContextOf(md);
    const auto Typed = [&md](const std::string& text) { return TypedNumber(text, md.numfmt); };
    // The steps are judged as the combination given, whatever the order of the
    // flags: the time step first, with the output and discrete steps following
    // it as the defaults do, then each step given checked against it.
    if (t.timeStep) {
        FieldEntryResult r = EnterTimeStep(Typed(*t.timeStep), ro, ctx);
        // Its check of the default output step is moot: that step follows it.
        if (r.invalidatesRun && r.generalError.empty()) r.warning.clear();
        Apply(r, ro);
        ro.OutputStep = ro.Time_step;
        ro.DiscreteStep = ro.Time_step;
    }
    if (t.outputStep) Apply(EnterOutputStep(Typed(*t.outputStep), ro, ctx), ro);
    // The discrete step field takes a value equal to its own without a check;
    // here it equals the time step, which is valid.
    if (t.discreteStep) Apply(EnterDiscreteStep(Typed(*t.discreteStep), ro, ctx), ro);
    if (t.outputOffset) Apply(EnterOutputOffset(*t.outputOffset, ro, ctx), ro);
    if (t.endOfRunOnly) ro.OutputEORonly = true;
    if (t.repeatDrivers) Apply(EnterRepeatDriveTime(*t.repeatDrivers, ro), ro);
    if (t.resetStates) Apply(EnterResetStateTime(Typed(*t.resetStates), ro, md.numfmt), ro);
    if (t.holdConstant) {
        ro.HoldStatesConstant = true;
        ro.NormalRun = false;
    }
    if (t.steadyState.has_value() != t.steadyStateTime.has_value())
        throw EOptionMisuse("--steady-state and --steady-state-time go together");
    if (t.steadyState) Apply(EnterSSCriteria(Typed(*t.steadyState), ro, md.numfmt), ro);
    if (t.steadyStateTime) Apply(EnterSSTime(*t.steadyStateTime, ro), ro);
    RequirePeriods(t, ro);
    if (t.writeEvery) Apply(EnterWriteEvery(Typed(*t.writeEvery), ro, md.numfmt), ro);
    if (t.noOutputFile) ro.OutputFile = false;
    if (t.errorMult) Apply(EnterErrorMult(*t.errorMult, ro), ro);

    SolverOptions& so = md.options.Solver;
    if (t.solver) {
        if (*t.solver == SolverName(SolverKind::RK4)) {
            so.kind = SolverKind::RK4;
        } else if (*t.solver == SolverName(SolverKind::CVODE)) {
            so.kind = SolverKind::CVODE;
        } else {
            throw EOptionMisuse("--solver must be rk4 or cvode");
        }
    }
    if ((t.rtol || t.atol) && so.kind != SolverKind::CVODE)
        throw EOptionMisuse("--rtol and --atol go with --solver cvode");
    for (const auto& [flag, text, value] :
         {std::tuple{"--rtol", &t.rtol, &so.rtol}, std::tuple{"--atol", &t.atol, &so.atol}}) {
        if (!*text) continue;
        const std::string refused = EnterTolerance(Typed(**text), md.numfmt, *value);
        if (!refused.empty()) throw EOptionMisuse(std::string(flag) + ": " + refused);
    }
    CheckWholeSetUp(md);
}

}  // namespace simvane
