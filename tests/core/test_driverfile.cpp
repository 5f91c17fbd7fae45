#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"
#include "modeldata.h"
#include "tempfolder.h"

namespace simvane {
namespace {

class RecordingSink : public MessageSink {
public:
    void ErrorMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

const char* const Header =
    "Time, Average light, N deposition\r\nyears, umol m-2 sec-1, g N m-2 year-1\r\n";

// A model of two drivers; the walk's tables primed with a copy of the driver
// table, as at start-up.
class DriverFileTest : public testing::Test {
protected:
    void SetUp() override {
        md.ModelDef.TimeUnit = "years";
        md.ModelDef.numdrive = 2;
        md.drive[1] = {"Average light", 0, "umol m-2 sec-1", "I"};
        md.drive[2] = {"N deposition", 0, "g N m-2 year-1", "Ndep"};
        md.walk.last_drive = md.drive;
        md.walk.next_drive = md.drive;
        md.time_stop = 100;
        path = dir.File("drivers.drr");
    }

    // A driver file of the given rows, opened for reading with the walk at its start.
    void OpenRows(const std::string& rows) {
        WriteBytes(path, Header + rows);
        OpenDriverFile(md, path, 2, md.drive, TAction::flRead, sink);
        md.walk.last_time = md.walk.next_time = 0;
    }

    double DriverAt(double time) {
        GetCurrentDrivers(md, time, md.drive);
        return md.drive[1].value;
    }

    TempFolder dir;
    ModelData md;
    RecordingSink sink;
    std::string path;
};

TEST_F(DriverFileTest, WritesHeaderAndRowsInFifteenDigitText) {
    OpenDriverFile(md, path, 2, md.drive, TAction::flWrite, sink);
    const std::pair<double, std::pair<double, double>> rows[] = {
        {0, {0, 0}},
        {-2e-6, {123456789012345678.0, 1.0 / 3}},
        {0.1, {12, 1e15}},
    };
    for (const auto& [time, values] : rows) {
        md.drive[1].value = values.first;
        md.drive[2].value = values.second;
        EXPECT_TRUE(WriteDriverFile(md, time, 2, md.drive));
    }
    CloseDriverFile(md);
    EXPECT_EQ(ReadBytes(path), std::string(Header) +
                                   "0, 0, 0\r\n"
                                   "-2E-6, 1.23456789012346E17, 0.333333333333333\r\n"
                                   "0.1, 12, 1E15\r\n");

    OpenDriverFile(md, path, 2, md.drive, TAction::flRead, sink);
    double time = 99;
    std::vector<std::vector<double>> read;
    while (ReadDriverFile(md, time, 2, md.drive))
        read.push_back({time, md.drive[1].value, md.drive[2].value});
    CloseDriverFile(md);
    const std::vector<std::vector<double>> expected = {
        {0, 0, 0}, {-2e-6, 1.23456789012346e17, 0.333333333333333}, {0.1, 12, 1e15}};
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(DriverFileTest, WrittenFileReplacesThePreviousOneOnlyWhenClosed) {
    WriteBytes(path, "previous");
    OpenDriverFile(md, path, 2, md.drive, TAction::flWrite, sink);
    WriteDriverFile(md, 0, 2, md.drive);
    EXPECT_EQ(ReadBytes(path), "previous");
    CloseDriverFile(md);
    EXPECT_EQ(ReadBytes(path), std::string(Header) + "0, 0, 0\r\n");
    EXPECT_EQ(dir.EntryCount(), 1);

    // Abandoned by the next open: the file stays as it was.
    OpenDriverFile(md, path, 2, md.drive, TAction::flWrite, sink);
    WriteDriverFile(md, 5, 2, md.drive);
    OpenDriverFile(md, path, 2, md.drive, TAction::flRead, sink);
    EXPECT_EQ(ReadBytes(path), std::string(Header) + "0, 0, 0\r\n");
    EXPECT_EQ(dir.EntryCount(), 1);

    EXPECT_THROW(
        OpenDriverFile(md, dir.File("no folder/d.drr"), 2, md.drive, TAction::flWrite, sink),
        EInOutError);
    EXPECT_EQ(dir.EntryCount(), 1);
}

TEST_F(DriverFileTest, RowCommaRules) {
    struct Case {
        const char* row;
        const char* error;  // nullptr: read
    } const cases[] = {
        {"4, 1, 10", nullptr},
        {" 4 ,1,10,", nullptr},  // one trailing comma accepted
        {"4, 1, 10, ", "\" 10, \" is an invalid float"},
        {"4, 1, 10, 7", "\" 10, 7\" is an invalid float"},
        {"4, 1, 10,,", "\" 10,\" is an invalid float"},
        {"4, 1", msg::DriverNoComma},
        {"4", msg::DriverNoComma},
        {"", msg::DriverNoComma},
        {"abc, 1, 10", "\"abc\" is an invalid float"},
        {"4, x, 10", "\" x\" is an invalid float"},
        {"4, 1, ", "\" \" is an invalid float"},
    };
    for (const Case& c : cases) {
        OpenRows(std::string(c.row) + "\r\n");
        double time = -1;
        try {
            EXPECT_TRUE(ReadDriverFile(md, time, 2, md.drive));
            EXPECT_EQ(c.error, nullptr) << c.row;
            EXPECT_EQ(time, 4);
            EXPECT_EQ(md.drive[1].value, 1);
            EXPECT_EQ(md.drive[2].value, 10);
        } catch (const Exception& e) {
            ASSERT_NE(c.error, nullptr) << c.row << ": " << e.what();
            EXPECT_STREQ(e.what(), c.error) << c.row;
            const bool isComma = std::string(c.error) == msg::DriverNoComma;
            EXPECT_EQ(dynamic_cast<const EFileError*>(&e) != nullptr, isComma) << c.row;
            EXPECT_EQ(dynamic_cast<const EConvertError*>(&e) != nullptr, !isComma) << c.row;
        }
        CloseDriverFile(md);
    }
}

TEST_F(DriverFileTest, ValuesBeforeAFailureAreStoredAndTheEndChangesNothing) {
    OpenRows("7, 8\r\n");
    double time = 0;
    EXPECT_THROW(ReadDriverFile(md, time, 2, md.drive), EFileError);
    EXPECT_EQ(time, 7);               // stored before the missing comma showed
    EXPECT_EQ(md.drive[1].value, 0);  // its comma was never found
    EXPECT_FALSE(ReadDriverFile(md, time, 2, md.drive));
    EXPECT_EQ(time, 7);

    // A blank line after the last row fails as a row without commas.
    OpenRows("1, 2, 3\r\n\r\n");
    EXPECT_TRUE(ReadDriverFile(md, time, 2, md.drive));
    EXPECT_THROW(ReadDriverFile(md, time, 2, md.drive), EFileError);
}

TEST_F(DriverFileTest, WalkGivesStepsRampsAndHoldsTheEnds) {
    struct Case {
        const char* name;
        const char* rows;
        std::vector<std::pair<double, double>> lookups;  // time, driver 1, in call order
    } const cases[] = {
        {"step", "0, 1, 10\r\n10, 3, 30\r\n", {{0, 1}, {5, 1}, {9.999999, 1}, {10, 3}, {50, 3}}},
        {"ramp", "0, 1, 10\r\n-10, 3, 30\r\n", {{2.5, 1.5}, {5, 2}, {10, 3}, {20, 3}}},
        {"before the first row", "5, 1, 10\r\n10, 3, 30\r\n", {{0, 1}, {7, 1}, {10, 3}}},
        {"several rows in one call", "0, 1, 0\r\n1, 2, 0\r\n2, 3, 0\r\n3, 4, 0\r\n", {{2.5, 3}}},
        {"no rewind under a step", "0, 1, 0\r\n10, 3, 0\r\n20, 5, 0\r\n", {{15, 3}, {5, 3}}},
        {"a ramp extends backwards", "10, 1, 0\r\n-20, 3, 0\r\n", {{15, 2}, {12, 1.4}, {5, 0}}},
        {"ramp after a step", "0, 1, 0\r\n10, 3, 0\r\n-20, 5, 0\r\n", {{5, 1}, {15, 4}}},
        // The first row is both window rows: no ramp of zero length.
        {"first row with a negative time", "-5, 1, 0\r\n10, 3, 0\r\n", {{0, 1}, {5, 1}, {10, 3}}},
    };
    for (const Case& c : cases) {
        OpenRows(c.rows);
        for (const auto& [time, value] : c.lookups) {
            EXPECT_DOUBLE_EQ(DriverAt(time), value) << c.name << " at " << time;
            if (c.name == std::string("step") || c.name == std::string("ramp")) {
                EXPECT_DOUBLE_EQ(md.drive[2].value, value * 10) << c.name << " at " << time;
            }
        }
        CloseDriverFile(md);
    }
}

TEST_F(DriverFileTest, WalkEndsAtTwiceTheStopTimeAndRestartsAtTheMarker) {
    OpenRows("0, 1, 10\r\n10, 3, 30\r\n");
    EXPECT_EQ(DriverAt(50), 3);
    EXPECT_EQ(md.walk.last_time, 10);
    EXPECT_EQ(md.walk.next_time, 200);
    EXPECT_EQ(DriverAt(250), 3);  // past the end marker: still the last row

    md.walk.last_time = md.walk.next_time = 0;
    EXPECT_EQ(DriverAt(0), 1);
    EXPECT_EQ(md.walk.next_time, 10);
    CloseDriverFile(md);

    // The marker reopens the file by name even after it was closed.
    md.walk.last_time = md.walk.next_time = 0;
    EXPECT_EQ(DriverAt(3), 1);
    CloseDriverFile(md);
}

TEST_F(DriverFileTest, StopTimeZeroWithAllRowsAtZeroDoesNotHang) {
    md.time_stop = 0;
    OpenRows("0, 1, 0\r\n0, 2, 0\r\n0, 3, 0\r\n");
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(DriverAt(0), 3) << call;
        EXPECT_EQ(md.walk.last_time, 0);
        EXPECT_EQ(md.walk.next_time, 0);  // the marker again: the next call reads from the top
    }
}

// Rows come in increasing order of their times' sizes: the walk would pass
// over a row earlier than the one before it unseen, so the file is refused
// there, by the walk and by the reader alone (as the driver editor reads).
TEST_F(DriverFileTest, RowEarlierThanTheRowBeforeItIsRefusedNamingItsLine) {
    struct Case {
        const char* rows;
        int line;
    } const cases[] = {
        {"0, 1, 0\r\n10, 2, 0\r\n5, 3, 0\r\n", 5},
        {"0, 1, 0\r\n10, 2, 0\r\n-5, 3, 0\r\n", 5},
        {"-10, 1, 0\r\n5, 2, 0\r\n", 4},
    };
    for (const Case& c : cases) {
        const std::string expected = "Error reading driver file. The time on line " +
                                     std::to_string(c.line) +
                                     " is earlier than the time of the row before it.";
        OpenRows(c.rows);
        try {
            DriverAt(20);
            ADD_FAILURE() << c.rows;
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Message(), expected);
        }
        OpenDriverFile(md, path, 2, md.drive, TAction::flRead, sink);
        double time = 0;
        EXPECT_THROW(while (ReadDriverFile(md, time, 2, md.drive)){}, EFileError) << c.rows;
        CloseDriverFile(md);
    }
    // Equal times are in order, also when the walk starts again from the top.
    OpenRows("0, 1, 0\r\n5, 2, 0\r\n-5, 3, 0\r\n10, 4, 0\r\n");
    EXPECT_EQ(DriverAt(7), 3);
    md.walk.last_time = md.walk.next_time = 0;
    EXPECT_EQ(DriverAt(12), 4);
    CloseDriverFile(md);
}

// Rows handed over in memory walk as the same rows of a file: steps, ramps,
// the end marker and a restart from the top; no file is opened or named.
TEST_F(DriverFileTest, RowsInMemoryWalkAsTheSameRowsOfAFile) {
    const std::vector<double> times = {0, 10, -20, 30};
    const std::vector<double> values = {1, 10, 3, 30, 5, 50, 7, 70};
    const std::pair<double, double> lookups[] = {{0, 1},  {5, 1},  {10, 3}, {15, 4},
                                                 {25, 5}, {30, 7}, {250, 7}};
    std::vector<double> fromFile;
    OpenRows("0, 1, 10\r\n10, 3, 30\r\n-20, 5, 50\r\n30, 7, 70\r\n");
    for (const auto& [time, value] : lookups) fromFile.push_back(DriverAt(time));
    CloseDriverFile(md);

    md.DriverMemory = std::make_shared<DriverRows>(DriverRows{times, values});
    OpenDriverFile(md, "no such file", 2, md.drive, TAction::flRead, sink);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_FALSE(md.walk.reader.IsOpen());
    for (int pass = 0; pass < 2; ++pass) {
        md.walk.last_time = md.walk.next_time = 0;
        std::size_t k = 0;
        for (const auto& [time, value] : lookups) {
            EXPECT_DOUBLE_EQ(DriverAt(time), value) << time;
            EXPECT_EQ(md.drive[1].value, fromFile[k++]) << time;
            EXPECT_DOUBLE_EQ(md.drive[2].value, value * 10) << time;
        }
    }
    CloseDriverFile(md);
    EXPECT_FALSE(md.walk.memory);
    EXPECT_THROW(CloseDriverFile(md), EInOutError);
}

// Rows in memory are checked as a file's rows, numbered as the lines of a
// file holding them after its two header lines.
TEST_F(DriverFileTest, RowsInMemoryOutOfOrderAreRefusedAsAFileWouldBe) {
    md.DriverMemory = std::make_shared<DriverRows>(DriverRows{{0, 10, 5}, {1, 0, 2, 0, 3, 0}});
    OpenDriverFile(md, "", 2, md.drive, TAction::flRead, sink);
    md.walk.last_time = md.walk.next_time = 0;
    try {
        DriverAt(20);
        ADD_FAILURE();
    } catch (const EFileError& e) {
        EXPECT_EQ(e.Message(), msg::DriverRowOrder(5));
    }
    md.DriverMemory = std::make_shared<DriverRows>(DriverRows{{}, {}});
    OpenDriverFile(md, "", 2, md.drive, TAction::flRead, sink);
    md.walk.last_time = md.walk.next_time = 0;
    EXPECT_THROW(DriverAt(0), EFileError);
}

// Interpolation is arithmetic like any other: a ramp whose values overflow
// ends the lookup with the fault instead of handing on an infinity.
TEST_F(DriverFileTest, RampThatOverflowsEndsTheLookupWithTheFault) {
    OpenRows("0, 1E308, 0\r\n-10, -1E308, 0\r\n");
    for (const double time : {0.0, 5.0}) {
        try {
            DriverAt(time);
            ADD_FAILURE() << time << ": " << md.drive[1].value;
        } catch (const EOverflow& e) {
            EXPECT_STREQ(e.what(), msg::Overflow);
        }
        EXPECT_EQ(md.drive[1].value, 1e308);  // the first row's, from the start of the walk
    }
    CloseDriverFile(md);
}

TEST_F(DriverFileTest, EmptyFileStopsTheWalk) {
    OpenRows("");
    try {
        DriverAt(0);
        ADD_FAILURE();
    } catch (const EFileError& e) {
        EXPECT_STREQ(e.what(), msg::DriverEmpty);
    }
}

// The walk is shared: a lookup on a copy (the integrator's halfway table) may
// pass a row that the process-wide table has not seen.
TEST_F(DriverFileTest, RowPassedOnACopyReachesEveryTableUnderTheStep) {
    OpenRows("0, 1, 10\r\n1, 5, 50\r\n100, 9, 90\r\n");
    EXPECT_EQ(DriverAt(0), 1);

    drivearray halfway = md.drive;
    GetCurrentDrivers(md, 1.0, halfway);
    EXPECT_EQ(halfway[1].value, 5);

    EXPECT_EQ(DriverAt(1.5), 5);
    EXPECT_EQ(md.drive[2].value, 50);
    EXPECT_EQ(md.drive[1].name, "Average light");  // only values are set
}

// A file is data, not display: under a locale with a decimal comma the rows
// are still written and read with the full stop (a comma separates fields).
TEST_F(DriverFileTest, RowsUseTheFullStopUnderACommaLocale) {
    md.numfmt = {',', '.'};
    OpenDriverFile(md, path, 2, md.drive, TAction::flWrite, sink);
    md.drive[1].value = 0.5;
    md.drive[2].value = 2;
    WriteDriverFile(md, -1.25, 2, md.drive);
    CloseDriverFile(md);
    EXPECT_EQ(ReadBytes(path), std::string(Header) + "-1.25, 0.5, 2\r\n");

    OpenDriverFile(md, path, 2, md.drive, TAction::flRead, sink);
    double time = 0;
    ASSERT_TRUE(ReadDriverFile(md, time, 2, md.drive));
    EXPECT_EQ(time, -1.25);
    EXPECT_EQ(md.drive[1].value, 0.5);
    CloseDriverFile(md);
}

TEST_F(DriverFileTest, MissingFileShowsTheMessageAndLaterUseFails) {
    OpenDriverFile(md, path, 2, md.drive, TAction::flRead, sink);
    EXPECT_EQ(sink.messages, std::vector<std::string>{msg::DriverMissing});

    double time = 0;
    const auto expectError = [](auto call, const char* message) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    expectError([&] { ReadDriverFile(md, time, 2, md.drive); }, msg::FileNotOpen);
    expectError([&] { CloseDriverFile(md); }, msg::FileNotOpen);
    expectError([&] { WriteDriverFile(md, 0, 2, md.drive); }, msg::FileNotOpen);
    md.walk.last_time = md.walk.next_time = 0;
    expectError([&] { GetCurrentDrivers(md, 0, md.drive); }, msg::FileNotFound);
}

}  // namespace
}  // namespace simvane
