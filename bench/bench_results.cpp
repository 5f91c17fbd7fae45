// The results store at full size: a run that stores 100000 rows of the
// compiled-in model's 91 columns and writes them, the load of a file of
// 99997 data rows, and keeping such a run in a run folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "equations.h"
#include "modeldata.h"
#include "results.h"
#include "runlibrary.h"

namespace simvane {
namespace {

namespace fs = std::filesystem;

constexpr int RunRows = 100000;

// Values of the shapes a run produces: magnitudes from 1e-6 to 1e5, some
// negative, some whole, each with a full 17-digit expansion.
std::vector<double> RealisticValues() {
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> exponent(-6, 5);
    std::vector<double> values(4093);
    for (std::size_t i = 0; i < values.size(); ++i) {
        double v = std::pow(10.0, exponent(random));
        if (i % 5 == 0) v = -v;
        if (i % 17 == 0) v = std::round(v);
        values[i] = v;
    }
    return values;
}

struct Fixture {
    Fixture() {
        Counts(md);
        store.Layout(md);
        folder =
            fs::temp_directory_path() / ("simvane_bench_results_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        md.OutFilename = (folder / "run.out").string();
    }
    ~Fixture() { fs::remove_all(folder); }

    // One run's worth of rows, the row limit's chunk included, then the end-of-run write.
    void Run() {
        store.FirstWrite = true;
        store.ClearGrid();
        std::size_t k = 0;
        for (int r = 0; r < RunRows; ++r) {
            for (int i = 1; i <= md.ModelDef.numdrive; ++i) md.drive[i].value = Next(k);
            for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].value = Next(k);
            for (int i = md.ModelDef.numstate + 1; i <= md.ModelDef.numprocess; ++i)
                md.proc[i].value = Next(k);
            store.StoreResults(md, 1 + r * 0.1, md.drive, md.stat, md.proc);
        }
        store.WriteOutputFromMem(md);
    }

    double Next(std::size_t& k) const { return values[k++ % values.size()]; }

    // A run of exactly the table's data rows: the row limit writes the whole
    // table to the output file in one chunk and empties it.
    void FillTable() {
        store.FirstWrite = true;
        store.ClearGrid();
        std::size_t k = 0;
        for (int r = 0; r < MaxDataRows; ++r) {
            for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].value = Next(k);
            for (int i = 1; i <= md.ModelDef.numdrive; ++i) md.drive[i].value = Next(k);
            for (int i = md.ModelDef.numstate + 1; i <= md.ModelDef.numprocess; ++i)
                md.proc[i].value = Next(k);
            store.StoreResults(md, r, md.drive, md.stat, md.proc);
        }
    }

    ModelData md;
    ResultsStore store;
    std::vector<double> values = RealisticValues();
    fs::path folder;
};

void BM_StoreAndWriteRun(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) f.Run();
    state.counters["cells"] = static_cast<double>(RunRows) * f.store.ColCount();
    state.counters["file_MB"] = static_cast<double>(fs::file_size(f.md.OutFilename)) / 1e6;
}
BENCHMARK(BM_StoreAndWriteRun)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadFullFile(benchmark::State& state) {
    Fixture f;
    f.FillTable();
    const std::string file = f.md.OutFilename;
    f.md.OutFilename = (f.folder / "never.out").string();
    for (auto _ : state) f.store.LoadOutputFile(f.md, file);
    if (f.store.DataRows() != MaxDataRows) state.SkipWithError("the load did not fill the table");
    // A full table: the rows' doubles plus the header texts.
    state.counters["table_MB"] =
        static_cast<double>(MaxDataRows) * f.store.ColCount() * sizeof(double) / 1e6;
}
BENCHMARK(BM_LoadFullFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the end of a full run adds to keep it: the table copied and stored in
// the run folder as an output file with its description. Arg 0: the rows
// written from the table; arg 1: the run's end wrote its whole table to its
// output file, which is copied.
void BM_KeepFullRunInFolder(benchmark::State& state) {
    Fixture f;
    f.FillTable();
    f.store.LoadOutputFile(f.md, f.md.OutFilename);
    RunLibrary library;
    library.Open((f.folder / "forest.par.runs").string(), f.md);
    const std::string writtenAs = state.range(0) == 1 ? f.md.OutFilename : std::string();
    std::string failure;
    for (auto _ : state) library.Add(RunDescription{}, f.store, &failure, writtenAs);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    if (library.Runs().back()->results->DataRows() != MaxDataRows)
        state.SkipWithError("not a full table");
    if (fs::file_size(library.Runs().back()->file) != fs::file_size(f.md.OutFilename))
        state.SkipWithError("not the output file's rows");
}
BENCHMARK(BM_KeepFullRunInFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace simvane

BENCHMARK_MAIN();
