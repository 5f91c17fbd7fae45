// Sampling plans and sensitivity estimators for studies of many runs.
//
// The plans here know nothing of the model: a factor is a range (or a list of
// values) and a plan is a matrix of variants, one row per run and one column
// per factor. A batch engine runs one variant per row, with each factor set to
// the row's value and everything else as in the study's set-up, and collects
// the outputs in a second matrix of the same row order, one column per output.
// A run that fails leaves NaN in every output column of its row; the
// estimators treat any value that is not finite as a failed run.
//
// Every plan is a pure function of its arguments and the seed. The random
// numbers come from std::mt19937_64, whose output the standard fixes, turned
// into doubles with plain integer and floating-point arithmetic here, so a
// seed gives the same unit-cube samples on every platform. Mapping to a
// logarithmic range goes through std::exp and std::log, which are the same
// for every run on one platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "factors.h"

namespace simvane {

// ---------------------------------------------------------------------------
// Random numbers.

class RandomStream {
public:
    // Streams with the same seed and different stream numbers are independent
    // (the two are mixed through std::seed_seq, whose algorithm is fixed).
    explicit RandomStream(std::uint64_t seed, std::uint32_t stream = 0);

    std::uint64_t Next() { return engine_(); }
    // Uniform on [0, 1): the top 53 bits of one draw, times 2^-53.
    double Uniform();
    // Uniform on 0 .. n-1 without modulo bias; n must be at least 1.
    std::uint64_t Below(std::uint64_t n);

private:
    std::mt19937_64 engine_;
};

// The streams the plans and the bootstrap draw from, for one seed.
enum RandomStreamId : std::uint32_t { PlanStream = 0, BootstrapStream = 1 };

// ---------------------------------------------------------------------------
// Plans.

// One-at-a-time: row 0 is the baseline (every factor at its base value); then,
// factor by factor in order and value by value, one row with that factor
// changed to the value and every other factor at its base.
struct OatFactor {
    double base = 0;
    std::vector<double> values;
};
struct OatDesign {
    RunMatrix values;
    std::vector<int> changed;  // per row: the factor that differs from the baseline, -1 for it
};
OatDesign OneAtATime(const std::vector<OatFactor>& factors);

// A full grid over one or two factors, each with its list of values; the
// first factor changes slowest.
struct GridDesign {
    RunMatrix values;
};
GridDesign Grid(const std::vector<std::vector<double>>& axes);

// Latin hypercube of n runs: each factor's unit interval cut into n equal
// strata, every stratum hit once, the strata of the factors paired at random.
struct LhsDesign {
    RunMatrix values;
};
LhsDesign LatinHypercube(const std::vector<Range>& factors, int n, std::uint64_t seed);

// Morris elementary effects: r trajectories on a p-level grid (p even, at
// least 2) with the step delta = p / (2(p - 1)) in unit terms. A trajectory
// is k + 1 rows: a random start on the grid, then each factor in a random
// order moved once by +delta or -delta (the direction drawn per factor, the
// start chosen so that the move stays on the grid).
struct MorrisDesign {
    RunMatrix values;
    int trajectories = 0;
    int levels = 0;
    double delta = 0;
    std::vector<int> changed;  // per row: the factor moved from the row before, -1 at a start
    std::vector<int> step;     // per row: +1 or -1, the direction of that move; 0 at a start
};
MorrisDesign MorrisTrajectories(const std::vector<Range>& factors, int trajectories, int levels,
                                std::uint64_t seed);

// Saltelli's scheme for Sobol indices on a random base: the matrices A and B
// hold n independent uniform samples each (drawn row by row, A's row before
// B's), and A_B(i) is A with column i taken from B. The runs are laid out base
// row by base row, k + 2 rows each: A_j, A_B(1)_j .. A_B(k)_j, B_j, so a study
// cut short still holds whole base rows.
struct SobolDesign {
    RunMatrix values;
    int baseSamples = 0;
    int factors = 0;
    std::size_t RowA(int j) const { return static_cast<std::size_t>(j) * (factors + 2); }
    std::size_t RowAB(int j, int i) const { return RowA(j) + 1 + static_cast<std::size_t>(i); }
    std::size_t RowB(int j) const { return RowA(j) + factors + 1; }
};
SobolDesign SaltelliDesign(const std::vector<Range>& factors, int n, std::uint64_t seed);

// ---------------------------------------------------------------------------
// Estimators. `outputs` has the design's rows, one column per output.

// The quantile q (0..1) of ascending values, linear between order statistics
// (h = (n - 1) q; the definition most statistics packages take by default);
// NaN for no values.
double Quantile(const std::vector<double>& sorted, double q);

// Per factor and output: the mean of the elementary effects (mu), the mean of
// their absolute values (mu_star) and their sample standard deviation (sigma,
// divisor n - 1). An effect is the change of the output over one move divided
// by the signed unit step, so it is in output units per whole range of the
// factor (in its sampling scale) and comparable across factors. A move with a
// failed run at either end gives no effect; the others still count, and
// `effects` says how many did. No effect gives NaN for all three; one gives
// NaN for sigma.
struct MorrisIndex {
    double mu = 0;
    double muStar = 0;
    double sigma = 0;
    int effects = 0;
};

// Per factor and output: first-order S1 (the estimator of Saltelli 2010,
// (1/N) sum f(B)(f(A_B(i)) - f(A)) / V) and total ST (Jansen's,
// (1/2N) sum (f(A) - f(A_B(i)))^2 / V), where V is the variance of the 2N
// values f(A) and f(B) (divisor 2N). The outputs are centred on the mean of
// those values first, which leaves the estimators' expectation unchanged and
// keeps a large mean from drowning a small spread. A base row counts for an
// output only when all k + 2 of its runs gave a finite value; `baseRows` says
// how many did. The intervals are bootstrap percentile intervals: the base
// rows resampled with replacement (one draw of rows serves every factor and
// output; a drawn row that does not count for an output is passed over),
// the indices recomputed, and the (1 - level)/2 and (1 + level)/2 quantiles
// taken (linear between order statistics). Fewer than two counting base rows
// or no variance gives NaN.
struct SobolIndex {
    double S1 = 0;
    double S1Low = 0;
    double S1High = 0;
    double ST = 0;
    double STLow = 0;
    double STHigh = 0;
    int baseRows = 0;
};

struct BootstrapSettings {
    int resamples = 1000;
    double level = 0.95;
    std::uint64_t seed = 1;  // drawn from its own stream, apart from the plan's
};

// A factors-by-outputs table of indices.
template <class Index>
class IndexTable {
public:
    IndexTable() = default;
    IndexTable(int factors, int outputs)
        : factors_(factors),
          outputs_(outputs),
          cells_(static_cast<std::size_t>(factors) * static_cast<std::size_t>(outputs)) {}
    int Factors() const noexcept { return factors_; }
    int Outputs() const noexcept { return outputs_; }
    Index& operator()(int factor, int output) { return cells_[Cell(factor, output)]; }
    const Index& operator()(int factor, int output) const { return cells_[Cell(factor, output)]; }

private:
    std::size_t Cell(int factor, int output) const {
        return static_cast<std::size_t>(factor) * static_cast<std::size_t>(outputs_) +
               static_cast<std::size_t>(output);
    }
    int factors_ = 0;
    int outputs_ = 0;
    std::vector<Index> cells_;
};

using MorrisIndices = IndexTable<MorrisIndex>;
using SobolIndices = IndexTable<SobolIndex>;

// Both raise std::invalid_argument when outputs does not have the design's rows.
MorrisIndices EstimateMorris(const MorrisDesign& design, const RunMatrix& outputs);
SobolIndices EstimateSobol(const SobolDesign& design, const RunMatrix& outputs,
                           const BootstrapSettings& bootstrap = {});

}  // namespace simvane
