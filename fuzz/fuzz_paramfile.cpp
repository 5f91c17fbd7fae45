// The parameter file reader. Input: the file's bytes.
//
// Checks: every refusal is one of the system's exceptions and leaves the
// tables, the residual and the unsaved flag as they were; a file that loads
// writes out and reads back to the same values, flags and residual.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fileio.h"
#include "fuzzfile.h"
#include "modeldata.h"
#include "stypes.h"

using namespace simvane;
using simvane::fuzz::Finding;

namespace {

struct Harness {
    Harness() {
        InitModelData(initial);
        char folderName[] = "/tmp/simvane-fuzz-par-XXXXXX";
        if (::mkdtemp(folderName) == nullptr) Finding("cannot make a folder for written files");
        folder = folderName;
        written = folder + "/written.par";
    }
    ~Harness() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    ModelData initial;
    fuzz::InputFile input;
    std::string folder;
    std::string written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    const std::string& name = h.input.Write(data, size);

    ModelData md;
    md.ModelDef = h.initial.ModelDef;
    md.par = h.initial.par;
    md.stat = h.initial.stat;
    md.NeedToSavePar = true;
    double resid = 42;
    try {
        LoadParamFileWhole(md, name, resid);
    } catch (const Exception&) {
        if (md.par != h.initial.par || md.stat != h.initial.stat || resid != 42 ||
            !md.NeedToSavePar)
            Finding("a refused file changed the tables");
        return 0;
    }
    if (md.NeedToSavePar) Finding("a loaded file leaves the parameters marked unsaved");

    const paramarray par = md.par;
    const statearray stat = md.stat;
    WriteParamFile(md, h.written, md.ModelDef.numparam, par, md.ModelDef.numstate, stat, resid);
    double back = 0;
    LoadParamFileWhole(md, h.written, back);
    if (md.par != par || md.stat != stat || back != resid)
        Finding("a loaded file does not read back as written");
    return 0;
}
