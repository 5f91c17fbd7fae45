// Comparing two runs: rows matched by time and the differences of a column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "comparison.h"

namespace simvane {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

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
        auto near = [](double x, double y) { return x == y || std::fabs(x - y) < 1e-12; };
        EXPECT_PRED2(near, d.maxAbs, c.maxAbs) << c.what;
        EXPECT_PRED2(near, d.maxRel, c.maxRel) << c.what;
        EXPECT_EQ(d.differs, c.differs) << c.what;
        EXPECT_EQ(d.within, c.within) << c.what;
        if (c.differs) {
            EXPECT_EQ(d.time, c.time) << c.what;
        }
    }
}

}  // namespace
}  // namespace simvane
