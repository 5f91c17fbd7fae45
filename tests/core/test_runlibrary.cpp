// Kept runs: labels that name what changed, the limit with pinned runs,
// rename, delete and export, and the run folder they are stored in and listed
// again from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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

// The description of a run about to start from md, as far as a label reads it.
RunDescription Described(const ModelData& md) {
    RunDescription d;
    d.parameterFile.path = md.ParamFilename;
    d.driverFile.path = md.DriverFilename;
    if (!md.OutFilename.empty()) d.outputFile = md.OutFilename;
    d.start = md.time_start;
    d.stop = md.time_stop;
    d.options = md.options.RunOptions;
    d.solver = SolverName(md.options.Solver.kind);
    d.rtol = md.options.Solver.rtol;
    d.atol = md.options.Solver.atol;
    for (int i = 1; i <= md.ModelDef.numparam; ++i)
        d.parameters.push_back({md.par[i].symbol, md.par[i].value});
    for (int i = 1; i <= md.ModelDef.numstate; ++i)
        d.states.push_back({md.stat[i].symbol, md.stat[i].value});
    return d;
}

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
        EXPECT_EQ(DifferenceLabel(Described(base.md), Described(changed.md)), c.label) << c.what;
    }
}

// The solver, CVODE's tolerances (which mean nothing to RK4) and the output
// file by its name, each from the run before to this one.
TEST(RunLibrary, ALabelNamesTheSolverItsTolerancesAndTheOutputFile) {
    struct Case {
        const char* what;
        void (*before)(ModelData&);
        void (*now)(ModelData&);
        std::string label;
    };
    const auto cvode = [](ModelData& md) { md.options.Solver.kind = SolverKind::CVODE; };
    const auto nothing = [](ModelData&) {};
    const Case cases[] = {
        {"another solver", nothing, cvode, "solver rk4 \u2192 cvode"},
        {"back to RK4", cvode, [](ModelData& md) { md.options.Solver.kind = SolverKind::RK4; },
         "solver cvode \u2192 rk4"},
        {"the tolerances of CVODE", cvode,
         [](ModelData& md) {
             md.options.Solver = {SolverKind::CVODE, 1e-5, 1e-9};
         },
         "rtol 1e-06 \u2192 1e-05; atol 1e-08 \u2192 1e-09"},
        {"tolerances left unused by RK4", nothing,
         [](ModelData& md) { md.options.Solver.rtol = 1e-3; }, ""},
        {"another output file", [](ModelData& md) { md.OutFilename = "/data/forest.out"; },
         [](ModelData& md) { md.OutFilename = "/data/wet.out"; },
         "output forest.out \u2192 wet.out"},
        {"no output file, said by the run option",
         [](ModelData& md) { md.OutFilename = "/data/forest.out"; },
         [](ModelData& md) {
             md.options.RunOptions.OutputFile = false;
             md.OutFilename.clear();
         },
         "OutputFile on \u2192 off"},
        {"appending to the output file", nothing,
         [](ModelData& md) { md.options.RunOptions.AppendOutputFile = true; },
         "AppendOutputFile off \u2192 on"},
    };
    for (const Case& c : cases) {
        Model before, now;
        c.before(before.md);
        c.before(now.md);
        c.now(now.md);
        EXPECT_EQ(DifferenceLabel(Described(before.md), Described(now.md)), c.label) << c.what;
    }
}

// A run that starts from the end states of a kept run says so instead of
// listing every state that moved; what else differs follows.
TEST(RunLibrary, AContinuedRunIsLabelledWithTheRunItContinues) {
    Model m;
    ResultsStore results;
    results.Layout(m.md);
    RunLibrary library;
    const auto endStates = [](const ModelData& md, double grown) {
        std::vector<double> values;
        for (int i = 1; i <= md.ModelDef.numstate; ++i) values.push_back(md.stat[i].value + grown);
        return values;
    };
    const auto startFrom = [&m](const std::vector<double>& values) {
        for (int i = 1; i <= m.md.ModelDef.numstate; ++i)
            m.md.stat[i].value = values[static_cast<std::size_t>(i - 1)];
    };
    const std::vector<double> end1 = endStates(m.md, 1);
    library.Add(Described(m.md), results, nullptr, {}, end1);
    startFrom(end1);
    m.md.time_stop = 2000;
    const std::vector<double> end2 = endStates(m.md, 1);
    EXPECT_EQ(library.Add(Described(m.md), results, nullptr, {}, end2).description.label,
              "continued from Run 1; stop 1000 \u2192 2000");
    // The newest run whose end it is, by the name it has now.
    ASSERT_TRUE(library.Rename(2, "spin-up"));
    startFrom(end2);
    EXPECT_EQ(
        library.Add(Described(m.md), results, nullptr, {}, endStates(m.md, 1)).description.label,
        "continued from spin-up");
    startFrom(end1);
    EXPECT_EQ(library.Add(Described(m.md), results).description.label, "continued from Run 1");
    // States that are no kept run's end are listed as before.
    m.md.stat[3].value = 42;
    const std::string label = library.Add(Described(m.md), results).description.label;
    EXPECT_EQ(label.rfind(m.md.stat[3].symbol + " ", 0), 0u) << label;
    EXPECT_EQ(label.find("continued"), std::string::npos) << label;
}

TEST(RunLibrary, KeepsTheLatestTwentyAndEveryPinnedRun) {
    Model m;
    ResultsStore results;
    results.Layout(m.md);
    RunLibrary library;
    for (int i = 0; i < 3; ++i) {
        m.md.time_stop = 100 + i;
        library.Add(Described(m.md), results);
    }
    EXPECT_EQ(library.Runs().front()->description.label, "");
    EXPECT_EQ(library.Runs().back()->description.name, "Run 3");
    EXPECT_EQ(library.Runs().back()->description.label, "stop 101 \u2192 102");
    ASSERT_TRUE(library.Pin(2, true));
    for (int i = 3; i < 25; ++i) library.Add(Described(m.md), results);
    // Run 2 pinned, and the latest 20 unpinned: runs 6 to 25.
    ASSERT_EQ(library.Runs().size(), 21u);
    EXPECT_EQ(library.Runs()[0]->number, 2);
    EXPECT_EQ(library.Runs()[1]->number, 6);
    EXPECT_EQ(library.Find(1), nullptr);

    ASSERT_TRUE(library.Rename(6, "wet year"));
    EXPECT_EQ(library.Find(6)->description.name, "wet year");
    EXPECT_FALSE(library.Rename(6, ""));
    EXPECT_FALSE(library.Rename(1, "gone"));
    ASSERT_TRUE(library.Remove(6));
    EXPECT_EQ(library.Find(6), nullptr);
    EXPECT_FALSE(library.Remove(6));
    // Unpinned, run 2 is the oldest of 21 unpinned runs and goes.
    library.Add(Described(m.md), results);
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
    for (int i = 0; i < 3; ++i) library.Add(Described(m.md), results);
    library.Pin(1, true);
    library.Add(Described(m.md), results);
    // Four runs cost more than the cap: run 2, the oldest unpinned, went.
    ASSERT_EQ(library.Runs().size(), 3u);
    EXPECT_EQ(library.Runs()[0]->number, 1);
    EXPECT_EQ(library.Runs()[1]->number, 3);
    // A run larger than the cap alone is still kept, as the newest.
    RunLibrary small(perRun / 2);
    small.Add(Described(m.md), results);
    small.Add(Described(m.md), results);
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
    const KeptRun& run = library.Add(Described(m.md), results);
    // Later rows of the live table do not reach the kept run.
    results.ClearGrid();
    EXPECT_EQ(run.results->DataRows(), 4);

    const std::string file = folder.File("run1.out");
    ASSERT_TRUE(library.Export(1, file, m.md));
    EXPECT_FALSE(library.Export(7, folder.File("none.out"), m.md));
    const int stateColumn = 1 + m.md.ModelDef.numdrive;
    const OutputColumns back = ReadOutputColumns(m.md, file, {stateColumn});
    ASSERT_EQ(back.times, (std::vector<double>{0, 0.25, 0.5, 0.75}));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(
            FormatGeneral(back.values[0][static_cast<std::size_t>(r)], ValueDigits, FileNumFormat),
            FormatGeneral(10.0 / (r + 3), ValueDigits, FileNumFormat));
}

// Rows of a run: `rows` output times from `t0`, the states changing with each.
ResultsStore Rows(ModelData& md, int rows, double t0) {
    ResultsStore results;
    results.Layout(md);
    for (int r = 0; r < rows; ++r) {
        for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].value = t0 + i / (r + 3.0);
        results.StoreResults(md, t0 + r, md.drive, md.stat, md.proc);
    }
    return results;
}

// Every cell as the table shows it (and the output file holds it).
void ExpectSameCells(const ResultsStore& a, const ResultsStore& b) {
    ASSERT_EQ(a.RowCount(), b.RowCount());
    ASSERT_EQ(a.ColCount(), b.ColCount());
    for (int r = 0; r < a.RowCount(); ++r)
        for (int c = 0; c < a.ColCount(); ++c)
            ASSERT_EQ(a.Cell(c, r), b.Cell(c, r)) << c << "," << r;
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void WriteText(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(RunLibrary, StoredRunsAreListedAgainWithTheirNamesLabelsPinsAndValues) {
    TempFolder temp;
    const std::string folder = RunFolderOf(temp.File("forest.par"));
    EXPECT_EQ(folder, temp.File("forest.par.runs"));
    Model m;
    const ResultsStore first = Rows(m.md, 5, 0);
    const ResultsStore second = Rows(m.md, 3, 10);

    RunLibrary library;
    EXPECT_TRUE(library.Open(folder, m.md).empty());  // no folder until the first run
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::string failure;
    library.Add(Described(m.md), first, &failure);
    m.md.time_stop = 2000;
    library.Add(Described(m.md), second, &failure);
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(library.Rename(1, "baseline"));
    ASSERT_TRUE(library.Pin(2, true));
    // Only the runs' own files, by number: a name never becomes a path.
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"run-1.out", "run-1.out.json", "run-2.out",
                                                      "run-2.out.json"}));
    // What a run was made from is the one run description.
    EXPECT_EQ(ReadRunDescription(folder + "/run-2.out.json").stop, 2000);

    RunLibrary again;
    EXPECT_TRUE(again.Open(folder, m.md).empty());
    ASSERT_EQ(again.Runs().size(), 2u);
    const KeptRun& one = *again.Runs()[0];
    const KeptRun& two = *again.Runs()[1];
    EXPECT_EQ(one.number, 1);
    EXPECT_EQ(one.description.name, "baseline");
    EXPECT_FALSE(one.description.pinned);
    EXPECT_EQ(two.description.name, "Run 2");
    EXPECT_EQ(two.description.label, "stop 1000 \u2192 2000");
    EXPECT_TRUE(two.description.pinned);
    ExpectSameCells(*again.Results(1, m.md), first);
    ExpectSameCells(*again.Results(2, m.md), second);
    // Numbers go on from the stored ones; deleting a run removes its two files.
    EXPECT_EQ(again.Add(Described(m.md), first).number, 3);
    ASSERT_TRUE(again.Remove(2));
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"run-1.out", "run-1.out.json", "run-3.out",
                                                      "run-3.out.json"}));
    // Another folder lists its own runs only.
    EXPECT_TRUE(again.Open(temp.File("wet.par.runs"), m.md).empty());
    EXPECT_TRUE(again.Runs().empty());
}

TEST(RunLibrary, FilesOfTheFolderThatCannotBeReadAreSkippedWithAMessageNamingThem) {
    TempFolder temp;
    const std::string folder = temp.File("forest.par.runs");
    Model m;
    {
        RunLibrary library;
        library.Open(folder, m.md);
        for (int i = 0; i < 5; ++i) library.Add(Described(m.md), Rows(m.md, 3, 0));
    }
    const std::string run = folder + "/run-";
    WriteText(run + "1.out.json", "{ not json");
    std::filesystem::remove(run + "2.out.json");
    std::filesystem::remove(run + "3.out");
    WriteText(run + "4.out", "Time, a\ndays, b\n0, 1, oops\n");
    WriteText(folder + "/notes.txt", "not a run, not listed, no message");
    // A description that cannot even be opened: a folder in its place.
    WriteText(run + "6.out", "");
    std::filesystem::create_directory(run + "6.out.json");
    // A run's own sidecar copied in: it has no name.
    RunDescription unnamed = ReadRunDescription(run + "5.out.json");
    unnamed.name.clear();
    WriteRunDescription(unnamed, run + "5.out.json");

    RunLibrary library;
    const std::vector<std::string> skipped = library.Open(folder, m.md);
    ASSERT_EQ(library.Runs().size(), 1u);
    EXPECT_EQ(library.Runs()[0]->number, 5);
    EXPECT_EQ(library.Runs()[0]->description.name, "Run 5");
    const std::string names[] = {run + "1.out.json", run + "2.out", run + "3.out.json",
                                 run + "4.out", run + "6.out.json"};
    ASSERT_EQ(skipped.size(), std::size(names));
    for (const std::string& name : names) {
        const bool named =
            std::any_of(skipped.begin(), skipped.end(),
                        [&](const std::string& line) { return line.rfind(name + ":", 0) == 0; });
        EXPECT_TRUE(named) << name;
    }
    // The next run takes a number no stored file has.
    EXPECT_EQ(library.Add(Described(m.md), Rows(m.md, 3, 0)).number, 7);
}

TEST(RunLibrary, RowsBeyondTheCapStayInTheirFilesAndAreReadBackWhenAskedFor) {
    TempFolder temp;
    const std::string folder = temp.File("forest.par.runs");
    Model m;
    const ResultsStore rows = Rows(m.md, 10, 0);
    const std::size_t perRun = 10u * static_cast<std::size_t>(rows.ColCount()) * 8u;
    RunLibrary library(perRun * 3 / 2);
    library.Open(folder, m.md);
    for (int i = 0; i < 3; ++i) library.Add(Described(m.md), rows);
    // All three stay listed; only the newest holds its rows in memory.
    ASSERT_EQ(library.Runs().size(), 3u);
    EXPECT_FALSE(library.Runs()[0]->results);
    EXPECT_FALSE(library.Runs()[1]->results);
    EXPECT_TRUE(library.Runs()[2]->results);

    const auto back = library.Results(1, m.md);
    ASSERT_TRUE(back);
    ExpectSameCells(*back, rows);
    // Reading run 1 back made room for it: the oldest other rows left memory.
    EXPECT_TRUE(library.Runs()[0]->results);
    EXPECT_FALSE(library.Runs()[2]->results);
    EXPECT_EQ(library.Results(9, m.md), nullptr);

    RunLibrary listed(perRun * 3 / 2);
    EXPECT_TRUE(listed.Open(folder, m.md).empty());
    ASSERT_EQ(listed.Runs().size(), 3u);
    EXPECT_FALSE(listed.Runs()[0]->results);
    EXPECT_TRUE(listed.Runs()[2]->results);
}

TEST(RunLibrary, ARunWrittenWholeIsStoredAsACopyOfItsOutputFile) {
    TempFolder temp;
    Model m;
    ResultsStore rows = Rows(m.md, 4, 0);
    m.md.OutFilename = temp.File("forest.out");
    rows.WriteOutputFromMem(m.md);
    RunLibrary library;
    library.Open(temp.File("forest.par.runs"), m.md);
    std::string failure;
    const KeptRun& copied = library.Add(Described(m.md), rows, &failure, m.md.OutFilename);
    // A file to copy that cannot be read: the rows are written instead.
    const KeptRun& written = library.Add(Described(m.md), rows, &failure, temp.File("gone.out"));
    EXPECT_EQ(failure, "");
    const auto bytes = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes(copied.file), bytes(m.md.OutFilename));
    EXPECT_EQ(bytes(written.file), bytes(m.md.OutFilename));
    EXPECT_TRUE(std::filesystem::exists(SidecarName(copied.file)));
}

TEST(RunLibrary, ARunThatCannotBeStoredIsKeptInMemoryAndSaysWhy) {
    TempFolder temp;
    Model m;
    RunLibrary library;
    // The parameter file's folder is gone: the run folder cannot be made there.
    const std::string folder = temp.File("gone/forest.par.runs");
    library.Open(folder, m.md);
    std::string failure;
    const KeptRun& run = library.Add(Described(m.md), Rows(m.md, 2, 0), &failure);
    EXPECT_NE(failure.find(folder), std::string::npos) << failure;
    EXPECT_TRUE(run.file.empty());
    EXPECT_EQ(run.results->DataRows(), 2);
    EXPECT_FALSE(std::filesystem::exists(temp.File("gone")));
    // Renaming and pinning a run kept in memory only need no file.
    EXPECT_TRUE(library.Rename(1, "kept anyway"));
    EXPECT_TRUE(library.Pin(1, true));
}

}  // namespace
}  // namespace simvane
