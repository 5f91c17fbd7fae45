// The command line's run descriptions: rerun from one, and the spin-up
// hand-over through --save-end-states.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clirunner.h"
#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "tempfolder.h"

namespace simvane {
namespace {

const std::string Examples = SIMVANE_EXAMPLES;

std::string Quoted(const std::string& path) {
    return " '" + path + "'";
}

// The same output file again, for every kind of run: the options, special
// runs and chunked writing all come back from the description.
TEST(CliRerun, WritesTheSameOutputFileByteForByte) {
    const char* const cases[] = {
        "--start 1 --stop 300",
        "--start 1 --stop 60 --time-step 0.5 --output-step 5 --discrete-step 2",
        "--start 1 --stop 80 --repeat-drivers 20 --reset-states 30 --output-offset 10",
        "--start 1 --stop 60 --write-every 25",
        "--start 1 --stop 500 --steady-state 0.01 --steady-state-time 10 --end-of-run-only",
    };
    for (const char* args : cases) {
        TempFolder folder;
        const std::string first = folder.File("first.out"), again = folder.File("again.out");
        Outcome o = RunCli("run --par" + Quoted(Examples + "/forest.par") + " --drivers" +
                           Quoted(Examples + "/step.drr") + " --out" + Quoted(first) + " " + args);
        ASSERT_EQ(o.status, 0) << args << ": " << o.out;
        o = RunCli("rerun" + Quoted(first + ".json") + " --out" + Quoted(again));
        ASSERT_EQ(o.status, 0) << args << ": " << o.out;
        EXPECT_EQ(o.out.find("Warning"), std::string::npos) << o.out;
        const std::string bytes = ReadAll(first);
        ASSERT_FALSE(bytes.empty()) << args;
        EXPECT_EQ(ReadAll(again), bytes) << args;
        // The rerun describes its own output.
        EXPECT_NE(ReadAll(again + ".json").find("\"path\": \"" + again + "\""), std::string::npos);
    }
}

// The parameter file is not read again: the recorded values are used. The
// driver file is, and both are checked against their recorded hashes.
TEST(CliRerun, WarnsWhenItsFilesChangedAndUsesTheRecordedValues) {
    TempFolder folder;
    const std::string par = folder.File("site.par"), drr = folder.File("site.drr");
    const std::string out = folder.File("site.out");
    std::filesystem::copy_file(Examples + "/forest.par", par);
    std::filesystem::copy_file(Examples + "/constant.drr", drr);
    Outcome o = RunCli("run --par" + Quoted(par) + " --drivers" + Quoted(drr) + " --out" +
                       Quoted(out) + " --start 1 --stop 30");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string bytes = ReadAll(out);

    std::filesystem::remove(par);
    o = RunCli("rerun" + Quoted(out + ".json") + " --out" + Quoted(folder.File("a.out")));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Warning: the parameter file " + par +
                         " cannot be read any more; the rerun uses the recorded values."),
              std::string::npos)
        << o.out;
    EXPECT_EQ(ReadAll(folder.File("a.out")), bytes);

    // More light from the start: the drivers as they are now.
    WriteBytes(drr, ReadAll(Examples + "/constant.drr") +
                        "0, 300, 1, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n");
    o = RunCli("rerun" + Quoted(out + ".json") + " --out" + Quoted(folder.File("b.out")));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Warning: the driver file " + drr +
                         " has changed since the run (its SHA-256 differs); the rerun reads it "
                         "as it is now."),
              std::string::npos)
        << o.out;
    EXPECT_NE(ReadAll(folder.File("b.out")), bytes);
}

TEST(CliRerun, RefusesADescriptionItCannotUse) {
    TempFolder folder;
    const std::string bad = folder.File("bad.out.json");
    WriteBytes(bad, "{\"format\": \"simvane-run\", \"format_version\": 7}");
    Outcome o = RunCli("rerun" + Quoted(bad));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, bad + ": format version 7 is newer than this program reads (1)\n");
    o = RunCli("rerun" + Quoted(folder.File("none.out.json")));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "File not found\n");
    o = RunCli("rerun");
    EXPECT_EQ(o.status, 2) << o.out;
}

// The spin-up hand-over: a run from the saved end states is the run that the
// desktop program makes when Run is pressed again after the first.
TEST(CliSaveEndStates, ARunFromTheSavedStatesContinuesTheFirstExactly) {
    TempFolder folder;
    const std::string spun = folder.File("spun.par"), second = folder.File("second.out");
    // EN flagged Reset: it goes back to its start value at the end, as in the program.
    ModelData flags;
    InitModelData(flags);
    double resid = 0;
    LoadParamFileWhole(flags, Examples + "/forest.par", resid);
    flags.stat[16].Reset = true;
    const std::string par = folder.File("forest.par");
    WriteParamFile(flags, par, 60, flags.par, 17, flags.stat, 999);

    Outcome o = RunCli("run --par" + Quoted(par) + " --drivers" + Quoted(Examples + "/step.drr") +
                       " --out" + Quoted(folder.File("first.out")) +
                       " --start 1 --stop 350 --save-end-states" + Quoted(spun));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Saved the end states to " + spun + ".\n"), std::string::npos) << o.out;
    o = RunCli("run --par" + Quoted(spun) + " --drivers" + Quoted(Examples + "/step.drr") +
               " --out" + Quoted(second) + " --start 351 --stop 700");
    ASSERT_EQ(o.status, 0) << o.out;

    // Both runs in one model data, the second starting where the first ended.
    ModelData md;
    InitModelData(md);
    LoadParamFileWhole(md, par, resid);
    md.DriverFilename = Examples + "/step.drr";
    ResultsStore results;
    results.Layout(md);
    RunController controller(md, results);
    RunObserver quiet;
    md.OutFilename = folder.File("core1.out");
    md.time_start = 1;
    md.time_stop = 350;
    controller.BtnRunClick(quiet);
    md.OutFilename = folder.File("core2.out");
    md.time_start = 351;
    md.time_stop = 700;
    controller.BtnRunClick(quiet);
    EXPECT_EQ(ReadAll(second), ReadAll(md.OutFilename));

    // The saved file holds the flags and residual of the run's own file.
    ModelData saved;
    InitModelData(saved);
    double savedResid = 0;
    LoadParamFileWhole(saved, spun, savedResid);
    EXPECT_TRUE(saved.stat[16].Reset);
    EXPECT_EQ(saved.stat[16].value, flags.stat[16].value);
    EXPECT_EQ(savedResid, 999);
}

TEST(CliSaveEndStates, NeverTakesTheRunsOwnFilesAndRefusesBeforeRunning) {
    TempFolder folder;
    const std::string par = folder.File("forest.par"), out = folder.File("run.out");
    std::filesystem::copy_file(Examples + "/forest.par", par);
    const std::string original = ReadAll(par);
    struct Case {
        std::string target;
        std::string message;
    } const cases[] = {
        {folder.File(".") + "/forest.par",
         "The end-states file is the run's parameter file. Choose another name for the "
         "end-states file.\n"},
        {Examples + "/constant.drr",
         "The end-states file is the run's driver file. Choose another name for the end-states "
         "file.\n"},
        {out,
         "The end-states file is the run's output file. Choose another name for the end-states "
         "file.\n"},
        {folder.File("no folder/end.par"), "Cannot write the end-states file \"" +
                                               folder.File("no folder/end.par") +
                                               "\": Path not found\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCli("run --par" + Quoted(par) + " --drivers" +
                                 Quoted(Examples + "/constant.drr") + " --out" + Quoted(out) +
                                 " --start 1 --stop 10 --save-end-states" + Quoted(c.target));
        EXPECT_EQ(o.status, 1) << c.target;
        EXPECT_EQ(o.out, c.message);
        EXPECT_FALSE(std::filesystem::exists(out)) << "ran anyway: " << c.target;
    }
    EXPECT_EQ(ReadAll(par), original);
}

// A spin-up to steady state says when it ended and hands over its states.
TEST(CliSaveEndStates, ASpinUpSaysWhenTheSteadyStateEndedIt) {
    TempFolder folder;
    const std::string spun = folder.File("spun.par");
    const Outcome o =
        RunCli("run --par" + Quoted(Examples + "/forest.par") + " --drivers" +
               Quoted(Examples + "/constant.drr") + " --out" + Quoted(folder.File("spin.out")) +
               " --start 1 --stop 5000 --steady-state 0.01 --steady-state-time 50" +
               " --save-end-states" + Quoted(spun));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Steady state reached at time "), std::string::npos) << o.out;
    EXPECT_NE(ReadAll(folder.File("spin.out.json")).find("\"ended\": \"steady state\""),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(spun));
}

}  // namespace
}  // namespace simvane
