/*
 * Checks the results table that a run fills: how columns follow the model, how numbers become cell
 * and file text, how rows go out to the output file in chunks or in one write, how failed writes
 * leave file and table, and how an output file loads back. The helpers read files as raw bytes,
 * split CR LF lines and ", " fields, and count open descriptors. Each test works in its own
 * temporary folder. Store derives every value from the row's time, so rows can be told apart by
 * their time field alone. StartRun resets FirstWrite, LargeOutput and the grid, as a run does
 * before it stores its rows.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"
#include "stypes.h"

namespace simvane {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    // Binary mode keeps CR LF unchanged so Lines can check the endings.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The lines of a file written with CR LF ends; fails on a line without one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    // Empty text yields no lines; trailing bytes with no CR LF are reported and dropped.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "line without CR LF at " << start;
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Splits only on comma followed by a space, so "1, 2" gives "1" and "2" while "1,2" stays one
// field; an empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = line.find(", ", start);
        fields.push_back(line.substr(start, sep - start));
        if (sep == std::string::npos) return fields;
        start = sep + 2;
    }
}

int OpenDescriptors() {
    // The iterator holds its own descriptor while counting, but it does so on every call, so
    // comparing counts is still valid.
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

class ResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel test processes and tests from sharing a
        // folder; remove_all clears anything left by an earlier crash.
        dir_ = fs::temp_directory_path() /
               ("simvane_results_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        md_.OutFilename = (dir_ / "run.out").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The compiled-in model's catalogue: 91 columns.
    void UseCatalogue() {
        // Counts fills in the compiled-in model's sizes before Layout builds the columns from
        // them.
        Counts(md_);
        store_.Layout(md_);
    }

    // A tiny model (time, one driver, one state, one process) for the long
    // sequences, where only the rows' order and count matter.
    void UseTinyModel() {
        md_.ModelDef.TimeUnit = "years";
        md_.ModelDef.numdrive = 1;
        md_.ModelDef.numstate = 1;
        // With one state and numprocess 2, process 2 is the only named process column, giving the
        // columns Time, Light, Carbon, Uptake.
        md_.ModelDef.numprocess = 2;
        md_.drive[1] = {"Light", 0, "W", "I"};
        md_.stat[1].name = "Carbon";
        md_.stat[1].units = "g";
        md_.proc[2].name = "Uptake";
        md_.proc[2].units = "g/y";
        store_.Layout(md_);
    }

    // Stores a row whose every value is derived from its time.
    void Store(double time) {
        for (int i = 1; i <= md_.ModelDef.numdrive; ++i) md_.drive[i].value = time + i;
        for (int i = 1; i <= md_.ModelDef.numstate; ++i) md_.stat[i].value = time * 2 + i;
        // The loop starts past the states because process indices up to numstate have no column,
        // as LayoutFollowsTheCatalogue shows.
        for (int i = md_.ModelDef.numstate + 1; i <= md_.ModelDef.numprocess; ++i)
            md_.proc[i].value = -time - i;
        store_.StoreResults(md_, time, md_.drive, md_.stat, md_.proc);
    }

    void StartRun() {
        store_.FirstWrite = true;
        store_.LargeOutput = false;
        store_.ClearGrid();
    }

    // The time fields of a file's data lines, checked to follow one header pair.
    std::vector<std::string> DataTimes(const std::string& text) {
        const auto lines = Lines(text);
        EXPECT_GE(lines.size(), 2u);
        std::vector<std::string> times;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string first = Fields(lines[i])[0];
            if (i == 0) {
                EXPECT_EQ(first, "Time");
            }
            if (i == 1) {
                EXPECT_EQ(first, "years");
            }
            if (i >= 2) times.push_back(first);
        }
        return times;
    }

    std::string Out() { return ReadAll(md_.OutFilename); }

    // Writes a table of 40 rows, loads the file back and compares the cells.
    void LoadWrittenFile();

    fs::path dir_;
    ModelData md_;
    ResultsStore store_;
};

// ---------------------------------------------------------------------------
// Layout and number text

TEST_F(ResultsTest, LayoutFollowsTheCatalogue) {
    UseCatalogue();
    // 91 columns are time, 18 drivers, 17 states and processes 18 to 72. Before any data there are
    // three rows: column numbers, names and units.
    ASSERT_EQ(store_.ColCount(), 91);
    EXPECT_EQ(store_.RowCount(), 3);
    EXPECT_EQ(store_.CurrentRow, FirstRow);
    EXPECT_TRUE(store_.FirstWrite);
    EXPECT_EQ(store_.DisplayFilename, "Memory");
    EXPECT_EQ(store_.Cell(0, 0), "0");
    EXPECT_EQ(store_.Cell(90, 0), "90");
    EXPECT_EQ(store_.Cell(0, 1), "Time");
    EXPECT_EQ(store_.Cell(0, 2), "years");
    EXPECT_EQ(store_.Cell(1, 1), md_.drive[1].name);
    EXPECT_EQ(store_.Cell(18, 2), md_.drive[18].units);
    EXPECT_EQ(store_.Cell(19, 1), md_.stat[1].name);
    EXPECT_EQ(store_.Cell(35, 1), md_.stat[17].name);
    // The derivative processes have no column: the named processes follow the states.
    EXPECT_EQ(store_.Cell(36, 1), md_.proc[18].name);
    EXPECT_EQ(store_.Cell(90, 2), md_.proc[72].units);
    EXPECT_THROW(store_.Cell(91, 1), ERangeError);
    EXPECT_THROW(store_.Cell(0, 3), ERangeError);
}

TEST_F(ResultsTest, DefaultRunShapedTableWritesFiveLines) {
    UseCatalogue();
    StartRun();
    for (double t : {0.0, 1.0, 2.0}) Store(t);
    // Three data rows after FirstRow put CurrentRow at 6.
    EXPECT_EQ(store_.CurrentRow, 6);
    store_.WriteOutputFromMem(md_);

    const auto lines = Lines(Out());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("Time, Average light, N deposition, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("years, umol m-2 sec-1, g N m-2 year-1, ", 0), 0u) << lines[1];
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Fields(lines[i]).size(), 91u) << i;
    EXPECT_EQ(Fields(lines[2])[0], "0");
    EXPECT_EQ(Fields(lines[3])[0], "1");
    EXPECT_EQ(Fields(lines[4])[0], "2");
    // Writing does not change the table.
    EXPECT_EQ(store_.RowCount(), 6);
    // WriteOutputFromMem writes without purging, so FirstWrite stays true and the rows stay in
    // memory.
    EXPECT_TRUE(store_.FirstWrite);
}

// Cells show the locale's decimal separator; the file always has the full
// stop, since its fields are cut at commas.
TEST_F(ResultsTest, CellsAndLinesUseTheProgramsNumberText) {
    struct Case {
        int col;  // 0 time, 19 state 1, 36 the first named process
        double value;
        char decimal;
        const char* text;
        const char* fileText;
    };
    // Time cells keep enough digits to read back exactly (0.1 shows 17 digits), while state and
    // process cells are rounded to eight significant digits.
    const Case cases[] = {
        {19, 1234.56789, '.', "1234.5679", "1234.5679"},
        {19, 0.000001, '.', "1E-6", "1E-6"},
        {0, 2.5, '.', "2.5", "2.5"},
        {0, 0.1, '.', "0.10000000000000001", "0.10000000000000001"},
        {36, 123456789, '.', "1.2345679E8", "1.2345679E8"},
        {19, -0.000123456789, '.', "-0.00012345679", "-0.00012345679"},
        {0, 2.5, ',', "2,5", "2.5"},
        {19, 1234.56789, ',', "1234,5679", "1234.5679"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The grouping character is set to whichever of comma and full stop the decimal separator
        // is not.
        md_.numfmt = {c.decimal, c.decimal == '.' ? ',' : '.'};
        UseCatalogue();
        md_.stat[1].value = 0;
        md_.proc[18].value = 0;
        double time = 0;
        if (c.col == 0) time = c.value;
        if (c.col == 19) md_.stat[1].value = c.value;
        if (c.col == 36) md_.proc[18].value = c.value;
        store_.StoreResults(md_, time, md_.drive, md_.stat, md_.proc);
        EXPECT_EQ(store_.Cell(c.col, FirstRow), c.text);
        // CellDouble returns the stored double, not the rounded text, so it equals the value even
        // where the cell shows fewer digits.
        EXPECT_EQ(store_.CellDouble(c.col, FirstRow), c.value);
        store_.WriteOutputFromMem(md_);
        const auto lines = Lines(Out());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(Fields(lines[2]).size(), 91u);
        EXPECT_EQ(Fields(lines[2])[static_cast<std::size_t>(c.col)], c.fileText);
    }
}

TEST_F(ResultsTest, EmptyTableWritesExactlyTheHeaderLines) {
    UseTinyModel();
    // The older file is longer than what is written, so an exact match shows the file is replaced,
    // not overwritten from its start.
    WriteAll(md_.OutFilename, "an older and longer file\r\nthat goes\r\n");
    store_.WriteOutputFromMem(md_);
    EXPECT_EQ(Out(), "Time, Light, Carbon, Uptake\r\nyears, W, g, g/y\r\n");
}

// ---------------------------------------------------------------------------
// Chunked writes

TEST_F(ResultsTest, RowLimitWritesChunksAndTheEndOfRunWriteAddsOnlyTheRest) {
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "AppendOutputFile" : "no AppendOutputFile");
        UseTinyModel();
        md_.options.RunOptions.AppendOutputFile = append;
        WriteAll(md_.OutFilename, "the previous run\r\n");
        StartRun();
        const int total = 250000;
        for (int t = 0; t < total; ++t) {
            Store(t);
            // Filling the table's last data row triggers a chunk write and empties the table back
            // to its header rows.
            if (t == MaxDataRows - 1) {
                // The first chunk: header lines and 99997 data lines.
                EXPECT_TRUE(store_.LargeOutput);
                EXPECT_FALSE(store_.FirstWrite);
                EXPECT_EQ(store_.RowCount(), 3);
                EXPECT_EQ(Lines(Out()).size(), 2u + MaxDataRows);
            }
        }
        EXPECT_TRUE(store_.LargeOutput);
        // After 250000 rows, two full chunks are in the file and the remainder is still in memory,
        // starting at time 2 * MaxDataRows.
        EXPECT_EQ(store_.DataRows(), total - 2 * MaxDataRows);
        EXPECT_EQ(store_.Cell(0, FirstRow), std::to_string(2 * MaxDataRows));
        EXPECT_EQ(Lines(Out()).size(), 2u + 2 * MaxDataRows);

        // The end-of-run write, and a second save of the same rows: every
        // row once, in order, under one pair of header lines.
        store_.WriteOutputFromMem(md_);
        store_.WriteOutputFromMem(md_);
        // DataTimes also requires "Time" as the first line, so the previous run's line is gone
        // whether or not AppendOutputFile is set.
        const auto times = DataTimes(Out());
        ASSERT_EQ(times.size(), static_cast<std::size_t>(total));
        for (int t = 0; t < total; ++t) ASSERT_EQ(times[t], std::to_string(t));
        EXPECT_EQ(store_.DataRows(), total - 2 * MaxDataRows);
        EXPECT_FALSE(store_.FirstWrite);

        // Saving to another file after the run writes a complete file there.
        const std::string chunked = md_.OutFilename;
        md_.OutFilename = (dir_ / "other.out").string();
        store_.WriteOutputFromMem(md_);
        // Saving elsewhere writes only the rows still in memory, under their own headers.
        EXPECT_EQ(DataTimes(Out()).front(), std::to_string(2 * MaxDataRows));
        EXPECT_EQ(DataTimes(Out()).size(), static_cast<std::size_t>(total - 2 * MaxDataRows));
        md_.OutFilename = chunked;

        // The next run starts the file afresh.
        StartRun();
        Store(7);
        store_.WriteOutputFromMem(md_);
        EXPECT_EQ(DataTimes(Out()), std::vector<std::string>{"7"});
    }
}

TEST_F(ResultsTest, WriteIntervalPurgesAtTenAndTwenty) {
    UseTinyModel();
    StartRun();
    for (int t = 0; t <= 25; ++t) {
        Store(t);
        // The purge at 10 and 20 stands in for a write interval; each purge writes the rows and
        // leaves only the header rows in the table.
        if (t > 0 && t % 10 == 0) {
            store_.WritePurgeOutputFromMem(md_);
            EXPECT_EQ(store_.RowCount(), 3);
            EXPECT_EQ(store_.CurrentRow, 3);
        }
        if (t == 10) {
            EXPECT_EQ(DataTimes(Out()).back(), "10");
        }
    }
    const auto times = DataTimes(Out());
    ASSERT_EQ(times.size(), 21u);
    for (int t = 0; t <= 20; ++t) EXPECT_EQ(times[t], std::to_string(t));
    // Rows 21 to 25 were stored after the last purge and are still only in memory.
    ASSERT_EQ(store_.DataRows(), 5);
    EXPECT_EQ(store_.Cell(0, FirstRow), "21");
    EXPECT_EQ(store_.Cell(0, FirstRow + 4), "25");
    // A purge by interval does not set LargeOutput; only reaching the row limit does.
    EXPECT_FALSE(store_.LargeOutput);
}

// ---------------------------------------------------------------------------
// Failed writes

// Makes writes beyond `bytes` fail as on a full disk, for one scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // test process.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // Only the soft limit is lowered, so the destructor can raise it back to the saved value.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(ResultsTest, FailedWholeWriteKeepsTheOldFileAndTheTable) {
    UseTinyModel();
    const std::string old = "Time, Light, Carbon, Uptake\r\nyears, W, g, g/y\r\n1, 2, 3, 4\r\n";
    WriteAll(md_.OutFilename, old);
    StartRun();
    // 5000 rows of the tiny model are far more than 4096 bytes, so both writes hit the limit.
    for (int t = 0; t < 5000; ++t) Store(t);

    {
        FileSizeLimit limit(4096);
        EXPECT_THROW(store_.WriteOutputFromMem(md_), EInOutError);
        EXPECT_THROW(store_.WritePurgeOutputFromMem(md_), EInOutError);
    }
    EXPECT_EQ(Out(), old);
    // Only run.out may remain in the folder; any temporary file from the failed writes must be
    // gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << "temporary file left";
    EXPECT_EQ(store_.DataRows(), 5000);
    // A failed write does not count as a first write, so the table and the flag stay as they were.
    EXPECT_TRUE(store_.FirstWrite);

    // A folder that does not exist.
    md_.OutFilename = (dir_ / "missing" / "run.out").string();
    EXPECT_THROW(store_.WritePurgeOutputFromMem(md_), EInOutError);
    EXPECT_EQ(store_.DataRows(), 5000);
    EXPECT_TRUE(store_.FirstWrite);
}

TEST_F(ResultsTest, FailedChunkAppendLeavesTheEarlierChunksAndIsRetriedWhole) {
    UseTinyModel();
    StartRun();
    for (int t = 0; t < 10; ++t) Store(t);
    // The first chunk is written with no limit in place; the later append then fails partway.
    store_.WritePurgeOutputFromMem(md_);
    const std::string firstChunk = Out();
    for (int t = 10; t < 5000; ++t) Store(t);

    {
        FileSizeLimit limit(firstChunk.size() + 4096);
        EXPECT_THROW(store_.WritePurgeOutputFromMem(md_), EInOutError);
        EXPECT_THROW(store_.WriteOutputFromMem(md_), EInOutError);
    }
    // The file is back to exactly the first chunk; a partial append does not stay in it.
    EXPECT_EQ(Out(), firstChunk);
    EXPECT_EQ(store_.DataRows(), 4990);
    // FirstWrite stays false, so the retry still appends after the first chunk instead of starting
    // the file again.
    EXPECT_FALSE(store_.FirstWrite);

    store_.WritePurgeOutputFromMem(md_);
    const auto times = DataTimes(Out());
    // The retry writes the 4990 kept rows after the first chunk's ten, giving 5000 in order.
    ASSERT_EQ(times.size(), 5000u);
    for (int t = 0; t < 5000; ++t) ASSERT_EQ(times[t], std::to_string(t));
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(ResultsTest, LoadingAWrittenFileGivesTheWrittenRows) {
    for (const NumFormat fmt : {NumFormat{'.', ','}, NumFormat{',', '.'}}) {
        SCOPED_TRACE(fmt.DecimalSeparator);
        md_.numfmt = fmt;
        LoadWrittenFile();
    }
}

void ResultsTest::LoadWrittenFile() {
    UseCatalogue();
    StartRun();
    const double values[] = {0, 1.5, -0.000123456789, 123456789, 1e-300, 12.345678912, 0.1};
    for (int r = 0; r < 40; ++r) {
        // Values cycle through the list by index mod 7 and are scaled per column, so neighbouring
        // cells differ and tiny, large and negative values all occur.
        for (int i = 1; i <= 18; ++i) md_.drive[i].value = values[(r + i) % 7] * (i + 1);
        for (int i = 1; i <= 17; ++i) md_.stat[i].value = values[(r + 2 * i) % 7] / (i + 3);
        for (int i = 18; i <= 72; ++i) md_.proc[i].value = -values[(r * i) % 7] * i;
        store_.StoreResults(md_, r * 0.1, md_.drive, md_.stat, md_.proc);
    }
    store_.WriteOutputFromMem(md_);
    std::vector<std::string> written;
    for (int r = FirstRow; r < store_.RowCount(); ++r)
        for (int c = 0; c < store_.ColCount(); ++c) written.push_back(store_.Cell(c, r));

    const drivearray drive = md_.drive;
    const std::string file = md_.OutFilename;
    // OutFilename is pointed at a file that must not appear, so any write during the load is
    // caught.
    md_.OutFilename = (dir_ / "untouched.out").string();
    store_.LoadOutputFile(md_, file);

    EXPECT_EQ(store_.DisplayFilename, file);
    std::vector<std::string> loaded;
    for (int r = FirstRow; r < store_.RowCount(); ++r)
        for (int c = 0; c < store_.ColCount(); ++c) loaded.push_back(store_.Cell(c, r));
    EXPECT_EQ(loaded, written);
    // Row 1 has time 1 * 0.1, and the time column's full digits let it read back as exactly 0.1.
    EXPECT_EQ(store_.CellDouble(0, FirstRow + 1), 0.1);
    EXPECT_EQ(md_.drive, drive) << "the live tables are not touched";
    EXPECT_FALSE(fs::exists(md_.OutFilename));
    md_.OutFilename = file;
}

TEST_F(ResultsTest, LoadStoresTheProgramsNumberText) {
    UseTinyModel();
    WriteAll(md_.OutFilename,
             "names\nunits\n1.50, 2.000, 12.345678912, 1e3\r3, 0.0000010,-0,  8 \r\n");
    store_.LoadOutputFile(md_, md_.OutFilename);
    ASSERT_EQ(store_.DataRows(), 2);
    // Loaded numbers are shown in the program's own text: trailing zeros dropped, 1e3 as 1000, -0
    // as 0, non-time columns at eight significant digits.
    const char* expected[2][4] = {{"1.5", "2", "12.345679", "1000"}, {"3", "1E-6", "0", "8"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(store_.Cell(c, FirstRow + r), expected[r][c]);
}

TEST_F(ResultsTest, LoadFailuresKeepTheRowsBeforeTheFailingLine) {
    UseTinyModel();
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // nullptr: loads without an error
        int rows;
    };
    // rows is the count loaded before the failing line; a missing field is parsed as an empty
    // string, and the leading space in " Nan" shows that fields are split on the comma alone.
    const Case cases[] = {
        {"one field fewer", "Time, a, b, c\r\ny, u, v, w\r\n1, 2, 3\r\n2, 3, 4\r\n",
         "\"\" is an invalid float", 0},
        {"extra fields", "h\r\nu\r\n1, 2, 3, 4, 5, x\r\n2, 3, 4, 5, 6, y\r\n", nullptr, 2},
        {"blank last line", "h\r\nu\r\n1, 2, 3, 4\r\n2, 3, 4, 5\r\n\r\n",
         "\"\" is an invalid float", 2},
        {"header line among the data", "h\r\nu\r\n1, 2, 3, 4\r\nTime, a, b, c\r\n",
         "\"Time\" is an invalid float", 1},
        {"not a number", "h\r\nu\r\n1, 2, 3, 4\r\n2, Nan, 4, 5\r\n", "\" Nan\" is an invalid float",
         1},
        {"infinite", "h\r\nu\r\n1, 2, 3, +Inf\r\n", "\" +Inf\" is an invalid float", 0},
        {"only a header", "h\r\n", nullptr, 0},
        {"empty file", "", nullptr, 0},
    };
    const int descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir_ / "load.out").string();
        WriteAll(file, c.text);
        // A row stored before each load shows that the load empties the table before reading.
        Store(99);  // the load empties the table first
        if (c.message) {
            try {
                store_.LoadOutputFile(md_, file);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        } else {
            EXPECT_NO_THROW(store_.LoadOutputFile(md_, file));
        }
        EXPECT_EQ(store_.DataRows(), c.rows);
        // After a load, success or failure, CurrentRow is left at the end of the loaded rows.
        EXPECT_EQ(store_.CurrentRow, store_.RowCount());
        EXPECT_EQ(store_.DisplayFilename, file);
        // The descriptor count must not grow, so the file is closed on the error paths as well.
        EXPECT_EQ(OpenDescriptors(), descriptors) << "file left open";
    }
    EXPECT_FALSE(fs::exists(md_.OutFilename)) << "a load never writes";
}

TEST_F(ResultsTest, LoadOfAMissingFileLeavesAnEmptyTable) {
    UseTinyModel();
    Store(1);
    const std::string file = (dir_ / "nowhere.out").string();
    try {
        store_.LoadOutputFile(md_, file);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_EQ(store_.DataRows(), 0);
    // DisplayFilename is set to the requested file even when the load fails.
    EXPECT_EQ(store_.DisplayFilename, file);
}

TEST_F(ResultsTest, LoadRefusesMoreRowsThanTheTableHoldsAndNeverWrites) {
    UseTinyModel();
    const std::string outText = "the user's output file\r\n";
    WriteAll(md_.OutFilename, outText);
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        const std::string file = (dir_ / "big.out").string();
        {
            std::ofstream big(file, std::ios::binary);
            big << "Time, a, b, c\r\ny, u, v, w\r\n";
            // With extra 0 the file fills the table exactly; one more row must be refused.
            for (int t = 0; t < MaxDataRows + extra; ++t) big << t << ", 1, 2, 3\r\n";
        }
        if (extra == 0) {
            store_.LoadOutputFile(md_, file);
            EXPECT_EQ(store_.RowCount(), RowLimit);
            EXPECT_EQ(store_.Cell(0, RowLimit - 1), std::to_string(MaxDataRows - 1));
        } else {
            try {
                store_.LoadOutputFile(md_, file);
                ADD_FAILURE() << "no error";
            } catch (const EFileError& e) {
                EXPECT_STREQ(e.what(), msg::OutputTooLarge);
            }
            // A refused load leaves an empty table, not a partial one.
            EXPECT_EQ(store_.DataRows(), 0);
        }
        EXPECT_EQ(Out(), outText);
        EXPECT_FALSE(store_.LargeOutput);
        // After a load, the flags are as at the start of a run, so a later save writes a fresh
        // file.
        EXPECT_TRUE(store_.FirstWrite);
    }
}

TEST_F(ResultsTest, SaveAfterALoadDoesNotContinueTheRunsChunkedFile) {
    UseTinyModel();
    StartRun();
    for (int t = 0; t < 3; ++t) Store(t);
    // The purge leaves FirstWrite false, as a run in the middle of chunked writing would.
    store_.WritePurgeOutputFromMem(md_);
    const std::string other = (dir_ / "other.out").string();
    WriteAll(other, "h\r\nu\r\n50, 1, 2, 3\r\n");
    store_.LoadOutputFile(md_, other);
    store_.WriteOutputFromMem(md_);
    // The save holds only the loaded row, so the load reset FirstWrite and the run's chunks were
    // not kept.
    EXPECT_EQ(DataTimes(Out()), std::vector<std::string>{"50"});
}

}  // namespace
}  // namespace simvane
