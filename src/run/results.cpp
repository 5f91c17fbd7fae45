#include "results.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"

namespace simvane {

namespace {

constexpr char Separator[] = ", ";
constexpr std::size_t SeparatorLength = 2;
constexpr char LineEnd[] = "\r\n";
constexpr std::size_t LineEndLength = 2;

int DigitsOfColumn(int col) {
    return col == 0 ? TimeDigits : ValueDigits;
}

std::string JoinLine(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c > 0) line += Separator;
        line += cells[c];
    }
    line += LineEnd;
    return line;
}

}  // namespace

void ResultsStore::Layout(const ModelData& md) {
    const TModelDef& def = md.ModelDef;
    numdrive_ = def.numdrive;
    numstate_ = def.numstate;
    numprocess_ = def.numprocess;
    colCount_ = numdrive_ + numprocess_ + 1;
    numfmt_ = md.numfmt;

    for (auto& row : header_) row.assign(static_cast<std::size_t>(colCount_), std::string());
    for (int c = 0; c < colCount_; ++c) header_[0][c] = std::to_string(c);
    header_[1][0] = TimeColumnName;
    header_[2][0] = def.TimeUnit;
    for (int i = 1; i <= numdrive_; ++i) {
        header_[1][i] = md.drive[i].name;
        header_[2][i] = md.drive[i].units;
    }
    for (int i = 1; i <= numstate_; ++i) {
        header_[1][numdrive_ + i] = md.stat[i].name;
        header_[2][numdrive_ + i] = md.stat[i].units;
    }
    for (int i = numstate_ + 1; i <= numprocess_; ++i) {
        header_[1][numdrive_ + i] = md.proc[i].name;
        header_[2][numdrive_ + i] = md.proc[i].units;
    }

    data_.clear();
    line_.assign(
        static_cast<std::size_t>(colCount_) * (MaxNumTextLength + SeparatorLength) + LineEndLength,
        '\0');
    CurrentRow = FirstRow;
    FirstWrite = true;
    DisplayFilename = MemoryName;
    chunkFile_.clear();
    appendedRows_ = 0;
    FileRows = 0;
}

int ResultsStore::DataRows() const noexcept {
    return colCount_ == 0 ? 0
                          : static_cast<int>(data_.size() / static_cast<std::size_t>(colCount_));
}

void ResultsStore::CheckCell(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || row >= RowCount()) throw ERangeError();
}

std::string ResultsStore::Cell(int col, int row) const {
    if (row < FirstRow) return HeaderCell(col, row);
    char buf[MaxNumTextLength];
    return std::string(buf, CellTo(buf, col, row));
}

const std::string& ResultsStore::HeaderCell(int col, int row) const {
    CheckCell(col, row);
    if (row >= FirstRow) throw ERangeError();
    return header_[row][static_cast<std::size_t>(col)];
}

double RowTimes::ModelTime(double label) const {
    if (!known) return label + 1;
    if (label < start) return start;
    // The label is start + n * step for the step counter n; the row holds the
    // states at the next count.
    const double n = std::round((label - start) / step);
    return start + (n + 1) * step;
}

double ResultsStore::CellDouble(int col, int row) const {
    CheckCell(col, row);
    if (row < FirstRow) throw ERangeError();
    return data_[static_cast<std::size_t>(row - FirstRow) * static_cast<std::size_t>(colCount_) +
                 static_cast<std::size_t>(col)];
}

std::size_t ResultsStore::CellTo(char* buf, int col, int row) const {
    return FormatGeneralTo(buf, CellDouble(col, row), DigitsOfColumn(col), numfmt_);
}

double ResultsStore::EstimatedRows(const ModelData& md) const {
    const TRunOptions& ro = md.options.RunOptions;
    // The run steps from time_start while the time is below time_stop + 1.
    const double steps = std::ceil((md.time_stop + 1 - md.time_start) / ro.Time_step);
    // End-of-run output stores the steps that start at or after the stop time.
    if (ro.OutputEORonly) return std::min(steps, std::ceil(1 / ro.Time_step) + 1);
    // Interval output: every OutputFreq-th step, the starting row and the row
    // at the offset.
    const double every = std::max(1.0, std::nearbyint(ro.OutputStep / ro.Time_step));
    return std::floor(steps / every) + 2;
}

std::uintmax_t ResultsStore::EstimatedFileSize(const ModelData& md) const {
    // A number text in the general form is at most its digits, a sign, the
    // decimal separator and an exponent of "E-" and three digits.
    constexpr std::size_t Widest = 7;
    const double rowWidth =
        static_cast<double>(TimeDigits + Widest + LineEndLength) +
        static_cast<double>(colCount_ - 1) * (SeparatorLength + ValueDigits + Widest);
    const double header =
        static_cast<double>(JoinLine(header_[1]).size() + JoinLine(header_[2]).size());
    const double bytes = header + EstimatedRows(md) * rowWidth;
    constexpr auto Most = std::numeric_limits<std::uintmax_t>::max();
    return bytes >= static_cast<double>(Most) ? Most : static_cast<std::uintmax_t>(bytes);
}

void ResultsStore::ClearGrid() {
    data_.clear();  // keeps the capacity: the next run fills the same memory
    CurrentRow = FirstRow;
    appendedRows_ = 0;
}

void ResultsStore::ReserveTable() {
    // A full table is reserved at once: growing by doubling would briefly hold
    // the old and the new block, about three times the table. Pages that are
    // never filled are never touched.
    const std::size_t full =
        static_cast<std::size_t>(MaxDataRows) * static_cast<std::size_t>(colCount_);
    if (data_.capacity() < full) data_.reserve(full);
}

void ResultsStore::AppendValues(std::vector<double>& to, double CTime, const drivearray& DArray,
                                const statearray& SArray, const processarray& PArray) const {
    // One resize and plain stores: the layout fixed the counts within the tables.
    const std::size_t at = to.size();
    to.resize(at + 1 + static_cast<std::size_t>(numdrive_ + numprocess_));
    double* cell = to.data() + at;
    *cell++ = CTime;
    const Tparamvariable* drive = DArray.data();
    for (int i = 0; i < numdrive_; ++i) *cell++ = drive[i].value;
    const Tstatevariable* state = SArray.data();
    for (int i = 0; i < numstate_; ++i) *cell++ = state[i].value;
    const Tprocessvariable* process = PArray.data();
    for (int i = numstate_; i < numprocess_; ++i) *cell++ = process[i].value;
}

void ResultsStore::AppendRow(double CTime, const drivearray& DArray, const statearray& SArray,
                             const processarray& PArray) {
    ReserveTable();
    AppendValues(data_, CTime, DArray, SArray, PArray);
    CurrentRow = RowCount();
}

void ResultsStore::CheckRowLimit(ModelData& md) {
    if (RowCount() >= RowLimit) {
        WritePurgeOutputFromMem(md);
        LargeOutput = true;
    }
}

void ResultsStore::StoreResults(ModelData& md, double CTime, const drivearray& DArray,
                                const statearray& SArray, const processarray& PArray) {
    AppendRow(CTime, DArray, SArray, PArray);
    CheckRowLimit(md);
}

void ResultsStore::HoldRow(double CTime, const drivearray& DArray, const statearray& SArray,
                           const processarray& PArray) {
    held_.clear();
    AppendValues(held_, CTime, DArray, SArray, PArray);
}

bool ResultsStore::StoreHeldRow(ModelData& md) {
    if (held_.empty()) return false;
    ReserveTable();
    data_.insert(data_.end(), held_.begin(), held_.end());
    held_.clear();
    CurrentRow = RowCount();
    CheckRowLimit(md);
    return true;
}

std::size_t ResultsStore::FormatRow(char* buf, int dataRow) const {
    const double* cells =
        data_.data() + static_cast<std::size_t>(dataRow) * static_cast<std::size_t>(colCount_);
    char* p = buf;
    p += FormatGeneralTo(p, cells[0], TimeDigits, FileNumFormat);
    for (int c = 1; c < colCount_; ++c) {
        std::memcpy(p, Separator, SeparatorLength);
        p += SeparatorLength;
        p += FormatGeneralTo(p, cells[c], ValueDigits, FileNumFormat);
    }
    std::memcpy(p, LineEnd, LineEndLength);
    return static_cast<std::size_t>(p - buf) + LineEndLength;
}

void ResultsStore::WriteWholeFile(const std::string& fileName) {
    SafeFileWriter out;
    out.Create(fileName);
    out.Write(JoinLine(header_[1]));
    out.Write(JoinLine(header_[2]));
    const int rows = DataRows();
    for (int r = 0; r < rows; ++r) out.Write(line_.data(), FormatRow(line_.data(), r));
    out.Commit();
    FileRows = rows;
}

void ResultsStore::AppendDataRows(const std::string& fileName, int fromRow) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto sizeBefore = fs::file_size(fileName, ec);
    SafeFileWriter out;
    out.Append(fileName);
    try {
        const int rows = DataRows();
        for (int r = fromRow; r < rows; ++r) out.Write(line_.data(), FormatRow(line_.data(), r));
        out.Commit();
        FileRows += rows - fromRow;
    } catch (...) {
        // A chunk written in part would make the retry duplicate its first
        // rows: cut the file back to the chunks it held.
        out.Abandon();
        if (!ec) fs::resize_file(fileName, sizeBefore, ec);
        throw;
    }
}

bool ResultsStore::WriteTable(ModelData& md) {
    const std::string& fileName = md.OutFilename;
    // Rewriting the file after a chunk would discard the chunks, and appending
    // to another file would leave it without header lines: only this run's own
    // chunked file is continued, and only with the rows it lacks.
    std::error_code ec;
    const bool continuing = !FirstWrite && !chunkFile_.empty() && fileName == chunkFile_ &&
                            std::filesystem::exists(fileName, ec);
    if (continuing) {
        AppendDataRows(fileName, appendedRows_);
        appendedRows_ = DataRows();
    } else {
        WriteWholeFile(fileName);
    }
    return continuing;
}

void ResultsStore::WriteOutputFromMem(ModelData& md) {
    WriteTable(md);
}

void ResultsStore::WritePurgeOutputFromMem(ModelData& md) {
    if (!WriteTable(md)) {
        FirstWrite = false;
        chunkFile_ = md.OutFilename;
    }
    ClearGrid();
}

void ResultsStore::LoadOutputFile(const ModelData& md, const std::string& FileName) {
    ClearGrid();
    DisplayFilename = FileName;
    chunkFile_.clear();  // the rows shown now are not the continuation of a run's file
    rowTimes = RowTimes{};
    if (const std::string sidecar = SidecarName(FileName); FileExists(sidecar)) {
        // A description that cannot be read leaves the rows' times unknown.
        try {
            const RunDescription d = ReadRunDescription(sidecar);
            const double step = d.options.Time_step;
            if (std::isfinite(d.start) && step > 0 && std::isfinite(step))
                rowTimes = {d.start, step, true};
        } catch (const std::exception&) {
        }
    }

    // The load reads into copies so that the live tables are not touched.
    drivearray drive = md.drive;
    statearray stat = md.stat;
    processarray proc = md.proc;
    const TModelDef& def = md.ModelDef;

    OutputFile file;  // closed by its reader on every path
    OpenOutputFile(file, FileName, TAction::flRead);
    double t = 0;
    while (ReadOutputFile(md, file, t, def.numdrive, drive, def.numstate, stat, def.numprocess,
                          proc)) {
        // The store's own row-limit rule would write the rows to the output
        // file; a load never writes, so a file that does not fit is refused.
        if (DataRows() >= MaxDataRows) {
            ClearGrid();
            CloseOutputFile(file);
            throw EFileError(msg::OutputTooLarge);
        }
        AppendRow(t, drive, stat, proc);
    }
    CloseOutputFile(file);
}

}  // namespace simvane
