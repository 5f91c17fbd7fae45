/*
 * Finishes a script's run on disk in a fixed order: rows left in memory by periodic writing, then
 * the run description beside the output file, then the end states. Every failure is folded into
 * the one returned error, so the run's own error or the earliest write failure wins.
 */
#include "runend.h"

#include <stdexcept>

#include "budget.h"
#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "results.h"
#include "runcontrol.h"

namespace simvane {

std::exception_ptr FinishRunFiles(ModelData& md, RunController& run, ResultsStore& results,
                                  double totalResidual, const PeriodBudget* budget,
                                  std::exception_ptr error,
                                  const std::optional<std::string>& saveEndStates) {
    const TRunOptions& ro = md.options.RunOptions;
    // Only periodic writing leaves rows behind; without an output file they go out only when an
    // earlier chunk already began the file (FirstWrite cleared).
    if (ro.WriteEvery != 0 && results.DataRows() > 0 && (ro.OutputFile || !results.FirstWrite)) {
        try {
            results.WriteOutputFromMem(md);
            run.RecordOutputWritten();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    try {
        WriteRunSidecar(md, run, results, totalResidual, budget);
    } catch (const std::exception& e) {
        if (!error)
            error = std::make_exception_ptr(std::runtime_error("Cannot write the run description " +
                                                               SidecarName(md.OutFilename) + ": " +
                                                               e.what()));
    }
    // Any earlier error, including the run's own, skips the end states.
    if (!error && saveEndStates) {
        try {
            WriteParamFile(md, *saveEndStates, md.ModelDef.numparam, md.par, md.ModelDef.numstate,
                           md.stat, totalResidual);
        } catch (...) {
            error = std::current_exception();
        }
    }
    return error;
}

}  // namespace simvane
