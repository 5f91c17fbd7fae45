// The end of a run as every front has it: the rows left by periodic writing,
// the description with its budget, the run kept, the end states, and what
// happened, steady state and failures included.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "budget.h"
#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "results.h"
#include "runcontrol.h"
#include "runfinish.h"
#include "runlibrary.h"
#include "tempfolder.h"

namespace simvane {
namespace {

const std::string Examples = SIMVANE_EXAMPLES;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FinishTest : public testing::Test {
protected:
    void SetUp() override {
        InitModelData(md);
        LoadParamFileWhole(md, Examples + "/forest.par", resid);
        md.ParamFilename = Examples + "/forest.par";
        md.DriverFilename = Examples + "/forcing.drr";
        md.OutFilename = folder.File("run.out");
        md.time_start = 1;
        md.time_stop = 50;
        results.Layout(md);
    }

    // Runs md (with the accounting when given) and finishes the run as asked.
    FinishedRun RunAndFinish(FinishRequest request, BudgetAccounting* accounting = nullptr) {
        RunObserver quiet;
        try {
            if (accounting)
                controller.BtnRunClick(quiet, *accounting);
            else
                controller.BtnRunClick(quiet);
        } catch (const std::exception&) {
        }
        request.totalResidual = resid;
        request.budget = accounting;
        return FinishRun(md, controller, results, request);
    }

    TRunOptions& Options() { return md.options.RunOptions; }

    TempFolder folder;
    ModelData md;
    ResultsStore results;
    RunController controller{md, results};
    double resid = 0;
};

// With periodic writing the rows after the last write stay in memory unless
// the caller asks for them in the file; the description counts what the file has.
TEST_F(FinishTest, TheRowsPeriodicWritingLeftGoToTheFileWhenAsked) {
    Options().WriteEvery = 20;
    for (const bool remaining : {false, true}) {
        SCOPED_TRACE(remaining);
        FinishRequest request;
        request.writeRemainingRows = remaining;
        const FinishedRun f = RunAndFinish(request);
        EXPECT_FALSE(f.rowsError);
        EXPECT_EQ(f.ended, RunEnd::Completed);
        EXPECT_EQ(f.endTime, 51);
        EXPECT_EQ(f.fileRows, remaining ? 51 : 41);  // the starting row, then 1 to 50
        EXPECT_EQ(f.descriptionFile, md.OutFilename + ".json");
        EXPECT_TRUE(f.descriptionError.empty()) << f.descriptionError;
        EXPECT_EQ(ReadRunDescription(f.descriptionFile).rows, f.fileRows);
        EXPECT_EQ(results.DisplayFilename, MemoryName);
    }
}

// The budget goes into the description over the period asked, and the
// statistics are the run's.
TEST_F(FinishTest, TheBudgetCollectedGoesIntoTheDescription) {
    BudgetAccounting accounting;
    accounting.KeepPeriod(10, 30);
    FinishRequest request;
    request.budgetPeriod = std::pair{10.0, 30.0};
    const FinishedRun f = RunAndFinish(request, &accounting);
    ASSERT_TRUE(f.budget.has_value());
    EXPECT_EQ(*f.budget, accounting.Budget().Period(10, 30));
    EXPECT_EQ(f.statistics, controller.LastRun().statistics);
    const RunDescription d = ReadRunDescription(f.descriptionFile);
    ASSERT_TRUE(d.budget.has_value());
    EXPECT_EQ(d.budget->start, 10);
    EXPECT_EQ(d.budget->end, 30);

    // Without the accounting's budget the description has none.
    const FinishedRun plain = RunAndFinish({});
    EXPECT_FALSE(plain.budget.has_value());
    EXPECT_FALSE(ReadRunDescription(plain.descriptionFile).budget.has_value());
}

// A finished run is kept (its own output file copied when it holds every
// row), a failed one is not; the end states are saved only after a run that
// did not fail.
TEST_F(FinishTest, AFinishedRunIsKeptAndSavesItsEndStatesAFailedOneDoesNeither) {
    RunLibrary library;
    library.Open(folder.File("forest.par.runs"), md);
    FinishRequest request;
    request.keepIn = &library;
    request.saveEndStates = folder.File("end.par");
    const FinishedRun f = RunAndFinish(request);
    EXPECT_EQ(f.kept.number, 1);
    EXPECT_EQ(f.kept.name, "Run 1");
    EXPECT_TRUE(f.kept.storeFailure.empty()) << f.kept.storeFailure;
    const KeptRun* kept = library.Find(1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(ReadAll(kept->file), ReadAll(md.OutFilename));
    EXPECT_EQ(results.DisplayFilename, md.OutFilename);
    EXPECT_TRUE(f.endStatesSaved);
    EXPECT_FALSE(f.endStatesError);
    EXPECT_TRUE(FileExists(folder.File("end.par")));

    // A discrete step of 0 fails the run at its first step.
    std::filesystem::remove(folder.File("end.par"));
    Options().DiscreteStep = 0;
    const FinishedRun failed = RunAndFinish(request);
    EXPECT_EQ(failed.ended, RunEnd::Failed);
    EXPECT_EQ(failed.kept.number, 0);
    EXPECT_EQ(library.Runs().size(), 1u);
    EXPECT_FALSE(failed.endStatesSaved);
    EXPECT_FALSE(FileExists(folder.File("end.par")));
    // It still describes how it failed.
    EXPECT_EQ(ReadRunDescription(failed.descriptionFile).ended, RunEnd::Failed);
}

// A description that cannot be written is said, the run is still kept, and
// the end states, which would follow a run that is not described, are not saved.
TEST_F(FinishTest, ADescriptionThatCannotBeWrittenIsSaidAndHoldsBackTheEndStates) {
    std::filesystem::create_directory(md.OutFilename + ".json");
    RunLibrary library;
    FinishRequest request;
    request.keepIn = &library;
    request.saveEndStates = folder.File("end.par");
    const FinishedRun f = RunAndFinish(request);
    EXPECT_EQ(f.descriptionFile, md.OutFilename + ".json");
    EXPECT_FALSE(f.descriptionError.empty());
    EXPECT_EQ(f.kept.number, 1);
    EXPECT_FALSE(f.endStatesSaved);
    EXPECT_FALSE(FileExists(folder.File("end.par")));
}

// The end says when a steady state ended the run, and a run without an
// output file writes no description and keeps its rows in memory.
TEST_F(FinishTest, ASteadyStateEndAndARunWithoutAnOutputFile) {
    md.time_stop = 500;
    Options().RunToSS = true;
    Options().SSCriteria = 10;
    Options().SSTime = 10;
    Options().OutputFile = false;
    const FinishedRun f = RunAndFinish({});
    EXPECT_EQ(f.ended, RunEnd::SteadyState);
    EXPECT_EQ(f.steadyStateTime, 10.0);
    EXPECT_EQ(f.endTime, 11);
    EXPECT_EQ(f.fileRows, 0);
    EXPECT_EQ(f.memoryRows, 11);  // the starting row, then 1 to 10
    EXPECT_TRUE(f.descriptionFile.empty());
    EXPECT_FALSE(FileExists(md.OutFilename + ".json"));
    EXPECT_EQ(results.DisplayFilename, MemoryName);
}

// A loaded output file is kept with the description beside it, which also
// gives the states its run started from; without one, by its name alone.
TEST_F(FinishTest, ALoadedFileIsKeptByItsDescriptionOrItsName) {
    md.stat[1].value = 1234;
    RunAndFinish({});
    md.stat[1].value = 1;
    RunLibrary library;
    KeptFile described = KeepOutputFile(library, md, results, md.OutFilename);
    EXPECT_EQ(described.kept.name, "run.out");  // a run's own description names none
    ASSERT_TRUE(described.startStates.has_value());
    EXPECT_EQ((*described.startStates)[1].value, 1234);

    std::filesystem::remove(md.OutFilename + ".json");
    const KeptFile bare = KeepOutputFile(library, md, results, md.OutFilename);
    EXPECT_EQ(bare.kept.number, 2);
    EXPECT_EQ(bare.kept.name, "run.out");
    EXPECT_FALSE(bare.startStates.has_value());
    const RunDescription& d = library.Find(2)->description;
    EXPECT_EQ(d.outputFile, md.OutFilename);
    EXPECT_EQ(d.created.size(), std::string("2024-05-01T12:00:00Z").size());
}

// A front whose process ends with the run raises one failure: the run's own,
// else writing the remaining rows, else the description, else the end states;
// each keeps its type, so a file error stays one.
TEST(FirstFailure, IsTheFirstInTheOrderTheyHappen) {
    const auto fileError = [](const char* what) {
        return std::make_exception_ptr(EInOutError(what));
    };
    const struct Case {
        bool run, rows, description, endStates;
        std::string raised;  // empty: none
        bool isFileError;
    } cases[] = {
        {false, false, false, false, "", false},
        {true, true, true, true, "Step size too small", false},
        {false, true, true, true, "rows", true},
        {false, false, true, true, "Cannot write the run description run.out.json: no room", false},
        {false, false, false, true, "end states", true},
    };
    for (const Case& c : cases) {
        FinishedRun f;
        f.descriptionFile = "run.out.json";
        if (c.rows) f.rowsError = fileError("rows");
        if (c.description) f.descriptionError = "no room";
        if (c.endStates) f.endStatesError = fileError("end states");
        const std::exception_ptr run =
            c.run ? std::make_exception_ptr(EIntStepTooSmall("Step size too small")) : nullptr;
        const std::exception_ptr raised = FirstFailure(f, run);
        if (c.raised.empty()) {
            EXPECT_FALSE(raised);
            continue;
        }
        ASSERT_TRUE(raised) << c.raised;
        try {
            std::rethrow_exception(raised);
        } catch (const EInOutError& e) {
            EXPECT_TRUE(c.isFileError) << c.raised;
            EXPECT_EQ(e.what(), c.raised);
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.isFileError) << c.raised;
            EXPECT_EQ(e.what(), c.raised);
        }
    }
}

}  // namespace
}  // namespace simvane
