// Studies of the forest example, 1,000-year runs (time step 1): what a study
// adds to each run, the throughput on 1 and 2 threads, and the Morris
// screening of every parameter.
//
//   BM_RunAlone         one run as the Run button makes it, rows in the results
//                       store, no output file
//   BM_SameRunAsVariant the same run a thousand times as the variants of one
//                       study; per_run against BM_RunAlone is the overhead
//   BM_Morris60         r = 10 trajectories over all 60 parameters (610 runs)
//
// Wall times, and the CPU time of the whole process (all threads), which
// shows the cost of the work apart from how busy the machine is.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "batch.h"
#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "study.h"
#include "studyplan.h"

using namespace simvane;

namespace {

std::unique_ptr<ModelData> Forest() {
    auto md = std::make_unique<ModelData>();
    InitModelData(*md);
    double resid = 0;
    LoadParamFileWhole(*md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
    md->DriverFilename = std::string(SIMVANE_EXAMPLES) + "/constant.drr";
    md->time_start = 1;
    md->time_stop = 1000;
    md->options.RunOptions.OutputFile = false;
    return md;
}

const char* const Outputs =
    R"("outputs": [{"variable": "BC"}, {"variable": "NPP", "summary": "mean", "from": 900}])";

void BM_RunAlone(benchmark::State& state) {
    const auto base = Forest();
    auto md = std::make_unique<ModelData>();
    ResultsStore store;
    store.Layout(*base);
    RunObserver quiet;
    for (auto _ : state) {
        state.PauseTiming();
        CopyRunSetup(*base, *md);
        state.ResumeTiming();
        RunController controller(*md, store);
        controller.BtnRunClick(quiet);
    }
    state.counters["per_run"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunAlone)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A grid whose every value is the parameter's own: a thousand copies of the
// run alone.
void BM_SameRunAsVariant(benchmark::State& state) {
    const auto md = Forest();
    std::string values;
    for (int i = 0; i < 1000; ++i) values += (i ? ", " : "") + std::to_string(md->par[1].value);
    const StudyPlan plan =
        ReadStudyPlan(std::string(R"({"method": "grid", "parameters": {"qC": {"values": [)") +
                          values + "]}}, " + Outputs + "}",
                      *md);
    BatchSettings settings;
    settings.threads = static_cast<int>(state.range(0));
    BatchObserver quiet;
    std::size_t done = 0;
    for (auto _ : state) done = RunStudy(plan, *md, quiet, settings).runs.Count(JobStatus::Done);
    if (done != 1000) state.SkipWithError("a variant failed");
    state.counters["per_run"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SameRunAsVariant)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Morris60(benchmark::State& state) {
    const auto md = Forest();
    const StudyPlan plan = ReadStudyPlan(
        std::string(R"({"method": "morris", "parameters": "all", "trajectories": 10, )") + Outputs +
            "}",
        *md);
    BatchSettings settings;
    settings.threads = static_cast<int>(state.range(0));
    BatchObserver quiet;
    for (auto _ : state) {
        const StudyResult result = RunStudy(plan, *md, quiet, settings);
        state.counters["runs"] = static_cast<double>(result.runs.outputs.Rows());
        state.counters["failed"] = static_cast<double>(result.runs.Count(JobStatus::Failed));
    }
}
BENCHMARK(BM_Morris60)
    ->ArgName("threads")
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
