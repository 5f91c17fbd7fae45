// The end of a run once it has stepped: what it writes, describes and keeps,
// decided here for every front (the windows, the command line, scripts). A
// front says what it asks for and shows what happened.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "budget.h"
#include "runcontrol.h"
#include "stypes.h"

namespace simvane {

struct ModelData;
class ResultsStore;
class RunLibrary;

// What the caller of a finished run asks for besides the run itself.
struct FinishRequest {
    // The rows that periodic writing left in memory go to the output file too.
    // For a process that ends with the run; the desktop program keeps them in
    // memory, where a later Save can write them.
    bool writeRemainingRows = false;
    // The total residual that goes with the run's parameters.
    double totalResidual = 0;
    // The budget the run collected, to go into its description over
    // budgetPeriod (the whole run when not given); none when null.
    const BudgetAccounting* budget = nullptr;
    std::optional<std::pair<double, double>> budgetPeriod;
    // Where the run is kept, unless it failed; nowhere when null.
    RunLibrary* keepIn = nullptr;
    // A parameter file to receive the end states with the run's parameters,
    // unless the run failed or its rows or its description were not written.
    std::optional<std::string> saveEndStates;
};

// A run kept in a run library.
struct KeptRunNote {
    int number = 0;            // its number; 0 when nothing was kept
    std::string name;          // its name as listed
    std::string storeFailure;  // why it is kept in memory only; empty when stored
};

// What happened at the end of a run, for the front to show.
struct FinishedRun {
    RunEnd ended = RunEnd::Completed;
    double endTime = 0;                     // model time at the end
    std::optional<double> steadyStateTime;  // the check that ended the run early
    RunStatistics statistics;
    std::int64_t fileRows = 0;    // rows in the output file (0 when none was written)
    std::int64_t memoryRows = 0;  // rows in memory
    // The row limit moved rows to the file during the run: only its final
    // portion is in memory.
    bool largeOutput = false;
    // The error of writing the remaining rows; null when there was none.
    std::exception_ptr rowsError;
    // The description beside the output file; empty when the run wrote no
    // output file to describe.
    std::string descriptionFile;
    std::string descriptionError;        // why it could not be written; empty when it was
    std::optional<PeriodBudget> budget;  // the budget that went into the description
    KeptRunNote kept;
    bool endStatesSaved = false;
    std::exception_ptr endStatesError;  // why they could not be saved; null when they were
};

// Everything after the integration of `run`'s latest run on md with the rows
// of `results`, in this order: the remaining rows (when asked), the
// description beside the output file (with the budget when given), the run
// kept (when asked, and unless it failed; the output file copied when it
// holds exactly the rows in memory), the name of the file that the rows in
// memory stand for (the output file only when the run's end wrote them all
// there), the end states (when asked). Nothing is raised: each failure is in
// the result, and a failed step leaves the later ones to run, except the end
// states.
FinishedRun FinishRun(ModelData& md, RunController& run, ResultsStore& results,
                      const FinishRequest& request);

// The one failure that a front whose process ends with the run raises, once
// everything FinishRun does is done: the run's own error (`runError`, null
// when it stepped to its end), else that of the remaining rows, else the
// description's ("Cannot write the run description NAME: why"), else that of
// the end states. Each keeps its type. Null when nothing failed.
std::exception_ptr FirstFailure(const FinishedRun& finished, std::exception_ptr runError);

// An output file just read into `results`, kept in `library`: described by
// the description beside it when there is a readable one, else by the file's
// name alone (and the time now). A description of md's model gives the
// states its run started from.
struct KeptFile {
    KeptRunNote kept;
    std::optional<statearray> startStates;
};
KeptFile KeepOutputFile(RunLibrary& library, const ModelData& md, const ResultsStore& results,
                        const std::string& fileName);

}  // namespace simvane
