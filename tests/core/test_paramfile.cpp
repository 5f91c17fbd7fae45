/*
 * Tests the reading and writing of a model's parameter file, using a small model of three states
 * and four parameters that each test sets up afresh. Most tests write the file with
 * WriteParamFile, edit its lines or bytes through the fixture's Lines and SetLines helpers, put
 * every stored value out of the way, then read it back with ReadParamFile. They then check what
 * was stored, or which exception and message came out. The tests rely on a fixed-width layout. A
 * header line carries the name in its first 26 columns and the version after them. One line
 * follows per state and one per parameter, each with its value in a 25-column field from column
 * 27, and the state flags sit in columns 79-103 and 105-129. A residual line ends the file.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <sstream>
#include <string>
#include <vector>

#include "fileio.h"
#include "modeldata.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// A small model in place of the catalogue: three states and four parameters,
// with the entries of the fixture small.par.
class ParamFileTest : public testing::Test {
protected:
    // The entries are chosen to stress the layout: a state name longer than its field, units that
    // run past theirs, empty units, a negative fraction and values with no short decimal form.
    void SetUp() override {
        TModelDef& def = md.ModelDef;
        def.ModelName = "KAPO";
        def.VersionNumber = "1.0.0";
        def.numstate = 3;
        def.numparam = 4;
        SetState(1, "Vegetation C", 1000, "g C m-2", true, false);
        SetState(2, "A name longer than twenty-five characters", -0.125, "fraction", false, true);
        SetState(3, "Available P", 0, "g P m-2", true, true);
        SetParam(1, "p one", 1.0 / 3, "year-1");
        SetParam(2, "p two", 1e20, "");
        SetParam(3, "p three", -2.5e-7, "units that run past their field");
        SetParam(4, "p four", 123456.789, "m");
        // The file lives in the test's own temporary folder, so each test starts with no file at
        // that path.
        path = dir.File("model.par");
    }

    void SetState(int i, const char* name, double value, const char* units, bool hold, bool reset) {
        // The aggregate order is name, value, units, symbol, HoldConstant, Reset; the symbol is
        // left empty here.
        md.stat[i] = {name, value, units, "", hold, reset};
    }
    void SetParam(int i, const char* name, double value, const char* units) {
        md.par[i] = {name, value, units, ""};
    }

    void Write(double residual = 0.5) {
        // Write passes the model's own counts; the partial-write test calls WriteParamFile
        // directly with a larger state count.
        WriteParamFile(md, path, md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat,
                       residual);
    }
    // The residual the read finds lands in the fixture's resid.
    void Read() { ReadParamFile(md, path, 0, md.par, 0, md.stat, resid); }

    // The written file as lines without their CR LF, and back.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadBytes(path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.size() - 1));
        return lines;
    }
    void SetLines(const std::vector<std::string>& lines) const { WriteLines(path, lines); }
    static void WriteLines(const std::string& file, const std::vector<std::string>& lines) {
        std::string text;
        // Every line, the last included, gets CR LF, so edited files keep the writer's line ends.
        for (const std::string& line : lines) text += line + "\r\n";
        WriteBytes(file, text);
    }

    // Puts every value of the tables out of the way, so that a read shows what it stored.
    void ClearValues() {
        // The tables are indexed from 1 to their counts. No value the fixture writes is -1, so a
        // -1 after a read means that entry was not stored.
        for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].value = -1;
        for (int i = 1; i <= md.ModelDef.numparam; ++i) md.par[i].value = -1;
    }

    TempFolder dir;
    ModelData md;
    std::string path;
    // Starting at -1 lets a read that never reaches the residual show that it left it unset.
    double resid = -1;
};

// The same bytes under any locale: a file is data, written with the full stop.
TEST_F(ParamFileTest, WritesTheFixedWidthLayoutByteForByte) {
    // The first member is the decimal separator: a full-stop locale, then a comma locale.
    for (const NumFormat fmt : {NumFormat{'.', ','}, NumFormat{',', '.'}}) {
        md.numfmt = fmt;
        // The flag is set before each pass, so the check below shows that the write itself cleared
        // it.
        md.NeedToSavePar = true;
        Write(0.5);
        EXPECT_EQ(ReadBytes(path), ReadBytes(SIMVANE_TEST_DATA "/small.par"))
            << fmt.DecimalSeparator;
        EXPECT_FALSE(md.NeedToSavePar);
    }
}

// Under a locale with a decimal comma the reader takes the full stop of the
// program's own files and examples, and also the comma of files that older
// versions wrote under that locale (the fields are fixed-width, so a comma
// cuts nothing). Under a full-stop locale a comma stays refused.
TEST_F(ParamFileTest, ReadsTheFullStopAndTheLocalesOwnSeparator) {
    Write(0.5);
    std::vector<std::string> commas = Lines();
    for (std::size_t i = 1; i < commas.size(); ++i)
        for (std::size_t c = 26; c < 51 && c < commas[i].size(); ++c)
            if (commas[i][c] == '.') commas[i][c] = ',';
    // The full-stop text is kept because the comma pass overwrites the file.
    const std::string fullStops = ReadBytes(path);

    md.numfmt = {',', '.'};
    for (const bool older : {false, true}) {
        if (older)
            SetLines(commas);
        else
            WriteBytes(path, fullStops);
        ClearValues();
        Read();
        EXPECT_EQ(md.stat[2].value, -0.125) << older;
        EXPECT_EQ(md.par[1].value, 1.0 / 3) << older;
        EXPECT_EQ(md.par[4].value, 123456.789) << older;
        EXPECT_EQ(resid, 0.5) << older;
    }

    // After the loop the file holds the comma version. The error quotes the first state's whole
    // 26-character field, trailing blanks included.
    md.numfmt = {'.', ','};
    try {
        Read();
        ADD_FAILURE() << "a comma read under a full-stop locale";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "\"1,0000000000000000E+003   \" is an invalid float");
    }
}

TEST_F(ParamFileTest, ReadsTheFixtureIntoValuesAndFlagsOnly) {
    // small.par matches what the fixture writes, as the first test checks, so these copies are
    // what the read must restore.
    const statearray states = md.stat;
    const paramarray params = md.par;
    // The placeholders differ in name, units and symbol, so the checks below can tell whether the
    // read touched those fields.
    for (int i = 1; i <= 3; ++i) md.stat[i] = {"state", -1, "u", "S", false, false};
    for (int i = 1; i <= 4; ++i) md.par[i] = {"param", -1, "u", "P"};
    md.NeedToSavePar = true;

    EXPECT_TRUE(ReadParamFile(md, SIMVANE_TEST_DATA "/small.par", 0, md.par, 0, md.stat, resid));

    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(md.stat[i].value, states[i].value) << i;
        EXPECT_EQ(md.stat[i].HoldConstant, states[i].HoldConstant) << i;
        EXPECT_EQ(md.stat[i].Reset, states[i].Reset) << i;
        EXPECT_EQ(md.stat[i].name, "state");  // names and units stay the catalogue's
        EXPECT_EQ(md.stat[i].symbol, "S");
    }
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(md.par[i].value, params[i].value) << i;
        EXPECT_EQ(md.par[i].units, "u");
    }
    EXPECT_EQ(resid, 0.5);
    EXPECT_FALSE(md.NeedToSavePar);
}

TEST_F(ParamFileTest, RoundTripRestoresEveryValueAndFlagExactly) {
    // The values run from DBL_MAX down to the smallest subnormal and include fractions like 1/3.
    // The text must therefore carry enough digits to restore every bit.
    const double values[] = {0.1,    -1.0 / 3, DBL_MAX, -DBL_MIN, DBL_TRUE_MIN,
                             1e-300, 6.02e23,  2.0 / 3, -7.5,     3.141592653589793};
    int k = 0;
    for (int i = 1; i <= 3; ++i) {
        md.stat[i].value = values[k++];
        // This gives state 1 Reset only, state 2 HoldConstant only and state 3 Reset only.
        md.stat[i].HoldConstant = i % 2 == 0;
        md.stat[i].Reset = i != 2;
    }
    for (int i = 1; i <= 4; ++i) md.par[i].value = values[k++];
    const statearray states = md.stat;
    const paramarray params = md.par;
    // After three states and four parameters k is 7, so values[7] becomes the residual.
    const double written = values[k];

    Write(written);
    ClearValues();
    // The flags are cleared as well, so the whole-table comparison sees only what the read set.
    for (int i = 1; i <= 3; ++i) md.stat[i].HoldConstant = md.stat[i].Reset = false;
    Read();

    EXPECT_EQ(md.stat, states);
    EXPECT_EQ(md.par, params);
    EXPECT_EQ(resid, written);
}

// Any line end, and a byte-order mark as some editors save it before the model's name.
TEST_F(ParamFileTest, ReadsFilesWithAnyLineEndAndAByteOrderMark) {
    Write();
    const std::string crlf = ReadBytes(path);
    for (const char* end : {"\n", "\r", "\r\n"}) {
        std::string text;
        // Each LF becomes the chosen end and each CR is dropped. For example, "a\r\nb" with the
        // end "\r" becomes "a\rb".
        for (const char c : crlf)
            if (c == '\n')
                text += end;
            else if (c != '\r')
                text += c;
        // Each line ending is tried both bare and with a byte-order mark in front of the text.
        for (const char* mark : {"", "\xEF\xBB\xBF"}) {
            WriteBytes(path, mark + text);
            ClearValues();
            Read();
            EXPECT_EQ(md.stat[1].value, 1000) << int(end[0]) << mark;
            EXPECT_EQ(md.par[4].value, 123456.789) << int(end[0]) << mark;
            EXPECT_EQ(resid, 0.5) << int(end[0]) << mark;
        }
    }
}

TEST_F(ParamFileTest, HeaderNameMatchesIgnoringCaseAndSpacesAndVersionMatchesExactly) {
    // Each case's name is padded to 26 columns. The accepted cases show that case and blanks
    // inside the name are ignored, while the version must match exactly up to the first blank
    // after it.
    struct Case {
        const char* name;     // the first 26 columns
        const char* version;  // from column 27 on
        bool accepted;
    } const cases[] = {
        {"KAPO", "1.0.0", true},      {"kapo", "1.0.0", true},
        {"  K a P o", "1.0.0", true}, {"KAPO", "   1.0.0   anything after a blank", true},
        {"KAPX", "1.0.0", false},     {"KAP", "1.0.0", false},
        {"KAPO", "1.0.1", false},     {"KAPO", "1.0.0x", false},
        {"KAPO", "1.0", false},       {"KAPO", "", false},
    };
    Write();
    const std::vector<std::string> written = Lines();
    for (const Case& c : cases) {
        std::vector<std::string> lines = written;
        lines[0] =
            std::string(c.name) + std::string(26 - std::string(c.name).size(), ' ') + c.version;
        SetLines(lines);
        ClearValues();
        // The copies are taken after ClearValues, so a refused header must leave the -1s in place.
        const paramarray before = md.par;
        const statearray statesBefore = md.stat;
        // The flag is set on every pass, yet it is expected false after both accepted and refused
        // headers.
        md.NeedToSavePar = true;
        if (c.accepted) {
            EXPECT_NO_THROW(Read()) << lines[0];
            EXPECT_EQ(md.par[1].value, 1.0 / 3) << lines[0];
        } else {
            try {
                Read();
                ADD_FAILURE() << "accepted: " << lines[0];
            } catch (const EFileError& e) {
                EXPECT_STREQ(e.what(), msg::ParamIncompatible);
            }
            EXPECT_EQ(md.par, before) << lines[0];
            EXPECT_EQ(md.stat, statesBefore) << lines[0];
        }
        EXPECT_FALSE(md.NeedToSavePar);
    }
}

TEST_F(ParamFileTest, EmptyFileIsRefusedAsIncompatible) {
    // A zero-byte file has no header line at all.
    WriteBytes(path, "");
    EXPECT_THROW(Read(), EFileError);
}

TEST_F(ParamFileTest, FlagsAreTrueWhenTheTrimmedFieldBeginsWithT) {
    struct Case {
        const char* text;
        bool flag;
    } const cases[] = {{"True", true},   {"true", true},   {"T", true},    {"Tx", true},
                       {"  tRUE", true}, {"False", false}, {"yes", false}, {"", false}};
    Write();
    const std::vector<std::string> written = Lines();
    for (const Case& c : cases) {
        std::vector<std::string> lines = written;
        std::string& state = lines[1];
        std::string field(c.text);
        // The text is padded to exactly 25 characters so it replaces one flag field; "" becomes 25
        // blanks.
        field.resize(25, ' ');
        // Offset 78 from 0 is column 79.
        state.replace(78, 25, field);   // HoldConstant, columns 79-103
        state.replace(104, 25, field);  // Reset, columns 105-129
        SetLines(lines);
        Read();
        EXPECT_EQ(md.stat[1].HoldConstant, c.flag) << '"' << c.text << '"';
        EXPECT_EQ(md.stat[1].Reset, c.flag) << '"' << c.text << '"';
    }

    // A state line that ends after its units has empty flag fields.
    std::vector<std::string> lines = written;
    // Keeping the first 77 characters leaves the name, value and units and cuts both flag fields.
    lines[3].resize(77);
    SetLines(lines);
    Read();
    EXPECT_FALSE(md.stat[3].HoldConstant);
    EXPECT_FALSE(md.stat[3].Reset);
}

TEST_F(ParamFileTest, ValuesAreTakenByPositionWhateverTheNames) {
    // The names and units are changed before the write, and the read still places each value by
    // its line order.
    for (int i = 1; i <= 3; ++i) md.stat[i].name = "other state";
    for (int i = 1; i <= 4; ++i) md.par[i].units = "other units";
    Write();
    ClearValues();
    Read();
    EXPECT_EQ(md.stat[2].value, -0.125);
    EXPECT_EQ(md.par[3].value, -2.5e-7);
}

TEST_F(ParamFileTest, ResidualLine) {
    struct Case {
        // The cases show that a residual that parses to zero, in any spelling including -0, is
        // stored as 999. Text after a blank that follows the number is ignored, and leading blanks
        // and a tab are skipped.
        const char* field2;  // from column 27 on
        double resid;        // 0: refused with "Invalid input"
    } const cases[] = {
        {"0", 999},     {"0.0E5", 999}, {"-0", 999}, {"0.25   and then anything", 0.25},
        {"1E-7", 1e-7}, {"  \t42", 42}, {"abc", 0},  {"1,5", 0},
    };
    Write();
    const std::vector<std::string> written = Lines();
    for (const Case& c : cases) {
        std::vector<std::string> lines = written;
        lines.back() = "Total Residual            " + std::string(c.field2);
        SetLines(lines);
        // resid is reset on every pass, so a pass cannot pass on the previous pass's value.
        resid = -1;
        if (c.resid != 0) {
            Read();
            EXPECT_EQ(resid, c.resid) << c.field2;
        } else {
            try {
                Read();
                ADD_FAILURE() << "accepted: " << c.field2;
            } catch (const EInOutError& e) {
                EXPECT_STREQ(e.what(), msg::InvalidInput);
            }
        }
    }
}

TEST_F(ParamFileTest, ResidualMaySitOnTheFollowingLine) {
    Write();
    std::vector<std::string> lines = Lines();
    // The label now stands alone, and the value follows on an extra line after leading blanks.
    lines.back() = "Total Residual";
    lines.push_back("   0.75");
    SetLines(lines);
    Read();
    EXPECT_EQ(resid, 0.75);
}

TEST_F(ParamFileTest, CountMismatchesFailAfterStoringTheLinesBefore) {
    Write(0.5);
    const std::vector<std::string> written = Lines();  // header, 3 states, 4 parameters, residual

    {  // two parameter lines missing
        std::vector<std::string> lines = written;
        // This erases indices 6 and 7, parameters 3 and 4 (header 0, states 1-3, parameters 4-7,
        // residual 8). The residual line then fills parameter 3 and nothing is left for parameter
        // 4.
        lines.erase(lines.begin() + 6, lines.begin() + 8);
        SetLines(lines);
        ClearValues();
        try {
            Read();
            ADD_FAILURE();
        } catch (const EFileError&) {
            // The count mismatch must come out as the base Exception; an EFileError here counts as
            // a failure.
            ADD_FAILURE() << "a count mismatch is a plain exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), msg::ParamCountDiffers);
        }
        EXPECT_EQ(md.stat[1].value, 1000);
        EXPECT_TRUE(md.stat[3].HoldConstant);
        EXPECT_EQ(md.par[1].value, 1.0 / 3);
        EXPECT_EQ(md.par[2].value, 1e20);
        EXPECT_EQ(md.par[3].value, 0.5);  // the residual line, taken as a parameter
        EXPECT_EQ(md.par[4].value, -1);
    }
    {  // one parameter line missing: the residual line is the last parameter
        std::vector<std::string> lines = written;
        // With parameter 4's line gone, the residual line is read as parameter 4. No residual line
        // remains, so the read fails with InvalidInput.
        lines.erase(lines.begin() + 7);
        SetLines(lines);
        ClearValues();
        try {
            Read();
            ADD_FAILURE();
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), msg::InvalidInput);
        }
        EXPECT_EQ(md.stat[2].value, -0.125);
        EXPECT_EQ(md.par[3].value, -2.5e-7);
        EXPECT_EQ(md.par[4].value, 0.5);
    }
    {  // the file ends after the last parameter line
        std::vector<std::string> lines = written;
        // Dropping the residual line still lets every parameter be stored before the failure.
        lines.pop_back();
        SetLines(lines);
        ClearValues();
        try {
            Read();
            ADD_FAILURE();
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), msg::InvalidInput);
        }
        EXPECT_EQ(md.par[4].value, 123456.789);
    }
    {  // only the header
        // With only the header, the read fails before any state is stored.
        SetLines({written[0]});
        ClearValues();
        EXPECT_THROW(Read(), Exception);
        EXPECT_EQ(md.stat[1].value, -1);
    }
}

TEST_F(ParamFileTest, ValueThatIsNotANumberNamesTheFieldAsRead) {
    Write();
    const std::vector<std::string> written = Lines();

    std::vector<std::string> lines = written;
    // This puts text over the whole value field of state 2, 0-based columns 26 to 50.
    lines[2].replace(26, 25, "abc                      ");
    SetLines(lines);
    ClearValues();
    try {
        Read();
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        // The 26-character field, its separating blank included.
        EXPECT_STREQ(e.what(), "\"abc                       \" is an invalid float");
    }
    // Values are stored line by line, so the state before the bad line keeps what was read.
    EXPECT_EQ(md.stat[1].value, 1000);  // the line before is stored
    EXPECT_EQ(md.stat[2].value, -1);

    // A blank line after the residual line.
    lines = written;
    // An empty line after the residual line is refused, and its field is quoted as empty.
    lines.push_back("");
    SetLines(lines);
    try {
        Read();
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "\"\" is an invalid float");
    }
}

// A value shifted right runs into the blank that ends its field; read as far
// as the field goes it would be another number (1.0000000000000000E+0 for 1E4).
TEST_F(ParamFileTest, ValueRunningPastItsFieldIsRefusedNamingTheLine) {
    // 10000 is written as 23 characters, 1.0000000000000000E+004, leaving two blanks in its
    // 25-column field. A shift of 2 still fits, while a shift of 3 pushes the last digit into
    // column 52.
    md.stat[2].value = 10000;
    md.par[4].value = 10000;
    Write();
    const std::vector<std::string> written = Lines();
    struct Case {
        std::size_t line;  // from 0
        std::size_t shift;
        bool refused;
    } const cases[] = {{7, 2, false}, {7, 3, true}, {7, 4, true}, {2, 4, true}};
    for (const Case& c : cases) {
        std::vector<std::string> lines = written;
        // Blanks are inserted at 0-based column 26, which moves the value and everything after it
        // to the right.
        lines[c.line].insert(26, c.shift, ' ');
        SetLines(lines);
        ClearValues();
        const std::string expected = "Error reading parameter file. The value on line " +
                                     std::to_string(c.line + 1) + " runs past its field.";
        try {
            Read();
            EXPECT_FALSE(c.refused) << c.line << " shifted " << c.shift;
            EXPECT_EQ(md.par[4].value, 10000);
        } catch (const EFileError& e) {
            EXPECT_TRUE(c.refused) << c.line << " shifted " << c.shift;
            EXPECT_EQ(e.Message(), expected);
        }
    }
}

// A value moved left begins in the blank before its field; read from where the
// field begins it would be another number (1000 typed from column 24 reads as
// its last 0). Text that ends in that blank, such as a long name, is not a value.
TEST_F(ParamFileTest, ValueStartingBeforeItsFieldIsRefusedNamingTheLine) {
    md.stat[2].value = 1000;
    md.par[4].value = 1000;
    Write();
    const std::vector<std::string> written = Lines();
    const auto deleted = [&](std::size_t line, std::size_t blanks) {
        std::vector<std::string> lines = written;
        // Deleting blanks just before column 27 pulls the value and the rest of the line left into
        // the name's blank.
        lines[line].erase(26 - blanks, blanks);
        return lines;
    };
    // The value retyped as "1000" from a column before its field, the units left in place.
    const auto typed = [&](std::size_t line, std::size_t column) {
        std::vector<std::string> lines = written;
        // The 1-based column becomes index column-1. For column 24, "1000" fills indices 23-26, so
        // only its last 0 lies inside the field.
        lines[line].replace(column - 1, 4, "1000");
        // This blanks the rest of the old value up to index 50 while leaving the units in place.
        for (std::size_t c = column + 3; c < 51; ++c) lines[line][c] = ' ';
        return lines;
    };
    const auto longName = [&](std::size_t line) {
        std::vector<std::string> lines = written;
        // A 26-character name fills the blank before the value. The insert then moves the value
        // one column right, and the erase removes a trailing blank of the field so that the units
        // stay in place.
        lines[line].replace(0, 26, std::string(26, 'n'));
        lines[line].insert(26, 1, ' ');
        lines[line].erase(51, 1);
        return lines;
    };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::size_t line;  // from 0
        bool refused;
    };
    const Case cases[] = {
        {"a state's value moved left by 1", deleted(2, 1), 2, true},
        {"a parameter's value moved left by 1", deleted(7, 1), 7, true},
        {"moved left by 2", deleted(7, 2), 7, true},
        {"moved left by 3", deleted(7, 3), 7, true},
        {"typed from column 24", typed(7, 24), 7, true},
        {"typed from column 26", typed(7, 26), 7, true},
        {"typed from its own column", typed(7, 27), 7, false},
        {"a name that fills the blank, the value one column later", longName(7), 7, false},
    };
    for (const Case& c : cases) {
        SetLines(c.lines);
        ClearValues();
        try {
            Read();
            EXPECT_FALSE(c.refused) << c.what;
            EXPECT_EQ(md.par[4].value, 1000) << c.what;
        } catch (const EFileError& e) {
            EXPECT_TRUE(c.refused) << c.what;
            EXPECT_EQ(e.Message(), "Error reading parameter file. The value on line " +
                                       std::to_string(c.line + 1) + " starts before its field.")
                << c.what;
        } catch (const std::exception& e) {
            // Any other exception type counts as a failure for the case.
            ADD_FAILURE() << c.what << ": " << e.what();
        }
    }
}

TEST_F(ParamFileTest, MissingFileIsFileNotFoundAndChangesNothing) {
    // The flag is expected false after the missing-file failure, so the read clears it even when
    // it finds no file.
    md.NeedToSavePar = true;
    const paramarray before = md.par;
    try {
        Read();
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), msg::FileNotFound);
    }
    EXPECT_EQ(md.par, before);
    EXPECT_FALSE(md.NeedToSavePar);
}

TEST_F(ParamFileTest, WriteIntoAMissingFolderFailsAndKeepsTheSaveFlag) {
    md.NeedToSavePar = true;
    // The folder is never created, so the write cannot open its file.
    path = dir.File("no such folder/model.par");
    EXPECT_THROW(Write(), EInOutError);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(md.NeedToSavePar);
}

TEST_F(ParamFileTest, WriteThatFailsPartWayKeepsThePreviousFile) {
    WriteBytes(path, "the user's previous file\r\n");
    md.NeedToSavePar = true;
    // More states than the table holds: the write fails after many lines.
    EXPECT_THROW(WriteParamFile(md, path, 4, md.par, MaxState + 1, md.stat, 0.5), ERangeError);
    EXPECT_EQ(ReadBytes(path), "the user's previous file\r\n");
    // The folder holds only the previous file.
    EXPECT_EQ(dir.EntryCount(), 1);  // no temporary file left behind
    EXPECT_TRUE(md.NeedToSavePar);
}

TEST_F(ParamFileTest, LoadWholeTakesAllOrNothing) {
    Write(0.5);
    std::vector<std::string> lines = Lines();
    // This removes the same two parameter lines as the first count-mismatch case.
    lines.erase(lines.begin() + 6, lines.begin() + 8);
    const std::string truncated = dir.File("truncated.par");
    WriteLines(truncated, lines);

    ClearValues();
    const statearray states = md.stat;
    const paramarray params = md.par;
    double current = 7;
    md.NeedToSavePar = true;
    // Unlike ReadParamFile, which keeps the lines stored before a failure, a failed
    // LoadParamFileWhole leaves the tables, the residual and the save flag as they were.
    EXPECT_THROW(LoadParamFileWhole(md, truncated, current), Exception);
    EXPECT_EQ(md.stat, states);
    EXPECT_EQ(md.par, params);
    EXPECT_EQ(current, 7);
    EXPECT_TRUE(md.NeedToSavePar);  // the edits are still unsaved

    LoadParamFileWhole(md, path, current);
    EXPECT_EQ(md.stat[2].value, -0.125);
    EXPECT_TRUE(md.stat[2].Reset);
    EXPECT_EQ(md.par[4].value, 123456.789);
    EXPECT_EQ(current, 0.5);
    EXPECT_FALSE(md.NeedToSavePar);
}

}  // namespace
}  // namespace simvane
