// Studies: the outputs a run keeps, the output times a plan may ask for, and
// the result files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "fileio.h"
#include "modeldata.h"
#include "planreading.h"
#include "results.h"
#include "runcontrol.h"
#include "study.h"
#include "studyplan.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// Checks how a study keeps the outputs of its runs, which output times a plan may ask for, what
// its result tables and index files hold, and whole studies run on the forest model.
// OutputSummaries is built from a plan's outputs and takes one row per stored step through
// StoreResults. ClearGrid forgets the rows stored so far, and Values turns the rows into one value
// per output. Plans come from Read of the PlanReading fixture, which also provides the set-up md.
// RunStudy runs every variant of a design, and WriteStudyTable and the index writers turn its
// results into CSV files; NaN stands for an output a run did not give.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using StudyTest = PlanReading<StudyPlan, ReadStudyPlan>;

// ---------------------------------------------------------------------------
// The outputs of one run.

TEST_F(StudyTest, SummariesTakeTheirRowsFromTheRightTableAndPeriod) {
    // Rows at times 0..10: light I = t, BC = t², NPP = 10 - t.
    const StudyPlan plan = Read(R"({"method": "oat", "parameters": {"qC": null}, "outputs": [
        {"variable": "BC"},
        {"variable": "BC", "summary": "mean", "from": 2, "to": 4},
        {"variable": "NPP", "summary": "min", "from": 3},
        {"variable": "NPP", "summary": "max", "to": 6.5},
        {"variable": "Average light", "summary": "mean"},
        {"variable": "BC", "summary": "at", "time": 4.5},
        {"variable": "BC", "summary": "at", "time": 40}]})");
    // The third output is the NPP one, so its process index tells the loop below where to put the
    // NPP values.
    const int npp = plan.outputs[2].index;
    OutputSummaries summaries(plan.outputs);
    // A row of an earlier run is forgotten.
    md.stat[1].value = 1e9;
    summaries.StoreResults(md, 3, md.drive, md.stat, md.proc);
    // ClearGrid drops every row stored so far; without it the 1e9 stored at time 3 would pull the
    // BC mean over 2 .. 4 far above 29/3.
    summaries.ClearGrid();
    for (int t = 0; t <= 10; ++t) {
        md.drive[1].value = t;
        md.stat[1].value = t * t;
        md.proc[npp].value = 10 - t;
        summaries.StoreResults(md, t, md.drive, md.stat, md.proc);
    }
    // Values fills one slot per output, in plan order, so the vector is sized to the plan.
    std::vector<double> values(plan.outputs.size());
    summaries.Values(values);
    // Traced: BC final is 10² = 100; BC mean over 2 .. 4 is (4 + 9 + 16) / 3 = 29/3; NPP min from
    // 3 is 10 - 10 = 0; NPP max up to 6.5 is 10 - 0 = 10; the light mean over 0 .. 10 is 55 / 11 =
    // 5; BC at 4.5 is 16, the row at 4; BC at 40, after the last row, is the last row's 100.
    EXPECT_EQ(values, (std::vector<double>{100, 29.0 / 3, 0, 10, 5, 16, 100}));
}

// Values throws an Exception that names, by its label, the first output with nothing to summarise.
TEST_F(StudyTest, AnOutputWithoutARowInItsPeriodFailsTheRunNamingIt) {
    const StudyPlan plan = Read(R"({"method": "oat", "parameters": {"qC": null}, "outputs": [
        {"variable": "BC"}, {"variable": "NPP", "summary": "mean", "from": 900, "to": 1000}]})");
    OutputSummaries summaries(plan.outputs);
    std::vector<double> values(2);
    try {
        // No row has been stored yet, so the first output, BC_final, is the one named.
        summaries.Values(values);
        FAIL() << "no row was stored";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "BC_final: the run stored no row");
    }
    // Rows at 899 and 1001 give BC_final a last row but fall on either side of 900 .. 1000, so the
    // NPP mean becomes the output named.
    summaries.StoreResults(md, 899, md.drive, md.stat, md.proc);
    summaries.StoreResults(md, 1001, md.drive, md.stat, md.proc);
    try {
        summaries.Values(values);
        FAIL() << "no row lies in 900 .. 1000";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "NPP_mean_900_1000: no stored row lies in its period");
    }
}

// CheckOutputTimes takes the plan and the run's start and stop times and throws EPlanError. An at
// time of 0 or 1000.5 passes, while -0.5 and 1001 fail. A period passes when it overlaps 0 ..
// 1001, as 1000 .. 2000 and up to 0 do, and fails when it starts at 1001 or ends at -1.
TEST_F(StudyTest, OutputTimesMustMeetTheRowsOfTheRun) {
    // A run from 1 to 1000 labels its rows 0 up to before 1001.
    const struct {
        const char* output;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {R"({"variable": "BC", "summary": "at", "time": 0})", ""},
        {R"({"variable": "BC", "summary": "at", "time": 1000.5})", ""},
        {R"({"variable": "BC", "summary": "at", "time": -0.5})",
         "plan: outputs[0].time: -0.5 lies outside a run from 1 to 1000"},
        {R"({"variable": "BC", "summary": "at", "time": 1001})",
         "plan: outputs[0].time: 1001 lies outside a run from 1 to 1000"},
        {R"({"variable": "BC", "summary": "mean", "from": 1000, "to": 2000})", ""},
        {R"({"variable": "BC", "summary": "max", "to": 0})", ""},
        {R"({"variable": "BC", "summary": "mean", "from": 1001})",
         "plan: outputs[0]: no row of a run from 1 to 1000 lies in its period"},
        {R"({"variable": "BC", "summary": "min", "from": -5, "to": -1})",
         "plan: outputs[0]: no row of a run from 1 to 1000 lies in its period"},
    };
    // Each case is a one-output plan, so every refusal names outputs[0].
    for (const auto& c : cases) {
        const StudyPlan plan = Read(std::string(R"({"method": "oat", "parameters": {"qC": null},
            "outputs": [)") + c.output +
                                    "]}");
        // Stays empty when CheckOutputTimes returns, which is how an accepted case matches its
        // empty refusal.
        std::string refusal;
        try {
            CheckOutputTimes(plan, 1, 1000);
        } catch (const EPlanError& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.output;
    }
}

// ---------------------------------------------------------------------------
// Result files.

TEST_F(StudyTest, TheTableHoldsEveryVariantWithExactNumbersAndItsStatus) {
    TempFolder folder;
    const StudyPlan plan = Read(R"({"method": "oat", "parameters": {"qC": null, "BC": null},
        "outputs": [{"variable": "BC"}, {"variable": "NPP", "summary": "mean", "from": 9, "to": 10}]})");
    // Three variants of the two factors qC and BC; the header takes the factors in plan order,
    // then the output labels, then status and message.
    RunMatrix variants(3, 2);
    variants(0, 0) = 0.1, variants(0, 1) = 1e4;
    variants(1, 0) = 0.55, variants(1, 1) = 123456789012345678.0;
    variants(2, 0) = -2.5e-7, variants(2, 1) = 0;
    BatchResult runs;
    runs.outputs = RunMatrix(3, 2);
    // Only the first run has outputs; the file leaves the output cells of the failed and the
    // not-run variant empty.
    runs.outputs(0, 0) = 1.0 / 3, runs.outputs(0, 1) = 2;
    runs.status = {JobStatus::Done, JobStatus::Failed, JobStatus::NotRun};
    // The message holds a comma and quotes, so the file wraps it in quotes and doubles each inner
    // quote.
    runs.messages = {"", "Step size too small, \"at\" 12", ""};

    const std::string file = folder.File("study.csv");
    WriteStudyTable(file, plan, variants, runs);
    // Rows are numbered from 1 and end in CRLF. Numbers are written with 17 significant digits so
    // they read back exactly: 0.1 becomes 0.10000000000000001 and 1/3 becomes 0.33333333333333331.
    // 1e4 stays 10000, and very large or small values take an E exponent.
    EXPECT_EQ(ReadBytes(file),
              "run,qC,BC,BC_final,NPP_mean_9_10,status,message\r\n"
              "1,0.10000000000000001,10000,0.33333333333333331,2,done,\r\n"
              "2,0.55000000000000004,1.2345678901234568E17,,,failed,"
              "\"Step size too small, \"\"at\"\" 12\"\r\n"
              "3,-2.4999999999999999E-7,0,,,not run,\r\n");
}

// What the files write and the Sensitivity window shows: texts as they are
// (a failure's message unquoted), numbers as numbers, missing ones as NaN.
TEST_F(StudyTest, TheTablesHoldEveryFieldAsATextOrANumber) {
    // RunsTable builds the same table in memory: the run number is a text, factor and output
    // values stay doubles, and a status is its word.
    const StudyPlan plan = Read(R"({"method": "morris", "parameters": {"qC": null, "kN": null},
        "outputs": [{"variable": "BC"}]})");
    RunMatrix variants(2, 2);
    variants(0, 0) = 0.1, variants(0, 1) = 1e4;
    variants(1, 0) = -2.5e-7, variants(1, 1) = 0;
    BatchResult runs;
    runs.outputs = RunMatrix(2, 1);
    // The second run's output is NaN, and its cell keeps NaN rather than an empty text.
    runs.outputs(0, 0) = 1.0 / 3, runs.outputs(1, 0) = NaN;
    runs.status = {JobStatus::Done, JobStatus::Failed};
    runs.messages = {"", "Step size too small, \"at\" 12"};
    const StudyTable table = RunsTable(plan, variants, runs);
    EXPECT_EQ(table.Header(),
              (std::vector<std::string>{"run", "qC", "kN", "BC_final", "status", "message"}));
    ASSERT_EQ(table.Rows(), 2u);
    std::vector<StudyCell> cells;
    table.Row(0, cells);
    // 0.1 and 1/3 compare equal to the doubles themselves, so the table does no rounding to text.
    EXPECT_EQ(cells, (std::vector<StudyCell>{"1", 0.1, 1e4, 1.0 / 3, "done", ""}));
    table.Row(1, cells);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0], StudyCell("2"));
    EXPECT_EQ(cells[2], StudyCell(0.0));
    EXPECT_TRUE(std::isnan(std::get<double>(cells[3])));
    EXPECT_EQ(cells[4], StudyCell("failed"));
    // Unlike in the CSV file, the message is kept as written, without quotes.
    EXPECT_EQ(cells[5], StudyCell("Step size too small, \"at\" 12"));

    MorrisIndices morris(2, 1);
    // Each Morris cell holds mu, mu_star and sigma plus a fourth value, which the table does not
    // show.
    morris(0, 0) = {0.5, 1.5, 0.25, 10};
    morris(1, 0) = {-2, 2, NaN, 1};
    // MorrisTable gives one row per parameter and output, with parameters in plan order, so row 1
    // is kN with BC_final.
    const StudyTable indices = MorrisTable(plan, morris);
    EXPECT_EQ(indices.Header(),
              (std::vector<std::string>{"parameter", "output", "mu", "mu_star", "sigma"}));
    ASSERT_EQ(indices.Rows(), 2u);
    indices.Row(1, cells);
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0], StudyCell("kN"));
    EXPECT_EQ(cells[1], StudyCell("BC_final"));
    EXPECT_EQ(cells[2], StudyCell(-2.0));
    // The NaN sigma stays a NaN double in the table.
    EXPECT_TRUE(std::isnan(std::get<double>(cells[4])));
}

// WriteMorrisIndices and WriteSobolIndices write the same rows as files, leaving a NaN cell empty
// and writing -2 without a decimal point.
TEST_F(StudyTest, IndexFilesNameTheParameterAndOutputOfEveryCell) {
    TempFolder folder;
    const StudyPlan plan = Read(R"({"method": "morris", "parameters": {"qC": null, "kN": null},
        "outputs": [{"variable": "BC"}]})");
    MorrisIndices morris(2, 1);
    morris(0, 0) = {0.5, 1.5, 0.25, 10};
    morris(1, 0) = {-2, 2, NaN, 1};
    const std::string m = folder.File("m.indices.csv");
    WriteMorrisIndices(m, plan, morris);
    EXPECT_EQ(ReadBytes(m),
              "parameter,output,mu,mu_star,sigma\r\n"
              "qC,BC_final,0.5,1.5,0.25\r\n"
              "kN,BC_final,-2,2,\r\n");

    // Sobol cells hold six indices and bounds plus a seventh value the file leaves out; kN has
    // only NaN indices, so its row ends in six empty fields.
    SobolIndices sobol(2, 1);
    sobol(0, 0) = {0.25, 0.125, 0.375, 0.5, 0.375, 0.625, 100};
    sobol(1, 0) = {NaN, NaN, NaN, NaN, NaN, NaN, 1};
    const std::string s = folder.File("s.indices.csv");
    WriteSobolIndices(s, plan, sobol);
    EXPECT_EQ(ReadBytes(s),
              "parameter,output,S1,S1_low,S1_high,ST,ST_low,ST_high\r\n"
              "qC,BC_final,0.25,0.125,0.375,0.5,0.375,0.625\r\n"
              "kN,BC_final,,,,,,\r\n");

    // IndicesFileName puts .indices before a final .csv and keeps folders. It appends .indices.csv
    // when the name has no .csv ending, and a name that is only .csv keeps it and gains another.
    EXPECT_EQ(IndicesFileName("out/RESULTS.csv"), "out/RESULTS.indices.csv");
    EXPECT_EQ(IndicesFileName("results"), "results.indices.csv");
    EXPECT_EQ(IndicesFileName(".csv"), ".csv.indices.csv");
}

// ---------------------------------------------------------------------------
// Studies of the forest.

class StudyRunTest : public StudyTest {
protected:
    // Each study runs the example driver file from 1 to 50, and the output file sits in the temp
    // folder, where the first test checks that no file appears.
    void SetUp() override {
        StudyTest::SetUp();
        md.DriverFilename = SIMVANE_EXAMPLES "/constant.drr";
        md.OutFilename = folder.File("never.out");
        md.time_start = 1;
        md.time_stop = 50;
    }
    StudyResult Run(const StudyPlan& plan, int threads, BatchObserver& observer) {
        BatchSettings settings;
        settings.threads = threads;
        settings.reportEvery = std::chrono::milliseconds(1);
        return RunStudy(plan, md, observer, settings);
    }
    // Defaults to two threads and an observer that never asks to stop.
    StudyResult Run(const StudyPlan& plan, int threads = 2) {
        BatchObserver quiet;
        return Run(plan, threads, quiet);
    }
    TempFolder folder;
};

// RunVariant runs one variant and keeps the plan's outputs without changing the set-up; the test
// compares them with a normal run on the same values.
TEST_F(StudyRunTest, AVariantAtTheSetUpsValuesKeepsWhatANormalRunStores) {
    const StudyPlan plan = Read(R"({"method": "oat", "parameters": {"qC": null}, "outputs": [
        {"variable": "BC"}, {"variable": "NPP", "summary": "mean", "from": 20, "to": 40},
        {"variable": "EN", "summary": "min"}, {"variable": "Ndep", "summary": "at", "time": 25}]})");
    const double qC = md.par[1].value, BC = md.stat[1].value;
    std::vector<double> kept(4);
    const BatchStop stop;
    // Passing the set-up's own qC makes the variant the same run as the set-up's.
    ASSERT_EQ(RunVariant(plan, md, std::vector<double>{qC}, kept, stop), JobEnd::Finished);
    // The set-up is only read, and no file is written.
    EXPECT_EQ(md.par[1].value, qC);
    EXPECT_EQ(md.stat[1].value, BC);
    EXPECT_EQ(folder.EntryCount(), 0);

    // The same run on the set-up itself, into the results store.
    md.options.RunOptions.OutputFile = false;
    ResultsStore store;
    store.Layout(md);
    RunController controller(md, store);
    RunObserver quiet;
    controller.BtnRunClick(quiet);
    // Reads an output's column, one value per data row from FirstRow onwards.
    auto column = [&](int o) {
        std::vector<double> values;
        for (int row = FirstRow; row < store.RowCount(); ++row)
            values.push_back(store.CellDouble(plan.outputs[o].column, row));
        return values;
    };
    // Row FirstRow + 25 holds time 25, so the data row at position t is time t and the indexing
    // below picks times directly.
    ASSERT_EQ(store.CellDouble(0, FirstRow + 25), 25);
    double sum = 0;
    // The mean over 20 .. 40 covers 21 rows, hence the division by 21.
    for (int t = 20; t <= 40; ++t) sum += column(1)[static_cast<std::size_t>(t)];
    const std::vector<double> en = column(2);
    EXPECT_EQ(kept, (std::vector<double>{column(0).back(), sum / 21,
                                         *std::min_element(en.begin(), en.end()), column(3)[25]}));
}

// End-of-run output keeps only the run's last step, even when the steps jump
// over the stop time (1, 5, .., 49 for a stop at 50) and it is held until the
// run ends.
TEST_F(StudyRunTest, EndOfRunOutputGivesTheRunsLastStep) {
    const StudyPlan plan = Read(R"({"method": "oat", "parameters": {"qC": null},
        "outputs": [{"variable": "BC"}, {"variable": "BC", "summary": "at", "time": 49}]})");
    // With step 1 the last step is at 50; with step 4 it is at 49, the last step before passing
    // 50.
    for (const double step : {1.0, 4.0}) {
        md.options.RunOptions.OutputEORonly = true;
        md.options.RunOptions.Time_step = step;
        // The output step follows the time step, so every step would be a row if end-of-run only
        // did not keep just one.
        md.options.RunOptions.OutputStep = step;
        std::vector<double> kept(2);
        const BatchStop stop;
        ASSERT_EQ(RunVariant(plan, md, std::vector<double>{md.par[1].value}, kept, stop),
                  JobEnd::Finished)
            << step;

        md.options.RunOptions.OutputFile = false;
        ResultsStore store;
        store.Layout(md);
        RunController controller(md, store);
        RunObserver quiet;
        controller.BtnRunClick(quiet);
        ASSERT_EQ(store.DataRows(), 1) << step;
        // There is only one row, at 50 or at 49, so both the final value and the at-49 value are
        // that row's BC.
        EXPECT_EQ(store.CellDouble(0, FirstRow), step == 1 ? 50 : 49);
        const double last = store.CellDouble(plan.outputs[0].column, FirstRow);
        EXPECT_EQ(kept, (std::vector<double>{last, last})) << step;
    }
}

// An LHS study of six variants, run on one, two and four threads, must write byte-identical
// tables.
TEST_F(StudyRunTest, ResultFilesAreTheSameBytesWhateverTheThreads) {
    const StudyPlan plan = Read(R"({"method": "lhs", "samples": 6, "seed": 3,
        "parameters": {"qC": [0.4, 0.6], "kN": {"range": [0.1, 10], "scale": "log"}},
        "outputs": [{"variable": "BC"}, {"variable": "NPP", "summary": "mean"}]})");
    std::vector<std::string> tables;
    for (int threads : {1, 2, 4}) {
        const StudyResult result = Run(plan, threads);
        ASSERT_EQ(result.runs.Count(JobStatus::Done), 6u);
        const std::string file = folder.File("lhs" + std::to_string(threads) + ".csv");
        // Variants gives the design's factor values, one row per run, for the table's first
        // columns.
        WriteStudyTable(file, plan, Variants(result.design), result.runs);
        tables.push_back(ReadBytes(file));
    }
    EXPECT_EQ(tables[1], tables[0]);
    EXPECT_EQ(tables[2], tables[0]);
    // The variants differ, and so do their outputs.
    const StudyResult result = Run(plan, 1);
    // Two variants giving different BC shows that the compared tables are not made of equal rows.
    EXPECT_NE(result.runs.outputs(0, 0), result.runs.outputs(1, 0));
}

// UNmax 1e6 makes its run fail in the solver; the other two values complete, and the study is not
// marked stopped.
TEST_F(StudyRunTest, AFailingVariantIsRecordedAndTheStudyCompletes) {
    const StudyPlan plan = Read(R"({"method": "grid",
        "parameters": {"UNmax": {"values": [0.05, 1e6, 0.1]}}, "outputs": [{"variable": "BC"}]})");
    const StudyResult result = Run(plan);
    EXPECT_FALSE(result.runs.stopped);
    EXPECT_EQ(result.runs.status,
              (std::vector<JobStatus>{JobStatus::Done, JobStatus::Failed, JobStatus::Done}));
    EXPECT_EQ(result.runs.messages[1],
              "Step size too small in routine ODEIntegrator. Error caused by state variable, "
              "Available N.");
    // A failed run's output is NaN.
    EXPECT_TRUE(std::isnan(result.runs.outputs(1, 0)));

    // A driver file that is missing fails every run with the file's own message.
    md.DriverFilename = folder.File("missing.drr");
    // The same three variants, each failing on the missing driver file.
    const StudyResult missing = Run(plan);
    EXPECT_EQ(missing.runs.Count(JobStatus::Failed), 3u);
    EXPECT_EQ(missing.runs.messages[0], "Cannot read driver file. File does not exist.");
}

// The disk is checked before a study by what its files will take: at least
// what they then take, with failures, and not many times more.
TEST_F(StudyRunTest, TheEstimatedSizesHoldTheFilesAStudyWrites) {
    // Three UNmax values by two qC values make six runs, and the two with UNmax 1e6 fail.
    const StudyPlan grid = Read(R"({"method": "grid",
        "parameters": {"UNmax": {"values": [0.05, 1e6, 0.1]}, "qC": {"values": [0.45, 0.5]}},
        "outputs": [{"variable": "BC"}, {"variable": "NPP", "summary": "mean", "from": 10}]})");
    const StudyResult failing = Run(grid);
    ASSERT_EQ(failing.runs.Count(JobStatus::Failed), 2u);
    const std::string table = folder.File("grid.csv");
    WriteStudyTable(table, grid, Variants(failing.design), failing.runs);
    const auto written = std::filesystem::file_size(table);
    // The estimate must cover the written file yet stay within eight times its size.
    EXPECT_GE(EstimatedStudyTableSize(grid), written);
    EXPECT_LE(EstimatedStudyTableSize(grid), 8 * written);
    // A grid study has no indices file, so its estimate is 0.
    EXPECT_FALSE(HasIndices(grid));
    EXPECT_EQ(EstimatedIndicesSize(grid), 0u);

    const StudyPlan morris = Read(R"({"method": "morris", "trajectories": 2,
        "parameters": {"qC": null, "kN": null}, "outputs": [{"variable": "BC"}]})");
    const StudyResult result = Run(morris);
    ASSERT_TRUE(result.morris.has_value());
    const std::string indices = folder.File("m.indices.csv");
    WriteMorrisIndices(indices, morris, *result.morris);
    EXPECT_TRUE(HasIndices(morris));
    // The Morris estimate must cover the written indices file.
    EXPECT_GE(EstimatedIndicesSize(morris), std::filesystem::file_size(indices));
}

TEST_F(StudyRunTest, MorrisStudiesEstimateTheirIndicesUnlessStopped) {
    const StudyPlan plan = Read(R"({"method": "morris", "trajectories": 3, "levels": 4,
        "parameters": {"qC": null, "UNmax": null, "Beers constant": null},
        "outputs": [{"variable": "BC"}]})");
    const StudyResult result = Run(plan);
    ASSERT_TRUE(result.morris.has_value());
    EXPECT_FALSE(result.sobol.has_value());
    // Three trajectories give each of the three factors three elementary effects.
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ((*result.morris)(f, 0).effects, 3) << f;
        EXPECT_GT((*result.morris)(f, 0).muStar, 0) << f;
    }

    struct StopAtOnce : BatchObserver {
        // Asks to stop at every check, so no run completes and no indices are estimated.
        bool StopRequested() override { return true; }
    } stopNow;
    const StudyResult stopped = Run(plan, 2, stopNow);
    EXPECT_TRUE(stopped.runs.stopped);
    EXPECT_FALSE(stopped.morris.has_value());
    EXPECT_EQ(stopped.runs.Count(JobStatus::Done), 0u);
}

}  // namespace
}  // namespace simvane
