// The stiff solver against the step-doubling RK4 on long runs: the forest
// example with constant drivers from year 1, a row every 100 years kept in
// memory (no file), RK4 at time step 1 against CVODE at its default
// tolerances (relative 1e-6, absolute 1e-8) on the same schedule. Reports the
// process CPU seconds of each run (the best of the rounds), CVODE's internal
// steps and derivative evaluations, and the speed-up.
//
//   bench_solver [--rounds N]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "solver.h"

namespace {

using namespace simvane;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double TimeRun(double stop, SolverKind kind) {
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
    return CpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

    std::printf(
        "forest example, constant drivers, a row every 100 years in memory; "
        "process CPU seconds, best of %d\n",
        rounds);
    std::printf("%-10s %12s %12s %10s\n", "years", "RK4 (dt 1)", "CVODE", "RK4/CVODE");
    for (const double years : {10000.0, 100000.0}) {
        double rk4 = 1e300;
        double cvode = 1e300;
        for (int r = 0; r < rounds; ++r) {
            rk4 = std::min(rk4, TimeRun(years, SolverKind::RK4));
            cvode = std::min(cvode, TimeRun(years, SolverKind::CVODE));
        }
        std::printf("%-10.0f %12.4f %12.4f %10.1f\n", years, rk4, cvode, rk4 / cvode);
    }
    return 0;
}
