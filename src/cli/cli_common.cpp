/*
 * Shared pieces of the command-line commands: a registry that commands join through static
 * CommandRegistration objects, flag groups that declare options on a CLI11 subcommand and later
 * apply their text to ModelData, failure reporting that maps exceptions to exit codes, number and
 * table formatting, and signal-driven cancellation. Each flag group's AddTo runs while the parser
 * is built and its ApplyTo after parsing; RunSetupFlags::ApplyTo reads the times and file names,
 * applies the run options, then loads the parameter file. CancelOnSignals installs handlers that
 * set a flag, StderrObserver polls that flag during a run and stops it, and RunAndWrite runs,
 * finishes the output, reports and picks the exit code.
 */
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

#include "batch.h"
#include "budget.h"
#include "calibration.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "optiontexts.h"
#include "planjson.h"
#include "provenance.h"
#include "report.h"
#include "results.h"
#include "runfiles.h"
#include "runfinish.h"
#include "runoptions.h"
#include "studyplan.h"
#include "stypes.h"

namespace simvane::cli {

namespace {

// A function-local static is built on first use, so registrations made by static objects in other
// files find it ready whatever their initialisation order.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

int Usage(const std::string& text) {
    std::cerr << "simvane-cli: " << text << " (see simvane-cli --help)\n";
    return ExitUsage;
}

// Catch order matters: UsageError and EPlanReadCancelled must come before std::exception, or they
// would be reported as plain errors.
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

void RefuseLauncherWithoutMpi(const std::string& work) {
    // Refuses only the case where a launcher started the process but this build has no MPI;
    // without a launcher, or with MPI built in, it returns.
    if (ProcessGroup::StartedByMpiLauncher() && !ProcessGroup::MpiBuiltIn())
        throw std::runtime_error("This simvane-cli was built without MPI and cannot spread " +
                                 work +
                                 " over the processes of an MPI launcher; start it without the "
                                 "launcher.");
}

std::optional<int> StopUnlessAllReady(ProcessGroup& group, const std::exception_ptr& error) {
    // FirstUnready returns Size() when every process reports ready, and that means there is
    // nothing to stop.
    const int unready = group.FirstUnready(!error);
    if (unready == group.Size()) return std::nullopt;
    // Said before any process ends: a launcher may stop the others as soon
    // as one ends with an error.
    const int status = unready == group.Rank() ? ReportFailure(error) : ExitError;
    // A second round, with every process passing true, holds all of them here until the reporting
    // one has printed.
    group.FirstUnready(true);
    return status;
}

CommandRegistration::CommandRegistration(const char* name, const char* description,
                                         CommandAction (*add)(CLI::App& sub)) {
    // Stores the name and description pointers as given, so they must stay valid for the whole
    // program, as string literals do.
    Registry().push_back({name, description, add});
}

std::vector<Command> RegisteredCommands() {
    // Sorts a copy by name, leaving the registry in registration order.
    std::vector<Command> commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

void AddValueFlag(CLI::App& sub, const std::string& name, std::optional<std::string>& value,
                  const std::string& metavar, const std::string& help) {
    sub.add_option(name, value, help)->type_name(metavar);
}

// Throws UsageError when the value is absent, so a missing required flag exits through Usage.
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

int JobsFlag(const std::optional<std::string>& text) {
    if (!text) return 0;
    // Up to 4 digits keeps stoi within range; "0" gives 0 and is refused, as are "12a" and "-3".
    // An absent flag returns 0.
    const bool digits = !text->empty() && text->size() <= 4 &&
                        text->find_first_not_of("0123456789") == std::string::npos;
    const int jobs = digits ? std::stoi(*text) : 0;
    if (jobs < 1) throw UsageError("--jobs must be a whole number from 1 to 9999");
    return jobs;
}

void ApplyPlanSolver(const std::optional<SolverOptions>& planSolver, const RunOptionFlags& flags,
                     ModelData& md) {
    if (!planSolver) return;
    // Any solver flag conflicts, even one that names the same solver as the plan.
    if (flags.solver || flags.rtol || flags.atol)
        throw UsageError(
            "--solver, --rtol and --atol do not go with a plan that chooses the solver");
    md.options.Solver = *planSolver;
}

double WholeTime(const std::string& text, const char* flag) {
    // Up to 7 digits only, so "-1", "1.5" and "1e3" are refused and stod cannot overflow.
    const bool digits = !text.empty() && text.size() <= 7 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw UsageError(std::string(flag) + " must be a whole number from 0 to 9999999");
    return std::stod(text);
}

// ---------------------------------------------------------------------------
// Run options.

void RunOptionFlags::AddTo(CLI::App& sub) {
    // Each flag is kept as text here; ApplyTo converts and checks it later against the model's
    // number format.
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

void RunOptionFlags::ApplyTo(ModelData& md) const {
    try {
        ApplyRunOptionTexts(*this, md);
    } catch (const EOptionMisuse& e) {
        // Misused options become UsageError so they exit with the usage code and hint.
        throw UsageError(e.Message());
    }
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
    // Equal start and stop times are refused as well as reversed ones.
    if (!(md.time_stop > md.time_start))
        throw UsageError("the stop time must be after the start time");
    // The calendar time starts at the start time.
    md.caltime = md.time_start;
    const std::string& parFile = Need(par, "--par");
    md.DriverFilename = Need(drivers, "--drivers");
    // Run options are applied before the parameter file is loaded; the returned value is
    // LoadInputs' residual.
    if (withOptions_) options.ApplyTo(md);
    return LoadInputs(md, parFile);
}

// ---------------------------------------------------------------------------
// Printing.

std::string Number(double value) {
    // NaN and infinities get fixed spellings; other values use the default NumFormat, not the
    // user's locale.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    return FormatGeneral(value, ValueDigits, NumFormat{});
}

std::string Count(std::int64_t count, const char* noun) {
    // Gives "1 row", "0 rows" and "2 rows".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string CsvCell(const std::string& text) {
    // Quotes only when a comma or quote is present, doubling each quote: a"b becomes "a""b".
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
        // The first column is left-aligned and the others right-aligned, joined by two spaces:
        // cells a and 12 with widths 3 and 4 give "a    12". A column without a width gets no
        // padding.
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
        // Splits at the first '=', so "=5" is refused and everything after that '=' is the value.
        const std::size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("--set takes SYMBOL=VALUE, not \"" + set + "\"");
        const std::string key = set.substr(0, eq);
        const std::optional<NamedEntity> factor = FindFactor(md, key);
        if (!factor)
            throw UsageError("--set " + set + ": no parameter or initial state has the symbol or " +
                             "name \"" + key + "\"" + FactorCaseHint(md, key));
        const FactorTarget target{factor->kind, factor->index};
        // Duplicates are compared by factor, so a symbol and a name for the same factor count as
        // setting it twice.
        if (std::any_of(done.begin(), done.end(), [&](const FactorTarget& t) {
                return t.kind == target.kind && t.index == target.index;
            }))
            throw UsageError("--set " + set + ": " + factor->symbol + " is set twice");
        done.push_back(target);
        try {
            const double value = StrToFloat(TypedNumber(set.substr(eq + 1), md.numfmt), md.numfmt);
            // Each value is applied at once, so settings before a failing --set remain in md.
            ApplyFactorValues(md, {target}, std::span<const double>(&value, 1));
        } catch (const EConvertError& e) {
            // Conversion errors are rethrown with the whole --set text in front of the message.
            throw EConvertError("--set " + set + ": " + e.Message());
        }
    }
}

double LoadInputs(ModelData& md, const std::string& parFile) {
    double resid = 0;
    LoadParamFileWhole(md, parFile, resid);
    // The file name is recorded only after the load has returned.
    md.ParamFilename = parFile;
    return resid;
}

namespace {

// A volatile sig_atomic_t is the type a signal handler may portably write.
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
    // The previous handler is saved so the destructor can put it back.
    sigaction(signal, &action, &previous);
}

}  // namespace

CancelOnSignals::CancelOnSignals() {
    Catch(SIGINT, previousInt_);
    Catch(SIGTERM, previousTerm_);
}

// Restores both handlers, so signals after this object is gone act as they did before.
CancelOnSignals::~CancelOnSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool CancelOnSignals::Requested() {
    return cancelRequested != 0;
}

StderrObserver::StderrObserver(bool bar) : bar_(bar) {}

void StderrObserver::ErrorMessage(const std::string& text) {
    std::cerr << text << '\n';
}

void StderrObserver::Progress(std::int64_t position) {
    if (!bar_) return;
    // Clamps to 100 and redraws only when the percentage changes; at 50, 20 of the 40 cells are
    // '#', and '\r' redraws the same line.
    const int pos = static_cast<int>(std::min<std::int64_t>(position, 100));
    if (pos == last_) return;
    last_ = pos;
    const int width = 40, filled = pos * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), pos);
    std::fflush(stderr);
}

void StderrObserver::ProcessEvents(ModelData& md) {
    if (CancelOnSignals::Requested()) {
        // Setting StopRun lets the running model end at its next check; cancelled_ records that
        // the stop came from a signal.
        md.StopRun = true;
        cancelled_ = true;
    }
}

void StderrObserver::Finish() {
    // Ends the bar's line only when a bar was drawn.
    if (bar_ && last_ >= 0) std::fputc('\n', stderr);
}

namespace {

std::string TimeText(double time) {
    return FormatGeneral(time, TimeDigits, FileNumFormat);
}

void ReportEnd(const ModelData& md, const FinishedRun& run) {
    if (const auto t = run.steadyStateTime)
        std::cerr << "Steady state reached at time " << TimeText(*t) << "; the run ended early.\n";
    // Rows written to a file take priority; otherwise the message depends on whether output to a
    // file was asked for.
    if (run.fileRows > 0)
        std::cerr << "Wrote " << Count(run.fileRows, "row") << " to " << md.OutFilename << ".\n";
    else if (md.options.RunOptions.OutputFile)
        std::cerr << "Stored no rows; no output file written.\n";
    else
        std::cerr << "Stored " << Count(run.memoryRows, "row") << "; no output file written.\n";
}

}  // namespace

int RunAndWrite(ModelData& md, ResultsStore& results, StderrObserver& observer, bool report,
                const RunExtras& extras) {
    // A signal that arrived before the run returns at once, with nothing run or written.
    if (CancelOnSignals::Requested()) {
        std::cerr << "Run cancelled before it started.\n";
        return ExitCancelled;
    }
    RunController controller(md, results);
    BudgetAccounting accounting;
    if (extras.reportPeriod)
        accounting.KeepPeriod(extras.reportPeriod->first, extras.reportPeriod->second);
    std::exception_ptr error;
    // The exception is only captured, so FinishRun below still writes the rows and end states.
    try {
        if (extras.report)
            controller.BtnRunClick(observer, accounting);
        else
            controller.BtnRunClick(observer);
    } catch (...) {
        error = std::current_exception();
    }
    observer.Finish();

    // This process ends here, so the rows that periodic writing left in
    // memory go to the file too.
    FinishRequest request;
    request.writeRemainingRows = true;
    request.totalResidual = extras.totalResidual;
    if (extras.report) request.budget = &accounting;
    request.budgetPeriod = extras.reportPeriod;
    request.saveEndStates = extras.saveEndStates;
    const FinishedRun finished = FinishRun(md, controller, results, request);
    // FirstFailure picks one error from the run's and the finishing step's, and it is rethrown
    // after the output has been written.
    if (const std::exception_ptr failure = FirstFailure(finished, error))
        std::rethrow_exception(failure);
    if (finished.budget && extras.printReport)
        std::cout << RunReportText(*finished.budget, finished.statistics) << std::flush;
    const bool cancelled = finished.ended == RunEnd::Cancelled;
    if (cancelled) std::cerr << "Run cancelled at time " << TimeText(finished.endTime) << ".\n";
    if (report) {
        ReportEnd(md, finished);
        if (finished.endStatesSaved)
            std::cerr << "Saved the end states to " << *extras.saveEndStates << ".\n";
    }
    // A cancelled run exits with ExitCancelled even after its rows were written.
    return cancelled ? ExitCancelled : ExitOk;
}

}  // namespace simvane::cli
