// One evaluation of the model: Processes on the tables, and Derivs as the
// integrator calls it (eleven times per step).
#include <benchmark/benchmark.h>

#include "equations.h"
#include "modeldata.h"

namespace {

using namespace simvane;

// A temperate forest, parameters and states in catalogue order.
constexpr double kParams[NumParam] = {
    0.5,  1000, 0.3,  0.02,  0.002, 0.01,  0.002,  0.0002, 0.001, 31536000, 1.2e-4, 6e-7,
    0.5,  100,  0.1,  1,     0.01,  0.1,   15,     0.01,   0.02,  1e-8,     20000,  0.5,
    0.01, 0.5,  0.01, 0.001, 0.008, 0.001, 0.0001, 0.0008, 0.25,  1,        1,      1,
    1,    1,    0.05, 200,   2000,  0.01,  0.5,    10,     0.01,  0.05,     100,    0.1,
    1e-4, 0.05, 0.05, 0.5,   0.01,  0.005, 0.1,    0.05,   30,    1e-5,     1,      1e-8};
// The array is sized NumState. Fewer initialisers would leave the remaining states at zero, and
// more would not compile. The same holds for kParams and NumParam.
constexpr double kStates[NumState] = {10000, 60,  6,  0.4,  0.3, 0.3, 2000, 10, 1,
                                      8000,  400, 40, 5000, 500, 50,  1,    0.1};

// InitModelData runs first and is then overwritten. Parameters and states are copied from the
// 0-based tables into the 1-based catalogue, so entry i takes element i-1. The four drivers are
// set directly, with no driver file.
void Forest(ModelData& md) {
    InitModelData(md);
    for (int i = 1; i <= NumParam; ++i) md.par[i].value = kParams[i - 1];
    for (int i = 1; i <= NumState; ++i) md.stat[i].value = kStates[i - 1];
    md.drive[1].value = 400;
    md.drive[2].value = 1;
    md.drive[3].value = 0.05;
    md.drive[4].value = 2;
}

void BM_Processes(benchmark::State& state) {
    ModelData md;
    Forest(md);
    for (auto _ : state) {
        // The inputs are the same on every iteration, so each iteration evaluates the identical
        // state. DoNotOptimize on md.proc keeps the result from being dropped.
        Processes(0, 1, md.drive, md.par, md.stat, md.proc, false, false);
        benchmark::DoNotOptimize(md.proc);
    }
}
BENCHMARK(BM_Processes);

void BM_Derivs(benchmark::State& state) {
    ModelData md;
    Forest(md);
    YValueArray y;
    for (int i = 1; i <= NumState; ++i) y[i] = md.stat[i].value;
    YValueArray dydt;
    for (auto _ : state) {
        // y is filled from the states once, before timing, and Derivs writes its output into dydt.
        Derivs(0, 1, md.drive, md.par, md.stat, false, y, dydt);
        benchmark::DoNotOptimize(dydt);
    }
}
BENCHMARK(BM_Derivs);

}  // namespace

BENCHMARK_MAIN();
