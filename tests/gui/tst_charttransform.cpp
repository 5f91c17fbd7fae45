// The chart's values from the results, without a window: "Plot values as"
// against the first row in memory, the faults that end an update, the kept
// runs' unchecked values and differences, the observations' points, and the
// y axis title that says what is plotted.
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "charttransform.h"
#include "comparison.h"
#include "modeldata.h"
#include "numtext.h"
#include "observations.h"
#include "results.h"
#include "testmain.h"

// Lets PlotValues serve as a data-table column, so QTest::addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(PlotValues)

namespace {

// Marks an observation's missing standard deviation and its missing value in the observation set
// below.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A results store holding `rows` (a time, then the values of the columns
// `column` is given for; every other column 1).
struct Store {
    // Holds the rows.out file that Load writes; by default QTemporaryDir removes it when the Store
    // goes.
    QTemporaryDir dir;
    simvane::ModelData md;
    simvane::ResultsStore results;

    // The model data is filled first because Layout is given it to lay out the store's columns.
    Store() {
        simvane::InitModelData(md);
        results.Layout(md);
    }

    // Each row: its time and the value of column `column`.
    void Load(int column, const std::vector<std::pair<double, double>>& rows) {
        std::string text;
        // Rows 1 up to FirstRow - 1 are copied from the store's own cells. That way the written
        // file carries the header the layout expects, with cells joined by ", " and each line
        // ended by CRLF.
        for (int row = 1; row < simvane::FirstRow; ++row) {
            for (int c = 0; c < results.ColCount(); ++c) {
                if (c > 0) text += ", ";
                text += results.Cell(c, row);
            }
            text += "\r\n";
        }
        // Column 0 takes the time and column `column` takes the value; every other column gets 1.
        // All are formatted with md.numfmt so the load reads them back in the same number format.
        // For example, Load(5, {{10, 4}}) writes a row whose column 0 is 10, column 5 is 4 and the
        // rest are 1.
        for (const auto& [time, value] : rows) {
            text += simvane::FormatGeneral(time, simvane::TimeDigits, md.numfmt);
            for (int c = 1; c < results.ColCount(); ++c) {
                text += ", ";
                text += simvane::FormatGeneral(c == column ? value : 1.0, simvane::ValueDigits,
                                               md.numfmt);
            }
            text += "\r\n";
        }
        const std::string name = dir.filePath("rows.out").toStdString();
        // The file is opened in binary mode, so the written "\r\n" endings reach the file
        // untranslated. The temporary stream flushes and closes at the end of this statement,
        // before LoadOutputFile reads the file.
        std::ofstream(name, std::ios::binary) << text;
        results.LoadOutputFile(md, name);
    }
};

}  // namespace

class TestChartTransform : public QObject {
    Q_OBJECT
private slots:
    // Each row gives y, the first row's y0 and the expected result: y for Actual, y / y0 for
    // Relative and y - y0 for Cumulative. With 5 and 2 these are 5, 2.5 and 3. The last row shows
    // that Actual gives 0 from 0 and 0 without dividing.
    void aValueIsPlottedAgainstTheFirstRow_data() {
        QTest::addColumn<PlotValues>("how");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("y0");
        QTest::addColumn<double>("plotted");
        QTest::newRow("actual") << PlotValues::Actual << 5.0 << 2.0 << 5.0;
        QTest::newRow("relative") << PlotValues::Relative << 5.0 << 2.0 << 2.5;
        QTest::newRow("cumulative") << PlotValues::Cumulative << 5.0 << 2.0 << 3.0;
        QTest::newRow("relative, first row") << PlotValues::Relative << 2.0 << 2.0 << 1.0;
        QTest::newRow("cumulative, first row") << PlotValues::Cumulative << 2.0 << 2.0 << 0.0;
        QTest::newRow("cumulative from 0") << PlotValues::Cumulative << 3.0 << 0.0 << 3.0;
        QTest::newRow("actual 0 / 0 is no division") << PlotValues::Actual << 0.0 << 0.0 << 0.0;
    }
    void aValueIsPlottedAgainstTheFirstRow() {
        QFETCH(PlotValues, how);
        QFETCH(double, y);
        QFETCH(double, y0);
        QFETCH(double, plotted);
        QCOMPARE(PlottedValue(y, y0, how), plotted);
    }

    // A relative change from 0 ends the chart's update with the model's
    // arithmetic error, as the output window reports it.
    void aFaultOfTheChangeIsRaised_data() {
        // 1e300 / 1e-300 is 1e600 and 1.7e308 - (-1.7e308) is 3.4e308; both pass the double limit
        // of about 1.8e308, so both must report overflow.
        QTest::addColumn<PlotValues>("how");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("y0");
        QTest::addColumn<QString>("message");
        QTest::newRow("0 / 0") << PlotValues::Relative << 0.0 << 0.0
                               << "Invalid floating point operation";
        QTest::newRow("3 / 0") << PlotValues::Relative << 3.0 << 0.0 << "Division by zero";
        QTest::newRow("overflow") << PlotValues::Relative << 1e300 << 1e-300
                                  << "Floating point overflow";
        QTest::newRow("overflow of a difference")
            << PlotValues::Cumulative << 1.7e308 << -1.7e308 << "Floating point overflow";
    }
    void aFaultOfTheChangeIsRaised() {
        QFETCH(PlotValues, how);
        QFETCH(double, y);
        QFETCH(double, y0);
        QFETCH(QString, message);
        // QFAIL runs only when PlottedValue returns normally. Any other exception type leaves this
        // catch and fails the test too.
        try {
            PlottedValue(y, y0, how);
            QFAIL("no error raised");
        } catch (const simvane::EMathError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // The series' values from the first row in memory; the x values are read
    // by the first series and taken as they are by the next.
    void aSeriesIsReadFromTheRowsInMemory() {
        Store s;
        const int column = 5;
        // Column 5 holds 4, 6 and 2. Relative to the first row's 4 these are 1, 1.5 and 0.5, and
        // the empty xs is filled with the times 10, 11 and 12.
        s.Load(column, {{10, 4}, {11, 6}, {12, 2}});
        std::vector<double> xs;
        QCOMPARE(SeriesValues(s.results, 0, column, PlotValues::Relative, s.md.numfmt, xs),
                 (std::vector<double>{1, 1.5, 0.5}));
        QCOMPARE(xs, (std::vector<double>{10, 11, 12}));
        // Non-empty x values are left as they are. The cumulative call gives 4-4, 6-4 and 2-4,
        // that is 0, 2 and -2.
        std::vector<double> taken = {-1, -2, -3};
        QCOMPARE(SeriesValues(s.results, 0, column, PlotValues::Cumulative, s.md.numfmt, taken),
                 (std::vector<double>{0, 2, -2}));
        QCOMPARE(taken, (std::vector<double>{-1, -2, -3}));
    }

    // A series whose first value is 0 fails at its first row, after reading
    // that row's x only.
    void aSeriesFromZeroFailsAtItsFirstRow() {
        Store s;
        const int column = 7;
        // The first value is 0, so the relative change 0 / 0 raises EInvalidOp. This matches the
        // "0 / 0" row of the fault test.
        s.Load(column, {{1, 0}, {2, 5}});
        std::vector<double> xs;
        QVERIFY_THROWS_EXCEPTION(
            simvane::EInvalidOp,
            SeriesValues(s.results, 0, column, PlotValues::Relative, s.md.numfmt, xs));
        // Only the first row's time was appended before the throw, so the second row was never
        // read.
        QCOMPARE(xs, std::vector<double>{1});
    }

    // A kept run's values are not checked: a relative change from 0 gives
    // values that draw nothing, and the other runs are still drawn.
    void aKeptRunsColumnIsUnchecked() {
        Store s;
        const int column = 3;
        // Relative to the first value 0, the rows give 0/0 (NaN) and 5/0 (infinity) instead of
        // raising. The cumulative change from 0 keeps the values 0, 5 and 0.
        s.Load(column, {{1, 0}, {2, 5}, {3, 0}});
        const std::vector<double> relative =
            RunColumnValues(s.results, column, PlotValues::Relative, s.md.numfmt);
        QCOMPARE(relative.size(), std::size_t{3});
        QVERIFY(std::isnan(relative[0]));
        QVERIFY(std::isinf(relative[1]));
        QCOMPARE(RunColumnValues(s.results, column, PlotValues::Cumulative, s.md.numfmt),
                 (std::vector<double>{0, 5, 0}));
        // Column 0 is the time column, so its actual values are the times 1, 2 and 3.
        QCOMPARE(RunColumnValues(s.results, 0, PlotValues::Actual, s.md.numfmt),
                 (std::vector<double>{1, 2, 3}));
    }

    void aDifferenceIsTakenAtTheTimesBothRunsHold() {
        simvane::TimeMatch match;
        // Each pair joins an index of the first run with an index of the second. Index 1 of the
        // first run and index 0 of the second are left unmatched, so the 100 is never used.
        match.pairs = {{0, 1}, {2, 2}};
        // Traced through: pair (0, 1) gives x 10 and y 1 - 0.5 = 0.5, and pair (2, 2) gives x 30
        // and y 3 - 1 = 2. The x comes from the first run's index, and the y is the first run's
        // value less the second's.
        const std::vector<ChartXY> points =
            DifferencePoints({10, 20, 30}, {1, 2, 3}, {100, 0.5, 1}, match);
        QCOMPARE(points.size(), std::size_t{2});
        QCOMPARE(points[0].x, 10.0);
        QCOMPARE(points[0].y, 0.5);
        QCOMPARE(points[1].x, 30.0);
        QCOMPARE(points[1].y, 2.0);
    }

    // One variable's observations, changed as the series they observe, in time order.
    void observationsFollowTheirSeries_data() {
        QTest::addColumn<PlotValues>("how");
        QTest::addColumn<double>("y0");
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("sds");
        // Variable 0: (3, 8, sd 2), (1, 4, no sd), (3, 6, sd NaN), (2, NaN); variable 1 at time 0.
        QTest::newRow("actual") << PlotValues::Actual << -2.0 << QList<double>{1, 3, 3}
                                << QList<double>{4, 8, 6} << QList<double>{0, 2, 0};
        // Divided by -2, the values 4, 8 and 6 become -2, -4 and -3. The sd of 2 becomes 1, not
        // -1, so sds are divided by the size of y0.
        QTest::newRow("relative to a negative y0")
            << PlotValues::Relative << -2.0 << QList<double>{1, 3, 3} << QList<double>{-2, -4, -3}
            << QList<double>{0, 1, 0};
        // Against y0 = -2, each value gains 2, while the sd stays 2.
        QTest::newRow("cumulative") << PlotValues::Cumulative << -2.0 << QList<double>{1, 3, 3}
                                    << QList<double>{6, 10, 8} << QList<double>{0, 2, 0};
        // A y0 of 0 gives no points at all rather than raising.
        QTest::newRow("relative to 0 leaves every point out")
            << PlotValues::Relative << 0.0 << QList<double>{} << QList<double>{} << QList<double>{};
    }
    void observationsFollowTheirSeries() {
        QFETCH(PlotValues, how);
        QFETCH(double, y0);
        QFETCH(QList<double>, times);
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, sds);
        simvane::ObservationSet obs;
        obs.variables.resize(2);
        // Each point is {time, value, sd, variable}. Variable 0's points are sorted by time,
        // keeping 8 before 6 at the tied time 3. Its NaN sd shows as 0, and the point at time 2
        // with no value is dropped, as is variable 1's point.
        obs.points = {{3, 8, 2, 0}, {0, 1, 0, 1}, {1, 4, 0, 0}, {3, 6, NaN, 0}, {2, NaN, 0, 0}};
        const std::vector<ObservedPoint> points = ObservedPoints(obs, 0, y0, how);
        QList<double> gotTimes, gotValues, gotSds;
        for (const ObservedPoint& p : points) {
            gotTimes << p.time;
            gotValues << p.value;
            gotSds << p.sd;
        }
        QCOMPARE(gotTimes, times);
        QCOMPARE(gotValues, values);
        QCOMPARE(gotSds, sds);
    }

    // The y axis title in each mode: one series named, several not; the unit
    // kept except for a ratio; the difference naming its runs.
    void theYAxisTitleSaysWhatIsPlotted_data() {
        QTest::addColumn<QStringList>("series");
        QTest::addColumn<PlotValues>("how");
        QTest::addColumn<bool>("runsDrawn");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QStringList>("differences");
        QTest::addColumn<QString>("title");
        const QStringList one{"Vegetation C"}, two{"Available N", "Vegetation C"};
        const QString minus = QString::fromUtf8("\u2212");
        // With no runs drawn, an actual value gets no title even for one series.
        QTest::newRow("actual: none")
            << one << PlotValues::Actual << false << "" << QStringList{} << "";
        // With runs drawn, the title is just the unit.
        QTest::newRow("actual with runs: the unit")
            << two << PlotValues::Actual << true << "" << QStringList{} << "g C m-2";
        QTest::newRow("nothing plotted")
            << QStringList{} << PlotValues::Relative << false << "" << QStringList{} << "";
        QTest::newRow("relative, one series")
            << one << PlotValues::Relative << false << "" << QStringList{}
            << "Vegetation C, relative change (y/y0)";
        QTest::newRow("relative, two series") << two << PlotValues::Relative << true << ""
                                              << QStringList{} << "Relative change (y/y0)";
        QTest::newRow("cumulative, one series")
            << one << PlotValues::Cumulative << false << "" << QStringList{}
            << "Vegetation C, cumulative change (y " + minus + " y0) [g C m-2]";
        QTest::newRow("cumulative, two series")
            << two << PlotValues::Cumulative << false << "" << QStringList{}
            << "Cumulative change (y " + minus + " y0) [g C m-2]";
        QTest::newRow("difference of one run")
            << one << PlotValues::Actual << true << "Run 1" << QStringList{"Run 3"}
            << "Vegetation C, Run 3 " + minus + " Run 1 [g C m-2]";
        QTest::newRow("difference of two runs, two series")
            << two << PlotValues::Actual << true << "baseline" << QStringList{"Run 3", "Run 2"}
            << "Difference from baseline [g C m-2]";
        // A difference of relative changes names the mode and the runs but carries no unit.
        QTest::newRow("difference of relative changes")
            << one << PlotValues::Relative << true << "Run 1" << QStringList{"Run 3"}
            << "Vegetation C, relative change (y/y0), Run 3 " + minus + " Run 1";
    }
    void theYAxisTitleSaysWhatIsPlotted() {
        QFETCH(QStringList, series);
        QFETCH(PlotValues, how);
        QFETCH(bool, runsDrawn);
        QFETCH(QString, reference);
        QFETCH(QStringList, differences);
        QFETCH(QString, title);
        // Every row uses the same unit, so the bracketed "[g C m-2]" in the expected titles comes
        // from here.
        PlottedQuantity q;
        for (const QString& s : series) q.series.push_back(s.toStdString());
        q.unit = "g C m-2";
        q.how = how;
        q.runsDrawn = runsDrawn;
        q.reference = reference.toStdString();
        for (const QString& d : differences) q.differences.push_back(d.toStdString());
        QCOMPARE(QString::fromStdString(YAxisTitle(q)), title);
        // The same check runs for every row: DifferenceName joins the series and the two runs with
        // the minus sign.
        QCOMPARE(QString::fromStdString(DifferenceName("Vegetation C", "Run 3", "Run 1")),
                 QString::fromUtf8("Vegetation C, Run 3 \u2212 Run 1"));
    }
};

SIMVANE_GUI_TEST_MAIN(TestChartTransform)
#include "tst_charttransform.moc"
