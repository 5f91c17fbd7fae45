// The end of a run made for a script, as the command line's run ends one:
// what goes to the files once the model has stopped.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace simvane {

struct ModelData;
class ResultsStore;
class RunController;
struct PeriodBudget;

// After run.BtnRunClick, whether it ended well or raised `error`: the rows
// that periodic writing left in memory go to the output file too (after the
// earlier chunks, or as the whole file when there was none), then the run
// description beside it, also when the run failed, since it says how; the
// end states go to `saveEndStates` unless the run failed. Returns the run's
// own error, else the first failure of these writes, else nothing.
std::exception_ptr FinishRunFiles(ModelData& md, RunController& run, ResultsStore& results,
                                  double totalResidual, const PeriodBudget* budget,
                                  std::exception_ptr error,
                                  const std::optional<std::string>& saveEndStates);

}  // namespace simvane
