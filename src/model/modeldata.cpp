/*
 * Sets up a model data object. InitModelData fills the catalogue, seeds the driver walk's two rows
 * from the driver table, and sets the default run options. CopyRunSetup first runs InitModelData
 * on the target, then copies the source's tables, times, file names, flags and options over it.
 */
#include "modeldata.h"

#include "equations.h"
#include "runoptions.h"

namespace simvane {

void InitModelData(ModelData& md) {
    Counts(md);
    // The driver walk starts from whole copies of the driver table, catalogue texts included.
    md.walk.last_drive = md.drive;
    md.walk.next_drive = md.drive;

    SetRunOptionDefaults(md.options);
    TakeInitialRunOptions(md.options);
}

void CopyRunSetup(const ModelData& from, ModelData& to) {
    // Runs first, so the copies below overwrite the catalogue and options it set.
    InitModelData(to);
    to.ModelDef = from.ModelDef;
    to.stat = from.stat;
    to.drive = from.drive;
    to.par = from.par;
    to.proc = from.proc;
    to.time = from.time;
    to.time_start = from.time_start;
    to.time_stop = from.time_stop;
    to.caltime = from.caltime;
    to.ParamFilename = from.ParamFilename;
    to.DriverFilename = from.DriverFilename;
    to.DriverMemory = from.DriverMemory;
    to.OutFilename = from.OutFilename;
    to.NeedToSavePar = from.NeedToSavePar;
    to.ReadyToRun = from.ReadyToRun;
    to.RunComplete = from.RunComplete;
    // Not copied: a stop request on the source does not carry over, so the copy can still run.
    to.StopRun = false;
    to.DayOfYear = from.DayOfYear;
    to.numfmt = from.numfmt;
    // Seeded again from the copied driver table, because InitModelData seeded them from the
    // target's old one.
    to.walk.last_drive = to.drive;
    to.walk.next_drive = to.drive;
    to.options = from.options;
}

}  // namespace simvane
