// Kept runs: every finished run's results kept as values, with what it was
// made from and a label that says what differs from the run before, so that
// a list of runs reads as a lab notebook.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "results.h"
#include "runoptions.h"

namespace simvane {

struct ModelData;

// What a run was made from: its files, times, run options, and every
// parameter and initial state value (as the run started), by symbol in
// table order.
struct RunSetup {
    std::string parameterFile;
    std::string driverFile;
    double start = 0;
    double stop = 0;
    TRunOptions options;
    std::vector<std::pair<std::string, double>> parameters;
    std::vector<std::pair<std::string, double>> states;
};
// The set-up of a run about to start from md.
RunSetup SetupOf(const ModelData& md);

// What differs from `before` in `now`, e.g. "qC 0.5 → 0.45; stop 1000 → 2000":
// the parameters, then the initial states, the start and stop times, the run
// options (by their field names) and the files (by their names without the
// folder); empty when nothing differs.
std::string DifferenceLabel(const RunSetup& before, const RunSetup& now);

struct KeptRun {
    int number = 0;        // the N of its default name, counted from 1
    std::string name;      // "Run N" unless renamed
    std::string finished;  // when the run finished, UTC, ISO 8601
    std::string label;     // what differs from the run kept before it
    bool pinned = false;   // kept however many runs follow
    RunSetup setup;
    ResultsStore results;  // its rows, as values

    // What its rows cost in memory.
    std::size_t Bytes() const;
};

// The kept runs, oldest first: the latest KeepUnpinned unpinned runs and every
// pinned one, within a memory cap: beyond it the oldest unpinned runs go
// (all but the newest run), so kept runs never take more memory than that.
class RunLibrary {
public:
    static constexpr std::size_t KeepUnpinned = 20;
    static constexpr std::size_t DefaultMemoryCap = std::size_t{500} * 1000 * 1000;

    explicit RunLibrary(std::size_t memoryCap = DefaultMemoryCap) : memoryCap_(memoryCap) {}

    // Keeps a finished run as "Run N" with the next number, labelled against
    // the run kept last; then drops the oldest unpinned runs beyond the limit.
    KeptRun& Add(RunSetup setup, const ResultsStore& results, std::string finished);

    const std::vector<std::unique_ptr<KeptRun>>& Runs() const { return runs_; }
    // The run with this number, or nullptr.
    KeptRun* Find(int number);
    const KeptRun* Find(int number) const;

    // False when no run has the number. An empty name is refused.
    bool Rename(int number, const std::string& name);
    // Unpinning drops runs beyond the limit again.
    bool Pin(int number, bool pinned);
    bool Remove(int number);
    // Writes the run's rows as an ordinary output file (names, units, rows),
    // replacing `fileName` only once it is complete. Raises the writer's
    // errors; false when no run has the number.
    bool Export(int number, const std::string& fileName);

private:
    void DropBeyondLimit();

    std::vector<std::unique_ptr<KeptRun>> runs_;
    int next_ = 1;
    std::size_t memoryCap_;
};

}  // namespace simvane
