// What the analysis windows, the model reference, the diagnostics, the Runs
// panel and the observations overlay work with, handed to them when they are
// made instead of the whole application object.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "stypes.h"

class HandlerGuard;
class Prompts;

namespace simvane {
struct ModelData;
class ResultsStore;
class RunController;
class RunLibrary;
}  // namespace simvane

// The run behind the results the output window shows: the states it started
// from, and the number of its kept run (0 when it was not kept).
struct ShownRunInfo {
    simvane::statearray states;
    int kept = 0;
};

struct WindowContext {
    simvane::ModelData& md;
    simvane::ResultsStore& results;
    simvane::RunController& run;
    // Every finished run of the main window and of the output window's rerun.
    simvane::RunLibrary& runs;
    Prompts& prompts;
    HandlerGuard& handlers;
    // None while no run is behind the results shown: nothing has run yet, or
    // they were loaded from a file without its description.
    const std::optional<ShownRunInfo>& shownRun;
    // The folder the file dialogs open in: the main window's current folder.
    std::function<QString()> currentFolder;
    // True while an interactive run is under way.
    std::function<bool()> runInProgress;
};
