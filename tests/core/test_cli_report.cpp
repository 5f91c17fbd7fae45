// run --report: the balance, budget and statistics on standard output and in
// the run description, with the run's output file unchanged.
#include <gtest/gtest.h>

#include <string>

#include "budget.h"
#include "clirunner.h"
#include "provenance.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// The examples folder comes from a build-time macro, and all run inputs here are read from it.
const std::string Examples = SIMVANE_EXAMPLES;

// Each quoted piece begins with its own space, so callers concatenate flag and path without adding
// one.
std::string Quoted(const std::string& path) {
    return " '" + path + "'";
}

// Builds a run of the example forest.par on the given driver file, writing to out. Callers append
// the time and option flags.
std::string RunArgs(const std::string& drivers, const std::string& out) {
    return "run --par" + Quoted(Examples + "/forest.par") + " --drivers" +
           Quoted(Examples + "/" + drivers) + " --out" + Quoted(out);
}

// Each option set runs twice, once plain and once with --report. The report may add output and a
// budget, but must not change the run's rows or solver statistics.
TEST(CliReport, KeepsTheOutputFileAndCloses) {
    // The cases cover a finer time step, repeated drivers with state resets and an output offset,
    // and a steady-state run that writes only its end.
    const char* const cases[] = {
        "--start 1 --stop 300",
        "--start 1 --stop 60 --time-step 0.5 --output-step 5 --discrete-step 2",
        "--start 1 --stop 80 --repeat-drivers 20 --reset-states 30 --output-offset 10",
        "--start 1 --stop 500 --steady-state 0.01 --steady-state-time 10 --end-of-run-only",
    };
    for (const char* drivers : {"forcing.drr", "step.drr"}) {
        for (const char* args : cases) {
            SCOPED_TRACE(std::string(drivers) + " " + args);
            TempFolder folder;
            const std::string plain = folder.File("plain.out"), kept = folder.File("kept.out");
            Outcome o = RunCli(RunArgs(drivers, plain) + " " + args);
            ASSERT_EQ(o.status, 0) << o.out;
            o = RunCli(RunArgs(drivers, kept) + " --report " + args);
            ASSERT_EQ(o.status, 0) << o.out;
            // Writing the report leaves the output file byte-identical to the plain run's.
            EXPECT_EQ(ReadAll(kept), ReadAll(plain));
            EXPECT_NE(o.out.find("Mass balance, model time 1 to "), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("Nitrogen budget"), std::string::npos);
            EXPECT_NE(o.out.find("derivative evaluations"), std::string::npos);

            // The description holds the budget, reads back whole and closes.
            const std::string text = ReadAll(kept + ".json");
            EXPECT_NE(text.find("\"balance\""), std::string::npos);
            // Parsed under the name "kept.out.json". Writing it back must give the same text, so
            // the budget survives a read and write unchanged.
            const RunDescription d = ParseRunDescription(text, "kept.out.json");
            ASSERT_TRUE(d.budget.has_value());
            EXPECT_EQ(RunDescriptionText(d), text);
            EXPECT_EQ(d.budget->start, 1);
            // Every element's budget must close, with the relative error of its balance below
            // 1e-9.
            for (Element e : AllElements) EXPECT_LT(d.budget->Balance(e).RelativeError(), 1e-9);
            const RunDescription p = ReadRunDescription(plain + ".json");
            // The plain run records no budget but the same statistics, so reporting did not change
            // how the solver worked.
            EXPECT_FALSE(p.budget.has_value());
            EXPECT_EQ(d.statistics, p.statistics);
            // The count of derivative evaluations printed on standard output is the one recorded
            // in the description.
            EXPECT_NE(o.out.find(std::to_string(d.statistics.derivative_evaluations)),
                      std::string::npos);
        }
    }
}

TEST(CliReport, APeriodNarrowsTheBudgetAndIsChecked) {
    TempFolder folder;
    const std::string out = folder.File("p.out");
    // No --report is given: --report-period alone brings the report, and the budget appears in the
    // description.
    Outcome o =
        RunCli(RunArgs("forcing.drr", out) + " --start 1 --stop 600 --report-period 200,400");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Mass balance, model time 200 to 400 (g m-2)"), std::string::npos)
        << o.out;
    const RunDescription d = ReadRunDescription(out + ".json");
    ASSERT_TRUE(d.budget.has_value());
    EXPECT_EQ(d.budget->end, 400);
    // Over 200 to 400 the first outside term of the nitrogen balance is non-zero; the message ties
    // this to EN being forced in that window.
    EXPECT_NE(d.budget->Balance(Element::Nitrogen).outside[0], 0) << "EN is forced then";

    // The run's usage errors, before anything runs.
    const struct {
        const char* period;
        const char* message;
    } refused[] = {
        {"200", "--report-period takes two model times"},
        {"a,400", "--report-period takes two model times"},
        {"200,", "--report-period takes two model times"},
        {"100,200", "--report-period 100,200 lies outside the run, model time 1 to 51"},
        {"0,20", "--report-period 0,20 lies outside the run, model time 1 to 51"},
        {"20,51.5", "--report-period 20,51.5 lies outside the run, model time 1 to 51"},
        {"20,5", "--report-period 20,5: T0 must come before T1"},
        {"20,20", "--report-period 20,20: T0 must come before T1"},
    };
    // Each refusal must leave the folder's entries as they were, so the count is taken once before
    // the loop.
    const int entries = folder.EntryCount();
    // With --stop 50 the run spans model time 1 to 51. So 100,200 and 0,20 fall outside it, as
    // does 20,51.5, which passes 51 by half a step. T0 must be strictly before T1, so 20,20 is
    // refused as well.
    for (const auto& c : refused) {
        o = RunCli(RunArgs("forcing.drr", folder.File("r.out")) +
                   " --start 1 --stop 50 --report-period " + c.period);
        // Status 2 is the usage-error status, given before any run starts.
        EXPECT_EQ(o.status, 2) << c.period;
        EXPECT_NE(o.out.find(std::string("simvane-cli: ") + c.message), std::string::npos) << o.out;
        EXPECT_EQ(folder.EntryCount(), entries) << c.period;
    }
    // The whole span 1,51 is accepted, so both ends of the run count as inside it.
    o = RunCli(RunArgs("forcing.drr", out) + " --start 1 --stop 50 --report-period 1,51");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Mass balance, model time 1 to 51 (g m-2)"), std::string::npos) << o.out;
}

// A long run at a time step that binary fractions cannot hold reports the
// period asked for: its ends are the step ends at those times, counted from
// the start and kept however many steps the run takes.
TEST(CliReport, APeriodEndsAtTheStepsOfItsTimesAtAnyTimeStep) {
    // Neither 0.1 nor 0.01 is exact in binary. Time 200 lies 1990 steps of 0.1 after the start at
    // 1, or 19900 steps of 0.01, and the budget's ends must still come out as exactly 200 and 400.
    for (const char* step : {"0.1", "0.01"}) {
        SCOPED_TRACE(step);
        TempFolder folder;
        const std::string out = folder.File("p.out");
        const Outcome o = RunCli(RunArgs("forcing.drr", out) +
                                 " --start 1 --stop 500 --report-period 200,400 --time-step " +
                                 step + " --output-step 100");
        ASSERT_EQ(o.status, 0) << o.out;
        EXPECT_NE(o.out.find("Mass balance, model time 200 to 400 (g m-2)"), std::string::npos)
            << o.out.substr(0, 200);
        const RunDescription d = ReadRunDescription(out + ".json");
        ASSERT_TRUE(d.budget.has_value());
        EXPECT_EQ(d.budget->start, 200);
        EXPECT_EQ(d.budget->end, 400);
    }
}

// A rerun from a description that records a budget period makes the same budget without --report.
// It prints the balance only when --report is given.
TEST(CliReport, ARerunKeepsTheBudgetOverTheSamePeriod) {
    TempFolder folder;
    const std::string first = folder.File("first.out"), again = folder.File("again.out");
    Outcome o = RunCli(RunArgs("forcing.drr", first) +
                       " --start 1 --stop 500 --report-period 150,350 --reset-states 100");
    ASSERT_EQ(o.status, 0) << o.out;
    o = RunCli("rerun" + Quoted(first + ".json") + " --out" + Quoted(again));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out.find("Mass balance"), std::string::npos) << "printed only when asked";
    const RunDescription d1 = ReadRunDescription(first + ".json");
    const RunDescription d2 = ReadRunDescription(again + ".json");
    ASSERT_TRUE(d1.budget && d2.budget);
    // The whole budget recorded by the rerun equals the first run's, not just its period.
    EXPECT_EQ(*d2.budget, *d1.budget);
    EXPECT_EQ(d2.budget->start, 150);

    o = RunCli("rerun" + Quoted(first + ".json") + " --out" + Quoted(again) + " --report");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Mass balance, model time 150 to 350"), std::string::npos) << o.out;
}

// Asking for a budget from the cvode solver is refused as a usage error. The message is the shared
// msg::BudgetNeedsRk4 text, and no file appears in the folder.
TEST(CliReport, TheStiffSolverIsRefusedBeforeTheRun) {
    TempFolder folder;
    const std::string out = folder.File("c.out");
    const Outcome o =
        RunCli(RunArgs("constant.drr", out) + " --start 1 --stop 10 --solver cvode --report");
    EXPECT_EQ(o.status, 2) << "a usage error, as other clashing flags";
    EXPECT_NE(o.out.find(msg::BudgetNeedsRk4), std::string::npos) << o.out;
    EXPECT_EQ(folder.EntryCount(), 0);
}

}  // namespace
}  // namespace simvane
