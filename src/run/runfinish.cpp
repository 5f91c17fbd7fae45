#include "runfinish.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "results.h"
#include "runlibrary.h"

namespace simvane {

namespace {

KeptRunNote Keep(RunLibrary& library, RunDescription description, const ResultsStore& results,
                 const std::string& writtenAs = {}, std::vector<double> endStates = {}) {
    KeptRunNote note;
    const KeptRun& run = library.Add(std::move(description), results, &note.storeFailure, writtenAs,
                                     std::move(endStates));
    note.number = run.number;
    note.name = run.description.name;
    return note;
}

// The states a described run started from, in md's state table; none when
// the description is not one of md's model.
std::optional<statearray> StartingStates(const RunDescription& description, const ModelData& md) {
    ModelData copy;
    CopyRunSetup(md, copy);
    try {
        ApplyRunDescription(description, copy);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return copy.stat;
}

}  // namespace

FinishedRun FinishRun(ModelData& md, RunController& run, ResultsStore& results,
                      const FinishRequest& request) {
    FinishedRun f;
    if (request.writeRemainingRows) {
        try {
            run.WriteRemainingRows();
        } catch (...) {
            f.rowsError = std::current_exception();
        }
    }

    // The description goes beside the output file after its last write, also
    // when the run failed: it says how.
    const RunRecord& rec = run.LastRun();
    if (request.budget && !request.budget->Budget().Empty()) {
        const MassBudget& budget = request.budget->Budget();
        f.budget = request.budgetPeriod
                       ? budget.Period(request.budgetPeriod->first, request.budgetPeriod->second)
                       : budget.WholeRun();
    }
    if (rec.outputWritten) {
        f.descriptionFile = SidecarName(md.OutFilename);
        try {
            WriteRunSidecar(md, run, results, request.totalResidual,
                            f.budget ? &*f.budget : nullptr);
        } catch (const std::exception& e) {
            f.descriptionError = e.what();
        }
    }

    const TRunOptions& ro = md.options.RunOptions;
    if (request.keepIn && rec.ended != RunEnd::Failed) {
        // The run's end wrote its whole table to the output file (not in
        // chunks, not only the rows after a purge): that file is the kept
        // run's rows.
        const bool whole = rec.outputWritten && ro.OutputFile && ro.WriteEvery == 0 &&
                           !results.LargeOutput && results.FileRows == results.DataRows();
        // The states are those at the run's end, where a next run continues.
        std::vector<double> endStates;
        for (int i = 1; i <= md.ModelDef.numstate; ++i) endStates.push_back(md.stat[i].value);
        f.kept = Keep(*request.keepIn, DescribeRun(md, run, results, request.totalResidual),
                      results, whole ? md.OutFilename : std::string(), std::move(endStates));
    }
    // The rows in memory are in the output file only when the run's end wrote
    // them there; otherwise a later save must ask for a file.
    results.DisplayFilename = ro.OutputFile && ro.WriteEvery == 0 ? md.OutFilename : MemoryName;

    if (request.saveEndStates && rec.ended != RunEnd::Failed && !f.rowsError &&
        f.descriptionError.empty()) {
        try {
            WriteParamFile(md, *request.saveEndStates, md.ModelDef.numparam, md.par,
                           md.ModelDef.numstate, md.stat, request.totalResidual);
            f.endStatesSaved = true;
        } catch (...) {
            f.endStatesError = std::current_exception();
        }
    }

    f.ended = rec.ended;
    f.endTime = rec.endTime;
    f.steadyStateTime = rec.steadyStateTime;
    f.statistics = rec.statistics;
    f.fileRows = results.FileRows;
    f.memoryRows = results.DataRows();
    f.largeOutput = results.LargeOutput;
    return f;
}

std::exception_ptr FirstFailure(const FinishedRun& finished, std::exception_ptr runError) {
    if (runError) return runError;
    if (finished.rowsError) return finished.rowsError;
    if (!finished.descriptionError.empty())
        return std::make_exception_ptr(std::runtime_error("Cannot write the run description " +
                                                          finished.descriptionFile + ": " +
                                                          finished.descriptionError));
    return finished.endStatesError;
}

KeptFile KeepOutputFile(RunLibrary& library, const ModelData& md, const ResultsStore& results,
                        const std::string& fileName) {
    RunDescription description;
    const std::string sidecar = SidecarName(fileName);
    bool described = false;
    if (FileExists(sidecar)) {
        // A description that cannot be read leaves the file's name to say what it is.
        try {
            description = ReadRunDescription(sidecar);
            described = true;
        } catch (const std::exception&) {
        }
    }
    if (!described) {
        description = RunDescription{};
        description.created = IsoUtc(std::chrono::system_clock::now());
        description.outputFile = fileName;
    }
    if (description.name.empty())
        description.name = std::filesystem::path(fileName).filename().string();
    KeptFile kept;
    if (described) kept.startStates = StartingStates(description, md);
    kept.kept = Keep(library, std::move(description), results);
    return kept;
}

}  // namespace simvane
