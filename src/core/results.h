// The results store: the table of a run's results (time, drivers, states and
// model processes, one row per output time) and the output file writers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "stypes.h"

namespace simvane {

struct ModelData;

inline constexpr int FirstRow = 3;         // the first data row
inline constexpr int MaxSeries = 10;       // the most series the chart shows
inline constexpr int RowLimit = 100000;    // rows, header rows included
inline constexpr const char* MemoryName = "Memory";

// A grid of text cells, ColCount columns by RowCount rows, numbered from 0.
// Row 0 holds the column numbers, row 1 the names, row 2 the units, rows from
// FirstRow the data. Data cells are kept as the doubles they were stored from
// and their text is made on demand (17 significant digits in column 0, 8 in
// the others), so a full table costs 8 bytes a cell.
class ResultsStore {
public:
    // Table set-up, once, from the catalogue: header rows, CurrentRow = 3,
    // FirstWrite = true, DisplayFilename = "Memory".
    void Layout(const ModelData& md);

    int ColCount() const noexcept { return colCount_; }
    int RowCount() const noexcept { return FirstRow + DataRows(); }
    int DataRows() const noexcept;

    // The text of cell (col, row); header rows as laid out, data rows in the
    // program's number text.
    std::string Cell(int col, int row) const;
    // The same into buf (at least 64 chars) without allocating; returns the length.
    std::size_t CellTo(char* buf, int col, int row) const;
    // The stored double of a data cell (row >= FirstRow).
    double CellDouble(int col, int row) const;

    // Removes every data row; header rows unchanged; CurrentRow = 3.
    void ClearGrid();

    // Appends one data row (CTime and the value fields). At the row limit the
    // table is written out and emptied (WritePurgeOutputFromMem) and
    // LargeOutput is set.
    void StoreResults(ModelData& md, double CTime, const drivearray& DArray,
                      const statearray& SArray, const processarray& PArray);

    // Writes the whole table to md.OutFilename (names, units, data rows).
    // After a chunked write in the same run (FirstWrite false) it appends the
    // data rows only, so the file holds every row once under one header.
    void WriteOutputFromMem(ModelData& md);

    // Writes the table as the next chunk of the run's output, then ClearGrid.
    void WritePurgeOutputFromMem(ModelData& md);

    // The core of "Load from File" once a file is chosen: DisplayFilename :=
    // FileName, then every data line read through the value parser into the
    // table. The table is emptied first. A file with more data lines than the
    // row limit is refused before anything is stored. Never writes a file.
    void LoadOutputFile(ModelData& md, const std::string& FileName);

    int CurrentRow = FirstRow;
    bool FirstWrite = true;
    std::string DisplayFilename = MemoryName;
    // Set when the row limit forced a chunked write during a run.
    bool LargeOutput = false;

private:
    void WriteRows(ModelData& md, bool createFresh, bool withHeader);

    int colCount_ = 0;
    std::vector<std::string> header_[FirstRow];  // rows 0..2, colCount_ cells each
    std::vector<double> data_;                   // data rows, row-major
};

}  // namespace simvane
