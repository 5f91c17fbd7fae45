// The model side of the Bayesian step: the sampling plan, the model's
// likelihood of observations placed at known distances from a run, and
// chains that do not depend on the number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "bands.h"
#include "fileio.h"
#include "mcmc.h"
#include "modeldata.h"
#include "observations.h"
#include "results.h"
#include "runcontrol.h"
#include "sensitivity.h"
#include "studyplan.h"
#include "tempfolder.h"
#include "uncertainty.h"

namespace simvane {
namespace {

// Each test starts from the forest example's parameters and the constant driver file, run over
// model times 1 to 60; the tests that need observations make them from this same run, so the
// likelihood at the unchanged parameters is known in advance.
class ModelUncertainty : public testing::Test {
protected:
    void SetUp() override {
        // The model data is initialised before the parameter file is loaded into it; the loaded
        // parameters are what Param searches and what the likelihood perturbs, and the value
        // written to resid is not checked.
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
        md.DriverFilename = std::string(SIMVANE_EXAMPLES) + "/constant.drr";
        md.time_start = 1;
        md.time_stop = 60;
    }

    // Observations of the set-up's own run every 10 years: BC at its value
    // plus k sd (k = 1, -2, 3, ...; sd 1 % of the value), and NPP without sd
    // at its value plus k * 5.
    ObservationSet Offsets(double& knownExpected, double& ssrExpected) {
        // The run is made on a separate ModelData copied from the set-up, so md keeps its settings
        // for the likelihood the tests build from it afterwards.
        ModelData run;
        CopyRunSetup(md, run);
        ResultsStore results;
        results.Layout(run);
        RunInMemory(run, results);
        std::string text = "time,variable,value,sd\n";
        knownExpected = 0;
        ssrExpected = 0;
        int k = 0;
        // Only rows whose model time is a multiple of 10 are kept, which the first test expects to
        // be six rows, so k runs from 1 to 6.
        for (int row = FirstRow; row < results.RowCount(); ++row) {
            const double t = results.CellDouble(0, row) + 1;  // the model time the row holds
            if (static_cast<int>(t) % 10 != 0) continue;
            ++k;
            // Odd k give +k and even k give -2k, so the six rows get offsets 1, -4, 3, -8, 5, -12.
            const double offset = (k % 2 ? 1 : -2) * k;
            // The results' columns of BC (the first state) and NPP.
            const double bc = results.CellDouble(19, row);
            const double npp = results.CellDouble(53, row);
            const double sd = 0.01 * bc;
            char line[160];
            std::snprintf(line, sizeof line, "%.17g,BC,%.17g,%.17g\n%.17g,NPP,%.17g,\n", t,
                          bc + offset * sd, sd, t, npp + 5 * offset);
            text += line;
            // This is the log of a normal density at the planted BC value: (obs - value) / sd is
            // exactly the offset, so k = 1 adds -0.5 - log(sd) - 0.5 log(2π).
            knownExpected += -0.5 * offset * offset - std::log(sd) - 0.5 * std::log(2 * M_PI);
            // NPP carries no sd, so it adds a plain squared residual (5 * offset)^2; over the six
            // offsets this is 25 * (1 + 16 + 9 + 64 + 25 + 144) = 6475.
            ssrExpected += 25 * offset * offset;
        }
        const std::string file = folder.File("obs.csv");
        WriteBytes(file, text);
        // The file is read back against md, the same set-up that the likelihood is then built
        // from.
        return ReadObservationsFile(md, file);
    }

    // Parameters are indexed from 1 to numparam; a symbol that is not found records a test failure
    // and returns 0 instead of stopping the test.
    int Param(const std::string& symbol) const {
        for (int i = 1; i <= md.ModelDef.numparam; ++i)
            if (md.par[i].symbol == symbol) return i;
        ADD_FAILURE() << symbol;
        return 0;
    }

    ModelData md;
    TempFolder folder;
};

TEST_F(ModelUncertainty, TheLikelihoodMeasuresObservationsAtKnownDistances) {
    double known = 0, ssr = 0;
    const ObservationSet obs = Offsets(known, ssr);
    ProcessGroup alone;
    const int toL = Param("toL");
    ModelLikelihood likelihood(md, obs, {{TVarType::vtParameter, toL}}, {}, alone);
    // Only the observations without sd form a group, reported by its own sum of squares; the BC
    // observations, which carry an sd, go into the known part of the result instead.
    ASSERT_EQ(likelihood.Groups().size(), 1u);
    EXPECT_EQ(likelihood.Groups()[0].label, "NPP");
    EXPECT_EQ(likelihood.Groups()[0].count, 6);
    // The start at the unchanged parameter value runs without error, so no exception is expected
    // here.
    likelihood.CheckStart(std::vector<double>{md.par[toL].value});

    // Two points with one factor each: the set-up's own toL value, where the run reproduces the
    // one the observations were made from, so the residuals are exactly the planted offsets; and a
    // value 20 % higher.
    RunMatrix points(2, 1);
    points(0, 0) = md.par[toL].value;
    points(1, 0) = md.par[toL].value * 1.2;
    std::vector<PointLikelihood> out;
    ASSERT_TRUE(likelihood.Function()(points, out));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(out[0].ok);
    // Both comparisons are relative to the expected size, since known and ssr can be large sums.
    EXPECT_NEAR(out[0].known, known, 1e-9 * std::fabs(known));
    ASSERT_EQ(out[0].ssr.size(), 1u);
    EXPECT_NEAR(out[0].ssr[0], ssr, 1e-6 * ssr);
    // Elsewhere the fit is worse.
    ASSERT_TRUE(out[1].ok);
    EXPECT_LT(out[1].known, known);
}

// A run that fails has likelihood zero; it is a failure of its point alone.
TEST_F(ModelUncertainty, AFailedRunIsAZeroLikelihood) {
    double known = 0, ssr = 0;
    const ObservationSet obs = Offsets(known, ssr);
    const std::string drivers = folder.File("drivers.drr");
    // The driver file is copied into the temporary folder, so it can be deleted after the
    // likelihood is built without touching the example file.
    std::filesystem::copy_file(md.DriverFilename, drivers);
    md.DriverFilename = drivers;
    ProcessGroup alone;
    BatchSettings one;
    one.threads = 1;
    ModelLikelihood likelihood(md, obs, {{TVarType::vtParameter, Param("toL")}}, one, alone);
    std::filesystem::remove(drivers);  // every run from now on fails
    RunMatrix points(1, 1, 0.5);
    std::vector<PointLikelihood> out;
    // The call as a whole still reports success; only the point's ok flag marks the run that
    // failed.
    ASSERT_TRUE(likelihood.Function()(points, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].ok);
    // A start point whose run fails is refused with an exception rather than taken as a starting
    // value.
    EXPECT_THROW(likelihood.CheckStart(std::vector<double>{0.5}), EMcmcError);
}

// The same seed gives the same chains on 1, 2 and 4 threads.
TEST_F(ModelUncertainty, ChainsDoNotDependOnTheThreads) {
    double known = 0, ssr = 0;
    const ObservationSet obs = Offsets(known, ssr);
    const SamplingPlan plan = ReadSamplingPlan(
        R"({"sampler": "ensemble", "walkers": 6, "iterations": 6, "burn_in": 2, "seed": 5,
            "parameters": {"toL": [0.3, 0.8], "CWto": {"range": [0.02, 0.1], "scale": "log"}}})",
        md);
    std::vector<McmcChains> runs;
    // Each thread count gets a fresh process group and likelihood, but the plan and its seed are
    // shared, so any difference between the chains comes from the threading alone.
    for (const int threads : {1, 2, 4}) {
        ProcessGroup alone;
        BatchSettings s;
        s.threads = threads;
        ModelLikelihood likelihood(md, obs, plan.targets, s, alone);
        McmcObserver quiet;
        runs.push_back(SampleChains(plan.factors, likelihood.Groups(),
                                    StartFromFactors(plan.factors), plan.settings,
                                    likelihood.Function(), quiet));
    }
    // With 6 iterations and a burn-in of 2, 4 iterations are kept; the 6 + 6 * 6 evaluations are
    // one per walker for the start plus one per walker in each of the six iterations.
    ASSERT_EQ(runs[0].iterations.size(), 4u);
    EXPECT_EQ(runs[0].evaluations, 6 + 6 * 6);
    for (std::size_t k = 1; k < runs.size(); ++k) {
        // The draws and log posteriors are compared for exact equality, not within a tolerance.
        EXPECT_EQ(runs[k].draws, runs[0].draws) << k;
        EXPECT_EQ(runs[k].logPosterior, runs[0].logPosterior) << k;
    }
}

// Bands of a known distribution: a state held at its initial value, drawn as
// 1 .. 101 in a shuffled order, has those quantiles at every time; a
// column the draws do not touch has one value.
TEST_F(ModelUncertainty, BandsOfAKnownDistribution) {
    md.time_stop = 20;
    // The first state is held constant at its initial value, so every run's BC equals the drawn
    // value at every time.
    md.stat[1].HoldConstant = true;
    md.options.RunOptions.HoldStatesConstant = true;
    RunMatrix draws(101, 1);
    // Since 101 is prime and 37 is not a multiple of it, k * 37 % 101 takes each value 0 to 100
    // exactly once: k = 0, 1, 2, 3 give the draws 1, 38, 75, 11.
    for (std::size_t k = 0; k < 101; ++k) draws(k, 0) = static_cast<double>((k * 37) % 101 + 1);
    BatchObserver quiet;
    BatchSettings two;
    two.threads = 2;
    const PredictiveBands bands =
        RunBands(md, {{TVarType::vtState, 1}}, draws, quiet, two, ProcessGroup());
    EXPECT_EQ(bands.failed, 0u);
    // The output times run from 0 to 20, one row each.
    ASSERT_EQ(bands.times.size(), 21u);
    EXPECT_EQ(bands.times.front(), 0);
    EXPECT_EQ(bands.times.back(), 20);
    const std::size_t cols = bands.variables.size();
    // Driver columns come first in the variables, so the first state's column index equals the
    // number of drivers.
    const std::size_t bc = static_cast<std::size_t>(md.ModelDef.numdrive);  // the first state
    EXPECT_EQ(bands.variables[bc], md.stat[1].name);
    for (std::size_t r = 0; r < bands.times.size(); ++r) {
        // Quantile rows are laid out time by time, each time holding one row per variable, so row
        // r * cols + bc is BC at the r-th time.
        const std::span<const double> q = bands.quantiles.Row(r * cols + bc);
        // With the 101 values sorted, quantile p sits at position p * 100, interpolated linearly:
        // 2.5 % falls at 2.5, halfway between 3 and 4, giving 3.5; 50 % falls at 50, which is 51;
        // 97.5 % gives 98.5.
        EXPECT_EQ(std::vector<double>(q.begin(), q.end()),
                  (std::vector<double>{3.5, 26, 51, 76, 98.5}))
            << r;
        // Column 0 is a driver that the draws do not change, so its lowest and highest quantiles
        // match.
        const std::span<const double> light = bands.quantiles.Row(r * cols);
        EXPECT_EQ(light[0], light[4]);
    }
    const std::string file = folder.File("bands.csv");
    WriteBands(file, bands);
    std::ifstream in(file);
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    // std::getline drops only the newline, so the trailing \r shows that the file is written with
    // CRLF line ends.
    EXPECT_EQ(header, "time,variable,q2.5,q25,q50,q75,q97.5\r");
    EXPECT_EQ(first, "0,Average light,150,150,150,150,150\r");
}

TEST_F(ModelUncertainty, ThePlanGivesTheSamplerItsSettingsAndPriors) {
    const SamplingPlan plan = ReadSamplingPlan(
        R"({"sampler": "dram", "walkers": 3, "iterations": 500, "thin": 2, "seed": 9,
            "parameters": {"toL": [0.1, 1.5], "CW turnover rate": {"range": [0.01, 0.25], "scale": "log"}, "E0": null},
            "priors": {"toL": {"distribution": "normal", "mean": 0.5, "sd": 0.1},
                       "CWto": {"distribution": "lognormal", "meanlog": -3, "sdlog": 0.5}},
            "solver": "cvode", "rtol": 1e-8})",
        md);
    // The three factors follow the order of "parameters"; the long name "CW turnover rate" is
    // stored under the symbol CWto.
    ASSERT_EQ(plan.factors.size(), 3u);
    EXPECT_EQ(plan.factors[1].symbol, "CWto");
    EXPECT_EQ(plan.settings.sampler, SamplerKind::Dram);
    EXPECT_EQ(plan.settings.walkers, 3);
    EXPECT_EQ(plan.settings.iterations, 500);
    EXPECT_EQ(plan.settings.burnIn, 250);  // half by default
    EXPECT_EQ(plan.settings.thin, 2);
    EXPECT_EQ(plan.settings.seed, 9u);
    EXPECT_EQ(plan.factors[0].prior.kind, PriorKind::Normal);
    EXPECT_EQ(plan.factors[0].prior.sd, 0.1);
    EXPECT_EQ(plan.factors[1].prior.kind, PriorKind::LogNormal);
    EXPECT_EQ(plan.factors[1].prior.mean, -3);
    // E0 is given with null instead of a range, so it gets a uniform prior whose lower bound is
    // half its current value.
    EXPECT_EQ(plan.factors[2].prior.kind, PriorKind::Uniform);
    EXPECT_EQ(plan.factors[2].bounds.low, md.par[Param("E0")].value * 0.5);
    // The "solver" and "rtol" keys give the plan its own solver settings.
    ASSERT_TRUE(plan.solver);
    EXPECT_EQ(plan.solver->rtol, 1e-8);
}

// A prediction's draws: the factors chains name, by symbol or name, or a
// Latin hypercube study plan's factors and samples; what cannot be run is
// refused in the words every front shows.
TEST_F(ModelUncertainty, APredictionDrawsFromChainsOrALatinHypercube) {
    // Targets are resolved by symbol or by long name, and BC resolves to initial state 1 rather
    // than to a parameter.
    const std::vector<FactorTarget> targets =
        ChainTargets(md, {"toL", "CW turnover rate", "BC"}, "chains.csv");
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].index, Param("toL"));
    EXPECT_EQ(targets[1].index, Param("CWto"));
    EXPECT_EQ(targets[2].kind, TVarType::vtState);
    EXPECT_EQ(targets[2].index, 1);  // BC, the first state
    const struct {
        const char* file;
        const char* message;
    } refusals[] = {
        {"chains.csv",
         "The chains file chains.csv names XX, which is no parameter or initial state"},
        {"", "The chains name XX, which is no parameter or initial state"},
    };
    // The refusal names the chains file when one is given and leaves it out when the file name is
    // empty.
    for (const auto& r : refusals) {
        try {
            ChainTargets(md, {"toL", "XX"}, r.file);
            // This line is reached only when no exception was thrown.
            ADD_FAILURE() << r.file;
        } catch (const EFileError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }

    const std::string parameters =
        R"("parameters": {"toL": [0.1, 1.5], "BC": [100, 200]}, "outputs": [{"variable": "BC"}]})";
    const StudyPlan lhs =
        ReadStudyPlan(R"({"method": "lhs", "samples": 5, "seed": 3, )" + parameters, md);
    const PlanDraws prior = LatinHypercubeDraws(lhs);
    ASSERT_EQ(prior.targets.size(), 2u);
    EXPECT_EQ(prior.targets[0].index, Param("toL"));
    EXPECT_EQ(prior.targets[1].kind, TVarType::vtState);
    EXPECT_EQ(prior.targets[1].index, 1);
    // The prediction's draws must equal a hypercube built from the same two ranges, with 5 samples
    // and seed 3, so a given seed makes the draws repeat exactly.
    EXPECT_EQ(prior.values,
              LatinHypercube({lhs.factors[0].range, lhs.factors[1].range}, 5, 3).values);
    try {
        // Only an lhs study plan gives draws; a plan of method oat is refused.
        LatinHypercubeDraws(ReadStudyPlan(R"({"method": "oat", )" + parameters, md));
        ADD_FAILURE() << "an oat plan gave draws";
    } catch (const EPlanError& e) {
        EXPECT_STREQ(e.what(), "plan: method: predict takes a study plan of method lhs");
    }
}

// Each bad plan is refused with a message that begins "plan:" and names the field path at fault.
TEST_F(ModelUncertainty, APlanOutOfOrderIsRefusedNamingItsField) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"parameters": {"toL": [0.1, 1.5]}, "method": "bobyqa"})", "plan: method: unknown key"},
        {R"({"parameters": {"toX": [0.1, 1.5]}})",
         "plan: parameters.toX: no parameter or initial state has this symbol or name"},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "sampler": "gibbs"})",
         "plan: sampler: must be one of ensemble, dram"},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "walkers": 5})",
         "plan: walkers: the ensemble sampler needs an even number, at least 4 and at least "
         "twice the number of factors (2)"},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "iterations": 10, "burn_in": 10})",
         "plan: burn_in: must be below iterations"},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "priors": {"kN": {"distribution": "uniform"}}})",
         "plan: priors.kN: not a factor of \"parameters\""},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "priors": {"toL": {"distribution": "normal", "mean": 1}}})",
         "plan: priors.toL.sd: required"},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "priors": {"toL": {"distribution": "normal", "mean": 1, "sd": 0}}})",
         "plan: priors.toL.sd: must be a number above 0"},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "priors": {"toL": {"distribution": "beta"}}})",
         "plan: priors.toL.distribution: must be one of uniform, normal, lognormal"},
        {R"({"parameters": {"toL": [0.1, 1.5]}, "priors": {"toL": {"distribution": "uniform", "sd": 1}}})",
         "plan: priors.toL.sd: unknown key"},
    };
    for (const auto& c : cases) {
        try {
            ReadSamplingPlan(c.json, md);
            ADD_FAILURE() << c.json;
        } catch (const EPlanError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.json;
        }
    }
}

}  // namespace
}  // namespace simvane
