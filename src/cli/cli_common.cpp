#include "cli_common.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <tuple>
#include <utility>

#include "budget.h"
#include "calibration.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "planjson.h"
#include "provenance.h"
#include "report.h"
#include "results.h"
#include "runoptions.h"
#include "studyplan.h"
#include "stypes.h"

namespace simvane::cli {

namespace {

std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

int Usage(const std::string& text) {
    std::cerr << "simvane-cli: " << text << " (see simvane-cli --help)\n";
    return ExitUsage;
}

int ReportFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UsageError& e) {
        return Usage(e.what());
    } catch (const EPlanReadCancelled& e) {
        std::cerr << e.what() << '\n';
        return ExitCancelled;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        // Where a failed run was and what it computed, after the unchanged message.
        if (const std::string context = ErrorContext(e); !context.empty())
            std::cerr << context << '\n';
    }
    return ExitError;
}

CommandRegistration::CommandRegistration(const char* name, const char* description,
                                         CommandAction (*add)(CLI::App& sub)) {
    Registry().push_back({name, description, add});
}

std::vector<Command> RegisteredCommands() {
    std::vector<Command> commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

void AddValueFlag(CLI::App& sub, const std::string& name, std::optional<std::string>& value,
                  const std::string& metavar, const std::string& help) {
    sub.add_option(name, value, help)->type_name(metavar);
}

const std::string& Need(const std::optional<std::string>& value, const char* flag) {
    if (!value) throw UsageError(std::string("missing ") + flag);
    return *value;
}

void InitCommandModelData(ModelData& md) {
    // Asked once: the environment does not change while the command runs.
    static const NumFormat locale = LocaleNumFormat();
    InitModelData(md);
    md.numfmt = locale;
}

std::string TypedNumber(const std::string& text, const NumFormat& fmt) {
    double value = 0;
    if (fmt.DecimalSeparator == '.' || !TryStrToFloat(text, FileNumFormat, value)) return text;
    std::string typed = text;
    std::replace(typed.begin(), typed.end(), '.', fmt.DecimalSeparator);
    return typed;
}

int JobsFlag(const std::optional<std::string>& text) {
    if (!text) return 0;
    const bool digits = !text->empty() && text->size() <= 4 &&
                        text->find_first_not_of("0123456789") == std::string::npos;
    const int jobs = digits ? std::stoi(*text) : 0;
    if (jobs < 1) throw UsageError("--jobs must be a whole number from 1 to 9999");
    return jobs;
}

void ApplyPlanSolver(const std::optional<SolverOptions>& planSolver, const RunOptionFlags& flags,
                     ModelData& md) {
    if (!planSolver) return;
    if (flags.solver || flags.rtol || flags.atol)
        throw UsageError(
            "--solver, --rtol and --atol do not go with a plan that chooses the solver");
    md.options.Solver = *planSolver;
}

double WholeTime(const std::string& text, const char* flag) {
    const bool digits = !text.empty() && text.size() <= 7 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw UsageError(std::string(flag) + " must be a whole number from 0 to 9999999");
    return std::stod(text);
}

// ---------------------------------------------------------------------------
// Run options.

void RunOptionFlags::AddTo(CLI::App& sub) {
    AddValueFlag(sub, "--time-step", timeStep, "X", "integrator time step (default 1)");
    AddValueFlag(sub, "--discrete-step", discreteStep, "X",
                 "discrete time step (default: the time step)");
    AddValueFlag(sub, "--output-step", outputStep, "X",
                 "model time between two stored rows (default: the time step)");
    AddValueFlag(sub, "--output-offset", outputOffset, "N",
                 "whole model time from which rows are stored (default 0)");
    sub.add_flag("--end-of-run-only", endOfRunOnly, "store only the rows at the end of the run");
    AddValueFlag(sub, "--repeat-drivers", repeatDrivers, "N",
                 "replay the driver file from its start every N (whole number)");
    AddValueFlag(sub, "--reset-states", resetStates, "X",
                 "every X, states flagged Reset return to their start values");
    sub.add_flag("--hold-constant", holdConstant, "states flagged HoldConstant keep their values");
    AddValueFlag(sub, "--steady-state", steadyState, "PERCENT",
                 "end the run when no state changes by more than PERCENT");
    AddValueFlag(sub, "--steady-state-time", steadyStateTime, "N",
                 "model time between two steady-state checks (whole number; required with "
                 "--steady-state)");
    AddValueFlag(sub, "--write-every", writeEvery, "X",
                 "write the stored rows to the file and drop them every X");
    sub.add_flag("--no-output-file", noOutputFile,
                 "keep the rows in memory only (nothing written at the end)");
    AddValueFlag(sub, "--error-mult", errorMult, "N",
                 "integrator error multiplier (whole number, default 1)");
    AddValueFlag(sub, "--solver", solver, "rk4|cvode",
                 "rk4, the step-doubling Runge-Kutta integrator (default), or cvode, a stiff "
                 "solver for long runs");
    AddValueFlag(sub, "--rtol", rtol, "X", "relative tolerance of cvode (default 1e-6)");
    AddValueFlag(sub, "--atol", atol, "X", "absolute tolerance of cvode (default 1e-8)");
}

namespace {

// Applies one field entry rule of the run options window; its warning or
// error refuses the command line before anything runs.
void Apply(const FieldEntryResult& r, TRunOptions& ro) {
    if (!r.warning.empty()) throw std::runtime_error(r.warning);
    if (!r.generalError.empty()) throw std::runtime_error(r.generalError);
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

}  // namespace

// A period flag asks for its rule also where the window's field takes "0" as
// nothing typed; the check of the whole set-up then refuses a period of 0.
void RunOptionFlags::RequirePeriods(TRunOptions& ro) const {
    auto on = [&ro](bool& rule) {
        rule = true;
        ro.NormalRun = false;
    };
    if (repeatDrivers) on(ro.RepeatDrivers);
    if (resetStates) on(ro.ResetStates);
    if (steadyStateTime) on(ro.RunToSS);
}

namespace {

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
    if (f.rule.empty()) throw std::runtime_error(f.message);
    throw UsageError(std::string(FlagOf(f.item)) + " " + f.rule);
}

void RunOptionFlags::ApplyTo(ModelData& md) const {
    TRunOptions& ro = md.options.RunOptions;
    const FieldEntryContext ctx = EntryContextOf(md);
    const auto Typed = [&md](const std::string& text) { return TypedNumber(text, md.numfmt); };
    // The steps are judged as the combination given, whatever the order of the
    // flags: the time step first, with the output and discrete steps following
    // it as the defaults do, then each step given checked against it.
    if (timeStep) {
        FieldEntryResult r = EnterTimeStep(Typed(*timeStep), ro, ctx);
        // Its check of the default output step is moot: that step follows it.
        if (r.invalidatesRun && r.generalError.empty()) r.warning.clear();
        Apply(r, ro);
        ro.OutputStep = ro.Time_step;
        ro.DiscreteStep = ro.Time_step;
    }
    if (outputStep) Apply(EnterOutputStep(Typed(*outputStep), ro, ctx), ro);
    // The discrete step field takes a value equal to its own without a check;
    // here it equals the time step, which is valid.
    if (discreteStep) Apply(EnterDiscreteStep(Typed(*discreteStep), ro, ctx), ro);
    if (outputOffset) Apply(EnterOutputOffset(*outputOffset, ro, ctx), ro);
    if (endOfRunOnly) ro.OutputEORonly = true;
    if (repeatDrivers) Apply(EnterRepeatDriveTime(*repeatDrivers, ro), ro);
    if (resetStates) Apply(EnterResetStateTime(Typed(*resetStates), ro, md.numfmt), ro);
    if (holdConstant) {
        ro.HoldStatesConstant = true;
        ro.NormalRun = false;
    }
    if (steadyState.has_value() != steadyStateTime.has_value())
        throw UsageError("--steady-state and --steady-state-time go together");
    if (steadyState) Apply(EnterSSCriteria(Typed(*steadyState), ro, md.numfmt), ro);
    if (steadyStateTime) Apply(EnterSSTime(*steadyStateTime, ro), ro);
    RequirePeriods(ro);
    if (writeEvery) Apply(EnterWriteEvery(Typed(*writeEvery), ro, md.numfmt), ro);
    if (noOutputFile) ro.OutputFile = false;
    if (errorMult) Apply(EnterErrorMult(*errorMult, ro), ro);

    SolverOptions& so = md.options.Solver;
    if (solver) {
        if (*solver == SolverName(SolverKind::RK4)) {
            so.kind = SolverKind::RK4;
        } else if (*solver == SolverName(SolverKind::CVODE)) {
            so.kind = SolverKind::CVODE;
        } else {
            throw UsageError("--solver must be rk4 or cvode");
        }
    }
    if ((rtol || atol) && so.kind != SolverKind::CVODE)
        throw UsageError("--rtol and --atol go with --solver cvode");
    for (const auto& [flag, text, value] :
         {std::tuple{"--rtol", &rtol, &so.rtol}, std::tuple{"--atol", &atol, &so.atol}}) {
        if (!*text) continue;
        const std::string refused = EnterTolerance(Typed(**text), md.numfmt, *value);
        if (!refused.empty()) throw UsageError(std::string(flag) + ": " + refused);
    }
    CheckWholeSetUp(md);
}

void RunSetupFlags::AddTo(CLI::App& sub) {
    AddValueFlag(sub, "--par", par, "FILE", "parameter file");
    AddValueFlag(sub, "--drivers", drivers, "FILE", "driver file");
    AddValueFlag(sub, "--start", start, "S", "start time, a whole number from 0 to 9999999");
    AddValueFlag(sub, "--stop", stop, "T", "stop time, a whole number after the start time");
    if (withOptions_) options.AddTo(sub);
}

double RunSetupFlags::ApplyTo(ModelData& md) const {
    md.time_start = WholeTime(Need(start, "--start"), "--start");
    md.time_stop = WholeTime(Need(stop, "--stop"), "--stop");
    if (!(md.time_stop > md.time_start))
        throw UsageError("the stop time must be after the start time");
    md.caltime = md.time_start;
    const std::string& parFile = Need(par, "--par");
    md.DriverFilename = Need(drivers, "--drivers");
    if (withOptions_) options.ApplyTo(md);
    return LoadInputs(md, parFile);
}

// ---------------------------------------------------------------------------
// Printing.

std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    return FormatGeneral(value, ValueDigits, NumFormat{});
}

std::string Count(std::int64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string CsvCell(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string cell = "\"";
    for (const char c : text) {
        if (c == '"') cell += '"';
        cell += c;
    }
    return cell + '"';
}

std::string TableLine(const std::vector<std::string>& cells,
                      const std::vector<std::size_t>& widths) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::size_t width = i < widths.size() ? widths[i] : 0;
        const std::string pad(width > cells[i].size() ? width - cells[i].size() : 0, ' ');
        if (i > 0) line += "  ";
        line += i == 0 ? cells[i] + pad : pad + cells[i];
    }
    // The first column's padding is not left at the end of a line of one cell.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + '\n';
}

// ---------------------------------------------------------------------------
// Inputs and runs.

void SetFlags::AddTo(CLI::App& sub) {
    sub.add_option("--set", sets,
                   "set a parameter or initial state (symbol or name) after the parameter file "
                   "is read; repeatable")
        ->type_name("SYMBOL=VALUE")
        ->allow_extra_args(false);
}

void SetFlags::ApplyTo(ModelData& md) const {
    std::vector<FactorTarget> done;
    for (const std::string& set : sets) {
        const std::size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("--set takes SYMBOL=VALUE, not \"" + set + "\"");
        const std::string key = set.substr(0, eq);
        const std::optional<NamedEntity> factor = FindFactor(md, key);
        if (!factor)
            throw UsageError("--set " + set + ": no parameter or initial state has the symbol or " +
                             "name \"" + key + "\"" + FactorCaseHint(md, key));
        const FactorTarget target{factor->kind, factor->index};
        if (std::any_of(done.begin(), done.end(), [&](const FactorTarget& t) {
                return t.kind == target.kind && t.index == target.index;
            }))
            throw UsageError("--set " + set + ": " + factor->symbol + " is set twice");
        done.push_back(target);
        try {
            const double value = StrToFloat(TypedNumber(set.substr(eq + 1), md.numfmt), md.numfmt);
            ApplyFactorValues(md, {target}, std::span<const double>(&value, 1));
        } catch (const EConvertError& e) {
            throw EConvertError("--set " + set + ": " + e.Message());
        }
    }
}

double LoadInputs(ModelData& md, const std::string& parFile) {
    double resid = 0;
    LoadParamFileWhole(md, parFile, resid);
    md.ParamFilename = parFile;
    return resid;
}

void CheckCanWrite(const std::string& role, const std::string& fileName) {
    try {
        CheckCanCreate(fileName);
    } catch (const Exception& e) {
        throw std::runtime_error("Cannot write the " + role + " \"" + fileName +
                                 "\": " + e.Message());
    }
}

void CheckRunFiles(const ModelData& md, const std::optional<std::string>& endStates) {
    std::vector<CommandFile> written = RunWrittenFiles(md);
    if (endStates) written.push_back({"end-states file", *endStates});
    CheckWrittenFiles(written, RunInputs(md));
    if (endStates) CheckCanWrite("end-states file", *endStates);
}

namespace {

// A size in bytes as people read it: "812.4 MB".
std::string SizeText(std::uintmax_t bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double size = static_cast<double>(bytes);
    int unit = 0;
    while (size >= 1000 && unit < 6) {
        size /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", size, units[unit]);
    return text;
}

}  // namespace

void CheckOutputBeforeRun(const ModelData& md, const ResultsStore& results) {
    const TRunOptions& ro = md.options.RunOptions;
    // Without an output file the rows stay in memory, unless they outgrow the
    // results table, which then writes them out.
    const bool writes = ro.OutputFile || ro.WriteEvery != 0 ||
                        results.EstimatedRows(md) > static_cast<double>(MaxDataRows);
    if (!writes) return;
    const std::string& name = md.OutFilename;
    CheckCanWrite("output file", name);
    CheckCanWrite("run description", SidecarName(name));
    CheckFreeSpace("The output file \"" + name + "\" needs up to ", results.EstimatedFileSize(md),
                   name, "Run not started.");
}

void CheckFreeSpace(const std::string& needs, std::uintmax_t bytes, const std::string& fileName,
                    const char* notStarted) {
    const std::uintmax_t free = FreeSpaceFor(fileName);
    if (bytes > free)
        throw std::runtime_error(needs + SizeText(bytes) + " and its disk has " + SizeText(free) +
                                 " free. " + notStarted);
}

namespace {

volatile std::sig_atomic_t cancelRequested = 0;

extern "C" void NoteCancel(int) {
    cancelRequested = 1;
}

void Catch(int signal, struct sigaction& previous) {
    struct sigaction action = {};
    action.sa_handler = NoteCancel;
    sigemptyset(&action.sa_mask);
    // A write in progress goes on rather than failing with an interrupted call.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, &previous);
}

}  // namespace

CancelOnSignals::CancelOnSignals() {
    Catch(SIGINT, previousInt_);
    Catch(SIGTERM, previousTerm_);
}

CancelOnSignals::~CancelOnSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool CancelOnSignals::Requested() {
    return cancelRequested != 0;
}

StderrObserver::StderrObserver(const ModelData& md, bool bar)
    : bar_(bar), stop_(md.time_stop), stepStart_(md.time_start), stepEnd_(md.time_start) {}

void StderrObserver::ErrorMessage(const std::string& text) {
    std::cerr << text << '\n';
}

void StderrObserver::Progress(std::int64_t position) {
    if (!bar_) return;
    const int pos = static_cast<int>(std::min<std::int64_t>(position, 100));
    if (pos == last_) return;
    last_ = pos;
    const int width = 40, filled = pos * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), pos);
    std::fflush(stderr);
}

void StderrObserver::ProcessEvents(ModelData& md) {
    // Called after each step, with the time already moved on past it.
    stepStart_ = stepEnd_;
    stepEnd_ = md.time;
    // With end-of-run output a steady state moves the stop time to the end of
    // the step that found it, and the run goes on to store its last rows there.
    if (!steadyAt_ && md.time_stop != stop_) steadyAt_ = stepStart_;
    if (CancelOnSignals::Requested()) {
        md.StopRun = true;
        cancelled_ = true;
    }
}

std::optional<double> StderrObserver::SteadyStateTime(const ModelData& md) const {
    if (steadyAt_) return steadyAt_;
    // Only a steady state or a cancel ends the step loop before the time
    // passes the stop time.
    if (!cancelled_ && stepEnd_ < md.time_stop + 1) return stepStart_;
    return std::nullopt;
}

void StderrObserver::Finish() {
    if (bar_ && last_ >= 0) std::fputc('\n', stderr);
}

namespace {

std::string TimeText(double time) {
    return FormatGeneral(time, TimeDigits, FileNumFormat);
}

void ReportEnd(const ModelData& md, const ResultsStore& results, const StderrObserver& observer) {
    if (const auto t = observer.SteadyStateTime(md))
        std::cerr << "Steady state reached at time " << TimeText(*t) << "; the run ended early.\n";
    const TRunOptions& ro = md.options.RunOptions;
    if (results.FileRows > 0)
        std::cerr << "Wrote " << Count(results.FileRows, "row") << " to " << md.OutFilename
                  << ".\n";
    else if (ro.OutputFile)
        std::cerr << "Stored no rows; no output file written.\n";
    else
        std::cerr << "Stored " << Count(results.DataRows(), "row") << "; no output file written.\n";
}

}  // namespace

int RunAndWrite(ModelData& md, ResultsStore& results, StderrObserver& observer, bool report,
                const RunExtras& extras) {
    if (CancelOnSignals::Requested()) {
        std::cerr << "Run cancelled before it started.\n";
        return ExitCancelled;
    }
    RunController controller(md, results);
    BudgetAccounting accounting;
    if (extras.report) controller.accounting = &accounting;
    if (extras.reportPeriod)
        accounting.KeepPeriod(extras.reportPeriod->first, extras.reportPeriod->second);
    std::exception_ptr error;
    try {
        controller.BtnRunClick(observer);
    } catch (...) {
        error = std::current_exception();
    }
    observer.Finish();

    // Periodic writing leaves the rows after its last write in memory, where
    // the desktop program can still save them; this process ends here, so they
    // go to the file now: after the earlier chunks, or as the whole file when
    // there was none.
    const TRunOptions& ro = md.options.RunOptions;
    if (ro.WriteEvery != 0 && results.DataRows() > 0 && (ro.OutputFile || !results.FirstWrite)) {
        try {
            results.WriteOutputFromMem(md);
            controller.LastRun.outputWritten = true;
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    // The description goes beside the output file after its last write,
    // also when the run failed: it says how.
    std::optional<PeriodBudget> budget;
    if (extras.report && !accounting.Budget().Empty())
        budget = extras.reportPeriod ? accounting.Budget().Period(extras.reportPeriod->first,
                                                                  extras.reportPeriod->second)
                                     : accounting.Budget().WholeRun();
    try {
        WriteRunSidecar(md, controller, results, extras.totalResidual, budget ? &*budget : nullptr);
    } catch (const std::exception& e) {
        if (!error)
            error = std::make_exception_ptr(std::runtime_error("Cannot write the run description " +
                                                               SidecarName(md.OutFilename) + ": " +
                                                               e.what()));
    }
    if (error) std::rethrow_exception(error);
    if (extras.saveEndStates)
        WriteParamFile(md, *extras.saveEndStates, md.ModelDef.numparam, md.par,
                       md.ModelDef.numstate, md.stat, extras.totalResidual);
    if (budget && extras.printReport) std::cout << RunReportText(*budget, controller.LastRun.statistics) << std::flush;
    if (observer.Cancelled()) std::cerr << "Run cancelled at time " << TimeText(md.time) << ".\n";
    if (report) {
        ReportEnd(md, results, observer);
        if (extras.saveEndStates)
            std::cerr << "Saved the end states to " << *extras.saveEndStates << ".\n";
    }
    return observer.Cancelled() ? ExitCancelled : ExitOk;
}

}  // namespace simvane::cli
