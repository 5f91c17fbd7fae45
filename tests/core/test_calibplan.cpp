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

TEST_F(CalibrationPlanTest, ReadsFactorsByEveryFormOfBoundsWithTheSettings) {
    const CalibrationPlan plan = Read(R"({
        "method": "bobyqa",
        "parameters": {"plant N halfsat": [0.5, 2],
                       "EN": {"range": [0.1, 10], "scale": "log"},
                       "UNmax": null,
                       "toL": {"change_percent": 20, "scale": "log"}},
        "change_percent": 40,
        "max_evaluations": 300, "tolerance": 1e-7, "correlation_threshold": 0.9
    })");
    ASSERT_EQ(plan.factors.size(), 4u);
    const struct {
        const char* symbol;
        double start, low, high;
        Scale scale;
        TVarType kind;
        int index;
    } expected[] = {
        {"kN", 1, 0.5, 2, Scale::Linear, TVarType::vtParameter, 16},
        {"EN", 1, 0.1, 10, Scale::Log, TVarType::vtState, 16},
        {"UNmax", 0.05, 0.05 * 0.6, 0.05 * 1.4, Scale::Linear, TVarType::vtParameter, 15},
        {"toL", 0.5, 0.5 * 0.8, 0.5 * 1.2, Scale::Log, TVarType::vtParameter, 24},
    };
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(expected[k].symbol);
        const CalibrationFactor& f = plan.factors[k];
        EXPECT_EQ(f.symbol, expected[k].symbol);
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
    EXPECT_EQ(plan.settings.jobs, 0);

    const CalibrationPlan multi = Read(
        R"({"method": "multistart", "parameters": {"kN": [0.5, 2]}, "samples": 40, "starts": 5,
            "seed": 18446744073709551615})");
    EXPECT_EQ(multi.settings.method, CalibrationMethod::MultiStart);
    EXPECT_EQ(multi.settings.samples, 40);
    EXPECT_EQ(multi.settings.starts, 5);
    EXPECT_EQ(multi.settings.seed, 18446744073709551615u);
}

TEST_F(CalibrationPlanTest, RefusesPlansOutOfOrderNamingTheField) {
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
        {R"({"method": "bobyqa", "tolerance": 1, )" + kN + "}",
         "plan: tolerance: must be a number above 0 and below 1"},
        {R"({"method": "bobyqa", "max_evaluations": 0, )" + kN + "}",
         "plan: max_evaluations: must be a whole number from 1 to 10000000"},
        {R"({"method": "bobyqa", "options": {}, )" + kN + "}", "plan: options: unknown key"},
        {R"({"method": "bobyqa", "tolerance": 1E+999, )" + kN + "}",
         "plan: tolerance: the number 1E+999 is too large in size; the largest is about 1.8e308"},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.json), c.message) << c.json;
}

TEST_F(CalibrationPlanTest, AZeroValueTakesNoPercentage) {
    md.stat[7].value = 0;  // CWDC
    EXPECT_EQ(Refusal(R"({"method": "bobyqa", "parameters": {"CWDC": null}})"),
              "plan: parameters.CWDC: its value is 0, which no percentage turns into a range; give "
              "a range");
    EXPECT_EQ(Refusal(R"({"method": "bobyqa", "parameters": {"CWDC": [0, 100]}})"), "accepted");
}

}  // namespace
}  // namespace simvane
