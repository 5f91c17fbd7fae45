// The stiff solver against the step-doubling RK4 on the forest example:
// the same rows at the same times, the drivers' steps, ramps, replays and
// resets honoured, and a fault in the equations ending the run with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "solver.h"
#include "tempfolder.h"

namespace simvane {
namespace {

class NoMessages : public RunObserver {
public:
    void ErrorMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

constexpr int FirstState = 1 + NumDrive;  // the columns: time, drivers, states, processes

// One run of the forest example kept in memory.
struct ForestRun {
    std::string drivers = "constant.drr";
    double stop = 1000;
    double timeStep = 1;
    double outputStep = 100;
    SolverKind solver = SolverKind::RK4;
    void (*setup)(ModelData&) = nullptr;
    RunObserver* observer = nullptr;  // none: a quiet run that fails the test on a message
};

class SolverTest : public testing::Test {
protected:
    ResultsStore& Run(const ForestRun& r) {
        auto& md = *models_.emplace_back(std::make_unique<ModelData>());
        auto& results = *stores_.emplace_back(std::make_unique<ResultsStore>());
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
        md.DriverFilename = r.drivers.find('/') == std::string::npos
                                ? std::string(SIMVANE_EXAMPLES) + "/" + r.drivers
                                : r.drivers;
        md.time_start = 1;
        md.time_stop = r.stop;
        TRunOptions& ro = md.options.RunOptions;
        ro.Time_step = ro.DiscreteStep = r.timeStep;
        ro.OutputStep = r.outputStep;
        ro.OutputFile = false;
        md.options.Solver.kind = r.solver;
        if (r.setup) r.setup(md);
        results.Layout(md);
        NoMessages quiet;
        RunController(md, results).BtnRunClick(r.observer ? *r.observer : quiet);
        return results;
    }

    // Every row at the same time, its drivers the same to the bit and its
    // states within `relative` of each other.
    static void ExpectSameRows(const ResultsStore& a, const ResultsStore& b, double relative) {
        ASSERT_EQ(a.RowCount(), b.RowCount());
        ASSERT_GT(a.RowCount(), FirstRow);
        for (int row = FirstRow; row < a.RowCount(); ++row) {
            ASSERT_EQ(a.CellDouble(0, row), b.CellDouble(0, row));
            for (int c = 1; c < FirstState; ++c)
                EXPECT_EQ(a.CellDouble(c, row), b.CellDouble(c, row))
                    << "driver " << c << " at " << a.Cell(0, row);
            for (int c = FirstState; c < FirstState + NumState; ++c) {
                const double x = a.CellDouble(c, row);
                const double y = b.CellDouble(c, row);
                EXPECT_LE(std::fabs(x - y), relative * std::max(std::fabs(x), 1e-6))
                    << a.HeaderCell(c, 1) << " at " << a.Cell(0, row) << ": " << x << " " << y;
            }
        }
    }

    const ResultsStore& LastResults() const { return *stores_.back(); }
    const ModelData& LastModel() const { return *models_.back(); }

    TempFolder folder;

private:
    std::vector<std::unique_ptr<ModelData>> models_;
    std::vector<std::unique_ptr<ResultsStore>> stores_;
};

// At the default tolerances every state of the examples over 1,000 years
// stays within 1e-4 of RK4 at a time step of 0.01, on the same schedule.
TEST_F(SolverTest, FollowsFineRk4OnEveryExample) {
    for (const char* drivers : {"constant.drr", "step.drr", "ramp.drr", "forcing.drr"}) {
        SCOPED_TRACE(drivers);
        const ResultsStore& rk4 = Run({drivers, 1000, 0.01, 100, SolverKind::RK4});
        const ResultsStore& cvode = Run({drivers, 1000, 0.01, 100, SolverKind::CVODE});
        ExpectSameRows(rk4, cvode, 1e-4);
    }
}

// Rows every year around the driver events: a step at 300 (step.drr), a
// ramp's corners at 200 and 600, the file replayed every 350 years, states
// flagged Reset set back every 100 years, held states, forcing.
TEST_F(SolverTest, HonoursDriverEventsResetsHoldsAndForcing) {
    struct Case {
        const char* name;
        const char* drivers;
        void (*setup)(ModelData&);
    };
    const Case cases[] = {
        {"a step", "step.drr", nullptr},
        {"a ramp", "ramp.drr", nullptr},
        {"forcing", "forcing.drr", nullptr},
        {"replayed drivers", "step.drr",
         [](ModelData& md) {
             md.options.RunOptions.RepeatDrivers = true;
             md.options.RunOptions.RepeatDriveTime = 350;
         }},
        {"resets", "constant.drr",
         [](ModelData& md) {
             md.options.RunOptions.ResetStates = true;
             md.options.RunOptions.ResetStateTime = 100;
             md.stat[1].Reset = true;   // Vegetation C
             md.stat[16].Reset = true;  // Available N
         }},
        {"held states", "step.drr",
         [](ModelData& md) {
             md.options.RunOptions.HoldStatesConstant = true;
             md.stat[2].HoldConstant = true;
             md.stat[17].HoldConstant = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResultsStore& rk4 = Run({c.drivers, 700, 0.01, 1, SolverKind::RK4, c.setup});
        const ResultsStore& cvode = Run({c.drivers, 700, 0.01, 1, SolverKind::CVODE, c.setup});
        ExpectSameRows(rk4, cvode, 1e-4);
    }
}

void RepeatEvery350(ModelData& md) {
    md.options.RunOptions.RepeatDrivers = true;
    md.options.RunOptions.RepeatDriveTime = 350;
}

// Rows from year 150: forcing begins (year 200) between two of them.
void FromYear150(ModelData& md) {
    md.options.RunOptions.OutputOffset = 150;
}

// Between stored rows the solver leaves the states out; what it stores must
// not depend on that: the rows every 100 years are those of a run that
// stores a row every year, to the bit, across driver steps, ramps, forcing
// (also where it begins between two rows) and replays.
TEST_F(SolverTest, RowsDoNotDependOnHowOftenTheyAreStored) {
    struct Case {
        const char* drivers;
        void (*setup)(ModelData&);
    };
    for (const Case& c : {Case{"constant.drr", nullptr}, Case{"step.drr", nullptr},
                          Case{"ramp.drr", nullptr}, Case{"forcing.drr", nullptr},
                          Case{"step.drr", RepeatEvery350}, Case{"forcing.drr", FromYear150}}) {
        SCOPED_TRACE(c.drivers);
        const ResultsStore& sparse = Run({c.drivers, 1000, 1, 100, SolverKind::CVODE, c.setup});
        const ResultsStore& dense = Run({c.drivers, 1000, 1, 1, SolverKind::CVODE, c.setup});
        ASSERT_GE(sparse.RowCount(), FirstRow + 9);
        const double first = dense.CellDouble(0, FirstRow);
        for (int row = FirstRow; row < sparse.RowCount(); ++row) {
            const int same = FirstRow + static_cast<int>(sparse.CellDouble(0, row) - first);
            ASSERT_EQ(sparse.CellDouble(0, row), dense.CellDouble(0, same));
            for (int col = 1; col < sparse.ColCount(); ++col)
                EXPECT_EQ(sparse.CellDouble(col, row), dense.CellDouble(col, same))
                    << sparse.HeaderCell(col, 1) << " at " << sparse.Cell(0, row);
        }
    }
}

class CancelAfter : public NoMessages {
public:
    explicit CancelAfter(int steps) : steps_(steps) {}
    void ProcessEvents(ModelData& md) override {
        if (--steps_ == 0) md.StopRun = true;
    }

private:
    int steps_;
};

// A cancel between two stored rows leaves the states of the step it ended
// at, as a run that stored every step leaves them.
TEST_F(SolverTest, ACancelBetweenRowsLeavesThatStepsStates) {
    CancelAfter sparseCancel(150);
    CancelAfter denseCancel(150);
    Run({"step.drr", 1000, 1, 100, SolverKind::CVODE, nullptr, &sparseCancel});
    const statearray sparse = LastModel().stat;
    Run({"step.drr", 1000, 1, 1, SolverKind::CVODE, nullptr, &denseCancel});
    const statearray dense = LastModel().stat;
    for (int i = 1; i <= NumState; ++i) EXPECT_EQ(sparse[i].value, dense[i].value) << i;
}

// DOM deposition of 1e308 from year 50: from there on the equations
// overflow in every step CVODE tries.
TEST_F(SolverTest, APersistingFaultEndsTheRunWithItsMessage) {
    const std::string drivers = folder.File("flood.drr");
    {
        std::ifstream in(std::string(SIMVANE_EXAMPLES) + "/constant.drr", std::ios::binary);
        std::string names, units;
        std::getline(in, names);
        std::getline(in, units);
        std::ofstream(drivers, std::ios::binary)
            << names << "\n"
            << units << "\n"
            << "0, 150, 1, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n"
            << "50, 150, 1, 0.1, 1e308, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n";
    }
    for (const SolverKind kind : {SolverKind::RK4, SolverKind::CVODE}) {
        SCOPED_TRACE(SolverName(kind));
        try {
            Run({drivers, 100, 1, 1, kind});
            ADD_FAILURE() << "the run went through";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Floating point overflow");
        }
        EXPECT_EQ(LastResults().RowCount(), FirstRow + 50) << "rows before the fault";
    }
}

}  // namespace
}  // namespace simvane
