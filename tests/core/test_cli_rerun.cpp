// The command line's run descriptions: rerun from one, and the spin-up
// hand-over through --save-end-states.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "clirunner.h"
#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "results.h"
#include "runcontrol.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// The examples folder, set at build time, supplies every input file copied or read below.
const std::string Examples = SIMVANE_EXAMPLES;

// Puts a space before the single-quoted path, so it can be appended straight after a flag.
std::string Quoted(const std::string& path) {
    return " '" + path + "'";
}

// The same output file again, for every kind of run: the options, special
// runs and chunked writing all come back from the description.
TEST(CliRerun, WritesTheSameOutputFileByteForByte) {
    // The --write-every case writes the file in chunks of 25, so the rerun must rebuild chunked
    // writing from the description too.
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
        // The rerun takes only the description and a new output path; everything else comes from
        // the recorded run.
        o = RunCli("rerun" + Quoted(first + ".json") + " --out" + Quoted(again));
        ASSERT_EQ(o.status, 0) << args << ": " << o.out;
        // Unchanged input files bring no warning.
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
    // The inputs are copied into the temp folder so the test can delete one and rewrite the other.
    TempFolder folder;
    const std::string par = folder.File("site.par"), drr = folder.File("site.drr");
    const std::string out = folder.File("site.out");
    std::filesystem::copy_file(Examples + "/forest.par", par);
    std::filesystem::copy_file(Examples + "/constant.drr", drr);
    Outcome o = RunCli("run --par" + Quoted(par) + " --drivers" + Quoted(drr) + " --out" +
                       Quoted(out) + " --start 1 --stop 30");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string bytes = ReadAll(out);

    // With the parameter file gone, the rerun warns and still writes the same bytes from the
    // recorded values.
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
    // An extra driver row was appended. The driver file is read afresh, so the rerun warns that
    // its SHA-256 differs and its output changes.
    o = RunCli("rerun" + Quoted(out + ".json") + " --out" + Quoted(folder.File("b.out")));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("Warning: the driver file " + drr +
                         " has changed since the run (its SHA-256 differs); the rerun reads it "
                         "as it is now."),
              std::string::npos)
        << o.out;
    EXPECT_NE(ReadAll(folder.File("b.out")), bytes);
}

// A rerun writes over the description it reads only when it makes the
// recorded run again in place, and never over the run's inputs.
TEST(CliRerun, NeverWritesOverTheDescriptionItReadsOrAnInput) {
    // The parameter file is a temp copy, so the test can check it is left untouched.
    TempFolder folder;
    const std::string par = folder.File("site.par"), out = folder.File("site.out");
    std::filesystem::copy_file(Examples + "/forest.par", par);
    Outcome o =
        RunCli("run --par" + Quoted(par) + " --drivers" + Quoted(Examples + "/constant.drr") +
               " --out" + Quoted(out) + " --start 1 --stop 30");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string description = ReadAll(out + ".json");
    // Each case names as the output either the description being read or the run's parameter file.
    // Both are refused with status 1 and this exact message.
    struct Case {
        std::string out;
        std::string message;
    } const cases[] = {
        {out + ".json", "The output file \"" + out + ".json\" is the recorded run description \"" +
                            out + ".json\". Choose another name for the output file.\n"},
        {par, "The output file \"" + par + "\" is the parameter file \"" + par +
                  "\". Choose another name for the output file.\n"},
    };
    for (const Case& c : cases) {
        o = RunCli("rerun" + Quoted(out + ".json") + " --out" + Quoted(c.out));
        EXPECT_EQ(o.status, 1) << c.out;
        EXPECT_EQ(o.out, c.message);
    }
    // Neither refusal wrote anything: the description and the parameter file keep their bytes.
    EXPECT_EQ(ReadAll(out + ".json"), description);
    EXPECT_EQ(ReadAll(par), ReadAll(Examples + "/forest.par"));
    // Made again in place, the run gets its description anew.
    o = RunCli("rerun" + Quoted(out + ".json"));
    EXPECT_EQ(o.status, 0) << o.out;
}

// Once a file of the run has changed, its output and description are all
// that is left of it: the rerun goes elsewhere or not at all.
TEST(CliRerun, KeepsTheRecordOfARunWhoseFilesChanged) {
    // The driver file is changed after the run, so the recorded run cannot be made again as it
    // was.
    TempFolder folder;
    const std::string drr = folder.File("site.drr"), out = folder.File("site.out");
    std::filesystem::copy_file(Examples + "/constant.drr", drr);
    Outcome o = RunCli("run --par" + Quoted(Examples + "/forest.par") + " --drivers" + Quoted(drr) +
                       " --out" + Quoted(out) + " --start 1 --stop 30");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string rows = ReadAll(out), description = ReadAll(out + ".json");
    WriteBytes(drr, ReadAll(Examples + "/constant.drr") +
                        "0, 300, 1, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n");
    const std::string refusal =
        "The recorded run's files have changed; the rerun does not replace its output file \"" +
        out + "\" or its description. Give --out to write the rerun elsewhere.\n";
    // Both the in-place rerun and an --out that spells the same file with "./" are refused, so the
    // same file is recognised under either spelling.
    for (const std::string& args : {std::string(), " --out" + Quoted(folder.File("./site.out"))}) {
        o = RunCli("rerun" + Quoted(out + ".json") + args);
        EXPECT_EQ(o.status, 1) << args;
        EXPECT_NE(o.out.find("Warning: the driver file "), std::string::npos) << o.out;
        // The output is a one-line warning followed by exactly the refusal, with nothing else.
        EXPECT_EQ(o.out.substr(o.out.find('\n') + 1), refusal) << args;
    }
    EXPECT_EQ(ReadAll(out), rows);
    EXPECT_EQ(ReadAll(out + ".json"), description);

    const std::string elsewhere = folder.File("again.out");
    o = RunCli("rerun" + Quoted(out + ".json") + " --out" + Quoted(elsewhere));
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(ReadAll(elsewhere), rows);
    // The new description records the driver file's current SHA-256, not the one from the original
    // run.
    EXPECT_NE(ReadAll(elsewhere + ".json").find(*FileSha256(drr)), std::string::npos);
}

// An edited description is checked as the run command checks its flags,
// before anything runs or is written.
TEST(CliRerun, RefusesAnEditedDescriptionWhoseRunCouldNotBeMade) {
    // Each case edits one field of a good description and expects status 1 with a single message
    // line. The existing output file must keep its rows.
    TempFolder folder;
    const std::string out = folder.File("site.out");
    Outcome o = RunCli("run --par" + Quoted(Examples + "/forest.par") + " --drivers" +
                       Quoted(Examples + "/constant.drr") + " --out" + Quoted(out) +
                       " --start 1 --stop 50");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string rows = ReadAll(out);
    const std::string recorded = ReadAll(out + ".json");
    struct Case {
        const char* edit;
        std::function<void(nlohmann::ordered_json&)> change;
        std::string message;
    } const cases[] = {
        {"stop before start", [](nlohmann::ordered_json& j) { j["stop"] = 0; },
         "The run description's \"stop\" must be after the start time."},
        {"start 1.5", [](nlohmann::ordered_json& j) { j["start"] = 1.5; },
         "The run description's \"start\" must be a whole number from 0 to 9999999."},
        {"start -5", [](nlohmann::ordered_json& j) { j["start"] = -5; },
         "The run description's \"start\" must be a whole number from 0 to 9999999."},
        {"output step 0", [](nlohmann::ordered_json& j) { j["options"]["OutputStep"] = 0; },
         "The run description's \"options.OutputStep\" is refused: Invalid output time step. "
         "Output time step is less than integrator time step. Output time step increased to time "
         "step. "},
        {"steady state every 0",
         [](nlohmann::ordered_json& j) {
             // SSTime only matters when the steady-state option is on, so RunToSS is turned on to
             // make the zero interval count.
             j["options"]["RunToSS"] = true;
             j["options"]["SSTime"] = 0;
         },
         "The run description's \"options.SSTime\" must be greater than 0."},
    };
    const std::string edited = folder.File("edited.json");
    for (const Case& c : cases) {
        // ordered_json keeps the recorded key order. The edited file differs from the original
        // only in the changed field and the 2-space layout.
        auto j = nlohmann::ordered_json::parse(recorded);
        c.change(j);
        WriteBytes(edited, j.dump(2));
        // The rerun targets the first run's own output, so leaving those rows intact shows the
        // refusal came before writing.
        o = RunCli("rerun" + Quoted(edited) + " --out" + Quoted(out));
        EXPECT_EQ(o.status, 1) << c.edit;
        EXPECT_EQ(o.out, c.message + "\n") << c.edit;
        EXPECT_EQ(ReadAll(out), rows) << c.edit;
    }
}

TEST(CliRerun, RefusesADescriptionItCannotUse) {
    TempFolder folder;
    const std::string bad = folder.File("bad.out.json");
    // Version 7 is above the highest version this program reads, which is 1.
    WriteBytes(bad, "{\"format\": \"simvane-run\", \"format_version\": 7}");
    Outcome o = RunCli("rerun" + Quoted(bad));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, bad + ": format version 7 is newer than this program reads (1)\n");
    o = RunCli("rerun" + Quoted(folder.File("none.out.json")));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "File not found\n");
    // Running rerun without a description is a usage error, status 2.
    o = RunCli("rerun");
    EXPECT_EQ(o.status, 2) << o.out;
}

// The spin-up hand-over: a run from the saved end states is the run that the
// desktop program makes when Run is pressed again after the first.
TEST(CliSaveEndStates, ARunFromTheSavedStatesContinuesTheFirstExactly) {
    // The first CLI run saves its end states, and a second CLI run starts from them. The second
    // run's output must equal an in-process controller running both periods one after the other on
    // one model data.
    TempFolder folder;
    const std::string spun = folder.File("spun.par"), second = folder.File("second.out");
    // EN flagged Reset: it goes back to its start value at the end, as in the program.
    ModelData flags;
    InitModelData(flags);
    double resid = 0;
    LoadParamFileWhole(flags, Examples + "/forest.par", resid);
    // State 16 is flagged Reset and written with a residual of 999. The saved file must carry
    // both, along with the state's start value.
    flags.stat[16].Reset = true;
    const std::string par = folder.File("forest.par");
    // Writes the parameter file with 17 states, so state 16 and its Reset flag are included.
    WriteParamFile(flags, par, 60, flags.par, 17, flags.stat, 999);

    // The first run ends at 350, and the second starts at 351 from the saved states.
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
    // Only the second period's output is compared; the CLI's second run has to match it byte for
    // byte.
    EXPECT_EQ(ReadAll(second), ReadAll(md.OutFilename));

    // The saved file holds the flags and residual of the run's own file.
    ModelData saved;
    InitModelData(saved);
    double savedResid = 0;
    LoadParamFileWhole(saved, spun, savedResid);
    // The saved file keeps the Reset flag. The state's value is its start value, because the Reset
    // flag sent it back at the end of the run.
    EXPECT_TRUE(saved.stat[16].Reset);
    EXPECT_EQ(saved.stat[16].value, flags.stat[16].value);
    EXPECT_EQ(savedResid, 999);
}

// Each case names, as the end-states file, one of the run's own files, an empty name, or a path in
// a folder that does not exist. Each is refused with status 1 before the run writes any output.
TEST(CliSaveEndStates, NeverTakesTheRunsOwnFilesAndRefusesBeforeRunning) {
    TempFolder folder;
    const std::string par = folder.File("forest.par"), out = folder.File("run.out");
    std::filesystem::copy_file(Examples + "/forest.par", par);
    const std::string original = ReadAll(par);
    const auto own = [](const std::string& target, const std::string& what) {
        return "The end-states file \"" + target + "\" is the " + what +
               "\". Choose another name for the end-states file.\n";
    };
    struct Case {
        std::string target;
        std::string message;
    } const cases[] = {
        {folder.File(".") + "/forest.par",
         own(folder.File(".") + "/forest.par", "parameter file \"" + par)},
        {Examples + "/constant.drr",
         own(Examples + "/constant.drr", "driver file \"" + Examples + "/constant.drr")},
        {out, own(out, "output file \"" + out)},
        {out + ".json", own(out + ".json", "run description \"" + out + ".json")},
        {"", "Cannot write the end-states file \"\": Invalid file name\n"},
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
    // The parameter file, which was one of the refused targets, keeps its bytes.
    EXPECT_EQ(ReadAll(par), original);
}

// A spin-up to steady state says when it ended and hands over its states.
TEST(CliSaveEndStates, ASpinUpSaysWhenTheSteadyStateEndedIt) {
    // With steady-state checks every 50 up to 5000, the run should stop early. It prints when it
    // did, records "steady state" as its end, and still saves its states.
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
