// The samplers and their diagnostics on problems with known answers: a
// linear-Gaussian regression whose posterior is known in closed form, priors
// alone, a bound the posterior presses against, the error-variance step, and
// chains that R-hat must flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "clirunner.h"
#include "fileio.h"
#include "mcmc.h"
#include "sensitivity.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// y = a + b t + noise at n times spread evenly over [-1, 1]; the noise drawn
// with a fixed seed, of sd `noise`.
struct LinearProblem {
    std::vector<double> t, y;
    double noise = 0.3;

    explicit LinearProblem(int n = 20, double sd = 0.3) : noise(sd) {
        RandomStream rng(7);
        for (int i = 0; i < n; ++i) {
            const double ti = -1 + 2.0 * i / (n - 1);
            const double u1 = 1 - rng.Uniform(), u2 = rng.Uniform();
            const double e = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
            t.push_back(ti);
            y.push_back(1 + 2 * ti + sd * e);
        }
    }
    // The least-squares estimates; t is centred, so they are uncorrelated.
    double A() const {
        return std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y.size());
    }
    double B() const {
        double sty = 0, stt = 0;
        for (std::size_t i = 0; i < t.size(); ++i) sty += t[i] * y[i], stt += t[i] * t[i];
        return sty / stt;
    }
    double Stt() const { return std::inner_product(t.begin(), t.end(), t.begin(), 0.0); }
    double Ssr(double a, double b) const {
        double s = 0;
        for (std::size_t i = 0; i < t.size(); ++i) s += std::pow(y[i] - a - b * t[i], 2);
        return s;
    }

    // The likelihood with the noise known (knownSd) or sampled (one group).
    BatchLikelihood Likelihood(bool knownSd) const {
        return [this, knownSd](const RunMatrix& points, std::vector<PointLikelihood>& out) {
            out.assign(points.Rows(), {});
            for (std::size_t r = 0; r < points.Rows(); ++r) {
                const double ssr = Ssr(points(r, 0), points(r, 1));
                out[r].ok = true;
                if (knownSd)
                    out[r].known = -0.5 * ssr / (noise * noise);
                else
                    out[r].ssr = {ssr};
            }
            return true;
        };
    }
};

std::vector<SampledFactor> Wide() {
    return {{"a", {-10, 10}, {}, 0}, {"b", {-10, 10}, {}, 0}};
}

McmcSettings Settings(SamplerKind kind, int iterations, int burnIn) {
    McmcSettings s;
    s.sampler = kind;
    s.iterations = iterations;
    s.burnIn = burnIn;
    s.seed = 11;
    return s;
}

McmcChains Sample(const std::vector<SampledFactor>& factors, const std::vector<ErrorGroup>& groups,
                  const McmcSettings& s, const BatchLikelihood& likelihood) {
    McmcObserver quiet;
    return SampleChains(factors, groups, StartFromFactors(factors), s, likelihood, quiet);
}

// Mean and sd of a column against the expected, within 4 Monte Carlo
// standard errors (sd / sqrt(ESS)) for the mean and 10 % for the sd.
void ExpectMoments(const ColumnSummary& c, double mean, double sd, const std::string& what) {
    ASSERT_GT(c.ess, 200) << what;
    EXPECT_NEAR(c.mean, mean, 4 * sd / std::sqrt(c.ess)) << what;
    EXPECT_NEAR(c.sd, sd, 0.1 * sd) << what;
    EXPECT_LT(c.rhat, 1.05) << what;
}

class BothSamplers : public testing::TestWithParam<SamplerKind> {};

TEST_P(BothSamplers, RecoverTheAnalyticPosteriorOfALinearProblem) {
    const LinearProblem p;
    const McmcChains chains =
        Sample(Wide(), {}, Settings(GetParam(), 6000, 1000), p.Likelihood(true));
    const std::vector<ColumnSummary> s = Summarise(chains);
    const double n = static_cast<double>(p.t.size());
    ExpectMoments(s[0], p.A(), p.noise / std::sqrt(n), "a");
    ExpectMoments(s[1], p.B(), p.noise / std::sqrt(p.Stt()), "b");
    EXPECT_EQ(chains.failures, 0);
    EXPECT_GT(chains.Acceptance(), 0.15);
    EXPECT_LT(chains.Acceptance(), 0.9);
}

// The error variance, sampled alongside: with the prior 1/s^2 and flat priors
// on a and b, s^2 given the data is scaled inverse chi-square with n - 2
// degrees of freedom and scale SSR_min / (n - 2): its mean is
// SSR_min / (n - 4).
TEST_P(BothSamplers, TheVarianceStepRecoversAKnownNoise) {
    const int n = 30;
    const LinearProblem p(n, 0.5);
    const McmcChains chains =
        Sample(Wide(), {{"y", n}}, Settings(GetParam(), 6000, 500), p.Likelihood(false));
    ASSERT_EQ(chains.columns, (std::vector<std::string>{"a", "b", "sd(y)"}));
    std::vector<std::vector<double>> variances = chains.Column(2);
    double sum = 0, count = 0;
    for (auto& chain : variances)
        for (double& v : chain) v *= v, sum += v, ++count;
    const double ssrMin = p.Ssr(p.A(), p.B());
    const double expected = ssrMin / (n - 4);
    const double sd = expected * std::sqrt(2.0 / (n - 6));
    EXPECT_NEAR(sum / count, expected, 4 * sd / std::sqrt(BulkEss(variances)));
    const ColumnSummary noise = Summarise(chains)[2];
    EXPECT_LT(noise.q2_5, 0.5);
    EXPECT_GT(noise.q97_5, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Samplers, BothSamplers,
                         testing::Values(SamplerKind::Ensemble, SamplerKind::Dram),
                         [](const testing::TestParamInfo<SamplerKind>& param) {
                             return std::string(SamplerName(param.param));
                         });

// Against a reference nobody here wrote: the same linear problem, with the
// noise known and with its sd sampled, sampled by emcee (run by the system's
// Python, skipped only where emcee is missing). Means agree within 4
// combined Monte Carlo standard errors, sds within 4 combined standard
// errors of an sd (sd / sqrt(2 ESS)).
TEST(McmcReference, BothSamplersAgreeWithEmceeOnTheLinearProblem) {
    TempFolder folder;
    const LinearProblem p(20, 0.3);
    std::string text;
    for (std::size_t i = 0; i < p.t.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%.17g %.17g\n", p.t[i], p.y[i]);
        text += line;
    }
    const std::string data = folder.File("linear.txt");
    WriteBytes(data, text);
    for (const bool known : {true, false}) {
        const Outcome emcee =
            RunCommand("/usr/bin/python3 '" SIMVANE_TEST_DATA "/emcee_linear.py' '" + data +
                       (known ? "' known 0.3" : "' unknown"));
        if (emcee.status == 77) GTEST_SKIP() << "emcee (python3-emcee) is not installed";
        ASSERT_EQ(emcee.status, 0) << emcee.out;
        std::map<std::string, ColumnSummary> reference;
        std::istringstream lines(emcee.out);
        for (ColumnSummary c; lines >> c.name >> c.mean >> c.sd >> c.ess;) reference[c.name] = c;
        ASSERT_EQ(reference.size(), known ? 2u : 3u) << emcee.out;
        for (SamplerKind kind : {SamplerKind::Ensemble, SamplerKind::Dram}) {
            const std::vector<ErrorGroup> groups =
                known ? std::vector<ErrorGroup>{} : std::vector<ErrorGroup>{{"y", 20}};
            const McmcChains chains =
                Sample(Wide(), groups, Settings(kind, 6000, 1000), p.Likelihood(known));
            for (const ColumnSummary& ours : Summarise(chains)) {
                const std::string name = ours.name == "sd(y)" ? "sd" : ours.name;
                const ColumnSummary& ref = reference.at(name);
                const std::string what =
                    name + (known ? ", sd known, " : ", sd sampled, ") + SamplerName(kind);
                const double seMean =
                    std::sqrt(ref.sd * ref.sd / ref.ess + ours.sd * ours.sd / ours.ess);
                EXPECT_NEAR(ours.mean, ref.mean, 4 * seMean) << what;
                const double seSd = ref.sd * std::sqrt(0.5 / ref.ess + 0.5 / ours.ess);
                EXPECT_NEAR(ours.sd, ref.sd, 4 * seSd) << what;
            }
        }
    }
}

// With a flat likelihood the draws follow the prior: uniform on the factor's
// scale, normal, log-normal (on either scale), each cut to the bounds.
TEST(McmcPriors, WithoutDataTheDrawsFollowThePrior) {
    struct Case {
        const char* name;
        SampledFactor factor;
        double mean, sd;  // of the value, or of its logarithm (log)
        bool log;
    };
    const double uniformSd = 1 / std::sqrt(12.0);
    const Case cases[] = {
        {"uniform", {"u", {2, 3}, {}, 2.5}, 2.5, uniformSd, false},
        {"log-uniform", {"v", {1, std::exp(1.0)}, {}, 1.5}, 0.5, uniformSd, true},
        {"normal", {"n", {-100, 100}, {PriorKind::Normal, 3, 2}, 3}, 3, 2, false},
        {"log-normal",
         {"l", {1e-6, 1e6, Scale::Log}, {PriorKind::LogNormal, 1, 0.5}, 2.7},
         1,
         0.5,
         true},
        {"log-normal, linear scale",
         {"m", {0, 1e3}, {PriorKind::LogNormal, 1, 0.3}, 2.7},
         1,
         0.3,
         true},
        {"normal, log scale",
         {"k", {1e-3, 100, Scale::Log}, {PriorKind::Normal, 10, 1}, 10},
         10,
         1,
         false},
    };
    const BatchLikelihood flat = [](const RunMatrix& points, std::vector<PointLikelihood>& out) {
        out.assign(points.Rows(), {true, 0, {}});
        return true;
    };
    for (const Case& c : cases) {
        SampledFactor f = c.factor;
        if (std::string(c.name) == "log-uniform") f.bounds.scale = Scale::Log;
        for (SamplerKind kind : {SamplerKind::Ensemble, SamplerKind::Dram}) {
            const McmcChains chains = Sample({f}, {}, Settings(kind, 5000, 500), flat);
            std::vector<std::vector<double>> draws = chains.Column(0);
            for (auto& chain : draws)
                for (double& x : chain) {
                    ASSERT_GE(x, f.bounds.low);
                    ASSERT_LE(x, f.bounds.high);
                    if (c.log) x = std::log(x);
                }
            std::vector<double> all;
            for (const auto& chain : draws) all.insert(all.end(), chain.begin(), chain.end());
            const double mean = std::accumulate(all.begin(), all.end(), 0.0) / all.size();
            double ss = 0;
            for (double x : all) ss += (x - mean) * (x - mean);
            const double sd = std::sqrt(ss / (all.size() - 1));
            const double ess = BulkEss(draws);
            const std::string what = std::string(c.name) + ", " + SamplerName(kind);
            ASSERT_GT(ess, 200) << what;
            EXPECT_NEAR(mean, c.mean, 4 * c.sd / std::sqrt(ess)) << what;
            EXPECT_NEAR(sd, c.sd, 0.1 * c.sd) << what;
        }
    }
}

// A posterior centred on a bound: every draw stays within it, and the
// marginal is the half-normal that the cut leaves (mean sigma sqrt(2/pi)).
TEST(McmcPriors, ABoundedUniformPriorIsRespected) {
    const BatchLikelihood atBound = [](const RunMatrix& points, std::vector<PointLikelihood>& out) {
        out.assign(points.Rows(), {});
        for (std::size_t r = 0; r < points.Rows(); ++r)
            out[r] = {true, -0.5 * std::pow(points(r, 0) / 0.1, 2), {}};
        return true;
    };
    for (SamplerKind kind : {SamplerKind::Ensemble, SamplerKind::Dram}) {
        const std::vector<SampledFactor> factors = {{"x", {0, 1}, {}, 0.5}};
        const McmcChains chains = Sample(factors, {}, Settings(kind, 5000, 500), atBound);
        double lowest = 1;
        for (const auto& chain : chains.Column(0))
            for (double x : chain) lowest = std::min(lowest, x);
        EXPECT_GE(lowest, 0) << SamplerName(kind);
        const ColumnSummary s = Summarise(chains)[0];
        const double halfNormalMean = 0.1 * std::sqrt(2 / M_PI);
        const double halfNormalSd = 0.1 * std::sqrt(1 - 2 / M_PI);
        EXPECT_NEAR(s.mean, halfNormalMean, 4 * halfNormalSd / std::sqrt(s.ess))
            << SamplerName(kind);
    }
}

// Delayed rejection keeps its target: many chains started from a standard
// normal target, with a first proposal far too wide (before any adaptation),
// so that most moves come from the second stage, stay standard normal.
TEST(McmcPriors, DelayedRejectionKeepsTheTarget) {
    const BatchLikelihood normal = [](const RunMatrix& points, std::vector<PointLikelihood>& out) {
        out.assign(points.Rows(), {});
        for (std::size_t r = 0; r < points.Rows(); ++r)
            out[r] = {true, -0.5 * points(r, 0) * points(r, 0), {}};
        return true;
    };
    const std::vector<SampledFactor> factors = {{"x", {-50, 50}, {}, 0}};
    for (const double proposalSd : {6.0, 3.0, 1.5}) {
        McmcStart start = StartFromFactors(factors);
        start.spread = {1};
        start.proposal = {proposalSd * proposalSd};
        McmcSettings s = Settings(SamplerKind::Dram, 60, 0);
        s.walkers = 4000;
        McmcObserver quiet;
        const McmcChains chains = SampleChains(factors, {}, start, s, normal, quiet);
        double sum = 0, squares = 0, count = 0;
        for (const auto& chain : chains.Column(0))
            for (std::size_t i = 10; i < chain.size(); ++i)
                sum += chain[i], squares += chain[i] * chain[i], ++count;
        // The chains are independent; within one, about every 10th draw is.
        EXPECT_NEAR(sum / count, 0, 4 * std::sqrt(10 / count)) << proposalSd;
        EXPECT_NEAR(squares / count, 1, 4 * std::sqrt(2 * 10 / count)) << proposalSd;
    }
}

// ---------------------------------------------------------------------------
// Diagnostics.

std::vector<double> Ar1(RandomStream& rng, int n, double rho, double shift) {
    std::vector<double> x(static_cast<std::size_t>(n));
    double v = 0;
    for (double& xi : x) {
        const double u1 = 1 - rng.Uniform(), u2 = rng.Uniform();
        const double e = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
        v = rho * v + std::sqrt(1 - rho * rho) * e;
        xi = v + shift;
    }
    return x;
}

// Independent draws: R-hat near 1 and an ESS near the number of draws; an
// AR(1) chain of coefficient rho: ESS near N (1 - rho) / (1 + rho); chains
// about different centres: R-hat well above 1.05.
TEST(McmcDiagnostics, RhatAndEssOfChainsWithKnownBehaviour) {
    RandomStream rng(3);
    std::vector<std::vector<double>> iid, ar, apart;
    for (int c = 0; c < 4; ++c) {
        iid.push_back(Ar1(rng, 2000, 0, 0));
        ar.push_back(Ar1(rng, 2000, 0.9, 0));
        apart.push_back(Ar1(rng, 2000, 0.5, c < 2 ? 0 : 1));
    }
    EXPECT_LT(SplitRhat(iid), 1.01);
    EXPECT_NEAR(BulkEss(iid), 8000, 800);
    EXPECT_LT(SplitRhat(ar), 1.05);
    EXPECT_NEAR(BulkEss(ar), 8000 * 0.1 / 1.9, 0.25 * 8000 * 0.1 / 1.9);
    EXPECT_GT(SplitRhat(apart), 1.1);
    // A chain that drifts (its halves differ) is flagged on its own.
    std::vector<double> drift(2000);
    for (std::size_t i = 0; i < drift.size(); ++i)
        drift[i] = static_cast<double>(i) / 2000 + 0.01 * Ar1(rng, 1, 0, 0)[0];
    EXPECT_GT(SplitRhat({drift}), 1.5);
    // Too short, or all equal: unknown.
    EXPECT_TRUE(std::isnan(SplitRhat({{1, 2, 3}})));
    EXPECT_TRUE(std::isnan(BulkEss({{2, 2, 2, 2, 2, 2}})));
}

// Chains of the sampler started far apart on a narrow target, stopped before
// they could meet: R-hat flags them, and the warnings say so.
TEST(McmcDiagnostics, RhatFlagsChainsStartedApartThatHaveNotMixed) {
    // Two narrow modes at -5 and 5 with a deep trough between them.
    const BatchLikelihood twoModes = [](const RunMatrix& points,
                                        std::vector<PointLikelihood>& out) {
        out.assign(points.Rows(), {});
        for (std::size_t r = 0; r < points.Rows(); ++r) {
            const double x = points(r, 0);
            const double a = -0.5 * std::pow((x + 5) / 0.2, 2),
                         b = -0.5 * std::pow((x - 5) / 0.2, 2);
            out[r] = {
                true, std::max(a, b) + std::log1p(std::exp(std::min(a, b) - std::max(a, b))), {}};
        }
        return true;
    };
    const std::vector<SampledFactor> factors = {{"x", {-10, 10}, {}, 0}};
    McmcStart start = StartFromFactors(factors);
    start.spread = {25};  // chains start across both modes
    start.proposal = {0.04};
    McmcSettings s = Settings(SamplerKind::Dram, 2000, 200);
    s.walkers = 6;
    McmcObserver quiet;
    const McmcChains chains = SampleChains(factors, {}, start, s, twoModes, quiet);
    const std::vector<ColumnSummary> summary = Summarise(chains);
    EXPECT_GT(summary[0].rhat, 1.05);
    const std::vector<std::string> warnings = DiagnosticWarnings(summary);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("R-hat is above 1.05 (or unknown) for x"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Determinism, failures and stopping.

// A failed point is a zero likelihood: the chain goes on around it. The
// seed alone fixes the draws, whatever the batches' sizes.
TEST(McmcRuns, FailedPointsAreCountedAndTheSeedFixesTheDraws) {
    const LinearProblem p;
    int calls = 0;
    const BatchLikelihood failing = [&](const RunMatrix& points,
                                        std::vector<PointLikelihood>& out) {
        ++calls;
        p.Likelihood(true)(points, out);
        for (std::size_t r = 0; r < points.Rows(); ++r)
            if (points(r, 0) > p.A() + 0.05) out[r].ok = false;  // a region where runs fail
        return true;
    };
    for (SamplerKind kind : {SamplerKind::Ensemble, SamplerKind::Dram}) {
        const McmcSettings s = Settings(kind, 400, 100);
        const McmcChains one = Sample(Wide(), {}, s, failing);
        const McmcChains two = Sample(Wide(), {}, s, failing);
        EXPECT_GT(one.failures, 0) << SamplerName(kind);
        EXPECT_EQ(one.draws, two.draws) << SamplerName(kind);
        EXPECT_EQ(one.logPosterior, two.logPosterior);
        for (const auto& chain : one.Column(0))
            for (double a : chain) ASSERT_LE(a, p.A() + 0.05);
        McmcSettings other = s;
        other.seed = 12;
        EXPECT_NE(Sample(Wide(), {}, other, failing).draws, one.draws);
    }
}

// A stop keeps the iterations done, whole: every chain the same draws.
TEST(McmcRuns, AStopKeepsEveryWholeIteration) {
    const LinearProblem p;
    struct StopAt : McmcObserver {
        int at;
        int seen = 0;
        explicit StopAt(int a) : at(a) {}
        void Progress(const McmcProgress& pr) override { seen = pr.iteration; }
        bool StopRequested() override { return seen >= at; }
    } observer(150);
    const std::vector<SampledFactor> factors = Wide();
    McmcSettings s = Settings(SamplerKind::Ensemble, 1000, 100);
    const McmcChains chains =
        SampleChains(factors, {}, StartFromFactors(factors), s, p.Likelihood(true), observer);
    EXPECT_TRUE(chains.cancelled);
    EXPECT_EQ(chains.iterationsDone, 150);
    EXPECT_EQ(chains.iterations.size(), 50u);
    EXPECT_EQ(chains.iterations.front(), 101);
    EXPECT_EQ(chains.iterations.back(), 150);
    for (const RunMatrix& m : chains.draws) EXPECT_EQ(m.Rows(), 50u);

    // A batch the likelihood could not finish: the iteration is dropped.
    int batches = 0;
    const BatchLikelihood stopping = [&](const RunMatrix& points,
                                         std::vector<PointLikelihood>& out) {
        if (++batches > 21) return false;  // the start, then 10 iterations of two halves
        return p.Likelihood(true)(points, out);
    };
    McmcObserver quiet;
    s.burnIn = 0;
    const McmcChains cut = SampleChains(factors, {}, StartFromFactors(factors), s, stopping, quiet);
    EXPECT_TRUE(cut.cancelled);
    EXPECT_EQ(cut.iterationsDone, 10);
    EXPECT_EQ(cut.iterations.size(), 10u);
}

// The progress tells where every chain stands after each iteration, burn-in
// included: at a kept iteration, exactly the draws kept there.
TEST(McmcRuns, TheProgressGivesEveryChainsPosition) {
    const LinearProblem p;
    struct Positions : McmcObserver {
        std::vector<std::vector<double>> seen;
        void Progress(const McmcProgress& pr) override { seen.push_back(pr.positions); }
    };
    const std::vector<SampledFactor> factors = Wide();
    for (const SamplerKind kind : {SamplerKind::Ensemble, SamplerKind::Dram}) {
        SCOPED_TRACE(SamplerName(kind));
        McmcSettings s = Settings(kind, 30, 10);
        s.thin = 4;
        Positions observer;
        const McmcChains chains =
            SampleChains(factors, {}, StartFromFactors(factors), s, p.Likelihood(true), observer);
        ASSERT_EQ(observer.seen.size(), 30u);
        for (std::size_t k = 0; k < chains.iterations.size(); ++k) {
            const std::vector<double>& at =
                observer.seen[static_cast<std::size_t>(chains.iterations[k] - 1)];
            ASSERT_EQ(at.size(), static_cast<std::size_t>(chains.chains * 2));
            for (int c = 0; c < chains.chains; ++c)
                for (std::size_t i = 0; i < 2; ++i)
                    EXPECT_EQ(at[static_cast<std::size_t>(c) * 2 + i],
                              chains.draws[static_cast<std::size_t>(c)](k, i));
        }
    }
}

TEST(McmcRuns, SettingsOutOfOrderAreRefused) {
    const LinearProblem p;
    struct Case {
        McmcSettings settings;
        std::vector<SampledFactor> factors;
        const char* message;
    };
    McmcSettings odd = Settings(SamplerKind::Ensemble, 10, 0);
    odd.walkers = 5;
    McmcSettings burn = Settings(SamplerKind::Dram, 10, 10);
    std::vector<SampledFactor> badPrior = Wide();
    badPrior[1].prior = {PriorKind::Normal, 0, 0};
    const Case cases[] = {
        {odd, Wide(),
         "The ensemble sampler needs an even number of walkers, at least 4 and at least twice "
         "the number of factors"},
        {burn, Wide(), "The burn-in must be at least 0 and below the iterations"},
        {Settings(SamplerKind::Dram, 10, 0), badPrior,
         "b: a normal or log-normal prior needs an sd above 0"},
    };
    for (const Case& c : cases) {
        try {
            Sample(c.factors, {}, c.settings, p.Likelihood(true));
            ADD_FAILURE() << c.message;
        } catch (const EMcmcError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // Every starting point fails.
    const BatchLikelihood never = [](const RunMatrix& points, std::vector<PointLikelihood>& out) {
        out.assign(points.Rows(), {});
        return true;
    };
    EXPECT_THROW(Sample(Wide(), {}, Settings(SamplerKind::Dram, 10, 0), never), EMcmcError);
}

TEST(McmcDiagnostics, NormalQuantileMatchesKnownValues) {
    EXPECT_NEAR(NormalQuantile(0.975), 1.959963984540054, 1e-12);
    EXPECT_NEAR(NormalQuantile(0.5), 0, 1e-15);
    EXPECT_NEAR(NormalQuantile(1e-10), -6.361340902404056, 1e-9);
    EXPECT_NEAR(NormalQuantile(0.3), -0.5244005127080407, 1e-12);
}

}  // namespace
}  // namespace simvane
