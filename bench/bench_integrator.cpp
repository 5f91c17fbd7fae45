// One run step (ODEIntegrator over one time step): on a system whose
// derivatives cost next to nothing, so that the integrator's own arithmetic,
// checks and copies show (the driver table carries names of catalogue length,
// as the model's does, since a pass copies it), and on the model itself.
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

class QuietSink : public MessageSink {
public:
    void ErrorMessage(const std::string&) override {}
};

// The forest example with constant drivers, stepped as a run steps it.
void BM_ModelRunStep(benchmark::State& state) {
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, SIMVANE_EXAMPLES "/forest.par", resid);
    QuietSink sink;
    OpenDriverFile(md, SIMVANE_EXAMPLES "/constant.drr", md.ModelDef.numdrive, md.drive,
                   TAction::flRead, sink);
    md.walk.last_time = 0;
    md.walk.next_time = 0;
    md.time_stop = 1e9;
    ModelSystem sys(md);
    YValueArray y;
    for (int i = 1; i <= NumState; ++i) y[i] = md.stat[i].value;
    double stepGuess = 1;
    double time = 1;
    for (auto _ : state) {
        int nok = 0;
        int nbad = 0;
        ODEIntegrator(sys, y, NumState, time, time + 1, time, 1e-4, stepGuess, 1e-6, nok, nbad,
                      md.drive, 1);
        time += 1;
        benchmark::DoNotOptimize(y);
    }
    CloseDriverFile(md);
}
BENCHMARK(BM_ModelRunStep);

}  // namespace

BENCHMARK_MAIN();
