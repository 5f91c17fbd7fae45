#include "runcontrol.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "equations.h"
#include "integrator.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"
#include "solver.h"

namespace simvane {

namespace {

// The nearest whole number, halves to the even neighbour (the default rounding mode).
double RoundEven(double x) {
    return std::nearbyint(x);
}

// A quotient of the run's own arithmetic: a zero divisor is a fault as in the model.
double Quotient(double a, double b) {
    FpClear(a, b);
    const double q = a / b;
    FpCheckAfter(q);
    return q;
}

// Dividends below this size cannot fault in a division by `divisor`: it is
// neither zero nor NaN, and the quotient stays below the largest double.
// Zero when every dividend must be checked.
double SafeDividend(double divisor) {
    const double size = std::fabs(divisor);
    if (size >= 1) return std::numeric_limits<double>::infinity();
    if (size > 0) return 0.5 * std::numeric_limits<double>::max() * size;
    return 0;
}

std::int64_t RoundToInt64(double x) {
    const double r = RoundEven(x);
    // 2^63 itself is not a 64-bit value; every double below it is.
    if (!(r >= -0x1p63 && r < 0x1p63)) throw ERangeError();
    return static_cast<std::int64_t>(r);
}

// Runs one end-of-run step; its error is kept only when it is the first.
template <class Step>
void Guarded(std::exception_ptr& firstError, Step step) {
    try {
        step();
    } catch (...) {
        if (!firstError) firstError = std::current_exception();
    }
}

// Counts what the integrator does over a run.
class StatisticsRecorder final : public StepRecorder {
public:
    explicit StatisticsRecorder(RunStatistics& stats) : stats_(stats) {}
    void PassRejected() override { ++stats_.rejected_steps; }
    void StepAccepted(double x0, double h) override {
        if (stats_.steps == 0 || std::fabs(h) < stats_.smallest_step) {
            stats_.smallest_step = std::fabs(h);
            stats_.smallest_step_time = x0;
        }
        ++stats_.steps;
    }

private:
    RunStatistics& stats_;
};

// The states' values to a vector and back. The count is checked once, so the
// loops, run at every step, go over the plain entries; for the model's own
// count they are unrolled whole, the table's rows being far apart.
void CopyStateValues(const statearray& from, YValueArray& to, int count) {
    if (count > std::min(statearray::Size, YValueArray::Size)) throw ERangeError();
    const Tstatevariable* rows = from.data();
    if (count == NumState) {
#pragma GCC unroll 32
        for (int j = 0; j < NumState; ++j) to.data()[j] = rows[j].value;
        return;
    }
    for (int j = 0; j < count; ++j) to.data()[j] = rows[j].value;
}
void CopyStateValues(const YValueArray& from, statearray& to, int count) {
    if (count > std::min(statearray::Size, YValueArray::Size)) throw ERangeError();
    Tstatevariable* rows = to.data();
    if (count == NumState) {
#pragma GCC unroll 32
        for (int j = 0; j < NumState; ++j) rows[j].value = from.data()[j];
        return;
    }
    for (int j = 0; j < count; ++j) rows[j].value = from.data()[j];
}

// The step from `time` ends where the states flagged Reset return.
bool ResetDue(const TRunOptions& ro, double time) {
    const double Remainder =
        time - std::trunc(Quotient(time, ro.ResetStateTime)) * ro.ResetStateTime;
    return Remainder == 0;
}

// The step from `time` ends with a steady-state check.
bool SteadyStateCheckDue(const TRunOptions& ro, double time) {
    const double SSStep = ro.Time_step - RoundEven(Quotient(ro.Time_step, ro.SSTime)) * ro.SSTime;
    const double SSTest = time - RoundEven(Quotient(time, ro.SSTime)) * ro.SSTime;
    return SSTest >= 0 && SSTest < SSStep;
}

// Whether anything reads the states at the end of the step from md.time,
// asked before the step: a row stored or held there, a check, a reset or a
// file write, or the run's last step. A test that would fail counts as a
// reader: the step after it raises the fault as before.
bool StatesRead(const ModelData& md, const TRunOptions& ro, std::int64_t OutputFreq) {
    const double next = md.time_start + static_cast<double>(ro.stepcounter) * ro.Time_step;
    if (!(next < md.time_stop + 1) || ro.OutputEORonly || ro.WriteEvery != 0) return true;
    if (ro.OutputAnnually) {
        if (ro.OutputAnnuallyDay == md.DayOfYear) return true;
    } else if (md.time >= ro.OutputOffset) {
        if (md.time == ro.OutputOffset || ro.outcounter + 1 == OutputFreq) return true;
    }
    try {
        return (ro.ResetStates && ResetDue(ro, md.time)) ||
               (ro.RunToSS && SteadyStateCheckDue(ro, md.time));
    } catch (...) {
        return true;
    }
}

}  // namespace

bool StateIsSteady(double previous, double current, double SSCriteria) {
    const double change = std::fabs(previous - current);
    const double size = std::fabs(current);
    if (size == 0) return change == 0;
    return change / size <= SSCriteria;
}

void RunController::ResetStatesNow() {
    for (int i = 1; i <= md_.ModelDef.numstate; ++i)
        if (md_.stat[i].Reset) md_.stat[i].value = InitialStates[i].value;
}

void RunController::BtnRunClick(RunObserver& observer) {
    Run(observer, nullptr);
}

void RunController::BtnRunClick(RunObserver& observer, RunAccounting& accounting) {
    Run(observer, &accounting);
}

void RunController::Run(RunObserver& observer, RunAccounting* accounting) {
    TRunOptions& ro = md_.options.RunOptions;
    const TRunOptions& def = md_.options.DefaultRunOptions;
    const int numstate = md_.ModelDef.numstate;
    const bool interactive = observer.RunningInteractive();

    lastRun_ = RunRecord{};
    lastRun_.par = md_.par;
    lastRun_.options = ro;
    lastRun_.time_start = md_.time_start;
    lastRun_.time_stop = md_.time_stop;
    lastRun_.solver = md_.options.Solver;
    lastRun_.driverFile = md_.DriverFilename;
    lastRun_.driverStamp = StampOf(md_.DriverFilename);
    progress_ = RunProgress{};
    StatisticsRecorder recorder(lastRun_.statistics);

    results_.LargeOutput = false;
    bool ResetDriverFile = false;
    // A failure to open leaves at once: nothing has been disabled yet.
    try {
        OpenDriverFile(md_, md_.DriverFilename, md_.ModelDef.numdrive, md_.drive, TAction::flRead,
                       observer);
    } catch (...) {
        RecordEnd(std::current_exception());
        throw;
    }

    std::exception_ptr firstError;
    ModelSystem system(md_);
    // Only a run that stored rows writes the output file: rows left in the
    // table from before (an earlier run, a file being viewed) are not its own.
    bool storedRows = false;
    std::unique_ptr<Solver> solver;
    const auto store = [&](double label) {
        storedRows = true;
        results_.StoreResults(md_, label, md_.drive, md_.stat, md_.proc);
    };
    try {
        if (interactive) observer.RunStarting(md_);

        InitialStates = md_.stat;
        md_.walk.last_time = 0;
        md_.walk.next_time = 0;

        double NextStep = ro.Time_step;
        md_.time = md_.time_start;
        double DriveTime = md_.time_start;
        bool SteadyState = false;
        const std::int64_t OutputFreq = RoundToInt64(Quotient(ro.OutputStep, ro.Time_step));
        const double discreteSafe = SafeDividend(ro.DiscreteStep);

        // The parameters, hold flags and options do not change while the run
        // steps: the equations took them once, when the system was made.
        if (accounting) solver = accounting->Begin(system, &recorder);
        if (!solver) solver = MakeSolver(system, md_.options.Solver, &recorder);
        const ModelEquations& equations = system.Equations();
        // The states before the run sets them, for the accounting.
        YValueArray before;
        const auto keep = [&] {
            for (int j = 1; j <= numstate; ++j) before[j] = md_.stat[j].value;
        };

        GetCurrentDrivers(md_, DriveTime, md_.drive);
        if (accounting) keep();
        equations.Processes(md_.drive, md_.stat, md_.proc, md_.time);
        if (accounting)
            accounting->StatesSet(RunAccounting::Change::Corrections, md_.drive, before, md_.stat);

        results_.FirstWrite = true;
        progress_.chunksCounted = true;
        results_.ClearGrid();
        results_.DropHeldRow();
        results_.rowTimes = {md_.time_start, ro.Time_step, true};
        if (!ro.AppendOutputFile && !ro.OutputEORonly && ro.OutputOffset == def.OutputOffset)
            store(md_.time_start - 1);

        statearray PreviousStat = md_.stat;
        YValueArray TempStat;
        // The accounting hears of the states of every step, so none is left out for it.
        const bool skips = !accounting && solver->SkipsUnreadStates();
        bool skipped = false;  // the latest step left its states out
        // The step's states to the table, and corrected by the processes there.
        const auto copyStates = [&] { CopyStateValues(TempStat, md_.stat, numstate); };
        const auto correctStates = [&](double time) {
            equations.Processes(md_.drive, md_.stat, md_.proc, time);
            if (accounting)
                accounting->StatesSet(RunAccounting::Change::Corrections, md_.drive, TempStat,
                                      md_.stat);
        };

        while (md_.time < md_.time_stop + 1 && !SteadyState) {
            CopyStateValues(md_.stat, TempStat, numstate);
            // The driver time runs with the model time until a replay makes it
            // jump, one step after it reaches the end of the period.
            double driveJump = std::numeric_limits<double>::infinity();
            if (ro.RepeatDrivers)
                driveJump = DriveTime < ro.RepeatDriveTime
                                ? md_.time + (ro.RepeatDriveTime - DriveTime) + ro.Time_step
                                : md_.time + ro.Time_step;
            // A solver that can leave out the states of a step nobody reads
            // saves their interpolation and the processes there.
            skipped = skips && !StatesRead(md_, ro, OutputFreq);
            const double stepStart = md_.time;
            solver->Advance({md_.time, md_.time + ro.Time_step, DriveTime, driveJump,
                             ro.Time_step * 1e-6, ro.ErrorMult, !skipped},
                            TempStat, NextStep, md_.drive);
            if (!skipped) copyStates();

            // The discrete part of the equations is empty, so a discrete step
            // evaluates as any other; the step's ratio is still taken, since a
            // zero discrete step ends the run with its division fault. A ratio
            // that cannot fault is not worked out.
            if (const double next = md_.time + ro.Time_step; !(std::fabs(next) < discreteSafe))
                Quotient(next, ro.DiscreteStep);
            if (!skipped) correctStates(stepStart);

            ro.outcounter = ro.outcounter + 1;

            // The output decision: the first matching case applies.
            if (ro.OutputEORonly) {
                // A step before the stop time is held instead, in case it is the
                // last: steps that jump over the stop time, or a cancel, end the
                // run without reaching it.
                if (md_.time >= md_.time_stop) {
                    store(md_.time);
                    results_.DropHeldRow();
                } else {
                    results_.HoldRow(md_.time, md_.drive, md_.stat, md_.proc);
                }
            } else if (ro.OutputAnnually) {
                if (ro.OutputAnnuallyDay == md_.DayOfYear) store(md_.time);
            } else if (md_.time >= ro.OutputOffset) {
                if (md_.time == ro.OutputOffset || ro.outcounter == OutputFreq) {
                    store(md_.time);
                    ro.outcounter = def.outcounter;
                }
            } else {
                ro.outcounter = def.outcounter;
            }

            if (ro.WriteEvery != 0) {
                const double q = Quotient(md_.time, ro.WriteEvery);
                if (q - std::trunc(q) < Epsilon) results_.WritePurgeOutputFromMem(md_);
            }

            if (ro.ResetStates && ResetDue(ro, md_.time)) {
                if (accounting) keep();
                ResetStatesNow();
                if (accounting)
                    accounting->StatesSet(RunAccounting::Change::Reset, md_.drive, before,
                                          md_.stat);
            }

            if (ro.RunToSS) {
                if (SteadyStateCheckDue(ro, md_.time)) {
                    SteadyState = true;
                    for (int j = 1; j <= numstate; ++j)
                        if (!StateIsSteady(PreviousStat[j].value, md_.stat[j].value, ro.SSCriteria))
                            SteadyState = false;
                    PreviousStat = md_.stat;
                    if (SteadyState && !lastRun_.steadyStateTime)
                        lastRun_.steadyStateTime = md_.time;
                    if (SteadyState && ro.OutputEORonly) {
                        SteadyState = false;
                        md_.time_stop = md_.time + ro.Time_step;
                    }
                }
            }

            // Times come from the step counter, never from a running sum.
            const double stepEnd = md_.time_start + ro.stepcounter * ro.Time_step;
            if (accounting) accounting->StepEnded(stepEnd, md_.stat);

            md_.time = stepEnd;
            if (!ro.RepeatDrivers || md_.time <= ro.RepeatDriveTime) DriveTime = md_.time;
            ro.stepcounter = ro.stepcounter + 1;
            if (ResetDriverFile) {
                DriveTime = md_.time_start;
                md_.walk.last_time = 0;
                md_.walk.next_time = 0;
                ResetDriverFile = false;
            }
            if (ro.RepeatDrivers && md_.time >= ro.RepeatDriveTime)
                DriveTime = md_.time -
                            std::trunc(Quotient(md_.time, ro.RepeatDriveTime)) * ro.RepeatDriveTime;
            if (DriveTime == 0) {
                // At a multiple of the period the step takes the drivers at the end of
                // the period, and the next step rereads the driver file from its start.
                DriveTime = ro.RepeatDriveTime;
                ResetDriverFile = true;
            }

            {
                const auto done = static_cast<std::int64_t>(RoundEven(md_.time - md_.time_start));
                const auto span =
                    static_cast<std::int64_t>(RoundEven(md_.time_stop - md_.time_start));
                // A run whose stop time equals its start time shows a full bar.
                observer.Progress(span == 0 ? 100 : 100 * done / span);
            }
            observer.ProcessEvents(md_);
            if (md_.StopRun) {
                progress_.cancelled = true;
                if (skipped) {
                    // The run ends here: its states are read after all.
                    solver->StatesAtEnd(TempStat);
                    copyStates();
                    correctStates(stepStart);
                }
                break;
            }
        }
        // End-of-run output always has the run's last step.
        if (results_.StoreHeldRow(md_)) storedRows = true;
    } catch (Exception& e) {
        // A failure outside the equations (the integrator, the driver walk)
        // is placed at the step's time.
        if (e.Context().empty())
            e.SetContext("at model time " + FormatGeneral(md_.time, TimeDigits, FileNumFormat));
        firstError = std::current_exception();
    } catch (...) {
        firstError = std::current_exception();
    }
    lastRun_.statistics.derivative_evaluations = system.Evaluations();
    // A solver that counts its own steps gives the whole record.
    if (const auto counts = solver ? solver->Counts() : std::nullopt) lastRun_.statistics = *counts;

    EndOfRun(observer, firstError, storedRows);
    if (firstError) std::rethrow_exception(firstError);
}

void RunController::EndOfRun(RunObserver& observer, std::exception_ptr& firstError,
                             bool storedRows) {
    TRunOptions& ro = md_.options.RunOptions;
    const TRunOptions& def = md_.options.DefaultRunOptions;
    results_.DropHeldRow();
    if (ro.OutputFile && ro.WriteEvery == 0 && storedRows)
        Guarded(firstError, [&] {
            results_.WriteOutputFromMem(md_);
            lastRun_.outputWritten = true;
        });
    md_.StopRun = false;
    Guarded(firstError, [&] { CloseDriverFile(md_); });
    md_.RunComplete = true;
    ro.stepcounter = def.stepcounter;
    ro.outcounter = def.outcounter;
    ResetStatesNow();
    // Complete before the windows hear of the end, so they can describe the run.
    RecordEnd(firstError);
    if (observer.RunningInteractive())
        Guarded(firstError, [&] { observer.RunEnded(md_, results_); });
}

void RunController::RecordEnd(const std::exception_ptr& error) {
    lastRun_.endTime = md_.time;
    lastRun_.ended = error                      ? RunEnd::Failed
                     : progress_.cancelled      ? RunEnd::Cancelled
                     : lastRun_.steadyStateTime ? RunEnd::SteadyState
                                                : RunEnd::Completed;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            lastRun_.message = e.what();
            lastRun_.context = ErrorContext(e);
        } catch (...) {
        }
    }
    // A chunk written during this run leaves FirstWrite false.
    if (progress_.chunksCounted && !results_.FirstWrite) lastRun_.outputWritten = true;
    lastRun_.finished = std::chrono::system_clock::now();
    lastRun_.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progress_.wallStart)
            .count();
}

void RunController::WriteRemainingRows() {
    const TRunOptions& ro = md_.options.RunOptions;
    if (ro.WriteEvery == 0 || !results_.RowsInMemory() || (!ro.OutputFile && results_.FirstWrite))
        return;
    results_.WriteOutputFromMem(md_);
    lastRun_.outputWritten = true;
}

void RunInMemory(ModelData& md, ResultsStore& results, RunObserver& observer) {
    md.options.RunOptions.OutputFile = false;
    md.OutFilename.clear();
    RunController(md, results).BtnRunClick(observer);
}

void RunInMemory(ModelData& md, ResultsStore& results) {
    RunObserver quiet;
    RunInMemory(md, results, quiet);
}

}  // namespace simvane
