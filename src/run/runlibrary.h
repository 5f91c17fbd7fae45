// Kept runs: every finished run's results kept as values, with its run
// description and a label that says what differs from the run before, so that
// a list of runs reads as a lab notebook. Kept runs are stored in a run folder
// beside the parameter file (an output file and its description per run) and
// listed again from it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "provenance.h"
#include "results.h"

namespace simvane {

struct ModelData;

// The folder that keeps the runs of a parameter file: its full name followed
// by ".runs"; empty without a parameter file.
std::string RunFolderOf(const std::string& paramFile);

// What differs from `before` in `now`, e.g. "qC 0.5 → 0.45; stop 1000 → 2000":
// the parameters, then the initial states, the start and stop times, the run
// options (by their field names), the solver and CVODE's tolerances (when
// both runs used it), and the files (by their names without the folder; the
// output file when both runs wrote one); empty when nothing differs. A run
// that started from the end states of the run named `continuedFrom` says
// "continued from NAME" first instead of listing its states.
std::string DifferenceLabel(const RunDescription& before, const RunDescription& now,
                            const std::string& continuedFrom = {});

struct KeptRun {
    int number = 0;  // the N of its default name and of its files, counted from 1
    // What it was made from; its name ("Run N" unless renamed), label (what
    // differs from the run kept before it), pin and the time it finished
    // (`created`) are kept here too.
    RunDescription description;
    // Its rows as values; none while they are only in its stored file.
    std::shared_ptr<const ResultsStore> results;
    // Its output file in the run folder, with the description beside it;
    // empty while the run is kept in memory only.
    std::string file;
    // The values of the states at its end, in table order, for knowing a
    // later run that continues from them; empty when not known (a run listed
    // again from the folder, a loaded file).
    std::vector<double> endStates;

    // What its rows in memory cost.
    std::size_t Bytes() const;
};

// The kept runs, oldest first: the latest KeepUnpinned unpinned runs and every
// pinned one. Their rows in memory stay within a cap: beyond it the oldest
// rows of stored runs are dropped from memory (read back from their files when
// asked for), and runs without files, oldest unpinned first, go.
class RunLibrary {
public:
    static constexpr std::size_t KeepUnpinned = 20;
    static constexpr std::size_t DefaultMemoryCap = std::size_t{500} * 1000 * 1000;

    explicit RunLibrary(std::size_t memoryCap = DefaultMemoryCap) : memoryCap_(memoryCap) {}

    // Forgets the runs kept so far and lists those stored in `folder` (none
    // when it is empty or does not exist yet), reading their rows back newest
    // first while they fit the cap. A file that cannot be read is skipped;
    // the returned messages name each one. Later runs are stored there.
    std::vector<std::string> Open(const std::string& folder, const ModelData& md);
    const std::string& Folder() const { return folder_; }

    // Keeps a finished run as "Run N" with the next number (unless its
    // description names it), labelled against the run kept last (and as
    // continued from the newest kept run whose end states it started from);
    // stores it in the folder (created for the first run), then drops runs
    // beyond the limit. A store that fails keeps the run in memory only and
    // puts the reason in `storeFailure` when given. `writtenAs` names an
    // output file that holds exactly these rows as the writer writes them (the
    // run's own, written whole at its end): it is copied rather than written
    // again. `endStates` are the run's own end states, when known.
    KeptRun& Add(RunDescription description, const ResultsStore& results,
                 std::string* storeFailure = nullptr, const std::string& writtenAs = {},
                 std::vector<double> endStates = {});

    const std::vector<std::unique_ptr<KeptRun>>& Runs() const { return runs_; }
    // The run with this number, or nullptr.
    KeptRun* Find(int number);
    const KeptRun* Find(int number) const;

    // The run's rows, read back from its file when not in memory; null when
    // no run has the number. Raises the reader's error for a file that cannot
    // be read.
    std::shared_ptr<const ResultsStore> Results(int number, const ModelData& md);

    // False when no run has the number. An empty name is refused. A stored
    // run's description is written first: when that fails (EInOutError)
    // nothing changes.
    bool Rename(int number, const std::string& name);
    // Unpinning drops runs beyond the limit again.
    bool Pin(int number, bool pinned);
    // Forgets the run and removes its files. A file that cannot be removed
    // raises EInOutError, and the run stays.
    bool Remove(int number);
    // Writes the run's rows as an ordinary output file (names, units, rows),
    // replacing `fileName` only once it is complete. Raises the writer's
    // errors; false when no run has the number.
    bool Export(int number, const std::string& fileName, const ModelData& md);

private:
    // The name of the newest kept run whose end states `d` started from; empty for none.
    std::string ContinuedFrom(const RunDescription& d) const;
    // Writes the run's rows (a copy that is no run in progress, or the file
    // `writtenAs` that holds them) and its description.
    void Store(KeptRun& run, ResultsStore& results, const std::string& writtenAs);
    void WriteDescription(const KeptRun& run, const RunDescription& description);
    // Drops runs beyond the limit and rows beyond the cap, never those of `keep`.
    void DropBeyondLimit(const KeptRun* keep);
    using RunList = std::vector<std::unique_ptr<KeptRun>>;
    // Forgets a run dropped beyond the limit, files and all; the next run.
    RunList::iterator Forget(RunList::iterator it);

    RunList runs_;
    int next_ = 1;
    std::size_t memoryCap_;
    std::string folder_;
};

}  // namespace simvane
