// Bayesian uncertainty: Markov chain Monte Carlo over the factors of a
// calibration (parameters and initial states with their bounds and scale),
// and the diagnostics that say whether the chains can be trusted.
//
// The samplers know nothing of the model. They see a batch likelihood: a
// function from a batch of points (one row per point, one column per factor,
// in the factors' units) to each point's log-likelihood, handed over in two
// parts: the part of the observations whose sd is known, and, per error group
// (the observations of one variable that came without sd), the sum of squared
// residuals. A group's error variance is sampled alongside the factors: with
// the prior p(s^2) ~ 1/s^2 its full conditional is the inverse gamma
// IG(n/2, SSR/2), drawn exactly (a Gibbs step) after every move of a chain.
// A point the likelihood cannot give (a failed run) has likelihood zero: the
// move is rejected, counted, and the chain goes on.
//
// Each factor is sampled in its sampling coordinate: the value itself on a
// linear scale, its natural logarithm on a log scale. Priors: uniform on the
// factor's scale within its bounds (for a log factor, uniform in the
// logarithm), or normal or log-normal, always cut to the bounds; densities in
// the sampling coordinate include the Jacobian of the change.
//
// Two samplers:
// - the affine-invariant ensemble sampler with the stretch move (Goodman and
//   Weare 2010, a = 2): the walkers are split into two halves and each half
//   moves at once against the other, so a half's points form one batch;
// - adaptive Metropolis with delayed rejection (Haario et al. 2001, 2006):
//   several independent chains move at once; a first proposal rejected is
//   followed by a second, narrower one.
//
// Deterministic for a seed: every chain (walker) draws from its own random
// stream, seeded by the seed and the chain's number, and every draw is made
// on the calling thread in a fixed order; only the likelihood's evaluations
// are spread, and their results do not depend on where they ran.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "calibration.h"
#include "factors.h"
#include "stypes.h"

namespace simvane {

// A sampling that cannot start or whose set-up is out of order.
class EMcmcError : public Exception {
    using Exception::Exception;
};

enum class PriorKind : std::uint8_t { Uniform, Normal, LogNormal };

struct Prior {
    PriorKind kind = PriorKind::Uniform;
    // Normal: the value's mean and sd; log-normal: those of its natural logarithm.
    double mean = 0;
    double sd = 0;
};

struct SampledFactor {
    std::string symbol;
    Range bounds;  // low < high; a log scale needs low > 0
    Prior prior;
    double start = 0;  // within the bounds
};

// The sampling coordinate of a value, and back.
double ToSampling(const Range& bounds, double value);
double FromSampling(const Range& bounds, double z);
// The log prior density of the factor at sampling coordinate z, the Jacobian
// of the change included (up to a constant for the cut priors); minus
// infinity outside the bounds.
double LogPrior(const SampledFactor& factor, double z);

// Observations whose error variance is sampled: one group per variable.
struct ErrorGroup {
    std::string label;
    int count = 0;  // the observations of the group that a run compares
};

// One point's likelihood.
struct PointLikelihood {
    bool ok = false;  // false: the run failed; the likelihood is zero
    // The log-likelihood of the observations with a known sd, constants included.
    double known = 0;
    std::vector<double> ssr;  // per error group: the sum of squared residuals
};

// Evaluates every row of `points` (in the factors' units) into `out`, resized
// by the callee to one entry per row. Returns false when a stop request ended
// the batch before every point was evaluated.
using BatchLikelihood =
    std::function<bool(const RunMatrix& points, std::vector<PointLikelihood>& out)>;

enum class SamplerKind : std::uint8_t { Ensemble, Dram };
const char* SamplerName(SamplerKind kind);

struct McmcSettings {
    SamplerKind sampler = SamplerKind::Ensemble;
    // Ensemble: the walkers (even, at least twice the factors and at least 4);
    // DRAM: the independent chains (at least 1). 0 takes the default:
    // DefaultWalkers.
    int walkers = 0;
    int iterations = 1000;
    int burnIn = 0;  // iterations left out of the chains at the start
    int thin = 1;    // of the rest, every thin-th is kept
    std::uint64_t seed = 1;
};

int DefaultWalkers(SamplerKind kind, int factors);

// Where the chains start, in sampling coordinates: the starting points are
// drawn from a normal distribution around the centre with `spread` (kept
// within the bounds), and DRAM's first proposals have the covariance
// `proposal`; both factors × factors, row by row.
struct McmcStart {
    std::vector<double> centre;
    std::vector<double> spread;
    std::vector<double> proposal;
};

// From the factors' starting values: a ball of sd 1 % of each factor's range
// (in its scale) for the points, and a proposal of sd 10 % of the range
// divided by the square root of the number of factors.
McmcStart StartFromFactors(const std::vector<SampledFactor>& factors);
// From a calibration: its best values, and the covariance of its standard
// errors and correlations (moved to the sampling coordinates) for both the
// points and, scaled by 2.38^2 / d, the proposal. A factor whose standard
// error is unknown or infinite takes the ball of StartFromFactors.
McmcStart StartFromCalibration(const std::vector<SampledFactor>& factors,
                               const CalibrationResult& calibration);

struct McmcProgress {
    int iteration = 0;  // iterations done
    int iterations = 0;
    std::int64_t evaluations = 0;
    std::int64_t failures = 0;
    double acceptance = 0;  // so far
    // Where every chain (walker) stands after the iteration, burn-in
    // included: chain by chain, the factors' values in their units; for
    // traces drawn while the sampling runs.
    std::vector<double> positions;
};

class McmcObserver {
public:
    virtual ~McmcObserver() = default;
    // After every iteration.
    virtual void Progress(const McmcProgress&) {}
    // Asked before every iteration: true ends the sampling, keeping every
    // iteration done.
    virtual bool StopRequested() { return false; }
};

struct McmcChains {
    // The factors' symbols, then "sd(<label>)" for each error group.
    std::vector<std::string> columns;
    int factors = 0;
    int chains = 0;
    // The iteration (from 1) of each kept draw; the same for every chain.
    std::vector<int> iterations;
    // Per chain: one row per kept draw, one column per column: the factors'
    // values and the error groups' sds.
    std::vector<RunMatrix> draws;
    std::vector<std::vector<double>> logPosterior;  // per chain, per kept draw
    // Per chain, over every iteration (burn-in included): the moves proposed
    // (DRAM: first stages) and accepted (at either stage).
    std::vector<std::int64_t> proposed;
    std::vector<std::int64_t> accepted;
    std::int64_t evaluations = 0;  // likelihood evaluations, the starting points' included
    std::int64_t failures = 0;     // of them, failed runs
    int iterationsDone = 0;
    bool cancelled = false;

    double Acceptance() const;
    // Every chain's kept draws of one column, chain by chain.
    std::vector<std::vector<double>> Column(int column) const;
};

// Runs the sampler. Raises EMcmcError for factors or settings out of order,
// and when the starting points fail (the likelihood is zero at every draw
// around the start).
McmcChains SampleChains(const std::vector<SampledFactor>& factors,
                        const std::vector<ErrorGroup>& groups, const McmcStart& start,
                        const McmcSettings& settings, const BatchLikelihood& likelihood,
                        McmcObserver& observer);

// ---------------------------------------------------------------------------
// Diagnostics (Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021). Each
// chain is split into halves; the draws are rank-normalised (ranks over every
// chain, ties averaged, through the normal quantile of (r - 3/8)/(S + 1/4)).

// The larger of the rank-normalised split R-hat of the draws and of their
// distances from the median (folded); NaN for chains of fewer than 4 draws or
// draws that are all equal.
double SplitRhat(const std::vector<std::vector<double>>& chains);
// The bulk effective sample size: the rank-normalised split chains'
// autocorrelations combined over the chains and summed by Geyer's initial
// monotone sequence. NaN as for SplitRhat.
double BulkEss(const std::vector<std::vector<double>>& chains);
// The standard normal quantile of p (0 < p < 1).
double NormalQuantile(double p);

struct ColumnSummary {
    std::string name;
    double mean = 0;
    double sd = 0;  // divisor n - 1
    double q2_5 = 0;
    double q50 = 0;
    double q97_5 = 0;
    double rhat = 0;
    double ess = 0;
};

// One summary per column of the chains, over every kept draw.
std::vector<ColumnSummary> Summarise(const McmcChains& chains);

inline constexpr double RhatLimit = 1.05;
inline constexpr double EssLimit = 100;
// The warnings the summaries call for: R-hat above RhatLimit, ESS below EssLimit.
std::vector<std::string> DiagnosticWarnings(const std::vector<ColumnSummary>& summaries);

}  // namespace simvane
