// The mass balance and flux budget: the classification of the fluxes against
// the equations, closure on the example runs, the terms of change outside the
// equations, period budgets and the solver's statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "budget.h"
#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "tempfolder.h"

namespace simvane {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Example(const std::string& name) {
    return std::string(SIMVANE_EXAMPLES) + "/" + name;
}

TEST(BudgetFluxes, EveryDerivativeIsTheSignedSumOfItsFluxes) {
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Example("forest.par"), resid);
    const ModelEquations eq(md.par, md.stat, false);
    const auto fluxes = BudgetFluxes();

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        double y[NumState];
        for (int i = 0; i < NumState; ++i) y[i] = std::exp(8 * unit(rng) - 2);
        double d[NumDrive] = {};
        d[0] = 300 * unit(rng);  // light
        d[1] = 3 * unit(rng);    // N deposition
        d[2] = 0.3 * unit(rng);  // P deposition
        d[3] = 50 * unit(rng);   // DOM deposition, which no example has
        double dydt[NumState];
        double processes[NumModelProcess];
        eq.Derivs(d, y, dydt, processes, 0);
        FluxValues flux;
        EvaluateFluxes(eq.Params(), d, processes, flux);

        for (int state = 1; state <= NumState; ++state) {
            double net = 0;
            double scale = 0;
            for (std::size_t f = 0; f < fluxes.size(); ++f) {
                if (fluxes[f].to == state) net += flux[f];
                if (fluxes[f].from == state) net -= flux[f];
                if (fluxes[f].to == state || fluxes[f].from == state)
                    scale = std::max(scale, std::fabs(flux[f]));
            }
            Element e;
            if (!PoolElement(state, e)) {
                EXPECT_EQ(scale, 0) << "an effort state has a flux";
                continue;
            }
            EXPECT_NEAR(dydt[state - 1], net, 1e-13 * scale)
                << md.stat[state].symbol << " in trial " << trial;
        }
    }
    // A flux moves one element between two different places, at least one a pool of it.
    for (const BudgetFlux& f : fluxes) {
        EXPECT_NE(f.from, f.to) << f.symbol;
        for (int end : {f.from, f.to}) {
            Element e;
            if (end != Outside) {
                EXPECT_TRUE(PoolElement(end, e) && e == f.element) << f.symbol;
            }
        }
    }
}

// One run of the forest with or without a budget.
class BudgetRun : public testing::Test {
protected:
    void SetUp() override {
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, Example("forest.par"), resid);
        md.DriverFilename = Example("constant.drr");
        md.OutFilename = folder.File("run.out");
        md.time_start = 1;
        md.time_stop = 1000;
        md.options.RunOptions.OutputFile = false;
        results.Layout(md);
    }

    RunStatistics Run(bool withBudget) {
        RunController controller(md, results);
        RunObserver observer;
        if (withBudget)
            controller.BtnRunClick(observer, accounting);
        else
            controller.BtnRunClick(observer);
        return controller.LastRun().statistics;
    }

    static void ExpectCloses(const PeriodBudget& p, double tolerance) {
        for (Element e : AllElements) {
            const ElementBalance b = p.Balance(e);
            EXPECT_LT(b.RelativeError(), tolerance)
                << ElementName(e) << ": change " << b.Change() << ", accounted " << b.Accounted();
        }
        for (int state = 1; state <= NumState; ++state) {
            Element e;
            if (!PoolElement(state, e)) continue;
            const PoolBudget pool = p.Pool(state);
            EXPECT_LE(std::fabs(pool.Error()),
                      tolerance * std::max({std::fabs(pool.start), std::fabs(pool.end), pool.in,
                                            pool.out, 1e-300}))
                << "pool " << state;
        }
    }

    TempFolder folder;
    ModelData md;
    ResultsStore results;
    BudgetAccounting accounting;
};

TEST_F(BudgetRun, TheExamplesCloseAndKeepEveryNumberAndStatistic) {
    for (const char* drivers : {"constant.drr", "step.drr", "ramp.drr", "forcing.drr"}) {
        SCOPED_TRACE(drivers);
        md.DriverFilename = Example(drivers);
        const statearray initial = md.stat;
        const RunStatistics plain = Run(false);
        std::vector<std::string> plainCells;
        for (int row = FirstRow; row < results.RowCount(); ++row)
            for (int col = 0; col < results.ColCount(); ++col)
                plainCells.push_back(results.Cell(col, row));

        md.stat = initial;
        const RunStatistics budgeted = Run(true);
        std::vector<std::string> cells;
        for (int row = FirstRow; row < results.RowCount(); ++row)
            for (int col = 0; col < results.ColCount(); ++col)
                cells.push_back(results.Cell(col, row));
        EXPECT_EQ(cells, plainCells);
        EXPECT_EQ(budgeted, plain);
        // Every accepted step evaluates its start and one pass of ten; every
        // rejected pass ten more (none of these runs divides by zero).
        EXPECT_EQ(plain.derivative_evaluations, 11 * plain.steps + 10 * plain.rejected_steps);
        EXPECT_GE(plain.steps, 1000);
        EXPECT_GT(plain.smallest_step, 0);
        EXPECT_LE(plain.smallest_step, 1);

        ASSERT_TRUE(accounting.Refusal().empty());
        const PeriodBudget whole = accounting.Budget().WholeRun();
        EXPECT_EQ(whole.start, 1);
        EXPECT_EQ(whole.end, 1001);
        ExpectCloses(whole, 1e-9);
        // The run's end states are the budget's.
        for (int i = 1; i <= NumState; ++i) EXPECT_EQ(whole.endStates[i - 1], md.stat[i].value);
        const ElementBalance carbon = whole.Balance(Element::Carbon);
        EXPECT_GT(carbon.inputs, 1e6);  // a thousand years of uptake
        md.stat = initial;
    }
}

TEST_F(BudgetRun, ForcingIsItsOwnTermOfTheForcedPool) {
    md.DriverFilename = Example("forcing.drr");
    Run(true);
    const PeriodBudget whole = accounting.Budget().WholeRun();
    ExpectCloses(whole, 1e-9);
    const auto& forcing = whole.outside[static_cast<std::size_t>(OutsideTerm::Forcing)];
    for (int i = 1; i <= NumState; ++i) {
        if (i == 16) {
            EXPECT_GT(std::fabs(forcing[i - 1]), 1) << "EN is forced from year 200 to 400";
        } else {
            EXPECT_EQ(forcing[i - 1], 0) << md.stat[i].symbol;
        }
    }
    // Outside the forced years nothing is forced.
    const PeriodBudget before = accounting.Budget().Period(1, 199);
    for (double f : before.outside[static_cast<std::size_t>(OutsideTerm::Forcing)]) EXPECT_EQ(f, 0);
    const PeriodBudget during = accounting.Budget().Period(250, 350);
    EXPECT_NE(during.Pool(16).outside[static_cast<std::size_t>(OutsideTerm::Forcing)], 0);
    // The forced pool holds its driver's value at both ends, so its budget
    // over the forced years puts everything the fluxes did into the forcing term.
    EXPECT_EQ(during.startStates[15], 2);
    EXPECT_EQ(during.endStates[15], 2);
    const PoolBudget en = during.Pool(16);
    EXPECT_NEAR(en.outside[static_cast<std::size_t>(OutsideTerm::Forcing)], en.out - en.in,
                1e-9 * std::max(en.in, en.out));
}

TEST_F(BudgetRun, CorrectionsResetsAndHeldStatesAreTermsOfTheirOwn) {
    md.time_stop = 100;
    // SOM1 P starts negative: the first evaluation sets it to 0.
    md.stat[12].value = -2;
    // SOM2 C returns to its start every 10 years; SOM1 C is held.
    md.stat[13].Reset = true;
    md.stat[10].HoldConstant = true;
    TRunOptions& ro = md.options.RunOptions;
    ro.NormalRun = false;
    ro.ResetStates = true;
    ro.ResetStateTime = 10;
    ro.HoldStatesConstant = true;
    Run(true);
    const PeriodBudget whole = accounting.Budget().WholeRun();
    ExpectCloses(whole, 1e-9);

    const auto term = [&](OutsideTerm t, int state) {
        return whole.outside[static_cast<std::size_t>(t)][static_cast<std::size_t>(state - 1)];
    };
    EXPECT_EQ(term(OutsideTerm::Corrections, 12), 2);
    EXPECT_EQ(whole.Balance(Element::Phosphorus).outside[1], 2);
    EXPECT_EQ(whole.Balance(Element::Carbon).outside[1], 0);
    EXPECT_NE(term(OutsideTerm::Resets, 13), 0);
    EXPECT_EQ(whole.endStates[12], whole.startStates[12]) << "SOM2 C was reset at year 100";
    // The held pool keeps its value; what flowed through it is the held term.
    EXPECT_EQ(whole.endStates[9], whole.startStates[9]);
    EXPECT_NE(term(OutsideTerm::Held, 10), 0);
    EXPECT_NEAR(term(OutsideTerm::Held, 10), -(whole.Pool(10).in - whole.Pool(10).out),
                1e-12 * whole.Pool(10).in);
    for (int i = 1; i <= NumState; ++i) {
        if (i == 10) continue;
        EXPECT_EQ(term(OutsideTerm::Held, i), 0);
    }
}

TEST_F(BudgetRun, APeriodsBudgetIsTheDifferenceOfItsEndsAndTheHalvesAddUp) {
    md.DriverFilename = Example("step.drr");
    Run(true);
    const MassBudget& budget = accounting.Budget();
    const PeriodBudget first = budget.Period(1, 301);
    const PeriodBudget second = budget.Period(301, 1001);
    const PeriodBudget whole = budget.WholeRun();
    EXPECT_EQ(first.end, 301);
    EXPECT_EQ(second.start, 301);
    ExpectCloses(first, 1e-9);
    ExpectCloses(second, 1e-9);
    for (std::size_t f = 0; f < NumBudgetFlux; ++f)
        EXPECT_NEAR(first.flux[f] + second.flux[f], whole.flux[f],
                    1e-12 * std::fabs(whole.flux[f]));
    EXPECT_EQ(first.endStates, second.startStates);
    // Times between the recorded ones take the nearest; halfway between two,
    // the one that widens the period. Reversed ends are swapped.
    const PeriodBudget widened = budget.Period(400.5, 299.5);
    EXPECT_EQ(widened.start, 299);
    EXPECT_EQ(widened.end, 401);
    const PeriodBudget nearest = budget.Period(299.8, 400.2);
    EXPECT_EQ(nearest.start, 300);
    EXPECT_EQ(nearest.end, 400);
}

TEST_F(BudgetRun, AReplayOfTheLastRunGivesItsBudgetAndStatisticsAndWritesNothing) {
    md.DriverFilename = Example("forcing.drr");
    md.time_stop = 500;
    md.options.RunOptions.OutputFile = true;
    md.stat[13].Reset = true;
    md.options.RunOptions.NormalRun = false;
    md.options.RunOptions.ResetStates = true;
    md.options.RunOptions.ResetStateTime = 100;
    RunController controller(md, results);
    RunObserver observer;
    controller.BtnRunClick(observer, accounting);
    const std::string written = ReadAll(md.OutFilename);
    const statearray after = md.stat;
    std::filesystem::remove(md.OutFilename);

    const BudgetReplay replay = ReplayWithBudget(md, controller);
    EXPECT_TRUE(replay.error.empty()) << replay.error;
    EXPECT_EQ(replay.statistics, controller.LastRun().statistics);
    EXPECT_EQ(replay.budget.WholeRun(), accounting.Budget().WholeRun());
    EXPECT_EQ(replay.budget.Period(100, 300), accounting.Budget().Period(100, 300));
    EXPECT_FALSE(std::filesystem::exists(md.OutFilename));
    for (int i = 1; i <= NumState; ++i) EXPECT_EQ(md.stat[i].value, after[i].value);
    EXPECT_FALSE(written.empty());
}

// The replay makes the run as it was made, whatever file and solver were
// chosen after it, and refuses once the run's driver file has been written.
TEST_F(BudgetRun, AReplayIsOfTheRunAsMadeAndRefusesAChangedDriverFile) {
    const std::string drivers = folder.File("forcing.drr");
    std::filesystem::copy_file(Example("forcing.drr"), drivers);
    md.DriverFilename = drivers;
    md.time_stop = 300;
    RunController controller(md, results);
    RunObserver observer;
    controller.BtnRunClick(observer, accounting);

    md.DriverFilename = Example("constant.drr");
    md.options.Solver.kind = SolverKind::CVODE;
    const BudgetReplay same = ReplayWithBudget(md, controller);
    EXPECT_TRUE(same.refusal.empty()) << same.refusal;
    EXPECT_EQ(same.budget.WholeRun(), accounting.Budget().WholeRun());

    std::ofstream(drivers, std::ios::app)
        << "301, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n";
    const BudgetReplay changed = ReplayWithBudget(md, controller);
    EXPECT_EQ(changed.refusal, msg::BudgetDriversChanged);
    EXPECT_TRUE(changed.budget.Empty());
    EXPECT_EQ(changed.statistics, controller.LastRun().statistics);

    // A run of the stiff solver stays without a budget after RK4 is chosen.
    md.DriverFilename = Example("constant.drr");
    md.time_stop = 10;
    controller.BtnRunClick(observer);
    md.options.Solver.kind = SolverKind::RK4;
    EXPECT_EQ(ReplayWithBudget(md, controller).refusal, msg::BudgetNeedsRk4);
}

// A replay job takes the run when it is made and may run after md has
// changed (on another thread); a cancel stops it with the budget up to there.
TEST_F(BudgetRun, AReplayJobIsOfTheRunWhenMadeAndStopsAtACancel) {
    md.DriverFilename = Example("forcing.drr");
    md.time_stop = 300;
    RunController controller(md, results);
    RunObserver observer;
    controller.BtnRunClick(observer, accounting);

    BudgetReplayJob whole(md, controller);
    BudgetReplayJob stopped(md, controller);
    md.par[1].value *= 2;
    md.time_stop = 20;
    const BudgetReplay r = whole.Run(observer);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.budget.WholeRun(), accounting.Budget().WholeRun());
    EXPECT_EQ(r.statistics, controller.LastRun().statistics);

    struct CancelAfter : RunObserver {
        int steps = 0;
        std::vector<std::int64_t> positions;
        void Progress(std::int64_t p) override { positions.push_back(p); }
        void ProcessEvents(ModelData& m) override {
            if (++steps == 100) m.StopRun = true;
        }
    } cancel;
    const BudgetReplay part = stopped.Run(cancel);
    EXPECT_TRUE(part.cancelled);
    EXPECT_TRUE(part.error.empty()) << part.error;
    EXPECT_EQ(part.budget.EndTime(), 101);
    EXPECT_EQ(part.budget.WholeRun(), accounting.Budget().Period(1, 101));
    ASSERT_EQ(cancel.positions.size(), 100u);
    EXPECT_EQ(cancel.positions.back(), 100 * 100 / 299);
}

TEST_F(BudgetRun, TheStiffSolverRunsWithoutABudget) {
    md.time_stop = 10;
    md.options.Solver.kind = SolverKind::CVODE;
    Run(true);
    EXPECT_EQ(accounting.Refusal(), msg::BudgetNeedsRk4);
    EXPECT_TRUE(accounting.Budget().Empty());
    EXPECT_EQ(accounting.Budget().WholeRun(), PeriodBudget{});
}

TEST(MassBudget, ALongRunKeepsAFewThousandSnapshotsAndItsEnds) {
    MassBudget budget;
    BudgetSnapshot s;
    for (int step = 0; step <= 100000; ++step) {
        s.time = step;
        s.flux[0] = 2.0 * step;
        budget.Add(s);
    }
    EXPECT_LE(budget.Snapshots(), 4097u);
    EXPECT_GT(budget.Snapshots(), 1000u);
    const PeriodBudget whole = budget.WholeRun();
    EXPECT_EQ(whole.start, 0);
    EXPECT_EQ(whole.end, 100000);
    EXPECT_EQ(whole.flux[0], 200000);
    const PeriodBudget part = budget.Period(50000, 60000);
    EXPECT_LE(part.start, 50000);
    EXPECT_GE(part.end, 60000);
    EXPECT_EQ(part.flux[0], 2 * (part.end - part.start));
}

// However long the run, a period asked for before it runs between the step
// ends nearest its times, also at time steps that binary fractions cannot
// hold; the step ends are the run's, counted from its start.
TEST(MassBudget, APeriodKeptForTheRunEndsAtTheStepsNearestItsTimes) {
    const struct {
        double step;
        std::int64_t steps;
        double t0, t1;
        std::int64_t from, to;  // the step ends expected: 1 + from * step, 1 + to * step
    } cases[] = {
        {0.01, 99900, 200, 400, 19900, 39900},  // thinned alone: 199.72 to 400.04
        {0.1, 9990, 200, 400, 1990, 3990},
        {0.3, 20000, 200, 400, 663, 1330},      // 199.9 is nearer than 200.2
        {0.7, 20000, 200.05, 200.4, 284, 285},  // two step ends of a short period
        {0.01, 99900, 0, 2000, 0, 99900},       // beyond the run: its ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        MassBudget budget;
        const double keep[] = {c.t0, c.t1};
        budget.Keep(keep);
        BudgetSnapshot s;
        for (std::int64_t k = 0; k <= c.steps; ++k) {
            s.time = 1 + static_cast<double>(k) * c.step;
            s.flux[0] = static_cast<double>(k);
            budget.Add(s);
        }
        EXPECT_LE(budget.Snapshots(), 4097u + 6u);
        const PeriodBudget p = budget.Period(c.t0, c.t1);
        EXPECT_EQ(p.start, 1 + static_cast<double>(c.from) * c.step);
        EXPECT_EQ(p.end, 1 + static_cast<double>(c.to) * c.step);
        EXPECT_EQ(p.flux[0], static_cast<double>(c.to - c.from));
    }
}

}  // namespace
}  // namespace simvane
