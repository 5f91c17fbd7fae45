// The results store: the table of a run's results (time, drivers, states and
// model processes, one row per output time) and the output file writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "numtext.h"
#include "stypes.h"

namespace simvane {

struct ModelData;

inline constexpr int FirstRow = 3;       // the first data row
inline constexpr int MaxSeries = 10;     // the most series the chart shows
inline constexpr int RowLimit = 100000;  // rows, header rows included
inline constexpr int MaxDataRows = RowLimit - FirstRow;
inline constexpr const char* MemoryName = "Memory";
inline constexpr const char* TimeColumnName = "Time";  // the names row's first cell

namespace msg {
inline constexpr const char* OutputTooLarge =
    "Output file too large to view. It has more than 99997 rows of data. No rows were loaded. "
    "You will need to use a different program to view the results.";
}  // namespace msg

// The model time whose states a stored row holds. A row is labelled with the
// time at the start of its step and holds the states at the step's end; the
// starting row, labelled one time unit before the start, holds the states at
// the start. So a row's model time is the start time for the starting row (the
// only one labelled before the start) and its label plus the time step for
// every other, worked out from the step counter as the run works out its
// times. Rows whose run is not known (an output file without its run
// description) are taken at their label plus 1, the default time step, which
// is also right for their starting row.
struct RowTimes {
    double start = 0;    // the run's start time
    double step = 1;     // its time step
    bool known = false;  // start and step are the run's own
    double ModelTime(double label) const;
    friend bool operator==(const RowTimes&, const RowTimes&) = default;
};

// Where a run puts its rows. The results store keeps every row and writes the
// output file; a study's run keeps only the summaries it asks for.
class ResultsSink {
public:
    virtual ~ResultsSink() = default;

    // Forgets the rows of an earlier run.
    virtual void ClearGrid() = 0;
    // Takes one row: the label time CTime and the value fields of the tables.
    virtual void StoreResults(ModelData& md, double CTime, const drivearray& DArray,
                              const statearray& SArray, const processarray& PArray) = 0;
    // End-of-run output: the row of a step that was not stored, kept aside
    // (one at a time) so that a run's last step can still be stored when the
    // run ends before its stop time is reached. StoreHeldRow takes it as
    // StoreResults does and returns false when no row is held.
    virtual void HoldRow(double CTime, const drivearray& DArray, const statearray& SArray,
                         const processarray& PArray) = 0;
    virtual bool StoreHeldRow(ModelData& md) = 0;
    virtual void DropHeldRow() noexcept = 0;
    // The end-of-run write, and the periodic write that also drops the rows.
    virtual void WriteOutputFromMem(ModelData& md) = 0;
    virtual void WritePurgeOutputFromMem(ModelData& md) = 0;
    // Whether any row is in memory (periodic writing may have left some).
    virtual bool RowsInMemory() const noexcept { return false; }

    // True: the next chunked write starts the output file afresh.
    bool FirstWrite = true;
    // Set when the row limit forced a chunked write during a run.
    bool LargeOutput = false;
    // The model times of the rows: set by the run that stores them, or by
    // whatever loads them.
    RowTimes rowTimes;
};

// A sink that keeps no row: for a run made for what it does besides storing
// rows (a replay for its budget).
class DiscardedRows final : public ResultsSink {
public:
    void ClearGrid() override {}
    void StoreResults(ModelData&, double, const drivearray&, const statearray&,
                      const processarray&) override {}
    void HoldRow(double, const drivearray&, const statearray&, const processarray&) override {}
    bool StoreHeldRow(ModelData&) override { return false; }
    void DropHeldRow() noexcept override {}
    void WriteOutputFromMem(ModelData&) override {}
    void WritePurgeOutputFromMem(ModelData&) override {}
};

// A grid of text cells, ColCount columns by RowCount rows, numbered from 0.
// Row 0 holds the column numbers, row 1 the names, row 2 the units, rows from
// FirstRow the data. Data cells are kept as the doubles they were stored from
// and their text is made on demand (17 significant digits in column 0, 8 in
// the others), so a full table costs 8 bytes a cell.
class ResultsStore final : public ResultsSink {
public:
    // Table set-up, once, from the catalogue: header rows, CurrentRow = 3,
    // FirstWrite = true, DisplayFilename = "Memory". The number format of the
    // cell texts (what the windows show) is taken from md here; the file
    // writers and the loader use the full stop whatever the locale.
    void Layout(const ModelData& md);

    int ColCount() const noexcept { return colCount_; }
    int RowCount() const noexcept { return FirstRow + DataRows(); }
    int DataRows() const noexcept;
    bool RowsInMemory() const noexcept override { return DataRows() > 0; }

    // The text of cell (col, row); header rows as laid out, data rows in the
    // program's number text. A cell outside the table raises ERangeError.
    std::string Cell(int col, int row) const;
    // The text of a header cell (row < FirstRow).
    const std::string& HeaderCell(int col, int row) const;
    // The text of a data cell into buf (at least MaxNumTextLength chars)
    // without allocating; returns the length.
    std::size_t CellTo(char* buf, int col, int row) const;
    // The stored double of a data cell (row >= FirstRow).
    double CellDouble(int col, int row) const;
    // Every data cell's double, row by row (ColCount() a row), for a reader
    // that takes the whole table at once; valid until the table changes.
    std::span<const double> Values() const noexcept { return data_; }

    // An upper estimate, before a run, of the rows it stores and of the size
    // of the output file that holds them: the rows its output schedule can
    // store from md's times and run options, each as wide as the widest number
    // texts make it. Needs a positive time step.
    double EstimatedRows(const ModelData& md) const;
    std::uintmax_t EstimatedFileSize(const ModelData& md) const;

    // Removes every data row; header rows unchanged; CurrentRow = 3.
    void ClearGrid() override;

    // Appends one data row (CTime and the value fields). At the row limit the
    // table is written out and emptied (WritePurgeOutputFromMem) and
    // LargeOutput is set.
    void StoreResults(ModelData& md, double CTime, const drivearray& DArray,
                      const statearray& SArray, const processarray& PArray) override;

    // The held row of end-of-run output, as a row of the table.
    void HoldRow(double CTime, const drivearray& DArray, const statearray& SArray,
                 const processarray& PArray) override;
    bool StoreHeldRow(ModelData& md) override;
    void DropHeldRow() noexcept override { held_.clear(); }

    // Writes the whole table to md.OutFilename (names, units, data rows) as a
    // new file that replaces the old one only when complete. After a chunked
    // write of this run to the same file (FirstWrite false) it appends instead
    // the data rows that file does not hold yet, so the file keeps one pair of
    // header lines and every row once. Changes neither the table nor FirstWrite.
    void WriteOutputFromMem(ModelData& md) override;

    // Writes the table as the next chunk of the run's output, then ClearGrid.
    // A failed write leaves the file as it was, the rows in memory and
    // FirstWrite unchanged.
    void WritePurgeOutputFromMem(ModelData& md) override;

    // The core of "Load from File" once a file is chosen: the table is emptied,
    // DisplayFilename := FileName, then every data line is read through the
    // value parser into the table. A failing line keeps the rows before it. A
    // file with more data lines than the table holds is refused (EFileError)
    // with the table left empty. The rows' model times are those of the run
    // that the file's run description (FileName.json) records, and unknown
    // without a readable one. Never writes a file.
    void LoadOutputFile(const ModelData& md, const std::string& FileName);

    int CurrentRow = FirstRow;
    std::string DisplayFilename = MemoryName;
    // The data rows of the output file after the store's latest write to it:
    // a whole file's rows, or a run's chunks and the rows appended after them.
    std::int64_t FileRows = 0;

private:
    void AppendValues(std::vector<double>& to, double CTime, const drivearray& DArray,
                      const statearray& SArray, const processarray& PArray) const;
    void AppendRow(double CTime, const drivearray& DArray, const statearray& SArray,
                   const processarray& PArray);
    void ReserveTable();
    void CheckRowLimit(ModelData& md);
    // Writes to md.OutFilename; returns true when it continued this run's
    // chunked file, false when it wrote a complete new file.
    bool WriteTable(ModelData& md);
    void WriteWholeFile(const std::string& fileName);
    void AppendDataRows(const std::string& fileName, int fromRow);
    std::size_t FormatRow(char* buf, int dataRow) const;
    void CheckCell(int col, int row) const;

    int colCount_ = 0;
    int numdrive_ = 0;
    int numstate_ = 0;
    int numprocess_ = 0;
    NumFormat numfmt_;
    std::vector<std::string> header_[FirstRow];  // rows 0..2, colCount_ cells each
    std::vector<double> data_;                   // data rows, row-major
    std::vector<double> held_;                   // a held row, or empty
    std::vector<char> line_;                     // one formatted line, reused

    // The file this run's chunks went to, and how many of the present data
    // rows have already been appended to it after the last chunk.
    std::string chunkFile_;
    int appendedRows_ = 0;
};

}  // namespace simvane
