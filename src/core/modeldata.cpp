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

}  // namespace simvane
