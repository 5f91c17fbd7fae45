// fit: one run in memory and how well it meets the observations.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "calibration.h"
#include "cli_common.h"
#include "modeldata.h"
#include "numtext.h"
#include "observations.h"
#include "results.h"
#include "runcontrol.h"

namespace simvane::cli {

namespace {

// Raw flag values. obs and format are checked in Fit: the observations file is required, and the
// format defaults to text.
struct FitArgs {
    RunSetupFlags setup;
    SetFlags sets;
    std::optional<std::string> obs, format;
};

// Pairs fit[v] with obs.variables[v] by index, so ComputeFit must give one FitStats per observed
// variable, in the same order. Labels go through CsvCell, and every statistic goes through Number.
void PrintCsv(const ObservationSet& obs, const std::vector<FitStats>& fit) {
    std::cout << "variable,n,bias,rmse,nrmse,nse,r2\n";
    for (std::size_t v = 0; v < fit.size(); ++v) {
        const FitStats& s = fit[v];
        std::cout << CsvCell(obs.variables[v].label) << ',' << s.n;
        for (const double x : {s.bias, s.rmse, s.nrmse, s.nse, s.r2}) std::cout << ',' << Number(x);
        std::cout << '\n';
    }
}

// The first column is at least 8 wide and grows to the longest label. For example, labels "N" and
// "biomass_total" give a width of 13.
void PrintText(const ObservationSet& obs, const std::vector<FitStats>& fit,
               const ResultsStore& results) {
    std::size_t width = 8;
    for (const ObservedVariable& v : obs.variables) width = std::max(width, v.label.size());
    const std::vector<std::size_t> widths = {width, 6, 14, 14, 14, 14, 14};
    std::cout << TableLine({"variable", "n", "bias", "rmse", "nrmse", "nse", "r2"}, widths);
    for (std::size_t v = 0; v < fit.size(); ++v) {
        const FitStats& s = fit[v];
        std::cout << TableLine({obs.variables[v].label, std::to_string(s.n), Number(s.bias),
                                Number(s.rmse), Number(s.nrmse), Number(s.nse), Number(s.r2)},
                               widths);
    }
    // A second pass after the table notes the observations each statistic left out, either because
    // they fall outside the run's times or because the model did not compute the process there.
    for (std::size_t v = 0; v < fit.size(); ++v) {
        const FitStats& s = fit[v];
        if (s.outside > 0)
            std::cout << obs.variables[v].label << ": " << Count(s.outside, "observation")
                      << " outside the run's times, left out\n";
        if (s.notComputed > 0)
            std::cout << obs.variables[v].label << ": " << Count(s.notComputed, "observation")
                      << " where the model did not compute the process, left out\n";
    }
    // The objective is computed from a track filled from the run's stored results. An
    // EObservationsError prints a reason line instead of failing the command after the table has
    // already been shown.
    try {
        ModelTrack track = MakeFitTrack(obs, false);
        track.FillFromResults(results);
        const FitObjective objective(obs, track);
        const ObjectiveValue value = objective.Evaluate(track);
        std::cout << "Objective (weighted sum of squared residuals): " << Number(value.value)
                  << " over " << Count(value.used, "observation") << '\n';
    } catch (const EObservationsError& e) {
        std::cout << "Objective: not available, " << e.Reason() << '\n';
    }
}

// The format is checked, the observations are read and the memory limit is checked before the run
// starts, so a refusal costs no run. The fit is computed only from a run that finished.
int Fit(const FitArgs& a) {
    CancelOnSignals cancel;
    ModelData md;
    InitCommandModelData(md);
    const std::string& obsFile = Need(a.obs, "--obs");
    const std::string format = a.format.value_or("text");
    if (format != "text" && format != "csv") throw UsageError("--format must be text or csv");
    a.setup.ApplyTo(md);
    a.sets.ApplyTo(md);
    const ObservationSet obs = ReadObservationsFile(md, obsFile);
    // The run keeps every row in memory, so the row count must pass this check before running.
    CheckRowsStayInMemory(md);

    ResultsStore results;
    results.Layout(md);
    StderrObserver observer(isatty(STDERR_FILENO) != 0);
    // A signal caught during set-up ends the command before the run, with ExitCancelled.
    if (CancelOnSignals::Requested()) {
        std::cerr << "Run cancelled before it started.\n";
        return ExitCancelled;
    }
    // The progress line is ended before the exception is rethrown, so the error message starts on
    // a fresh line.
    try {
        RunInMemory(md, results, observer);
    } catch (...) {
        observer.Finish();
        throw;
    }
    observer.Finish();
    // A cancelled run's partial rows are not fitted.
    if (observer.Cancelled()) {
        std::cerr << "Run cancelled at time " << FormatGeneral(md.time, TimeDigits, FileNumFormat)
                  << "; no fit.\n";
        return ExitCancelled;
    }

    const std::vector<FitStats> fit = ComputeFit(obs, results);
    if (format == "csv")
        PrintCsv(obs, fit);
    else
        PrintText(obs, fit, results);
    return ExitOk;
}

CommandAction AddFit(CLI::App& sub) {
    auto a = std::make_shared<FitArgs>();
    a->setup.AddTo(sub);
    a->sets.AddTo(sub);
    AddValueFlag(sub, "--obs", a->obs, "FILE", "observations file (CSV)");
    AddValueFlag(sub, "--format", a->format, "FORMAT", "text (default) or csv");
    sub.footer(
        "One run as the Run button makes it, kept in memory (no output file), and its fit to\n"
        "the observations: per observed variable n, bias, RMSE, normalised RMSE, Nash-Sutcliffe\n"
        "efficiency and R2, the model taken at the observation times by linear interpolation\n"
        "between the stored rows. A time is a model time: a row labelled t holds the states\n"
        "at t plus the time step (the starting row those at the start time), and that is where\n"
        "an observation meets it. With --format csv the columns are\n"
        "variable,n,bias,rmse,nrmse,nse,r2, one row per observed variable named as in the\n"
        "observations file; an undefined statistic is NaN.");
    return [a] { return Fit(*a); };
}

const CommandRegistration registration{
    "fit", "one run in memory and how well it meets the observations", AddFit};

}  // namespace

}  // namespace simvane::cli
