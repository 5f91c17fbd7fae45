// The driver file reader and the driver walk. Input: one byte for the stop
// time, one for the step, then the file's bytes.
//
// The walk runs as a run drives it: restarted at the start time, then at
// every step the drivers at the step's time and a halfway copy half a step
// on, with now and then a time behind the window. Checks: every failure is
// one of the system's exceptions, the walk ends, and a restarted walk gives
// the same drivers as the first time.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "fileio.h"
#include "fuzzfile.h"
#include "modeldata.h"
#include "stypes.h"

using namespace simvane;
using simvane::fuzz::Finding;

namespace {

class QuietSink : public MessageSink {
public:
    void ErrorMessage(const std::string&) override {}
};

constexpr double Steps[] = {0.25, 0.5, 1, 2.5, 10};

// Walks from 0 to the stop time and returns the driver values met, the
// halfway copies included; stops at the first failure.
std::vector<double> Walk(ModelData& md, double stop, double step) {
    std::vector<double> seen;
    const int numdrive = md.ModelDef.numdrive;
    md.walk.last_time = 0;
    md.walk.next_time = 0;
    try {
        int k = 0;
        for (double t = 0; t <= stop; t = ++k * step) {
            GetCurrentDrivers(md, t, md.drive);
            drivearray halfway = md.drive;
            GetCurrentDrivers(md, t + step / 2, halfway);
            if (k % 7 == 3) GetCurrentDrivers(md, t - step, halfway);
            for (int i = 1; i <= numdrive; ++i) seen.push_back(md.drive[i].value);
            for (int i = 1; i <= numdrive; ++i) seen.push_back(halfway[i].value);
        }
    } catch (const Exception&) {
        seen.push_back(-12345);  // where the walk failed
    }
    return seen;
}

bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool bothNaN = a[i] != a[i] && b[i] != b[i];
        if (!bothNaN && a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ModelData initial;
    static const bool ready = (InitModelData(initial), true);
    static fuzz::InputFile input;
    (void)ready;
    if (size < 2) return 0;
    const double stop = data[0];
    const double step = Steps[data[1] % std::size(Steps)];
    const std::string& name = input.Write(data + 2, size - 2);

    ModelData md;
    md.ModelDef = initial.ModelDef;
    md.drive = initial.drive;
    md.walk.last_drive = initial.drive;
    md.walk.next_drive = initial.drive;
    md.time_stop = stop;
    QuietSink sink;
    OpenDriverFile(md, name, md.ModelDef.numdrive, md.drive, TAction::flRead, sink);

    const std::vector<double> first = Walk(md, stop, step);
    const std::vector<double> again = Walk(md, stop, step);
    if (!SameValues(first, again)) Finding("a restarted walk gives other drivers");
    CloseDriverFile(md);
    return 0;
}
