// Whole runs of the forest example: the output schedule, the special-run
// rules, cancelling and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"
#include "runcontrol.h"
#include "tempfolder.h"

namespace simvane {
namespace {

const std::string DriverHeader =
    "Time, Average light, N deposition, P weathering and dep, DOM dep, Drive EN, Drive EP, "
    "Drive DOM, Drive Vegetation C, Drive Vegetation N, Drive Vegetation P, Drive Effort C, "
    "Drive Effort N, Drive Effort P, Drive CWD C, Drive SOM1 C, Drive SOM1 N, Drive SOM1 P, "
    "Drive SOM2 C\r\nyears, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r\r\n";

// A driver row with the given light and the forest's other drivers.
std::string DriverRow(const std::string& time, const std::string& light) {
    return time + ", " + light + ", 1, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n";
}

class RecordingObserver : public RunObserver {
public:
    std::vector<std::string> messages;
    std::vector<std::int64_t> positions;
    int stopAfterSteps = -1;
    int steps = 0;

    void ErrorMessage(const std::string& text) override { messages.push_back(text); }
    void Progress(std::int64_t position) override { positions.push_back(position); }
    void ProcessEvents(ModelData& md) override {
        if (++steps == stopAfterSteps) md.StopRun = true;
    }
};

class RunTest : public testing::Test {
protected:
    void SetUp() override {
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
        md.DriverFilename = WriteDrivers(DriverRow("0", "150"));
        md.OutFilename = folder.File("run.out");
        md.time_start = 1;
        md.time_stop = 2;
        results.Layout(md);
    }

    std::string WriteDrivers(const std::string& rows, const std::string& name = "run.drr") {
        const std::string path = folder.File(name);
        std::ofstream(path, std::ios::binary) << DriverHeader << rows;
        return path;
    }

    TRunOptions& Options() { return md.options.RunOptions; }

    // Runs md; `last` holds the run's record afterwards, however it ended.
    void Run() {
        RunController controller(md, results);
        struct Keep {
            const RunController& from;
            RunRecord& to;
            ~Keep() { to = from.LastRun(); }
        } keep{controller, last};
        controller.BtnRunClick(observer);
    }

    // The first field of every data row in memory.
    std::vector<std::string> Labels() const {
        std::vector<std::string> labels;
        for (int row = FirstRow; row < results.RowCount(); ++row)
            labels.push_back(results.Cell(0, row));
        return labels;
    }

    std::vector<std::string> FileLines() const {
        std::ifstream in(md.OutFilename, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> lines;
        std::string all = text.str(), line;
        for (std::size_t start = 0, end; (end = all.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            lines.push_back(all.substr(start, end - start));
        return lines;
    }

    std::vector<std::string> FileLabels() const {
        std::vector<std::string> labels;
        const auto lines = FileLines();
        for (std::size_t i = 2; i < lines.size(); ++i)
            labels.push_back(lines[i].substr(0, lines[i].find(',')));
        return labels;
    }

    int Column(const std::string& name) const {
        for (int c = 0; c < results.ColCount(); ++c)
            if (results.Cell(c, 1) == name) return c;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }

    TempFolder folder;
    ModelData md;
    ResultsStore results;
    RecordingObserver observer;
    RunRecord last;
};

using LabelList = std::vector<std::string>;

struct ScheduleCase {
    const char* name;
    double start, stop;
    double outputStep, outputOffset;
    bool endOfRunOnly;
    LabelList expected;
};

// Failure messages name the case, not the struct's bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

class RunSchedule : public RunTest, public testing::WithParamInterface<ScheduleCase> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        const ScheduleCase& c = GetParam();
        md.time_start = c.start;
        md.time_stop = c.stop;
        Options().OutputStep = c.outputStep;
        Options().OutputOffset = c.outputOffset;
        Options().OutputEORonly = c.endOfRunOnly;
    }
};

TEST_P(RunSchedule, StoresAndWritesTheLabelledRows) {
    const ScheduleCase& c = GetParam();
    Run();
    EXPECT_EQ(Labels(), c.expected);
    EXPECT_EQ(FileLabels(), c.expected);
    EXPECT_EQ(md.time, c.stop + 1);
    EXPECT_TRUE(md.RunComplete);
    EXPECT_EQ(Options().stepcounter, 1);
    EXPECT_EQ(Options().outcounter, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSchedule,
    testing::Values(ScheduleCase{"Default", 1, 2, 1, 0, false, {"0", "1", "2"}},
                    ScheduleCase{"EveryFifth", 1, 20, 5, 0, false, {"0", "5", "10", "15", "20"}},
                    ScheduleCase{"Offset3", 1, 20, 5, 3, false, {"3", "8", "13", "18"}},
                    ScheduleCase{"EndOfRunOnly", 1, 10, 1, 0, true, {"10"}}),
    [](const auto& test) { return std::string(test.param.name); });

// The estimate made before a run bounds the file the run writes, and not
// loosely: it is what a run is refused on when the disk is too small.
TEST_P(RunSchedule, TheEstimatedFileSizeBoundsTheFileWritten) {
    const ScheduleCase& c = GetParam();
    const double rows = results.EstimatedRows(md);
    const std::uintmax_t estimate = results.EstimatedFileSize(md);
    Run();
    const std::uintmax_t written = std::filesystem::file_size(md.OutFilename);
    EXPECT_GE(rows, static_cast<double>(c.expected.size()));
    EXPECT_LE(rows, static_cast<double>(c.expected.size()) + 2);
    EXPECT_GE(estimate, written);
    EXPECT_LE(estimate, 2 * written);
}

TEST_F(RunTest, TheEstimatedFileSizeBoundsLongAndFineRuns) {
    struct Case {
        double stop, timeStep, outputStep;
        bool endOfRunOnly;
    } const cases[] = {{300, 1, 1, false}, {40, 0.25, 0.5, false}, {10, 0.25, 0.25, true}};
    for (const Case& c : cases) {
        md.time_stop = c.stop;
        Options().Time_step = Options().DiscreteStep = c.timeStep;
        Options().OutputStep = c.outputStep;
        Options().OutputEORonly = c.endOfRunOnly;
        const std::uintmax_t estimate = results.EstimatedFileSize(md);
        Run();
        const std::uintmax_t written = std::filesystem::file_size(md.OutFilename);
        EXPECT_GE(estimate, written) << c.stop;
        EXPECT_LE(estimate, 2 * written) << c.stop;
    }
}

TEST_F(RunTest, DefaultRunWritesFiveLinesWithTheStartingRowHoldingTheInitialStates) {
    const double initialBC = md.stat[1].value;
    Run();
    const auto lines = FileLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 33), "Time, Average light, N deposition");
    EXPECT_EQ(lines[1].substr(0, 39), "years, umol m-2 sec-1, g N m-2 year-1, ");
    EXPECT_EQ(results.Cell(Column("Vegetation C"), FirstRow),
              FormatGeneral(initialBC, 8, md.numfmt));
    // The run leaves the final states; a second run continues from them.
    const double afterFirst = md.stat[1].value;
    EXPECT_NE(afterFirst, initialBC);
    Run();
    EXPECT_EQ(results.Cell(Column("Vegetation C"), FirstRow),
              FormatGeneral(afterFirst, 8, md.numfmt));
}

// A locale with a decimal comma changes what the windows show, never the
// files: the example reads, and the run writes the same bytes.
TEST_F(RunTest, ACommaLocaleReadsTheExampleAndWritesTheSameFile) {
    md.time_stop = 30;
    Options().OutputStep = 3;
    const statearray initial = md.stat;
    Run();
    const std::string fullStop = ReadBytes(md.OutFilename);

    md.numfmt = {',', '.'};
    results.Layout(md);
    double resid = 0;
    LoadParamFileWhole(md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
    EXPECT_EQ(md.stat, initial);
    Run();
    EXPECT_EQ(ReadBytes(md.OutFilename), fullStop);
    // The table, which the windows show, has the locale's separator.
    const std::string bc = results.Cell(Column("Vegetation C"), FirstRow + 1);
    EXPECT_NE(bc.find(','), std::string::npos) << bc;
}

TEST_F(RunTest, WriteEveryPurgesAtMultiplesAndKeepsTheRestInMemory) {
    md.time_stop = 25;
    Options().WriteEvery = 10;
    Run();
    LabelList written;
    for (int t = 0; t <= 20; ++t) written.push_back(std::to_string(t));
    EXPECT_EQ(FileLabels(), written);
    EXPECT_EQ(FileLines().size(), written.size() + 2);  // one pair of header lines
    EXPECT_EQ(Labels(), (LabelList{"21", "22", "23", "24", "25"}));
}

TEST_F(RunTest, RepeatedDriversRereadTheFileFromItsStart) {
    std::string rows;
    for (int t = 0; t <= 12; ++t) rows += DriverRow(std::to_string(t), std::to_string(100 + t));
    md.DriverFilename = WriteDrivers(rows);
    md.time_stop = 24;
    Options().RepeatDrivers = true;
    Options().RepeatDriveTime = 10;
    Run();
    const int light = Column("Average light");
    // Rows 1..10 take the drivers at 1..10, rows 11..20 again at 1..10.
    for (int label = 1; label <= 24; ++label) {
        const int driverTime = (label - 1) % 10 + 1;
        EXPECT_EQ(results.Cell(light, FirstRow + label), std::to_string(100 + driverTime))
            << "row labelled " << label;
    }
}

TEST_F(RunTest, StateResetRestoresFlaggedStatesAfterTheRowIsStored) {
    for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].Reset = true;
    const statearray initial = md.stat;
    md.time_stop = 12;
    Options().ResetStates = true;
    Options().ResetStateTime = 5;
    Run();
    const int bc = Column("Vegetation C");
    const double row1 = StrToFloat(results.Cell(bc, FirstRow + 1), md.numfmt);
    const double row5 = StrToFloat(results.Cell(bc, FirstRow + 5), md.numfmt);
    const double row6 = StrToFloat(results.Cell(bc, FirstRow + 6), md.numfmt);
    EXPECT_GT(std::fabs(row5 - row1), 1.0);  // the row at 5 shows the values before the reset
    EXPECT_NEAR(row6, row1, 1e-6 * row1);    // the step after it starts again from the start
    for (int i = 1; i <= md.ModelDef.numstate; ++i)
        EXPECT_EQ(md.stat[i].value, initial[i].value) << md.stat[i].name;  // end-of-run reset
}

TEST_F(RunTest, SteadyStateEndsTheRunAtTheFirstCheckAlsoWithAStateOfZero) {
    md.stat[1].value = 0;  // no vegetation: BC stays 0, which must count as steady
    md.time_stop = 50;
    Options().RunToSS = true;
    Options().SSCriteria = 10;  // any change is steady
    Options().SSTime = 10;
    Run();
    EXPECT_EQ(Labels().back(), "10");
    EXPECT_EQ(md.time, 11);
}

TEST(SteadyStateTest, ComparesTheChangeWithTheSizeOfTheState) {
    struct Case {
        double previous, current, criteria;
        bool steady;
    };
    const Case cases[] = {
        {100, 100.5, 0.01, true}, {100, 102, 0.01, false}, {0, 0, 0.01, true},
        {5, 0, 100, false},       {-100, -50, 0.5, false}, {-100, -99.5, 0.01, true},
        {100, -100, 1.5, false},  {1, 2, 0.5, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StateIsSteady(c.previous, c.current, c.criteria), c.steady)
            << c.previous << " -> " << c.current << " within " << c.criteria;
}

TEST_F(RunTest, SteadyStateWithEndOfRunOutputMovesTheStopTime) {
    md.time_stop = 50;
    Options().RunToSS = true;
    Options().SSCriteria = 10;
    Options().SSTime = 10;
    Options().OutputEORonly = true;
    Run();
    EXPECT_EQ(md.time_stop, 11);
    EXPECT_EQ(Labels(), (LabelList{"11"}));
}

// The run records the time of the check that found the steady state, also
// when end-of-run output goes on to the moved stop time, and none otherwise.
TEST_F(RunTest, TheRecordSaysWhenASteadyStateEndedTheRun) {
    struct Case {
        const char* name;
        bool steady;
        bool endOfRunOnly;
        RunEnd ended;
        std::optional<double> at;
    };
    const Case cases[] = {
        {"interval output", true, false, RunEnd::SteadyState, 10.0},
        {"end-of-run output", true, true, RunEnd::SteadyState, 10.0},
        {"never steady", false, false, RunEnd::Completed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        md.time_stop = 50;
        Options().RunToSS = true;
        Options().SSCriteria = c.steady ? 10 : 1e-12;
        Options().SSTime = 10;
        Options().OutputEORonly = c.endOfRunOnly;
        Run();
        EXPECT_EQ(last.ended, c.ended);
        EXPECT_EQ(last.steadyStateTime, c.at);
        EXPECT_EQ(last.endTime, md.time);
    }
}

TEST_F(RunTest, CancelStopsAfterTheCurrentStepAndWritesTheRows) {
    md.time_stop = 100;
    observer.stopAfterSteps = 3;
    Run();
    EXPECT_EQ(FileLabels(), (LabelList{"0", "1", "2", "3"}));
    EXPECT_FALSE(md.StopRun);
    EXPECT_TRUE(md.RunComplete);
}

// Past 2^31 steps the counter still counts up: times go on from the counter
// and rows go on being stored. The counter is started near the edge, as after
// two billion steps.
TEST_F(RunTest, TheStepCounterCountsPastTwoToThe31) {
    md.time_start = 0;
    md.time_stop = 3e9;
    Options().stepcounter = 2147483646;
    observer.stopAfterSteps = 4;
    Run();
    EXPECT_EQ(Labels(), (LabelList{"-1", "0", "2147483646", "2147483647", "2147483648"}));
    EXPECT_EQ(md.time, 2147483649.0);
    EXPECT_EQ(Options().stepcounter, 1);
}

TEST_F(RunTest, ProgressIsAPercentOfTheRunAndFullWhenStartEqualsStop) {
    md.time_stop = 4;
    Run();
    EXPECT_EQ(observer.positions, (std::vector<std::int64_t>{33, 66, 100, 133}));
    observer.positions.clear();
    md.time_stop = md.time_start;
    Run();
    EXPECT_EQ(observer.positions, (std::vector<std::int64_t>{100}));
}

TEST_F(RunTest, AFailingStepEndsTheRunWithTheRowsSoFarWritten) {
    md.DriverFilename =
        WriteDrivers(DriverRow("0", "150") + DriverRow("5", "150") + DriverRow("8", "abc"));
    md.time_stop = 10;
    try {
        Run();
        FAIL() << "the bad driver row must end the run";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "\" abc\" is an invalid float");
    }
    EXPECT_FALSE(FileLabels().empty());
    EXPECT_EQ(FileLabels(), Labels());
    EXPECT_TRUE(md.RunComplete);
    EXPECT_EQ(Options().stepcounter, 1);
}

// The rows in the table before a run (an earlier run's, or a file being
// viewed) are not its rows: a run that stored none writes no output file and
// leaves the one there untouched, whether it failed before its first step or
// its schedule stored nothing.
TEST_F(RunTest, ARunThatStoredNoRowLeavesTheOutputFileAlone) {
    const paramarray par = md.par;
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool fails;
    } const cases[] = {
        {"bad first driver row",
         [&] { md.DriverFilename = WriteDrivers(DriverRow("0", "x"), "bad.drr"); }, true},
        {"empty driver file", [&] { md.DriverFilename = WriteDrivers("", "bad.drr"); }, true},
        {"fault in the first evaluation", [&] { md.par[1].value = 0; }, true},
        {"nothing on the schedule",
         [&] {
             Options().OutputOffset = 1;  // no starting row
             Options().OutputAnnually = true;
             Options().OutputAnnuallyDay = 100;
         },
         false},
    };
    const std::string drivers = md.DriverFilename;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        md.OutFilename = folder.File("run.out");
        Run();
        ASSERT_EQ(Labels().size(), 3u);
        md.OutFilename = folder.File("kept.out");
        WriteBytes(md.OutFilename, "previous");
        c.setUp();
        bool failed = false;
        try {
            Run();
        } catch (const Exception&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(ReadBytes(md.OutFilename), "previous");
        md.DriverFilename = drivers;
        md.par = par;
        Options() = md.options.DefaultRunOptions;
    }
    md.OutFilename = folder.File("new.out");
    md.DriverFilename = WriteDrivers("", "bad.drr");
    EXPECT_THROW(Run(), EFileError);
    EXPECT_FALSE(std::filesystem::exists(md.OutFilename));
}

// End-of-run output stores the run's last step also when the steps jump over
// the stop time, or the run is cancelled before it.
TEST_F(RunTest, EndOfRunOutputAlwaysStoresTheLastStep) {
    struct Case {
        double timeStep;
        int stopAfterSteps;
        LabelList expected;
    } const cases[] = {{1, -1, {"10"}}, {4, -1, {"9"}}, {3, -1, {"10"}}, {1, 3, {"3"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeStep);
        md.time_stop = 10;
        Options().OutputEORonly = true;
        Options().Time_step = Options().DiscreteStep = Options().OutputStep = c.timeStep;
        observer.steps = 0;
        observer.stopAfterSteps = c.stopAfterSteps;
        Run();
        EXPECT_EQ(Labels(), c.expected);
        EXPECT_EQ(FileLabels(), c.expected);
    }
}

TEST_F(RunTest, AMissingDriverFileShowsItsMessageAndFailsAtTheFirstLookup) {
    md.DriverFilename = folder.File("missing.drr");
    EXPECT_THROW(Run(), EInOutError);
    EXPECT_EQ(observer.messages, (std::vector<std::string>{msg::DriverMissing}));
    EXPECT_TRUE(md.RunComplete);
    EXPECT_FALSE(md.StopRun);
}

TEST_F(RunTest, AnArithmeticFaultInTheModelIsPassedOn) {
    md.par[1].value = 0;  // qC: total biomass divides by it
    EXPECT_THROW(Run(), EZeroDivide);
}

// Every period the run divides by is its own arithmetic: a period of 0 is a
// division by zero that ends the run, whichever compiler built it.
TEST_F(RunTest, AZeroPeriodEndsTheRunWithADivisionByZero) {
    const struct {
        const char* what;
        void (*set)(TRunOptions&);
    } cases[] = {
        {"discrete step", [](TRunOptions& ro) { ro.DiscreteStep = 0; }},
        {"reset period",
         [](TRunOptions& ro) {
             ro.ResetStates = true;
             ro.ResetStateTime = 0;
         }},
        {"steady-state period",
         [](TRunOptions& ro) {
             ro.RunToSS = true;
             ro.SSTime = 0;
         }},
        {"driver repeat period",
         [](TRunOptions& ro) {
             ro.RepeatDrivers = true;
             ro.RepeatDriveTime = 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options() = md.options.DefaultRunOptions;
        c.set(Options());
        try {
            Run();
            ADD_FAILURE() << "the run went on";
        } catch (const EZeroDivide& e) {
            EXPECT_EQ(e.Message(), "Division by zero");
        }
    }
}

// The discrete step's ratio is left out while it cannot fault; one that
// overflows still ends the run.
TEST_F(RunTest, ADiscreteStepWhoseRatioOverflowsEndsTheRun) {
    for (const double step : {1e-308, 4.9e-324}) {
        SCOPED_TRACE(step);
        Options() = md.options.DefaultRunOptions;
        Options().DiscreteStep = step;
        EXPECT_THROW(Run(), EOverflow);
    }
}

TEST_F(RunTest, HoldConstantKeepsFlaggedStatesOnlyInASpecialRun) {
    md.stat[1].HoldConstant = true;
    const double bc = md.stat[1].value;
    md.time_stop = 5;
    Options().HoldStatesConstant = true;
    Run();
    EXPECT_EQ(md.stat[1].value, bc);
    Options().HoldStatesConstant = false;
    Run();
    EXPECT_NE(md.stat[1].value, bc);
}

}  // namespace
}  // namespace simvane
