// run: one run exactly as the desktop program's Run button makes it.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>

#include "cli_common.h"
#include "fileio.h"
#include "modeldata.h"
#include "results.h"

namespace simvane::cli {

namespace {

struct RunArgs {
    std::optional<std::string> par, drivers, out, start, stop, saveEndStates;
    RunOptionFlags options;
    bool quiet = false;
};

int Run(const RunArgs& a) {
    // From the start: a signal that ended the process while the output is
    // probed would leave the probe's temporary file behind.
    CancelOnSignals cancel;
    ModelData md;
    InitModelData(md);

    md.time_start = WholeTime(Need(a.start, "--start"), "--start");
    md.time_stop = WholeTime(Need(a.stop, "--stop"), "--stop");
    if (!(md.time_stop > md.time_start))
        throw UsageError("the stop time must be after the start time");
    md.caltime = md.time_start;
    const std::string& par = Need(a.par, "--par");
    md.DriverFilename = Need(a.drivers, "--drivers");
    md.OutFilename = Need(a.out, "--out");
    a.options.ApplyTo(md);

    RunExtras extras;
    extras.totalResidual = LoadInputs(md, par);
    if (const char* refusal = OutputReplacesInput(md)) throw std::runtime_error(refusal);
    if (a.saveEndStates) {
        CheckEndStatesFile(md, *a.saveEndStates);
        extras.saveEndStates = a.saveEndStates;
    }

    ResultsStore results;
    results.Layout(md);
    results.DisplayFilename = md.OutFilename;
    CheckOutputBeforeRun(md, results);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    StderrObserver observer(md, terminal);
    return RunAndWrite(md, results, observer, !a.quiet, extras);
}

CommandAction AddRun(CLI::App& sub) {
    auto a = std::make_shared<RunArgs>();
    AddValueFlag(sub, "--par", a->par, "FILE", "parameter file");
    AddValueFlag(sub, "--drivers", a->drivers, "FILE", "driver file");
    AddValueFlag(sub, "--out", a->out, "FILE", "output file");
    AddValueFlag(sub, "--start", a->start, "S", "start time, a whole number from 0 to 9999999");
    AddValueFlag(sub, "--stop", a->stop, "T", "stop time, a whole number after the start time");
    a->options.AddTo(sub);
    AddValueFlag(sub, "--save-end-states", a->saveEndStates, "FILE.par",
                 "after the run, write a parameter file of its end states and parameters");
    sub.add_flag("--quiet", a->quiet,
                 "say nothing on standard error about how the run ended and what it wrote");
    sub.footer(
        "One run exactly as the desktop program's Run button makes it, writing the same output\n"
        "file byte for byte. Every option is checked as the run options window checks it, with\n"
        "the same warnings, before anything runs. When standard error is a terminal it shows a\n"
        "progress bar. The end of the run says on standard error whether a steady state ended\n"
        "it early and how many rows were written where (not with --quiet).\n"
        "Beside the output file goes its run description, OUT.json: the program, the files\n"
        "with their SHA-256, every parameter and initial state, the options, how the run\n"
        "ended and the integrator's statistics; `simvane-cli rerun OUT.json` repeats the run.\n"
        "--save-end-states writes the states as the run leaves them (states flagged Reset back\n"
        "at their start values) with the run's parameters: with --steady-state, a spin-up\n"
        "whose end a scenario run can start from. It is never one of the run's own files.");
    return [a] { return Run(*a); };
}

const CommandRegistration registration{
    "run", "one run exactly as the desktop program's Run button makes it", AddRun};

}  // namespace

}  // namespace simvane::cli
