// Reading and checking calibration plans.
#include <gtest/gtest.h>

#include <string>

#include "calibplan.h"
#include "fileio.h"
#include "modeldata.h"
#include "planreading.h"
#include "studyplan.h"

namespace simvane {
namespace {

using CalibrationPlanTest = PlanReading<CalibrationPlan, ReadCalibrationPlan>;

// Covers the four ways of giving a factor's bounds: a bare [low, high] pair, an object with
// "range" and "scale", null (which takes the plan-wide "change_percent"), and an object with its
// own "change_percent". The plan gives no starting values, so the expected starts come from the
// fixture's model.
TEST_F(CalibrationPlanTest, ReadsFactorsByEveryFormOfBoundsWithTheSettings) {
    // "plant N halfsat" is a name rather than a symbol, yet it must resolve to the factor kN
    // below.
    const CalibrationPlan plan = Read(R"({
        "method": "bobyqa",
        "parameters": {"plant N halfsat": [0.5, 2],
                       "EN": {"range": [0.1, 10], "scale": "log"},
                       "UNmax": null,
                       "toL": {"change_percent": 20, "scale": "log"}},
        "change_percent": 40,
        "max_evaluations": 300, "tolerance": 1e-7, "correlation_threshold": 0.9
    })");
    // ASSERT rather than EXPECT, so that the loop below never indexes past the end of factors or
    // targets.
    ASSERT_EQ(plan.factors.size(), 4u);
    // The rows follow the order of the "parameters" object, so factors keep the order of the plan
    // text, and targets[k] is the model slot of factors[k].
    const struct {
        const char* symbol;
        double start, low, high;
        Scale scale;
        // kN and EN both have index 16; only the kind tells the parameter table from the state
        // table.
        TVarType kind;
        int index;
    } expected[] = {
        {"kN", 1, 0.5, 2, Scale::Linear, TVarType::vtParameter, 16},
        {"EN", 1, 0.1, 10, Scale::Log, TVarType::vtState, 16},
        {"UNmax", 0.05, 0.05 * 0.6, 0.05 * 1.4, Scale::Linear, TVarType::vtParameter, 15},
        {"toL", 0.5, 0.5 * 0.8, 0.5 * 1.2, Scale::Log, TVarType::vtParameter, 24},
    };
    // UNmax shows a derived range: start 0.05 with the plan's 40 percent gives 0.05 * 0.6 = 0.03
    // to 0.05 * 1.4 = 0.07. toL's own 20 percent overrides the plan's 40, giving 0.4 to 0.6 on a
    // log scale.
    for (std::size_t k = 0; k < 4; ++k) {
        // Names the symbol in any failure inside this iteration.
        SCOPED_TRACE(expected[k].symbol);
        const CalibrationFactor& f = plan.factors[k];
        EXPECT_EQ(f.symbol, expected[k].symbol);
        // The start is compared exactly, while the bounds use EXPECT_DOUBLE_EQ because percentage
        // bounds are products that may round.
        EXPECT_EQ(f.start, expected[k].start);
        EXPECT_DOUBLE_EQ(f.bounds.low, expected[k].low);
        EXPECT_DOUBLE_EQ(f.bounds.high, expected[k].high);
        EXPECT_EQ(f.bounds.scale, expected[k].scale);
        EXPECT_EQ(plan.targets[k].kind, expected[k].kind);
        EXPECT_EQ(plan.targets[k].index, expected[k].index);
    }
    EXPECT_EQ(plan.settings.method, CalibrationMethod::Bobyqa);
    EXPECT_EQ(plan.settings.maxEvaluations, 300);
    EXPECT_EQ(plan.settings.tolerance, 1e-7);
    EXPECT_EQ(plan.settings.correlationThreshold, 0.9);
    // The plan sets no "jobs", so it stays 0.
    EXPECT_EQ(plan.settings.jobs, 0);

    // The seed is 2^64 − 1, the largest 64-bit unsigned value. A double cannot hold it exactly, so
    // this passes only if the reader keeps the whole integer.
    const CalibrationPlan multi = Read(
        R"({"method": "multistart", "parameters": {"kN": [0.5, 2]}, "samples": 40, "starts": 5,
            "seed": 18446744073709551615})");
    EXPECT_EQ(multi.settings.method, CalibrationMethod::MultiStart);
    EXPECT_EQ(multi.settings.samples, 40);
    EXPECT_EQ(multi.settings.starts, 5);
    EXPECT_EQ(multi.settings.seed, 18446744073709551615u);
}

// Each refusal names the field by its dotted path after "plan:", such as parameters.kN.range.
TEST_F(CalibrationPlanTest, RefusesPlansOutOfOrderNamingTheField) {
    // Spliced into cases that test another key, so the rest of each plan is valid and only that
    // key can cause the refusal.
    const std::string kN = R"("parameters": {"kN": [0.5, 2]})";
    const struct {
        std::string json;
        const char* message;
    } cases[] = {
        {R"({"parameters": {"kN": [0.5, 2]}})",
         "plan: method: required; one of bobyqa, multistart"},
        {R"({"method": "newuoa", )" + kN + "}", "plan: method: must be one of bobyqa, multistart"},
        {R"({"method": "bobyqa"})", "plan: parameters: required"},
        {R"({"method": "bobyqa", "parameters": {}})",
         "plan: parameters: must be an object of one or more parameters and initial states"},
        {R"({"method": "bobyqa", "parameters": {"BT": [1, 2]}})",
         "plan: parameters.BT: no parameter or initial state has this symbol or name"},
        {R"({"method": "bobyqa", "parameters": {"kN": [0.5, 2], "plant N halfsat": [0.5, 3]}})",
         "plan: parameters.plant N halfsat: the same parameter as parameters.kN"},
        {R"({"method": "bobyqa", "parameters": {"kN": [2, 3]}})",
         "plan: parameters.kN: its value 1 lies outside the bounds"},
        {R"({"method": "bobyqa", "parameters": {"kN": {"values": [1, 2]}}})",
         "plan: parameters.kN: a calibration searches a range; give bounds, not values or points"},
        {R"({"method": "bobyqa", "parameters": {"kN": {"range": [0, 2], "scale": "log"}}})",
         "plan: parameters.kN.range: a log scale needs a lower bound above 0"},
        {R"({"method": "bobyqa", "parameters": {"DrEN": [0, 1]}})",
         "plan: parameters.DrEN: no parameter or initial state has this symbol or name"},
        {R"({"method": "bobyqa", "samples": 10, )" + kN + "}",
         "plan: samples: only a multistart plan takes it"},
        {R"({"method": "multistart", "samples": 3, "starts": 4, )" + kN + "}",
         "plan: starts: must not exceed samples"},
        {R"({"method": "multistart", "samples": 3, "starts": 2000000, )" + kN + "}",
         "plan: starts: must be a whole number from 1 to 1000000"},
        {R"({"method": "bobyqa", "tolerance": 1, )" + kN + "}",
         "plan: tolerance: must be a number above 0 and below 1"},
        {R"({"method": "bobyqa", "max_evaluations": 0, )" + kN + "}",
         "plan: max_evaluations: must be a whole number from 1 to 10000000"},
        {R"({"method": "bobyqa", "options": {}, )" + kN + "}", "plan: options: unknown key"},
        {R"({"method": "bobyqa", "parameters": {"kn": [0.5, 2]}})",
         "plan: parameters.kn: no parameter or initial state has this symbol or name; names and "
         "symbols are case-sensitive: \"kN\""},
        {R"({"method": "bobyqa", "solver": "euler", )" + kN + "}",
         "plan: solver: must be rk4 or cvode"},
        {R"({"method": "bobyqa", "solver": 1, )" + kN + "}", "plan: solver: must be a text"},
        {R"({"method": "bobyqa", "rtol": 1e-8, )" + kN + "}",
         "plan: rtol: goes with \"solver\": \"cvode\""},
        {R"({"method": "bobyqa", "solver": "rk4", "atol": 1e-8, )" + kN + "}",
         "plan: atol: goes with \"solver\": \"cvode\""},
        {R"({"method": "bobyqa", "solver": "cvode", "rtol": 0, )" + kN + "}",
         "plan: rtol: A tolerance must be a number greater than 0 and at most 1"},
        {R"({"method": "bobyqa", "solver": "cvode", "atol": 2, )" + kN + "}",
         "plan: atol: A tolerance must be a number greater than 0 and at most 1"},
        {R"({"method": "bobyqa", "solver": "cvode", "rtol": "1e-8", )" + kN + "}",
         "plan: rtol: must be a number"},
        {R"({"method": "bobyqa", "tolerance": 1E+999, )" + kN + "}",
         "plan: tolerance: the number 1E+999 is too large in size; the largest is about 1.8e308"},
    };
    // Printing the JSON on failure shows which case broke.
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.json), c.message) << c.json;
}

// "solver" is optional; without it the plan leaves solver empty rather than filling in a default.
TEST_F(CalibrationPlanTest, MayChooseTheSolverOfItsRuns) {
    const std::string kN = R"("method": "bobyqa", "parameters": {"kN": [0.5, 2]})";
    EXPECT_FALSE(Read("{" + kN + "}").solver.has_value());
    const struct {
        std::string keys;
        // Both rk4 and cvode get rtol 1e-6 and atol 1e-8 unless the plan gives them. An atol of 1
        // is accepted because a tolerance may be at most 1.
        SolverOptions solver;
    } cases[] = {
        {R"("solver": "rk4")", {SolverKind::RK4, 1e-6, 1e-8}},
        {R"("solver": "cvode")", {SolverKind::CVODE, 1e-6, 1e-8}},
        {R"("solver": "cvode", "rtol": 1e-10, "atol": 1e-12)", {SolverKind::CVODE, 1e-10, 1e-12}},
        {R"("solver": "cvode", "atol": 1)", {SolverKind::CVODE, 1e-6, 1}},
    };
    for (const auto& c : cases) {
        const CalibrationPlan plan = Read("{" + kN + ", " + c.keys + "}");
        ASSERT_TRUE(plan.solver.has_value()) << c.keys;
        // Compares the whole SolverOptions, kind and both tolerances, with ==.
        EXPECT_EQ(*plan.solver, c.solver) << c.keys;
    }
}

// A tolerance below what the runs resolve is warned about: with rk4 the
// objective moves by about 1e-4 of itself for the smallest changes, with
// cvode by about 100 times rtol. Only a tolerance the plan sets is judged.
TEST_F(CalibrationPlanTest, WarnsOfAToleranceBelowTheObjectivesNoise) {
    // The default-constructed SolverOptions serves as the rk4 case.
    const SolverOptions rk4, cvode8{SolverKind::CVODE, 1e-8, 1e-10},
        cvode10{SolverKind::CVODE, 1e-10, 1e-12};
    // Worked thresholds: rk4 noise is about 1e-4, so 1e-5 warns and 1e-4 does not. cvode8 (rtol
    // 1e-8) gives about 1e-6, so 1e-8 warns and 1e-6 does not. cvode10 (rtol 1e-10) gives about
    // 1e-8, so 1e-9 warns and 1e-8 does not.
    const struct {
        const char* tolerance;  // empty: the default
        SolverOptions solver;
        bool warned;
    } cases[] = {
        {"1e-8", rk4, true},      {"1e-5", rk4, true},     {"1e-4", rk4, false},
        {"", rk4, false},         {"1e-8", cvode8, true},  {"1e-6", cvode8, false},
        {"1e-8", cvode10, false}, {"1e-9", cvode10, true},
    };
    for (const auto& c : cases) {
        // *c.tolerance is false only for the empty string. The key then goes after the parameters
        // object, before the closing brace.
        const std::string tolerance =
            *c.tolerance ? std::string(R"(, "tolerance": )") + c.tolerance : "";
        const CalibrationPlan plan =
            Read(R"({"method": "bobyqa", "parameters": {"kN": [0.5, 2]})" + tolerance + "}");
        // ToleranceWarning returns an empty string when there is nothing to warn of.
        const std::string warning = ToleranceWarning(plan, c.solver);
        EXPECT_EQ(!warning.empty(), c.warned) << c.tolerance << " " << c.solver.rtol;
    }
    // Checks the whole message text. The tolerance given as 1e-8 is printed as 1E-8.
    EXPECT_EQ(
        ToleranceWarning(Read(R"({"method": "bobyqa", "parameters": {"kN": [0.5, 2]},
                                        "tolerance": 1e-8})"),
                         rk4),
        "The plan's tolerance 1E-8 lies below what the runs resolve: with rk4 the objective "
        "moves by about 0.0001 of itself for the smallest changes of a factor, and the search "
        "ends on that noise rather than on the tolerance. Choose a tolerance of at least "
        "that, or \"solver\": \"cvode\" with an \"rtol\" of at most a hundredth of the "
        "tolerance.");
}

// A null entry asks for a percentage range around the model value. At 0 that range would have no
// width, so it is refused, while an explicit range is read.
TEST_F(CalibrationPlanTest, AZeroValueTakesNoPercentage) {
    md.stat[7].value = 0;  // CWDC
    EXPECT_EQ(Refusal(R"({"method": "bobyqa", "parameters": {"CWDC": null}})"),
              "plan: parameters.CWDC: its value is 0, which no percentage turns into a range; give "
              "a range");
    // Refusal gives "accepted" when the plan reads without error.
    EXPECT_EQ(Refusal(R"({"method": "bobyqa", "parameters": {"CWDC": [0, 100]}})"), "accepted");
}

}  // namespace
}  // namespace simvane
