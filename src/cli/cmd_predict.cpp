// predict: predictive bands: the model run for draws of its factors, from
// the chains of a sampling (the posterior) or from a Latin hypercube study
// plan (the prior), and the quantiles of every output at every stored time.
#include <CLI/CLI.hpp>
#include <charconv>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bands.h"
#include "batch.h"
#include "cli_common.h"
#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "runfiles.h"
#include "studyplan.h"

namespace simvane::cli {

namespace {

// Raw flag values. SetUp requires exactly one of chains and plan.
struct PredictArgs {
    RunSetupFlags setup;
    SetFlags sets;
    std::optional<std::string> chains, plan, draws, out, jobs;
};

// Only answers stop requests from SIGINT or SIGTERM. It shows no progress.
class StopOnSignals : public BatchObserver {
public:
    bool StopRequested() override { return CancelOnSignals::Requested(); }
};

// Without --draws the default is 200. Otherwise the whole text must be a whole number from 1 to
// 1000000, so "0", "" and "12a" are all refused.
std::size_t Draws(const std::optional<std::string>& text) {
    if (!text) return 200;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (text->empty() || ec != std::errc() || end != text->data() + text->size() || n < 1 ||
        n > 1000000)
        throw UsageError("--draws must be a whole number from 1 to 1000000");
    return n;
}

// State built by SetUp and read by RunBands and the report. source names the draws in the
// messages.
struct Prediction {
    ModelData md;
    std::vector<FactorTarget> targets;
    RunMatrix draws;
    BatchSettings settings;
    std::string out;
    std::string source;  // what the draws are
};

// Runs on every rank. Comparing has_value rejects both giving both flags and giving neither. The
// count is parsed even with --plan, where it stays 200 and is not used.
void SetUp(const PredictArgs& a, Prediction& p, bool writes) {
    ModelData& md = p.md;
    InitCommandModelData(md);
    p.out = Need(a.out, "--out");
    if (a.chains.has_value() == a.plan.has_value())
        throw UsageError(
            "give either --chains (posterior draws) or --plan (a study plan's Latin "
            "hypercube, for the prior)");
    if (a.plan && a.draws)
        throw UsageError("--draws goes with --chains; a study plan gives its own samples");
    const std::size_t count = Draws(a.draws);
    p.settings.threads = JobsFlag(a.jobs);
    a.setup.ApplyTo(md);
    a.sets.ApplyTo(md);
    if (!FileExists(md.DriverFilename)) throw std::runtime_error(msg::DriverMissing);
    std::vector<CommandFile> inputs = RunInputs(md);
    if (a.chains) {
        const ChainDraws chains = ReadChains(*a.chains);
        p.targets = ChainTargets(md, chains.factors, *a.chains);
        // May give fewer rows than asked. For example, --draws 200 on chains holding 150 draws
        // prints a note and runs what there is.
        p.draws = SpreadDraws(chains.values, count);
        if (p.draws.Rows() < count)
            std::cerr << "The chains hold " << Count(chains.values.Rows(), "draw")
                      << "; all of them are run.\n";
        p.source = "posterior draws";
        inputs.push_back({"chains file", *a.chains});
    } else {
        // The plan is read against md after the flags are applied. Its Latin hypercube supplies
        // both the targets and the draws.
        PlanDraws prior =
            LatinHypercubeDraws(ReadStudyPlanFile(*a.plan, md, CancelOnSignals::Requested));
        p.targets = std::move(prior.targets);
        p.draws = std::move(prior.values);
        p.source = "Latin hypercube samples";
        inputs.push_back({"study plan", *a.plan});
    }
    // Only the writing rank checks the bands file against the inputs and for write access.
    if (!writes) return;
    CheckWrittenFiles({{"bands file", p.out}}, inputs);
    CheckCanWrite("bands file", p.out);
}

// Mirrors explore: refuse a launcher without MPI, set up on every rank, agree on readiness, then
// run the draws across the group. Only the root checks the counts and writes the bands.
int Predict(const PredictArgs& a) {
    RefuseLauncherWithoutMpi("the runs");
    CancelOnSignals cancel;
    ProcessGroup group(MpiUse::WhenLaunched);
    auto p = std::make_unique<Prediction>();
    std::exception_ptr error;
    try {
        SetUp(a, *p, group.IsRoot());
    } catch (...) {
        error = std::current_exception();
    }
    // Returns an exit status unless every rank is ready.
    if (const std::optional<int> status = StopUnlessAllReady(group, error)) return *status;
    StopOnSignals observer;
    const PredictiveBands bands =
        RunBands(p->md, p->targets, p->draws, observer, p->settings, group);
    // Non-root ranks exit here. Their status still reflects a stop.
    if (!group.IsRoot()) return bands.stopped ? ExitCancelled : ExitOk;
    // Example: 200 draws with 5 failed and 30 not run give 165 done.
    const std::size_t done = bands.draws - bands.failed - bands.notRun;
    // With no completed run there are no values to take quantiles of, so nothing is written and
    // the command fails.
    if (done == 0)
        throw std::runtime_error("No run of the " + std::to_string(bands.draws) + " " + p->source +
                                 " completed; no bands written.");
    // Written even after a stop, from the runs that finished.
    WriteBands(p->out, bands);
    std::cerr << bands.draws << " runs of " << p->source << ": " << done << " done, "
              << bands.failed << " failed";
    if (bands.stopped) std::cerr << ", " << bands.notRun << " not run";
    std::cerr << ". Wrote " << p->out << ".\n";
    if (bands.stopped) {
        std::cerr << "Cancelled; the bands hold the runs done.\n";
        return ExitCancelled;
    }
    return ExitOk;
}

// Registers the flags. The shared_ptr keeps them alive inside the returned action.
CommandAction AddPredict(CLI::App& sub) {
    auto a = std::make_shared<PredictArgs>();
    a->setup.AddTo(sub);
    a->sets.AddTo(sub);
    AddValueFlag(sub, "--chains", a->chains, "CHAINS.csv", "the chains of an mcmc sampling");
    AddValueFlag(sub, "--plan", a->plan, "PLAN.json",
                 "a study plan of method lhs, for the prior's bands (in place of --chains)");
    AddValueFlag(sub, "--draws", a->draws, "N", "draws of the chains to run (default 200)");
    AddValueFlag(sub, "--out", a->out, "BANDS.csv", "the bands");
    AddValueFlag(sub, "--jobs", a->jobs, "N", "worker threads per process (default: one per core)");
    sub.footer(
        "Runs the set-up given (the same --par, --drivers, --start, --stop, --set and run\n"
        "options as the sampling) for N draws spread evenly over the chains file's lines, or for\n"
        "the samples of a Latin hypercube study plan, and writes BANDS.csv\n"
        "(time,variable,q2.5,q25,q50,q75,q97.5): for every output column and stored time (as the\n"
        "output file has them) the quantiles of the runs' values, exact over the runs (linear\n"
        "between order statistics). Every run's values are kept until the quantiles are taken:\n"
        "draws x rows x columns x 8 bytes, at most 2048 MiB. A run that fails is left out and\n"
        "counted. Ctrl-C (SIGINT) or SIGTERM stops the runs, writes the bands of those done and\n"
        "exits with status 130.");
    return [a] { return Predict(*a); };
}

const CommandRegistration registration{
    "predict", "predictive bands: quantiles of every output over posterior or prior draws",
    AddPredict};

}  // namespace

}  // namespace simvane::cli
