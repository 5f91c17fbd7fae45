/*
 * Builds the run matrices of five study designs (one at a time, grid, Latin hypercube, Morris
 * trajectories, Saltelli samples) and estimates Morris effects and Sobol indices from the outputs
 * of those runs. Every random draw comes from a RandomStream seeded by the caller's seed and a
 * stream number, so one seed repeats the same plan and the same bootstrap. The estimators depend
 * on the designs' row layouts: EstimateMorris compares each changed row with the row before it,
 * and EstimateSobol reads each base sample's k + 2 runs as one block. Runs with non-finite outputs
 * are left out of the estimates instead of failing them.
 */
#include "sensitivity.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace simvane {

// ---------------------------------------------------------------------------
// Random numbers.

namespace {

// The 64-bit seed goes in as its low and high halves with the stream number as a third word, so
// one seed gives distinct, repeatable engines for PlanStream and BootstrapStream.
std::mt19937_64 SeededEngine(std::uint64_t seed, std::uint32_t stream) {
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      stream};
    return std::mt19937_64(seq);
}

}  // namespace

RandomStream::RandomStream(std::uint64_t seed, std::uint32_t stream)
    : engine_(SeededEngine(seed, stream)) {}

double RandomStream::Uniform() {
    // The top 53 bits scaled by 2^-53 give evenly spaced doubles in [0, 1); 1.0 itself is never
    // returned.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

std::uint64_t RandomStream::Below(std::uint64_t n) {
    if (n == 0) throw std::invalid_argument("RandomStream::Below: n must be at least 1");
    // Draws below 2^64 mod n are refused, so that every residue has the same
    // number of draws behind it.
    const std::uint64_t threshold = (0 - n) % n;
    // The threshold (0 - n) % n is 2^64 mod n in unsigned arithmetic: for n = 3 it is 1, so only
    // the draw 0 is redrawn and 0, 1 and 2 each keep the same number of accepted draws.
    for (;;) {
        const std::uint64_t x = engine_();
        if (x >= threshold) return x % n;
    }
}

// ---------------------------------------------------------------------------
// Plans.

namespace {

std::size_t Count(int n) {
    return static_cast<std::size_t>(n);
}

// Fisher-Yates over 0 .. n-1.
std::vector<int> Permutation(int n, RandomStream& rng) {
    // n = 0 gives an empty vector and n = 1 no swap; each step picks its partner among positions 0
    // .. i inclusive.
    std::vector<int> p(Count(n));
    std::iota(p.begin(), p.end(), 0);
    for (int i = n - 1; i > 0; --i)
        std::swap(p[Count(i)], p[rng.Below(static_cast<std::uint64_t>(i) + 1)]);
    return p;
}

}  // namespace

// Row 0 is the base run; each factor's values then follow in factor order, one row per value with
// only that factor changed. Two factors with 2 and 3 values give 6 rows, and changed reads -1, 0,
// 0, 1, 1, 1.
OatDesign OneAtATime(const std::vector<OatFactor>& factors) {
    std::size_t rows = 1;
    for (const OatFactor& f : factors) rows += f.values.size();
    OatDesign design{RunMatrix(rows, factors.size()), std::vector<int>(rows, -1)};
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < factors.size(); ++c) design.values(r, c) = factors[c].base;
    std::size_t row = 1;
    for (std::size_t c = 0; c < factors.size(); ++c) {
        for (double v : factors[c].values) {
            design.values(row, c) = v;
            design.changed[row] = static_cast<int>(c);
            ++row;
        }
    }
    return design;
}

// The first factor varies slowest: with 3 and 2 values, run a * 2 + b pairs axes[0][a] with
// axes[1][b], so run 3 is (axes[0][1], axes[1][1]).
GridDesign Grid(const std::vector<std::vector<double>>& axes) {
    if (axes.empty() || axes.size() > 2) throw std::invalid_argument("Grid: one or two factors");
    const std::size_t n1 = axes[0].size();
    const std::size_t n2 = axes.size() == 2 ? axes[1].size() : 1;
    GridDesign design{RunMatrix(n1 * n2, axes.size())};
    for (std::size_t a = 0; a < n1; ++a) {
        for (std::size_t b = 0; b < n2; ++b) {
            design.values(a * n2 + b, 0) = axes[0][a];
            if (axes.size() == 2) design.values(a * n2 + b, 1) = axes[1][b];
        }
    }
    return design;
}

// Each factor gets its own permutation, so each of its n strata is used exactly once; stratum p
// gives u in [p/n, (p+1)/n), e.g. n = 4, p = 2 gives u in [0.5, 0.75), which FromUnit takes with
// the factor's range.
LhsDesign LatinHypercube(const std::vector<Range>& factors, int n, std::uint64_t seed) {
    if (n < 1) throw std::invalid_argument("LatinHypercube: at least 1 run");
    RandomStream rng(seed, PlanStream);
    LhsDesign design{RunMatrix(Count(n), factors.size())};
    for (std::size_t c = 0; c < factors.size(); ++c) {
        const std::vector<int> stratum = Permutation(n, rng);
        for (int r = 0; r < n; ++r) {
            const double u = (stratum[Count(r)] + rng.Uniform()) / n;
            design.values(Count(r), c) = FromUnit(factors[c], u);
        }
    }
    return design;
}

// With levels = 4 the grid steps are 1/3, jump is 2 steps and delta = 4/6 = 2/3. Each trajectory
// has k + 1 rows: a start row with changed -1 and step 0, then one row per factor in random order,
// moving it one jump up or down.
MorrisDesign MorrisTrajectories(const std::vector<Range>& factors, int trajectories, int levels,
                                std::uint64_t seed) {
    if (trajectories < 1) throw std::invalid_argument("MorrisTrajectories: at least 1 trajectory");
    if (levels < 2 || levels % 2 != 0)
        throw std::invalid_argument("MorrisTrajectories: an even number of levels, at least 2");
    const int k = static_cast<int>(factors.size());
    const int jump = levels / 2;  // delta in grid steps
    const std::size_t rows = Count(trajectories) * Count(k + 1);
    MorrisDesign design{RunMatrix(rows, Count(k)),
                        trajectories,
                        levels,
                        static_cast<double>(levels) / (2.0 * (levels - 1)),
                        std::vector<int>(rows, -1),
                        std::vector<int>(rows, 0)};

    RandomStream rng(seed, PlanStream);
    std::vector<int> level(Count(k));
    std::vector<int> direction(Count(k));
    for (int t = 0; t < trajectories; ++t) {
        // Start levels are below jump, so a rise ends at most at levels - 1: for levels = 4 a
        // rising factor goes from 0 or 1 to 2 or 3, and a falling one, lifted by one jump, goes
        // from 2 or 3 to 0 or 1.
        for (int& l : level) l = static_cast<int>(rng.Below(static_cast<std::uint64_t>(jump)));
        for (int& d : direction) d = rng.Below(2) == 0 ? 1 : -1;
        const std::vector<int> order = Permutation(k, rng);
        // A factor that moves down starts one jump higher.
        for (int i = 0; i < k; ++i)
            if (direction[Count(i)] < 0) level[Count(i)] += jump;

        const std::size_t first = Count(t) * Count(k + 1);
        for (int s = 0; s <= k; ++s) {
            const std::size_t row = first + Count(s);
            if (s > 0) {
                const int f = order[Count(s - 1)];
                level[Count(f)] += direction[Count(f)] * jump;
                design.changed[row] = f;
                design.step[row] = direction[Count(f)];
            }
            // Every factor is written on every row, so each row differs from the one before only
            // in the factor moved there; level / (levels - 1) is a unit value in [0, 1].
            for (int i = 0; i < k; ++i)
                design.values(row, Count(i)) =
                    FromUnit(factors[Count(i)], static_cast<double>(level[Count(i)]) /
                                                    static_cast<double>(levels - 1));
        }
    }
    return design;
}

// A's k values are drawn before B's for each base sample, so a seed fixes both matrices. Row AB_m
// copies A except column m, taken from B.
SobolDesign SaltelliDesign(const std::vector<Range>& factors, int n, std::uint64_t seed) {
    if (n < 1) throw std::invalid_argument("SaltelliDesign: at least 1 base sample");
    const int k = static_cast<int>(factors.size());
    SobolDesign design{RunMatrix(Count(n) * Count(k + 2), Count(k)), n, k};
    RandomStream rng(seed, PlanStream);
    std::vector<double> a(Count(k)), b(Count(k));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < k; ++i) a[Count(i)] = FromUnit(factors[Count(i)], rng.Uniform());
        for (int i = 0; i < k; ++i) b[Count(i)] = FromUnit(factors[Count(i)], rng.Uniform());
        for (int i = 0; i < k; ++i) {
            design.values(design.RowA(j), Count(i)) = a[Count(i)];
            design.values(design.RowB(j), Count(i)) = b[Count(i)];
            for (int m = 0; m < k; ++m)
                design.values(design.RowAB(j, m), Count(i)) = i == m ? b[Count(i)] : a[Count(i)];
        }
    }
    return design;
}

// ---------------------------------------------------------------------------
// Estimators.

double Quantile(const std::vector<double>& sorted, double q) {
    // Linear interpolation at h = (size - 1) q: for 5 values q = 0.25 lands on sorted[1] and q =
    // 0.1 gives sorted[0] + 0.4 (sorted[1] - sorted[0]); hi is clamped so q = 1 gives the last
    // value.
    if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double h = static_cast<double>(sorted.size() - 1) * q;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Only row counts are compared; the outputs' column count sets how many outputs are estimated.
void CheckRows(const RunMatrix& values, const RunMatrix& outputs, const char* who) {
    if (outputs.Rows() != values.Rows())
        throw std::invalid_argument(std::string(who) + ": one row of outputs per run");
}

// The outputs of one column laid out as the design's rows: base row j holds
// f(A_j), f(A_B(1)_j) .. f(A_B(k)_j), f(B_j) at j(k+2) ...
struct SobolColumn {
    std::vector<double> y;
    std::vector<char> counts;  // per base row: all k + 2 runs finite
};

// A base sample counts only when all k + 2 runs of its block are finite, so one failed run drops
// it from every index of this output.
SobolColumn ColumnOf(const SobolDesign& d, const RunMatrix& outputs, std::size_t o) {
    SobolColumn col{std::vector<double>(outputs.Rows()), std::vector<char>(Count(d.baseSamples))};
    for (std::size_t r = 0; r < outputs.Rows(); ++r) col.y[r] = outputs(r, o);
    const std::size_t width = Count(d.factors + 2);
    for (int j = 0; j < d.baseSamples; ++j) {
        const auto first = col.y.begin() + static_cast<std::ptrdiff_t>(d.RowA(j));
        col.counts[Count(j)] = std::all_of(first, first + static_cast<std::ptrdiff_t>(width),
                                           [](double v) { return std::isfinite(v); });
    }
    return col;
}

// S1 and ST of every factor from the base rows listed (repeats allowed);
// NaN when fewer than two of them count or the output does not vary.
void SobolPoint(const SobolDesign& d, const SobolColumn& col, const std::vector<int>& rows,
                std::vector<double>& s1, std::vector<double>& st) {
    const int k = d.factors;
    // Mean and variance pool the A and B outputs of the counting rows, 2m values, counting a
    // repeated row again; the variance divides by 2m.
    double sum = 0;
    int m = 0;
    for (int j : rows) {
        if (!col.counts[Count(j)]) continue;
        sum += col.y[d.RowA(j)] + col.y[d.RowB(j)];
        ++m;
    }
    double variance = 0;
    const double mean = m > 0 ? sum / (2.0 * m) : 0;
    for (int j : rows) {
        if (!col.counts[Count(j)]) continue;
        const double a = col.y[d.RowA(j)] - mean, b = col.y[d.RowB(j)] - mean;
        variance += a * a + b * b;
    }
    if (m < 2 || !(variance > 0)) {
        std::fill(s1.begin(), s1.end(), NaN);
        std::fill(st.begin(), st.end(), NaN);
        return;
    }
    variance /= 2.0 * m;
    // Row by row, so that each base row's runs are read once and in order;
    // every factor still sums its rows in the same order.
    std::fill(s1.begin(), s1.end(), 0.0);
    std::fill(st.begin(), st.end(), 0.0);
    for (int j : rows) {
        if (!col.counts[Count(j)]) continue;
        // fb is centred on the pooled mean before it multiplies each difference f(AB_i) - f(A); S1
        // averages that product over m, ST halves the mean squared difference, and both are
        // divided by the variance. The AB runs of a block lie next to each other, so fab[i] walks
        // them.
        const double fa = col.y[d.RowA(j)], fb = col.y[d.RowB(j)] - mean;
        const double* fab = &col.y[d.RowAB(j, 0)];
        for (int i = 0; i < k; ++i) {
            const double diff = fab[i] - fa;
            s1[Count(i)] += fb * diff;
            st[Count(i)] += diff * diff;
        }
    }
    for (int i = 0; i < k; ++i) {
        s1[Count(i)] = s1[Count(i)] / m / variance;
        st[Count(i)] = st[Count(i)] / (2.0 * m) / variance;
    }
}

}  // namespace

// Each row with changed >= 0 is compared with the row before it, which the layout keeps in the
// same trajectory; an effect is (y1 - y0) / (step * delta), so a fall of 0.5 on a downward step
// with delta = 2/3 gives +0.75.
MorrisIndices EstimateMorris(const MorrisDesign& design, const RunMatrix& outputs) {
    CheckRows(design.values, outputs, "EstimateMorris");
    const int k = static_cast<int>(design.values.Cols());
    const int nout = static_cast<int>(outputs.Cols());
    MorrisIndices table(k, nout);
    std::vector<std::vector<double>> effects(Count(k));
    for (int o = 0; o < nout; ++o) {
        for (auto& e : effects) e.clear();
        for (std::size_t row = 0; row < outputs.Rows(); ++row) {
            if (design.changed[row] < 0) continue;
            const double y0 = outputs(row - 1, Count(o)), y1 = outputs(row, Count(o));
            if (!std::isfinite(y0) || !std::isfinite(y1)) continue;
            effects[Count(design.changed[row])].push_back((y1 - y0) /
                                                          (design.step[row] * design.delta));
        }
        for (int i = 0; i < k; ++i) {
            const std::vector<double>& e = effects[Count(i)];
            MorrisIndex& cell = table(i, o);
            cell.effects = static_cast<int>(e.size());
            // A factor with no finite pair gets NaN and a count of 0; one effect gives mu and
            // muStar but no sigma, as the sample deviation divides by n - 1.
            if (e.empty()) {
                cell = {NaN, NaN, NaN, 0};
                continue;
            }
            double sum = 0, sumAbs = 0;
            for (double v : e) {
                sum += v;
                sumAbs += std::fabs(v);
            }
            const double n = static_cast<double>(e.size());
            cell.mu = sum / n;
            cell.muStar = sumAbs / n;
            if (e.size() < 2) {
                cell.sigma = NaN;
                continue;
            }
            double squares = 0;
            for (double v : e) squares += (v - cell.mu) * (v - cell.mu);
            cell.sigma = std::sqrt(squares / (n - 1));
        }
    }
    return table;
}

// The point estimate uses each base sample once and baseRows records how many counted; each
// bootstrap resample then draws n base samples with replacement and keeps only finite indices.
SobolIndices EstimateSobol(const SobolDesign& design, const RunMatrix& outputs,
                           const BootstrapSettings& bootstrap) {
    CheckRows(design.values, outputs, "EstimateSobol");
    const int k = design.factors, n = design.baseSamples;
    const std::size_t nout = outputs.Cols();
    SobolIndices table(k, static_cast<int>(nout));

    std::vector<SobolColumn> columns;
    for (std::size_t o = 0; o < nout; ++o) columns.push_back(ColumnOf(design, outputs, o));

    std::vector<int> rows(Count(n));
    std::iota(rows.begin(), rows.end(), 0);
    std::vector<double> s1(Count(k)), st(Count(k));
    for (std::size_t o = 0; o < nout; ++o) {
        SobolPoint(design, columns[o], rows, s1, st);
        const int counting = static_cast<int>(
            std::count(columns[o].counts.begin(), columns[o].counts.end(), char{1}));
        for (int i = 0; i < k; ++i) {
            SobolIndex& cell = table(i, static_cast<int>(o));
            cell.S1 = s1[Count(i)];
            cell.ST = st[Count(i)];
            cell.baseRows = counting;
        }
    }

    // samples[o][i] holds the finite bootstrap values of factor i for output o.
    std::vector<std::vector<std::vector<double>>> bootS1(
        nout, std::vector<std::vector<double>>(Count(k)));
    auto bootST = bootS1;
    RandomStream rng(bootstrap.seed, BootstrapStream);
    for (int b = 0; b < bootstrap.resamples; ++b) {
        // All outputs of one resample share its drawn rows.
        for (int& j : rows) j = static_cast<int>(rng.Below(static_cast<std::uint64_t>(n)));
        for (std::size_t o = 0; o < nout; ++o) {
            SobolPoint(design, columns[o], rows, s1, st);
            for (int i = 0; i < k; ++i) {
                if (std::isfinite(s1[Count(i)])) bootS1[o][Count(i)].push_back(s1[Count(i)]);
                if (std::isfinite(st[Count(i)])) bootST[o][Count(i)].push_back(st[Count(i)]);
            }
        }
    }
    // A level of 0.95 takes the 2.5% and 97.5% quantiles of the sorted bootstrap values; an
    // interval is NaN when its point estimate is, and Quantile of an empty list also gives NaN.
    const double qLow = (1 - bootstrap.level) / 2, qHigh = (1 + bootstrap.level) / 2;
    for (std::size_t o = 0; o < nout; ++o) {
        for (int i = 0; i < k; ++i) {
            SobolIndex& cell = table(i, static_cast<int>(o));
            std::vector<double>& v1 = bootS1[o][Count(i)];
            std::vector<double>& vt = bootST[o][Count(i)];
            std::sort(v1.begin(), v1.end());
            std::sort(vt.begin(), vt.end());
            const bool point = std::isfinite(cell.S1);
            cell.S1Low = point ? Quantile(v1, qLow) : NaN;
            cell.S1High = point ? Quantile(v1, qHigh) : NaN;
            cell.STLow = point ? Quantile(vt, qLow) : NaN;
            cell.STHigh = point ? Quantile(vt, qHigh) : NaN;
        }
    }
    return table;
}

}  // namespace simvane
