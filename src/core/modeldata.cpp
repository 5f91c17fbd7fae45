#include "modeldata.h"

#include "equations.h"

namespace simvane {

void InitModelData(ModelData& md) {
    Counts(md);
    // The driver walk starts from whole copies of the driver table, catalogue texts included.
    md.walk.last_drive = md.drive;
    md.walk.next_drive = md.drive;

    TRunOptions& options = md.options.RunOptions;
    options = TRunOptions{};
    options.DiscreteStep = options.Time_step;
    options.OutputStep = options.Time_step;
    md.options.DefaultRunOptions = options;
    md.options.FIntialRunOptions = options;
}

}  // namespace simvane
