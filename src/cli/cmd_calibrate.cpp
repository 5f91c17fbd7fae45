// calibrate: the factors of a calibration plan fitted to the observations,
// the best values written as a new parameter file.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "calibplan.h"
#include "calibration.h"
#include "cli_common.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "observations.h"
#include "provenance.h"
#include "runfiles.h"

namespace simvane::cli {

namespace {

// The flags as CLI11 fills them in; AddCalibrate holds them in a shared_ptr so that the action it
// returns still reads these same values once parsing is done.
struct CalibrateArgs {
    RunSetupFlags setup;
    SetFlags sets;
    // obs, fit and out must be given: Calibrate passes each through Need before it reads anything.
    // jobs stays text until JobsFlag turns it into a count, 0 when not given.
    std::optional<std::string> obs, fit, out, jobs;
    // Lets CheckBestFile accept an output file that already exists.
    bool force = false;
};

// The progress on standard error (when it is a terminal) and the cancel of a
// signal, which keeps the best so far.
class SearchProgress : public CalibrationObserver {
public:
    // show is false when standard error is not a terminal; Progress then prints nothing, but
    // StopRequested still reports a signal.
    explicit SearchProgress(bool show) : show_(show) {}

    void Progress(const CalibrationProgress& p) override {
        if (!show_) return;
        // The carriage return redraws one line at each evaluation; the trailing blanks cover what
        // is left of a longer best number from an earlier line.
        std::fprintf(stderr, "\revaluation %d, best %s   ", p.evaluations, Number(p.best).c_str());
        std::fflush(stderr);
        // Remembered so that Finish ends the line only when one was drawn, and leaves standard
        // error alone otherwise.
        shown_ = true;
    }
    // The search polls this; once SIGINT or SIGTERM has arrived it stops and keeps its best point
    // so far.
    bool StopRequested() override { return CancelOnSignals::Requested(); }
    void Finish() {
        if (shown_) std::fputc('\n', stderr);
    }

private:
    bool show_;
    bool shown_ = false;
};

// The new parameter file (md.OutFilename) replaces no input, and no other
// file unless asked.
void CheckBestFile(const ModelData& md, const CalibrateArgs& a) {
    // Calibrate sets md.OutFilename to --out before the first call.
    const std::string& out = md.OutFilename;
    // The list the output name is checked against: the run's own inputs plus the two calibration
    // files. a.obs and a.fit are dereferenced, so Need must already have accepted both.
    std::vector<CommandFile> inputs = RunInputs(md);
    inputs.push_back({"observations file", *a.obs});
    inputs.push_back({"calibration plan", *a.fit});
    CheckWrittenFiles({{"output file", out}}, inputs);
    // Refused before any evaluation, so a long search does not end in a refusal; the later call
    // repeats this check.
    if (!a.force && FileExists(out))
        throw std::runtime_error("The file \"" + out +
                                 "\" exists; add --force to replace it, or choose another name.");
    // Checked before the search as well, so an unwritable path fails early.
    CheckCanWrite("parameter file", out);
}

// Prints one row only when the best objective improved. For example, bests of 5, 5, 3, 3, 2 give
// the rows 1/5, 3/3 and 5/2.
void PrintTrace(const CalibrationResult& r) {
    std::cout << "Best objective by evaluation:\n";
    const std::vector<std::size_t> widths = {10, 16};
    std::cout << TableLine({"evaluation", "objective"}, widths);
    // Starting at infinity prints the first finite best; the negated comparison also skips NaN
    // bests, which never compare below.
    double best = INFINITY;
    for (std::size_t i = 0; i < r.trace.size(); ++i) {
        if (!(r.trace[i].best < best)) continue;
        best = r.trace[i].best;
        std::cout << TableLine({std::to_string(i + 1), Number(best)}, widths);
    }
    std::cout << Count(r.evaluations, "evaluation") << ", " << r.failures << " failed"
              << (r.cancelled ? "; cancelled" : "") << "\n\n";
}

// One row per factor in plan order; r.values, r.atBound and the standard errors are indexed the
// same way.
void PrintResult(const CalibrationPlan& plan, const CalibrationResult& r) {
    const std::size_t p = plan.factors.size();
    // The name column is at least as wide as its header "factor" and widens to the longest symbol.
    std::size_t width = 6;
    for (const CalibrationFactor& f : plan.factors) width = std::max(width, f.symbol.size());
    const std::vector<std::size_t> widths = {width, 14, 14, 14, 14, 14, 6};
    std::cout << TableLine({"factor", "start", "best", "std error", "low", "high", "scale"},
                           widths);
    // When there are no standard errors, the estimate was not made; the message below puts that
    // down to a cancelled search.
    const bool estimated = !r.uncertainty.standardErrors.empty();
    bool anyAtBound = false;
    for (std::size_t k = 0; k < p; ++k) {
        const CalibrationFactor& f = plan.factors[k];
        std::vector<std::string> cells = {f.symbol,
                                          Number(f.start),
                                          Number(r.values[k]),
                                          estimated ? Number(r.uncertainty.standardErrors[k]) : "-",
                                          Number(f.bounds.low),
                                          Number(f.bounds.high),
                                          f.bounds.scale == Scale::Log ? "log" : "linear"};
        // A factor at a bound gets one more cell after the scale column, and the caveat below is
        // printed once.
        if (r.atBound[k] != BoundSide::Within) {
            cells.push_back(r.atBound[k] == BoundSide::Lower ? "at lower bound" : "at upper bound");
            anyAtBound = true;
        }
        std::cout << TableLine(cells, widths);
    }
    if (anyAtBound)
        std::cout << "A best value at a bound is where the search met the bound, not where the "
                     "data put it: its standard error means little.\n";
    std::cout << "Objective: " << Number(r.startObjective) << " at the start, "
              << Number(r.objective) << " at the best";
    if (estimated) std::cout << ", over " << Count(r.used, "observation");
    std::cout << '\n';
    // Without estimates the correlation section is left out.
    if (!estimated) {
        std::cout << "No standard errors or correlations: the search was cancelled.\n";
        return;
    }

    std::cout << "\nCorrelations:\n";
    // The matrix's first column matches the factor table; each factor's column is at least 6 wide,
    // or as wide as its symbol.
    std::vector<std::size_t> matrixWidths = {width};
    std::vector<std::string> head = {""};
    for (const CalibrationFactor& f : plan.factors) {
        matrixWidths.push_back(std::max<std::size_t>(f.symbol.size(), 6));
        head.push_back(f.symbol);
    }
    std::cout << TableLine(head, matrixWidths);
    for (std::size_t i = 0; i < p; ++i) {
        std::vector<std::string> row = {plan.factors[i].symbol};
        for (std::size_t j = 0; j < p; ++j) {
            const double c = r.uncertainty.Correlation(static_cast<int>(i), static_cast<int>(j));
            char text[16];
            // A correlation lies between -1 and 1, so three decimals fit the buffer; NaN is
            // spelled out rather than left to how printf writes it.
            std::snprintf(text, sizeof text, "%.3f", c);
            row.push_back(std::isnan(c) ? "NaN" : text);
        }
        std::cout << TableLine(row, matrixWidths);
    }
    // flagged holds the pairs the uncertainty estimate marked beyond the plan's threshold.
    if (r.uncertainty.flagged.empty()) {
        std::cout << "No pair of factors correlates beyond "
                  << Number(plan.settings.correlationThreshold) << ".\n";
        return;
    }
    std::cout << "Pairs the data cannot tell apart (|r| > "
              << Number(plan.settings.correlationThreshold) << "):\n";
    // pair.first and pair.second are factor indices into plan.factors.
    for (const CorrelatedPair& pair : r.uncertainty.flagged) {
        char text[16];
        std::snprintf(text, sizeof text, "%.3f", pair.r);
        std::cout << "  " << plan.factors[static_cast<std::size_t>(pair.first)].symbol << " and "
                  << plan.factors[static_cast<std::size_t>(pair.second)].symbol << ": r = " << text
                  << '\n';
    }
}

int Calibrate(const CalibrateArgs& a) {
    // Created first, so a signal while the inputs are read is noted instead of ending the process.
    CancelOnSignals cancel;
    ModelData md;
    InitCommandModelData(md);
    // The required flags are checked before any file is read, so a missing one is reported at
    // once.
    const std::string& obsFile = Need(a.obs, "--obs");
    const std::string& fitFile = Need(a.fit, "--fit");
    const std::string& out = Need(a.out, "--out");
    const int jobs = JobsFlag(a.jobs);
    // Sets the times, driver file and run options, then reads the parameter file; the --set values
    // come after it so that they override the file.
    a.setup.ApplyTo(md);
    a.sets.ApplyTo(md);
    // The runs write no output file; this names the new parameter file.
    md.OutFilename = out;
    // The output is checked before the observations and plan are read or anything runs.
    CheckBestFile(md, a);

    const ObservationSet obs = ReadObservationsFile(md, obsFile);
    // The reader is given the signal check so that a long read can stop; ReportFailure turns such
    // a stop into ExitCancelled.
    CalibrationPlan plan = ReadCalibrationPlanFile(fitFile, md, CancelOnSignals::Requested);
    // 0 when --jobs is absent, which --help describes as one thread per core.
    plan.settings.jobs = jobs;
    // Must follow setup.ApplyTo, which set the run options the plan's solver replaces; choosing a
    // solver both here and on the command line is a UsageError.
    ApplyPlanSolver(plan.solver, a.setup.options, md);
    // Only a warning: the calibration goes ahead with the solver as set.
    if (const std::string warning = ToleranceWarning(plan, md.options.Solver); !warning.empty())
        std::cerr << "Warning: " << warning << '\n';
    const ObjectiveFactory objective = ModelObjective(md, obs, plan.targets);
    // A signal that came during reading ends the command here: no search and no file.
    if (CancelOnSignals::Requested()) {
        std::cerr << "Calibration cancelled before it started.\n";
        return ExitCancelled;
    }

    SearchProgress progress(isatty(STDERR_FILENO) != 0);
    CalibrationResult result;
    // Finish also runs when the search throws, so the error message starts on a fresh line.
    try {
        result = Calibrate(objective, plan.factors, plan.settings, progress);
    } catch (...) {
        progress.Finish();
        throw;
    }
    progress.Finish();

    // Both reports go to standard output before the file is written.
    PrintTrace(result);
    PrintResult(plan, result);
    // A file that appeared meanwhile is not replaced either.
    CheckBestFile(md, a);
    // Writes the best values for the plan's targets, with the best objective as the file's Total
    // Residual.
    WriteCalibratedParamFile(md, plan.targets, result.values, result.objective, out);
    std::cout << "\nWrote " << out << " with the best values; its Total Residual is "
              << FormatGeneral(result.objective, TimeDigits, FileNumFormat) << ".\n";
    // A cancelled search still wrote its best file above; only the status tells it apart.
    if (result.cancelled) {
        std::cerr << "Calibration cancelled; the best values so far were kept.\n";
        return ExitCancelled;
    }
    return ExitOk;
}

CommandAction AddCalibrate(CLI::App& sub) {
    auto a = std::make_shared<CalibrateArgs>();
    a->setup.AddTo(sub);
    a->sets.AddTo(sub);
    AddValueFlag(sub, "--obs", a->obs, "FILE", "observations file (CSV)");
    AddValueFlag(sub, "--fit", a->fit, "FILE", "calibration plan (JSON)");
    AddValueFlag(sub, "--out", a->out, "FILE", "the new parameter file with the best values");
    AddValueFlag(sub, "--jobs", a->jobs, "N", "worker threads (default: one per core)");
    // Binds a->force, which CheckBestFile reads in both of its calls.
    sub.add_flag("--force", a->force, "replace the file named by --out when it exists");
    sub.footer(
        "Searches the factors the plan names (parameters and initial states within their\n"
        "bounds) for the values whose runs, kept in memory, best meet the observations: the\n"
        "weighted sum of squared residuals (1/sd^2, or 1/variance of the variable's\n"
        "observations without sd) is made smallest by NLopt's BOBYQA, from the current values\n"
        "or from the best points of a Latin hypercube sample (multistart). A run that fails\n"
        "counts as a very bad fit and the search goes on. Prints the best objective by\n"
        "evaluation, each factor's best value with its approximate standard error, the\n"
        "correlations between factors and the pairs the data cannot tell apart, then writes\n"
        "the parameter file with the best values and the objective as its Total Residual.\n"
        "The file named by --out is never an input, and replaces an existing file only with\n"
        "--force. Ctrl-C (SIGINT) or SIGTERM ends the search, keeps the best so far, writes it\n"
        "and exits with status 130.");
    // The lambda keeps its own copy of the shared_ptr, so the arguments outlive this function.
    return [a] { return Calibrate(*a); };
}

// Built at static initialisation; this is how RegisteredCommands comes to list calibrate.
const CommandRegistration registration{
    "calibrate", "fit the parameters of a calibration plan to observations", AddCalibrate};

}  // namespace

}  // namespace simvane::cli
