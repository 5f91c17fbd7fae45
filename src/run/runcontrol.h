// One run of the model, from the Run button to the output file.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "fileio.h"
#include "integrator.h"
#include "runoptions.h"
#include "stypes.h"

namespace simvane {

struct ModelData;
class ResultsSink;
class ModelSystem;
class Solver;
class StepRecorder;

// What a run reports to whoever drives it: the windows, the command line or a
// test. Every call has a do-nothing default.
class RunObserver : public MessageSink {
public:
    // True when the run is driven from the windows (progress shown, errors in
    // the error window); false for runs whose every error goes to the caller.
    virtual bool RunningInteractive() const { return false; }
    // The run is about to start stepping: show progress, disable the main window.
    virtual void RunStarting(const ModelData&) {}
    // Position of the progress bar after a step (0..100, beyond 100 after the last step).
    virtual void Progress(std::int64_t) {}
    // Pending user-interface events, once per step; a cancel sets md.StopRun.
    virtual void ProcessEvents(ModelData&) {}
    // The interactive end of the run, whatever ended it: refresh and enable the
    // windows, show the present time, hide progress, chart, large-output warning.
    virtual void RunEnded(const ModelData&, const ResultsSink&) {}
    // The driver file's own message box (missing file).
    void ErrorMessage(const std::string&) override {}
};

namespace msg {
inline constexpr const char* LargeOutput =
    "Output was very large. To prevent a system crash, output was written to the output file and "
    "removed from memory during the run. Only the final portion of the run is in memory. You will "
    "need to use a different program to view the results.";
}  // namespace msg

inline constexpr double Epsilon = 1e-8;  // tolerance of the multiple tests

// The steady-state test of one state: its change since the previous check
// relative to its size is at most SSCriteria. The size is the absolute value,
// so a negative state is judged like a positive one, and a state of 0 is
// steady only when it did not change.
bool StateIsSteady(double previous, double current, double SSCriteria);

// How a run ended.
enum class RunEnd : std::uint8_t { Completed, SteadyState, Cancelled, Failed };

// The facts of the latest run, for whoever describes it afterwards: its set-up
// as it started, how it ended and what the integrator did.
struct RunRecord {
    paramarray par;         // the parameters as the run started
    TRunOptions options;    // the run options as the run started
    double time_start = 0;  // the start and stop times as the run started
    double time_stop = 0;
    RunEnd ended = RunEnd::Completed;
    double endTime = 0;  // md.time when the run ended
    // The model time of the steady-state check that ended the run early
    // (with end-of-run output: that moved its stop time); none without one.
    std::optional<double> steadyStateTime;
    std::string message;         // the error that ended a failed run
    std::string context;         // its context line, when it has one
    bool outputWritten = false;  // the run wrote (some of) its output file
    RunStatistics statistics;
    double wallSeconds = 0;
    std::chrono::system_clock::time_point finished;
    // What the run read besides the above, so that it can be made again as it
    // was: the solver, and the driver file with its stamp as the run began.
    SolverOptions solver;
    std::string driverFile;
    std::optional<FileStamp> driverStamp;
};

// Whoever accounts for where a run's matter goes (the mass balance). It sees
// the states wherever the run sets them outside the integration and may
// integrate the run itself, with the same numbers, to watch the fluxes.
class RunAccounting {
public:
    virtual ~RunAccounting() = default;
    // The run is about to step from md.stat at md.time_start. Returns the
    // solver that integrates the run (the statistics recorder watching its
    // steps), or null for the run's usual one.
    virtual std::unique_ptr<Solver> Begin(ModelSystem& system, StepRecorder* statistics) = 0;
    // Where the run sets states: the forcing and corrections of an evaluation
    // on the stored states (with the drivers it used), and a periodic reset.
    enum class Change : std::uint8_t { Corrections, Reset };
    // `before` holds the values before the change, `after` the table after it.
    virtual void StatesSet(Change change, const drivearray& drive, const YValueArray& before,
                           const statearray& after) = 0;
    // A time step ended at model time t with the states of `stat`.
    virtual void StepEnded(double t, const statearray& stat) = 0;
};

class RunController {
public:
    // The rows go to `results`: the results store, or a study's summaries.
    RunController(ModelData& md, ResultsSink& results) : md_(md), results_(results) {}

    // Performs a whole run and returns when it has ended. However it ends, the
    // end-of-run steps that can run do run; then the first error is rethrown to
    // the caller (the windows show an EFileError in the general error report
    // and any other error in the error window).
    void BtnRunClick(RunObserver& observer);
    // The same run, reported to `accounting` as it steps (the mass balance).
    void BtnRunClick(RunObserver& observer, RunAccounting& accounting);

    // After a run with periodic writing, for a process that ends with it: the
    // rows it left in memory go to the output file too (after the earlier
    // chunks, or as the whole file when there was none), and the run counts
    // as having written that file. Nothing to write does nothing. Raises the
    // writer's error.
    void WriteRemainingRows();

    // A run made without an output file for a script that writes its rows
    // later: the record keeps the output file option the script gave, and
    // says when the rows have been written as the output file.
    void RecordOutputFileOption(bool outputFile) noexcept {
        lastRun_.options.OutputFile = outputFile;
    }
    void RecordOutputWritten() noexcept { lastRun_.outputWritten = true; }

    // States flagged Reset return to their values at the start of the run.
    void ResetStatesNow();

    // The state table as it was when the current run started.
    statearray InitialStates;
    // The latest run, complete once BtnRunClick has returned or thrown (and
    // when the windows hear of its end).
    const RunRecord& LastRun() const noexcept { return lastRun_; }

private:
    void Run(RunObserver& observer, RunAccounting* accounting);
    void EndOfRun(RunObserver& observer, std::exception_ptr& firstError, bool storedRows);
    // Completes the record: how the run ended, when, and its wall time.
    void RecordEnd(const std::exception_ptr& error);

    // What the step loop found out for the record.
    struct RunProgress {
        std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
        bool cancelled = false;
        bool chunksCounted = false;  // FirstWrite was set for this run
    };
    RunProgress progress_;
    RunRecord lastRun_;

    ModelData& md_;
    ResultsSink& results_;
};

class ResultsStore;

// Runs md as the Run button does, without an output file, leaving its rows in
// results (laid out for md); the observer sees its progress and may cancel
// it. Every error is raised.
void RunInMemory(ModelData& md, ResultsStore& results, RunObserver& observer);
void RunInMemory(ModelData& md, ResultsStore& results);

}  // namespace simvane
