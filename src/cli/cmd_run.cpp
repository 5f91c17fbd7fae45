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
    RunSetupFlags setup;
    SetFlags sets;
    std::optional<std::string> out;
    bool quiet = false;
};

int Run(const RunArgs& a) {
    // From the start: a signal that ended the process while the output is
    // probed would leave the probe's temporary file behind.
    CancelOnSignals cancel;
    ModelData md;
    InitModelData(md);
    const std::string& out = Need(a.out, "--out");
    a.setup.ApplyTo(md);
    a.sets.ApplyTo(md);
    md.OutFilename = out;
    if (const char* refusal = OutputReplacesInput(md)) throw std::runtime_error(refusal);

    ResultsStore results;
    results.Layout(md);
    results.DisplayFilename = md.OutFilename;
    CheckOutputBeforeRun(md, results);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    StderrObserver observer(md, terminal);
    return RunAndWrite(md, results, observer, !a.quiet);
}

CommandAction AddRun(CLI::App& sub) {
    auto a = std::make_shared<RunArgs>();
    a->setup.AddTo(sub);
    a->sets.AddTo(sub);
    AddValueFlag(sub, "--out", a->out, "FILE", "output file");
    sub.add_flag("--quiet", a->quiet,
                 "say nothing on standard error about how the run ended and what it wrote");
    sub.footer(
        "One run exactly as the desktop program's Run button makes it, writing the same output\n"
        "file byte for byte. Every option is checked as the run options window checks it, with\n"
        "the same warnings, before anything runs. When standard error is a terminal it shows a\n"
        "progress bar. The end of the run says on standard error whether a steady state ended\n"
        "it early and how many rows were written where (not with --quiet). --set changes a\n"
        "parameter or initial state for this run only; the parameter file stays as it is.");
    return [a] { return Run(*a); };
}

const CommandRegistration registration{
    "run", "one run exactly as the desktop program's Run button makes it", AddRun};

}  // namespace

}  // namespace simvane::cli
