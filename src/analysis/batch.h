// The batch engine: many independent jobs, one variant row in and one output
// row out, spread over the threads of this process and, when the program was
// started by an MPI launcher, over the processes of that job.
//
// Results do not depend on how the work was spread: every job writes only its
// own row, rows are gathered by their index, and nothing a job computes
// depends on which thread or process ran it or on the order jobs finished in.
// The same variants and job give the same result bytes for any number of
// threads and processes.
//
// The calling thread coordinates: it starts the worker threads, talks to the
// observer (every observer call is made on it, so an observer needs no
// locking) and, under MPI, is the only thread that calls MPI.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "factors.h"

namespace simvane {

struct MpiTransport;

// ---------------------------------------------------------------------------
// The processes of a study.

enum class MpiUse : std::uint8_t { Never, WhenLaunched };

// This process's place among the processes a study is spread over, made once
// before any other thread starts and kept until the end. With
// MpiUse::WhenLaunched, MPI built in and the program started by an MPI
// launcher, the process joins that job as one of its ranks (and leaves it
// when the group is destroyed); otherwise it stands alone as rank 0 of 1.
class ProcessGroup {
public:
    explicit ProcessGroup(MpiUse use = MpiUse::Never);
    ~ProcessGroup();
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    int Rank() const noexcept { return rank_; }
    int Size() const noexcept { return size_; }
    bool IsRoot() const noexcept { return rank_ == 0; }
    bool UsesMpi() const noexcept { return mpi_ != nullptr; }
    // MPI's functions when this process is one of an MPI job's ranks.
    const MpiTransport* Transport() const noexcept { return mpi_; }
    // The number of ranks on this machine, this one included.
    int LocalSize() const noexcept { return localSize_; }

    // Every rank says whether it is ready; every rank learns the lowest rank
    // that is not (Size() when all are). Alone: 0 or 1 from `ready`.
    int FirstUnready(bool ready) const;

    static bool MpiBuiltIn() noexcept;
    // True when an MPI launcher started this process.
    static bool StartedByMpiLauncher();

private:
    int rank_ = 0;
    int size_ = 1;
    int localSize_ = 1;
    const MpiTransport* mpi_ = nullptr;
};

// ---------------------------------------------------------------------------
// Jobs.

// The study's stop request, as a running job sees it: a long job may poll it
// and give up early.
class BatchStop {
public:
    bool Requested() const noexcept { return flag_.load(std::memory_order_relaxed); }
    void Request() noexcept { flag_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

enum class JobEnd : std::uint8_t {
    Finished,  // the outputs are complete
    Stopped,   // gave up on the stop request; the row counts as not run
};

// One job: reads its variant row and fills its output row (all NaN on entry).
// An exception marks the row failed with the exception's message; the other
// jobs go on. Called on several threads at once, each call with its own row.
using BatchJob = std::function<JobEnd(std::size_t row, std::span<const double> variant,
                                      std::span<double> outputs, const BatchStop& stop)>;

enum class JobStatus : std::uint8_t { NotRun, Done, Failed };

// ---------------------------------------------------------------------------
// Progress and results.

struct BatchProgress {
    std::size_t total = 0;
    std::size_t finished = 0;  // jobs that ended, failed ones included
    std::size_t failed = 0;
    double elapsedSeconds = 0;
    // From the pace so far; NaN until a job has ended.
    double secondsLeft = std::numeric_limits<double>::quiet_NaN();
};

// What a study reports to whoever drives it. Every call is made on the thread
// that called RunBatch.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // A few times a second while jobs run (see BatchSettings::reportEvery)
    // and once when all have ended. Under MPI only the root rank reports, with
    // the counts of every rank.
    virtual void Progress(const BatchProgress&) {}
    // Asked as often: true stops the study. No job starts afterwards and
    // running jobs see the stop request; under MPI the root's stop reaches
    // every rank.
    virtual bool StopRequested() { return false; }
};

struct BatchSettings {
    // Worker threads of this process; 0: one per core (shared among the MPI
    // ranks on the same machine).
    int threads = 0;
    std::chrono::milliseconds reportEvery{200};
};

struct BatchResult {
    RunMatrix outputs;                  // one row per variant; NaN where not done
    std::vector<JobStatus> status;      // per variant
    std::vector<std::string> messages;  // per variant: a failure's message
    bool stopped = false;               // a stop request ended the study early

    std::size_t Count(JobStatus s) const;
};

// A time left as people read it: "45 s", "3 min 20 s", "2 h 5 min" (whole
// seconds, rounded up).
std::string DurationText(double seconds);

// The threads RunBatch uses for `settings` in `group` (at least 1).
int BatchThreads(const BatchSettings& settings, const ProcessGroup& group);

// Runs job for every row of variants. Under MPI every rank calls it with the
// same variants; each runs its share, and the root's result holds every row
// (the other ranks' results hold only their own rows). The observer's own
// exceptions stop the study and pass on to the caller once every worker has
// ended.
BatchResult RunBatch(const RunMatrix& variants, std::size_t outputColumns, const BatchJob& job,
                     BatchObserver& observer, const BatchSettings& settings = {},
                     const ProcessGroup& group = ProcessGroup());

// Under MPI, after RunBatch: the root's result (every row) sent to every
// other rank, which takes it in place of its own, so that work that goes on
// from the results (a sampler's next moves) goes on alike on every rank.
// Every rank calls it; alone it does nothing.
void ShareWithEveryRank(BatchResult& result, const ProcessGroup& group);

}  // namespace simvane
