// What a mass balance costs a run: the forest example over 10,000 years
// (time step 1, no output file) without and with the budget's accounting.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "budget.h"
#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "study.h"

using namespace simvane;

namespace {

// Argument 0 runs the model plainly and argument 1 passes a BudgetAccounting to the run, so the
// two rows differ only in the budget's accounting.
void BM_Run10kYears(benchmark::State& state) {
    const bool withBudget = state.range(0) != 0;
    for (auto _ : state) {
        // The clock is paused while each iteration builds fresh model data, loads the parameter
        // file and makes a new controller and accounting, so only the run call itself is timed.
        state.PauseTiming();
        auto md = std::make_unique<ModelData>();
        InitModelData(*md);
        double resid = 0;
        LoadParamFileWhole(*md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
        md->DriverFilename = std::string(SIMVANE_EXAMPLES) + "/step.drr";
        md->time_start = 1;
        md->time_stop = 10000;
        md->options.RunOptions.OutputFile = false;
        const std::vector<PlanOutput> none;
        OutputSummaries rows(none);
        RunController controller(*md, rows);
        BudgetAccounting accounting;
        RunObserver quiet;
        state.ResumeTiming();
        if (withBudget)
            controller.BtnRunClick(quiet, accounting);
        else
            controller.BtnRunClick(quiet);
        benchmark::DoNotOptimize(accounting.Budget().Snapshots());
    }
}
// ArgName labels the rows "budget:0" and "budget:1". Each argument runs exactly five iterations,
// reported in milliseconds.
BENCHMARK(BM_Run10kYears)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("budget")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
