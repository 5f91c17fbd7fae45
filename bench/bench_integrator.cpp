// Integrator overhead: one run step (ODEIntegrator over one time step) on a
// system whose derivatives cost next to nothing, so what is measured is the
// integrator's own arithmetic, checks and copies. The driver table carries
// names of catalogue length, as the model's does, since a pass copies it.
#include <benchmark/benchmark.h>

#include <string>

#include "integrator.h"

namespace {

using namespace simvane;

class LinearSystem : public DerivativeSystem {
public:
    void Derivs(double, double, const drivearray& tdrive, const YValueArray& y,
                YValueArray& dydt) override {
        for (int i = 1; i <= NumState; ++i) dydt[i] = -0.01 * i * y[i] + tdrive[1].value;
    }
    void DriversAt(double drt, drivearray& table) override { table[1].value = 1e-3 * drt; }
    std::string StateName(int index) const override { return "state " + std::to_string(index); }
};

void BM_RunStep(benchmark::State& state) {
    LinearSystem sys;
    drivearray drive;
    for (int i = 1; i <= NumDrive; ++i) {
        drive[i].name = "Photosynthetically active radiation " + std::to_string(i);
        drive[i].units = "mol m-2 yr-1";
        drive[i].symbol = "PAR" + std::to_string(i);
    }
    YValueArray y;
    for (int i = 1; i <= NumState; ++i) y[i] = i;
    double stepGuess = 1;
    double time = 0;
    for (auto _ : state) {
        int nok = 0;
        int nbad = 0;
        ODEIntegrator(sys, y, NumState, time, time + 1, time, 1e-4, stepGuess, 1e-6, nok, nbad,
                      drive, 1);
        time += 1;
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_RunStep);

}  // namespace

BENCHMARK_MAIN();
