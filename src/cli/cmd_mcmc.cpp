// mcmc: Bayesian calibration: the posterior of a sampling plan's factors
// given the observations, as chains of draws, their summary and diagnostics.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bands.h"
#include "batch.h"
#include "calibration.h"
#include "cli_common.h"
#include "fileio.h"
#include "mcmc.h"
#include "modeldata.h"
#include "observations.h"
#include "provenance.h"
#include "runfiles.h"
#include "uncertainty.h"

namespace simvane::cli {

namespace {

// Raw flag values. --calibrate-first is a plain switch that defaults to off.
struct McmcArgs {
    RunSetupFlags setup;
    SetFlags sets;
    std::optional<std::string> obs, plan, out, jobs;
    bool calibrateFirst = false;
};

// The sampling's progress on standard error (when it is a terminal). Under
// MPI a signal reaches the sampling through the batch engine, which carries
// the root's stop to every rank at the same point.
class SamplingProgress : public McmcObserver {
public:
    // show is true only for the root at a terminal. askSignals is false under MPI (see Mcmc), so
    // there the sampler never sees a stop from this observer.
    SamplingProgress(bool show, bool askSignals) : show_(show), askSignals_(askSignals) {}

    // Starts with '\r' to overwrite the previous line. The trailing blanks cover the end of a
    // longer line printed before.
    void Progress(const McmcProgress& p) override {
        if (!show_) return;
        std::fprintf(stderr, "\riteration %d/%d, acceptance %.2f, %lld of %lld runs failed   ",
                     p.iteration, p.iterations, p.acceptance, static_cast<long long>(p.failures),
                     static_cast<long long>(p.evaluations));
        std::fflush(stderr);
        shown_ = true;
    }
    // With askSignals false, this always answers no.
    bool StopRequested() override { return askSignals_ && CancelOnSignals::Requested(); }
    // Ends the progress line only if one was printed.
    void Finish() {
        if (shown_) std::fputc('\n', stderr);
    }

private:
    bool show_;
    bool askSignals_;
    bool shown_ = false;
};

// State built by SetUp and shared by the likelihood, the start, the sampling and the writing. The
// summary name is derived from out.
struct Sampling {
    ModelData md;
    ObservationSet obs;
    SamplingPlan plan;
    BatchSettings settings;
    std::string out, summary;
};

// Everything that can be refused, before anything runs.
void SetUp(const McmcArgs& a, Sampling& s, bool writes) {
    ModelData& md = s.md;
    InitCommandModelData(md);
    const std::string& obsFile = Need(a.obs, "--obs");
    const std::string& planFile = Need(a.plan, "--plan");
    s.out = Need(a.out, "--out");
    s.summary = ChainSummaryFileName(s.out);
    // JobsFlag receives the optional text as it is, absent or not.
    s.settings.threads = JobsFlag(a.jobs);
    a.setup.ApplyTo(md);
    a.sets.ApplyTo(md);
    if (!FileExists(md.DriverFilename)) throw std::runtime_error(msg::DriverMissing);
    s.obs = ReadObservationsFile(md, obsFile);
    s.plan = ReadSamplingPlanFile(planFile, md, CancelOnSignals::Requested);
    // The plan's solver is applied together with the set-up flags' options, after the plan has
    // been read.
    ApplyPlanSolver(s.plan.solver, a.setup.options, md);
    if (!writes) return;
    std::vector<CommandFile> inputs = RunInputs(md);
    inputs.push_back({"observations file", obsFile});
    inputs.push_back({"sampling plan", planFile});
    // Checked against every input, including the observations and plan files added just above.
    CheckWrittenFiles({{"chains file", s.out}, {"summary file", s.summary, "chains file"}}, inputs);
    CheckCanWrite("chains file", s.out);
    CheckCanWrite("summary file", s.summary);
}

// Without --calibrate-first, the chains start from the plan's factors. Otherwise every rank runs
// the same calibration with the sampling's thread count and a silent observer, and only the root
// prints. The start is then taken from the best point found.
McmcStart Start(const McmcArgs& a, const Sampling& s, const ProcessGroup& group) {
    if (!a.calibrateFirst) return StartFromFactors(s.plan.factors);
    CalibrationSettings settings;
    settings.jobs = s.settings.threads;
    CalibrationObserver quiet;
    if (group.IsRoot())
        std::cerr << "Calibrating from the plan's values to find where the chains start...\n";
    const CalibrationResult best = Calibrate(ModelObjective(s.md, s.obs, s.plan.targets),
                                             CalibrationFactors(s.plan.factors), settings, quiet);
    if (group.IsRoot())
        std::cerr << "Best objective " << Number(best.objective) << " after "
                  << Count(best.evaluations, "evaluation") << "; the chains start there.\n";
    return StartFromCalibration(s.plan.factors, best);
}

// The factor column is at least 6 wide and grows to the longest name. rhat is shown with 3
// decimals and ess as a whole number: for example, 1.0234 shows as "1.023" and 412.6 as "413".
void PrintSummary(const McmcChains& chains, const std::vector<ColumnSummary>& summaries) {
    std::size_t width = 6;
    for (const ColumnSummary& c : summaries) width = std::max(width, c.name.size());
    const std::vector<std::size_t> widths = {width, 14, 14, 14, 14, 14, 8, 8};
    std::cout << TableLine({"factor", "mean", "sd", "q2.5", "q50", "q97.5", "rhat", "ess"}, widths);
    for (const ColumnSummary& c : summaries) {
        char rhat[32], ess[32];
        std::snprintf(rhat, sizeof rhat, "%.3f", c.rhat);
        std::snprintf(ess, sizeof ess, "%.0f", c.ess);
        std::cout << TableLine({c.name, Number(c.mean), Number(c.sd), Number(c.q2_5), Number(c.q50),
                                Number(c.q97_5), rhat, ess},
                               widths);
    }
    char acceptance[32];
    std::snprintf(acceptance, sizeof acceptance, "%.3f", chains.Acceptance());
    // The closing line gives the number of chains, the kept draws, the iterations done, the
    // acceptance rate and the failed runs.
    std::cout << Count(chains.chains, "chain") << " of "
              << Count(static_cast<std::int64_t>(chains.iterations.size()), "kept draw") << " ("
              << chains.iterationsDone << " iterations done); acceptance rate " << acceptance
              << "; " << Count(chains.evaluations, "run") << ", " << chains.failures
              << " failed.\n";
}

// Order of work: refuse a launcher without MPI, let every rank set up, build the likelihood,
// choose the start and check it, agree on readiness, then sample. Only the root summarises, writes
// and prints.
int Mcmc(const McmcArgs& a) {
    // Each of the launcher's processes would sample alone.
    if (ProcessGroup::StartedByMpiLauncher() && !ProcessGroup::MpiBuiltIn())
        throw std::runtime_error(
            "This simvane-cli was built without MPI and cannot spread a sampling over the "
            "processes of an MPI launcher; start it without the launcher.");
    CancelOnSignals cancel;
    ProcessGroup group(MpiUse::WhenLaunched);
    auto s = std::make_unique<Sampling>();
    std::exception_ptr error;
    // Built inside the try block after SetUp, so it is left empty when set-up fails.
    std::unique_ptr<ModelLikelihood> likelihood;
    McmcStart start;
    try {
        SetUp(a, *s, group.IsRoot());
        // The likelihood gets its own stop check. It is polled on every rank, unlike the
        // observer's.
        likelihood =
            std::make_unique<ModelLikelihood>(s->md, s->obs, s->plan.targets, s->settings, group,
                                              [] { return CancelOnSignals::Requested(); });
        start = Start(a, *s, group);
        std::vector<double> values;
        // Maps the start centre, which is in sampling scale, back to factor values through each
        // factor's bounds. This needs one centre entry per factor. CheckStart then tests those
        // values before any sampling.
        for (std::size_t i = 0; i < s->plan.factors.size(); ++i)
            values.push_back(FromSampling(s->plan.factors[i].bounds, start.centre[i]));
        likelihood->CheckStart(values);
    } catch (...) {
        error = std::current_exception();
    }
    // Every rank sets up alike; the lowest that cannot reports why, and all stop.
    const int unready = group.FirstUnready(!error);
    if (unready < group.Size()) {
        const int status = unready == group.Rank() ? ReportFailure(error) : ExitError;
        // Every rank makes this second call whatever its status, before returning.
        group.FirstUnready(true);
        return status;
    }

    // The progress line is shown only on the root at a terminal. Signals are read here only
    // without MPI.
    SamplingProgress progress(group.IsRoot() && isatty(STDERR_FILENO) != 0, !group.UsesMpi());
    McmcChains chains;
    try {
        // The factors, the likelihood's groups, the start and the plan's settings drive the
        // sampler. The likelihood function is what runs the model.
        chains = SampleChains(s->plan.factors, likelihood->Groups(), start, s->plan.settings,
                              likelihood->Function(), progress);
    } catch (...) {
        // Ends the progress line before the error propagates.
        progress.Finish();
        throw;
    }
    progress.Finish();
    // Non-root ranks exit without writing. Their status still reflects a cancellation.
    if (!group.IsRoot()) return chains.cancelled ? ExitCancelled : ExitOk;

    // The chains and the summary are written even after a cancellation, holding the iterations
    // done.
    const std::vector<ColumnSummary> summaries = Summarise(chains);
    WriteChains(s->out, chains);
    WriteChainSummary(s->summary, summaries);
    PrintSummary(chains, summaries);
    // Warnings come after the printed table, on standard error.
    for (const std::string& w : DiagnosticWarnings(summaries))
        std::cerr << "Warning: " << w << '\n';
    std::cerr << "Wrote " << s->out << " and " << s->summary << ".\n";
    if (chains.cancelled) {
        std::cerr << "Sampling cancelled after " << chains.iterationsDone
                  << " iterations; the draws so far were written.\n";
        return ExitCancelled;
    }
    return ExitOk;
}

// The shared_ptr keeps the arguments alive inside the returned action, after CLI11 has filled
// them.
CommandAction AddMcmc(CLI::App& sub) {
    auto a = std::make_shared<McmcArgs>();
    a->setup.AddTo(sub);
    a->sets.AddTo(sub);
    AddValueFlag(sub, "--obs", a->obs, "OBS.csv", "observations file (CSV)");
    AddValueFlag(sub, "--plan", a->plan, "PLAN.json", "sampling plan (JSON)");
    AddValueFlag(sub, "--out", a->out, "CHAINS.csv", "the chains; the summary goes beside it");
    AddValueFlag(sub, "--jobs", a->jobs, "N", "worker threads per process (default: one per core)");
    // A boolean switch with no value. Given, it sets calibrateFirst to true.
    sub.add_flag("--calibrate-first", a->calibrateFirst,
                 "start the chains from a calibration (BOBYQA) of the plan's factors, spread by "
                 "its standard errors and correlations");
    sub.footer(
        "Samples the posterior of the factors the plan names (parameters and initial states\n"
        "within their bounds, with their priors) given the observations, with the ensemble\n"
        "sampler (stretch move) or adaptive Metropolis with delayed rejection (dram). The\n"
        "likelihood is Gaussian: with each observation's sd, or with one error variance per\n"
        "variable sampled alongside for observations without sd. A run that fails counts as\n"
        "likelihood zero and the chain goes on. Writes CHAINS.csv\n"
        "(chain,iteration,<factors>,log_posterior) and CHAINS.summary.csv\n"
        "(factor,mean,sd,q2.5,q50,q97.5,rhat,ess), prints the summary, and warns when R-hat\n"
        "exceeds 1.05 or the effective sample size is below 100. The same seed gives the same\n"
        "chains on any number of threads, and under mpirun, which spreads each batch of runs\n"
        "over its processes. Ctrl-C (SIGINT) or SIGTERM ends the sampling, writes every\n"
        "iteration done and exits with status 130.");
    return [a] { return Mcmc(*a); };
}

const CommandRegistration registration{
    "mcmc", "sample the posterior of a plan's factors given observations (Bayesian calibration)",
    AddMcmc};

}  // namespace

}  // namespace simvane::cli
