// Run descriptions: what a run's sidecar records, how it reads back, and what
// it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "results.h"
#include "runcontrol.h"
#include "tempfolder.h"

namespace simvane {
namespace {

using Json = nlohmann::json;

const std::string Examples = SIMVANE_EXAMPLES;

// A missing path and a path naming a folder both give std::nullopt rather than throwing, so
// callers can record a file whose contents could not be hashed. The two hex strings are the
// well-known SHA-256 digests of the three bytes written and of an empty file.
TEST(FileSha256, GivesTheStandardDigestsAndNoneForAFileItCannotRead) {
    TempFolder folder;
    WriteBytes(folder.File("abc"), "abc");
    WriteBytes(folder.File("empty"), "");
    EXPECT_EQ(FileSha256(folder.File("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(FileSha256(folder.File("empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FileSha256(folder.File("missing")), std::nullopt);
    EXPECT_EQ(FileSha256(folder.Path().string()), std::nullopt);  // a folder
}

// A description with a value of every kind in every field.
RunDescription Sample() {
    // Values are picked to catch lossy writing: 0.1 + 0.2 is not the double 0.3, 4.94e-324 is the
    // smallest subnormal, -0.0 carries only a sign bit, nextafter(60, 61) is one unit in the last
    // place above 60, and 123456789012 rows is past the 32-bit range.
    RunDescription d;
    d.programVersion = "9.8.7";
    d.created = "2024-02-29T23:59:59Z";
    d.name = "Run 3";
    d.label = "qC \"halved\", \xc3\xa9t\xc3\xa9";
    d.pinned = true;
    d.modelName = "KAPO";
    d.modelVersion = "1.0.0";
    d.parameterFile = {"in/forest.par", std::string(64, 'a')};
    // A hash of std::nullopt stands for a file that could not be read, and is written as JSON
    // null.
    d.driverFile = {"in/step.drr", std::nullopt};
    d.outputFile = "out/run.out";
    d.start = 1;
    d.stop = 1000;
    // All 22 TRunOptions fields are set away from their defaults, so a field the writer or reader
    // skips shows up as a mismatch.
    TRunOptions& ro = d.options;
    ro.NormalRun = false;
    ro.Time_step = 0.1;
    ro.DiscreteStep = 1.0 / 3;
    ro.RepeatDrivers = true;
    ro.RepeatDriveTime = 50;
    ro.ResetStates = true;
    ro.ResetStateTime = 25;
    ro.RunToSS = true;
    ro.SSCriteria = 1e-5;
    ro.SSTime = 10;
    ro.HoldStatesConstant = true;
    ro.OutputStep = 0.7;
    ro.OutputOffset = 3;
    ro.OutputEORonly = true;
    ro.OutputAnnually = true;
    ro.OutputAnnuallyDay = 180;
    ro.AppendOutputFile = true;
    ro.stepcounter = 7;
    ro.outcounter = 2;
    ro.OutputFile = false;
    ro.WriteEvery = 100;
    ro.ErrorMult = 3;
    d.parameters = {{"qC", 0.1 + 0.2}, {"BAmax", 4.9406564584124654e-324}, {"a", -0.0}};
    d.states = {{"BC", 1e300, true, false}, {"BN", std::nextafter(60.0, 61.0), false, true}};
    d.totalResidual = 999;
    d.ended = RunEnd::SteadyState;
    d.endTime = 511;
    d.message = "Division by zero";
    d.context = "at model time 189.5, computing UN (plant N uptake)";
    d.rows = 123456789012;
    d.statistics = {1234, 5, 1e-7, 189.5, 13619};
    d.wallSeconds = 0.42;
    return d;
}

TEST(RunDescription, ReadsBackEveryFieldExactly) {
    const RunDescription d = Sample();
    // The file name passed to the parser is only used in error messages, so any name works for a
    // round trip.
    const RunDescription back = ParseRunDescription(RunDescriptionText(d), "x.out.json");
    EXPECT_EQ(back, d);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so only signbit shows that the sign of the third
    // parameter survived.
    EXPECT_TRUE(std::signbit(back.parameters[2].value));
    // Written as the format says, by a reader that is not ours.
    const Json j = Json::parse(RunDescriptionText(d));
    EXPECT_EQ(j["format"], "simvane-run");
    EXPECT_EQ(j["format_version"], 1);
    EXPECT_EQ(j["files"]["drivers"]["sha256"], nullptr);
    EXPECT_EQ(j["outcome"]["ended"], "steady state");
    // 22 is one key per TRunOptions field that Sample sets; adding a field to the options changes
    // this count.
    EXPECT_EQ(j["options"].size(), 22u);
    EXPECT_EQ(j["options"]["Time_step"], 0.1);
    EXPECT_EQ(j["options"]["ErrorMult"], 3);
    EXPECT_EQ(j["statistics"]["smallest_step_time"], 189.5);
}

TEST(RunDescription, ANullOutputIsARunWithoutAnOutputFile) {
    RunDescription d = Sample();
    d.outputFile = std::nullopt;
    EXPECT_EQ(Json::parse(RunDescriptionText(d))["files"]["output"]["path"], nullptr);
    EXPECT_EQ(ParseRunDescription(RunDescriptionText(d), "").outputFile, std::nullopt);
}

TEST(RunDescription, IgnoresUnknownKeys) {
    // Unknown keys are added at the top level, inside an object and inside the files map, and each
    // must be skipped without any error.
    Json j = Json::parse(RunDescriptionText(Sample()));
    j["kept_by"] = "a later program";
    j["outcome"]["extra"] = {1, 2, 3};
    j["files"]["observations"] = {{"path", "obs.csv"}};
    EXPECT_EQ(ParseRunDescription(j.dump(), ""), Sample());
}

TEST(RunDescription, RefusesWhatItCannotTrustWithTheKeyNamed) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        std::string message;
    };
    // Each case damages one key of an otherwise valid description; the expected text names the
    // file and the full dotted path of that key, with array entries written as [index].
    const Case cases[] = {
        {"newer version", [](Json& j) { j["format_version"] = 2; },
         "run.out.json: format version 2 is newer than this program reads (1)"},
        {"other format", [](Json& j) { j["format"] = "something-else"; },
         "run.out.json: not a run description"},
        {"missing option", [](Json& j) { j["options"].erase("Time_step"); },
         "run.out.json: missing \"options.Time_step\""},
        {"missing file hash", [](Json& j) { j["files"]["parameters"].erase("sha256"); },
         "run.out.json: missing \"files.parameters.sha256\""},
        {"missing top key", [](Json& j) { j.erase("states"); }, "run.out.json: missing \"states\""},
        {"text for a number", [](Json& j) { j["start"] = "1"; },
         "run.out.json: \"start\" must be a number"},
        {"fraction for a count", [](Json& j) { j["options"]["ErrorMult"] = 1.5; },
         "run.out.json: \"options.ErrorMult\" must be a whole number"},
        {"state without its flag", [](Json& j) { j["states"][1].erase("reset"); },
         "run.out.json: missing \"states[1].reset\""},
        {"unknown end", [](Json& j) { j["outcome"]["ended"] = "exploded"; },
         "run.out.json: \"outcome.ended\" is not one of the known ends: exploded"},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh parse so that changes from earlier cases do not carry
        // over.
        Json j = Json::parse(RunDescriptionText(Sample()));
        c.change(j);
        try {
            ParseRunDescription(j.dump(), "run.out.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Exception& e) {
            // rfind with position 0 checks that the message starts with the expected text, so the
            // parser may add more detail after it.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
        }
    }
    // Truncated JSON must also surface as Exception, not as the JSON library's own exception type.
    EXPECT_THROW(ParseRunDescription("{\"format\": ", "x"), Exception);
    // A file that cannot be opened is a different failure from bad content and has its own
    // exception type.
    EXPECT_THROW(ReadRunDescription("no such file.json"), EInOutError);
}

// A number past the largest double is refused naming the file and the field,
// not with the JSON library's own message.
TEST(RunDescription, RefusesANumberTooLargeNamingTheFileAndTheField) {
    struct Case {
        const char* what;
        std::function<void(Json&)> mark;  // sets the number that becomes too large
        std::string message;
    };
    // Every case expects this same tail, with the number shown as it appears in the text, after
    // the file name and the field path.
    const std::string tooLarge =
        ": the number -1e400 is too large in size; the largest is about 1.8e308";
    const Case cases[] = {
        {"a top-level number", [](Json& j) { j["start"] = 12345.5; },
         "run.out.json: \"start\"" + tooLarge},
        {"a parameter's value", [](Json& j) { j["parameters"][3]["value"] = 12345.5; },
         "run.out.json: \"parameters[3].value\"" + tooLarge},
        {"an option", [](Json& j) { j["options"]["Time_step"] = 12345.5; },
         "run.out.json: \"options.Time_step\"" + tooLarge},
    };
    for (const Case& c : cases) {
        // nlohmann cannot hold -1e400 as a double, so a placeholder number is stored and then
        // swapped for the overflowing text in the dumped string.
        Json j = Json::parse(RunDescriptionText(Sample()));
        c.mark(j);
        std::string text = j.dump();
        // find takes the first match, so this relies on "12345.5" appearing nowhere else in
        // Sample's text; 7 is that placeholder's length.
        text.replace(text.find("12345.5"), 7, "-1e400");
        try {
            ParseRunDescription(text, "run.out.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
        }
    }
}

// Runs of the forest example with a driver file of its own, described after
// each run as the command line and the windows describe them.
class DescribedRun : public testing::Test {
protected:
    // The parameter file is loaded before Layout, because the results table takes its columns from
    // the model data.
    void SetUp() override {
        InitModelData(md);
        LoadParamFileWhole(md, Examples + "/forest.par", resid);
        md.ParamFilename = Examples + "/forest.par";
        md.DriverFilename = Examples + "/constant.drr";
        md.OutFilename = folder.File("run.out");
        md.time_start = 1;
        md.time_stop = 20;
        results.Layout(md);
    }

    // A failing or cancelled run throws, and the sidecar must still be written for it, so the
    // exception is swallowed before WriteRunSidecar is called.
    void Run(RunObserver& observer) {
        try {
            run.BtnRunClick(observer);
        } catch (const Exception&) {
        }
        // WriteRunSidecar returns the path it wrote, or an empty string when the run writes no
        // output file.
        sidecar = WriteRunSidecar(md, run, results, resid);
    }
    void Run() {
        RunObserver quiet;
        Run(quiet);
    }

    // The sidecar sits next to the output file, under the output name with ".json" added.
    Json Sidecar() const { return Json::parse(ReadBytes(md.OutFilename + ".json")); }

    TempFolder folder;
    ModelData md;
    ResultsStore results;
    // run takes md and results by constructor argument, so it is declared after them; members are
    // built in declaration order.
    RunController run{md, results};
    double resid = 0;
    std::string sidecar;
};

TEST_F(DescribedRun, RecordsTheFilesValuesAndOptionsAsTheRunStarted) {
    md.stat[16].Reset = true;        // EN returns to its start value after the run
    md.stat[3].HoldConstant = true;  // BP
    md.options.RunOptions.OutputStep = 2;
    // A copy taken before the run, because the run changes md.stat and the sidecar must hold the
    // values the run started from.
    const statearray before = md.stat;
    Run();
    ASSERT_EQ(sidecar, md.OutFilename + ".json");
    const Json j = Sidecar();

    EXPECT_EQ(j["program"]["name"], "Simvane");
    EXPECT_EQ(j["program"]["version"], "1.0.0");
    EXPECT_EQ(j["model"]["name"], "KAPO");
    EXPECT_EQ(j["model"]["version"], "1.0.0");
    EXPECT_TRUE(std::regex_match(j["created"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(j["files"]["parameters"]["path"], md.ParamFilename);
    EXPECT_EQ(j["files"]["parameters"]["sha256"], *FileSha256(md.ParamFilename));
    EXPECT_EQ(j["files"]["drivers"]["sha256"], *FileSha256(md.DriverFilename));
    EXPECT_EQ(j["files"]["output"]["path"], md.OutFilename);
    EXPECT_EQ(j["start"], 1);
    EXPECT_EQ(j["stop"], 20);
    EXPECT_EQ(j["options"]["OutputStep"], 2);
    EXPECT_EQ(j["options"]["stepcounter"], 1);  // as the run started, not as it left it
    // resid is the total residual left by loading the parameter file in SetUp.
    EXPECT_EQ(j["total_residual"], resid);

    // Each of the 60 parameters and 17 states is listed in model order, so entry i - 1 belongs to
    // the model's 1-based index i.
    ASSERT_EQ(j["parameters"].size(), 60u);
    for (int i = 1; i <= 60; ++i) {
        EXPECT_EQ(j["parameters"][i - 1]["symbol"], md.par[i].symbol);
        EXPECT_EQ(j["parameters"][i - 1]["value"], md.par[i].value);
    }
    ASSERT_EQ(j["states"].size(), 17u);
    for (int i = 1; i <= 17; ++i) {
        const Json& s = j["states"][i - 1];
        EXPECT_EQ(s["symbol"], md.stat[i].symbol);
        EXPECT_EQ(s["value"], before[i].value) << md.stat[i].symbol;
        EXPECT_EQ(s["hold"], before[i].HoldConstant);
        EXPECT_EQ(s["reset"], before[i].Reset);
    }
    EXPECT_NE(j["states"][0]["value"], md.stat[1].value);  // the initial, not the end state

    EXPECT_EQ(j["outcome"]["ended"], "completed");
    // With a stop of 20, the recorded end time is 21.
    EXPECT_EQ(j["outcome"]["time"], 21);
    EXPECT_EQ(j["outcome"]["message"], "");
    EXPECT_EQ(j["outcome"]["rows"], 11);  // labels 0, 2, ..., 20
    EXPECT_GE(j["wall_time_seconds"].get<double>(), 0);
}

TEST_F(DescribedRun, StatisticsCountTheIntegratorsWork) {
    Run();
    const RunStatistics& s = run.LastRun().statistics;
    // 19 intervals of one year, each at least one step; every accepted step
    // costs eleven evaluations and every rejected pass ten more.
    EXPECT_GE(s.steps, 20);
    // With one year between output points, a step count of at least 20 says the integrator did not
    // skip any interval.
    EXPECT_EQ(s.derivative_evaluations, 11 * s.steps + 10 * s.rejected_steps);
    EXPECT_GT(s.smallest_step, 0);
    EXPECT_LE(s.smallest_step, 1);
    EXPECT_GE(s.smallest_step_time, 1);
    EXPECT_LT(s.smallest_step_time, 21);
    const Json j = Sidecar();
    EXPECT_EQ(j["statistics"]["steps"], s.steps);
    EXPECT_EQ(j["statistics"]["rejected_steps"], s.rejected_steps);
    EXPECT_EQ(j["statistics"]["derivative_evaluations"], s.derivative_evaluations);
    EXPECT_EQ(j["statistics"]["smallest_step"], s.smallest_step);
}

// Under the stiff solver the statistics are its own: internal steps of many
// years, a restart where the driver file steps (year 300), and the counts
// read back from the description.
TEST_F(DescribedRun, StatisticsOfTheStiffSolverAreItsOwn) {
    md.DriverFilename = Examples + "/step.drr";
    md.time_stop = 1000;
    // CVODE is picked through the solver options; a step driver file forces a restart where its
    // values change.
    md.options.Solver.kind = SolverKind::CVODE;
    Run();
    const RunStatistics& s = run.LastRun().statistics;
    EXPECT_GT(s.steps, 0);
    EXPECT_LT(s.steps, 999);  // fewer than one step a year
    EXPECT_GT(s.derivative_evaluations, s.steps);
    EXPECT_GE(s.rejected_steps, 0);
    EXPECT_GT(s.smallest_step, 0);
    EXPECT_LT(s.smallest_step, 1);
    EXPECT_GE(s.smallest_step_time, 1);
    EXPECT_LT(s.smallest_step_time, 1000);
    // One step in the driver file gives exactly one restart.
    EXPECT_EQ(s.restarts, 1);
    // The statistics read back from the file must equal those held in memory, restarts included.
    EXPECT_EQ(ReadRunDescription(md.OutFilename + ".json").statistics, s);
    EXPECT_EQ(Sidecar()["statistics"]["restarts"], 1);

    md.options.Solver.kind = SolverKind::RK4;
    Run();
    // Solvers that do not restart leave the key out entirely rather than writing 0.
    EXPECT_FALSE(Sidecar()["statistics"].contains("restarts"));
}

// Observer that sets StopRun on the Nth call to ProcessEvents. After that the count goes negative
// and never hits zero again, so the stop is requested only once.
class StopAfter : public RunObserver {
public:
    explicit StopAfter(int steps) : steps_(steps) {}
    void ProcessEvents(ModelData& md) override {
        if (--steps_ == 0) md.StopRun = true;
    }

private:
    int steps_;
};

TEST_F(DescribedRun, SaysHowTheRunEnded) {
    {
        // Three calls from a start time of 1 leave the cancelled run with a recorded time of 4.
        StopAfter cancel(3);
        Run(cancel);
        EXPECT_EQ(Sidecar()["outcome"]["ended"], "cancelled");
        EXPECT_EQ(Sidecar()["outcome"]["time"], 4);
    }
    {
        TRunOptions& ro = md.options.RunOptions;
        ro.RunToSS = true;
        ro.SSCriteria = 100;  // no state changes a hundredfold in 5 years
        ro.SSTime = 5;
        Run();
        EXPECT_EQ(Sidecar()["outcome"]["ended"], "steady state");
        // Restores the defaults so that the steady-state settings do not reach the next block's
        // run.
        ro = md.options.DefaultRunOptions;
    }
    {
        // From year 5 a negative light for which the carbon uptake takes the
        // logarithm of a negative number.
        const std::string drivers = folder.File("fault.drr");
        const std::string rows = ReadBytes(Examples + "/constant.drr");
        // The example driver rows are kept and one row at time 5 is added, so the fault appears
        // partway through the run.
        WriteBytes(drivers,
                   rows + "5, -100, 1, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n");
        md.DriverFilename = drivers;
        Run();
        const Json j = Sidecar();
        EXPECT_EQ(j["outcome"]["ended"], "failed");
        EXPECT_EQ(j["outcome"]["message"], "Invalid floating point operation");
        EXPECT_EQ(j["outcome"]["context"], "at model time 5, computing UC (plant C Uptake)");
        EXPECT_EQ(j["outcome"]["rows"], 5);  // labels 0 to 4, written before the error
        EXPECT_EQ(j["files"]["drivers"]["path"], drivers);
    }
}

TEST_F(DescribedRun, ARunWithoutAnOutputFileHasNoSidecar) {
    // Turning OutputFile off removes both the sidecar path and the file itself.
    md.options.RunOptions.OutputFile = false;
    Run();
    EXPECT_EQ(sidecar, "");
    EXPECT_FALSE(std::filesystem::exists(md.OutFilename + ".json"));
}

TEST_F(DescribedRun, AChunkedRunCountsTheRowsItsChunksWrote) {
    // WriteEvery 5 writes a chunk every five steps, and the rows counted in the sidecar are those
    // already in the file.
    md.options.RunOptions.WriteEvery = 5;
    md.time_stop = 18;
    Run();
    // Chunks after the steps at 5, 10 and 15; rows 16 to 18 stay in memory.
    EXPECT_EQ(Sidecar()["outcome"]["rows"], 16);
    EXPECT_EQ(Sidecar()["files"]["output"]["path"], md.OutFilename);
}

TEST_F(DescribedRun, AppliedToFreshModelDataItSetsUpTheSameRun) {
    md.stat[5].HoldConstant = true;
    // A parameter changed after loading, so the test shows that the sidecar records live values,
    // not those in the parameter file.
    md.par[10].value = 3e7;
    Run();
    const RunDescription d = ReadRunDescription(sidecar);
    ModelData again;
    InitModelData(again);
    ApplyRunDescription(d, again);
    for (int i = 1; i <= 60; ++i) EXPECT_EQ(again.par[i].value, md.par[i].value);
    for (int i = 1; i <= 17; ++i) {
        // The states are compared with run.InitialStates, because md.stat holds the end state
        // after the run.
        EXPECT_EQ(again.stat[i].value, run.InitialStates[i].value);
        EXPECT_EQ(again.stat[i].HoldConstant, run.InitialStates[i].HoldConstant);
    }
    // The options applied must equal the options the run started with, not the counters as the run
    // left them.
    EXPECT_EQ(again.options.RunOptions, run.LastRun().options);
    EXPECT_EQ(again.time_start, 1);
    EXPECT_EQ(again.time_stop, 20);
    EXPECT_EQ(again.DriverFilename, md.DriverFilename);
    EXPECT_EQ(again.OutFilename, md.OutFilename);
}

TEST_F(DescribedRun, RecordsTheStiffSolverWithItsTolerancesAndSetsThemUpAgain) {
    // The tolerances are given in the order rtol, atol, as the JSON checks below show.
    md.options.Solver = {SolverKind::CVODE, 1e-5, 1e-9};
    Run();
    const Json j = Sidecar();
    EXPECT_EQ(j["solver"]["name"], "cvode");
    EXPECT_EQ(j["solver"]["rtol"], 1e-5);
    EXPECT_EQ(j["solver"]["atol"], 1e-9);
    ModelData again;
    InitModelData(again);
    ApplyRunDescription(ReadRunDescription(sidecar), again);
    // Comparing the whole Solver struct checks the kind and both tolerances together.
    EXPECT_EQ(again.options.Solver, md.options.Solver);
}

TEST(ApplyRunDescription, RefusesAnotherModelOrTableAndChangesNothing) {
    ModelData fresh;
    InitModelData(fresh);
    RunDescription good;
    good.modelName = "KAPO";
    good.modelVersion = "1.0.0";
    // The parameter and state symbols come from fresh model data, so good matches the model except
    // for the field each case changes.
    for (int i = 1; i <= 60; ++i) good.parameters.push_back({fresh.par[i].symbol, 1});
    for (int i = 1; i <= 17; ++i) good.states.push_back({fresh.stat[i].symbol, 1, false, false});
    struct Case {
        const char* what;
        std::function<void(RunDescription&)> change;
        std::string message;
    };
    // The expected messages show the model's own order: parameter 1 is qC, parameter 2 is BAmax,
    // and state 17 is EP.
    const Case cases[] = {
        {"other version", [](RunDescription& d) { d.modelVersion = "2.0"; },
         "The run description is of the model KAPO 2.0, not of KAPO 1.0.0."},
        {"a parameter short", [](RunDescription& d) { d.parameters.pop_back(); },
         "The run description has 59 parameters; the model has 60."},
        {"parameters swapped",
         [](RunDescription& d) { std::swap(d.parameters[0], d.parameters[1]); },
         "Parameter 1 of the run description is BAmax; the model's is qC."},
        {"another state", [](RunDescription& d) { d.states[16].symbol = "EQ"; },
         "State 17 of the run description is EQ; the model's is EP."},
        {"another solver", [](RunDescription& d) { d.solver = "euler"; },
         "The run description's solver \"euler\" is not one this program has."},
    };
    for (const Case& c : cases) {
        RunDescription bad = good;
        c.change(bad);
        ModelData md;
        InitModelData(md);
        try {
            ApplyRunDescription(bad, md);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        // All checks happen before anything is written, so a refused description leaves the
        // parameters and states as InitModelData made them.
        EXPECT_TRUE(md.par == fresh.par && md.stat == fresh.stat) << c.what;
    }
}

// An edited description is checked as the command line's flags are, before
// anything is set up: a run it describes could not be made, or would end in
// a bare arithmetic error.
TEST(ApplyRunDescription, RefusesASetUpNoRunCouldMakeAndChangesNothing) {
    ModelData fresh;
    InitModelData(fresh);
    RunDescription good;
    // The model name and version are read from the model definition here instead of written as
    // literals.
    good.modelName = fresh.ModelDef.ModelName;
    good.modelVersion = fresh.ModelDef.VersionNumber;
    for (int i = 1; i <= 60; ++i) good.parameters.push_back({fresh.par[i].symbol, 1});
    for (int i = 1; i <= 17; ++i) good.states.push_back({fresh.stat[i].symbol, 1, false, false});
    good.start = 1;
    good.stop = 50;
    struct Case {
        const char* what;
        std::function<void(RunDescription&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"stop before start", [](RunDescription& d) { d.stop = 0; },
         "The run description's \"stop\" must be after the start time."},
        {"start not whole", [](RunDescription& d) { d.start = 1.5; },
         "The run description's \"start\" must be a whole number from 0 to 9999999."},
        {"start below 0", [](RunDescription& d) { d.start = -5; },
         "The run description's \"start\" must be a whole number from 0 to 9999999."},
        {"output step 0", [](RunDescription& d) { d.options.OutputStep = 0; },
         std::string("The run description's \"options.OutputStep\" is refused: ") +
             msg::InvalidOutputStep + msg::OutputStepTooSmall},
        {"steady state every 0",
         [](RunDescription& d) {
             d.options.RunToSS = true;
             d.options.SSTime = 0;
         },
         "The run description's \"options.SSTime\" must be greater than 0."},
        {"error multiplier 0", [](RunDescription& d) { d.options.ErrorMult = 0; },
         "The run description's \"options.ErrorMult\" must be a whole number other than 0."},
    };
    for (const Case& c : cases) {
        RunDescription bad = good;
        c.change(bad);
        ModelData md;
        InitModelData(md);
        try {
            ApplyRunDescription(bad, md);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        // As with a model mismatch, range checks run before any field of md is changed.
        EXPECT_TRUE(md.par == fresh.par && md.options.RunOptions == fresh.options.RunOptions)
            << c.what;
    }
    ModelData md;
    InitModelData(md);
    // The unchanged description applies cleanly, so each refusal above comes from that case's
    // single change.
    ApplyRunDescription(good, md);
    EXPECT_EQ(md.time_stop, 50);
}

}  // namespace
}  // namespace simvane
