// Kept runs: labels that name what changed, the limit with pinned runs, and
// rename, delete and export.
#include <gtest/gtest.h>

#include <string>

#include "comparison.h"
#include "modeldata.h"
#include "results.h"
#include "runlibrary.h"
#include "tempfolder.h"

namespace simvane {
namespace {

struct Model {
    ModelData md;
    Model() {
        InitModelData(md);
        md.ParamFilename = "/data/forest.par";
        md.DriverFilename = "/data/constant.drr";
        md.time_start = 1;
        md.time_stop = 1000;
        md.par[1].value = 0.5;
        md.par[2].value = 7;
        md.stat[3].value = 2.5;
    }
};

TEST(RunLibrary, ALabelNamesWhatDiffersFromTheRunBefore) {
    const Model base;
    const std::string p1 = base.md.par[1].symbol, p2 = base.md.par[2].symbol,
                      s3 = base.md.stat[3].symbol;
    struct Case {
        const char* what;
        void (*change)(ModelData&);
        std::string label;
    };
    const Case cases[] = {
        {"nothing", [](ModelData&) {}, ""},
        {"a parameter and the stop time",
         [](ModelData& md) {
             md.par[1].value = 0.45;
             md.time_stop = 2000;
         },
         p1 + " 0.5 \u2192 0.45; stop 1000 \u2192 2000"},
        {"parameters in table order, then a state",
         [](ModelData& md) {
             md.stat[3].value += 1;
             md.par[2].value = 8;
             md.par[1].value = 1e-7;
         },
         p1 + " 0.5 \u2192 1e-07; " + p2 + " 7 \u2192 8; " + s3 + " 2.5 \u2192 3.5"},
        {"run options by name",
         [](ModelData& md) {
             md.options.RunOptions.Time_step = 0.5;
             md.options.RunOptions.OutputEORonly = true;
         },
         "Time_step 1 \u2192 0.5; OutputEORonly off \u2192 on"},
        {"files by their names", [](ModelData& md) { md.ParamFilename = "/elsewhere/wet.par"; },
         "parameters forest.par \u2192 wet.par"},
        {"the same file in another folder",
         [](ModelData& md) { md.DriverFilename = "/b/constant.drr"; }, ""},
    };
    for (const Case& c : cases) {
        Model changed;
        c.change(changed.md);
        EXPECT_EQ(DifferenceLabel(SetupOf(base.md), SetupOf(changed.md)), c.label) << c.what;
    }
}

TEST(RunLibrary, KeepsTheLatestTwentyAndEveryPinnedRun) {
    Model m;
    ResultsStore results;
    results.Layout(m.md);
    RunLibrary library;
    for (int i = 0; i < 3; ++i) {
        m.md.time_stop = 100 + i;
        library.Add(SetupOf(m.md), results, "2026-12-13T10:00:00Z");
    }
    EXPECT_EQ(library.Runs().front()->label, "");
    EXPECT_EQ(library.Runs().back()->name, "Run 3");
    EXPECT_EQ(library.Runs().back()->label, "stop 101 \u2192 102");
    ASSERT_TRUE(library.Pin(2, true));
    for (int i = 3; i < 25; ++i) library.Add(SetupOf(m.md), results, "");
    // Run 2 pinned, and the latest 20 unpinned: runs 6 to 25.
    ASSERT_EQ(library.Runs().size(), 21u);
    EXPECT_EQ(library.Runs()[0]->number, 2);
    EXPECT_EQ(library.Runs()[1]->number, 6);
    EXPECT_EQ(library.Find(1), nullptr);

    ASSERT_TRUE(library.Rename(6, "wet year"));
    EXPECT_EQ(library.Find(6)->name, "wet year");
    EXPECT_FALSE(library.Rename(6, ""));
    EXPECT_FALSE(library.Rename(1, "gone"));
    ASSERT_TRUE(library.Remove(6));
    EXPECT_EQ(library.Find(6), nullptr);
    EXPECT_FALSE(library.Remove(6));
    // Unpinned, run 2 is the oldest of 21 unpinned runs and goes.
    library.Add(SetupOf(m.md), results, "");
    ASSERT_TRUE(library.Pin(2, false));
    EXPECT_EQ(library.Find(2), nullptr);
    EXPECT_EQ(library.Runs().size(), RunLibrary::KeepUnpinned);
}

TEST(RunLibrary, KeptRunsStayWithinTheMemoryCapOldestUnpinnedFirst) {
    Model m;
    ResultsStore results;
    results.Layout(m.md);
    for (int r = 0; r < 10; ++r) results.StoreResults(m.md, r, m.md.drive, m.md.stat, m.md.proc);
    const std::size_t perRun = 10u * static_cast<std::size_t>(results.ColCount()) * 8u;
    RunLibrary library(3 * perRun);
    for (int i = 0; i < 3; ++i) library.Add(SetupOf(m.md), results, "");
    library.Pin(1, true);
    library.Add(SetupOf(m.md), results, "");
    // Four runs cost more than the cap: run 2, the oldest unpinned, went.
    ASSERT_EQ(library.Runs().size(), 3u);
    EXPECT_EQ(library.Runs()[0]->number, 1);
    EXPECT_EQ(library.Runs()[1]->number, 3);
    // A run larger than the cap alone is still kept, as the newest.
    RunLibrary small(perRun / 2);
    small.Add(SetupOf(m.md), results, "");
    small.Add(SetupOf(m.md), results, "");
    ASSERT_EQ(small.Runs().size(), 1u);
    EXPECT_EQ(small.Runs()[0]->number, 2);
}

TEST(RunLibrary, AKeptRunIsItsValuesAndExportsAsAnOutputFile) {
    TempFolder folder;
    Model m;
    ResultsStore results;
    results.Layout(m.md);
    for (int r = 0; r < 4; ++r) {
        m.md.stat[1].value = 10.0 / (r + 3);
        results.StoreResults(m.md, r * 0.25, m.md.drive, m.md.stat, m.md.proc);
    }
    RunLibrary library;
    const KeptRun& run = library.Add(SetupOf(m.md), results, "");
    // Later rows of the live table do not reach the kept run.
    results.ClearGrid();
    EXPECT_EQ(run.results.DataRows(), 4);

    const std::string file = folder.File("run1.out");
    ASSERT_TRUE(library.Export(1, file));
    EXPECT_FALSE(library.Export(7, folder.File("none.out")));
    const int stateColumn = 1 + m.md.ModelDef.numdrive;
    const OutputColumns back = ReadOutputColumns(m.md, file, {stateColumn});
    ASSERT_EQ(back.times, (std::vector<double>{0, 0.25, 0.5, 0.75}));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(
            FormatGeneral(back.values[0][static_cast<std::size_t>(r)], ValueDigits, FileNumFormat),
            FormatGeneral(10.0 / (r + 3), ValueDigits, FileNumFormat));
}

}  // namespace
}  // namespace simvane
