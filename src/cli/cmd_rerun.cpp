// rerun: the run that a run description records, made again from its values.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "budget.h"
#include "cli_common.h"
#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "results.h"
#include "runfiles.h"

namespace simvane::cli {

namespace {

// The description is a required positional argument. --out, when given, replaces the output file
// that the description names.
struct RerunArgs {
    std::string description;
    std::optional<std::string> out;
    bool quiet = false;
    bool report = false;
};

// Says on standard error when a file the run read is no longer what it was,
// and returns whether it is.
bool WarnIfChanged(const char* kind, const FileRecord& file, const char* consequence) {
    // An empty result stands for a file that cannot be read. Comparing the optionals treats it as
    // a change unless the recorded hash is empty too.
    const std::optional<std::string> now = FileSha256(file.path);
    // An unchanged file gives no warning and returns false.
    if (now == file.sha256) return false;
    std::cerr << "Warning: the " << kind << " file " << file.path
              << (now ? " has changed since the run (its SHA-256 differs)"
                      : " cannot be read any more")
              << "; " << consequence << ".\n";
    return true;
}

int Rerun(const RerunArgs& a) {
    // Signals are handled for the whole command, as run does from its start.
    CancelOnSignals cancel;
    const RunDescription d = ReadRunDescription(a.description);
    ModelData md;
    InitCommandModelData(md);
    // The recorded parameters, initial states, options and times go into md; only --out is applied
    // over them.
    ApplyRunDescription(d, md);
    if (a.out) md.OutFilename = *a.out;
    if (md.OutFilename.empty())
        throw UsageError("the run description names no output file: give --out");
    // Writing the recorded output again replaces its description too.
    const bool inPlace = d.outputFile && SameFileOrName(md.OutFilename, *d.outputFile);

    // Both checks always run, so each changed file gets its own warning before the refusal below.
    const bool parChanged =
        WarnIfChanged("parameter", d.parameterFile, "the rerun uses the recorded values");
    const bool driversChanged =
        WarnIfChanged("driver", d.driverFile, "the rerun reads it as it is now");
    // The recorded run's end is only reported; the rerun itself always runs to the stop time.
    if (d.ended == RunEnd::Cancelled)
        std::cerr << "Note: the recorded run was cancelled; the rerun runs to the stop time.\n";
    // The record of the original run is all that is left of it.
    if (inPlace && (parChanged || driversChanged))
        throw std::runtime_error(
            "The recorded run's files have changed; the rerun does not "
            "replace its output file \"" +
            *d.outputFile + "\" or its description. Give --out to write the rerun elsewhere.");
    // When the output is the recorded one, its description is among the files the rerun rewrites,
    // so it is listed as an input only when the output goes elsewhere.
    std::vector<CommandFile> inputs = RunInputs(md);
    if (!inPlace) inputs.push_back({"recorded run description", a.description});
    CheckWrittenFiles(RunWrittenFiles(md), inputs);

    // The results table is laid out from md, and the output is checked against it before any step
    // runs.
    ResultsStore results;
    results.Layout(md);
    results.DisplayFilename = md.OutFilename;
    CheckOutputBeforeRun(md, results);
    // A progress bar is asked for only when standard error is a terminal.
    StderrObserver observer(isatty(STDERR_FILENO) != 0);
    RunExtras extras;
    // The recorded total residual is passed on unchanged, so the new description can record it
    // again.
    extras.totalResidual = d.totalResidual;
    // A run that kept a budget keeps it again, over the same period.
    if (d.budget || a.report) {
        // An edited description whose solver is no longer RK4 fails here with a runtime error, not
        // a usage error.
        if (md.options.Solver.kind != SolverKind::RK4)
            throw std::runtime_error(msg::BudgetNeedsRk4);
        extras.report = true;
        extras.printReport = a.report;
        // The recorded period is reused. With --report and no recorded budget, reportPeriod stays
        // unset and the budget covers the whole run.
        if (d.budget) extras.reportPeriod = std::pair{d.budget->start, d.budget->end};
    }
    // --quiet only turns off the closing messages on standard error; the run and its files are the
    // same.
    return RunAndWrite(md, results, observer, !a.quiet, extras);
}

CommandAction AddRerun(CLI::App& sub) {
    auto a = std::make_shared<RerunArgs>();
    sub.add_option("description", a->description, "a run description, OUT.json")
        ->required()
        ->type_name("NAME.out.json");
    AddValueFlag(sub, "--out", a->out, "FILE",
                 "output file (default: the one the description names)");
    sub.add_flag("--report", a->report,
                 "print the mass balance, the flux budget and the solver's statistics on standard "
                 "output (as run --report does)");
    sub.add_flag("--quiet", a->quiet,
                 "say nothing on standard error about how the run ended and what it wrote");
    sub.footer(
        "Makes the described run again from the values it recorded: every parameter, the\n"
        "initial states with their flags, the run options and the start and stop times. The\n"
        "parameter file is not read; the driver file is, and a warning on standard error says\n"
        "when either is no longer the file the run read (its SHA-256 differs). With unchanged\n"
        "drivers the output file is the same byte for byte. It gets a run description of its\n"
        "own. Once either file has changed, the recorded output and description are kept: the\n"
        "rerun then needs --out. An edited description is checked as run checks its flags.\n"
        "Paths are used as recorded, so run it from the folder the run was made in.\n"
        "A run that kept a mass balance (run --report) keeps it again over the same period;\n"
        "--report also prints it.");
    // The closure keeps the shared arguments alive until the action runs.
    return [a] { return Rerun(*a); };
}

const CommandRegistration registration{
    "rerun", "make a recorded run again from its run description (OUT.json)", AddRerun};

}  // namespace

}  // namespace simvane::cli
