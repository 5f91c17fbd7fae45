// Calibration of the forest example against its synthetic observations: one
// evaluation (a 100-year run in memory and its fit), and whole searches on
// one and on two worker threads.
#include <benchmark/benchmark.h>

#include <string>

#include "calibplan.h"
#include "calibration.h"
#include "fileio.h"
#include "modeldata.h"
#include "observations.h"

namespace {

using namespace simvane;

struct Example {
    ModelData md;
    ObservationSet obs;
    CalibrationPlan plan;

    Example() {
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, SIMVANE_EXAMPLES "/forest.par", resid);
        md.DriverFilename = SIMVANE_EXAMPLES "/constant.drr";
        md.time_start = 1;
        md.time_stop = 100;
        obs = ReadObservationsFile(md, SIMVANE_EXAMPLES "/forest-obs.csv");
        plan = ReadCalibrationPlanFile(SIMVANE_EXAMPLES "/forest-fit.json", md);
        // The runs use the plan's solver, as the command line's calibration does.
        if (plan.solver) md.options.Solver = *plan.solver;
    }
};

void BM_ModelEvaluation(benchmark::State& state) {
    Example ex;
    auto objective = ModelObjective(ex.md, ex.obs, ex.plan.targets)();
    std::vector<double> x;
    for (const CalibrationFactor& f : ex.plan.factors) x.push_back(f.start);
    std::vector<double> residuals;
    for (auto _ : state) benchmark::DoNotOptimize(objective->Evaluate(x, &residuals));
}
BENCHMARK(BM_ModelEvaluation)->Unit(benchmark::kMillisecond);

// Arguments: the method (0 BOBYQA, 1 multi-start of 30 samples and 3 starts)
// and the worker threads.
void BM_Calibrate(benchmark::State& state) {
    Example ex;
    CalibrationSettings settings = ex.plan.settings;
    if (state.range(0) == 1) {
        settings.method = CalibrationMethod::MultiStart;
        settings.samples = 30;
        settings.starts = 3;
    }
    settings.jobs = static_cast<int>(state.range(1));
    int evaluations = 0;
    for (auto _ : state) {
        const CalibrationResult r =
            Calibrate(ModelObjective(ex.md, ex.obs, ex.plan.targets), ex.plan.factors, settings);
        evaluations = r.evaluations;
    }
    state.counters["evaluations"] = evaluations;
}
BENCHMARK(BM_Calibrate)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
