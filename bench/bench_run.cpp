// A 100,000-step run of the forest example (time step 1, a row every step,
// written to the file) and loading that file back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"

using namespace simvane;

namespace {

// Both benchmarks share this one file: BM_Run100kSteps rewrites it on every iteration, and
// BM_LoadFullTable writes it in its setup run, reads it while timed, then removes it.
const std::string OutFile =
    (std::filesystem::temp_directory_path() / "simvane_bench_run.out").string();

// Sets up the forest example with constant drivers, a start time of 1 and the given stop time; the
// results store takes its layout last, from the model data as loaded.
void PrepareRun(ModelData& md, ResultsStore& results, double stop) {
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
    md.DriverFilename = std::string(SIMVANE_EXAMPLES) + "/constant.drr";
    md.OutFilename = OutFile;
    md.time_start = 1;
    md.time_stop = stop;
    results.Layout(md);
}

void BM_Run100kSteps(benchmark::State& state) {
    for (auto _ : state) {
        // Allocation, file loading and the layout stay outside the timing, so each iteration times
        // only the run itself.
        state.PauseTiming();
        auto md = std::make_unique<ModelData>();
        auto results = std::make_unique<ResultsStore>();
        PrepareRun(*md, *results, 100000);
        RunController controller(*md, *results);
        RunObserver quiet;
        state.ResumeTiming();
        controller.BtnRunClick(quiet);
    }
}
BENCHMARK(BM_Run100kSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadFullTable(benchmark::State& state) {
    // A file of 99,997 data rows: a run that stays just under the row limit.
    {
        auto md = std::make_unique<ModelData>();
        auto results = std::make_unique<ResultsStore>();
        PrepareRun(*md, *results, 99996);
        RunController controller(*md, *results);
        RunObserver quiet;
        controller.BtnRunClick(quiet);
    }
    auto md = std::make_unique<ModelData>();
    auto results = std::make_unique<ResultsStore>();
    // This short run's setup only gives the store its layout for the load; no run is made here.
    PrepareRun(*md, *results, 2);
    for (auto _ : state) {
        results->LoadOutputFile(*md, OutFile);
        benchmark::DoNotOptimize(results->RowCount());
    }
    state.counters["rows"] = results->DataRows();
    std::remove(OutFile.c_str());
}
BENCHMARK(BM_LoadFullTable)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
