#include "batch.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "moduleloader.h"
#include "mpitransport.h"

namespace simvane {

// ---------------------------------------------------------------------------
// The processes of a study.

// Launchers announce the job to the processes they start; a process started
// by hand stands alone rather than paying for a one-process MPI job of its own.
bool ProcessGroup::StartedByMpiLauncher() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(name)) return true;
    return false;
}

bool ProcessGroup::MpiBuiltIn() noexcept {
#ifdef SIMVANE_MPI_MODULE
    return true;
#else
    return false;
#endif
}

namespace {

#ifdef SIMVANE_MPI_MODULE
// The MPI module sits beside the program (or the library) that holds this
// code, or where the build made it. Loaded once, kept to the end: MPI cannot
// start twice in one process.
const MpiTransport* LoadMpiTransport() {
    std::string why;
    // Global symbols: MPI's own plug-ins look for the library's names.
    using Entry = const MpiTransport* (*)();
    const auto entry = reinterpret_cast<Entry>(
        LoadModuleEntry(SIMVANE_MPI_MODULE, "simvane_mpi_transport", true, why));
    const MpiTransport* t = entry ? entry() : nullptr;
    if (t && t->version == MpiTransportVersion) return t;
    if (entry) why = "the MPI module does not match this program";
    throw std::runtime_error("Cannot load the MPI module (" + why +
                             "); start the program without the MPI launcher.");
}
#endif

}  // namespace

ProcessGroup::ProcessGroup([[maybe_unused]] MpiUse use) {
#ifdef SIMVANE_MPI_MODULE
    if (use == MpiUse::Never || !StartedByMpiLauncher()) return;
    static const MpiTransport* const transport = LoadMpiTransport();
    // Only the coordinating thread calls MPI; the workers never do.
    transport->start(&rank_, &size_, &localSize_);
    mpi_ = transport;
#endif
}

ProcessGroup::~ProcessGroup() {
    if (mpi_) mpi_->finish();
}

int ProcessGroup::FirstUnready(bool ready) const {
    const int first = ready ? size_ : rank_;
    return mpi_ ? mpi_->minOverRanks(first) : first;
}

// ---------------------------------------------------------------------------
// Results.

std::string DurationText(double seconds) {
    const auto s = static_cast<long long>(std::ceil(seconds));
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

std::size_t BatchResult::Count(JobStatus s) const {
    return static_cast<std::size_t>(std::count(status.begin(), status.end(), s));
}

int BatchThreads(const BatchSettings& settings, const ProcessGroup& group) {
    if (settings.threads > 0) return settings.threads;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, cores / std::max(1, group.LocalSize()));
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// This process's share, run on its worker threads.

// The rows of one rank: every Size()-th row from its own rank on, so that
// neighbouring rows, which often cost alike, spread over the ranks.
std::vector<std::size_t> ShareOf(std::size_t rows, int rank, int size) {
    std::vector<std::size_t> share;
    for (std::size_t r = static_cast<std::size_t>(rank); r < rows;
         r += static_cast<std::size_t>(size))
        share.push_back(r);
    return share;
}

class LocalRun {
public:
    LocalRun(const RunMatrix& variants, const BatchJob& job, BatchResult& result,
             std::vector<std::size_t> rows)
        : variants_(variants), job_(job), result_(result), rows_(std::move(rows)) {}

    ~LocalRun() {
        Stop();
        Join();
    }

    void Start(int threads) {
        const int n = std::max(1, std::min<int>(threads, static_cast<int>(rows_.size())));
        if (rows_.empty()) return;
        workersLeft_ = n;
        workers_.reserve(static_cast<std::size_t>(n));
        try {
            for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
        } catch (...) {
            // Threads that could not start have no share of their own: the
            // others take every row.
            std::lock_guard lock(mutex_);
            workersLeft_ -= n - static_cast<int>(workers_.size());
            if (workers_.empty()) throw;
        }
    }

    // Waits until every worker has ended or the time is up; true when ended.
    bool WaitFor(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, time, [this] { return workersLeft_ == 0; });
    }
    bool Ended() {
        std::lock_guard lock(mutex_);
        return workersLeft_ == 0;
    }
    void Join() {
        for (std::thread& t : workers_)
            if (t.joinable()) t.join();
    }

    void Stop() noexcept { stop_.Request(); }
    bool Stopped() const noexcept { return stop_.Requested(); }
    std::size_t Finished() const noexcept { return finished_.load(std::memory_order_relaxed); }
    std::size_t Failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
    const std::vector<std::size_t>& Rows() const noexcept { return rows_; }

private:
    void Work() {
        while (!stop_.Requested()) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= rows_.size()) break;
            RunOne(rows_[i]);
        }
        {
            std::lock_guard lock(mutex_);
            --workersLeft_;
        }
        ended_.notify_all();
    }

    void RunOne(std::size_t row) {
        const std::span<double> out = result_.outputs.Row(row);
        JobStatus status = JobStatus::NotRun;
        std::string message;
        try {
            if (job_(row, variants_.Row(row), out, stop_) == JobEnd::Finished)
                status = JobStatus::Done;
        } catch (const std::exception& e) {
            status = JobStatus::Failed;
            message = e.what();
        } catch (...) {
            status = JobStatus::Failed;
            message = "unknown error";
        }
        if (status != JobStatus::Done) std::fill(out.begin(), out.end(), NaN);
        result_.status[row] = status;
        result_.messages[row] = std::move(message);
        if (status == JobStatus::Failed) failed_.fetch_add(1, std::memory_order_relaxed);
        if (status != JobStatus::NotRun) finished_.fetch_add(1, std::memory_order_relaxed);
    }

    const RunMatrix& variants_;
    const BatchJob& job_;
    BatchResult& result_;
    const std::vector<std::size_t> rows_;

    BatchStop stop_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finished_{0};
    std::atomic<std::size_t> failed_{0};

    std::mutex mutex_;
    std::condition_variable ended_;
    int workersLeft_ = 0;
    std::vector<std::thread> workers_;
};

BatchProgress ProgressOf(std::size_t total, std::size_t finished, std::size_t failed,
                         Clock::time_point start) {
    BatchProgress p;
    p.total = total;
    p.finished = finished;
    p.failed = failed;
    p.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (finished > 0)
        p.secondsLeft = p.elapsedSeconds / static_cast<double>(finished) *
                        static_cast<double>(total - finished);
    return p;
}

// ---------------------------------------------------------------------------
// The ranks of an MPI job. Besides the final gather, the ranks exchange only
// small messages: each rank's counts go to the root as they change, and the
// root's stop request goes to every rank. Everything is polled, never waited
// for in a blocking call, so a rank that has finished its share leaves the
// cores to the ranks still working.

enum Tag : int { TagCounts = 1, TagFinal, TagStop, TagCollect, TagResult, TagShare };

struct Counts {
    std::uint64_t finished = 0;
    std::uint64_t failed = 0;
};

class Ranks {
public:
    explicit Ranks(const ProcessGroup& group)
        : group_(group),
          mpi_(*group.Transport()),
          remote_(static_cast<std::size_t>(group.Size())),
          final_(static_cast<std::size_t>(group.Size()), false) {}

    // Not root: this rank's counts to the root, when they changed (always
    // when final).
    void SendCounts(std::size_t finished, std::size_t failed, bool final) {
        const Counts c{finished, failed};
        if (!final && c.finished == sent_.finished && c.failed == sent_.failed) return;
        sent_ = c;
        mpi_.send(&c, sizeof c, 0, final ? TagFinal : TagCounts);
    }

    // Root: takes every count that has arrived.
    void ReceiveCounts() {
        for (;;) {
            int source = 0, tag = 0;
            if (!mpi_.probe(-1, -1, &source, &tag)) return;
            Counts c;
            mpi_.receive(&c, sizeof c, source, tag);
            remote_[static_cast<std::size_t>(source)] = c;
            if (tag == TagFinal) final_[static_cast<std::size_t>(source)] = true;
        }
    }
    bool AllFinal() const {
        return std::count(final_.begin() + 1, final_.end(), true) == group_.Size() - 1;
    }
    Counts RemoteTotal() const {
        Counts sum;
        for (const Counts& c : remote_) sum.finished += c.finished, sum.failed += c.failed;
        return sum;
    }

    // Root: the stop request to every rank still working.
    void SendStop() {
        for (int r = 1; r < group_.Size(); ++r)
            if (!final_[static_cast<std::size_t>(r)]) mpi_.send(nullptr, 0, r, TagStop);
    }
    // Not root: true when the root's stop request has arrived.
    bool StopArrived() {
        int source = 0, tag = 0;
        const bool waiting = mpi_.probe(0, TagStop, &source, &tag) != 0;
        if (waiting) mpi_.receive(nullptr, 0, 0, TagStop);
        return waiting;
    }

    // Not root: waits (polling) for the root's call to send the result, taking
    // up any stop request sent before it.
    void AwaitCollect(std::chrono::milliseconds poll) {
        for (;;) {
            int source = 0, tag = 0;
            if (mpi_.probe(0, -1, &source, &tag)) {
                mpi_.receive(nullptr, 0, 0, tag);
                if (tag == TagCollect) return;
            } else {
                std::this_thread::sleep_for(poll);
            }
        }
    }
    void Collect(int rank) { mpi_.send(nullptr, 0, rank, TagCollect); }

    // Bytes of any length, in pieces an int count can hold.
    void SendBytes(const std::vector<char>& bytes, int to, int tag = TagResult) {
        const std::uint64_t size = bytes.size();
        mpi_.send(&size, sizeof size, to, tag);
        for (std::uint64_t at = 0; at < size; at += Piece) {
            const int n = static_cast<int>(std::min<std::uint64_t>(Piece, size - at));
            mpi_.send(bytes.data() + at, n, to, tag);
        }
    }
    std::vector<char> ReceiveBytes(int from, int tag = TagResult) {
        std::uint64_t size = 0;
        mpi_.receive(&size, sizeof size, from, tag);
        std::vector<char> bytes(size);
        for (std::uint64_t at = 0; at < size; at += Piece) {
            const int n = static_cast<int>(std::min<std::uint64_t>(Piece, size - at));
            mpi_.receive(bytes.data() + at, n, from, tag);
        }
        return bytes;
    }

private:
    static constexpr std::uint64_t Piece = std::uint64_t{1} << 30;
    const ProcessGroup& group_;
    const MpiTransport& mpi_;
    std::vector<Counts> remote_;
    std::vector<bool> final_;
    Counts sent_;
};

// A rank's rows as bytes: the stop flag, then per row in order its status,
// its message (length and text) and its outputs.
template <class T>
void Put(std::vector<char>& bytes, const T& value) {
    // Grown and copied rather than inserted: GCC 12 takes an insert into an
    // empty vector, inlined, for an overflow.
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

class Reader {
public:
    explicit Reader(const std::vector<char>& bytes) : bytes_(bytes) {}
    template <class T>
    T Get() {
        T value;
        Take(&value, sizeof value);
        return value;
    }
    void Take(void* to, std::size_t n) {
        if (n > bytes_.size() - at_)
            throw std::runtime_error("batch: a rank's result is cut short");
        std::memcpy(to, bytes_.data() + at_, n);
        at_ += n;
    }

private:
    const std::vector<char>& bytes_;
    std::size_t at_ = 0;
};

std::vector<char> Pack(const BatchResult& result, const std::vector<std::size_t>& rows,
                       bool stopped) {
    std::vector<char> bytes;
    Put(bytes, static_cast<std::uint8_t>(stopped));
    for (std::size_t row : rows) {
        Put(bytes, result.status[row]);
        const std::string& m = result.messages[row];
        Put(bytes, static_cast<std::uint64_t>(m.size()));
        bytes.insert(bytes.end(), m.begin(), m.end());
        for (double v : result.outputs.Row(row)) Put(bytes, v);
    }
    return bytes;
}

void Unpack(const std::vector<char>& bytes, const std::vector<std::size_t>& rows,
            BatchResult& result) {
    Reader in(bytes);
    if (in.Get<std::uint8_t>()) result.stopped = true;
    for (std::size_t row : rows) {
        result.status[row] = in.Get<JobStatus>();
        std::string& m = result.messages[row];
        m.resize(in.Get<std::uint64_t>());
        in.Take(m.data(), m.size());
        for (double& v : result.outputs.Row(row)) v = in.Get<double>();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The study.

BatchResult RunBatch(const RunMatrix& variants, std::size_t outputColumns, const BatchJob& job,
                     BatchObserver& observer, const BatchSettings& settings,
                     const ProcessGroup& group) {
    const Clock::time_point start = Clock::now();
    const std::size_t total = variants.Rows();
    BatchResult result;
    result.outputs = RunMatrix(total, outputColumns);
    result.status.assign(total, JobStatus::NotRun);
    result.messages.assign(total, std::string());

    LocalRun local(variants, job, result, ShareOf(total, group.Rank(), group.Size()));
    const bool root = group.IsRoot();
    std::optional<Ranks> ranks;
    if (group.UsesMpi()) ranks.emplace(group);

    // The coordinator: observer and MPI on this thread, the jobs on the workers.
    std::exception_ptr observerError;
    bool stopSeen = false;
    auto stopAll = [&] {
        if (stopSeen) return;
        stopSeen = true;
        local.Stop();
        if (ranks && root) ranks->SendStop();
    };
    auto report = [&](std::size_t finished, std::size_t failed) {
        if (!root || observerError) return;
        try {
            observer.Progress(ProgressOf(total, finished, failed, start));
        } catch (...) {
            observerError = std::current_exception();
            stopAll();
        }
    };
    auto askStop = [&] {
        if (stopSeen || observerError) return;
        try {
            if (observer.StopRequested()) stopAll();
        } catch (...) {
            observerError = std::current_exception();
            stopAll();
        }
    };

    // A stop asked for before the start runs no job at all.
    askStop();
    local.Start(BatchThreads(settings, group));
    for (bool ended = local.Ended();; ended = local.WaitFor(settings.reportEvery)) {
        std::size_t finished = local.Finished(), failed = local.Failed();
        bool othersEnded = true;
        if (ranks && root) {
            ranks->ReceiveCounts();
            const Counts remote = ranks->RemoteTotal();
            finished += remote.finished;
            failed += remote.failed;
            othersEnded = ranks->AllFinal();
        } else if (ranks) {
            if (ranks->StopArrived()) stopAll();
            ranks->SendCounts(finished, failed, false);
        }
        if (ended && othersEnded) break;
        report(finished, failed);
        askStop();
        // A root whose own share has ended polls for the others' counts.
        if (ended) std::this_thread::sleep_for(settings.reportEvery);
    }
    local.Join();
    result.stopped = local.Stopped();

    if (ranks) {
        if (!root) {
            ranks->SendCounts(local.Finished(), local.Failed(), true);
            ranks->AwaitCollect(std::min(settings.reportEvery, std::chrono::milliseconds(10)));
            ranks->SendBytes(Pack(result, local.Rows(), result.stopped), 0);
        } else {
            for (int r = 1; r < group.Size(); ++r) {
                ranks->Collect(r);
                Unpack(ranks->ReceiveBytes(r), ShareOf(total, r, group.Size()), result);
            }
        }
    }

    if (root)
        report(result.Count(JobStatus::Done) + result.Count(JobStatus::Failed),
               result.Count(JobStatus::Failed));
    if (observerError) std::rethrow_exception(observerError);
    return result;
}

void ShareWithEveryRank(BatchResult& result, const ProcessGroup& group) {
    if (!group.UsesMpi()) return;
    Ranks ranks(group);
    std::vector<std::size_t> rows(result.status.size());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    if (group.IsRoot()) {
        for (int r = 1; r < group.Size(); ++r)
            ranks.SendBytes(Pack(result, rows, result.stopped), r, TagShare);
    } else {
        result.stopped = false;
        Unpack(ranks.ReceiveBytes(0, TagShare), rows, result);
    }
}

}  // namespace simvane
