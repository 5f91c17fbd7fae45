#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "observations.h"
#include "provenance.h"
#include "results.h"
#include "runcontrol.h"
#include "stypes.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// Results columns of the compiled-in model: drivers 1..18, states 19..35,
// model processes 36..90.
constexpr int ColI = 1;     // driver "Average light"
constexpr int ColBC = 19;   // state "Vegetation C"
constexpr int ColEN = 34;   // state "Available N"
constexpr int ColNPP = 53;  // process "Net Primary Prod"

class ObservationsFile : public ::testing::Test {
protected:
    void SetUp() override { Counts(md_); }

    ObservationSet Read(const std::string& content) {
        const std::string name = folder_.File("obs.csv");
        WriteBytes(name, content);
        return ReadObservationsFile(md_, name);
    }

    ModelData md_;
    TempFolder folder_;
};

TEST_F(ObservationsFile, LongFormKeepsNamesAsWrittenWithColumnsAndSd) {
    const ObservationSet set = Read(
        "# forest plot 3\n"
        "time,variable,value,sd\n"
        "\n"
        "2000,Vegetation C,1500,100\n"
        "2000,EN,0.25,\n"
        "2001.5,NPP,-3.5e2,12.5\n"
        "2002,Vegetation C,1600,\n"
        "1999,I,480,\n");
    const ObservationSet expected{{{"Vegetation C", ColBC, TVarType::vtState},
                                   {"EN", ColEN, TVarType::vtState},
                                   {"NPP", ColNPP, TVarType::vtProcess},
                                   {"I", ColI, TVarType::vtDriver}},
                                  {{2000, 1500, 100, 0},
                                   {2000, 0.25, 0, 1},
                                   {2001.5, -350, 12.5, 2},
                                   {2002, 1600, 0, 0},
                                   {1999, 480, 0, 3}}};
    EXPECT_EQ(set, expected);
}

TEST_F(ObservationsFile, LongAndWideFormsGiveTheSameObservations) {
    const ObservationSet longForm = Read(
        "time,variable,value\n"
        "1,BC,100\n"
        "1,EN,0.5\n"
        "2.5,BC,120\n"
        "2.5,NPP,300\n");
    // The wide file names a column that holds no value ("I"): it is no observed variable.
    const ObservationSet wideForm = Read(
        "time,BC,I,EN,NPP\n"
        "1,100,,0.5,\n"
        "2.5,120,,,300\n"
        "3,,,,\n");
    EXPECT_EQ(wideForm, longForm);
    ASSERT_EQ(wideForm.variables.size(), 3u);
    EXPECT_EQ(wideForm.variables[2].label, "NPP");
}

// A table handed over as text reads as the file of that text, refusals included.
TEST_F(ObservationsFile, TextInMemoryReadsAsTheFileOfThatText) {
    const std::string text = "time,variable,value,sd\n1,BC,100,2\n2.5,Net Primary Prod,300,\n";
    EXPECT_EQ(ReadObservationsText(md_, text), Read(text));
    try {
        ReadObservationsText(md_, "time,variable,value\n1,BC,100\n2,XX,1\n");
        ADD_FAILURE();
    } catch (const EObservationsError& e) {
        EXPECT_EQ(e.Line(), 3);
    }
    EXPECT_THROW(ReadObservationsText(md_, ""), EObservationsError);
}

// What spreadsheets write around the same data is read as that data.
TEST_F(ObservationsFile, SpreadsheetExportsReadAsThePlainFile) {
    const ObservationSet plain = Read(
        "time,variable,value,sd\n"
        "1,BC,100,5\n"
        "1,EN,0.5,\n"
        "2.5,BC,120,\n");
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBFtime,variable,value,sd\r\n1,BC,100,5\r\n1,EN,0.5,\r\n2.5,BC,120,\r\n"},
        {"every cell quoted",
         "\"time\",\"variable\",\"value\",\"sd\"\n\"1\",\"BC\",\"100\",\"5\"\n"
         "\"1\",\"EN\",\"0.5\",\"\"\n\"2.5\",\"BC\",\"120\",\"\"\n"},
        {"blanks and trailing empty cells",
         "time, variable, value, sd,,\n 1 , BC , 100 , 5 ,\n1,EN,0.5\n2.5,BC,120,,,\n"},
        {"capitals, comments, empty rows, CR line ends, no end on the last line",
         "# exported\rTime,Variable,Value,SD\r\r,,,\r1,BC,100,5\r  # note\r1,EN,0.5,\r"
         "2.5,BC,1.2E2,"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.content), plain) << c.what;
}

TEST_F(ObservationsFile, RefusedLinesNameTheLineAndTheReason) {
    const std::string utf16("\xFF\xFEt\0i\0m\0e\0\n\0", 12);
    const struct {
        std::string content;
        int line;
        std::string reason;
    } cases[] = {
        {"", 0, msg::ObsNoHeader},
        {"# only a comment\n\n,,\n", 0, msg::ObsNoHeader},
        {"time,variable,value\n# nothing yet\n", 0, msg::ObsNoObservations},
        {"time,BC,EN\n1,,\n", 0, msg::ObsNoObservations},
        {utf16, 1, msg::ObsNotUtf8},
        {"# semicolons\ntime;variable;value\n1;BC;2\n", 2, msg::ObsSeparator},
        {"time\tvariable\tvalue\n", 1, msg::ObsSeparator},
        {"year,BC\n1,2\n", 1, msg::ObsBadHeader},
        {"time,variable,value,sd,note\n", 1, msg::ObsBadHeader},
        {"time,variable,amount\n", 1, msg::ObsBadHeader},
        {"time\n1\n", 1, msg::ObsNoVariableColumn},
        {"time,BC,,EN\n", 1, "column 3 of the header is empty"},
        {"time,BC,Vegetation C\n", 1, "\"Vegetation C\" names the same variable as \"BC\""},
        {"time,BC,Foo\n", 1, "unknown variable \"Foo\""},
        {"# a\n\ntime,variable,value\n1,BC,2\n2,Foo,3\n", 5, "unknown variable \"Foo\""},
        {"time,variable,value\n1,bc,2\n", 2,
         "unknown variable \"bc\"; names and symbols are case-sensitive: \"BC\""},
        {"time,variable,value\n1,dBCdt,2\n", 2,
         "unknown variable \"dBCdt\": derivatives and parameters are not columns of the results"},
        {"time,variable,value\n1,qC,2\n", 2,
         "unknown variable \"qC\": derivatives and parameters are not columns of the results"},
        {"time,variable,value\n1,BC,2\n2,Vegetation C,3\n", 3,
         "\"Vegetation C\" names the same variable as \"BC\" on line 2"},
        {"time,variable,value\n1,BC,1,5\n", 2, msg::ObsExtraCells},
        {"time,variable,value\n1,BC,\"1,5\"\n", 2,
         "the value \"1,5\" is not a number (numbers take a full stop as the decimal point)"},
        {"time,variable,value\n1,BC,abc\n", 2, "the value \"abc\" is not a number"},
        {"time,variable,value\n1,BC,Nan\n", 2, "the value \"Nan\" is not a number"},
        {"time,variable,value\n2005-06-01,BC,3\n", 2, "the time \"2005-06-01\" is not a number"},
        {"time,variable,value\n,BC,3\n", 2, msg::ObsNoTime},
        {"time,variable,value\n1,,3\n", 2, msg::ObsNoVariable},
        {"time,variable,value\n1,BC\n", 2, msg::ObsNoValue},
        {"time,variable,value,sd\n1,BC,3,0\n", 2, msg::ObsSdNotPositive},
        {"time,variable,value,sd\n1,BC,3,-2\n", 2, msg::ObsSdNotPositive},
        {"time,variable,value,sd\n1,BC,3,x\n", 2, "the sd \"x\" is not a number"},
        {"time,variable,value\n1,\"BC,3\n", 2, msg::ObsUnclosedQuote},
        {"time,variable,value\n1,\"BC\"x,3\n", 2, msg::ObsAfterQuote},
        {"time,BC\r\n1,2,3\r\n", 2, msg::ObsExtraCells},
        {"time,BC\n,2\n", 2, msg::ObsNoTime},
        {"time,BC,EN\n1,,x\n", 2, "the value \"x\" is not a number"},
    };
    for (const auto& c : cases) {
        try {
            Read(c.content);
            ADD_FAILURE() << "accepted: " << c.content;
        } catch (const EObservationsError& e) {
            EXPECT_EQ(e.Line(), c.line) << c.content;
            EXPECT_EQ(e.Reason(), c.reason) << c.content;
        }
    }
}

TEST_F(ObservationsFile, MessageNamesTheFileAndLine) {
    try {
        Read("time,variable,value\n1,Foo,2\n");
        FAIL();
    } catch (const EFileError& e) {
        EXPECT_STREQ(e.what(), "Observations file, line 2: unknown variable \"Foo\"");
    }
    try {
        Read("time,BC\n");
        FAIL();
    } catch (const EFileError& e) {
        EXPECT_STREQ(e.what(), "Observations file: the file holds no observations");
    }
    EXPECT_THROW(ReadObservationsFile(md_, folder_.File("none.csv")), EInOutError);
}

TEST_F(ObservationsFile, LinesUpTo1MiBAreRead) {
    const std::string longest = "#" + std::string(MaxObservationLine - 1, 'x');
    EXPECT_EQ(Read(longest + "\ntime,BC\n1,2\n").points.size(), 1u);
    try {
        Read("time,BC\n1,2\n" + longest + "x\n2,3\n");
        FAIL();
    } catch (const EObservationsError& e) {
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(e.Reason(), msg::ObsLineTooLong);
    }
}

// Every results column is found by its catalogue name and by its symbol.
TEST_F(ObservationsFile, EveryResultsColumnIsFoundByNameAndSymbol) {
    ResultsStore store;
    store.Layout(md_);
    std::string nameHeader = "time", symbolHeader = "time";
    std::vector<int> columns;
    for (int i = 1; i <= md_.ModelDef.numdrive; ++i) symbolHeader += "," + md_.drive[i].symbol;
    for (int i = 1; i <= md_.ModelDef.numstate; ++i) symbolHeader += "," + md_.stat[i].symbol;
    for (int i = md_.ModelDef.numstate + 1; i <= md_.ModelDef.numprocess; ++i)
        symbolHeader += "," + md_.proc[i].symbol;
    std::string row = "1";
    for (int c = 1; c < store.ColCount(); ++c) {
        nameHeader += "," + store.HeaderCell(c, 1);
        row += ",1";
        columns.push_back(c);
    }
    EXPECT_EQ(ObservedColumns(Read(nameHeader + "\n" + row + "\n")), columns);
    EXPECT_EQ(ObservedColumns(Read(symbolHeader + "\n" + row + "\n")), columns);
}

// ---------------------------------------------------------------------------
// The model side and the fit.

// A small fixture worked by hand: rows at times 0, 2 and 4 of three columns.
//   BC  (state):   2, 4, 12
//   NPP (process): 10, -999 (not computed), 30
//   I   (driver):  1, -999, 3
ObservationSet HandSet() {
    return {{{"BC", ColBC, TVarType::vtState},
             {"NPP", ColNPP, TVarType::vtProcess},
             {"light", ColI, TVarType::vtDriver}},
            {// BC: model 3 (halfway), 4 (at a row), 8 (halfway); two outside the run
             {1, 2, 1, 0},
             {2, 4, 2, 0},
             {3, 6, 0.5, 0},
             {-1, 5, 0, 0},
             {5, 1, 0, 0},
             // NPP: model 10 and 30; at and next to the uncomputed row left out
             {0, 11, 0, 1},
             {1, 19, 0, 1},
             {2, 19, 0, 1},
             {4, 27, 3, 1},
             // I: equal observations; the driver's -999 is a value like any other
             {0, 5, 0, 2},
             {2, 5, 0, 2},
             {4, 5, 0, 2}}};
}

ModelTrack HandTrack(const std::vector<int>& columns) {
    ModelTrack track(columns);
    const double rows[3][4] = {{0, 2, 10, 1}, {2, 4, MissingValue, MissingValue}, {4, 12, 30, 3}};
    for (const auto& r : rows) track.Offer(r[0], r + 1);
    return track;
}

TEST(FitStatistics, MatchValuesWorkedByHand) {
    const ObservationSet obs = HandSet();
    const std::vector<FitStats> fit = ComputeFit(obs, HandTrack(ObservedColumns(obs)));
    ASSERT_EQ(fit.size(), 3u);
    const double tol = 1e-14;

    // BC: pairs (2,3) (4,4) (6,8); residuals 1, 0, 2.
    EXPECT_EQ(fit[0].n, 3);
    EXPECT_EQ(fit[0].outside, 2);
    EXPECT_EQ(fit[0].notComputed, 0);
    EXPECT_NEAR(fit[0].bias, 1.0, tol);
    EXPECT_NEAR(fit[0].rmse, std::sqrt(5.0 / 3.0), tol);
    EXPECT_NEAR(fit[0].nrmse, std::sqrt(5.0 / 3.0) / 4.0, tol);
    EXPECT_NEAR(fit[0].nse, 1.0 - 5.0 / 8.0, tol);
    EXPECT_NEAR(fit[0].r2, 100.0 / 112.0, tol);

    // NPP: pairs (11,10) (27,30); residuals -1, 3.
    EXPECT_EQ(fit[1].n, 2);
    EXPECT_EQ(fit[1].outside, 0);
    EXPECT_EQ(fit[1].notComputed, 2);
    EXPECT_NEAR(fit[1].bias, 1.0, tol);
    EXPECT_NEAR(fit[1].rmse, std::sqrt(5.0), tol);
    EXPECT_NEAR(fit[1].nrmse, std::sqrt(5.0) / 16.0, tol);
    EXPECT_NEAR(fit[1].nse, 1.0 - 10.0 / 128.0, tol);
    EXPECT_NEAR(fit[1].r2, 1.0, tol);

    // I: pairs (5,1) (5,-999) (5,3); no spread in the observations.
    EXPECT_EQ(fit[2].n, 3);
    EXPECT_EQ(fit[2].notComputed, 0);
    EXPECT_NEAR(fit[2].bias, -1010.0 / 3.0, tol);
    EXPECT_NEAR(fit[2].rmse, std::sqrt(1008036.0 / 3.0), tol);
    EXPECT_TRUE(std::isnan(fit[2].nrmse));
    EXPECT_TRUE(std::isnan(fit[2].nse));
    EXPECT_TRUE(std::isnan(fit[2].r2));
}

TEST(FitStatistics, UndefinedStatisticsAreNaN) {
    ModelTrack track({ColBC});
    const double values[] = {0.1, 0.1, 0.1, 7};
    for (int r = 0; r < 4; ++r) track.Offer(r, &values[r]);
    const ObservedVariable bc{"BC", ColBC, TVarType::vtState};
    const struct {
        const char* what;
        std::vector<Observation> points;
        bool biasRmse, nrmse, nse, r2;
    } cases[] = {
        {"no observation in the run", {{-1, 1, 0, 0}, {9, 1, 0, 0}}, false, false, false, false},
        {"one observation", {{1, 1, 0, 0}}, true, false, false, false},
        {"equal observations that do not sum exactly",
         {{0, 0.1, 0, 0}, {1, 0.1, 0, 0}, {3, 0.1, 0, 0}},
         true,
         false,
         false,
         false},
        {"a model without spread",
         {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 4, 0, 0}},
         true,
         true,
         true,
         false},
    };
    for (const auto& c : cases) {
        const FitStats s = ComputeFit(ObservationSet{{bc}, c.points}, track)[0];
        EXPECT_EQ(!std::isnan(s.bias), c.biasRmse) << c.what;
        EXPECT_EQ(!std::isnan(s.rmse), c.biasRmse) << c.what;
        EXPECT_EQ(!std::isnan(s.nrmse), c.nrmse) << c.what;
        EXPECT_EQ(!std::isnan(s.nse), c.nse) << c.what;
        EXPECT_EQ(!std::isnan(s.r2), c.r2) << c.what;
    }
}

TEST(FitObjective, WeighsBySdOrByTheVariablesVariance) {
    ObservationSet obs = HandSet();
    obs.variables.pop_back();  // the driver's equal observations have no variance
    obs.points.resize(obs.points.size() - 3);
    const FitObjective objective(obs, HandTrack(ObservedColumns(obs)));
    const ObjectiveValue v = objective.Evaluate(HandTrack(objective.Columns()));
    // BC: 1/1 * 1 + 1/4 * 0 + 1/0.25 * 4 = 17.
    // NPP: values 11, 19, 19, 27: mean 19, variance 128 / 4 = 32; the residual -1
    // without sd weighs 1/32, the residual 3 with sd 3 weighs 1/9.
    EXPECT_DOUBLE_EQ(v.value, 17.0 + 1.0 / 32.0 + 1.0);
    EXPECT_EQ(v.used, 5);
    EXPECT_EQ(v.outside, 2);
    EXPECT_EQ(v.notComputed, 2);

    // The residuals sqrt(w) * (m - o), one per observation in time order, 0 for
    // those left out: times -1 (BC outside), 0 (NPP), 1 (BC, NPP not computed),
    // 2 (BC exact, NPP not computed), 3 (BC), 4 (NPP), 5 (BC outside).
    std::vector<double> residuals{99};
    const ObjectiveValue same = objective.Evaluate(HandTrack(objective.Columns()), &residuals);
    EXPECT_EQ(same.value, v.value);
    const std::vector<double> expected = {0, -1 / std::sqrt(32.0), 1, 0, 0, 0, 4, 1, 0};
    ASSERT_EQ(residuals.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(residuals[i], expected[i], 1e-15) << i;
}

TEST(FitObjective, RefusesAVariableWithoutSdOrSpread) {
    try {
        FitObjective objective(HandSet(), HandTrack(ObservedColumns(HandSet())));
        FAIL();
    } catch (const EObservationsError& e) {
        EXPECT_EQ(e.Line(), 0);
        EXPECT_EQ(e.Reason(), "\"light\"" + std::string(msg::ObsNoSpread));
    }
    // With an sd on each, equal observations are fine.
    ObservationSet obs = HandSet();
    for (Observation& p : obs.points) p.sd = 1;
    EXPECT_NO_THROW((FitObjective{obs, HandTrack(ObservedColumns(obs))}));
}

// Without an sd an observation weighs 1 / the variance of its variable's
// observations that count: those within the run's times, the only ones ever
// compared. One far outside the run would otherwise set every weight.
TEST(FitObjective, WeighsByTheVarianceOfTheObservationsWithinTheRun) {
    const ObservedVariable bc{"BC", ColBC, TVarType::vtState};
    const ModelTrack track = HandTrack({ColBC});  // rows at 0, 2, 4: BC 2, 4, 12
    // Within the run: 3 and 5 against the model's 2 and 12; variance 1.
    const ObservationSet obs{{bc}, {{0, 3, 0, 0}, {4, 5, 0, 0}, {-1, 1000, 0, 0}, {9, -400, 0, 0}}};
    const ObjectiveValue v = FitObjective(obs, track).Evaluate(track);
    EXPECT_EQ(v.used, 2);
    EXPECT_EQ(v.outside, 2);
    EXPECT_DOUBLE_EQ(v.value, 1.0 + 49.0);

    // Equal within the run, and only the observations outside differ: no
    // variance to weigh by.
    const ObservationSet flat{{bc}, {{0, 3, 0, 0}, {4, 3, 0, 0}, {9, 7, 0, 0}}};
    EXPECT_THROW(FitObjective(flat, track), EObservationsError);
    // All outside: nothing is compared, nothing to weigh.
    const ObservationSet none{{bc}, {{-2, 3, 0, 0}, {7, 3, 0, 0}}};
    EXPECT_EQ(FitObjective(none, track).Evaluate(track).used, 0);
}

TEST(FitObjective, TrackOfNeededRowsGivesTheSameValue) {
    const ObservationSet obs{
        {{"BC", ColBC, TVarType::vtState}, {"NPP", ColNPP, TVarType::vtProcess}},
        {{2.5, 10, 0, 0},
         {10, 30, 0, 0},
         {10, 35, 0, 1},
         {50.25, 100, 0, 0},
         {-3, 1, 0, 0},
         {100, 190, 0, 1},
         {150, 1, 0, 1},
         {70.5, 140, 0, 1}}};
    ModelTrack all = MakeFitTrack(obs, false);
    ModelTrack needed = MakeFitTrack(obs, true);
    std::optional<FitObjective> objective;
    for (int pass = 0; pass < 2; ++pass) {  // the second run reuses the tracks
        all.Clear();
        needed.Clear();
        for (int r = 0; r <= 100; ++r) {
            const double values[2] = {r * 2.0 + 0.25 * pass, r == 71 ? MissingValue : r * 1.5};
            all.Offer(r, values);
            needed.Offer(r, values);
        }
        // Rows 2, 3; 10; 50, 51; 70, 71; 100.
        EXPECT_EQ(needed.Rows(), 8);
        // The weights of either track's run are the same.
        if (!objective) {
            objective.emplace(obs, needed);
            const FitObjective fromAll(obs, all);
            EXPECT_EQ(fromAll.Evaluate(all).value, objective->Evaluate(all).value);
        }
        const ObjectiveValue a = objective->Evaluate(all);
        const ObjectiveValue b = objective->Evaluate(needed);
        EXPECT_EQ(a.value, b.value);
        EXPECT_GT(a.value, 0);
        EXPECT_EQ(b.used, 5);
        EXPECT_EQ(b.outside, 2);
        EXPECT_EQ(b.notComputed, 1);
    }
}

TEST(ModelTrackTest, RefusesTimesThatDoNotIncreaseAndOtherColumns) {
    ModelTrack track({ColBC});
    const double v = 1;
    track.Offer(1, &v);
    EXPECT_THROW(track.Offer(1, &v), Exception);
    const ObservationSet obs{{{"EN", ColEN, TVarType::vtState}}, {{1, 1, 1, 0}}};
    EXPECT_THROW(ComputeFit(obs, track), Exception);
    EXPECT_THROW(FitObjective(obs, track), Exception);
}

// The track reads the results store's columns as the store lays them out,
// whether it takes a finished store or the tables row by row during a run,
// and places each row at the model time whose states it holds.
TEST(ModelTrackTest, ReadsTheStoreAsARunOffersItsRows) {
    ModelData md;
    Counts(md);
    md.OutFilename = "unused.out";
    ResultsStore store;
    store.Layout(md);
    store.rowTimes = {1, 0.5, true};  // a run from 1 with a time step of 0.5
    const std::vector<int> columns{ColNPP, ColI, ColBC, ColEN};
    ModelTrack fromRun(columns);
    // The starting row, labelled 0, holds the states at 1; the rows labelled
    // 1 and 1.5 those at the ends of their steps.
    const double labels[] = {0, 1, 1.5}, times[] = {1, 1.5, 2};
    for (int r = 0; r < 3; ++r) {
        md.drive[1].value = 100 + r;
        md.stat[1].value = 200 + r;
        md.stat[16].value = 300 + r;
        md.proc[35].value = 400 + r;
        store.StoreResults(md, labels[r], md.drive, md.stat, md.proc);
        fromRun.Offer(md, times[r], md.drive, md.stat, md.proc);
    }
    ModelTrack fromStore(columns);
    fromStore.FillFromResults(store);
    ASSERT_EQ(fromStore.Rows(), 3);
    ASSERT_EQ(fromRun.Rows(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(fromStore.Time(r), times[r]);
        const double expected[] = {400.0 + r, 100.0 + r, 200.0 + r, 300.0 + r};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fromStore.Value(k, r), expected[k]);
            EXPECT_EQ(fromRun.Value(k, r), expected[k]);
        }
    }
    const ObservationSet obs{{{"Available N", ColEN, TVarType::vtState}}, {{1.75, 301, 0, 0}}};
    const FitStats s = ComputeFit(obs, store)[0];
    EXPECT_EQ(s.n, 1);
    EXPECT_DOUBLE_EQ(s.bias, 0.5);
}

// A row holds the states one time step after its label; the starting row,
// labelled one time unit before the start, those at the start. The times
// come from the step counter, as the run's own.
TEST(RowTimesTest, GiveTheModelTimeOfTheStatesARowHolds) {
    const RowTimes tenth{1, 0.1, true}, unknown{};
    const struct {
        RowTimes rows;
        double label, time;
    } cases[] = {
        {tenth, 0, 1},    // the starting row
        {tenth, 1, 1.1},  // the first step
        {tenth, 1 + 9 * 0.1, 1 + 10 * 0.1},
        {tenth, 1 + 99 * 0.1, 1 + 100 * 0.1},
        {{0, 2, true}, -1, 0},
        {{0, 2, true}, 4, 6},
        {unknown, 0, 1},  // no run known: the label plus the default step
        {unknown, 9.5, 10.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rows.ModelTime(c.label), c.time) << c.label << " step " << c.rows.step;
}

// The fit of a loaded output file takes its rows at the model times that its
// run description records; without one, at their labels plus 1.
TEST(FitOfAnOutputFile, TakesItsRowsAtTheModelTimesOfItsRunDescription) {
    TempFolder folder;
    ModelData md;
    InitModelData(md);
    double resid = 0;
    LoadParamFileWhole(md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
    md.DriverFilename = std::string(SIMVANE_EXAMPLES) + "/constant.drr";
    md.OutFilename = folder.File("half.out");
    md.time_start = 1;
    md.time_stop = 20;
    TRunOptions& ro = md.options.RunOptions;
    ro.Time_step = ro.OutputStep = ro.DiscreteStep = 0.5;
    ResultsStore results;
    results.Layout(md);
    RunController run(md, results);
    RunObserver quiet;
    run.BtnRunClick(quiet);
    const std::string sidecar = WriteRunSidecar(md, run, results, resid);
    EXPECT_EQ(results.rowTimes, (RowTimes{1, 0.5, true}));

    ResultsStore loaded;
    loaded.Layout(md);
    loaded.LoadOutputFile(md, md.OutFilename);
    EXPECT_EQ(loaded.rowTimes, results.rowTimes);
    // The starting row (label 0) holds BC at 1, the row labelled 9.5 BC at 10.
    ASSERT_EQ(loaded.CellDouble(0, FirstRow + 1), 1);
    ASSERT_EQ(loaded.CellDouble(0, FirstRow + 18), 9.5);
    const ObservationSet obs{{{"BC", ColBC, TVarType::vtState}},
                             {{1, loaded.CellDouble(ColBC, FirstRow), 0, 0},
                              {10, loaded.CellDouble(ColBC, FirstRow + 18), 0, 0}}};
    EXPECT_EQ(ComputeFit(obs, loaded)[0].rmse, 0);

    // An unreadable description, or none: the labels plus 1.
    for (const bool garbled : {true, false}) {
        if (garbled)
            WriteBytes(sidecar, "{");
        else
            std::filesystem::remove(sidecar);
        loaded.LoadOutputFile(md, md.OutFilename);
        EXPECT_EQ(loaded.rowTimes, RowTimes{}) << garbled;
        EXPECT_GT(ComputeFit(obs, loaded)[0].rmse, 0) << garbled;
    }
}

}  // namespace
}  // namespace simvane
