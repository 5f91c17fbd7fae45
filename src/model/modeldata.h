// The process-wide model data: one object that the application (or a test, or
// the command line) owns, holding every table, time, file name and flag.
#pragma once

#include <memory>
#include <string>

#include "fileio.h"
#include "numtext.h"
#include "runoptions.h"
#include "stypes.h"

namespace simvane {

struct ModelData {
    TModelDef ModelDef;
    statearray stat;
    drivearray drive;
    paramarray par;
    processarray proc;

    double time = 0;
    double time_start = 0;
    double time_stop = 0;
    double caltime = 0;

    std::string ParamFilename;
    std::string DriverFilename;
    std::string OutFilename;

    bool NeedToSavePar = false;
    bool ReadyToRun = false;
    bool RunComplete = false;
    bool StopRun = false;

    // The model's day counter; the compiled-in model never assigns it.
    double DayOfYear = 0;

    // The regional separators used by every number text and parse.
    NumFormat numfmt;

    // The open driver file and its two-row window.
    DriverWalk walk;
    // Driver rows in memory that runs read in place of the driver file
    // (DriverFilename then only names them); none for the file.
    std::shared_ptr<const DriverRows> DriverMemory;

    // The run options (current, defaults, copy for Cancel).
    RunOptionsSet options;
};

// Start-up of a fresh model data object: the catalogue filled (Counts), the
// driver walk's tables primed with a copy of the driver table, the default run
// options set and taken as DefaultRunOptions.
void InitModelData(ModelData& md);

// Makes `to` a fresh model data object that runs as `from` would: the same
// catalogue, table values and flags, times, file names, number format and run
// options, with a driver walk of its own that has not started.
void CopyRunSetup(const ModelData& from, ModelData& to);

}  // namespace simvane
