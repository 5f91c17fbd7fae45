// The output file reader: an earlier output file read back line by line for
// viewing.
#include <string_view>

#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"

namespace simvane {

namespace {

// Cuts a line into fields at commas, in place. The blank that follows each
// comma in a written file stays at the start of the next field; the value
// parser ignores it.
class FieldCutter {
public:
    explicit FieldCutter(std::string_view line) : rest_(line) {}

    // The text before the next comma; empty when no comma remains, so a line
    // with too few fields fails on an empty field.
    std::string_view BeforeComma() {
        comma_ = rest_.find(',');
        return comma_ == std::string_view::npos ? std::string_view() : rest_.substr(0, comma_);
    }

    // The text before the next comma, or all that remains when none does.
    std::string_view UpToComma() {
        comma_ = rest_.find(',');
        return comma_ == std::string_view::npos ? rest_ : rest_.substr(0, comma_);
    }

    // Removes the field just taken and its comma. A field that ran to the end
    // of the line is consumed whole, so a further field is empty.
    void Advance() {
        rest_.remove_prefix(comma_ == std::string_view::npos ? rest_.size() : comma_ + 1);
    }

private:
    std::string_view rest_;
    std::size_t comma_ = std::string_view::npos;
};

}  // namespace

void OpenOutputFile(OutputFile& OutFile, const std::string& FileName, TAction Action) {
    // Output files are written by the results store; this reader only reads.
    if (Action != TAction::flRead) throw EInOutError(msg::InvalidArgument);
    OutFile.reader.Open(FileName);
    // The names and units lines, whatever they hold.
    for (int i = 0; i < 2; ++i) OutFile.reader.ReadLine(OutFile.line);
}

bool ReadOutputFile(const ModelData& md, OutputFile& OutFile, double& Time, int /*NumDrive*/,
                    drivearray& DArray, int NumStat, statearray& SArray, int NumProc,
                    processarray& PArray) {
    if (!OutFile.reader.ReadLine(OutFile.line)) return false;
    const NumFormat& fmt = FileNumFormat;
    FieldCutter fields(OutFile.line);

    Time = StrToFloat(fields.BeforeComma(), fmt);
    for (int i = 1; i <= md.ModelDef.numdrive; ++i) {
        fields.Advance();
        DArray[i].value = StrToFloat(fields.BeforeComma(), fmt);
    }
    for (int i = 1; i <= NumStat; ++i) {
        fields.Advance();
        SArray[i].value = StrToFloat(fields.BeforeComma(), fmt);
    }
    for (int i = md.ModelDef.numstate + 1; i <= NumProc; ++i) {
        fields.Advance();
        PArray[i].value = StrToFloat(fields.UpToComma(), fmt);
    }
    return true;
}

void CloseOutputFile(OutputFile& OutFile) {
    OutFile.reader.Close();
}

}  // namespace simvane
