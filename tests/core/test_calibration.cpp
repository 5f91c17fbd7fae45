// The calibration search on synthetic problems with known optima: recovery
// and standard errors against closed forms, failing evaluations, escaped data,
// cancelling, multi-start and its independence of the thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibplan.h"
#include "calibration.h"
#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "observations.h"
#include "results.h"
#include "runcontrol.h"
#include "sensitivity.h"
#include "tempfolder.h"

namespace simvane {
namespace {

using Residuals = std::function<void(std::span<const double> x, std::vector<double>& r)>;

// An objective given by its residuals; `used` may claim fewer observations
// (the data a run escaped), and a residual function may throw.
class FunctionObjective : public CalibrationObjective {
public:
    FunctionObjective(Residuals residuals, std::function<int(std::span<const double>)> used)
        : residuals_(std::move(residuals)), used_(std::move(used)) {}

    ObjectivePoint Evaluate(std::span<const double> x, std::vector<double>* out) override {
        std::vector<double> r;
        residuals_(x, r);
        ObjectivePoint p;
        for (const double v : r) p.value += v * v;
        p.used = used_ ? used_(x) : static_cast<int>(r.size());
        if (out) *out = r;
        return p;
    }

private:
    Residuals residuals_;
    std::function<int(std::span<const double>)> used_;
};

ObjectiveFactory Factory(Residuals residuals,
                         std::function<int(std::span<const double>)> used = {}) {
    return [=] { return std::make_unique<FunctionObjective>(residuals, used); };
}

CalibrationFactor Factor(const std::string& symbol, double start, double low, double high,
                         Scale scale = Scale::Linear) {
    return {symbol, start, {low, high, scale}};
}

// A straight line through ten points with fixed noise.
const std::vector<double> LineT = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<double> LineY = {2.3, 2.2, 3.4, 3.3, 4.1, 4.6, 5.2, 5.3, 6.3, 6.4};

void LineResiduals(std::span<const double> x, std::vector<double>& r) {
    for (std::size_t i = 0; i < LineT.size(); ++i) r.push_back(x[0] + x[1] * LineT[i] - LineY[i]);
}

TEST(Calibration, RecoversTheLeastSquaresLineWithItsClosedFormStandardErrors) {
    // The closed form of the straight-line fit.
    const double n = static_cast<double>(LineT.size());
    double tBar = 0, yBar = 0;
    for (std::size_t i = 0; i < LineT.size(); ++i) {
        tBar += LineT[i] / n;
        yBar += LineY[i] / n;
    }
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < LineT.size(); ++i) {
        sxx += (LineT[i] - tBar) * (LineT[i] - tBar);
        sxy += (LineT[i] - tBar) * (LineY[i] - yBar);
    }
    const double b = sxy / sxx, a = yBar - b * tBar;
    double ssr = 0;
    for (std::size_t i = 0; i < LineT.size(); ++i) {
        const double e = a + b * LineT[i] - LineY[i];
        ssr += e * e;
    }
    const double s2 = ssr / (n - 2);
    const double seA = std::sqrt(s2 * (1 / n + tBar * tBar / sxx));
    const double seB = std::sqrt(s2 / sxx);
    const double rAB = -tBar / std::sqrt(sxx / n + tBar * tBar);

    CalibrationSettings settings;
    settings.tolerance = 1e-10;
    const CalibrationResult result = Calibrate(
        Factory(LineResiduals), {Factor("a", 1, -10, 10), Factor("b", 1, -5, 5)}, settings);

    ASSERT_EQ(result.values.size(), 2u);
    EXPECT_NEAR(result.values[0], a, 1e-6);
    EXPECT_NEAR(result.values[1], b, 1e-6);
    EXPECT_NEAR(result.objective, ssr, 1e-9);
    EXPECT_EQ(result.used, 10);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.failures, 0);
    const Uncertainty& u = result.uncertainty;
    EXPECT_NEAR(u.standardErrors[0], seA, 1e-6 * seA);
    EXPECT_NEAR(u.standardErrors[1], seB, 1e-6 * seB);
    EXPECT_NEAR(u.Correlation(0, 1), rAB, 1e-6);
    EXPECT_NEAR(u.Correlation(1, 0), rAB, 1e-6);
    EXPECT_EQ(u.Correlation(0, 0), 1);
    EXPECT_TRUE(u.flagged.empty());  // |r| is about 0.85

    // The trace: the starting values first, then the search; the best never rises.
    ASSERT_EQ(static_cast<int>(result.trace.size()), result.evaluations);
    double start = 0;
    for (std::size_t i = 0; i < LineT.size(); ++i) start += std::pow(1 + LineT[i] - LineY[i], 2);
    EXPECT_DOUBLE_EQ(result.trace[0].value, start);
    EXPECT_DOUBLE_EQ(result.startObjective, start);
    for (std::size_t i = 1; i < result.trace.size(); ++i)
        EXPECT_LE(result.trace[i].best, result.trace[i - 1].best);
    EXPECT_EQ(result.trace.back().best, result.objective);
}

// The line's slope is about 0.49 and its intercept 2.09: bounds that end
// short of them leave the best value on them, and the result says so.
TEST(Calibration, SaysWhichBestValuesLieOnABound) {
    const struct {
        CalibrationFactor a, b;
        BoundSide sideA, sideB;
    } cases[] = {
        {Factor("a", 1, -10, 10), Factor("b", 0.2, 0, 0.3), BoundSide::Within, BoundSide::Upper},
        {Factor("a", 1, 0.5, 1.5), Factor("b", 1, -5, 5), BoundSide::Upper, BoundSide::Within},
        {Factor("a", 3, 2.5, 4, Scale::Log), Factor("b", 1, -5, 5), BoundSide::Lower,
         BoundSide::Within},
        {Factor("a", 1, -10, 10), Factor("b", 1, -5, 5), BoundSide::Within, BoundSide::Within},
    };
    for (const auto& c : cases) {
        const CalibrationResult r =
            Calibrate(Factory(LineResiduals), {c.a, c.b}, CalibrationSettings{});
        EXPECT_EQ(r.atBound, (std::vector<BoundSide>{c.sideA, c.sideB}))
            << c.a.bounds.low << " " << c.b.bounds.high;
    }
}

TEST(Calibration, RecoversAnExponentialDecayOnALogScale) {
    // y = A exp(-k t), noise-free: the optimum is the truth and the objective 0.
    const double A = 50, k = 0.03;
    Residuals decay = [&](std::span<const double> x, std::vector<double>& r) {
        for (int t = 0; t <= 100; t += 10)
            r.push_back(x[0] * std::exp(-x[1] * t) - A * std::exp(-k * t));
    };
    CalibrationSettings settings;
    settings.tolerance = 1e-12;
    const CalibrationResult result =
        Calibrate(Factory(decay),
                  {Factor("A", 35, 1, 100), Factor("k", 0.039, 1e-4, 1, Scale::Log)}, settings);
    EXPECT_NEAR(result.values[0], A, 1e-5);
    EXPECT_NEAR(result.values[1], k, 1e-8);
    EXPECT_LT(result.objective, 1e-12);
    // A perfect fit leaves no spread: the standard errors are 0.
    EXPECT_NEAR(result.uncertainty.standardErrors[0], 0, 1e-6);
}

TEST(Calibration, FlagsAPairTheDataCannotTellApart) {
    // Only the product a*b reaches the data.
    Residuals product = [](std::span<const double> x, std::vector<double>& r) {
        for (int t = 1; t <= 5; ++t) r.push_back(x[0] * x[1] * t - 6.0 * t + 0.1 * (t % 2));
        r.push_back(x[2] - 4);
    };
    const CalibrationResult result =
        Calibrate(Factory(product),
                  {Factor("a", 1, 0.1, 10), Factor("b", 1, 0.1, 10), Factor("c", 1, 0, 10)}, {});
    // The least-squares product: 6 - 0.1 * (1 + 3 + 5) / (1 + 4 + 9 + 16 + 25).
    EXPECT_NEAR(result.values[0] * result.values[1], 6 - 0.9 / 55, 1e-4);
    const Uncertainty& u = result.uncertainty;
    ASSERT_EQ(u.flagged.size(), 1u);
    EXPECT_EQ(u.flagged[0].first, 0);
    EXPECT_EQ(u.flagged[0].second, 1);
    EXPECT_GT(std::fabs(u.flagged[0].r), 0.95);
    EXPECT_TRUE(std::isinf(u.standardErrors[0]) || u.standardErrors[0] > 1e3);
    EXPECT_NEAR(u.Correlation(0, 2), 0, 1e-6);
}

TEST(Calibration, AFailingEvaluationCountsAsVeryBadAndTheSearchGoesOn) {
    // The objective fails above y = 0.55, just beyond the start.
    Residuals fragile = [](std::span<const double> x, std::vector<double>& r) {
        if (x[1] > 0.55) throw std::runtime_error("Division by zero");
        r.push_back(x[0] - 0.7);
        r.push_back(x[1] - 0.3);
    };
    const CalibrationResult result =
        Calibrate(Factory(fragile), {Factor("x", 0.95, 0, 1), Factor("y", 0.5, 0, 1)}, {});
    EXPECT_NEAR(result.values[0], 0.7, 1e-4);
    EXPECT_NEAR(result.values[1], 0.3, 1e-4);
    EXPECT_GT(result.failures, 0);
    int nan = 0;
    for (const TracePoint& p : result.trace) nan += std::isnan(p.value) ? 1 : 0;
    EXPECT_EQ(nan, result.failures);
}

TEST(Calibration, AnEvaluationThatEscapesPartOfTheDataCountsAsFailed) {
    // Beyond x = 0.5 the run loses an observation and the objective drops.
    Residuals r = [](std::span<const double> x, std::vector<double>& out) {
        out.push_back(x[0] > 0.5 ? 0 : x[0] - 0.7);
    };
    auto used = [](std::span<const double> x) { return x[0] > 0.5 ? 0 : 1; };
    const CalibrationResult result = Calibrate(Factory(r, used), {Factor("x", 0.1, 0, 1)}, {});
    EXPECT_LE(result.values[0], 0.5);
    EXPECT_NEAR(result.values[0], 0.5, 1e-3);
    EXPECT_GT(result.failures, 0);
}

TEST(Calibration, StartingValuesThatFailAreRefusedWithTheReason) {
    Residuals broken = [](std::span<const double>, std::vector<double>&) {
        throw std::runtime_error("Invalid floating point operation");
    };
    try {
        Calibrate(Factory(broken), {Factor("x", 0.5, 0, 1)}, {});
        FAIL() << "no error";
    } catch (const ECalibrationError& e) {
        EXPECT_STREQ(
            e.what(),
            "The objective fails at the starting values: Invalid floating point operation");
    }
    // A start that meets no observation has nothing to fit.
    Residuals one = [](std::span<const double> x, std::vector<double>& r) { r.push_back(x[0]); };
    auto none = [](std::span<const double>) { return 0; };
    EXPECT_THROW(Calibrate(Factory(one, none), {Factor("a", 0.5, 0, 1)}, {}), ECalibrationError);
}

TEST(Calibration, RefusesFactorsAndSettingsOutOfOrder) {
    struct Case {
        std::vector<CalibrationFactor> factors;
        CalibrationSettings settings;
        const char* message;
    };
    CalibrationSettings multi;
    multi.method = CalibrationMethod::MultiStart;
    multi.samples = 4;
    multi.starts = 5;
    CalibrationSettings tolerance;
    tolerance.tolerance = 0;
    const Case cases[] = {
        {{}, {}, "A calibration needs at least one factor"},
        {{Factor("kN", 1, 2, 2)}, {}, "kN: the lower bound must be below the upper bound"},
        {{Factor("kN", 1, 0, 2, Scale::Log)}, {}, "kN: a log scale needs a lower bound above 0"},
        {{Factor("kN", 3, 0, 2)}, {}, "kN: the starting value lies outside the bounds"},
        {{Factor("kN", 1, 0, 2)}, multi, "A multi-start needs from 1 to `samples` starts"},
        {{Factor("kN", 1, 0, 2)}, tolerance, "The tolerance must lie above 0 and below 1"},
    };
    for (const Case& c : cases) {
        try {
            Calibrate(Factory(LineResiduals), c.factors, c.settings);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const ECalibrationError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

class StopAfter : public CalibrationObserver {
public:
    explicit StopAfter(int evaluations) : limit_(evaluations) {}
    void Progress(const CalibrationProgress& p) override {
        reports.push_back(p.evaluations);
        bests.push_back(p.best);
        lastValues.assign(p.bestValues.begin(), p.bestValues.end());
    }
    bool StopRequested() override {
        return limit_ > 0 && static_cast<int>(reports.size()) >= limit_;
    }

    std::vector<int> reports;
    std::vector<double> bests;
    std::vector<double> lastValues;

private:
    int limit_;
};

TEST(Calibration, ReportsProgressAndCancelKeepsTheBestSoFar) {
    // A local search, and a multi-start cancelled while its sample is evaluated.
    CalibrationSettings multi;
    multi.method = CalibrationMethod::MultiStart;
    multi.samples = 20;
    multi.jobs = 1;
    for (const CalibrationSettings& settings : {CalibrationSettings{}, multi}) {
        SCOPED_TRACE(CalibrationMethodName(settings.method));
        StopAfter observer(7);
        const CalibrationResult result =
            Calibrate(Factory(LineResiduals), {Factor("a", 9, -10, 10), Factor("b", 4, -5, 5)},
                      settings, observer);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.evaluations, 7);
        ASSERT_EQ(observer.reports.size(), 7u);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(observer.reports[static_cast<std::size_t>(i)], i + 1);
        for (std::size_t i = 1; i < observer.bests.size(); ++i)
            EXPECT_LE(observer.bests[i], observer.bests[i - 1]);
        EXPECT_EQ(result.objective, observer.bests.back());
        EXPECT_EQ(result.values, observer.lastValues);
        EXPECT_EQ(result.objective, result.trace.back().best);
        EXPECT_LT(result.objective, result.startObjective);
        // Nothing is estimated after a cancel.
        EXPECT_TRUE(result.uncertainty.standardErrors.empty());
    }
}

// Two wells: a shallow one near the start and the deepest at x = 0.8, y = 0.2.
void TwoWells(std::span<const double> x, std::vector<double>& r) {
    const double shallow = std::pow(x[0] - 0.15, 2) + std::pow(x[1] - 0.85, 2);
    const double deep = std::pow(x[0] - 0.8, 2) + std::pow(x[1] - 0.2, 2);
    r.push_back(std::sqrt(std::min(0.05 + 4 * shallow, 8 * deep)));
    r.push_back(0.01 * (x[0] + x[1]));
}

TEST(Calibration, MultiStartFindsTheDeepWellThatTheLocalSearchMisses) {
    const std::vector<CalibrationFactor> factors = {Factor("x", 0.1, 0, 1), Factor("y", 0.9, 0, 1)};
    const CalibrationResult local = Calibrate(Factory(TwoWells), factors, {});
    EXPECT_NEAR(local.values[0], 0.15, 0.05);

    CalibrationSettings multi;
    multi.method = CalibrationMethod::MultiStart;
    multi.samples = 20;
    multi.starts = 3;
    multi.seed = 7;
    multi.jobs = 1;
    const CalibrationResult one = Calibrate(Factory(TwoWells), factors, multi);
    EXPECT_NEAR(one.values[0], 0.8, 0.01);
    EXPECT_NEAR(one.values[1], 0.2, 0.01);
    EXPECT_LT(one.objective, local.objective);

    // The result and the trace do not depend on the threads.
    multi.jobs = 4;
    const CalibrationResult four = Calibrate(Factory(TwoWells), factors, multi);
    EXPECT_EQ(four.values, one.values);
    EXPECT_EQ(four.objective, one.objective);
    ASSERT_EQ(four.trace.size(), one.trace.size());
    for (std::size_t i = 0; i < one.trace.size(); ++i)
        EXPECT_EQ(four.trace[i].value, one.trace[i].value) << i;
    // The start, the sample, then the searches.
    EXPECT_GT(one.evaluations, 1 + multi.samples);
}

TEST(Calibration, MultiStartWithoutAUsableSamplePointSearchesFromTheStart) {
    // Only a narrow band around the start can be evaluated.
    Residuals narrow = [](std::span<const double> x, std::vector<double>& r) {
        if (std::fabs(x[0] - 0.5) > 0.06) throw std::runtime_error("Floating point overflow");
        r.push_back(x[0] - 0.53);
    };
    CalibrationSettings multi;
    multi.method = CalibrationMethod::MultiStart;
    multi.samples = 4;  // with the default seed none falls within the band
    multi.starts = 2;
    const CalibrationResult result = Calibrate(Factory(narrow), {Factor("x", 0.5, 0, 1)}, multi);
    EXPECT_NEAR(result.values[0], 0.53, 1e-4);
    EXPECT_GE(result.failures, 4);
    EXPECT_TRUE(std::isnan(result.trace[1].value));
}

TEST(Calibration, UncertaintyOfAFactorTheDataDoNotSeeOrOfTooFewObservations) {
    // Columns: a factor that moves the residuals, and one that does not.
    const std::vector<double> jacobian = {1, 0, 2, 0, 3, 0};
    const Uncertainty u = EstimateUncertainty(jacobian, 3, 2, 1.0, 3, 0.95);
    EXPECT_NEAR(u.standardErrors[0], std::sqrt(1.0 / (3 - 2) / 14.0), 1e-12);
    EXPECT_TRUE(std::isinf(u.standardErrors[1]));
    EXPECT_TRUE(std::isnan(u.Correlation(0, 1)));
    EXPECT_TRUE(u.flagged.empty());

    // As many observations as factors: no spread to scale by, but correlations.
    const std::vector<double> square = {1, 1, 1, 2};
    const Uncertainty v = EstimateUncertainty(square, 2, 2, 0.5, 2, 0.9);
    EXPECT_TRUE(std::isnan(v.standardErrors[0]));
    EXPECT_NEAR(v.Correlation(0, 1), -3 / std::sqrt(10.0), 1e-12);
    ASSERT_EQ(v.flagged.size(), 1u);
}

// ---------------------------------------------------------------------------
// The model as the objective.

class ModelCalibration : public testing::Test {
protected:
    void SetUp() override {
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, std::string(SIMVANE_EXAMPLES) + "/forest.par", resid);
        md.DriverFilename = std::string(SIMVANE_EXAMPLES) + "/constant.drr";
        md.time_start = 1;
        md.time_stop = 100;
    }

    int Param(const std::string& symbol) const {
        for (int i = 1; i <= md.ModelDef.numparam; ++i)
            if (md.par[i].symbol == symbol) return i;
        ADD_FAILURE() << symbol;
        return 0;
    }

    // Observations of the set-up's run every `every` years of the given
    // variables (state or process symbols), each with an sd of `relativeSd`
    // of its value and, when noisy, Gaussian noise of that sd drawn from a
    // seeded stream; written to a file and read back as a user's would be.
    // The model's value at time t is that of the row labelled one time step
    // earlier, which holds the states at the end of the step from there.
    ObservationSet Observe(const std::vector<std::string>& symbols, int every, double relativeSd,
                           bool noisy) {
        ModelData run;
        CopyRunSetup(md, run);
        ResultsStore results;
        results.Layout(run);
        RunInMemory(run, results);
        const double step = md.options.RunOptions.Time_step;
        RandomStream random(20240613);
        std::string text = "time,variable,value,sd\n";
        for (const std::string& symbol : symbols) {
            // States, then model processes, follow the drivers in the results.
            int column = 0;
            for (int k = 1; k <= md.ModelDef.numprocess; ++k)
                if ((k <= md.ModelDef.numstate ? md.stat[k].symbol : md.proc[k].symbol) == symbol)
                    column = md.ModelDef.numdrive + k;
            EXPECT_GT(column, 0) << symbol;
            for (int row = FirstRow; row < results.RowCount(); ++row) {
                const double label = results.CellDouble(0, row);
                const double t = std::round(label + step);
                if (label < md.time_start || std::fabs(label + step - t) > step / 4 ||
                    static_cast<int>(t) % every != 0 || t > md.time_stop)
                    continue;
                const double truth = results.CellDouble(column, row);
                const double sd = std::fabs(truth) * relativeSd;
                // Box-Muller from the seeded stream, the same on every platform.
                const double u1 = 1 - random.Uniform(), u2 = random.Uniform();
                const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
                char line[128];
                std::snprintf(line, sizeof line, "%.17g,%s,%.17g,%.17g\n", t, symbol.c_str(),
                              noisy ? truth + z * sd : truth, sd);
                text += line;
            }
        }
        const std::string file = folder.File("obs.csv");
        WriteBytes(file, text);
        return ReadObservationsFile(md, file);
    }

    ModelData md;
    TempFolder folder;
};

TEST_F(ModelCalibration, EveryEvaluationStartsFromTheSetUpAgain) {
    md.stat[16].Reset = true;  // EN returns to its start at the end of a run
    const ObservationSet obs = Observe({"BC", "EN", "NPP"}, 10, 0.01, false);
    const int kN = Param("kN"), EN = 16;
    auto objective =
        ModelObjective(md, obs, {{TVarType::vtParameter, kN}, {TVarType::vtState, EN}})();
    const std::vector<double> truth = {md.par[kN].value, md.stat[EN].value};
    std::vector<double> residuals;
    const ObjectivePoint first = objective->Evaluate(truth, &residuals);
    EXPECT_EQ(first.value, 0);
    EXPECT_EQ(first.used, 30);
    EXPECT_EQ(residuals, std::vector<double>(30, 0.0));
    // Another candidate changes the fit; the truth again gives the same run.
    const ObjectivePoint other = objective->Evaluate(std::vector<double>{1.3, 1.5}, nullptr);
    EXPECT_GT(other.value, 1);
    EXPECT_EQ(objective->Evaluate(truth, nullptr).value, 0);
    // The set-up itself is not touched.
    EXPECT_EQ(md.par[kN].value, truth[0]);
}

// An observation at time t meets the model's states at t, whatever the time
// step: noise-free copies of them fit exactly, in the objective and in the fit.
TEST_F(ModelCalibration, ObservationsMeetTheStatesAtTheirOwnTimeWhateverTheTimeStep) {
    const std::vector<FactorTarget> kN = {{TVarType::vtParameter, Param("kN")}};
    for (const double step : {1.0, 0.5, 0.1}) {
        SCOPED_TRACE(step);
        TRunOptions& ro = md.options.RunOptions;
        ro.Time_step = ro.OutputStep = ro.DiscreteStep = step;
        const ObservationSet obs = Observe({"BC", "EN", "NPP"}, 5, 0.01, false);
        ASSERT_EQ(obs.points.size(), 60u);
        const ObjectivePoint at = ModelObjective(md, obs, kN)()->Evaluate(
            std::vector<double>{md.par[kN[0].index].value}, nullptr);
        EXPECT_EQ(at.used, 60);
        EXPECT_NEAR(at.value, 0, 1e-12);

        ModelData run;
        CopyRunSetup(md, run);
        ResultsStore results;
        results.Layout(run);
        RunInMemory(run, results);
        for (const FitStats& s : ComputeFit(obs, results)) {
            EXPECT_EQ(s.n, 20);
            EXPECT_NEAR(s.nse, 1, 1e-12);
            EXPECT_NEAR(s.rmse, 0, 1e-9);
        }
    }
}

TEST_F(ModelCalibration, RefusesASetUpWhoseRowsWouldGoToAFile) {
    const ObservationSet obs = Observe({"BC"}, 10, 0.01, false);
    const std::vector<FactorTarget> kN = {{TVarType::vtParameter, Param("kN")}};
    md.options.RunOptions.WriteEvery = 10;
    EXPECT_THROW(ModelObjective(md, obs, kN), ECalibrationError);
    md.options.RunOptions.WriteEvery = 0;
    md.time_stop = 200000;
    try {
        ModelObjective(md, obs, kN);
        ADD_FAILURE() << "no error";
    } catch (const ECalibrationError& e) {
        EXPECT_STREQ(
            e.what(),
            "A run for a fit keeps its rows in memory, at most 99997; this run would store "
            "up to 200002. Choose a larger output step or a shorter run");
    }
    md.options.RunOptions.OutputStep = 10;
    EXPECT_NO_THROW(ModelObjective(md, obs, kN));
    md.DriverFilename = folder.File("none.drr");
    EXPECT_THROW(ModelObjective(md, obs, kN), EFileError);
}

TEST_F(ModelCalibration, TheCalibratedParameterFileCarriesTheValuesAndTheObjective) {
    const int kN = Param("kN"), EN = 16;
    md.stat[3].HoldConstant = true;
    const std::string file = folder.File("best.par");
    WriteCalibratedParamFile(md, {{TVarType::vtParameter, kN}, {TVarType::vtState, EN}},
                             std::vector<double>{1.25, 0.75}, 91.25, file);
    EXPECT_EQ(md.par[kN].value, 1);  // the set-up stays as it was

    ModelData back;
    InitModelData(back);
    double resid = 0;
    LoadParamFileWhole(back, file, resid);
    EXPECT_EQ(resid, 91.25);
    EXPECT_EQ(back.par[kN].value, 1.25);
    EXPECT_EQ(back.stat[EN].value, 0.75);
    EXPECT_TRUE(back.stat[3].HoldConstant);
    for (int i = 1; i <= md.ModelDef.numparam; ++i) {
        if (i == kN) continue;
        EXPECT_EQ(back.par[i].value, md.par[i].value) << i;
    }
    EXPECT_NE(ReadBytes(file).find("Total Residual            91.25                    \r\n"),
              std::string::npos);
}

TEST_F(ModelCalibration, RecoversParametersFromTheProgramsOwnNoisyObservations) {
    // Observations of a 100-year run of the forest with 1 % noise; three
    // parameters the data constrain, and a pair they can hardly tell apart:
    // photosynthesis' maximum and its quantum yield both mostly scale uptake.
    const std::vector<std::string> symbols = {"CWto", "aTII", "toL", "Pmax", "E0"};
    const ObservationSet obs = Observe({"BC", "EN", "NPP", "D1C", "CWDC"}, 5, 0.01, true);

    std::vector<FactorTarget> targets;
    std::vector<CalibrationFactor> factors;
    std::vector<double> truth;
    const double perturb[] = {1.3, 0.7, 1.3, 0.7, 1.3};
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        const int i = Param(symbols[k]);
        const double v = md.par[i].value;
        truth.push_back(v);
        targets.push_back({TVarType::vtParameter, i});
        factors.push_back({symbols[k], v * perturb[k], {v / 3, v * 3, Scale::Log}});
    }
    CalibrationSettings settings;
    settings.maxEvaluations = 2000;
    settings.tolerance = 1e-8;
    const CalibrationResult result = Calibrate(ModelObjective(md, obs, targets), factors, settings);

    EXPECT_LT(result.objective, result.startObjective);
    EXPECT_EQ(result.used, 100);
    // With the sd right, the objective is about the number of observations.
    EXPECT_LT(result.objective, 150);
    const Uncertainty& u = result.uncertainty;
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(symbols[k]);
        const double se = u.standardErrors[k];
        EXPECT_LT(se, 0.02 * truth[k]);  // the data constrain it
        EXPECT_NEAR(result.values[k], truth[k], 3 * se);
    }
    ASSERT_EQ(u.flagged.size(), 1u);
    EXPECT_EQ(u.flagged[0].first, 3);
    EXPECT_EQ(u.flagged[0].second, 4);
    EXPECT_LT(u.flagged[0].r, -0.95);
    for (std::size_t k = 3; k < 5; ++k)
        EXPECT_NEAR(result.values[k], truth[k], 3 * u.standardErrors[k]) << symbols[k];
}

}  // namespace
}  // namespace simvane
