// Bayesian calibration of the forest example: 20 walkers of the ensemble
// sampler for 2,000 iterations (40,000 runs of 300 years in memory, each
// measured against the synthetic observations), on the threads given.
#include <benchmark/benchmark.h>

#include <string>

#include "fileio.h"
#include "mcmc.h"
#include "modeldata.h"
#include "observations.h"
#include "uncertainty.h"

namespace {

using namespace simvane;

// Arguments: the solver (0 RK4, 1 CVODE at its default tolerances) and the
// worker threads.
void BM_ForestEnsemble(benchmark::State& state) {
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, SIMVANE_EXAMPLES "/forest.par", resid);
    md.DriverFilename = SIMVANE_EXAMPLES "/constant.drr";
    md.time_start = 1;
    md.time_stop = 300;
    if (state.range(0) == 1) md.options.Solver.kind = SolverKind::CVODE;
    const ObservationSet obs = ReadObservationsFile(md, SIMVANE_EXAMPLES "/forest-obs.csv");
    const SamplingPlan plan = ReadSamplingPlan(
        R"({"sampler": "ensemble", "walkers": 20, "iterations": 2000, "burn_in": 500,
            "parameters": {"CWto": {"range": [0.01, 0.25], "scale": "log"},
                           "aTII": {"range": [0.002, 0.05], "scale": "log"},
                           "toL": [0.1, 1.5], "Pmax": {"change_percent": 50}}})",
        md);
    BatchSettings settings;
    settings.threads = static_cast<int>(state.range(1));
    McmcChains chains;
    const ProcessGroup alone;
    for (auto _ : state) {
        ModelLikelihood likelihood(md, obs, plan.targets, settings, alone);
        McmcObserver quiet;
        chains = SampleChains(plan.factors, likelihood.Groups(), StartFromFactors(plan.factors),
                              plan.settings, likelihood.Function(), quiet);
    }
    state.counters["runs"] = static_cast<double>(chains.evaluations);
    state.counters["failed"] = static_cast<double>(chains.failures);
    state.counters["acceptance"] = chains.Acceptance();
}
BENCHMARK(BM_ForestEnsemble)
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
