/*
 * Samples the posterior of model factors by Markov chain Monte Carlo and summarises the chains.
 * SampleChains checks the factors, settings and start, then a Sampler starts each chain near the
 * start's centre and runs either the stretch-move ensemble or DRAM; each iteration batches the
 * proposed points into one call of the likelihood callback and then redraws the error variances by
 * a Gibbs step. Points live in a sampling coordinate (the logarithm of a log-scale factor) and are
 * turned back into factor values for the likelihood, the kept draws and the progress reports. Kept
 * draws pass burn-in and thinning and are stored per chain, one column per factor and one sd per
 * error group; the observer can stop the run between batches, leaving a result marked cancelled.
 * The diagnostics compute rank-normalised split R-hat, bulk effective sample size and quantile
 * summaries from those chains.
 */
#include "mcmc.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>

#include "sensitivity.h"

namespace simvane {

namespace {

// Marks a diagnostic or quantile that cannot be computed.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The log of a zero density: a point outside the bounds, a failed run or a NaN posterior. Tests
// are written as !(x > MinusInfinity) so that a NaN counts as zero density too.
constexpr double MinusInfinity = -std::numeric_limits<double>::infinity();

// The stretch move's scale: z is drawn from g(z) ~ 1/sqrt(z) on [1/a, a].
constexpr double StretchScale = 2;
// DRAM: the adaptive Metropolis of Haario, Saksman and Tamminen (2001): from
// iteration AdaptFrom on, the proposal covariance is s_d Cov(x_1..x_t) +
// s_d eps I with s_d = 2.38^2 / d (the scale that is best for Gaussian
// targets, Gelman, Roberts and Gilks 1996) and eps a millionth of the
// squared width of each factor's range; the covariance of the chain's whole
// history, updated at every iteration. The delayed rejection's second stage
// (Haario, Laine, Mira and Saksman 2006) proposes from the same centre with
// the covariance scaled by SecondStage^2.
constexpr int AdaptFrom = 100;
constexpr double SecondStage = 0.2;
// Keeps the adapted covariance positive definite when a chain has not moved; for d = 2 and a
// factor whose range is 10 wide in the sampling coordinate it adds 2.8322 x 1e-6 x 100, about
// 2.8e-4, to that diagonal entry.
constexpr double AdaptEpsilon = 1e-6;
// Starting points drawn outside the bounds, or whose run fails, are drawn again
// this many times before the sampling gives up.
constexpr int StartTries = 100;
// Random streams of the chains: the study plans take the first few.
constexpr std::uint32_t FirstChainStream = 16;

// For d = 1 this is 5.6644, for d = 4 it is 1.4161; used both to adapt DRAM and to scale a
// proposal built from a calibration's covariance.
double ScaleSd(int d) {
    return 2.38 * 2.38 / d;
}

// Turns an int count or position into the size_t the vectors are indexed with.
std::size_t Index(int i) {
    return static_cast<std::size_t>(i);
}

// ---------------------------------------------------------------------------
// Random variates from one stream.

double StandardNormal(RandomStream& rng) {
    // Box-Muller, one draw of the pair; 1 - u keeps the logarithm finite.
    const double u1 = 1 - rng.Uniform();
    const double u2 = rng.Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

// Gamma(shape, 1) by Marsaglia and Tsang (2000); below shape 1 through
// Gamma(shape + 1) U^(1/shape).
double StandardGamma(RandomStream& rng, double shape) {
    // A shape below 1 occurs when an error group has a single observation (shape 0.5): it is drawn
    // as Gamma(1.5) times U^2.
    if (shape < 1) {
        const double u = 1 - rng.Uniform();
        return StandardGamma(rng, shape + 1) * std::pow(u, 1 / shape);
    }
    // Marsaglia-Tsang: d and c are fixed by the shape, and each try squares a normal draw into a
    // candidate d v^3.
    const double d = shape - 1.0 / 3;
    const double c = 1 / std::sqrt(9 * d);
    for (;;) {
        double x = 0, v = 0;
        do {
            x = StandardNormal(rng);
            v = 1 + c * x;
        } while (v <= 0);
        v = v * v * v;
        const double u = 1 - rng.Uniform();
        // Accepts by the log of the squeeze-free test; on rejection the whole pair (normal,
        // uniform) is drawn afresh.
        if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v;
    }
}

// ---------------------------------------------------------------------------
// Small dense matrices, row by row.

// The lower Cholesky factor of a symmetric positive definite matrix; a
// diagonal that turns non-positive (a matrix only semi-definite) is set to a
// tiny share of its original diagonal.
std::vector<double> Cholesky(const std::vector<double>& a, int n) {
    // The result is n x n row-major, zero above the diagonal; only a's lower triangle and diagonal
    // are read.
    const auto N = Index(n);
    std::vector<double> l(N * N, 0);
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double s = a[i * N + j];
            for (std::size_t k = 0; k < j; ++k) s -= l[i * N + k] * l[j * N + k];
            if (i == j) {
                // Example: a diagonal of 4 whose remainder s rounds to -1e-20 gets sqrt(4e-12) =
                // 2e-6 instead of a NaN; a zero diagonal still gets sqrt(1e-300), so the divisions
                // by l[j][j] in later rows never divide by zero.
                const double floor = 1e-12 * std::fabs(a[i * N + i]);
                l[i * N + i] = std::sqrt(s > floor ? s : std::max(floor, 1e-300));
            } else {
                l[i * N + j] = s / l[j * N + j];
            }
        }
    }
    return l;
}

// Solves L y = b for lower triangular L and returns |y|^2 = b' (LL')^-1 b.
double MahalanobisSquared(const std::vector<double>& l, std::span<const double> b) {
    // l must be n x n row-major with n = b.size(); forward substitution, with the squared norm
    // summed as each y[i] is found.
    const std::size_t n = b.size();
    std::vector<double> y(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double s = b[i];
        for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * y[k];
        y[i] = s / l[i * n + i];
        sum += y[i] * y[i];
    }
    return sum;
}

// centre + L n with n standard normal, one per coordinate.
void DrawAround(RandomStream& rng, std::span<const double> centre, const std::vector<double>& l,
                double scale, std::span<double> out) {
    // Only the lower triangle of l is read; scale multiplies the whole step, so scale 0.2 draws
    // with covariance 0.04 L L'.
    const std::size_t n = centre.size();
    std::vector<double> normals(n);
    for (double& v : normals) v = StandardNormal(rng);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::size_t k = 0; k <= i; ++k) s += l[i * n + k] * normals[k];
        out[i] = centre[i] + scale * s;
    }
}

// ---------------------------------------------------------------------------
// Checks.

void CheckFactors(const std::vector<SampledFactor>& factors) {
    // Each factor is checked in turn and the first fault found is thrown, naming the factor's
    // symbol.
    if (factors.empty()) throw EMcmcError("A sampling needs at least one factor");
    for (const SampledFactor& f : factors) {
        const Range& b = f.bounds;
        if (!(std::isfinite(b.low) && std::isfinite(b.high) && b.low < b.high))
            throw EMcmcError(f.symbol + ": the lower bound must be below the upper bound");
        if (b.scale == Scale::Log && !(b.low > 0))
            throw EMcmcError(f.symbol + ": a log scale needs a lower bound above 0");
        if (!(f.start >= b.low && f.start <= b.high))
            throw EMcmcError(f.symbol + ": the starting value lies outside the bounds");
        // The normal and log-normal priors need a finite mean and a positive finite sd; the
        // uniform prior ignores both.
        if (f.prior.kind != PriorKind::Uniform &&
            !(std::isfinite(f.prior.mean) && f.prior.sd > 0 && std::isfinite(f.prior.sd)))
            throw EMcmcError(f.symbol + ": a normal or log-normal prior needs an sd above 0");
        // The log-normal density is zero below 0, so a range reaching below 0 is refused here
        // rather than leaving part of it with zero prior.
        if (f.prior.kind == PriorKind::LogNormal && !(b.low >= 0))
            throw EMcmcError(f.symbol + ": a log-normal prior needs a lower bound of at least 0");
    }
}

// Returns the number of walkers used: the settings' own when positive, the sampler's default when
// 0. Example: the ensemble with 3 factors and 0 walkers gets max(20, 8) = 20, which passes the
// even and at-least-max(4, 6) test.
int CheckSettings(const McmcSettings& s, int d) {
    const int walkers = s.walkers > 0 ? s.walkers : DefaultWalkers(s.sampler, d);
    if (s.walkers < 0) throw EMcmcError("The number of walkers must not be negative");
    if (s.sampler == SamplerKind::Ensemble && (walkers % 2 != 0 || walkers < std::max(4, 2 * d)))
        throw EMcmcError(
            "The ensemble sampler needs an even number of walkers, at least 4 and "
            "at least twice the number of factors");
    if (s.iterations < 1) throw EMcmcError("A sampling needs at least 1 iteration");
    // The burn-in must leave at least one iteration after it.
    if (s.burnIn < 0 || s.burnIn >= s.iterations)
        throw EMcmcError("The burn-in must be at least 0 and below the iterations");
    if (s.thin < 1) throw EMcmcError("The thinning must be at least 1");
    return walkers;
}

// ---------------------------------------------------------------------------
// The chains' states.

struct ChainState {
    // Kept in the sampling coordinate; turned back into factor values only for the likelihood, the
    // kept draws and the progress.
    std::vector<double> z;  // sampling coordinates
    // Each of the log values stays at minus infinity until the chain has a point the likelihood
    // accepts.
    double logPrior = MinusInfinity;
    PointLikelihood fit;           // at z
    // One variance per error group, redrawn after every iteration; empty when there are no groups.
    std::vector<double> variance;  // per error group
    // The sum of the log prior, the log-likelihood under variance, and the variances' own prior;
    // compared against a proposal's posterior in each acceptance test.
    double logPost = MinusInfinity;
};

// Holds references to the caller's factors, groups, start, settings, likelihood and observer, so
// these must outlive it; SampleChains keeps them for the whole call.
class Sampler {
public:
    Sampler(const std::vector<SampledFactor>& factors, const std::vector<ErrorGroup>& groups,
            const McmcStart& start, const McmcSettings& settings, int walkers,
            const BatchLikelihood& likelihood, McmcObserver& observer)
        : factors_(factors),
          groups_(groups),
          start_(start),
          settings_(settings),
          walkers_(walkers),
          d_(static_cast<int>(factors.size())),
          likelihood_(likelihood),
          observer_(observer) {
        // Chain c draws from stream FirstChainStream + c of the seed, so each chain's random
        // numbers depend only on the seed and its number, whatever the others draw.
        for (int c = 0; c < walkers; ++c)
            rng_.emplace_back(settings.seed, FirstChainStream + static_cast<std::uint32_t>(c));
        states_.resize(Index(walkers));
    }

    McmcChains Run();

private:
    // Sums the factors' log priors; a single factor out of its bounds makes the sum minus
    // infinity.
    double PriorOf(std::span<const double> z) const {
        double lp = 0;
        for (std::size_t i = 0; i < z.size(); ++i) lp += LogPrior(factors_[i], z[i]);
        return lp;
    }
    // The log-likelihood of a fit under the chain's error variances.
    double LogLikelihood(const PointLikelihood& fit, const std::vector<double>& variance) const {
        // fit.known carries whatever part of the log-likelihood does not depend on the error
        // variances; each group then adds a Gaussian term with its count of observations and sum
        // of squared residuals.
        if (!fit.ok) return MinusInfinity;
        double ll = fit.known;
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const double n = groups_[g].count;
            ll += -0.5 * n * std::log(2 * std::numbers::pi * variance[g]) -
                  fit.ssr[g] / (2 * variance[g]);
        }
        return ll;
    }
    double LogPosterior(double logPrior, const PointLikelihood& fit,
                        const std::vector<double>& variance) const {
        if (!(logPrior > MinusInfinity) || !fit.ok) return MinusInfinity;
        double lp = logPrior + LogLikelihood(fit, variance);
        for (const double v : variance) lp -= std::log(v);  // the prior 1/s^2
        return std::isnan(lp) ? MinusInfinity : lp;
    }
    // The Gibbs step of the error variances at the chain's point.
    void DrawVariances(int c) {
        // Draws each variance from its conditional posterior under the 1/s^2 prior: an inverse
        // gamma with shape n/2 and scale ssr/2, obtained as scale divided by a Gamma(shape, 1)
        // draw.
        ChainState& s = states_[Index(c)];
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const double shape = 0.5 * groups_[g].count;
            // A perfect fit (ssr 0) would give a zero scale and a zero variance; the floor keeps
            // the variance positive so its logarithm stays finite.
            const double scale = 0.5 * std::max(s.fit.ssr[g], 1e-300);
            s.variance[g] = scale / StandardGamma(rng_[Index(c)], shape);
        }
        // The posterior is refreshed because it depends on the variances just drawn.
        s.logPost = LogPosterior(s.logPrior, s.fit, s.variance);
    }

    // Evaluates points (sampling coordinates, one row each) and counts them;
    // false when stopped.
    bool Evaluate(const std::vector<std::vector<double>>& points,
                  std::vector<PointLikelihood>& fits);

    void StartChains();
    void EnsembleIteration(bool& stopped);
    void DramIteration(int iteration, bool& stopped);

    const std::vector<SampledFactor>& factors_;
    const std::vector<ErrorGroup>& groups_;
    const McmcStart& start_;
    const McmcSettings& settings_;
    const int walkers_;
    const int d_;
    const BatchLikelihood& likelihood_;
    McmcObserver& observer_;

    std::vector<RandomStream> rng_;
    std::vector<ChainState> states_;
    std::vector<std::int64_t> proposed_, accepted_;
    std::int64_t evaluations_ = 0, failures_ = 0;

    // DRAM: per chain the running mean and scatter of its points, and the
    // Cholesky factor of its current proposal.
    std::vector<std::vector<double>> mean_, scatter_, proposal_;
    std::vector<std::int64_t> seen_;
};

bool Sampler::Evaluate(const std::vector<std::vector<double>>& points,
                       std::vector<PointLikelihood>& fits) {
    fits.clear();
    if (points.empty()) return true;
    // One row per point, in factor values; the callback fills fits in the same row order.
    RunMatrix values(points.size(), Index(d_));
    for (std::size_t r = 0; r < points.size(); ++r)
        for (std::size_t i = 0; i < Index(d_); ++i)
            values(r, i) = FromSampling(factors_[i].bounds, points[r][i]);
    // A false return from the likelihood callback means the run was stopped; the fits are then not
    // counted.
    if (!likelihood_(values, fits)) return false;
    // Sized to the points so each point has a fit, even if the callback filled fewer.
    fits.resize(points.size());
    for (PointLikelihood& f : fits) {
        ++evaluations_;
        // A fit counts as failed when it gives the wrong number of group sums or any non-finite
        // value, so the acceptance tests never see NaN or infinite sums; each point counts as one
        // evaluation, each failed one also as a failure.
        if (f.ok && (f.ssr.size() != groups_.size() || !std::isfinite(f.known))) f.ok = false;
        if (f.ok)
            for (double v : f.ssr) f.ok = f.ok && std::isfinite(v);
        if (!f.ok) ++failures_;
    }
    return true;
}

// Gives every walker a point with a finite posterior, in up to StartTries rounds; in each round
// the pending chains draw a point inside the bounds, the drawn ones are evaluated in one batch,
// and those whose run fails or whose posterior is zero stay pending.
void Sampler::StartChains() {
    const std::size_t d = Index(d_);
    // start_.spread is the covariance of the starting scatter; its factor turns standard normals
    // into draws around the centre.
    const std::vector<double> spread = Cholesky(start_.spread, d_);
    std::vector<int> pending(Index(walkers_));
    std::iota(pending.begin(), pending.end(), 0);
    for (int round = 0; round < StartTries && !pending.empty(); ++round) {
        std::vector<std::vector<double>> points;
        std::vector<int> drawn;
        for (const int c : pending) {
            ChainState& s = states_[Index(c)];
            s.z.assign(d, 0);
            // The first walker starts at the centre itself; the others around it.
            bool inside = false;
            for (int tries = 0; tries < StartTries && !inside; ++tries) {
                // Only the first walker in the first round takes the centre exactly; in later
                // rounds it is drawn around it like the others.
                if (c == 0 && round == 0)
                    s.z = start_.centre;
                else
                    DrawAround(rng_[Index(c)], start_.centre, spread, 1, s.z);
                s.logPrior = PriorOf(s.z);
                inside = s.logPrior > MinusInfinity;
            }
            // A chain that drew no point inside the bounds in StartTries tries is not evaluated
            // this round and stays pending.
            if (!inside) continue;
            points.push_back(s.z);
            drawn.push_back(c);
        }
        std::vector<PointLikelihood> fits;
        // A stop during the start leaves pending chains at minus infinity, which Run then treats
        // as stopped.
        if (!Evaluate(points, fits)) return;
        std::vector<int> still;
        for (std::size_t k = 0; k < drawn.size(); ++k) {
            ChainState& s = states_[Index(drawn[k])];
            s.fit = fits[k];
            if (!s.fit.ok) {
                still.push_back(drawn[k]);
                continue;
            }
            // Sizes the variances for DrawVariances, which draws them from the fit's sums alone
            // and then computes the posterior.
            s.variance.assign(groups_.size(), 1);
            DrawVariances(drawn[k]);
            if (!(s.logPost > MinusInfinity)) still.push_back(drawn[k]);
        }
        // Chains that found no point inside the bounds are added back, and the sort keeps the
        // pending list in chain order for the next round.
        for (const int c : pending)
            if (std::find(drawn.begin(), drawn.end(), c) == drawn.end()) still.push_back(c);
        std::sort(still.begin(), still.end());
        pending = std::move(still);
    }
    // Reached only after StartTries rounds left some chains without a usable point.
    if (!pending.empty())
        throw EMcmcError("The chains cannot start: the likelihood is zero at " +
                         std::to_string(pending.size()) + " of " + std::to_string(walkers_) +
                         " starting points even after " + std::to_string(StartTries) +
                         " draws each near the start (failed runs, or points outside the "
                         "bounds)");
}

// The walkers form two halves; each half moves by stretching towards a walker of the other half,
// so the first half's moves use the second half's old points and the second half's use the first
// half's new ones.
void Sampler::EnsembleIteration(bool& stopped) {
    const int half = walkers_ / 2;
    const std::size_t d = Index(d_);
    for (int h = 0; h < 2 && !stopped; ++h) {
        // first is the half being moved, other the half its partners are drawn from; with 20
        // walkers, h = 0 moves 0 to 9 with partners from 10 to 19, and h = 1 the reverse.
        const int first = h * half;
        const int other = (1 - h) * half;
        std::vector<std::vector<double>> points;
        std::vector<int> evaluated;
        std::vector<double> logZ(Index(half)), logPriorY(Index(half)), u(Index(half));
        std::vector<std::vector<double>> proposals(Index(half), std::vector<double>(d));
        for (int k = 0; k < half; ++k) {
            const int c = first + k;
            RandomStream& rng = rng_[Index(c)];
            // The partner is drawn from the other half, so it is never the walker itself.
            const int j = other + static_cast<int>(rng.Below(static_cast<std::uint64_t>(half)));
            // z = ((a - 1) u + 1)^2 / a with a = 2: u = 0 gives 0.5, u = 1 gives 2, and the draws
            // follow g(z) ~ 1/sqrt(z).
            const double z = std::pow((StretchScale - 1) * rng.Uniform() + 1, 2) / StretchScale;
            // The acceptance uniform is drawn here, before evaluation, so each chain's stream is
            // used in the same order whether or not its proposal is evaluated.
            u[Index(k)] = rng.Uniform();
            const std::vector<double>& xk = states_[Index(c)].z;
            const std::vector<double>& xj = states_[Index(j)].z;
            for (std::size_t i = 0; i < d; ++i)
                proposals[Index(k)][i] = xj[i] + z * (xk[i] - xj[i]);
            logZ[Index(k)] = std::log(z);
            logPriorY[Index(k)] = PriorOf(proposals[Index(k)]);
            // A proposal outside the bounds is not evaluated and counts as proposed but rejected.
            if (logPriorY[Index(k)] > MinusInfinity) {
                points.push_back(proposals[Index(k)]);
                evaluated.push_back(k);
            }
        }
        std::vector<PointLikelihood> fits;
        if (!Evaluate(points, fits)) {
            stopped = true;
            return;
        }
        std::size_t next = 0;
        for (int k = 0; k < half; ++k) {
            const int c = first + k;
            ChainState& s = states_[Index(c)];
            ++proposed_[Index(c)];
            // evaluated holds walker numbers in increasing order, so one pointer walks the fits
            // alongside k.
            if (next < evaluated.size() && evaluated[next] == k) {
                const PointLikelihood& fit = fits[next++];
                const double lpY = LogPosterior(logPriorY[Index(k)], fit, s.variance);
                // The stretch move's ratio: z^(d-1) times the posterior ratio, with the proposal
                // judged under the walker's current variances.
                const double logRatio = (d_ - 1) * logZ[Index(k)] + lpY - s.logPost;
                // 1 - u lies in (0, 1] when u lies in [0, 1), so the logarithm stays finite.
                if (lpY > MinusInfinity && std::log(1 - u[Index(k)]) < logRatio) {
                    s.z = proposals[Index(k)];
                    s.logPrior = logPriorY[Index(k)];
                    s.fit = fit;
                    ++accepted_[Index(c)];
                }
            }
            // The variances are redrawn whether or not the point moved; with no groups only the
            // posterior is recomputed.
            if (!groups_.empty())
                DrawVariances(c);
            else
                s.logPost = LogPosterior(s.logPrior, s.fit, s.variance);
        }
    }
}

// Each chain runs its own DRAM step: a first proposal from its adapted covariance, a narrower
// second proposal for chains whose first was rejected, both stages batched over the chains, then
// the variance draw and the update of the chain's mean, scatter and proposal.
void Sampler::DramIteration(int iteration, bool& stopped) {
    const std::size_t d = Index(d_);
    const auto n = Index(walkers_);
    // First stage: every chain at once.
    std::vector<std::vector<double>> y1(n, std::vector<double>(d)), points;
    std::vector<double> prior1(n), post1(n, MinusInfinity);
    std::vector<double> u1(n);
    std::vector<int> evaluated;
    for (std::size_t c = 0; c < n; ++c) {
        // The first stage proposes around the current point with the chain's full proposal
        // covariance.
        DrawAround(rng_[c], states_[c].z, proposal_[c], 1, y1[c]);
        u1[c] = 1 - rng_[c].Uniform();
        prior1[c] = PriorOf(y1[c]);
        if (prior1[c] > MinusInfinity) {
            points.push_back(y1[c]);
            evaluated.push_back(static_cast<int>(c));
        }
    }
    std::vector<PointLikelihood> fits;
    if (!Evaluate(points, fits)) {
        stopped = true;
        return;
    }
    std::vector<PointLikelihood> fit1(n);
    // Chains whose proposal fell outside the bounds keep a default fit, which LogPosterior turns
    // into minus infinity through their minus-infinity prior.
    for (std::size_t k = 0; k < evaluated.size(); ++k) fit1[Index(evaluated[k])] = fits[k];
    std::vector<bool> moved(n, false);
    // Second stage for the chains whose first proposal was rejected.
    std::vector<std::vector<double>> y2(n, std::vector<double>(d));
    std::vector<double> prior2(n, MinusInfinity), u2(n);
    std::vector<int> second;
    points.clear();
    for (std::size_t c = 0; c < n; ++c) {
        ChainState& s = states_[c];
        ++proposed_[c];
        // post1 is kept for every chain, since the second stage's acceptance needs the first
        // proposal's posterior.
        post1[c] = LogPosterior(prior1[c], fit1[c], s.variance);
        if (post1[c] > MinusInfinity && std::log(u1[c]) < post1[c] - s.logPost) {
            s.z = y1[c];
            s.logPrior = prior1[c];
            s.fit = fit1[c];
            moved[c] = true;
            ++accepted_[c];
            continue;
        }
        // The second proposal starts again from the current point, not from the rejected one.
        DrawAround(rng_[c], s.z, proposal_[c], SecondStage, y2[c]);
        u2[c] = 1 - rng_[c].Uniform();
        prior2[c] = PriorOf(y2[c]);
        if (prior2[c] > MinusInfinity) {
            points.push_back(y2[c]);
            second.push_back(static_cast<int>(c));
        }
    }
    if (!Evaluate(points, fits)) {
        stopped = true;
        return;
    }
    for (std::size_t k = 0; k < second.size(); ++k) {
        const auto c = Index(second[k]);
        ChainState& s = states_[c];
        const double post2 = LogPosterior(prior2[c], fits[k], s.variance);
        // A second proposal with zero posterior is rejected without a test.
        if (!(post2 > MinusInfinity)) continue;
        // alpha2 = pi(y2) q1(y2, y1) (1 - alpha1(y2, y1)) / (pi(x) q1(x, y1) (1 - alpha1(x, y1)));
        // the second stage's own densities are symmetric and cancel.
        std::vector<double> a(d), b(d);
        for (std::size_t i = 0; i < d; ++i) {
            a[i] = y1[c][i] - y2[c][i];
            b[i] = y1[c][i] - s.z[i];
        }
        // log q1(y2, y1) - log q1(x, y1): both are Gaussian densities with the same covariance, so
        // only their Mahalanobis terms remain.
        const double logQ =
            -0.5 * MahalanobisSquared(proposal_[c], a) + 0.5 * MahalanobisSquared(proposal_[c], b);
        const double alphaFromY2 = std::min(1.0, std::exp(post1[c] - post2));
        const double alphaFromX = std::min(1.0, std::exp(post1[c] - s.logPost));
        // When y1 would certainly be accepted from y2, the numerator's 1 - alpha is 0 and y2 is
        // rejected; skipping it keeps log1p(-1) out of the ratio.
        if (!(alphaFromY2 < 1)) continue;
        const double logRatio =
            post2 - s.logPost + logQ + std::log1p(-alphaFromY2) - std::log1p(-alphaFromX);
        if (std::log(u2[c]) < logRatio) {
            s.z = y2[c];
            s.logPrior = prior2[c];
            s.fit = fits[k];
            moved[c] = true;
            ++accepted_[c];
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        const int chain = static_cast<int>(c);
        if (!groups_.empty())
            DrawVariances(chain);
        else
            states_[c].logPost =
                LogPosterior(states_[c].logPrior, states_[c].fit, states_[c].variance);
        // The running mean and scatter (Welford), then the adapted proposal.
        ChainState& s = states_[c];
        // seen_ grows by one each iteration from 0, so t equals the iteration number and t - 1 is
        // at least 99 once adaptation starts.
        const double t = static_cast<double>(++seen_[c]);
        std::vector<double> delta(d);
        for (std::size_t i = 0; i < d; ++i) {
            // Welford: delta uses the old mean and the scatter's second factor the new one, so
            // scatter / (t - 1) is the sample covariance of all points seen.
            delta[i] = s.z[i] - mean_[c][i];
            mean_[c][i] += delta[i] / t;
        }
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t j = 0; j < d; ++j)
                scatter_[c][i * d + j] += delta[i] * (s.z[j] - mean_[c][j]);
        // Before AdaptFrom the chain keeps the proposal from the start.
        if (iteration >= AdaptFrom) {
            std::vector<double> cov(d * d);
            const double sd = ScaleSd(d_);
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = 0; j < d; ++j)
                    cov[i * d + j] = sd * scatter_[c][i * d + j] / (t - 1);
            for (std::size_t i = 0; i < d; ++i) {
                const Range& b = factors_[i].bounds;
                // The width of the factor's range in the sampling coordinate, so the
                // regularisation scales with each factor's own range.
                const double w = ToSampling(b, b.high) - ToSampling(b, b.low);
                cov[i * d + i] += sd * AdaptEpsilon * w * w;
            }
            proposal_[c] = Cholesky(cov, d_);
        }
    }
}

// Starts the chains unless a stop is already asked for, then runs iterations until the count is
// reached or a stop comes, keeping the draws after burn-in and thinning and reporting progress
// after each iteration.
McmcChains Sampler::Run() {
    McmcChains out;
    for (const SampledFactor& f : factors_) out.columns.push_back(f.symbol);
    // The columns are every factor in order, then one standard deviation per error group.
    for (const ErrorGroup& g : groups_) out.columns.push_back("sd(" + g.label + ")");
    out.factors = d_;
    out.chains = walkers_;
    proposed_.assign(Index(walkers_), 0);
    accepted_.assign(Index(walkers_), 0);

    if (settings_.sampler == SamplerKind::Dram) {
        // All DRAM chains start from the same Cholesky factor of the start's proposal covariance,
        // with empty running means and scatters.
        const std::vector<double> l = Cholesky(start_.proposal, d_);
        proposal_.assign(Index(walkers_), l);
        mean_.assign(Index(walkers_), std::vector<double>(Index(d_), 0));
        scatter_.assign(Index(walkers_), std::vector<double>(Index(d_ * d_), 0));
        seen_.assign(Index(walkers_), 0);
    }

    // Kept draws, chain by chain, as flat rows until the end.
    const std::size_t cols = out.columns.size();
    std::vector<std::vector<double>> kept(Index(walkers_));
    out.logPosterior.assign(Index(walkers_), {});

    bool stopped = observer_.StopRequested();
    if (!stopped) {
        StartChains();
        // A start stopped early leaves some chain at minus infinity, and the sampling ends without
        // iterating.
        stopped = states_.empty() ||
                  std::any_of(states_.begin(), states_.end(),
                              [](const ChainState& s) { return !(s.logPost > MinusInfinity); });
    }
    int done = 0;
    for (int t = 1; t <= settings_.iterations && !stopped; ++t) {
        if (observer_.StopRequested()) {
            stopped = true;
            break;
        }
        if (settings_.sampler == SamplerKind::Ensemble)
            EnsembleIteration(stopped);
        else
            DramIteration(t, stopped);
        // An iteration stopped midway is not counted in done and its state is not kept.
        if (stopped) break;
        done = t;
        // Example: burn-in 100 and thinning 5 over 1000 iterations keep iterations 105, 110, ...,
        // 1000, 180 rows per chain.
        if (t > settings_.burnIn && (t - settings_.burnIn) % settings_.thin == 0) {
            out.iterations.push_back(t);
            for (std::size_t c = 0; c < Index(walkers_); ++c) {
                const ChainState& s = states_[c];
                for (std::size_t i = 0; i < Index(d_); ++i)
                    kept[c].push_back(FromSampling(factors_[i].bounds, s.z[i]));
                for (std::size_t g = 0; g < groups_.size(); ++g)
                    kept[c].push_back(std::sqrt(s.variance[g]));
                out.logPosterior[c].push_back(s.logPost);
            }
        }
        McmcProgress p;
        p.iteration = t;
        p.iterations = settings_.iterations;
        p.evaluations = evaluations_;
        p.failures = failures_;
        const std::int64_t proposed =
            std::accumulate(proposed_.begin(), proposed_.end(), std::int64_t{0});
        const std::int64_t accepted =
            std::accumulate(accepted_.begin(), accepted_.end(), std::int64_t{0});
        // The share of accepted proposals over all chains since the start, 0 before any proposal.
        p.acceptance =
            proposed > 0 ? static_cast<double>(accepted) / static_cast<double>(proposed) : 0;
        // Every walker's factor values, walker by walker, d values each.
        p.positions.reserve(Index(walkers_ * d_));
        for (const ChainState& s : states_)
            for (std::size_t i = 0; i < Index(d_); ++i)
                p.positions.push_back(FromSampling(factors_[i].bounds, s.z[i]));
        observer_.Progress(p);
    }
    // Each chain's flat kept values are cut into rows of cols values, one row per kept iteration.
    for (std::size_t c = 0; c < Index(walkers_); ++c) {
        RunMatrix m(out.iterations.size(), cols);
        for (std::size_t r = 0; r < m.Rows(); ++r)
            std::copy_n(kept[c].begin() + static_cast<std::ptrdiff_t>(r * cols), cols,
                        m.Row(r).begin());
        out.draws.push_back(std::move(m));
    }
    out.proposed = proposed_;
    out.accepted = accepted_;
    out.evaluations = evaluations_;
    out.failures = failures_;
    out.iterationsDone = done;
    out.cancelled = stopped;
    return out;
}

// ---------------------------------------------------------------------------
// Diagnostics.

std::vector<std::vector<double>> SplitHalves(const std::vector<std::vector<double>>& chains) {
    // Each chain gives two halves of n / 2 draws; an odd length drops its middle draw, so a chain
    // of 7 gives draws 0 to 2 and 4 to 6.
    std::vector<std::vector<double>> halves;
    for (const std::vector<double>& c : chains) {
        const std::size_t n = c.size() / 2;
        halves.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
        halves.emplace_back(c.end() - static_cast<std::ptrdiff_t>(n), c.end());
    }
    return halves;
}

// Ranks all draws of all chains together, averages tied ranks, and maps each rank r of S draws to
// the normal quantile of (r - 3/8) / (S + 1/4); the result keeps the chains' shape.
std::vector<std::vector<double>> RankNormalised(const std::vector<std::vector<double>>& chains) {
    std::vector<std::pair<double, std::size_t>> all;
    for (std::size_t c = 0; c < chains.size(); ++c)
        for (std::size_t i = 0; i < chains[c].size(); ++i) all.push_back({chains[c][i], 0});
    std::size_t k = 0;
    // Each draw's position in the pooled order, so its score can be put back in place after
    // sorting by value.
    for (auto& e : all) e.second = k++;
    std::sort(all.begin(), all.end());
    const double s = static_cast<double>(all.size());
    std::vector<double> z(all.size());
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j + 1 < all.size() && all[j + 1].first == all[i].first) ++j;
        // Tied draws at positions i to j share the average rank; values at sorted positions 2 and
        // 3 (0-based) both get rank 3.5.
        const double rank = 0.5 * static_cast<double>(i + j) + 1;  // average, from 1
        // Example: 4 draws, rank 1 gives (1 - 0.375) / 4.25, about 0.147, and the quantile of
        // that.
        const double value = NormalQuantile((rank - 0.375) / (s + 0.25));
        for (std::size_t m = i; m <= j; ++m) z[all[m].second] = value;
        i = j + 1;
    }
    std::vector<std::vector<double>> out;
    k = 0;
    for (const std::vector<double>& c : chains) {
        out.emplace_back(z.begin() + static_cast<std::ptrdiff_t>(k),
                         z.begin() + static_cast<std::ptrdiff_t>(k + c.size()));
        k += c.size();
    }
    return out;
}

// An empty vector gives 0/0, a NaN.
double Mean(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The unbiased sample variance with divisor n - 1; needs at least two values.
double Variance(const std::vector<double>& v) {
    const double m = Mean(v);
    double ss = 0;
    for (double x : v) ss += (x - m) * (x - m);
    return ss / static_cast<double>(v.size() - 1);
}

// sqrt(((n - 1) / n W + B / n) / W), with W the mean within-chain variance and B / n the variance
// of the chain means; all chains must have the length of the first.
double BasicRhat(const std::vector<std::vector<double>>& chains) {
    const double n = static_cast<double>(chains[0].size());
    std::vector<double> means, variances;
    for (const std::vector<double>& c : chains) {
        means.push_back(Mean(c));
        variances.push_back(Variance(c));
    }
    const double w = Mean(variances);
    // A single chain has no between-chain term, so the result then rests on the within-chain
    // variance alone.
    const double bOverN = chains.size() > 1 ? Variance(means) : 0;
    if (!(w > 0)) return NaN;
    return std::sqrt(((n - 1) / n * w + bOverN) / w);
}

// The diagnostics need at least 4 draws per chain (2 per half after splitting), equal lengths,
// finite values and draws that are not all the same.
bool Usable(const std::vector<std::vector<double>>& chains) {
    if (chains.empty() || chains[0].size() < 4) return false;
    double lo = chains[0][0], hi = lo;
    for (const std::vector<double>& c : chains) {
        if (c.size() != chains[0].size()) return false;
        for (double x : c) {
            if (!std::isfinite(x)) return false;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    return hi > lo;
}

// The effective sample size across chains: autocorrelations estimated from the within-chain
// autocovariances relative to the pooled variance, summed in pairs until a pair turns
// non-positive, made monotone, then turned into total draws over the integrated autocorrelation
// time.
double EssOf(const std::vector<std::vector<double>>& chains) {
    const std::size_t m = chains.size();
    const std::size_t n = chains[0].size();
    const double nd = static_cast<double>(n);
    std::vector<double> means(m), variances(m);
    for (std::size_t c = 0; c < m; ++c) {
        means[c] = Mean(chains[c]);
        variances[c] = Variance(chains[c]);
    }
    const double meanVar = Mean(variances);
    // The pooled variance estimate: (n - 1) / n of the mean within-chain variance plus, with
    // several chains, the variance of the chain means.
    double varPlus = meanVar * (nd - 1) / nd;
    if (m > 1) varPlus += Variance(means);
    if (!(varPlus > 0)) return NaN;
    // The autocovariance at lag t averaged over the chains (divisor n).
    auto meanAcov = [&](std::size_t t) {
        double sum = 0;
        for (std::size_t c = 0; c < m; ++c) {
            double s = 0;
            for (std::size_t i = 0; i + t < n; ++i)
                s += (chains[c][i] - means[c]) * (chains[c][i + t] - means[c]);
            sum += s / nd;
        }
        return sum / static_cast<double>(m);
    };
    // rho(t) = 1 - (W - acov(t)) / var+; rho(0) is close to 1 and falls as the lag grows.
    auto rho = [&](std::size_t t) { return 1 - (meanVar - meanAcov(t)) / varPlus; };
    std::vector<double> r(n, 0);
    r[0] = 1;
    double even = 1;
    double odd = rho(1);
    r[1] = odd;
    std::size_t t = 1;
    // Pairs are added while their sum stays positive; a negative pair is left at 0 in r, ending
    // the sum there.
    while (t + 5 < n && even + odd > 0) {
        even = rho(t + 1);
        odd = rho(t + 2);
        if (even + odd >= 0) {
            r[t + 1] = even;
            r[t + 2] = odd;
        }
        t += 2;
    }
    const std::size_t maxT = t;
    // The even term of the last pair tried is kept alone when still positive.
    if (even > 0 && maxT + 1 < n) r[maxT + 1] = even;
    // Geyer's initial monotone sequence: pair sums never grow.
    for (std::size_t k = 1; k + 2 <= maxT; k += 2) {
        // A pair whose sum exceeds the previous pair's is lowered to that pair's mean, so the pair
        // sums never rise.
        if (r[k + 1] + r[k + 2] > r[k - 1] + r[k]) {
            r[k + 1] = (r[k - 1] + r[k]) / 2;
            r[k + 2] = r[k + 1];
        }
    }
    const double total = static_cast<double>(m) * nd;
    double tau = -1;
    // tau = -1 + 2 times the autocorrelations below maxT, plus the last kept term.
    for (std::size_t k = 0; k < maxT; ++k) tau += 2 * r[k];
    if (maxT + 1 < n) tau += r[maxT + 1];
    // The floor caps the estimate at total x log10(total); with 1000 draws tau is at least 1/3, so
    // the effective size is at most 3000.
    tau = std::max(tau, 1 / std::log10(total));
    return total / tau;
}

}  // namespace

// ---------------------------------------------------------------------------
// Factors and priors.

double ToSampling(const Range& bounds, double value) {
    // On a log scale the sampling coordinate is the natural logarithm of the value, which needs a
    // value above 0.
    return bounds.scale == Scale::Log ? std::log(value) : value;
}

double FromSampling(const Range& bounds, double z) {
    return bounds.scale == Scale::Log ? std::exp(z) : z;
}

// The log prior density in the sampling coordinate, minus infinity outside the bounds; constants
// that are the same for every point are left out, since only differences are used.
double LogPrior(const SampledFactor& f, double z) {
    const Range& b = f.bounds;
    const bool log = b.scale == Scale::Log;
    const double x = FromSampling(b, z);
    if (!(x >= b.low && x <= b.high)) return MinusInfinity;
    // log |dx/dz|: 0 on a linear scale, z on a log scale.
    const double jacobian = log ? z : 0;
    switch (f.prior.kind) {
        case PriorKind::Uniform:
            // Uniform in the sampling coordinate itself.
            return -std::log(ToSampling(b, b.high) - ToSampling(b, b.low));
        case PriorKind::Normal: {
            const double u = (x - f.prior.mean) / f.prior.sd;
            // The normal prior is on the value itself; the Jacobian turns it into a density in z.
            return -0.5 * u * u - std::log(f.prior.sd) + jacobian;
        }
        case PriorKind::LogNormal: {
            if (!(x > 0)) return MinusInfinity;
            const double lx = std::log(x);
            const double u = (lx - f.prior.mean) / f.prior.sd;
            // The log-normal density has the extra 1/x, hence the -log x; on a log scale it
            // cancels against the Jacobian z, leaving a normal density in z.
            return -0.5 * u * u - std::log(f.prior.sd) - lx + jacobian;
        }
    }
    return MinusInfinity;
}

const char* SamplerName(SamplerKind kind) {
    return kind == SamplerKind::Ensemble ? "ensemble" : "dram";
}

// DRAM runs 4 independent chains; the ensemble needs an even count of at least twice the factors,
// and 2d + 2 stays even.
int DefaultWalkers(SamplerKind kind, int factors) {
    if (kind == SamplerKind::Dram) return 4;
    return std::max(20, 2 * factors + 2);
}

// A start built from the factors alone: centred on each start value with independent spreads.
// Example: a range 10 wide gives a starting scatter with sd 0.1 and, with 4 factors, a proposal sd
// of sqrt(0.01 x 100 / 4) = 0.5.
McmcStart StartFromFactors(const std::vector<SampledFactor>& factors) {
    const std::size_t d = factors.size();
    McmcStart s;
    s.spread.assign(d * d, 0);
    s.proposal.assign(d * d, 0);
    for (std::size_t i = 0; i < d; ++i) {
        const Range& b = factors[i].bounds;
        const double w = ToSampling(b, b.high) - ToSampling(b, b.low);
        s.centre.push_back(ToSampling(b, factors[i].start));
        s.spread[i * d + i] = 1e-4 * w * w;
        s.proposal[i * d + i] = 1e-2 * w * w / static_cast<double>(d);
    }
    return s;
}

// A start centred on the calibrated values, with spread and proposal from its standard errors and
// correlations when these are given for every factor; the factor-based start fills in what the
// calibration does not give.
McmcStart StartFromCalibration(const std::vector<SampledFactor>& factors,
                               const CalibrationResult& calibration) {
    const std::size_t d = factors.size();
    McmcStart s = StartFromFactors(factors);
    const Uncertainty& u = calibration.uncertainty;
    const bool known = u.standardErrors.size() == d && u.correlation.size() == d * d &&
                       calibration.values.size() == d;
    // A calibration that does not give one value per factor is ignored altogether.
    if (calibration.values.size() != d) return s;
    std::vector<double> se(d, NaN);
    for (std::size_t i = 0; i < d; ++i) {
        const Range& b = factors[i].bounds;
        // A calibrated value is clamped into the bounds so the centre has a finite prior.
        const double x = std::clamp(calibration.values[i], b.low, b.high);
        s.centre[i] = ToSampling(b, x);
        if (!known) continue;
        const double w = ToSampling(b, b.high) - ToSampling(b, b.low);
        // In the sampling coordinate: dz = dx / x on a log scale.
        const double e = b.scale == Scale::Log ? u.standardErrors[i] / x : u.standardErrors[i];
        // A standard error larger than the factor's range is cut to the range's width, and a
        // missing or non-positive one leaves the factor-based spread in place.
        if (std::isfinite(e) && e > 0) se[i] = std::min(e, w);
    }
    const double scale = ScaleSd(static_cast<int>(d));
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j) {
            if (!std::isfinite(se[i]) || !std::isfinite(se[j])) continue;
            const double r = i == j ? 1 : u.correlation[i * d + j];
            if (!std::isfinite(r)) continue;
            // Entries are filled only where both factors' standard errors are known; the spread is
            // the calibration's covariance and the proposal that covariance times 2.38^2 / d.
            s.spread[i * d + j] = r * se[i] * se[j];
            s.proposal[i * d + j] = scale * r * se[i] * se[j];
        }
    return s;
}

double McmcChains::Acceptance() const {
    const std::int64_t p = std::accumulate(proposed.begin(), proposed.end(), std::int64_t{0});
    const std::int64_t a = std::accumulate(accepted.begin(), accepted.end(), std::int64_t{0});
    // NaN when no proposal was made, so an empty result shows no acceptance rather than 0.
    return p > 0 ? static_cast<double>(a) / static_cast<double>(p) : NaN;
}

// One vector per chain with that column's kept draws, in kept order; the shape the diagnostics
// take.
std::vector<std::vector<double>> McmcChains::Column(int column) const {
    std::vector<std::vector<double>> out;
    for (const RunMatrix& m : draws) {
        std::vector<double> v;
        for (std::size_t r = 0; r < m.Rows(); ++r) v.push_back(m(r, Index(column)));
        out.push_back(std::move(v));
    }
    return out;
}

// Checks everything before any run, so a bad factor, setting, start or group is refused with
// EMcmcError before the likelihood is called.
McmcChains SampleChains(const std::vector<SampledFactor>& factors,
                        const std::vector<ErrorGroup>& groups, const McmcStart& start,
                        const McmcSettings& settings, const BatchLikelihood& likelihood,
                        McmcObserver& observer) {
    CheckFactors(factors);
    const int d = static_cast<int>(factors.size());
    const int walkers = CheckSettings(settings, d);
    const auto dd = Index(d) * Index(d);
    // The centre holds d values and both covariances d x d, row-major.
    if (start.centre.size() != Index(d) || start.spread.size() != dd || start.proposal.size() != dd)
        throw EMcmcError("The start must give a centre and covariances for every factor");
    // Each group needs an observation, since its variance draw has shape count / 2.
    for (const ErrorGroup& g : groups)
        if (g.count < 1)
            throw EMcmcError("The error variance of " + g.label + " needs at least 1 observation");
    Sampler sampler(factors, groups, start, settings, walkers, likelihood, observer);
    return sampler.Run();
}

// ---------------------------------------------------------------------------
// Diagnostics.

double NormalQuantile(double p) {
    // Outside (0, 1): 0 maps to minus infinity, 1 to infinity, anything else (a NaN too) to NaN.
    if (!(p > 0 && p < 1)) return p == 0 ? -INFINITY : p == 1 ? INFINITY : NaN;
    // Acklam's rational approximation, then one Halley step on erfc.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double e[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    double x = 0;
    // Below 0.02425 or above 1 - 0.02425 the tail formula in q = sqrt(-2 log p) is used; the upper
    // tail is the lower one mirrored.
    if (p < low || p > 1 - low) {
        const double q = std::sqrt(-2 * std::log(p < low ? p : 1 - p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((e[0] * q + e[1]) * q + e[2]) * q + e[3]) * q + 1);
        if (p > 1 - low) x = -x;
    } else {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    // err is how far the approximation's probability misses p; the Halley step then corrects x.
    const double err = 0.5 * std::erfc(-x / std::numbers::sqrt2) - p;
    const double u = err * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}

// The larger of two split R-hats: the bulk one on rank-normalised halves and the tail one on the
// halves folded about their pooled median; NaN when the chains are not usable, and one of the two
// when the other is NaN.
double SplitRhat(const std::vector<std::vector<double>>& chains) {
    if (!Usable(chains)) return NaN;
    const std::vector<std::vector<double>> split = SplitHalves(chains);
    const double bulk = BasicRhat(RankNormalised(split));
    std::vector<double> all;
    for (const std::vector<double>& c : split) all.insert(all.end(), c.begin(), c.end());
    // The pooled draws are sorted before their median is taken.
    std::sort(all.begin(), all.end());
    const double median = Quantile(all, 0.5);
    std::vector<std::vector<double>> folded = split;
    for (std::vector<double>& c : folded)
        for (double& x : c) x = std::fabs(x - median);
    const double tail = BasicRhat(RankNormalised(folded));
    if (std::isnan(bulk)) return tail;
    if (std::isnan(tail)) return bulk;
    return std::max(bulk, tail);
}

// The effective sample size of the rank-normalised split chains; NaN when the chains are not
// usable.
double BulkEss(const std::vector<std::vector<double>>& chains) {
    if (!Usable(chains)) return NaN;
    return EssOf(RankNormalised(SplitHalves(chains)));
}

// For each column in order: the mean, sd and 2.5, 50 and 97.5 % quantiles of all chains pooled,
// plus R-hat and effective size from the chains apart.
std::vector<ColumnSummary> Summarise(const McmcChains& chains) {
    std::vector<ColumnSummary> out;
    for (std::size_t k = 0; k < chains.columns.size(); ++k) {
        const std::vector<std::vector<double>> column = chains.Column(static_cast<int>(k));
        std::vector<double> all;
        for (const std::vector<double>& c : column) all.insert(all.end(), c.begin(), c.end());
        ColumnSummary s;
        s.name = chains.columns[k];
        // A column with no kept draws gets NaN throughout rather than an error.
        if (all.empty()) {
            s.mean = s.sd = s.q2_5 = s.q50 = s.q97_5 = s.rhat = s.ess = NaN;
            out.push_back(s);
            continue;
        }
        s.mean = Mean(all);
        // A single draw has no sd, so NaN.
        s.sd = all.size() > 1 ? std::sqrt(Variance(all)) : NaN;
        std::sort(all.begin(), all.end());
        s.q2_5 = Quantile(all, 0.025);
        s.q50 = Quantile(all, 0.5);
        s.q97_5 = Quantile(all, 0.975);
        s.rhat = SplitRhat(column);
        s.ess = BulkEss(column);
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> DiagnosticWarnings(const std::vector<ColumnSummary>& summaries) {
    std::string highRhat, lowEss;
    for (const ColumnSummary& s : summaries) {
        // Written as !(x <= limit) so that a NaN R-hat or effective size is listed as failing too.
        if (!(s.rhat <= RhatLimit)) highRhat += (highRhat.empty() ? "" : ", ") + s.name;
        if (!(s.ess >= EssLimit)) lowEss += (lowEss.empty() ? "" : ", ") + s.name;
    }
    std::vector<std::string> warnings;
    if (!highRhat.empty())
        warnings.push_back("R-hat is above 1.05 (or unknown) for " + highRhat +
                           ": the chains have not mixed, and their draws are not yet a sample of "
                           "the posterior. Run more iterations, a longer burn-in, or start from "
                           "a calibration.");
    if (!lowEss.empty())
        warnings.push_back("The effective sample size is below 100 (or unknown) for " + lowEss +
                           ": too few independent draws for reliable means and 95 % intervals. "
                           "Run more iterations.");
    return warnings;
}

}  // namespace simvane
