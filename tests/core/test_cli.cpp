// The command line: its two commands on the example, and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "tempfolder.h"

namespace simvane {
namespace {

struct Outcome {
    int status = -1;
    std::string out;  // standard output and standard error together
};

Outcome RunCli(const std::string& args) {
    const std::string command = std::string("'") + SIMVANE_CLI + "' " + args + " 2>&1";
    Outcome o;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return o;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) o.out.append(buf.data(), n);
    const int raw = ::pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string Examples = SIMVANE_EXAMPLES;
const std::string Par = " --par '" + Examples + "/forest.par'";
const std::string Constant = " --drivers '" + Examples + "/constant.drr'";

TEST(CliProcesses, PrintsEveryStateAndProcessAsSymbolTabValue) {
    const Outcome o = RunCli("processes" + Par + Constant + " --time 0");
    ASSERT_EQ(o.status, 0) << o.out;
    std::istringstream lines(o.out);
    std::string line;
    int count = 0;
    std::string first, psi;
    while (std::getline(lines, line)) {
        if (count++ == 0) first = line;
        if (line.rfind("PsI\t", 0) == 0) psi = line;
    }
    EXPECT_EQ(count, 17 + 72);
    EXPECT_EQ(first, "BC\t10000");
    EXPECT_EQ(psi, "PsI\t-999");
}

TEST(CliProcesses, ReadsAParameterFileWrittenByTheProgram) {
    TempFolder folder;
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    md.stat[16].value = 2.5;  // EN
    const std::string par = folder.File("copy.par");
    WriteParamFile(md, par, md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat, 12.5);
    const Outcome o = RunCli("processes --par '" + par + "'" + Constant + " --time 3");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("\nEN\t2.5\n"), std::string::npos) << o.out;
}

TEST(CliRun, WritesTheSameFileAsARunOfTheCore) {
    TempFolder folder;
    const std::string out = folder.File("cli.out");
    const Outcome o = RunCli("run" + Par + Constant + " --out '" + out +
                             "' --start 1 --stop 30 --output-step 5 --time-step 0.5");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "");  // no terminal: no progress bar, nothing else

    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, Examples + "/forest.par", resid);
    md.DriverFilename = Examples + "/constant.drr";
    md.OutFilename = folder.File("core.out");
    md.time_start = 1;
    md.time_stop = 30;
    md.options.RunOptions.Time_step = 0.5;
    md.options.RunOptions.DiscreteStep = 0.5;
    md.options.RunOptions.OutputStep = 5;
    ResultsStore results;
    results.Layout(md);
    RunController controller(md, results);
    RunObserver quiet;
    controller.BtnRunClick(quiet);
    const std::string expected = ReadAll(md.OutFilename);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadAll(out), expected);
}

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

class CliRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(CliRefusal, PrintsTheSystemsMessageAndWritesNothing) {
    TempFolder folder;
    const std::string out = folder.File("never.out");
    const Refusal& r = GetParam();
    const Outcome o = RunCli("run" + Par + Constant + " --out '" + out + "' " + r.args);
    EXPECT_EQ(o.status, r.status);
    EXPECT_NE(o.out.find(r.message), std::string::npos) << o.out;
    EXPECT_FALSE(std::ifstream(out).good());
}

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
        Refusal{"ZeroTimeStep", "--start 1 --stop 10 --time-step 0", 1,
                "Integrator time step must be greater than 0."},
        Refusal{"BadErrorMultiplier", "--start 1 --stop 10 --error-mult x", 1,
                "\"x\" is an invalid integer"},
        Refusal{"SteadyStateWithoutTime", "--start 1 --stop 10 --steady-state 1", 2,
                "--steady-state and --steady-state-time go together"},
        Refusal{"UnknownFlag", "--start 1 --stop 10 --fast", 2, "unknown argument --fast"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliRun, AMissingParameterFileFailsWithTheSystemsMessage) {
    TempFolder folder;
    const Outcome o = RunCli("run --par '" + folder.File("none.par") + "'" + Constant +
                             " --out '" + folder.File("x.out") + "' --start 1 --stop 2");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "File not found\n");
}

TEST(CliRun, AMissingDriverFileReportsItsMessageAndFails) {
    TempFolder folder;
    const Outcome o = RunCli("run" + Par + " --drivers '" + folder.File("none.drr") + "' --out '" +
                             folder.File("x.out") + "' --start 1 --stop 2");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("Cannot read driver file. File does not exist.\n", 0), 0u) << o.out;
}

}  // namespace
}  // namespace simvane
