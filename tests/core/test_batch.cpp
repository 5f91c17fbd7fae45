// The batch engine with jobs whose results and failures the tests choose:
// rows land in their place whatever the threads, failures are recorded and
// the study goes on, a stop request ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "batch.h"
#include "stypes.h"

namespace simvane {
namespace {

using namespace std::chrono_literals;

// Same bytes, NaN included (RunMatrix's == holds no NaN equal to itself).
bool SameBytes(const RunMatrix& a, const RunMatrix& b) {
    // Checks the shape first, then compares each row's raw doubles with memcmp. Two NaNs with the
    // same bits count as equal here, but 0.0 and -0.0 do not.
    if (a.Rows() != b.Rows() || a.Cols() != b.Cols()) return false;
    for (std::size_t r = 0; r < a.Rows(); ++r)
        if (std::memcmp(a.Row(r).data(), b.Row(r).data(), a.Cols() * sizeof(double)) != 0)
            return false;
    return true;
}

// Row r holds 0.1·r and 1/(r+3). For example, row 2 holds 0.2 and 0.2. The divisor is at least 3,
// so no entry is infinite.
RunMatrix Variants(std::size_t rows) {
    RunMatrix v(rows, 2);
    for (std::size_t r = 0; r < rows; ++r) {
        v(r, 0) = 0.1 * static_cast<double>(r);
        v(r, 1) = 1.0 / static_cast<double>(r + 3);
    }
    return v;
}

// Two outputs from the variant; every fifth row fails half-way through, row 7
// with an exception that is no std::exception. Rows take different times, so
// with several threads they end out of order.
JobEnd MixedJob(std::size_t row, std::span<const double> v, std::span<double> out,
                const BatchStop&) {
    // Sleeps (row·7919) mod 2000 microseconds. Row 1 sleeps 1919 and row 2 sleeps 1838, so later
    // rows can finish before earlier ones.
    std::this_thread::sleep_for(std::chrono::microseconds((row * 7919) % 2000));
    out[0] = std::sin(v[0]) * v[1];
    // out[0] is already written when this throws, yet the tests expect NaN in both outputs of a
    // failed row. The engine therefore must not keep a failed job's partial outputs.
    if (row == 7) throw 42;
    // Among 20 rows this fails rows 3, 8, 13 and 18, which with row 7 gives the five failures
    // counted below.
    if (row % 5 == 3) throw EZeroDivide();
    out[1] = std::exp(v[0]) + static_cast<double>(row);
    return JobEnd::Finished;
}

// Keeps every progress report. It asks for a stop once the latest report shows at least
// stopWhenFinished finished jobs; the default, the largest size_t, never stops.
class RecordingObserver : public BatchObserver {
public:
    std::vector<BatchProgress> reports;
    std::size_t stopWhenFinished = static_cast<std::size_t>(-1);
    bool throwOnProgress = false;

    void Progress(const BatchProgress& p) override {
        reports.push_back(p);
        if (throwOnProgress) throw std::runtime_error("observer gave up");
    }
    bool StopRequested() override {
        return !reports.empty() && reports.back().finished >= stopWhenFinished;
    }
};

BatchSettings Threads(int n) {
    BatchSettings s;
    s.threads = n;
    // A 1 ms report interval makes the engine report often, so the order of the reports can be
    // checked.
    s.reportEvery = 1ms;
    return s;
}

TEST(Batch, RowsLandInTheirPlaceWhateverTheThreads) {
    const RunMatrix variants = Variants(40);
    std::vector<BatchResult> results;
    // Runs the same variants with 1, 2 and 4 threads; the single-thread result is the reference
    // the others must match byte for byte.
    for (int threads : {1, 2, 4}) {
        RecordingObserver observer;
        results.push_back(RunBatch(variants, 2, MixedJob, observer, Threads(threads)));
    }
    const BatchResult& one = results[0];
    for (std::size_t r = 0; r < variants.Rows(); ++r) {
        const bool fails = r == 7 || r % 5 == 3;
        ASSERT_EQ(one.status[r], fails ? JobStatus::Failed : JobStatus::Done) << r;
        if (fails) {
            EXPECT_TRUE(std::isnan(one.outputs(r, 0)) && std::isnan(one.outputs(r, 1))) << r;
        } else {
            EXPECT_EQ(one.outputs(r, 0), std::sin(variants(r, 0)) * variants(r, 1)) << r;
            EXPECT_EQ(one.outputs(r, 1), std::exp(variants(r, 0)) + static_cast<double>(r)) << r;
        }
    }
    for (const BatchResult& other : results) {
        EXPECT_TRUE(SameBytes(one.outputs, other.outputs));
        EXPECT_EQ(one.status, other.status);
        EXPECT_EQ(one.messages, other.messages);
    }
}

TEST(Batch, AFailedJobIsRecordedWithItsMessageAndTheStudyGoesOn) {
    RecordingObserver observer;
    const BatchResult result = RunBatch(Variants(20), 2, MixedJob, observer, Threads(2));
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.Count(JobStatus::Done), 15u);
    EXPECT_EQ(result.Count(JobStatus::Failed), 5u);
    EXPECT_EQ(result.messages[3], "Division by zero");
    EXPECT_EQ(result.messages[7], "unknown error");
    EXPECT_EQ(result.messages[4], "");

    // Progress only moves forward, and the last report is the whole study.
    ASSERT_FALSE(observer.reports.empty());
    // Each report must show at least as many finished jobs as the one before it.
    for (std::size_t i = 1; i < observer.reports.size(); ++i)
        EXPECT_GE(observer.reports[i].finished, observer.reports[i - 1].finished);
    const BatchProgress& last = observer.reports.back();
    EXPECT_EQ(last.total, 20u);
    EXPECT_EQ(last.finished, 20u);
    EXPECT_EQ(last.failed, 5u);
    // Once all jobs are finished, the estimate of the time left must be exactly zero.
    EXPECT_EQ(last.secondsLeft, 0.0);
}

TEST(Batch, AStopRequestEndsTheStudyAndTheRunningJobSeesIt) {
    // One thread: jobs 0..2 end at once, job 3 runs until the stop reaches it.
    std::atomic<int> started{0};
    const BatchJob job = [&](std::size_t row, std::span<const double>, std::span<double> out,
                             const BatchStop& stop) {
        ++started;
        out[0] = static_cast<double>(row);
        if (row < 3) return JobEnd::Finished;
        while (!stop.Requested()) std::this_thread::sleep_for(100us);
        return JobEnd::Stopped;
    };
    RecordingObserver observer;
    observer.stopWhenFinished = 3;
    const BatchResult result = RunBatch(Variants(10), 1, job, observer, Threads(1));

    EXPECT_TRUE(result.stopped);
    // Exactly four jobs started, so no row after 3 was begun once the stop was requested.
    EXPECT_EQ(started.load(), 4);
    for (std::size_t r = 0; r < 10; ++r) {
        // Row 3 returned Stopped after writing out[0], yet it counts as NotRun with NaN output,
        // like the rows that never started.
        EXPECT_EQ(result.status[r], r < 3 ? JobStatus::Done : JobStatus::NotRun) << r;
        EXPECT_EQ(std::isnan(result.outputs(r, 0)), r >= 3) << r;
    }
    EXPECT_EQ(observer.reports.back().finished, 3u);
}

TEST(Batch, AnObserverErrorStopsTheStudyAndReachesTheCaller) {
    const BatchJob job = [](std::size_t, std::span<const double>, std::span<double>,
                            const BatchStop& stop) {
        while (!stop.Requested()) std::this_thread::sleep_for(100us);
        return JobEnd::Stopped;
    };
    RecordingObserver observer;
    observer.throwOnProgress = true;
    // The job only ends when a stop is requested, so this test could finish only if the exception
    // thrown in Progress stopped the study and reached the caller.
    EXPECT_THROW(RunBatch(Variants(6), 1, job, observer, Threads(2)), std::runtime_error);
}

TEST(Batch, AnEmptyStudyEndsAtOnce) {
    RecordingObserver observer;
    // Zero rows but three output columns: the result keeps the column count, and the observer
    // still gets exactly one report.
    const BatchResult result = RunBatch(RunMatrix(0, 2), 3, MixedJob, observer, Threads(4));
    EXPECT_EQ(result.outputs.Rows(), 0u);
    EXPECT_EQ(result.outputs.Cols(), 3u);
    ASSERT_EQ(observer.reports.size(), 1u);
    EXPECT_EQ(observer.reports[0].total, 0u);
}

}  // namespace
}  // namespace simvane
