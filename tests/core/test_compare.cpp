// Comparing two runs: rows matched by time and the differences of a column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "comparison.h"

namespace simvane {
namespace {

// NaN and infinity test how unordered and unbounded values are matched and compared.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// In "interleaved", times 2 and 4 are shared, giving pairs (1,1) and (2,3). That leaves 0 only in
// a, and 1 and 3 only in b. Pairs are listed in time order with the original row indices.
TEST(MatchTimes, PairsEqualTimesInTimeOrderAndCountTheRest) {
    struct Case {
        const char* what;
        std::vector<double> a, b;
        Pairs pairs;
        std::size_t onlyInA, onlyInB;
    };
    const Case cases[] = {
        {"same times", {0, 1, 2}, {0, 1, 2}, {{0, 0}, {1, 1}, {2, 2}}, 0, 0},
        {"one run longer", {0, 1, 2, 3}, {0, 1}, {{0, 0}, {1, 1}}, 2, 0},
        {"interleaved", {0, 2, 4}, {1, 2, 3, 4}, {{1, 1}, {2, 3}}, 1, 2},
        {"rows out of order", {2, 0, 1}, {0, 1, 2}, {{1, 0}, {2, 1}, {0, 2}}, 0, 0},
        // A repeated time (a run's last step kept after its last output row)
        // meets as many of its copies in the other run as both have.
        {"repeated time", {0, 1, 1}, {0, 1}, {{0, 0}, {1, 1}}, 1, 0},
        {"no time is ordered", {NaN, 0}, {0, NaN}, {{1, 0}}, 1, 1},
        {"nothing shared", {0, 1}, {2}, {}, 2, 1},
        {"an empty run", {}, {5}, {}, 0, 1},
    };
    for (const Case& c : cases) {
        const TimeMatch m = MatchTimes(c.a, c.b);
        EXPECT_EQ(m.pairs, c.pairs) << c.what;
        EXPECT_EQ(m.onlyInA, c.onlyInA) << c.what;
        EXPECT_EQ(m.onlyInB, c.onlyInB) << c.what;
    }
}

// Every run has rows at 0 to 3, all matched, so each case tests only how the values are compared.
TEST(CompareColumn, FindsTheLargestDifferencesAndJudgesThemByTheTolerances) {
    const std::vector<double> times = {0, 1, 2, 3};
    const TimeMatch all = MatchTimes(times, times);
    struct Case {
        const char* what;
        std::vector<double> a, b;
        Tolerance tolerance;
        double maxAbs, maxRel, time;
        bool differs, within;
    };
    // clang-format off
    const Case cases[] = {
        {"equal, zero's sign and NaN included", {1, -0.0, NaN, Inf}, {1, 0, NaN, Inf}, {},
         0, 0, 0, false, true},
        {"largest absolute at its first time", {10, 20, 30, 40}, {10, 21, 31, 39}, {},
         1, 1.0 / 21, 1, true, false},
        {"relative from the larger magnitude", {0, 4, 0, 0}, {0, -4, 0, 0}, {},
         8, 2, 1, true, false},
        {"within the absolute tolerance", {1, 2, 3, 4}, {1, 2, 3, 4.5}, {0, 0.5},
         0.5, 0.5 / 4.5, 3, true, true},
        {"within the relative tolerance", {100, 2, 3, 4}, {101, 2, 3, 4}, {0.01, 0},
         1, 1.0 / 101, 0, true, true},
        {"just outside both together", {100, 2, 3, 4}, {101.6, 2, 3, 4}, {0.01, 0.5},
         101.6 - 100, 1.6 / 101.6, 0, true, false},
        {"a NaN against a number", {1, NaN, 3, 4}, {1, 2, 3, 4}, {1e9, 1e9},
         Inf, Inf, 1, true, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ColumnDifference d = CompareColumn(times, c.a, c.b, all, c.tolerance);
        // Exact equality comes first because Inf - Inf is NaN, and the subtraction alone would
        // fail for infinite expectations.
        auto near = [](double x, double y) { return x == y || std::fabs(x - y) < 1e-12; };
        EXPECT_PRED2(near, d.maxAbs, c.maxAbs) << c.what;
        EXPECT_PRED2(near, d.maxRel, c.maxRel) << c.what;
        EXPECT_EQ(d.differs, c.differs) << c.what;
        EXPECT_EQ(d.within, c.within) << c.what;
        // The time of the largest difference is only checked when the columns differ.
        if (c.differs) {
            EXPECT_EQ(d.time, c.time) << c.what;
        }
    }
}

// Each label is moved on by one step, except a starting row, which takes the start time itself.
TEST(ModelTimes, AreTheLabelPlusTheStepAndTheStartForTheStartingRow) {
    EXPECT_EQ(ModelTimes({0, 1, 2}, 1, 1), (std::vector<double>{1, 2, 3}));
    // 10.5 + 0.25 gives 10.75 and 11.75 + 0.25 gives 12, but the first row 9 becomes 10, the
    // start, not 9.25.
    EXPECT_EQ(ModelTimes({9, 10.5, 11.75}, 0.25, 10), (std::vector<double>{10, 10.75, 12}));
    // With end-of-run output there is no starting row.
    EXPECT_EQ(ModelTimes({20}, 0.5, 10), (std::vector<double>{20.5}));
}

// The run whose rows are spaced further apart is the reference. Spacings equal to within a
// millionth fall back to the larger step, and an equal step too gives run 0.
TEST(ReferenceRun, IsTheRunWhoseRowsLieFurtherApartThenTheOneWithTheLargerStep) {
    struct Case {
        const char* what;
        std::vector<double> times0;
        double step0;
        std::vector<double> times1;
        double step1;
        int reference;
    } const cases[] = {
        {"rows as far apart, larger step", {1, 2, 3}, 0.25, {1, 2, 3}, 1, 1},
        {"as far apart to a millionth", {1, 2, 3}, 1, {1, 2, 3 + 1e-9}, 0.5, 0},
        {"as far apart and the same step", {1, 2}, 1, {5, 6}, 1, 0},
        {"rows further apart, smaller step", {1, 1.3, 1.6}, 0.3, {1, 2, 3}, 0.25, 1},
        {"in any order", {3, 1, 2}, 1, {1, 1.5, 2, 2.5, 3}, 0.5, 0},
        {"a single row", {1, 2, 3}, 1, {2}, 0.1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReferenceRun(c.times0, c.step0, c.times1, c.step1), c.reference) << c.what;
}

// The finer run is read at the coarser run's times: its own row where it has
// one (within the time given), the straight line between its rows around the
// time otherwise; times outside either run are counted.
TEST(MatchInterpolated, TakesTheFinerRunOnTheLineBetweenItsRowsAroundEachTime) {
    // Finer values are 10 times their times, so every expected value is 10 times the reference
    // time it was read at. onlyInB counts the finer rows outside the reference run's span: 0.5 and
    // 2.5 outside [1, 2] give 2.
    struct Case {
        const char* what;
        std::vector<double> reference, finer;
        double sameTime;
        Pairs pairs;
        std::vector<double> values;  // of the finer run (its values are 10 times its times)
        std::size_t onlyInA, onlyInB;
    };
    // clang-format off
    const Case cases[] = {
        {"the finer run has every time", {1, 2, 3}, {1, 1.5, 2, 2.5, 3}, 0,
         {{0, 0}, {1, 1}, {2, 2}}, {10, 20, 30}, 0, 0},
        {"between two rows", {1, 2}, {0.5, 1.5, 2.5}, 0,
         {{0, 0}, {1, 1}}, {10, 20}, 0, 2},
        {"a quarter of the way", {1}, {0, 4}, 0, {{0, 0}}, {10}, 0, 2},
        {"a row a little off", {1, 2}, {1 + 1e-12, 2 - 1e-12}, 1e-9,
         {{0, 0}, {1, 1}}, {10 + 1e-11, 20 - 1e-11}, 0, 0},
        {"outside the finer run", {0, 1, 2, 3}, {1, 1.5, 2}, 0,
         {{1, 0}, {2, 1}}, {10, 20}, 2, 0},
        {"finer rows outside the reference", {2, 3}, {1, 2, 2.5, 3, 3.5, 4}, 0,
         {{0, 0}, {1, 1}}, {20, 30}, 0, 3},
        {"rows out of order", {3, 1}, {3, 2, 1}, 0, {{1, 0}, {0, 1}}, {10, 30}, 0, 0},
        {"no finer rows", {1, 2}, {}, 0, {}, {}, 2, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Pairs join a reference row to the position of its read-out value. In "rows out of
        // order", reference row 1 (time 1) comes first.
        const InterpolatedMatch m = MatchInterpolated(c.reference, c.finer, c.sameTime);
        EXPECT_EQ(m.match.pairs, c.pairs) << c.what;
        std::vector<double> finerValues;
        for (const double t : c.finer) finerValues.push_back(10 * t);
        // m.at holds where to read the finer column. Interpolate turns those positions into
        // values.
        const std::vector<double> at = Interpolate(finerValues, m.at);
        ASSERT_EQ(at.size(), c.values.size()) << c.what;
        for (std::size_t k = 0; k < at.size(); ++k)
            EXPECT_NEAR(at[k], c.values[k], 1e-12) << c.what;
        EXPECT_EQ(m.match.onlyInA, c.onlyInA) << c.what;
        EXPECT_EQ(m.match.onlyInB, c.onlyInB) << c.what;
    }
    // A row of the finer run at the time gives its own value, not one computed
    // from its neighbours.
    const InterpolatedMatch own = MatchInterpolated({2}, {1, 2, 3}, 0);
    // EXPECT_EQ asks for the stored 0.7 exactly, not within the 1e-12 allowed above.
    EXPECT_EQ(Interpolate({0.1, 0.7, 1.3}, own.at), std::vector<double>{0.7});
}

}  // namespace
}  // namespace simvane
