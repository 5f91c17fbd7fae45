// A 1,000-year run of the forest example kept in memory (time step 1, a row
// every year): the run that python/bench/bench_overhead.py makes from Python,
// to tell what the package adds to the core.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"

using namespace simvane;

namespace {

void BM_Run1000YearsInMemory(benchmark::State& state) {
    for (auto _ : state) {
        auto md = std::make_unique<ModelData>();
        auto results = std::make_unique<ResultsStore>();
        InitModelData(*md);
        double resid = 0;
        LoadParamFileWhole(*md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
        md->DriverFilename = std::string(SIMVANE_EXAMPLES) + "/constant.drr";
        md->time_start = 1;
        md->time_stop = 1000;
        results->Layout(*md);
        RunInMemory(*md, *results);
        benchmark::DoNotOptimize(results->DataRows());
    }
}
BENCHMARK(BM_Run1000YearsInMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
