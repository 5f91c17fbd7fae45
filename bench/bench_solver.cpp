// The stiff solver against the step-doubling RK4 on long runs: the forest
// example with constant drivers from year 1, a row every 100 years kept in
// memory (no file), RK4 at time step 1 against CVODE at its default
// tolerances (relative 1e-6, absolute 1e-8) on the same schedule. The two
// runs are timed in turns (RK4, CVODE, RK4, ...) in one process, so that a
// machine whose speed drifts affects both; the figure is the median of the
// pairwise ratios of process CPU time. Also reports the median CPU seconds
// of each and CVODE's internal steps and derivative evaluations.
//
//   bench_solver [--rounds N] [--profile cvode|rk4 YEARS]
//
// --profile repeats only the one solver's run (for a profiler) and prints
// nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "solver.h"
#include "timed_driver.h"

using simvane::bench::CpuSeconds;
using simvane::bench::Median;

namespace {

using namespace simvane;

struct Timed {
    double seconds;
    RunStatistics statistics;
};

Timed TimeRun(double stop, SolverKind kind) {
    auto md = std::make_unique<ModelData>();
    auto results = std::make_unique<ResultsStore>();
    InitModelData(*md);
    double resid = 0;
    LoadParamFileWhole(*md, SIMVANE_EXAMPLES "/forest.par", resid);
    md->DriverFilename = SIMVANE_EXAMPLES "/constant.drr";
    md->time_start = 1;
    md->time_stop = stop;
    md->options.RunOptions.OutputStep = 100;
    md->options.RunOptions.OutputFile = false;
    md->options.Solver.kind = kind;
    results->Layout(*md);
    RunController controller(*md, *results);
    RunObserver quiet;
    const double start = CpuSeconds();
    controller.BtnRunClick(quiet);
    return {CpuSeconds() - start, controller.LastRun().statistics};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    for (int i = 1; i + 2 < argc; ++i)
        if (std::strcmp(argv[i], "--profile") == 0) {
            const SolverKind kind =
                std::strcmp(argv[i + 1], "rk4") == 0 ? SolverKind::RK4 : SolverKind::CVODE;
            for (int r = 0; r < rounds; ++r) TimeRun(std::atof(argv[i + 2]), kind);
            return 0;
        }

    std::printf(
        "forest example, constant drivers, a row every 100 years in memory; "
        "process CPU seconds, median of %d runs in turns\n",
        rounds);
    std::printf("%-8s %11s %11s %10s %12s %12s\n", "years", "RK4 (dt 1)", "CVODE", "RK4/CVODE",
                "CVODE steps", "evaluations");
    for (const double years : {10000.0, 100000.0}) {
        std::vector<double> rk4, cvode, ratios;
        RunStatistics counts;
        for (int r = 0; r < rounds; ++r) {
            const Timed a = TimeRun(years, SolverKind::RK4);
            const Timed b = TimeRun(years, SolverKind::CVODE);
            rk4.push_back(a.seconds);
            cvode.push_back(b.seconds);
            ratios.push_back(a.seconds / b.seconds);
            counts = b.statistics;
        }
        std::printf("%-8.0f %11.4f %11.4f %10.1f %12lld %12lld\n", years, Median(rk4),
                    Median(cvode), Median(ratios), static_cast<long long>(counts.steps),
                    static_cast<long long>(counts.derivative_evaluations));
    }
    return 0;
}
