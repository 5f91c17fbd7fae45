// The command line's Bayesian step: mcmc's chains and summary, the same on
// any number of threads and processes, a signal that keeps what was sampled,
// and predict's bands from them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clirunner.h"
#include "fileio.h"
#include "tempfolder.h"

namespace simvane {
namespace {

const std::string Examples = SIMVANE_EXAMPLES;
// Every path is wrapped in single quotes, as in all command strings here; Forest is the model,
// drivers and time span that every mcmc and predict run below shares, covering times 1 to 100.
const std::string Forest = " --par '" + Examples + "/forest.par' --drivers '" + Examples +
                           "/constant.drr' --start 1 --stop 100";
const std::string Obs = " --obs '" + Examples + "/forest-obs.csv'";

// Splits on '\n' and drops a trailing '\r', so CRLF output compares equal to the expected text; a
// final newline adds no empty element, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The constructor writes the plan JSON at once; out and summary derive from name, and the tests
// read summary without passing it to the command line, so mcmc is expected to write
// "<name>.summary.csv" beside the chains file.
struct Sampling {
    std::string plan, out, summary;
    Sampling(TempFolder& folder, const std::string& json, const std::string& name = "chains")
        : plan(folder.File(name + ".json")),
          out(folder.File(name + ".csv")),
          summary(folder.File(name + ".summary.csv")) {
        WriteBytes(plan, json);
    }
    // extra follows a trailing space, so the default leaves a harmless space at the end.
    std::string Args(const std::string& extra = "") const {
        return "mcmc" + Forest + Obs + " --plan '" + plan + "' --out '" + out + "' " + extra;
    }
};

// Six walkers, 12 iterations and a burn-in of 4 leave 8 kept draws per chain, 48 rows in all.
const char* ShortPlan =
    R"({"sampler": "ensemble", "walkers": 6, "iterations": 12, "burn_in": 4, "seed": 3,
        "parameters": {"CWto": {"range": [0.01, 0.25], "scale": "log"}, "toL": [0.1, 1.5]}})";

TEST(CliMcmc, WritesTheChainsAndTheirSummaryTheSameOnAnyNumberOfThreads) {
    TempFolder folder;
    const Sampling s(folder, ShortPlan);
    const Outcome one = RunCli(s.Args("--jobs 1"));
    ASSERT_EQ(one.status, 0) << one.out;
    const std::string chains = ReadAll(s.out), summary = ReadAll(s.summary);
    const std::vector<std::string> lines = Lines(chains);
    // One header plus 6 chains times (12 - 4) kept draws gives 49 lines.
    ASSERT_EQ(lines.size(), 1u + 6 * 8);
    EXPECT_EQ(lines[0], "chain,iteration,CWto,toL,log_posterior");
    // rfind(prefix, 0) == 0 is a starts-with test: the first row is chain 1 at iteration 5, the
    // first after burn-in, and the last is chain 6 at iteration 12, so rows are grouped by chain
    // with iterations ascending.
    EXPECT_EQ(lines[1].rfind("1,5,", 0), 0u) << lines[1];
    EXPECT_EQ(lines.back().rfind("6,12,", 0), 0u) << lines.back();
    const std::vector<std::string> rows = Lines(summary);
    // A header plus one row for each of the two sampled factors.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "factor,mean,sd,q2.5,q50,q97.5,rhat,ess");
    EXPECT_EQ(rows[1].rfind("CWto,", 0), 0u);
    // Eight draws a chain cannot mix: both warnings.
    EXPECT_NE(one.out.find("Warning: R-hat is above 1.05"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("Warning: The effective sample size is below 100"), std::string::npos);
    EXPECT_NE(one.out.find("6 chains of 8 kept draws (12 iterations done)"), std::string::npos)
        << one.out;

    // The second run overwrites the same files; with the seed fixed, matching bytes show that two
    // threads change nothing.
    ASSERT_EQ(RunCli(s.Args("--jobs 2")).status, 0);
    EXPECT_EQ(ReadAll(s.out), chains);
    EXPECT_EQ(ReadAll(s.summary), summary);
}

// Observations without sd: their error sd is sampled and reported.
TEST(CliMcmc, SamplesTheErrorSdOfObservationsWithoutSd) {
    TempFolder folder;
    const Sampling s(folder, ShortPlan);
    const std::string obs = folder.File("obs.csv");
    // The file has no sd columns, and the last row leaves NPP empty; the two observed variables
    // add sd(BC) and sd(NPP), so the summary has 1 + 4 rows.
    WriteBytes(obs, "time,BC,NPP\n10,16088,1450\n20,18238,1181\n30,19152,998.66\n40,17658,\n");
    const Outcome o = RunCli("mcmc" + Forest + " --obs '" + obs + "' --plan '" + s.plan +
                             "' --out '" + s.out + "' --jobs 1");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(Lines(ReadAll(s.out))[0], "chain,iteration,CWto,toL,sd(BC),sd(NPP),log_posterior");
    EXPECT_EQ(Lines(ReadAll(s.summary)).size(), 5u);
}

TEST(CliMcmc, RefusesBeforeAnythingRuns) {
    TempFolder folder;
    // An unknown sampler must fail with status 1 and this exact message, and no chains file may
    // appear.
    const Sampling s(folder, R"({"parameters": {"toL": [0.1, 1.5]}, "sampler": "slice"})");
    const Outcome bad = RunCli(s.Args());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "plan: sampler: must be one of ensemble, dram\n");
    EXPECT_FALSE(std::filesystem::exists(s.out));
    const Sampling good(folder, ShortPlan, "good");
    // The output path is the plan itself; the refusal has to name the sampling plan instead of
    // overwriting it.
    const Outcome overInput =
        RunCli("mcmc" + Forest + Obs + " --plan '" + good.plan + "' --out '" + good.plan + "'");
    EXPECT_EQ(overInput.status, 1) << overInput.out;
    EXPECT_NE(overInput.out.find("sampling plan"), std::string::npos) << overInput.out;
}

// A signal ends the sampling after a whole iteration: every chain the same
// kept draws, the summary beside them, status 130.
TEST(CliMcmc, ASignalKeepsTheIterationsSampled) {
    TempFolder folder;
    // The iteration count is far beyond what the run can reach before the signal, and burn_in 0
    // means every iteration is kept and written.
    const Sampling s(folder, R"({"walkers": 6, "iterations": 1000000, "burn_in": 0,
        "parameters": {"CWto": {"range": [0.01, 0.25], "scale": "log"}, "toL": [0.1, 1.5]}})");
    const std::string log = folder.File("log.txt");
    Background cli({"mcmc", "--par", Examples + "/forest.par", "--drivers",
                    Examples + "/constant.drr", "--start", "1", "--stop", "100", "--obs",
                    Examples + "/forest-obs.csv", "--plan", s.plan, "--out", s.out, "--jobs", "1"},
                   log);
    ASSERT_GT(cli.Pid(), 0);
    // Waiting for the handler to be installed keeps a SIGINT from hitting the default action and
    // ending the process before it can keep its draws; the pause then lets some iterations finish.
    ASSERT_TRUE(WaitUntil([&] { return cli.Catches(SIGINT); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(cli.Pid(), SIGINT);
    // 130 is the shell convention 128 + SIGINT(2); the log is printed if the status differs.
    ASSERT_EQ(cli.Wait(30), 130) << ReadAll(log);
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("Sampling cancelled after "), std::string::npos) << text;
    const std::vector<std::string> lines = Lines(ReadAll(s.out));
    ASSERT_GT(lines.size(), 1u) << text;
    // Whole iterations only: the data rows split evenly over the 6 chains and end with chain 6.
    EXPECT_EQ((lines.size() - 1) % 6, 0u);
    EXPECT_EQ(lines.back().rfind("6,", 0), 0u);
    // The summary is still written: a header and one row per factor.
    EXPECT_EQ(Lines(ReadAll(s.summary)).size(), 3u);
}

// predict runs draws spread over the chains: one line per stored time and
// output column, quantiles in order.
TEST(CliPredict, WritesTheBandsOfTheChains) {
    TempFolder folder;
    const Sampling s(folder, ShortPlan);
    ASSERT_EQ(RunCli(s.Args("--jobs 1")).status, 0);
    const std::string bands = folder.File("bands.csv");
    const Outcome o = RunCli("predict" + Forest + " --chains '" + s.out + "' --draws 20 --out '" +
                             bands + "' --jobs 2");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "20 runs of posterior draws: 20 done, 0 failed. Wrote " + bands + ".\n");
    const std::vector<std::string> lines = Lines(ReadAll(bands));
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines[0], "time,variable,q2.5,q25,q50,q75,q97.5");
    // 101 stored rows (0 to 100) by every column of the output file but time.
    EXPECT_EQ((lines.size() - 1) % 101, 0u);
    // At time 0 every draw gives the same value, so all five quantiles coincide.
    EXPECT_EQ(lines[1].rfind("0,Average light,150,150,150,150,150", 0), 0u) << lines[1];

    // Giving both chains and a plan exits with status 2, apart from the status 1 of the input
    // refusals in these tests.
    const Outcome both = RunCli("predict" + Forest + " --chains '" + s.out + "' --plan '" + s.plan +
                                "' --out '" + bands + "'");
    EXPECT_EQ(both.status, 2);
}

// predict refuses chains that name what is no factor, and a study plan that
// is no Latin hypercube, before anything runs.
TEST(CliPredict, RefusesDrawsItCannotRun) {
    TempFolder folder;
    const std::string chains = folder.File("chains.csv"), plan = folder.File("plan.json"),
                      bands = folder.File("bands.csv");
    // qC is accepted, but XX is no factor, which is the one fault this case exercises.
    WriteBytes(chains, "chain,iteration,qC,XX,log_posterior\n1,1,0.5,1,-3\n");
    // A method of oat, not lhs, is what predict must reject.
    WriteBytes(plan, R"({"method": "oat", "parameters": {"qC": null},
                         "outputs": [{"variable": "BC"}]})");
    const struct {
        std::string flags, message;
    } cases[] = {
        {" --chains '" + chains + "'",
         "The chains file " + chains + " names XX, which is no parameter or initial state"},
        {" --plan '" + plan + "'", "plan: method: predict takes a study plan of method lhs"},
    };
    // Each case is run alone and no case writes bands, so the existence check holds on every pass.
    for (const auto& c : cases) {
        const Outcome o = RunCli("predict" + Forest + c.flags + " --out '" + bands + "'");
        EXPECT_EQ(o.status, 1) << c.flags;
        EXPECT_EQ(o.out, c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(bands));
    }
}

#ifdef SIMVANE_MPI_BUILT_IN
// Three MPI processes sample the chains one process samples.
TEST(CliMcmc, ThreeMpiProcessesSampleWhatOneProcessSamples) {
#ifndef SIMVANE_MPIEXEC
    // Without a launcher found at configure time the test is skipped rather than failed.
    GTEST_SKIP() << "no MPI launcher (mpirun) was found when the build was configured";
#else
    TempFolder folder;
    const Sampling s(folder, ShortPlan);
    ASSERT_EQ(RunCli(s.Args("--jobs 1")).status, 0);
    const std::string chains = ReadAll(s.out), summary = ReadAll(s.summary);
    // Removing the chains file stops a leftover from the single-process run from passing the
    // comparison.
    std::filesystem::remove(s.out);
    // The string literals join with the macros; --oversubscribe lets three ranks start on fewer
    // cores, and --allow-run-as-root lets mpirun start under root.
    const Outcome o = RunCommand("'" SIMVANE_MPIEXEC
                                 "' --allow-run-as-root --oversubscribe -n 3 '" SIMVANE_CLI "' " +
                                 s.Args("--jobs 1"));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(ReadAll(s.out), chains);
    EXPECT_EQ(ReadAll(s.summary), summary);
#endif
}
#endif

}  // namespace
}  // namespace simvane
