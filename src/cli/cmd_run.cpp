// run: one run exactly as the desktop program's Run button makes it.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>

#include "budget.h"
#include "cli_common.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"
#include "runfiles.h"

namespace simvane::cli {

namespace {

// The setup flags and --set flags are separate groups, each adding its own options to the
// subcommand and applying them to md.
struct RunArgs {
    RunSetupFlags setup;
    SetFlags sets;
    std::optional<std::string> out, saveEndStates, reportPeriod;
    bool quiet = false;
    bool report = false;
};

// "T0,T1": two model times in order, within the run: from its start to the
// end of its last step, one time unit after the stop time.
std::pair<double, double> ReportPeriod(const std::string& text, const ModelData& md) {
    // The text is split at its first comma. A missing comma, or either side failing to parse in
    // the file number format, is a usage error that quotes the text.
    const std::size_t comma = text.find(',');
    double t0 = 0;
    double t1 = 0;
    if (comma == std::string::npos || !TryStrToFloat(text.substr(0, comma), FileNumFormat, t0) ||
        !TryStrToFloat(text.substr(comma + 1), FileNumFormat, t1))
        throw UsageError("--report-period takes two model times, T0,T1: \"" + text + "\"");
    // Written as a negation, so a NaN on either side is refused as well as T0 >= T1.
    if (!(t0 < t1)) throw UsageError("--report-period " + text + ": T0 must come before T1");
    // The run's last step ends one time unit after the stop time. For example, with start 0 and
    // stop 100, "0,101" is accepted and "0,102" is refused.
    const double end = md.time_stop + 1;
    if (t0 < md.time_start || t1 > end)
        throw UsageError("--report-period " + text + " lies outside the run, model time " +
                         FormatGeneral(md.time_start, TimeDigits, FileNumFormat) + " to " +
                         FormatGeneral(end, TimeDigits, FileNumFormat));
    return {t0, t1};
}

int Run(const RunArgs& a) {
    // From the start: a signal that ended the process while the output is
    // probed would leave the probe's temporary file behind.
    CancelOnSignals cancel;
    ModelData md;
    InitCommandModelData(md);
    const std::string& out = Need(a.out, "--out");
    RunExtras extras;
    // The setup flags return the total residual, which travels with the run as one of its extras.
    extras.totalResidual = a.setup.ApplyTo(md);
    // The --set values are applied after the setup flags, so they take effect over the values
    // those flags put in md.
    a.sets.ApplyTo(md);
    md.OutFilename = out;
    // The output and end-states files are checked before any budget option, so a file problem is
    // reported first.
    CheckRunFiles(md, a.saveEndStates);
    // --report-period alone turns the report on, and printing follows from it. The RK4 check fails
    // as a usage error before anything runs.
    if (a.report || a.reportPeriod) {
        if (md.options.Solver.kind != SolverKind::RK4) throw UsageError(msg::BudgetNeedsRk4);
        extras.report = true;
        extras.printReport = true;
        // The period can only be parsed now, because it is checked against the start and stop
        // times that the setup flags set in md.
        if (a.reportPeriod) extras.reportPeriod = ReportPeriod(*a.reportPeriod, md);
    }
    // The end-states file is written after the run by RunAndWrite; here it is only passed along.
    extras.saveEndStates = a.saveEndStates;

    ResultsStore results;
    results.Layout(md);
    results.DisplayFilename = md.OutFilename;
    CheckOutputBeforeRun(md, results);
    // A terminal on standard error turns on the observer's progress bar.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    StderrObserver observer(terminal);
    // The command's exit status is the one RunAndWrite returns.
    return RunAndWrite(md, results, observer, !a.quiet, extras);
}

CommandAction AddRun(CLI::App& sub) {
    auto a = std::make_shared<RunArgs>();
    a->setup.AddTo(sub);
    a->sets.AddTo(sub);
    AddValueFlag(sub, "--out", a->out, "FILE", "output file");
    AddValueFlag(sub, "--save-end-states", a->saveEndStates, "FILE.par",
                 "after the run, write a parameter file of its end states and parameters");
    sub.add_flag("--report", a->report,
                 "print the mass balance, the flux budget and the solver's statistics on standard "
                 "output, and keep them in the run description");
    AddValueFlag(sub, "--report-period", a->reportPeriod, "T0,T1",
                 "the budget's period in model time: T0 before T1, within the run (the start "
                 "time to one after the stop time), each end the step end nearest it (implies "
                 "--report; default the whole run)");
    sub.add_flag("--quiet", a->quiet,
                 "say nothing on standard error about how the run ended and what it wrote");
    sub.footer(
        "One run exactly as the desktop program's Run button makes it, writing the same output\n"
        "file byte for byte. Every option is checked as the run options window checks it, with\n"
        "the same warnings, before anything runs. When standard error is a terminal it shows a\n"
        "progress bar. The end of the run says on standard error whether a steady state ended\n"
        "it early and how many rows were written where (not with --quiet). --set changes a\n"
        "parameter or initial state for this run only; the parameter file stays as it is.\n"
        "Beside the output file goes its run description, OUT.json: the program, the files\n"
        "with their SHA-256, every parameter and initial state, the options, how the run\n"
        "ended and the integrator's statistics; `simvane-cli rerun OUT.json` repeats the run.\n"
        "--save-end-states writes the states as the run leaves them (states flagged Reset back\n"
        "at their start values) with the run's parameters: with --steady-state, a spin-up\n"
        "whose end a scenario run can start from. It is never one of the run's own files.\n"
        "--report keeps the run's mass balance: for carbon, nitrogen and phosphorus the change\n"
        "of all pools against the inputs and outputs, forcing, corrections, resets and held\n"
        "states, and the closure error; the budget of every pool with every flux over the\n"
        "period; the integrator's statistics. The run's numbers stay the same. It needs the\n"
        "RK4 solver.");
    // The action is built here, but it reads the arguments only when main calls it after parsing.
    return [a] { return Run(*a); };
}

const CommandRegistration registration{
    "run", "one run exactly as the desktop program's Run button makes it", AddRun};

}  // namespace

}  // namespace simvane::cli
