// Sampling plans and the Morris and Sobol estimators, checked against
// functions whose indices are known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <span>
#include <vector>

#include "sensitivity.h"

namespace simvane {
namespace {

using Model = std::function<double(std::span<const double>)>;

// The outputs of a plan: one column per model, one row per variant.
RunMatrix Evaluate(const RunMatrix& variants, const std::vector<Model>& models) {
    // Every variant row is passed to each model in turn, so column m holds model m's outputs in
    // plan order; the estimators pair outputs with plan rows by position, so this order must match
    // the variants.
    RunMatrix out(variants.Rows(), models.size());
    for (std::size_t r = 0; r < variants.Rows(); ++r)
        for (std::size_t m = 0; m < models.size(); ++m) out(r, m) = models[m](variants.Row(r));
    return out;
}

// ---------------------------------------------------------------------------
// Random numbers and ranges.

// The generator's output is fixed by the standard and the mapping to doubles
// is our own arithmetic, so these values hold on every platform; a change here
// changes every study's variants.
TEST(RandomStream, GivesTheSameNumbersEverywhere) {
    RandomStream rng(1);
    // Exact equality rather than a tolerance: the hexadecimal literals fix every bit of the
    // doubles, so any change to the generator or to its mapping onto [0, 1) fails here.
    EXPECT_EQ(rng.Uniform(), 0x1.8451f002ab5d8p-1);
    EXPECT_EQ(rng.Uniform(), 0x1.25dba652c5665p-1);
    // This draw comes after two Uniform calls, so it also pins how far each call advances the
    // stream.
    EXPECT_EQ(rng.Below(1000), 99u);
    // The same seed under BootstrapStream must start differently, so a stream keyed by
    // BootstrapStream does not repeat the plan's stream for the same seed.
    EXPECT_NE(RandomStream(1, BootstrapStream).Uniform(), 0x1.8451f002ab5d8p-1);
}

TEST(RandomStream, BelowStaysInRangeAndReachesEveryValue) {
    RandomStream rng(7);
    std::set<std::uint64_t> seen;
    // 2000 draws over 6 values gives each value about 333 chances, so an unseen value means Below
    // cannot reach it, not bad luck.
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t v = rng.Below(6);
        ASSERT_LT(v, 6u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u);
    // With a bound of 1 the only value is 0; a bound of 0 leaves no value and throws.
    EXPECT_EQ(rng.Below(1), 0u);
    EXPECT_THROW(rng.Below(0), std::invalid_argument);
}

TEST(Ranges, UnitPositionsPercentagesAndSpreads) {
    const Range lin{2, 5, Scale::Linear}, log{1, 1000, Scale::Log};
    // Linear ranges map u to low + u (high - low), so 0.25 gives 2 + 0.25 x 3 = 2.75; the ends are
    // checked for exact equality.
    EXPECT_EQ(FromUnit(lin, 0), 2);
    EXPECT_EQ(FromUnit(lin, 1), 5);
    EXPECT_DOUBLE_EQ(FromUnit(lin, 0.25), 2.75);
    EXPECT_DOUBLE_EQ(FromUnit(lin, 0.75), 4.25);
    // Log ranges map u to low (high / low)^u, so 0.5 on [1, 1000] gives the geometric mean,
    // sqrt(1000).
    EXPECT_EQ(FromUnit(log, 0), 1);
    EXPECT_EQ(FromUnit(log, 1), 1000);
    EXPECT_NEAR(FromUnit(log, 0.5), std::sqrt(1000.0), 1e-12);

    // Four values on a log range are evenly spaced in the exponent: 10^0, 10^1, 10^2, 10^3; the
    // inner two only need to be near, the ends exact.
    const std::vector<double> decades = SpreadValues(log, 4);
    ASSERT_EQ(decades.size(), 4u);
    EXPECT_EQ(decades[0], 1);
    EXPECT_NEAR(decades[1], 10, 1e-12);
    EXPECT_NEAR(decades[2], 100, 1e-10);
    EXPECT_EQ(decades[3], 1000);
    EXPECT_EQ(SpreadValues(lin, 4), (std::vector<double>{2, 3, 4, 5}));
    // One value cannot span a range, so it is rejected.
    EXPECT_THROW(SpreadValues(lin, 1), std::invalid_argument);

    // 10 % either side of 0.5 gives [0.45, 0.55], and the scale is passed through unchanged.
    const Range up = PercentRange(0.5, 10, Scale::Log);
    EXPECT_DOUBLE_EQ(up.low, 0.45);
    EXPECT_DOUBLE_EQ(up.high, 0.55);
    EXPECT_EQ(up.scale, Scale::Log);
    // For a negative centre the half-width comes from its magnitude, 50 % of 2 = 1, so low stays
    // below high: [-3, -1].
    const Range negative = PercentRange(-2, 50, Scale::Linear);
    EXPECT_DOUBLE_EQ(negative.low, -3);
    EXPECT_DOUBLE_EQ(negative.high, -1);
}

// ---------------------------------------------------------------------------
// Plans.

TEST(Plans, OneAtATimeChangesOneFactorPerRowAfterTheBaseline) {
    // Each factor gives its baseline and its other values: factor 0 has baseline 1 with 0.9 and
    // 1.1, factor 1 has baseline 10 with 20; rows are the baseline plus one per other value, 1 + 2
    // + 1 = 4, and changed holds -1 for the baseline row and the factor's index elsewhere.
    const OatDesign d = OneAtATime({{1, {0.9, 1.1}}, {10, {20}}});
    ASSERT_EQ(d.values.Rows(), 4u);
    ASSERT_EQ(d.values.Cols(), 2u);
    const double expected[4][2] = {{1, 10}, {0.9, 10}, {1.1, 10}, {1, 20}};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(d.values(r, c), expected[r][c]);
    EXPECT_EQ(d.changed, (std::vector<int>{-1, 0, 0, 1}));
}

TEST(Plans, GridVariesTheFirstFactorSlowest) {
    // A full factorial, 2 x 3 = 6 rows, with the last factor cycling fastest.
    const GridDesign d = Grid({{1, 2}, {10, 20, 30}});
    ASSERT_EQ(d.values.Rows(), 6u);
    const double expected[6][2] = {{1, 10}, {1, 20}, {1, 30}, {2, 10}, {2, 20}, {2, 30}};
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(d.values(r, c), expected[r][c]);
    EXPECT_EQ(Grid({{5, 6, 7}}).values.Rows(), 3u);
    // Factors with a single value each give only one point, which is rejected; a single factor
    // with three values is allowed.
    EXPECT_THROW(Grid({{1}, {2}, {3}}), std::invalid_argument);
}

TEST(Plans, LatinHypercubeHitsEveryStratumOnceInEachFactor) {
    const int n = 50;
    const std::vector<Range> factors = {{0, 10, Scale::Linear}, {1, 1e4, Scale::Log}};
    const LhsDesign d = LatinHypercube(factors, n, 3);
    ASSERT_EQ(d.values.Rows(), static_cast<std::size_t>(n));
    for (std::size_t c = 0; c < factors.size(); ++c) {
        const Range& f = factors[c];
        std::vector<int> hits(n, 0);
        for (int r = 0; r < n; ++r) {
            const double v = d.values(static_cast<std::size_t>(r), c);
            ASSERT_GE(v, f.low);
            ASSERT_LE(v, f.high);
            // Each value is mapped back to its unit position with the inverse of FromUnit for its
            // scale.
            const double u = f.scale == Scale::Log ? std::log(v / f.low) / std::log(f.high / f.low)
                                                   : (v - f.low) / (f.high - f.low);
            // The stratum is floor(u n); the min puts u = 1 (the range's top) into the last
            // stratum rather than one past it.
            ++hits[std::min(n - 1, static_cast<int>(u * n))];
        }
        EXPECT_EQ(hits, std::vector<int>(n, 1)) << "factor " << c;
    }
    // The same seed must reproduce the plan exactly, and another seed must change it.
    EXPECT_EQ(LatinHypercube(factors, n, 3).values, d.values);
    EXPECT_NE(LatinHypercube(factors, n, 4).values, d.values);
}

TEST(Plans, MorrisTrajectoriesMoveEachFactorOnceByDeltaOnTheGrid) {
    // k factors, r trajectories, p levels; each trajectory is a start row plus k moves, so 8 x 6 =
    // 48 rows, and delta is p / (2 (p - 1)) = 6 / 10 in unit terms.
    const int k = 5, r = 8, p = 6;
    const std::vector<Range> factors(k, Range{0, 1, Scale::Linear});
    const MorrisDesign d = MorrisTrajectories(factors, r, p, 11);
    ASSERT_EQ(d.values.Rows(), static_cast<std::size_t>(r * (k + 1)));
    EXPECT_DOUBLE_EQ(d.delta, 6.0 / 10.0);
    std::set<int> directions;
    for (int t = 0; t < r; ++t) {
        const std::size_t first = static_cast<std::size_t>(t * (k + 1));
        EXPECT_EQ(d.changed[first], -1);
        std::set<int> moved;
        for (int s = 0; s <= k; ++s) {
            const std::size_t row = first + static_cast<std::size_t>(s);
            for (int i = 0; i < k; ++i) {
                // Scaling a unit value by p - 1 gives its level index, which must be a whole
                // number from 0 to 5.
                const double level = d.values(row, static_cast<std::size_t>(i)) * (p - 1);
                EXPECT_NEAR(level, std::round(level), 1e-12) << "off the grid";
                EXPECT_GE(level, -1e-12);
                EXPECT_LE(level, p - 1 + 1e-12);
            }
            if (s == 0) continue;
            const int f = d.changed[row];
            moved.insert(f);
            directions.insert(d.step[row]);
            for (int i = 0; i < k; ++i) {
                const double change = d.values(row, static_cast<std::size_t>(i)) -
                                      d.values(row - 1, static_cast<std::size_t>(i));
                // Between consecutive rows only the factor named by changed moves, by step x delta
                // with step +1 or -1; every other column is unchanged.
                EXPECT_NEAR(change, i == f ? d.step[row] * d.delta : 0, 1e-12);
            }
        }
        // Each of the k moves in a trajectory changes a different factor.
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(k));
    }
    EXPECT_EQ(directions, (std::set<int>{-1, 1}));
    // Five levels are rejected; the tests here use 4 and 6.
    EXPECT_THROW(MorrisTrajectories(factors, r, 5, 1), std::invalid_argument);
}

TEST(Plans, SaltelliRowsMixColumnsOfAAndB) {
    const int k = 3, n = 20;
    const SobolDesign d = SaltelliDesign(std::vector<Range>(k, Range{-1, 1, Scale::Linear}), n, 5);
    // n base rows take n (k + 2) runs: rows of A, rows of B, and one AB row per factor.
    ASSERT_EQ(d.values.Rows(), static_cast<std::size_t>(n * (k + 2)));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < k; ++i) {
            const std::size_t c = static_cast<std::size_t>(i);
            // A and B are drawn independently, so no column of a base row matches between them.
            EXPECT_NE(d.values(d.RowA(j), c), d.values(d.RowB(j), c));
            for (int m = 0; m < k; ++m)
                EXPECT_EQ(d.values(d.RowAB(j, m), c), d.values(m == i ? d.RowB(j) : d.RowA(j), c));
        }
    }
}

// ---------------------------------------------------------------------------
// Morris: elementary effects known exactly.
//
// x0 linear on [2, 5] with slope 3: every effect is 3 x 3 = 9.
// x1 on [0, 1] through (x - 0.5)^2: with 4 levels (delta 2/3) a move starts at
// 0 or 1/3 and changes the output by -2/9 or +2/9, so every |effect| is 1/3
// while the signs differ.
// x2 does nothing. x3 log-uniform on [1, e^4] through log x: every effect is 4.
TEST(MorrisEstimator, RecoversExactElementaryEffects) {
    const std::vector<Range> factors = {{2, 5, Scale::Linear},
                                        {0, 1, Scale::Linear},
                                        {0, 1, Scale::Linear},
                                        {1, std::exp(4.0), Scale::Log}};
    // 20 trajectories on 4 levels give delta 4 / 6 = 2/3; for x0 a move changes the value by 2/3 x
    // 3 = 2 and the output by 6, and 6 / (2/3) = 9.
    const MorrisDesign d = MorrisTrajectories(factors, 20, 4, 2);
    const Model f = [](std::span<const double> x) {
        return 3 * x[0] + (x[1] - 0.5) * (x[1] - 0.5) + std::log(x[3]);
    };
    const MorrisIndices m = EstimateMorris(d, Evaluate(d.values, {f}));
    ASSERT_EQ(m.Factors(), 4);
    ASSERT_EQ(m.Outputs(), 1);

    EXPECT_NEAR(m(0, 0).mu, 9, 1e-9);
    EXPECT_NEAR(m(0, 0).muStar, 9, 1e-9);
    EXPECT_NEAR(m(0, 0).sigma, 0, 1e-9);
    EXPECT_NEAR(m(1, 0).muStar, 1.0 / 3, 1e-12);
    // Effects of x1 have both signs, so averaging them with their signs gives less than averaging
    // their sizes.
    EXPECT_LT(std::fabs(m(1, 0).mu), m(1, 0).muStar);
    EXPECT_GT(m(1, 0).sigma, 0.1);
    // x2 is never read by the model, so its statistics are exactly zero rather than merely near
    // it.
    EXPECT_EQ(m(2, 0).mu, 0);
    EXPECT_EQ(m(2, 0).muStar, 0);
    EXPECT_EQ(m(2, 0).sigma, 0);
    // log x equals 4u on [1, e^4], so a move of 2/3 changes the output by 8/3 and the effect is
    // 8/3 / (2/3) = 4.
    EXPECT_NEAR(m(3, 0).mu, 4, 1e-9);
    EXPECT_NEAR(m(3, 0).muStar, 4, 1e-9);
    // Each factor moves once in each of the 20 trajectories.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m(i, 0).effects, 20);
}

// A failed run removes the moves into and out of it and nothing else.
TEST(MorrisEstimator, SkipsTheMovesOfAFailedRun) {
    const std::vector<Range> factors = {{0, 1, Scale::Linear}, {0, 2, Scale::Linear}};
    const MorrisDesign d = MorrisTrajectories(factors, 4, 4, 9);
    // On [0, 1] x0 gives effect 1; on [0, 2] x1 gives -2 x 2 = -4.
    const Model f = [](std::span<const double> x) { return x[0] - 2 * x[1]; };
    RunMatrix y = Evaluate(d.values, {f, f});
    const std::size_t failed = 1;  // the first move of the first trajectory
    // With NaN in row 1 the moves 0 to 1 and 1 to 2 both lose an end, and with two factors these
    // are moves of different factors, each left with 3 of 4 effects.
    y(failed, 0) = std::numeric_limits<double>::quiet_NaN();

    const MorrisIndices m = EstimateMorris(d, y);
    const int first = d.changed[1], second = d.changed[2];
    EXPECT_EQ(m(first, 0).effects, 3);
    EXPECT_EQ(m(second, 0).effects, 3);
    EXPECT_EQ(m(first, 1).effects, 4) << "the other output's run did not fail";
    EXPECT_NEAR(m(0, 0).mu, 1, 1e-12);
    EXPECT_NEAR(m(1, 0).mu, -4, 1e-12);
    EXPECT_NEAR(m(1, 0).muStar, 4, 1e-12);

    // The estimator ends with no effects, and its mean absolute effect is NaN rather than 0.
    RunMatrix allFailed(d.values.Rows(), 1);  // NaN everywhere
    const MorrisIndices none = EstimateMorris(d, allFailed);
    EXPECT_EQ(none(0, 0).effects, 0);
    EXPECT_TRUE(std::isnan(none(0, 0).muStar));
    // Three rows do not match the plan's row count, so the outputs are rejected.
    EXPECT_THROW(EstimateMorris(d, RunMatrix(3, 1)), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Sobol: first-order and total indices known exactly.

struct KnownIndices {
    // The first-order and total indices of each factor, in factor order.
    std::vector<double> S1, ST;
};

// Ishigami: sin x1 + a sin^2 x2 + b x3^4 sin x1, x uniform on [-pi, pi].
KnownIndices Ishigami(double a, double b) {
    const double pi4 = std::pow(std::numbers::pi, 4), pi8 = pi4 * pi4;
    // v1 is the first-order variance of x1 and v2 that of x2; x3 acts only with x1 through v13, so
    // its first-order index is 0 and its total index is v13 / v, while x1's total index adds v13.
    const double v1 = 0.5 * (1 + b * pi4 / 5) * (1 + b * pi4 / 5);
    const double v2 = a * a / 8;
    const double v13 = b * b * pi8 * 8 / 225;
    const double v = v1 + v2 + v13;
    return {{v1 / v, v2 / v, 0}, {(v1 + v13) / v, v2 / v, v13 / v}};
}

// Sobol G: prod (|4x_i - 2| + a_i) / (1 + a_i), x uniform on [0, 1].
KnownIndices SobolG(const std::vector<double>& a) {
    std::vector<double> vi;
    double product = 1;
    for (double ai : a) {
        // Each factor's first-order variance is 1 / (3 (1 + a)^2): a = 0 gives 1/3, a = 99 about
        // 3.3e-5, so small a marks an important factor.
        vi.push_back(1 / (3 * (1 + ai) * (1 + ai)));
        product *= 1 + vi.back();
    }
    // The total variance is the product of (1 + vi) minus 1.
    const double v = product - 1;
    KnownIndices k;
    for (double x : vi) {
        k.S1.push_back(x / v);
        // The total index is vi times the product of (1 + vj) over the other factors, obtained by
        // dividing the full product by (1 + vi).
        k.ST.push_back(x * product / (1 + x) / v);
    }
    return k;
}

Model SobolGModel(const std::vector<double>& a) {
    // The lambda captures a by value, so the model stays valid after the argument vector is gone.
    return [a](std::span<const double> x) {
        double g = 1;
        for (std::size_t i = 0; i < a.size(); ++i)
            g *= (std::fabs(4 * x[i] - 2) + a[i]) / (1 + a[i]);
        return g;
    };
}

// 10,000 base samples (50,000 runs for Ishigami, 70,000 for G). At this size
// the bootstrap standard errors are at most about 0.015 (ST of Ishigami's x1),
// so the tolerance 0.04 is between two and three of them; the seeds are fixed.
TEST(SobolEstimator, MatchesIshigamiAndSobolG) {
    const double tolerance = 0.04;
    const int n = 10000;
    const BootstrapSettings boot{200, 0.95, 1};

    const double pi = std::numbers::pi;
    const SobolDesign di =
        SaltelliDesign(std::vector<Range>(3, Range{-pi, pi, Scale::Linear}), n, 1);
    const Model ishigami = [](std::span<const double> x) {
        return std::sin(x[0]) + 7 * std::sin(x[1]) * std::sin(x[1]) +
               0.1 * std::pow(x[2], 4) * std::sin(x[0]);
    };
    const std::vector<double> a = {0, 1, 4.5, 9, 99};
    const SobolDesign dg =
        SaltelliDesign(std::vector<Range>(a.size(), Range{0, 1, Scale::Linear}), n, 2);

    // The designs are held by reference; di and dg outlive the loop.
    const struct {
        const char* name;
        const SobolDesign& design;
        Model model;
        KnownIndices known;
    } cases[] = {{"Ishigami", di, ishigami, Ishigami(7, 0.1)},
                 {"Sobol G", dg, SobolGModel(a), SobolG(a)}};
    for (const auto& c : cases) {
        const SobolIndices s = EstimateSobol(c.design, Evaluate(c.design.values, {c.model}), boot);
        for (int i = 0; i < c.design.factors; ++i) {
            const SobolIndex& x = s(i, 0);
            const std::size_t f = static_cast<std::size_t>(i);
            EXPECT_NEAR(x.S1, c.known.S1[f], tolerance) << c.name << " S1 of x" << i + 1;
            EXPECT_NEAR(x.ST, c.known.ST[f], tolerance) << c.name << " ST of x" << i + 1;
            EXPECT_LE(x.S1Low, x.S1) << c.name;
            EXPECT_GE(x.S1High, x.S1) << c.name;
            EXPECT_LE(x.STLow, x.ST) << c.name;
            EXPECT_GE(x.STHigh, x.ST) << c.name;
            // At 10,000 base rows each first-order interval must also be narrower than 0.1.
            EXPECT_LT(x.S1High - x.S1Low, 0.1) << c.name;
            // No run failed, so every base row counts.
            EXPECT_EQ(x.baseRows, n);
        }
    }
}

// The 95 % intervals hold the true index about as often as they claim: over
// 40 studies of the G function with 400 base samples each, at least 85 % of
// the 240 intervals (S1 and ST of three factors) hold it.
TEST(SobolEstimator, BootstrapIntervalsCoverTheTrueIndices) {
    const std::vector<double> a = {0, 1, 9};
    const KnownIndices known = SobolG(a);
    const Model g = SobolGModel(a);
    int covered = 0, intervals = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const SobolDesign d =
            SaltelliDesign(std::vector<Range>(3, Range{0, 1, Scale::Linear}), 400, seed);
        // The bootstrap is seeded with the design's seed, so each of the 40 studies is fixed.
        const SobolIndices s = EstimateSobol(d, Evaluate(d.values, {g}), {300, 0.95, seed});
        for (int i = 0; i < 3; ++i) {
            const SobolIndex& x = s(i, 0);
            const std::size_t f = static_cast<std::size_t>(i);
            covered += x.S1Low <= known.S1[f] && known.S1[f] <= x.S1High;
            covered += x.STLow <= known.ST[f] && known.ST[f] <= x.STHigh;
            intervals += 2;
        }
    }
    // 40 studies x 3 factors x 2 indices = 240 intervals; integer division makes the bar 204.
    EXPECT_GE(covered, intervals * 85 / 100) << covered << " of " << intervals;
}

// A failed run drops its whole base row for that output only; an output that
// never varies has no indices.
TEST(SobolEstimator, FailedRunsAndConstantOutputs) {
    const std::vector<double> a = {0, 1, 9};
    const int n = 4000;
    const SobolDesign d = SaltelliDesign(std::vector<Range>(3, Range{0, 1, Scale::Linear}), n, 3);
    const Model g = SobolGModel(a);
    const Model constant = [](std::span<const double>) { return 2.5; };
    RunMatrix y = Evaluate(d.values, {g, g, constant});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every tenth base row, 400 in all, loses one AB run of output 0, cycling the AB column with j
    // % 3.
    for (int j = 0; j < n; j += 10) y(d.RowAB(j, j % 3), 0) = nan;  // one run in ten base rows
    // Base row 1 is not a multiple of 10, so losing its B run drops one more row: 4000 - 400 - 1 =
    // 3599.
    y(d.RowB(1), 0) = nan;

    const SobolIndices s = EstimateSobol(d, y, {100, 0.95, 1});
    const SobolIndices clean = EstimateSobol(d, Evaluate(d.values, {g}), {100, 0.95, 1});
    const KnownIndices known = SobolG(a);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s(i, 0).baseRows, n - n / 10 - 1);
        // Output 1 runs the same model with no failures, so it keeps all n rows.
        EXPECT_EQ(s(i, 1).baseRows, n);
        EXPECT_NEAR(s(i, 0).S1, known.S1[static_cast<std::size_t>(i)], 0.06);
        EXPECT_NEAR(s(i, 0).ST, known.ST[static_cast<std::size_t>(i)], 0.06);
        // Output 1 must equal a run with no failures exactly, bootstrap bounds included, so output
        // 0's failures do not change how other outputs are resampled.
        EXPECT_EQ(s(i, 1).S1, clean(i, 0).S1);
        EXPECT_EQ(s(i, 1).STHigh, clean(i, 0).STHigh) << "the failures of another output";
        // A constant output has zero variance, so its indices and their bounds are NaN.
        EXPECT_TRUE(std::isnan(s(i, 2).S1));
        EXPECT_TRUE(std::isnan(s(i, 2).STLow));
    }
}

}  // namespace
}  // namespace simvane
