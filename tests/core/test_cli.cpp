// The command line: its commands on the example, and its refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "clirunner.h"
#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "optiontexts.h"
#include "provenance.h"
#include "results.h"
#include "runcontrol.h"
#include "study.h"
#include "studyplan.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// SIMVANE_EXAMPLES is a build-time macro naming the examples folder. Par and Constant are flags
// that start with a space and quote their path, so they append directly to a command word.
const std::string Examples = SIMVANE_EXAMPLES;
const std::string Par = " --par '" + Examples + "/forest.par'";
const std::string Constant = " --drivers '" + Examples + "/constant.drr'";

// processes prints one "symbol TAB value" line per state and per process, 17 + 72 lines in all,
// and no driver or parameter. The first line is state BC with its initial value from forest.par;
// PsI prints -999 at time 0.
TEST(CliProcesses, PrintsEveryStateAndProcessAsSymbolTabValue) {
    const Outcome o = RunCli("processes" + Par + Constant + " --time 0");
    ASSERT_EQ(o.status, 0) << o.out;
    std::istringstream lines(o.out);
    std::string line;
    int count = 0;
    std::string first, psi;
    while (std::getline(lines, line)) {
        if (count++ == 0) first = line;
        // rfind(prefix, 0) == 0 is a starts-with test, because rfind starting at position 0 can
        // only match there.
        if (line.rfind("PsI\t", 0) == 0) psi = line;
    }
    EXPECT_EQ(count, 17 + 72);
    EXPECT_EQ(first, "BC\t10000");
    EXPECT_EQ(psi, "PsI\t-999");
}

// Round trip: a parameter file that WriteParamFile wrote with EN changed to 2.5 must be read by
// the command line, and EN must show on a line of its own.
TEST(CliProcesses, ReadsAParameterFileWrittenByTheProgram) {
    TempFolder folder;
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    md.stat[16].value = 2.5;  // EN
    const std::string par = folder.File("copy.par");
    // Writes all parameters and all states. The final argument fills the value that
    // LoadParamFileWhole returns as resid.
    WriteParamFile(md, par, md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat, 12.5);
    const Outcome o = RunCli("processes --par '" + par + "'" + Constant + " --time 3");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("\nEN\t2.5\n"), std::string::npos) << o.out;
}

// The output file of a run of the core on the forest example with constant
// drivers, from `start` to `stop`, with the options `set` makes.
template <class SetOptions>
std::string CoreRunFile(const TempFolder& folder, double start, double stop, SetOptions set) {
    // Builds the run the command line should make. It loads the catalogue, the example parameters
    // and the constant drivers, applies the caller's option changes, and lays out a ResultsStore.
    // It then runs the RunController with a silent observer and returns the output bytes for exact
    // comparison.
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    md.DriverFilename = Examples + "/constant.drr";
    md.OutFilename = folder.File("core.out");
    md.time_start = start;
    md.time_stop = stop;
    set(md.options.RunOptions);
    ResultsStore results;
    // Layout comes before the run because the store's columns come from md's counts.
    results.Layout(md);
    RunController controller(md, results);
    RunObserver quiet;
    controller.BtnRunClick(quiet);
    return ReadAll(md.OutFilename);
}

TEST(CliRun, WritesTheSameFileAsARunOfTheCore) {
    TempFolder folder;
    const std::string out = folder.File("cli.out");
    const Outcome o = RunCli("run" + Par + Constant + " --out '" + out +
                             "' --start 1 --stop 30 --output-step 5 --time-step 0.5");
    ASSERT_EQ(o.status, 0) << o.out;
    // No terminal: no progress bar, only the report of what was written.
    EXPECT_EQ(o.out, "Wrote 7 rows to " + out + ".\n");

    // The command line gave no --discrete-step, yet the matching core run sets DiscreteStep to
    // 0.5. When no discrete step is given, it follows the time step.
    const std::string expected = CoreRunFile(folder, 1, 30, [](TRunOptions& ro) {
        ro.Time_step = 0.5;
        ro.DiscreteStep = 0.5;
        ro.OutputStep = 5;
    });
    // Without this, an output that failed to appear would make both sides empty and the comparison
    // would pass vacuously.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadAll(out), expected);
}

// The steps are checked as the combination they make, whatever order the
// flags come in: a time step above the default output step is no fault.
TEST(CliRun, AcceptsEveryValidCombinationOfTheSteps) {
    // Each case gives the flags and the Time_step, DiscreteStep and OutputStep a core run needs to
    // write the same bytes. The first two cases differ only in flag order. The last case shows
    // that an unset output step follows the time step, 0.5.
    struct Case {
        std::string args;
        double timeStep, discreteStep, outputStep;
    } const cases[] = {
        {"--time-step 2 --output-step 4", 2, 2, 4},
        {"--output-step 4 --time-step 2", 2, 2, 4},
        {"--time-step 2 --discrete-step 4 --output-step 2", 2, 4, 2},
        {"--discrete-step 1.5 --time-step 0.5", 0.5, 1.5, 0.5},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, so one case can never read another case's output.
        TempFolder folder;
        const std::string out = folder.File("cli.out");
        const Outcome o =
            RunCli("run" + Par + Constant + " --out '" + out + "' --start 1 --stop 20 " + c.args);
        ASSERT_EQ(o.status, 0) << c.args << ": " << o.out;
        const std::string expected = CoreRunFile(folder, 1, 20, [&](TRunOptions& ro) {
            ro.Time_step = c.timeStep;
            ro.DiscreteStep = c.discreteStep;
            ro.OutputStep = c.outputStep;
        });
        EXPECT_EQ(ReadAll(out), expected) << c.args;
    }
}

// status is the expected exit code: 2 for the command line's own argument checks, 1 where the
// core's option checks refuse. message is a substring the output must contain.
struct Refusal {
    const char* name;
    std::string args;
    int status;
    std::string message;
};

// Failure messages name the case, not the struct's bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

// Parameterised over Refusal; each value becomes one test named by its name field.
class CliRefusal : public testing::TestWithParam<Refusal> {};

// Each refusal must exit with its status, print its message and create no output file; an ifstream
// on the path must fail to open.
TEST_P(CliRefusal, PrintsTheSystemsMessageAndWritesNothing) {
    TempFolder folder;
    const std::string out = folder.File("never.out");
    const Refusal& r = GetParam();
    const Outcome o = RunCli("run" + Par + Constant + " --out '" + out + "' " + r.args);
    EXPECT_EQ(o.status, r.status);
    EXPECT_NE(o.out.find(r.message), std::string::npos) << o.out;
    EXPECT_FALSE(std::ifstream(out).good());
}

// The exit-1 messages are the core's option texts verbatim, trailing space included. A non-numeric
// --error-mult fails in the integer parse with exit 1, while 0 parses and is refused by the
// argument check with exit 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusal,
    testing::Values(
        Refusal{"StopNotAfterStart", "--start 5 --stop 5", 2,
                "the stop time must be after the start time"},
        Refusal{"FractionalStart", "--start 1.5 --stop 5", 2, "--start must be a whole number"},
        Refusal{"OutputStepNotMultiple", "--start 1 --stop 10 --output-step 2.5", 1,
                "Invalid output time step. Output time step must be a multiple of integrator "
                "time step. Output time step changed to current integrator time_step. "},
        Refusal{"OffsetBeyondStop", "--start 1 --stop 10 --output-offset 20", 1,
                "Invalid output offset. Output offset is greater than simulation length. Output "
                "offset reset to simulation time step. "},
        Refusal{"OutputStepNotMultipleOfTheTimeStep",
                "--start 1 --stop 20 --output-step 3 --time-step 2", 1,
                "Invalid output time step. Output time step must be a multiple of integrator "
                "time step. "},
        Refusal{"OutputStepBelowTheTimeStep", "--start 1 --stop 20 --time-step 2 --output-step 1",
                1,
                "Invalid output time step. Output time step is less than integrator time step. "},
        Refusal{"DiscreteStepBelowTheTimeStep",
                "--start 1 --stop 20 --time-step 2 --discrete-step 1", 1,
                "Discrete time step is less than integrator time step. Discrete time step "
                "increased to time step. "},
        Refusal{"RepeatPeriodZero", "--start 1 --stop 10 --repeat-drivers 0", 2,
                "--repeat-drivers must be greater than 0"},
        Refusal{"ResetPeriodZero", "--start 1 --stop 10 --reset-states 0", 2,
                "--reset-states must be greater than 0"},
        Refusal{"SteadyStateTimeZero", "--start 1 --stop 10 --steady-state 1 --steady-state-time 0",
                2, "--steady-state-time must be greater than 0"},
        Refusal{"ZeroTimeStep", "--start 1 --stop 10 --time-step 0", 1,
                "Integrator time step must be greater than 0."},
        Refusal{"BadErrorMultiplier", "--start 1 --stop 10 --error-mult x", 1,
                "\"x\" is an invalid integer"},
        Refusal{"ErrorMultiplierZero", "--start 1 --stop 10 --error-mult 0", 2,
                "--error-mult must be a whole number other than 0"},
        Refusal{"SteadyStateWithoutTime", "--start 1 --stop 10 --steady-state 1", 2,
                "--steady-state and --steady-state-time go together"},
        Refusal{"UnknownFlag", "--start 1 --stop 10 --fast", 2, "unknown argument --fast"}),
    [](const auto& test) { return std::string(test.param.name); });

// The labels (first fields) of an output file's data rows.
std::vector<std::string> FileLabels(const std::string& path) {
    // Skips the first two lines, the names line and the units line. A label is the text before the
    // first comma; in a line with no comma, npos makes substr take the whole line.
    std::istringstream lines(ReadAll(path));
    std::vector<std::string> labels;
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (++count > 2) labels.push_back(line.substr(0, line.find(',')));
    return labels;
}

// Labels(0, 25) gives "0" to "25", 26 labels: a run from 1 to 25 labels its starting row start - 1
// and each yearly row after it.
std::vector<std::string> Labels(int first, int last) {
    std::vector<std::string> labels;
    for (int t = first; t <= last; ++t) labels.push_back(std::to_string(t));
    return labels;
}

// Periodic writing leaves the rows after its last write in memory, where the
// desktop program keeps them; the command line ends, so it writes them.
TEST(CliRun, WritesTheRowsLeftAfterTheLastPeriodicWrite) {
    TempFolder folder;
    const std::string out = folder.File("chunks.out");
    // --write-every 50 never reaches a periodic write before 25, so the whole file is written at
    // the end. With --no-output-file, periodic writes still happen and the leftover rows follow.
    // Without periodic writes, no file appears at all.
    struct Case {
        std::string args;
        std::vector<std::string> labels;
    } const cases[] = {
        {"--write-every 10 --stop 25", Labels(0, 25)},
        {"--write-every 10 --stop 20", Labels(0, 20)},
        {"--write-every 50 --stop 25", Labels(0, 25)},  // no periodic write at all
        {"--write-every 10 --stop 25 --no-output-file", Labels(0, 25)},
        {"--write-every 50 --stop 25 --no-output-file", {}},
    };
    for (const Case& c : cases) {
        // The path is reused across cases, so the file and its .json description are removed
        // first; otherwise a case that writes nothing would see the previous case's rows.
        std::filesystem::remove(out);
        std::filesystem::remove(out + ".json");
        const Outcome o =
            RunCli("run" + Par + Constant + " --out '" + out + "' --start 1 " + c.args);
        EXPECT_EQ(o.status, 0) << c.args << ": " << o.out;
        EXPECT_EQ(FileLabels(out), c.labels) << c.args;
        // The run description goes with the output file, after its last write.
        EXPECT_EQ(std::filesystem::exists(out + ".json"), !c.labels.empty()) << c.args;
    }
    // The last case writes neither file, and the removals took the earlier ones.
    EXPECT_EQ(folder.EntryCount(), 0);  // the last case writes nothing, and nothing is left
}

// The run says how it ended and what it wrote, unless told to be quiet.
TEST(CliRun, ReportsAnEarlyEndAndTheRowsWrittenWhere) {
    TempFolder folder;
    const std::string out = folder.File("report.out");
    // rows is the number of data rows FileLabels must find. A steady state reached at 40 ends the
    // run with labels 0 to 40, 41 rows. --end-of-run-only keeps one row. --no-output-file reports
    // stored rows and leaves no file. --quiet prints nothing but still writes 26 rows.
    struct Case {
        std::string args;
        std::string report;
        std::size_t rows;
    } const cases[] = {
        {"--stop 25 --write-every 10", "Wrote 26 rows to " + out + ".\n", 26},
        {"--stop 100010", "Wrote 100011 rows to " + out + ".\n", 100011},  // past a full table
        {"--stop 100 --steady-state 100 --steady-state-time 10",
         "Steady state reached at time 40; the run ended early.\nWrote 41 rows to " + out + ".\n",
         41},
        {"--stop 100 --steady-state 100 --steady-state-time 10 --end-of-run-only",
         "Steady state reached at time 40; the run ended early.\nWrote 1 row to " + out + ".\n", 1},
        {"--stop 25 --no-output-file", "Stored 26 rows; no output file written.\n", 0},
        {"--stop 25 --quiet", "", 26},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out);
        const Outcome o =
            RunCli("run" + Par + Constant + " --out '" + out + "' --start 1 " + c.args);
        EXPECT_EQ(o.status, 0) << c.args;
        EXPECT_EQ(o.out, c.report) << c.args;
        EXPECT_EQ(FileLabels(out).size(), c.rows) << c.args;
    }
}

// SIGINT and SIGTERM act as the desktop program's Cancel: the run stops after
// its step, writes what it has as whole rows, and leaves no temporary file.
TEST(CliRun, ASignalStopsTheRunAfterItsStepAndWritesWhatItHas) {
    // With --write-every 1 the file appears once the first chunk is appended, so the test waits
    // for it. Without that flag the file is written only at the end, so the test sleeps instead.
    struct Case {
        int signal;
        std::vector<std::string> options;
    } const cases[] = {
        {SIGINT, {"--write-every", "1"}},  // chunks appended in place
        {SIGTERM, {}},                     // the whole file written at the end
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string out = folder.File("long.out"), log = folder.File("log.txt");
        // A stop of 9999999 keeps the run going when the signal arrives, and output every 100
        // keeps the file small.
        std::vector<std::string> args = {"run",
                                         "--par",
                                         Examples + "/forest.par",
                                         "--drivers",
                                         Examples + "/constant.drr",
                                         "--out",
                                         out,
                                         "--start",
                                         "1",
                                         "--stop",
                                         "9999999",
                                         "--output-step",
                                         "100"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Starts the command line as a child process whose output goes to log.
        Background cli(args, log);
        ASSERT_GT(cli.Pid(), 0);
        // Polls until the child reports it catches the signal, so the signal is not sent before it
        // is handled.
        ASSERT_TRUE(WaitUntil([&] { return cli.Catches(c.signal); }));
        if (c.options.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the run
        else
            ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(out); }));
        ::kill(cli.Pid(), c.signal);
        // Both signals end the run with exit code 130, and the log begins with the cancellation
        // report.
        ASSERT_EQ(cli.Wait(20), 130) << ReadAll(log);
        EXPECT_EQ(ReadAll(log).rfind("Run cancelled at time ", 0), 0u) << ReadAll(log);

        // Whole rows, from the starting row on, and no other file beside the log.
        const std::string text = ReadAll(out);
        ASSERT_FALSE(text.empty());
        // Ending in CRLF shows the last row was written whole, not cut off mid-line.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        const std::vector<std::string> labels = FileLabels(out);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front(), "0");
        std::istringstream lines(text);
        // 90 commas make 91 columns: time, 18 drivers, 17 states and the 55 processes after the
        // state derivatives. Both header lines have the same count.
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 90) << line.substr(0, 40);
        // Beside the log only the output file and its description, which says how it ended.
        EXPECT_EQ(folder.EntryCount(), 3);
        EXPECT_NE(ReadAll(out + ".json").find("\"ended\": \"cancelled\""), std::string::npos);
    }
}

// An output named as an input, in another spelling or through a link, would
// replace the input with results.
TEST(CliRun, RefusesAnOutputThatIsItsParameterOrDriverFile) {
    TempFolder folder;
    const std::string par = folder.File("in.par"), drr = folder.File("in.drr");
    WriteBytes(par, ReadAll(Examples + "/forest.par"));
    WriteBytes(drr, ReadAll(Examples + "/constant.drr"));
    // link.drr is a symbolic link to in.drr, so the check must resolve links, not just compare
    // spellings.
    std::filesystem::create_symlink(drr, folder.File("link.drr"));
    const std::string inputs = " --par '" + par + "' --drivers '" + drr + "'";
    // The same input is reached by its plain path, by a path with "./" in it, and through the
    // link. The message names the input by its own path.
    struct Case {
        std::string out;
        std::string input;  // what the output is, and its name
    } const cases[] = {
        {par, "parameter file \"" + par},
        {folder.File("./in.par"), "parameter file \"" + par},
        {drr, "driver file \"" + drr},
        {folder.File("link.drr"), "driver file \"" + drr},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCli("run" + inputs + " --out '" + c.out + "' --start 1 --stop 5");
        EXPECT_EQ(o.status, 1) << c.out;
        EXPECT_EQ(o.out, "The output file \"" + c.out + "\" is the " + c.input +
                             "\". Choose another name for the output file.\n");
    }
    // The four refused runs left both inputs byte for byte as they were.
    EXPECT_EQ(ReadAll(par), ReadAll(Examples + "/forest.par"));
    EXPECT_EQ(ReadAll(drr), ReadAll(Examples + "/constant.drr"));
}

// An output the run could not write is found before the run, not after it.
TEST(CliRun, RefusesAnOutputItCannotWriteBeforeRunning) {
    // An empty name, a name inside a folder that does not exist, and the temporary folder itself
    // (a directory). Each is refused with its system message and exit 1.
    TempFolder folder;
    struct Case {
        std::string out;
        const char* reason;
    } const cases[] = {
        {"", msg::InvalidFileName},
        {folder.File("missing/x.out"), msg::PathNotFound},
        {folder.Path().string(), msg::FileAccessDenied},
    };
    for (const Case& c : cases) {
        const Outcome o =
            RunCli("run" + Par + Constant + " --out '" + c.out + "' --start 1 --stop 1000");
        EXPECT_EQ(o.status, 1) << c.out;
        EXPECT_EQ(o.out, "Cannot write the output file \"" + c.out + "\": " + c.reason + "\n");
    }
    // No refusal created anything in the folder.
    EXPECT_EQ(folder.EntryCount(), 0);
}

// A run that cannot be made is refused before it starts, and the output of
// the run before it stays as it was.
TEST(CliRun, ARefusedSetUpKeepsThePreviousOutputAndItsDescription) {
    TempFolder folder;
    const std::string out = folder.File("kept.out");
    const std::string run = "run" + Par + Constant + " --out '" + out + "' --start 1 --stop 50";
    // A first run that succeeds leaves 51 rows, labels 0 to 50, and a description; the refused run
    // after it must change neither.
    ASSERT_EQ(RunCli(run).status, 0);
    const std::string rows = ReadAll(out), description = ReadAll(out + ".json");
    ASSERT_EQ(FileLabels(out).size(), 51u);
    const Outcome o = RunCli(run + " --error-mult 0");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out,
              "simvane-cli: --error-mult must be a whole number other than 0 (see simvane-cli "
              "--help)\n");
    EXPECT_EQ(ReadAll(out), rows);
    EXPECT_EQ(ReadAll(out + ".json"), description);
}

// A name too long for its folder, the output's or its description's (the
// output's name and ".json"), is refused before the run, not after it.
TEST(CliRun, RefusesANameTooLongForItsFolderBeforeRunning) {
    // 256 'n's is refused as a name for the output. 255 is accepted for the output, but its
    // description adds ".json", so the refusal then names the description.
    TempFolder folder;
    const std::string tooLong = folder.File(std::string(256, 'n'));
    Outcome o = RunCli("run" + Par + Constant + " --out '" + tooLong + "' --start 1 --stop 5");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Cannot write the output file \"" + tooLong + "\": Invalid file name\n");
    const std::string longest = folder.File(std::string(255, 'n'));
    o = RunCli("run" + Par + Constant + " --out '" + longest + "' --start 1 --stop 5");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "Cannot write the run description \"" + longest + ".json\": Invalid file name\n");
    EXPECT_EQ(folder.EntryCount(), 0);
}

// Every file a run writes is checked against its inputs and the others
// before it runs: the description beside the output is a file it writes too.
TEST(CliRun, NeverWritesOverAnInputOrAnotherOfItsFiles) {
    // The parameter file is named p.out.json, exactly the description that an output p.out would
    // write, so that output is refused before anything is written.
    TempFolder folder;
    const std::string par = folder.File("p.out.json"), out = folder.File("p.out");
    WriteBytes(par, ReadAll(Examples + "/forest.par"));
    const std::string run = "run --par '" + par + "'" + Constant + " --start 1 --stop 5";
    Outcome o = RunCli(run + " --out '" + out + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "The run description \"" + out + ".json\" is the parameter file \"" + par +
                         "\". Choose another name for the output file.\n");
    EXPECT_EQ(ReadAll(par), ReadAll(Examples + "/forest.par"));
    EXPECT_FALSE(std::filesystem::exists(out));

    const std::string e = folder.File("e.out");
    // --save-end-states names the run description's own path; it is refused, and only p.out.json
    // remains in the folder.
    o = RunCli(run + " --out '" + e + "' --save-end-states '" + e + ".json'");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "The end-states file \"" + e + ".json\" is the run description \"" + e +
                         ".json\". Choose another name for the end-states file.\n");
    EXPECT_EQ(folder.EntryCount(), 1);
}

// From 1 to 9999999 at a step of 0.001 the run makes about ten thousand million steps. The output
// step follows the time step, so each step is a row. The refusal comes from a size estimate made
// before the run starts.
TEST(CliRun, RefusesARunWhoseFileCannotFitOnItsDisk) {
    TempFolder folder;
    const std::string out = folder.File("huge.out");
    // Ten thousand million rows of about a kilobyte each.
    const Outcome o = RunCli("run" + Par + Constant + " --out '" + out +
                             "' --start 1 --stop 9999999 --time-step 0.001");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("The output file \"" + out + "\" needs up to ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find(" TB and its disk has "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" free. Run not started.\n"), std::string::npos) << o.out;
    EXPECT_EQ(folder.EntryCount(), 0);
}

// The command line takes the locale's separators at start-up as the desktop
// program does: a parameter file with the locale's decimal comma reads, the
// full stop still does on the command line, and what is written keeps it.
TEST(CliRun, UnderACommaLocaleReadsAParameterFileWithItsComma) {
    // Asks the locale for its decimal separator; anything other than a comma means the locale is
    // missing, so the test is skipped.
    if (LocaleNumFormat("de_DE.UTF-8").DecimalSeparator != ',')
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    TempFolder folder;
    std::string text = ReadAll(Examples + "/forest.par");
    // The value field of every line after the first, as a decimal-comma locale wrote it.
    for (std::size_t line = text.find('\n'); line != std::string::npos;
         line = text.find('\n', line + 1))
        for (std::size_t c = line + 1 + 26; c < line + 1 + 51 && c < text.size(); ++c)
            if (text[c] == '.') text[c] = ',';
    // The file has full stops replaced by commas only in columns 26 to 50 of each line after the
    // first, where the value field lies.
    const std::string comma = folder.File("comma.par");
    WriteBytes(comma, text);
    const std::string flags = Constant + " --start 1 --stop 20 --time-step 0.5 --output-step 2";
    const std::string there = folder.File("there.out"), here = folder.File("here.out");
    // LC_ALL set in front of the command gives only the child that locale; the full stops in
    // --time-step 0.5 must still parse under it.
    Outcome o = RunCommand("LC_ALL=de_DE.UTF-8 '" + std::string(SIMVANE_CLI) + "' run --par '" +
                           comma + "'" + flags + " --out '" + there + "'");
    ASSERT_EQ(o.status, 0) << o.out;
    // From 1 to 20 with output every 2 the run writes 11 rows.
    EXPECT_EQ(o.out, "Wrote 11 rows to " + there + ".\n");
    o = RunCommand("LC_ALL=C '" + std::string(SIMVANE_CLI) + "' run" + Par + flags + " --out '" +
                   here + "'");
    ASSERT_EQ(o.status, 0) << o.out;
    // The comma-locale run and the C-locale run of the original file must write identical bytes.
    EXPECT_EQ(ReadAll(there), ReadAll(here));
}

TEST(CliRun, AMissingParameterFileFailsWithTheSystemsMessage) {
    TempFolder folder;
    const Outcome o = RunCli("run --par '" + folder.File("none.par") + "'" + Constant + " --out '" +
                             folder.File("x.out") + "' --start 1 --stop 2");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "File not found\n");
}

// A fault planted in a parameter: the half-saturation of the plant N uptake
// is minus the available N, so the uptake divides by zero as the run starts.
TEST(CliRun, AFailedRunPrintsTheMessageThenWhereAndWhatItWasComputing) {
    TempFolder folder;
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    // Finds kN's index by symbol instead of relying on its position in the file.
    int kN = 1;
    while (md.par[kN].symbol != "kN") ++kN;
    // Setting kN to minus EN makes the uptake divide by zero at its first evaluation, which
    // happens at the start time of 7.
    md.par[kN].value = -md.stat[16].value;  // EN
    const std::string par = folder.File("planted.par");
    WriteParamFile(md, par, md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat, resid);
    const Outcome o = RunCli("run --par '" + par + "'" + Constant + " --out '" +
                             folder.File("x.out") + "' --start 7 --stop 20");
    EXPECT_EQ(o.status, 1);
    // After the system's message comes the model time and the process being computed, by symbol
    // with its name in parentheses.
    EXPECT_EQ(o.out, "Division by zero\nat model time 7, computing UN (plant N uptake)\n");
}

TEST(CliRun, AMissingDriverFileReportsItsMessageAndFails) {
    TempFolder folder;
    const Outcome o = RunCli("run" + Par + " --drivers '" + folder.File("none.drr") + "' --out '" +
                             folder.File("x.out") + "' --start 1 --stop 2");
    EXPECT_EQ(o.status, 1);
    // Only the start is checked, since more lines may follow the message.
    EXPECT_EQ(o.out.rfind("Cannot read driver file. File does not exist.\n", 0), 0u) << o.out;
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// --set

TEST(CliRun, SetChangesAValueAsRewritingTheParameterFileWould) {
    // Builds by hand a parameter file with kN at 2.5 and BC at 9000. The --set run on the original
    // file must give the same bytes. It reaches kN by its name and BC by its symbol, and 9e3
    // parses as 9000.
    TempFolder folder;
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    md.par[16].value = 2.5;   // kN, "plant N halfsat"
    md.stat[1].value = 9000;  // BC, "Vegetation C"
    const std::string par = folder.File("rewritten.par");
    WriteParamFile(md, par, md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat, resid);

    const std::string rewritten = folder.File("rewritten.out"), set = folder.File("set.out");
    const std::string times = " --start 1 --stop 20 --quiet";
    ASSERT_EQ(
        RunCli("run --par '" + par + "'" + Constant + " --out '" + rewritten + "'" + times).status,
        0);
    const Outcome o = RunCli("run" + Par + Constant + " --out '" + set + "'" + times +
                             " --set 'plant N halfsat=2.5' --set BC=9e3");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(ReadAll(set), ReadAll(rewritten));
    // Differing from the unchanged core run shows that the sets took effect, so the equality above
    // is not vacuous.
    EXPECT_NE(ReadAll(set), CoreRunFile(folder, 1, 20, [](TRunOptions&) {}));
}

TEST(CliRun, SetRefusesWhatItCannotSet) {
    TempFolder folder;
    const std::string out = folder.File("x.out");
    // A malformed --set, an unknown symbol, or the same entry set twice by symbol and by name
    // exits 2. A name that matches only when case is ignored adds a hint with the right spelling.
    // "0,5" passes the argument checks and fails in the float parse with exit 1.
    struct Case {
        std::string sets;
        int status;
        std::string message;
    } const cases[] = {
        {"--set qC", 2,
         "simvane-cli: --set takes SYMBOL=VALUE, not \"qC\" (see simvane-cli --help)"},
        {"--set =1", 2,
         "simvane-cli: --set takes SYMBOL=VALUE, not \"=1\" (see simvane-cli --help)"},
        {"--set qc=1", 2,
         "simvane-cli: --set qc=1: no parameter or initial state has the symbol or name \"qc\"; "
         "names and symbols are case-sensitive: \"qC\" (see simvane-cli --help)"},
        {"--set qQ=1", 2,
         "simvane-cli: --set qQ=1: no parameter or initial state has the symbol or name \"qQ\" "
         "(see simvane-cli --help)"},
        {"--set qC=1 --set 'Biomass C concentration=2'", 2,
         "simvane-cli: --set Biomass C concentration=2: qC is set twice (see simvane-cli --help)"},
        {"--set qC=0,5", 1, "--set qC=0,5: \"0,5\" is an invalid float"},
    };
    for (const Case& c : cases) {
        const Outcome o =
            RunCli("run" + Par + Constant + " --out '" + out + "' --start 1 --stop 5 " + c.sets);
        EXPECT_EQ(o.status, c.status) << c.sets;
        EXPECT_EQ(o.out, c.message + "\n");
    }
    // No refused --set left a file.
    EXPECT_EQ(folder.EntryCount(), 0);
}

// ---------------------------------------------------------------------------
// explore

// A grid over UNmax, whose value of 1e6 makes the integrator fail, and qC.
const char* const GridPlan =
    R"({"method": "grid", "parameters": {"UNmax": {"values": [0.05, 1e6, 0.1]},
        "qC": {"values": [0.45, 0.5]}}, "outputs": [{"variable": "BC"},
        {"variable": "NPP", "summary": "mean", "from": 10}]})";

// Morris with 3 trajectories over two parameters. Each trajectory has one run more than there are
// parameters, so 3 × 3 = 9 runs. That gives 2 parameters × 2 outputs, 4 index rows.
const char* const MorrisPlan =
    R"({"method": "morris", "trajectories": 3, "seed": 5,
        "parameters": {"qC": null, "kN": {"range": [0.5, 2], "scale": "log"}},
        "outputs": [{"variable": "BC"}, {"variable": "EN", "summary": "max"}]})";

// folder is declared first, so the default initialisers of plan, out and indices can call
// folder.File; reordering the members would read an unbound reference.
struct Explore {
    TempFolder& folder;
    std::string plan = folder.File("plan.json");
    std::string out = folder.File("results.csv");
    std::string indices = folder.File("results.indices.csv");

    // Writes the plan file as soon as the object is made, so Args can name it straight away.
    Explore(TempFolder& f, const std::string& json) : folder(f) { WriteBytes(plan, json); }
    // An explore command over runs from 1 to 30; more adds flags at the end.
    std::string Args(const std::string& more = "") const {
        return "explore" + Par + Constant + " --start 1 --stop 30 --plan '" + plan + "' --out '" +
               out + "' " + more;
    }
};

// The table the core writes for the plan over the example forest, from 1 to
// 30 with constant drivers, run with the options `setOptions` sets.
std::string CoreStudyTable(TempFolder& folder, const std::string& planJson,
                           const std::function<void(ModelData&)>& setOptions = {}) {
    // The core's version of the same study. Options are set before ReadStudyPlan, so the plan is
    // read against them. The study is then run and its table written with WriteStudyTable, and
    // those bytes are returned.
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    md.DriverFilename = Examples + "/constant.drr";
    md.time_start = 1;
    md.time_stop = 30;
    if (setOptions) setOptions(md);
    const StudyPlan plan = ReadStudyPlan(planJson, md);
    BatchObserver quiet;
    const StudyResult result = RunStudy(plan, md, quiet);
    const std::string core = folder.File("core.csv");
    WriteStudyTable(core, plan, Variants(result.design), result.runs);
    return ReadAll(core);
}

TEST(CliExplore, WritesTheTableOfEveryVariantWithFailuresRecorded) {
    TempFolder folder;
    const Explore e(folder, GridPlan);
    const Outcome o = RunCli(e.Args());
    ASSERT_EQ(o.status, 0) << o.out;
    // 3 UNmax values × 2 qC values make 6 runs; the 2 failures are the two with UNmax 1e6.
    EXPECT_EQ(o.out, "6 runs: 4 done, 2 failed. Wrote " + e.out + ".\n");
    const std::string table = ReadAll(e.out);
    EXPECT_EQ(table.rfind("run,UNmax,qC,BC_final,NPP_mean_10_end,status,message\r\n", 0), 0u)
        << table;
    // Run 3 is UNmax 1e6 with qC 0.45, so the last parameter varies fastest. A failed row keeps
    // its variant values, leaves the output columns empty and quotes the message because it
    // contains commas. Values are written with 17 significant digits, so 0.45 reads
    // 0.45000000000000001.
    EXPECT_NE(table.find("\r\n3,1000000,0.45000000000000001,,,failed,\"Step size too small in "
                         "routine ODEIntegrator. Error caused by state variable, Available "
                         "N.\"\r\n"),
              std::string::npos)
        << table;
    // A header line and one line per run, 7 in all.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 7);
    // A grid plan estimates no indices, so no indices file is written.
    EXPECT_FALSE(std::filesystem::exists(e.indices));

    // The same study in the core gives the same bytes.
    EXPECT_EQ(table, CoreStudyTable(folder, GridPlan));
}

// The plan's options may choose the solver of its runs: the table is the one
// the core writes for runs with that solver, not the default's.
TEST(CliExplore, ThePlansOptionsChooseTheSolver) {
    TempFolder folder;
    const std::string grid =
        R"({"method": "grid", "parameters": {"qC": {"values": [0.45, 0.5]}},
            "outputs": [{"variable": "BC"}, {"variable": "EN", "summary": "max"}])";
    const Explore rk4(folder, grid + "}");
    ASSERT_EQ(RunCli(rk4.Args()).status, 0);
    const std::string rk4Table = ReadAll(rk4.out);
    // The same grid with options choosing cvode and tolerances; its table must differ from the
    // default rk4 table.
    const Explore cvode(folder, grid + R"(, "options": {"solver": "cvode", "rtol": 1e-8,
                                                       "atol": 1e-10}})");
    const Outcome o = RunCli(cvode.Args());
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string table = ReadAll(cvode.out);
    EXPECT_NE(table, rk4Table);

    // The core reads the plan without options and gets the solver set directly on md.
    EXPECT_EQ(table, CoreStudyTable(folder, grid + "}", [](ModelData& md) {
                  md.options.Solver = {SolverKind::CVODE, 1e-8, 1e-10};
              }));
}

// The plan's other run options reach its runs as the run command's flags would
// set them.
TEST(CliExplore, ThePlansRunOptionsReachItsRuns) {
    TempFolder folder;
    const std::string grid =
        R"({"method": "grid", "parameters": {"qC": {"values": [0.45, 0.5]}},
            "outputs": [{"variable": "BC"}, {"variable": "EN", "summary": "max"}])";
    const Explore plain(folder, grid + "}");
    ASSERT_EQ(RunCli(plain.Args()).status, 0);
    const std::string plainTable = ReadAll(plain.out);
    const Explore options(folder, grid + R"(, "options": {"time_step": 0.5, "output_step": 5,
                                          "end_of_run_only": true, "error_mult": 3}})");
    const Outcome o = RunCli(options.Args());
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string table = ReadAll(options.out);
    EXPECT_NE(table, plainTable);

    // The core gets the same texts through ApplyRunOptionTexts, the path the run command's flags
    // take.
    EXPECT_EQ(table, CoreStudyTable(folder, grid + "}", [](ModelData& md) {
                  RunOptionTexts flags;
                  flags.timeStep = "0.5";
                  flags.outputStep = "5";
                  flags.endOfRunOnly = true;
                  flags.errorMult = "3";
                  ApplyRunOptionTexts(flags, md);
              }));
}

TEST(CliExplore, MorrisWritesItsIndicesAndTheSeedFlagReplacesThePlans) {
    TempFolder folder;
    const Explore e(folder, MorrisPlan);
    // --jobs 1 and then --jobs 3 must write identical bytes, so results cannot depend on how runs
    // are shared among threads.
    ASSERT_EQ(RunCli(e.Args("--jobs 1")).status, 0);
    const std::string table = ReadAll(e.out), indices = ReadAll(e.indices);
    // The indices begin with the first parameter and first output. There are 5 lines: the header
    // and 2 parameters × 2 outputs.
    EXPECT_EQ(indices.rfind("parameter,output,mu,mu_star,sigma\r\nqC,BC_final,", 0), 0u) << indices;
    EXPECT_EQ(std::count(indices.begin(), indices.end(), '\n'), 5);
    // Any number of threads: the same bytes.
    ASSERT_EQ(RunCli(e.Args("--jobs 3")).status, 0);
    EXPECT_EQ(ReadAll(e.out), table);
    EXPECT_EQ(ReadAll(e.indices), indices);
    // --seed 6 draws what a plan with seed 6 draws, and not what seed 5 did.
    ASSERT_EQ(RunCli(e.Args("--seed 6")).status, 0);
    const std::string seeded = ReadAll(e.out);
    EXPECT_NE(seeded, table);
    std::string plan6 = MorrisPlan;
    // "\"seed\": 5" is 9 characters long, so exactly that text is replaced.
    plan6.replace(plan6.find("\"seed\": 5"), 9, "\"seed\": 6");
    WriteBytes(e.plan, plan6);
    ASSERT_EQ(RunCli(e.Args()).status, 0);
    EXPECT_EQ(ReadAll(e.out), seeded);
}

TEST(CliExplore, RefusesABadStudyNamingTheFieldBeforeAnythingRuns) {
    TempFolder folder;
    const std::string outputs = R"("outputs": [{"variable": "BC"}])";
    // A valid one-value grid with extra text spliced in before the closing brace, so each case can
    // add one bad option.
    auto grid = [&](const std::string& more) {
        return R"({"method": "grid", "parameters": {"qC": {"values": [0.5]}}, )" + outputs + more +
               "}";
    };
    // Exit 1 for faults in the plan, which are prefixed "plan: " with the field's path. Exit 2 for
    // faults in the flags.
    struct Case {
        std::string plan;
        std::string more;  // further flags
        int status;
        std::string message;
    } const cases[] = {
        {R"({"method": "grid", "parameters": {"qC": {"values": [0.5]}}, "outputs": [{"variable": "BCx"}]})",
         "", 1, "plan: outputs[0].variable: no driver, state or process has this symbol or name"},
        {R"({"method": "grid", "parameters": {"qc": {"values": [0.5]}}, )" + outputs + "}", "", 1,
         "plan: parameters.qc: no parameter or initial state has this symbol or name; names and "
         "symbols are case-sensitive: \"qC\""},
        {grid(""), "--set 'vegetation c=1'", 2,
         "simvane-cli: --set vegetation c=1: no parameter or initial state has the symbol or name "
         "\"vegetation c\"; names and symbols are case-sensitive: \"Vegetation C\" (see "
         "simvane-cli --help)"},
        {R"({"method": "sobol", "parameters": {"qC": null}, )" + outputs + "}", "", 1,
         "plan: samples: required by a sobol plan"},
        {R"({"method": "grid", "parameters": {"qC": {"values": [0.5]}}, "outputs": [{"variable": "BC", "summary": "at", "time": 500}]})",
         "", 1, "plan: outputs[0].time: 500 lies outside a run from 1 to 30"},
        {grid(R"(, "options": {"output_step": 2.5})"), "", 1,
         "plan: options: Invalid output time step. Output time step must be a multiple of "
         "integrator time step. Output time step changed to current integrator time_step. "},
        {grid(R"(, "options": {"steady_state": 1})"), "", 1,
         "plan: options.steady_state and options.steady_state_time go together"},
        {grid(R"(, "options": {"repeat_drivers": 0})"), "", 1,
         "plan: options.repeat_drivers must be greater than 0"},
        {grid(R"(, "options": {"solver": "euler"})"), "", 1,
         "plan: options.solver must be rk4 or cvode"},
        {grid(R"(, "options": {"solver": 1})"), "", 1, "plan: options.solver: must be a text"},
        {grid(R"(, "options": {"rtol": 1e-8})"), "", 1,
         "plan: options.rtol and options.atol go with options.solver cvode"},
        {grid(R"(, "options": {"solver": "cvode", "atol": 0})"), "", 1,
         "plan: options.atol: A tolerance must be a number greater than 0 and at most 1"},
        {grid(R"(, "options": {"error_mult": 0})"), "", 1,
         "plan: options.error_mult must be a whole number other than 0"},
        {grid(R"(, "options": {"time_step": -1})"), "", 1,
         "plan: options: Integrator time step must be greater than 0. Integrator time step not "
         "changed. "},
        {grid(R"(, "options": {"discrete_step": 0.3})"), "", 1,
         "plan: options: Discrete time step is less than integrator time step. Discrete time "
         "step increased to time step. "},
        {grid(R"(, "options": {"steady_state_time": 10})"), "", 1,
         "plan: options.steady_state and options.steady_state_time go together"},
        {grid(R"(, "options": {"reset_states": 0})"), "", 1,
         "plan: options.reset_states must be greater than 0"},
        // An empty solver is no solver, whatever option follows it.
        {grid(R"(, "options": {"solver": ""})"), "", 1,
         "plan: options.solver must be rk4 or cvode"},
        {grid(R"(, "options": {"solver": "", "time_step": 1})"), "", 1,
         "plan: options.solver must be rk4 or cvode"},
        {grid(""), "--seed x", 2,
         "simvane-cli: --seed must be a whole number from 0 to 18446744073709551615 (see "
         "simvane-cli --help)"},
        {grid(""), "--jobs 0", 2,
         "simvane-cli: --jobs must be a whole number from 1 to 9999 (see simvane-cli --help)"},
        {grid(""), "--set qC=x", 1, "--set qC=x: \"x\" is an invalid float"},
    };
    // Each case is refused before any run, so no results file may exist.
    for (const Case& c : cases) {
        const Explore e(folder, c.plan);
        const Outcome o = RunCli(e.Args(c.more));
        EXPECT_EQ(o.status, c.status) << c.plan;
        EXPECT_EQ(o.out, c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(e.out));
    }

    // Results that would replace an input, or that cannot be written.
    const Explore e(folder, grid(""));
    // The results file named as the plan itself must be refused, and the plan must keep its bytes.
    const Outcome input = RunCli("explore" + Par + Constant + " --start 1 --stop 30 --plan '" +
                                 e.plan + "' --out '" + e.plan + "'");
    EXPECT_EQ(input.status, 1);
    EXPECT_EQ(input.out, "The results file \"" + e.plan + "\" is the study plan \"" + e.plan +
                             "\". Choose another name for the results file.\n");
    EXPECT_EQ(ReadAll(e.plan), grid(""));
    const std::string nowhere = folder.File("missing/results.csv");
    const Outcome missing = RunCli("explore" + Par + Constant + " --start 1 --stop 30 --plan '" +
                                   e.plan + "' --out '" + nowhere + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out,
              "Cannot write the results file \"" + nowhere + "\": " + msg::PathNotFound + "\n");
}

// SIGINT stops the study as Cancel stops a run: the runs that ended are
// written, the others marked not run, and no indices are estimated from part
// of a design.
TEST(CliExplore, ASignalStopsTheStudyAndKeepsTheRunsThatEnded) {
    TempFolder folder;
    // Morris over all 60 parameters with 20 trajectories of 61 runs each.
    const Explore e(folder, R"({"method": "morris", "trajectories": 20, "parameters": "all",
        "outputs": [{"variable": "BC"}]})");
    // Indices of an earlier study would pass for those of the new table.
    WriteBytes(e.indices, "parameter,output,mu,mu_star,sigma\r\n");
    const std::string log = folder.File("log.txt");
    // A stop of 100000 makes each run long enough for the signal to land mid-study.
    Background cli(
        {"explore", "--par", Examples + "/forest.par", "--drivers", Examples + "/constant.drr",
         "--start", "1", "--stop", "100000", "--plan", e.plan, "--out", e.out},
        log);
    ASSERT_GT(cli.Pid(), 0);
    ASSERT_TRUE(WaitUntil([&] { return cli.Catches(SIGINT); }));
    // Gives the study time to get its runs under way before the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(cli.Pid(), SIGINT);
    ASSERT_EQ(cli.Wait(30), 130) << ReadAll(log);
    EXPECT_NE(ReadAll(log).find("Study cancelled; no indices written.\n"), std::string::npos)
        << ReadAll(log);
    const std::string table = ReadAll(e.out);
    // Every run of the design keeps a row, finished or not: 1 header line plus 20 × 61 rows.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 20 * 61);
    EXPECT_NE(table.find(",not run,\r\n"), std::string::npos);
    // The stale indices written above are removed, and none are estimated from the partial design.
    EXPECT_FALSE(std::filesystem::exists(e.indices));
}

// A study is refused before it runs when its results cannot fit on their
// disk: a ten-million-run plan with two thousand outputs needs about 500 GB.
TEST(CliExplore, RefusesAStudyWhoseResultsCannotFitOnTheirDisk) {
    TempFolder folder;
    std::string outputs;
    // 2000 outputs, each a mean from a different start -k, so none repeats another.
    for (int k = 0; k < 2000; ++k)
        outputs += std::string(k ? ", " : "") +
                   R"({"variable": "BC", "summary": "mean", "from": -)" + std::to_string(k) + "}";
    // Ten million samples times 2000 outputs; the size estimate exceeds the free space, so nothing
    // runs and no table appears.
    const Explore e(folder, R"({"method": "lhs", "samples": 10000000, "parameters": {"qC": null},
        "outputs": [)" + outputs +
                                "]}");
    const Outcome o = RunCli(e.Args());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("The results file \"" + e.out + "\" needs about ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find(" GB and its disk has "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" free. Study not started.\n"), std::string::npos) << o.out;
    EXPECT_FALSE(std::filesystem::exists(e.out));
}

// A write that fails after the study names the file it could not write.
TEST(CliExplore, AFailedWriteNamesTheFile) {
    TempFolder folder;
    const Explore e(folder, R"({"method": "grid", "parameters": {"qC": {"values": [0.45, 0.5]}},
        "outputs": [{"variable": "BC"}]})");
    const std::string log = folder.File("log.txt");
    Background cli(
        {"explore", "--par", Examples + "/forest.par", "--drivers", Examples + "/constant.drr",
         "--start", "1", "--stop", "200000", "--plan", e.plan, "--out", e.out, "--jobs", "1"},
        log);
    ASSERT_GT(cli.Pid(), 0);
    // Its worker thread runs once every check has passed.
    ASSERT_TRUE(WaitUntil([&] { return cli.Threads() > 1; }));
    // What stands at the table's name by the end cannot be replaced by a file.
    std::filesystem::create_directory(e.out);
    // A directory now stands at the table's name, so the final write fails with exit 1. The log
    // holds only the message naming the results file.
    ASSERT_EQ(cli.Wait(120), 1) << ReadAll(log);
    EXPECT_EQ(ReadAll(log),
              "Cannot write the results file \"" + e.out + "\": " + msg::FileAccessDenied + "\n");
}

// A study without indices removes the indices file that an earlier study of
// the same name left beside the table.
TEST(CliExplore, LeavesNoIndicesOfAnEarlierStudyBesideItsTable) {
    TempFolder folder;
    const Explore e(folder, R"({"method": "grid", "parameters": {"qC": {"values": [0.45, 0.5]}},
        "outputs": [{"variable": "BC"}]})");
    WriteBytes(e.indices, "parameter,output,mu,mu_star,sigma\r\n");
    const Outcome o = RunCli(e.Args());
    ASSERT_EQ(o.status, 0) << o.out;
    // The report names the removed file as well as the table written.
    EXPECT_EQ(o.out, "2 runs: 2 done, 0 failed. Wrote " + e.out + ".\nRemoved " + e.indices +
                         ", which held the indices of an earlier study.\n");
    EXPECT_FALSE(std::filesystem::exists(e.indices));
}

// A signal while the plan is read ends the command before anything runs, as
// it ends a run: here the plan is a pipe that goes on as long as it is read.
TEST(CliExplore, ASignalWhileThePlanIsReadEndsTheCommand) {
    TempFolder folder;
    const std::string plan = folder.File("plan.json"), log = folder.File("log.txt"),
                      out = folder.File("out.csv");
    const std::vector<std::string> inputs = {"--par",     Examples + "/forest.par",
                                             "--drivers", Examples + "/constant.drr",
                                             "--start",   "1",
                                             "--stop",    "10"};
    // Both explore's --plan and calibrate's --fit read the plan the same way, so both must end
    // alike on a signal.
    const std::vector<std::string> commands[] = {
        {"explore", "--plan", plan, "--out", out},
        {"calibrate", "--obs", Examples + "/forest-obs.csv", "--fit", plan, "--out", out},
    };
    // With SIGPIPE ignored, a write after the command closes the pipe fails with an error instead
    // of killing the test process; the old handler is restored at the end.
    const auto previousPipe = ::signal(SIGPIPE, SIG_IGN);  // the pipe's reader ends first
    for (std::vector<std::string> args : commands) {
        // Shared inputs go after the command word.
        args.insert(args.begin() + 1, inputs.begin(), inputs.end());
        // A named pipe at the plan's path; it is removed at the end of each pass so the next
        // mkfifo succeeds.
        ASSERT_EQ(::mkfifo(plan.c_str(), 0600), 0);
        Background cli(args, log);
        ASSERT_GT(cli.Pid(), 0);
        ASSERT_TRUE(WaitUntil([&] { return cli.Catches(SIGINT); }));
        // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so polling
        // detects when the command opens the plan. Clearing the flags afterwards makes the writes
        // block.
        int fd = -1;  // opens once the command opens the plan
        ASSERT_TRUE(
            WaitUntil([&] { return (fd = ::open(plan.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        ::fcntl(fd, F_SETFL, 0);
        // 64 KiB of blank lines keeps the reader busy without ever completing a plan.
        const std::string blankLines(64 * 1024, '\n');
        ASSERT_EQ(::write(fd, blankLines.data(), blankLines.size()),
                  static_cast<ssize_t>(blankLines.size()));
        ::kill(cli.Pid(), SIGINT);
        // Keeps feeding the pipe after the signal, at most four times, and stops at the first
        // failed write, once the reader has closed its end.
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::write(fd, blankLines.data(), blankLines.size()) < 0) break;
        }
        ::close(fd);
        // Exit 130 with a single message and no output file, for both commands.
        EXPECT_EQ(cli.Wait(20), 130) << args[0] << ": " << ReadAll(log);
        EXPECT_EQ(ReadAll(log),
                  "Cancelled while reading the plan " + plan + ", before anything ran.\n")
            << args[0];
        EXPECT_FALSE(std::filesystem::exists(out)) << args[0];
        std::filesystem::remove(plan);
    }
    ::signal(SIGPIPE, previousPipe);
}

#ifndef SIMVANE_MPI_BUILT_IN
// Without MPI, each process a launcher started would run the whole study.
TEST(CliExplore, WithoutMpiBuiltInRefusesToRunUnderALauncher) {
    // This build has no MPI, which the refusal below depends on.
    ASSERT_FALSE(ProcessGroup::MpiBuiltIn());
    TempFolder folder;
    const Explore e(folder, GridPlan);
    // OMPI_COMM_WORLD_SIZE is set by the Open MPI launcher in each process it starts; setting it
    // by hand makes the command line see a launcher.
    const Outcome o = RunCommand("env OMPI_COMM_WORLD_SIZE=3 '" SIMVANE_CLI "' " + e.Args());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "This simvane-cli was built without MPI and cannot spread a study over the "
              "processes of an MPI launcher; start it without the launcher.\n");
    EXPECT_FALSE(std::filesystem::exists(e.out));
}
#endif

#ifdef SIMVANE_MPI_BUILT_IN
// Three MPI processes write the bytes one process writes, failures and
// indices included.
TEST(CliExplore, ThreeMpiProcessesWriteWhatOneProcessWrites) {
#ifndef SIMVANE_MPIEXEC
    GTEST_SKIP() << "no MPI launcher (mpirun) was found when the build was configured";
#else
    TempFolder folder;
    // Each plan is run first by one process, then by three under the launcher, and the bytes must
    // agree.
    for (const char* json : {GridPlan, MorrisPlan}) {
        const Explore e(folder, json);
        ASSERT_EQ(RunCli(e.Args("--jobs 1")).status, 0);
        const std::string table = ReadAll(e.out), indices = ReadAll(e.indices);
        std::filesystem::remove(e.out);
        std::filesystem::remove(e.indices);
        // As root the launcher wants to be told it may run; this machine has
        // fewer cores than processes.
        const Outcome o = RunCommand(
            "'" SIMVANE_MPIEXEC "' --allow-run-as-root --oversubscribe -n 3 '" SIMVANE_CLI "' " +
            e.Args("--jobs 1"));
        ASSERT_EQ(o.status, 0) << o.out;
        // One study spread over the three, not three studies: one report.
        std::size_t reports = 0;
        // Counts the " runs: " reports; exactly one means a single process spoke for the whole
        // study.
        for (std::size_t at = o.out.find(" runs: "); at != std::string::npos;
             at = o.out.find(" runs: ", at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << o.out;
        EXPECT_EQ(ReadAll(e.out), table) << json;
        EXPECT_EQ(ReadAll(e.indices), indices) << json;
    }
#endif
}
#endif

// ---------------------------------------------------------------------------
// fit and calibrate

// A run of the example forest, 100 years from 1 with constant drivers.
const std::string Forest100 = Par + Constant + " --start 1 --stop 100";

// Observations taken from the very run a fit makes, at full precision: the
// fit of each variable is exact. A row labelled t holds the model at t + 1
// (the time step), which is the observation's time. Light is a constant
// driver, so its observations are all equal; one BC observation lies after
// the run.
std::string ExactObservations(const TempFolder& folder) {
    // Runs the core from 1 to 100. It then writes BC (column 19), net primary production (column
    // 53) and light (column 1) at every tenth stored row, starting at FirstRow + 10. Each time
    // written is the row's label + 1.
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    md.DriverFilename = Examples + "/constant.drr";
    md.OutFilename = folder.File("exact.out");
    md.time_start = 1;
    md.time_stop = 100;
    ResultsStore results;
    results.Layout(md);
    RunObserver quiet;
    RunController(md, results).BtnRunClick(quiet);
    std::string text = "# exact\ntime,variable,value\n";
    const struct {
        const char* label;
        int column;
    } observed[] = {{"BC", 19}, {"Net Primary Prod", 53}, {"I", 1}};
    for (const auto& v : observed)
        for (int row = FirstRow + 10; row < results.RowCount(); row += 10) {
            char line[96];
            // %.17g writes a double exactly, so model and observation agree to the bit and the
            // fit's errors are 0.
            std::snprintf(line, sizeof line, "%.17g,%s,%.17g\n", results.CellDouble(0, row) + 1,
                          v.label, results.CellDouble(v.column, row));
            text += line;
        }
    // Time 500 lies after a run that stops at 100, so the fit leaves it out and reports it.
    text += "500,BC,1\n";
    const std::string file = folder.File("exact.csv");
    WriteBytes(file, text);
    return file;
}

TEST(CliFit, PrintsOneRowPerObservedVariableNamedAsInTheFile) {
    TempFolder folder;
    const std::string obs = " --obs '" + ExactObservations(folder) + "'";

    const Outcome csv = RunCli("fit" + Forest100 + obs + " --format csv");
    ASSERT_EQ(csv.status, 0) << csv.out;
    // The exact variables fit with bias, rmse and nrmse 0 and nse and r2 of 1. Light is constant,
    // so its zero variance makes nrmse, nse and r2 NaN.
    EXPECT_EQ(csv.out,
              "variable,n,bias,rmse,nrmse,nse,r2\n"
              "BC,10,0,0,0,1,1\n"
              "Net Primary Prod,10,0,0,0,1,1\n"
              "I,10,0,0,NaN,NaN,NaN\n");

    const Outcome text = RunCli("fit" + Forest100 + obs);
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_EQ(text.out,
              "variable               n            bias            rmse           nrmse        "
              "     nse              r2\n"
              "BC                    10               0               0               0        "
              "       1               1\n"
              "Net Primary Prod      10               0               0               0        "
              "       1               1\n"
              "I                     10               0               0             NaN        "
              "     NaN             NaN\n"
              "BC: 1 observation outside the run's times, left out\n"
              // Light's equal observations have no variance to weigh by.
              "Objective: not available, \"I\" has observations without sd whose values are "
              "all equal; give each an sd\n");
}

TEST(CliFit, RefusesWhatItCannotFit) {
    TempFolder folder;
    const std::string bad = folder.File("bad.csv");
    // "Bc" matches "BC" only when case is ignored, so the message adds the right spelling.
    WriteBytes(bad, "time,variable,value\n10,Bc,1\n");
    const std::string exact = " --obs '" + ExactObservations(folder) + "'";
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {Forest100, 2, "simvane-cli: missing --obs"},
        {Forest100 + exact + " --format xml", 2, "--format must be text or csv"},
        {Forest100 + " --obs '" + bad + "'", 1,
         "Observations file, line 2: unknown variable \"Bc\"; names and symbols are "
         "case-sensitive: \"BC\"\n"},
        {Forest100 + exact + " --write-every 10", 1,
         "A run for a fit keeps its rows in memory; writing them to the file every so often is "
         "not available\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunCli("fit" + c.args);
        EXPECT_EQ(o.status, c.status) << c.args;
        // The messages are checked as substrings, since the output may add a usage hint.
        EXPECT_NE(o.out.find(c.message), std::string::npos) << o.out;
    }
}

// fit and calibrate take --set as run does: the run starts from the values
// it sets, and the best parameter file carries them.
TEST(CliFit, TakesSetAsRunDoes) {
    TempFolder folder;
    const std::string obs = " --obs '" + ExactObservations(folder) + "'";
    const std::string exactBC = "\nBC,10,0,0,0,1,1\n";
    const Outcome exact = RunCli("fit" + Forest100 + obs + " --format csv");
    ASSERT_EQ(exact.status, 0) << exact.out;
    EXPECT_NE(exact.out.find(exactBC), std::string::npos) << exact.out;
    // kN=3 moves the run away from the observations, so BC's exact line must disappear.
    const Outcome set = RunCli("fit" + Forest100 + obs + " --format csv --set kN=3");
    ASSERT_EQ(set.status, 0) << set.out;
    EXPECT_EQ(set.out.find(exactBC), std::string::npos) << set.out;
    const Outcome unknown = RunCli("fit" + Forest100 + obs + " --set kn=3");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.out.find("--set kn=3: no parameter or initial state has the symbol or name "
                               "\"kn\"; names and symbols are case-sensitive: \"kN\""),
              std::string::npos)
        << unknown.out;

    const std::string plan = folder.File("plan.json"), best = folder.File("best.par");
    WriteBytes(plan, R"({"method": "bobyqa", "parameters": {"toL": [0.1, 1.5]},
                         "max_evaluations": 3})");
    // The search over toL starts from the set 0.55, which shows in the toL row of the result. kN,
    // set by its name, is not in the plan.
    const Outcome calibrated =
        RunCli("calibrate" + Forest100 + " --obs '" + Examples + "/forest-obs.csv' --fit '" + plan +
               "' --out '" + best + "' --jobs 1 --set toL=0.55 --set 'plant N halfsat=1.5'");
    ASSERT_EQ(calibrated.status, 0) << calibrated.out;
    EXPECT_NE(calibrated.out.find("\ntoL               0.55  "), std::string::npos)
        << calibrated.out;
    ModelData back;
    InitModelData(back);
    double resid = 0;
    LoadParamFileWhole(back, best, resid);
    int kN = 0;
    for (int i = 1; i <= back.ModelDef.numparam; ++i)
        if (back.par[i].symbol == "kN") kN = i;
    ASSERT_GT(kN, 0);
    // kN is outside the search, so the best file keeps the set 1.5.
    EXPECT_EQ(back.par[kN].value, 1.5);
}

const std::string ExampleCalibration =
    Forest100 + " --obs '" + Examples + "/forest-obs.csv' --fit '" + Examples + "/forest-fit.json'";

TEST(CliCalibrate, PrintsTheResultAndWritesTheBestValuesWithTheObjective) {
    TempFolder folder;
    const std::string best = folder.File("best.par");
    const Outcome o = RunCli("calibrate" + ExampleCalibration + " --out '" + best + "' --jobs 2");
    ASSERT_EQ(o.status, 0) << o.out;
    // The search history is printed first, its first row being evaluation 1.
    EXPECT_EQ(o.out.rfind("Best objective by evaluation:\nevaluation         objective\n1    ", 0),
              0u)
        << o.out;
    EXPECT_NE(o.out.find("\nPairs the data cannot tell apart (|r| > 0.95):\n  Pmax and E0: r = "),
              std::string::npos)
        << o.out;

    // The file holds the printed best values and objective, every other value
    // as in the parameter file.
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    ModelData back;
    InitModelData(back);
    LoadParamFileWhole(back, best, resid);
    // The objective sits after the last ", " before this phrase. It must match the resid read back
    // from the best file to within 1e-6 of it, relative.
    const std::string objective = "at the best, over 70 observations";
    const std::size_t at = o.out.find(objective);
    ASSERT_NE(at, std::string::npos) << o.out;
    const std::size_t from = o.out.rfind(", ", at) + 2;
    EXPECT_NEAR(resid, std::stod(o.out.substr(from, at - from)), 1e-6 * resid);
    // It is also printed in FormatGeneral's form with TimeDigits under md's number format.
    EXPECT_NE(o.out.find(FormatGeneral(resid, TimeDigits, md.numfmt)), std::string::npos);
    int changed = 0;
    for (int i = 1; i <= md.ModelDef.numparam; ++i)
        changed += back.par[i].value != md.par[i].value ? 1 : 0;
    // Exactly five parameter values differ from forest.par; every other value is carried over
    // unchanged.
    EXPECT_EQ(changed, 5);
    EXPECT_NEAR(back.par[39].value, 0.065, 0.003);  // CWto, the value the observations came from
}

// A best value on a bound is marked; a tolerance below what the solver
// resolves is warned about; a plan that chooses the solver takes no solver flags.
TEST(CliCalibrate, MarksABoundReachedAndWarnsOfAnUnreachableTolerance) {
    TempFolder folder;
    const std::string plan = folder.File("plan.json"), best = folder.File("best.par");
    // toL is bounded to [0.1, 0.5] with a tolerance of 1e-8; the search ends at the upper bound.
    const std::string toL = R"("method": "bobyqa", "parameters": {"toL": [0.1, 0.5]},
                              "max_evaluations": 20, "tolerance": 1e-8)";
    WriteBytes(plan, "{" + toL + "}");
    // --force lets the second and third runs replace the best.par of the first.
    const std::string args = "calibrate" + Forest100 + " --obs '" + Examples +
                             "/forest-obs.csv' --fit '" + plan + "' --out '" + best + "' --force";
    const Outcome o = RunCli(args);
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Warning: The plan's tolerance 1E-8 lies below what the runs resolve: "
                         "with rk4 the objective moves by about "),
              std::string::npos)
        << o.out;
    const std::size_t row = o.out.find("\ntoL ");
    ASSERT_NE(row, std::string::npos) << o.out;
    const std::string line = o.out.substr(row + 1, o.out.find('\n', row + 1) - row - 1);
    // The toL row ends with its scale and the bound it reached.
    EXPECT_TRUE(line.ends_with(" linear  at upper bound")) << line;
    EXPECT_NE(o.out.find("\nA best value at a bound is where the search met the bound, not "
                         "where the data put it: its standard error means little.\n"),
              std::string::npos)
        << o.out;

    // With cvode at an rtol of 1e-10 the warning goes away. Adding --solver to a plan that chooses
    // its solver is refused with exit 2.
    WriteBytes(plan, "{" + toL + R"(, "solver": "cvode", "rtol": 1e-10})");
    const Outcome quiet = RunCli(args);
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("Warning"), std::string::npos) << quiet.out;
    const Outcome both = RunCli(args + " --solver cvode");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.out.find("--solver, --rtol and --atol do not go with a plan that chooses the "
                            "solver"),
              std::string::npos)
        << both.out;
}

TEST(CliCalibrate, NeverReplacesAnInputAndAnExistingFileOnlyWithForce) {
    TempFolder folder;
    const std::string par = folder.File("forest.par"), best = folder.File("best.par");
    WriteBytes(par, ReadAll(Examples + "/forest.par"));
    WriteBytes(best, "keep me");
    const std::string own = " --par '" + par + "'" + Constant + " --start 1 --stop 100 --obs '" +
                            Examples + "/forest-obs.csv' --fit '" + Examples + "/forest-fit.json'";
    // The first case refuses an existing file when --force is not given. The next three show that
    // --force never lets the output be an input, whether given plainly, through "./", or as the
    // observations file. A bad --jobs exits 2.
    const struct {
        std::string out;
        std::string flags;
        int status;
        std::string message;
    } cases[] = {
        {best, "", 1,
         "The file \"" + best + "\" exists; add --force to replace it, or choose another name.\n"},
        {par, " --force", 1,
         "The output file \"" + par + "\" is the parameter file \"" + par +
             "\". Choose another name for the output file.\n"},
        {folder.File("./forest.par"), " --force", 1,
         "The output file \"" + folder.File("./forest.par") + "\" is the parameter file \"" + par +
             "\". Choose another name for the output file.\n"},
        {Examples + "/forest-obs.csv", " --force", 1,
         "The output file \"" + Examples + "/forest-obs.csv\" is the observations file \"" +
             Examples + "/forest-obs.csv\". Choose another name for the output file.\n"},
        {folder.File("new.par"), " --jobs 0", 2, "--jobs must be a whole number from 1 to 9999"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunCli("calibrate" + own + " --out '" + c.out + "'" + c.flags);
        EXPECT_EQ(o.status, c.status) << c.out << c.flags;
        EXPECT_NE(o.out.find(c.message), std::string::npos) << o.out;
    }
    // Every refusal left both files and the new name untouched.
    EXPECT_EQ(ReadAll(par), ReadAll(Examples + "/forest.par"));
    EXPECT_EQ(ReadAll(best), "keep me");
    EXPECT_FALSE(std::filesystem::exists(folder.File("new.par")));

    const Outcome forced = RunCli("calibrate" + own + " --out '" + best + "' --force");
    EXPECT_EQ(forced.status, 0) << forced.out;
    // With --force the existing file is replaced by a parameter file, which starts with the model
    // name.
    EXPECT_EQ(ReadAll(best).rfind("KAPO", 0), 0u);
}

TEST(CliCalibrate, RefusesAPlanOutOfOrderBeforeAnyRun) {
    TempFolder folder;
    const std::string plan = folder.File("plan.json");
    // kN's bounds [2, 3] exclude its value of 1 in forest.par, so the plan is refused before any
    // run.
    WriteBytes(plan, R"({"method": "bobyqa", "parameters": {"kN": [2, 3]}})");
    const Outcome o =
        RunCli("calibrate" + Forest100 + " --obs '" + Examples + "/forest-obs.csv' --fit '" + plan +
               "' --out '" + folder.File("best.par") + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "plan: parameters.kN: its value 1 lies outside the bounds\n");
    // Only plan.json remains in the folder.
    EXPECT_EQ(folder.EntryCount(), 1);
}

// A signal ends the search as Cancel does: the best so far is printed and written.
TEST(CliCalibrate, ASignalEndsTheSearchKeepingTheBestSoFar) {
    TempFolder folder;
    const std::string plan = folder.File("long.json"), best = folder.File("best.par"),
                      log = folder.File("log.txt");
    // A multistart over 100000 samples keeps the search busy long enough for the signal.
    WriteBytes(plan, R"({"method": "multistart", "samples": 100000, "starts": 1,
                         "parameters": {"kN": [0.5, 2], "toL": [0.1, 1.5]}})");
    Background cli({"calibrate", "--par", Examples + "/forest.par", "--drivers",
                    Examples + "/constant.drr", "--start", "1", "--stop", "100", "--obs",
                    Examples + "/forest-obs.csv", "--fit", plan, "--out", best, "--jobs", "1"},
                   log);
    ASSERT_GT(cli.Pid(), 0);
    ASSERT_TRUE(WaitUntil([&] { return cli.Catches(SIGINT); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the sample
    ::kill(cli.Pid(), SIGINT);
    ASSERT_EQ(cli.Wait(20), 130) << ReadAll(log);
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("; cancelled\n"), std::string::npos) << text;
    EXPECT_NE(text.find("No standard errors or correlations: the search was cancelled.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Calibration cancelled; the best values so far were kept.\n"),
              std::string::npos)
        << text;
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, best, resid);
    // A positive resid shows that the best file was written with a real objective.
    EXPECT_GT(resid, 0);
}

// ---------------------------------------------------------------------------
// compare

// An output file of the model with a row per time: every value a function of
// its time and its place, changed where `change` says.
std::string WriteOutput(const TempFolder& folder, const std::string& name,
                        const std::vector<double>& times,
                        const std::function<void(double t, ModelData&)>& change = {}) {
    // Writes an output file without running the model. Drivers hold t × i, states hold 100 + t +
    // i, and the other processes hold t - i; at t = 3, state 2 is 105. StoreResults adds one row
    // per time. The function returns the path quoted, with a leading space.
    ModelData md;
    InitModelData(md);
    ResultsStore results;
    results.Layout(md);
    for (const double t : times) {
        for (int i = 1; i <= md.ModelDef.numdrive; ++i) md.drive[i].value = t * i;
        for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].value = 100 + t + i;
        for (int i = md.ModelDef.numstate + 1; i <= md.ModelDef.numprocess; ++i)
            md.proc[i].value = t - i;
        if (change) change(t, md);
        results.StoreResults(md, t, md.drive, md.stat, md.proc);
    }
    md.OutFilename = folder.File(name);
    results.WriteOutputFromMem(md);
    return " '" + md.OutFilename + "'";
}

const std::vector<double> Times = {0, 1, 2, 3, 4};

TEST(CliCompare, EqualFilesExitZeroWithEveryColumnListed) {
    TempFolder folder;
    const std::string a = WriteOutput(folder, "a.out", Times);
    const std::string b = WriteOutput(folder, "b.out", Times);
    const Outcome csv = RunCli("compare" + a + b + " --format csv");
    ASSERT_EQ(csv.status, 0) << csv.out;
    ModelData md;
    InitModelData(md);
    ResultsStore table;
    table.Layout(md);
    // A header and one line per column but the time, each with no difference.
    std::string expected = "column,max_abs,max_rel,time\n";
    // Column 0 is time, so the listing starts at column 1. Each line gives the column's name, zero
    // differences and an empty time.
    for (int c = 1; c < table.ColCount(); ++c) expected += table.HeaderCell(c, 1) + ",0,0,\n";
    EXPECT_EQ(csv.out, expected);

    const Outcome text = RunCli("compare" + a + b);
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("Matched 5 rows by time; 0 columns outside the tolerances"),
              std::string::npos)
        << text.out;
}

TEST(CliCompare, AChangedColumnFailsUnlessWithinTheTolerances) {
    TempFolder folder;
    ModelData md;
    InitModelData(md);
    ResultsStore table;
    table.Layout(md);
    // Column 0 is time and columns 1 to numdrive are the drivers, so numdrive + 2 is the second
    // state.
    const std::string name = table.HeaderCell(md.ModelDef.numdrive + 2, 1);  // the second state
    const std::string other = table.HeaderCell(1, 1);
    const std::string a = WriteOutput(folder, "a.out", Times);
    // State 2 rises by 0.5 at time 3 and falls by 0.25 at time 1, so the largest difference is 0.5
    // at time 3. Taken against 105.5, that is a relative difference of 0.0047393365.
    const std::string b = WriteOutput(folder, "b.out", Times, [](double t, ModelData& m) {
        if (t == 3) m.stat[2].value += 0.5;
        if (t == 1) m.stat[2].value -= 0.25;
    });
    const std::string pick = " --columns '" + other + "," + name + "' --format csv";
    const Outcome strict = RunCli("compare" + a + b + pick);
    EXPECT_EQ(strict.status, 1) << strict.out;
    // 100 + 3 + 2 = 105 against 105.5.
    EXPECT_EQ(strict.out,
              "column,max_abs,max_rel,time\n" + other + ",0,0,\n" + name + ",0.5,0.0047393365,3\n")
        << strict.out;

    // An atol of 0.5 passes, so the bound includes the difference itself. An rtol of 0.005 passes
    // the 0.00474 ratio, and 0.004 does not.
    EXPECT_EQ(RunCli("compare" + a + b + pick + " --atol 0.5").status, 0);
    EXPECT_EQ(RunCli("compare" + a + b + pick + " --rtol 0.005").status, 0);
    EXPECT_EQ(RunCli("compare" + a + b + pick + " --rtol 0.004").status, 1);
    // Only the columns chosen count.
    EXPECT_EQ(RunCli("compare" + a + b + " --columns '" + other + "'").status, 0);

    const Outcome text = RunCli("compare" + a + b);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("1 column outside the tolerances"), std::string::npos) << text.out;
}

// File b has 7 rows: 5 match by time, and its 2 extra rows are left out, counted, and make the
// exit 1.
TEST(CliCompare, RowsInOneFileOnlyAreLeftOutCountedAndADifference) {
    TempFolder folder;
    const std::string a = WriteOutput(folder, "a.out", Times);
    const std::string b = WriteOutput(folder, "b.out", {0, 1, 2, 3, 4, 5, 6});
    const Outcome o = RunCli("compare" + a + b);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("Matched 5 rows by time; 0 columns outside"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("b.out: 2 rows with a time the other file does not have, left out"),
              std::string::npos)
        << o.out;
}

// A described run's output file: rows labelled as a run from `start` with
// time step `step` labels them, every value a straight line in the row's
// model time (L + step, the start for the starting row), changed where
// `change` says; the description records the start, the step and the rows.
std::string WriteDescribedRun(const TempFolder& folder, const std::string& name, double start,
                              double step, const std::vector<double>& labels,
                              const std::function<void(double m, ModelData&)>& change = {}) {
    // The starting row, labelled start - 1, maps to model time start; every other label maps to
    // label + step. With start 1 and step 0.5, labels 0, 1, 2, 3, 3.5 give model times 1, 1.5,
    // 2.5, 3.5, 4.
    const std::string out = WriteOutput(folder, name, labels, [&](double label, ModelData& md) {
        const double m = label == start - 1 ? start : label + step;
        for (int i = 1; i <= md.ModelDef.numdrive; ++i) md.drive[i].value = m * i;
        for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].value = 100 + m + i;
        for (int i = md.ModelDef.numstate + 1; i <= md.ModelDef.numprocess; ++i)
            md.proc[i].value = m - i;
        if (change) change(m, md);
    });
    RunDescription d;
    d.start = start;
    d.options.Time_step = step;
    d.rows = static_cast<std::int64_t>(labels.size());
    // The description goes beside the output under SidecarName's name, the output's name plus
    // ".json".
    WriteRunDescription(d, SidecarName(folder.File(name)));
    return out;
}

// Runs of different time steps label the same model times differently; by
// model time the finer run is read at the coarser run's times, on the
// straight line between its rows.
TEST(CliCompare, ByModelTimeReadsTheFinerRunAtTheCoarserRunsTimes) {
    TempFolder folder;
    ModelData md;
    InitModelData(md);
    ResultsStore table;
    table.Layout(md);
    const std::string state = table.HeaderCell(md.ModelDef.numdrive + 2, 1);  // the second state
    // Model times 1, 2, 3, 4 against 1, 1.5, 2.5, 3.5, 4.
    const std::string coarse = WriteDescribedRun(folder, "coarse.out", 1, 1, {0, 1, 2, 3});
    const std::string fine = WriteDescribedRun(folder, "fine.out", 1, 0.5, {0, 1, 2, 3, 3.5});
    const std::string changed = WriteDescribedRun(folder, "changed.out", 1, 0.5, {0, 1, 2, 3, 3.5},
                                                  [](double m, ModelData& d) {
                                                      if (m == 3.5) d.stat[2].value += 1;
                                                  });
    const std::string csv = " --by-model-time --format csv --columns '" + state + "'";

    // By label, the same model times carry different labels, so the files differ.
    EXPECT_EQ(RunCli("compare" + coarse + fine).status, 1);  // by label

    // Either order matches the coarse run's 4 times. Values are straight lines in model time, so
    // reading the fine run between its rows is exact; time 2, for instance, lies halfway between
    // 1.5 and 2.5.
    for (const std::string& args : {coarse + fine, fine + coarse}) {
        const Outcome o = RunCli("compare" + args + " --by-model-time");
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_NE(o.out.find("Matched 4 rows by model time; 0 columns outside the tolerances"),
                  std::string::npos)
            << o.out;
    }
    // 103.5 against 102.5 at 3.5: half of it at 3, none at the row at 4.
    const Outcome halfway = RunCli("compare" + changed + coarse + csv);
    EXPECT_EQ(halfway.status, 1);
    EXPECT_EQ(halfway.out, "column,max_abs,max_rel,time\n" + state + ",0.5,0.0047393365,3\n");

    // A reference time outside the finer run, and finer rows outside the reference.
    const std::string longer = WriteDescribedRun(folder, "longer.out", 1, 1, {0, 1, 2, 3, 4});
    // longer has model times 1 to 5; later has 1.5, 2.5, 3.5, 4, 4.5 and 5.5. Time 1 lies before
    // later's first row and 5.5 after longer's last, so one row of each is left out and 4 match.
    const std::string later = WriteDescribedRun(folder, "later.out", 1, 0.5, {1, 2, 3, 3.5, 4, 5});
    const Outcome o = RunCli("compare" + longer + later + " --by-model-time");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("Matched 4 rows by model time; 0 columns outside"), std::string::npos)
        << o.out;
    EXPECT_NE(
        o.out.find("longer.out: 1 row at a model time outside the other file's rows, left out"),
        std::string::npos)
        << o.out;
    EXPECT_NE(
        o.out.find("later.out: 1 row at a model time outside the other file's rows, left out"),
        std::string::npos)
        << o.out;
}

// The model times of the run controller's own rows: a step of 0.25 with
// output every year stores rows 1.75, 2.75, ... where a step of 1 stores 1, 2, ...
TEST(CliCompare, ByModelTimePairsTheRowsOfRunsWithDifferentTimeSteps) {
    TempFolder folder;
    // Each run goes from 1 to 30 and writes 31 rows, labels 0 to 30.
    const auto run = [&](const std::string& name, const std::string& steps) {
        const std::string out = folder.File(name);
        const Outcome o = RunCli("run" + Par + Constant + " --start 1 --stop 30 --quiet " + steps +
                                 " --out '" + out + "'");
        EXPECT_EQ(o.status, 0) << o.out;
        return " '" + out + "'";
    };
    const std::string coarse = run("coarse.out", "--time-step 1");
    const std::string fine = run("fine.out", "--time-step 0.25 --output-step 1");
    const std::string every = run("every.out", "--time-step 0.3 --output-step 0.3");
    // By label the coarse and fine runs differ.
    EXPECT_EQ(RunCli("compare" + coarse + fine).status, 1);
    // The rows of the run with a step of 0.3 lie between the coarser run's
    // times, and the line between them is further from the run than the steps are.
    const std::pair<std::string, const char*> cases[] = {
        {coarse + fine, "1e-3"}, {fine + coarse, "1e-3"}, {every + coarse, "0.05"}};
    // The 0.3-step run needs a wider rtol because its rows lie between the coarse times and the
    // line between them strays further from the run.
    for (const auto& [args, rtol] : cases) {
        const Outcome o = RunCli("compare" + args + " --by-model-time --rtol " + rtol);
        EXPECT_EQ(o.status, 0) << args << "\n" << o.out;
        EXPECT_NE(o.out.find("Matched 31 rows by model time; 0 columns outside"), std::string::npos)
            << args << "\n"
            << o.out;
    }
}

// Without a description that knows the file's rows there is no model time.
TEST(CliCompare, ByModelTimeRefusesAFileWithoutItsRunsDescription) {
    TempFolder folder;
    const std::string a = WriteDescribedRun(folder, "a.out", 1, 1, {0, 1, 2});
    // bare.out has a's rows but no description beside it.
    WriteBytes(folder.File("bare.out"), ReadAll(folder.File("a.out")));
    WriteDescribedRun(folder, "stale.out", 1, 1, {0, 1, 2});
    // Rewriting stale.out with 4 rows leaves its 3-row description in place.
    WriteOutput(folder, "stale.out", {0, 1, 2, 3});
    WriteDescribedRun(folder, "appended.out", 1, 1, {0, 1, 2});
    // The description is edited to say the run appended to an earlier file.
    RunDescription d = ReadRunDescription(folder.File("appended.out.json"));
    d.options.AppendOutputFile = true;
    WriteRunDescription(d, folder.File("appended.out.json"));
    struct Case {
        std::string name;
        std::string says;
    } const cases[] = {
        {"bare.out", "no run description " + folder.File("bare.out.json") +
                         " beside it, which gives the time step and start that matching by "
                         "model time needs"},
        {"stale.out",
         folder.File("stale.out.json") + " describes a run of 3 rows; the file holds 4 rows"},
        {"appended.out", folder.File("appended.out.json") +
                             " says the run appended its rows to an earlier file, whose time "
                             "steps it does not record"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCli("compare" + a + " '" + folder.File(c.name) + "' --by-model-time");
        EXPECT_EQ(o.status, 2) << o.out;
        EXPECT_EQ(o.out, "simvane-cli compare: " + folder.File(c.name) + ": " + c.says + "\n");
    }
    // By label it needs none.
    EXPECT_EQ(RunCli("compare" + a + " '" + folder.File("bare.out") + "'").status, 0);
}

// Files that are not output files with rows cannot be compared, not even with
// themselves: they would agree for want of anything to differ.
TEST(CliCompare, FilesThatAreNotOutputFilesWithRowsExitTwo) {
    TempFolder folder;
    const std::string a = WriteOutput(folder, "a.out", Times);
    const std::string written = ReadAll(folder.File("a.out"));
    // units is the offset just past the first CRLF, where the names line ends; rows is just past
    // the second, where the units line ends. The substrings split the header from the rows.
    const std::size_t units = written.find("\r\n") + 2, rows = written.find("\r\n", units) + 2;
    // An output file with both header lines and no rows.
    WriteOutput(folder, "header.out", {});
    const std::string file = folder.File("other.out");
    struct Case {
        const char* what;
        std::string bytes;
        std::string says;
    } const cases[] = {
        {"empty", "", "Error reading file " + file + ". It is empty, not an output file."},
        {"a word", "hello\n",
         "Error reading file " + file +
             ". Line 1 is not the names line of an output file, which begins with Time."},
        {"rows without the header lines", written.substr(rows),
         "Error reading file " + file +
             ". Line 1 is not the names line of an output file, which begins with Time."},
        {"the names line only", written.substr(0, units),
         "Error reading file " + file + ". It ends after the names line, before the units line."},
        {"the header lines only", ReadAll(folder.File("header.out")),
         "the file holds no rows to compare"},
    };
    for (const Case& c : cases) {
        WriteBytes(file, c.bytes);
        // Each bad file is compared with itself and with a good file, and both comparisons must
        // exit 2 with the same message.
        for (const std::string& args : {" '" + file + "' '" + file + "'", a + " '" + file + "'"}) {
            const Outcome o = RunCli("compare" + args);
            EXPECT_EQ(o.status, 2) << c.what << "\n" << o.out;
            EXPECT_EQ(o.out, "simvane-cli compare: " + file + ": " + c.says + "\n") << c.what;
        }
    }
}

TEST(CliCompare, FilesItCannotReadOrAMisusedCommandExitTwo) {
    TempFolder folder;
    const std::string a = WriteOutput(folder, "a.out", Times);
    {
        std::FILE* f = std::fopen(folder.File("bad.out").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("Time, x\r\n, \r\n1, 2, oops\r\n", f);
        std::fclose(f);
    }
    struct Case {
        std::string args;
        std::string says;
    };
    // Unreadable or malformed files, a directory given as a file, a single file, and bad flags all
    // exit 2; each message is checked as a substring.
    const Case cases[] = {
        {"compare" + a + " '" + folder.File("missing.out") + "'", "missing.out: File not found"},
        {"compare" + a + " '" + folder.File("bad.out") + "'",
         "bad.out: Error reading file " + folder.File("bad.out") +
             ". Line 3 is not a row of this model's output"},
        {"compare '" + folder.Path().string() + "'" + a, "File access denied"},
        {"compare" + a, "compare needs two output files"},
        {"compare" + a + a + " --rtol -1", "--rtol must be a number of at least 0"},
        {"compare" + a + a + " --columns 'No such column'", "no column is named 'No such column'"},
        {"compare" + a + a + " --format xml", "--format must be text or csv"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.status, 2) << c.args << "\n" << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << c.args << "\n" << o.out;
    }
}

}  // namespace
}  // namespace simvane
