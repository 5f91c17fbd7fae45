// The output file loader ("Load from File"). Input: the file's bytes.
//
// Checks: every refusal is one of the system's exceptions; the table never
// holds more rows than its limit; every loaded cell has its text; the
// model's tables are not touched.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzzfile.h"
#include "modeldata.h"
#include "results.h"
#include "stypes.h"

using namespace simvane;
using simvane::fuzz::Finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ModelData md;
    static ResultsStore results;
    static const bool ready = (InitModelData(md), results.Layout(md), true);
    static const drivearray drive = md.drive;
    static const statearray stat = md.stat;
    static const processarray proc = md.proc;
    static fuzz::InputFile input;
    (void)ready;
    const std::string& name = input.Write(data, size);

    try {
        results.LoadOutputFile(md, name);
    } catch (const Exception&) {
    }
    if (results.DisplayFilename != name) Finding("the loaded file is not the one shown");
    if (results.DataRows() > MaxDataRows) Finding("more rows than the table holds");
    const auto buf = std::make_unique<char[]>(MaxNumTextLength);
    for (int row = FirstRow; row < results.RowCount(); ++row)
        for (int col = 0; col < results.ColCount(); ++col) results.CellTo(buf.get(), col, row);
    if (md.drive != drive || md.stat != stat || md.proc != proc)
        Finding("loading a file changed the model's tables");
    return 0;
}
