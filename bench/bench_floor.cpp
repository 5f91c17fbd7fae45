// The two run figures against their floor: a 100,000-step run of the forest
// example (time step 1, constant drivers) with a row every 1,000 steps, and
// one with a row every step written to the output file. The floor is the
// bare arithmetic of the same steps in plain C++ (floor_model.h); like the
// run, it keeps every stored row in memory (a plain array of doubles, the
// run's row layout) and at the end formats every row with the program's
// number text and writes it through a plain buffered file. A run keeps its
// rows for the windows' chart and table, and the text of a number is part of
// the output file's format, so both sides do that work.
//
// A timed driver rather than a Google Benchmark: the run and its floor are
// timed in turns (A B A B ...) in one process, so that a machine whose speed
// drifts affects both, and the figure is the median of the pairwise ratios
// of process CPU time. Before timing, the floor must reproduce the run's
// output file byte for byte, or the comparison would be with other arithmetic.
//
//   bench_floor [--rounds N] [--steps N] [--profile floor|run EVERY]
//
// --profile repeats only the floor or only the run with a row every EVERY
// steps (for a profiler) and prints nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "equations.h"
#include "fileio.h"
#include "floor_model.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"
#include "runcontrol.h"
#include "timed_driver.h"

using simvane::bench::CpuSeconds;
using simvane::bench::Median;

namespace {

using namespace simvane;

const std::filesystem::path Temp = std::filesystem::temp_directory_path();
const std::string RunFile = (Temp / "simvane_bench_floor_run.out").string();
const std::string FloorFile = (Temp / "simvane_bench_floor_floor.out").string();

struct Figure {
    const char* name;
    double outputStep;
};

// A model data object set up as the command line sets up a run.
struct Setup {
    std::unique_ptr<ModelData> md = std::make_unique<ModelData>();
    std::unique_ptr<ResultsStore> results = std::make_unique<ResultsStore>();

    Setup(double stop, double outputStep) {
        InitModelData(*md);
        double resid = 0;
        LoadParamFileWhole(*md, SIMVANE_EXAMPLES "/forest.par", resid);
        md->DriverFilename = SIMVANE_EXAMPLES "/constant.drr";
        md->OutFilename = RunFile;
        md->time_start = 1;
        md->time_stop = stop;
        md->options.RunOptions.OutputStep = outputStep;
        results->Layout(*md);
    }
};

double TimeRun(double stop, double outputStep) {
    Setup s(stop, outputStep);
    RunController controller(*s.md, *s.results);
    RunObserver quiet;
    const double start = CpuSeconds();
    controller.BtnRunClick(quiet);
    return CpuSeconds() - start;
}

class QuietSink : public MessageSink {
public:
    void ErrorMessage(const std::string&) override {}
};

// The floor's inputs, taken from the same files through the program's readers.
struct FloorInputs {
    floorrun::Params params;
    double drivers[floorrun::ND];
    floorrun::Vec states;
    std::string header;  // the output file's two header lines
};

FloorInputs ReadFloorInputs() {
    Setup s(2, 1);
    FloorInputs in;
    double* p = &in.params.qC;
    for (int i = 1; i <= floorrun::NP; ++i) p[i - 1] = s.md->par[i].value;
    for (int i = 1; i <= floorrun::NS; ++i) in.states[i - 1] = s.md->stat[i].value;
    QuietSink sink;
    OpenDriverFile(*s.md, s.md->DriverFilename, NumDrive, s.md->drive, TAction::flRead, sink);
    GetCurrentDrivers(*s.md, 1, s.md->drive);
    CloseDriverFile(*s.md);
    for (int i = 1; i <= floorrun::ND; ++i) in.drivers[i - 1] = s.md->drive[i].value;
    for (int row = 1; row <= 2; ++row) {
        for (int c = 0; c < s.results->ColCount(); ++c) {
            if (c > 0) in.header += ", ";
            in.header += s.results->HeaderCell(c, row);
        }
        in.header += "\r\n";
    }
    return in;
}

// The floor of one run from time 1 to `stop`, time step 1, a row every
// `every` steps (and the starting row) kept in memory, as a run keeps its rows
// for the windows, and written to `file` at the end.
double TimeFloor(const FloorInputs& in, double stop, long every, const std::string& file) {
    const double start = CpuSeconds();
    constexpr std::size_t Cols = 1 + floorrun::ND + floorrun::NS + floorrun::NR;
    std::vector<double> rows;
    rows.reserve(Cols * (static_cast<std::size_t>(stop / static_cast<double>(every)) + 2));

    floorrun::Vec y = in.states;
    floorrun::Vec x, dy;
    double r[floorrun::NR];
    const auto row = [&](double label) {
        rows.push_back(label);
        rows.insert(rows.end(), std::begin(in.drivers), std::end(in.drivers));
        rows.insert(rows.end(), y.begin(), y.end());
        rows.insert(rows.end(), std::begin(r), std::end(r));
    };

    // The processes at the start correct the states, as every evaluation on
    // the run's tables does; then one interval per step, and the same again.
    floorrun::Model(in.params, in.drivers, y.data(), x.data(), r, dy.data());
    y = x;
    row(0);
    double guess = 1;
    long counter = 0;
    for (long step = 1; 1.0 + static_cast<double>(step - 1) < stop + 1; ++step) {
        const double t = 1.0 + static_cast<double>(step - 1);
        floorrun::Interval(in.params, in.drivers, y, t, t + 1, guess);
        floorrun::Model(in.params, in.drivers, y.data(), x.data(), r, dy.data());
        y = x;
        if (++counter == every) {
            row(t);
            counter = 0;
        }
    }

    std::FILE* out = std::fopen(file.c_str(), "wb");
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    std::fwrite(in.header.data(), 1, in.header.size(), out);
    char line[Cols * (MaxNumTextLength + 2) + 2];
    for (std::size_t at = 0; at < rows.size(); at += Cols) {
        char* q = line;
        q += FormatGeneralTo(q, rows[at], TimeDigits, FileNumFormat);
        for (std::size_t c = 1; c < Cols; ++c) {
            *q++ = ',';
            *q++ = ' ';
            q += FormatGeneralTo(q, rows[at + c], ValueDigits, FileNumFormat);
        }
        *q++ = '\r';
        *q++ = '\n';
        std::fwrite(line, 1, static_cast<std::size_t>(q - line), out);
    }
    std::fclose(out);
    return CpuSeconds() - start;
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    double stop = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--steps") == 0) stop = std::atof(argv[i + 1]);
    }
    const FloorInputs in = ReadFloorInputs();
    for (int i = 1; i + 2 < argc; ++i)
        if (std::strcmp(argv[i], "--profile") == 0) {
            const double every = std::atof(argv[i + 2]);
            for (int k = 0; k < rounds; ++k) {
                if (std::strcmp(argv[i + 1], "floor") == 0)
                    TimeFloor(in, stop, static_cast<long>(every), FloorFile);
                else
                    TimeRun(stop, every);
            }
            std::remove(RunFile.c_str());
            std::remove(FloorFile.c_str());
            return 0;
        }
    const Figure figures[] = {{"a row every 1,000 steps", 1000},
                              {"a row every step, to the file", 1}};

    std::printf(
        "%.0f steps of the forest example, time step 1; process CPU seconds, median of %d\n", stop,
        rounds);
    std::printf("%-32s %10s %10s %10s\n", "figure", "floor", "run", "run/floor");
    int status = 0;
    for (const Figure& f : figures) {
        const long every = static_cast<long>(f.outputStep);
        TimeRun(stop, f.outputStep);
        TimeFloor(in, stop, every, FloorFile);
        if (!SameBytes(RunFile, FloorFile)) {
            std::printf("%-32s the floor's output differs from the run's\n", f.name);
            status = 1;
            continue;
        }
        std::vector<double> floors, runs, ratios;
        for (int k = 0; k < rounds; ++k) {
            const double a = TimeFloor(in, stop, every, FloorFile);
            const double b = TimeRun(stop, f.outputStep);
            floors.push_back(a);
            runs.push_back(b);
            ratios.push_back(b / a);
        }
        std::printf("%-32s %10.3f %10.3f %10.2f\n", f.name, Median(floors), Median(runs),
                    Median(ratios));
    }
    std::remove(RunFile.c_str());
    std::remove(FloorFile.c_str());
    return status;
}
