// Reading and checking study plans, and the designs they give.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

#include "fileio.h"
#include "modeldata.h"
#include "planreading.h"
#include "studyplan.h"
#include "tempfolder.h"

namespace simvane {
namespace {

using StudyPlanTest = PlanReading<StudyPlan, ReadStudyPlan>;

// Checks how a study plan is read from JSON text or a file and checked against the set-up md of
// the PlanReading fixture, whose Read returns the plan and whose Refusal returns the refusal text.
// Parameters and initial states become factors, found by symbol or name, each with a base value
// and a range or a list of values. Outputs become a table, an index, a results column and a label,
// and run counts and designs follow from the method. Every refusal is an EPlanError whose text
// begins "plan: " and names the JSON field. The last tests apply a plan's run options to md and
// build the same plan from PlanChoices, as the Sensitivity window does.
TEST_F(StudyPlanTest, ReadsAPlanWithRangesOutputsAndOptions) {
    const StudyPlan plan = Read(R"({
        "method": "sobol",
        "parameters": {"qC": [0.4, 0.6], "plant N halfsat": {"range": [0.1, 10], "scale": "log"}},
        "outputs": [{"variable": "BC", "summary": "final"},
                    {"variable": "Net Primary Prod", "summary": "mean", "from": 900, "to": 1000}],
        "samples": 1000, "seed": 7, "resamples": 500,
        "options": {"time_step": 0.1, "output_step": 1, "hold_constant": true,
                    "end_of_run_only": false}
    })");
    EXPECT_EQ(plan.method, StudyMethod::Sobol);
    ASSERT_EQ(plan.factors.size(), 2u);
    // Factors keep the plan's order; qC is parameter 1 and takes the set-up's value as its base.
    const PlanFactor& qC = plan.factors[0];
    EXPECT_EQ(qC.symbol, "qC");
    EXPECT_EQ(qC.kind, TVarType::vtParameter);
    EXPECT_EQ(qC.index, 1);
    EXPECT_EQ(qC.base, 0.5);
    // A bare [low, high] list is a linear range.
    EXPECT_EQ(qC.range.low, 0.4);
    EXPECT_EQ(qC.range.high, 0.6);
    EXPECT_EQ(qC.range.scale, Scale::Linear);
    const PlanFactor& kN = plan.factors[1];
    // Named by its long name, the factor still carries the symbol kN, and a range object with
    // scale log makes it logarithmic.
    EXPECT_EQ(kN.symbol, "kN");
    EXPECT_EQ(kN.index, 16);
    EXPECT_EQ(kN.range.scale, Scale::Log);

    ASSERT_EQ(plan.outputs.size(), 2u);
    EXPECT_EQ(OutputLabel(plan.outputs[0]), "BC_final");
    // A label joins the symbol, summary and period bounds with underscores, so Net Primary Prod
    // with a mean over 900 .. 1000 becomes NPP_mean_900_1000.
    EXPECT_EQ(OutputLabel(plan.outputs[1]), "NPP_mean_900_1000");
    EXPECT_EQ(plan.outputs[1].from, 900);
    EXPECT_EQ(plan.outputs[1].to, 1000);

    EXPECT_EQ(plan.samples, 1000);
    EXPECT_EQ(plan.seed, 7u);
    EXPECT_EQ(plan.resamples, 500);
    // A Sobol plan takes samples × (factors + 2) runs: 1000 × (2 + 2) = 4000.
    EXPECT_EQ(RunCount(plan), 4000);

    // Four options give three entries, because end_of_run_only false is dropped. Each entry
    // carries its JSON field, the command-line flag and the value text, and a true switch has an
    // empty value.
    ASSERT_EQ(plan.options.size(), 3u);
    EXPECT_EQ(plan.options[0].field, "options.time_step");
    EXPECT_EQ(plan.options[0].flag, "--time-step");
    EXPECT_EQ(plan.options[0].value, "0.1");
    EXPECT_EQ(plan.options[1].flag, "--output-step");
    EXPECT_EQ(plan.options[1].value, "1");
    EXPECT_EQ(plan.options[2].flag, "--hold-constant");
    EXPECT_EQ(plan.options[2].value, "");
}

// Factors are parameters and initial states; outputs any results column.
TEST_F(StudyPlanTest, NamesBySymbolOrNameFindTheirTablesAndColumns) {
    const StudyPlan plan = Read(R"({
        "method": "lhs", "samples": 10,
        "parameters": {"Maximum BA": null, "BC": null, "Available N": [0.5, 2]},
        "outputs": [{"variable": "Ndep"}, {"variable": "BC"}, {"variable": "Net Primary Prod"},
                    {"variable": "NetPmin", "summary": "at", "time": 500}]
    })");
    ASSERT_EQ(plan.factors.size(), 3u);
    // The name Maximum BA resolves to the parameter symbol BAmax, parameter 2.
    EXPECT_EQ(plan.factors[0].symbol, "BAmax");
    EXPECT_EQ(plan.factors[0].kind, TVarType::vtParameter);
    EXPECT_EQ(plan.factors[0].index, 2);
    // Without a range the factor spans its value ±10 %, here 1350 .. 1650 around 1500.
    EXPECT_DOUBLE_EQ(plan.factors[0].range.low, 1350);
    EXPECT_DOUBLE_EQ(plan.factors[0].range.high, 1650);
    // BC is an initial state, state 1, with base 10000 taken from the set-up.
    EXPECT_EQ(plan.factors[1].kind, TVarType::vtState);
    EXPECT_EQ(plan.factors[1].index, 1);
    EXPECT_EQ(plan.factors[1].base, 10000);
    // Available N is state EN; its index 16 counts in the state table, apart from the parameter
    // kN, which also has 16.
    EXPECT_EQ(plan.factors[2].symbol, "EN");
    EXPECT_EQ(plan.factors[2].index, 16);

    // Driver columns equal their index, while states and processes are offset by 18 here: state 1
    // sits at column 19, process 35 at 53 and process 72 at 90.
    const struct {
        TVarType kind;
        int index, column;
        const char* label;
    } expected[] = {{TVarType::vtDriver, 2, 2, "Ndep_final"},
                    {TVarType::vtState, 1, 19, "BC_final"},
                    {TVarType::vtProcess, 35, 53, "NPP_final"},
                    {TVarType::vtProcess, 72, 90, "NetPmin_at_500"}};
    ASSERT_EQ(plan.outputs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plan.outputs[i].kind, expected[i].kind) << i;
        EXPECT_EQ(plan.outputs[i].index, expected[i].index) << i;
        EXPECT_EQ(plan.outputs[i].column, expected[i].column) << i;
        EXPECT_EQ(OutputLabel(plan.outputs[i]), expected[i].label) << i;
    }
    EXPECT_EQ(md.stat[1].symbol, "BC");
    // Column 90 less the driver count gives process index 72, whose symbol is NetPmin, tying the
    // column back to the table.
    EXPECT_EQ(md.proc[90 - md.ModelDef.numdrive].symbol, "NetPmin");
}

TEST_F(StudyPlanTest, OneAtATimeValuesAndTheirDesign) {
    const StudyPlan plan = Read(R"({
        "method": "oat", "change_percent": 20,
        "parameters": {"qC": null, "kN": {"change_percent": 50}, "gamma": [0.1, 0.9],
                       "LMA": {"values": [50, 150, 200]}},
        "outputs": [{"variable": "BC"}]
    })");
    ASSERT_EQ(plan.factors.size(), 4u);
    // Without its own percent, qC takes the plan's 20 %, so 0.5 becomes 0.4 and 0.6; kN's own 50 %
    // turns 1 into 0.5 and 1.5.
    EXPECT_DOUBLE_EQ(plan.factors[0].values[0], 0.4);
    EXPECT_DOUBLE_EQ(plan.factors[0].values[1], 0.6);
    EXPECT_DOUBLE_EQ(plan.factors[1].values[0], 0.5);
    EXPECT_DOUBLE_EQ(plan.factors[1].values[1], 1.5);
    // A range's two bounds serve as the two values of an OAT factor.
    EXPECT_EQ(plan.factors[2].values, (std::vector<double>{0.1, 0.9}));
    EXPECT_EQ(plan.factors[3].values, (std::vector<double>{50, 150, 200}));
    // One baseline run plus one per value: 1 + 2 + 2 + 2 + 3 = 10.
    EXPECT_EQ(RunCount(plan), 10);

    const StudyDesign design = BuildDesign(plan);
    const RunMatrix& v = Variants(design);
    ASSERT_EQ(v.Rows(), 10u);
    // Row 0 holds every factor at its base value, and LMA's base is 100.
    const double baseline[] = {0.5, 1, 0.5, 100};
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(v(0, c), baseline[c]);
    // The last row changes only LMA, to its last value 200, and the design records factor 3 as the
    // one changed.
    EXPECT_EQ(v(9, 3), 200);
    EXPECT_EQ(v(9, 0), 0.5);
    EXPECT_EQ(std::get<OatDesign>(design).changed[9], 3);
}

TEST_F(StudyPlanTest, GridSpreadsPointsOrTakesValues) {
    const StudyPlan plan = Read(R"({
        "method": "grid",
        "parameters": {"kN": {"range": [0.01, 100], "scale": "log", "points": 5},
                       "qC": {"values": [0.45, 0.55]}},
        "outputs": [{"variable": "BC", "summary": "max"}]
    })");
    ASSERT_EQ(plan.factors.size(), 2u);
    const std::vector<double>& kN = plan.factors[0].values;
    ASSERT_EQ(kN.size(), 5u);
    const double decades[] = {0.01, 0.1, 1, 10, 100};
    // Five points on a log range from 0.01 to 100 fall one per decade, equal up to rounding.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(kN[i], decades[i], decades[i] * 1e-12) << i;
    const StudyDesign design = BuildDesign(plan);
    const RunMatrix& v = Variants(design);
    // The grid crosses five kN points with two qC values. Row 1 pairs the first kN point with qC's
    // second value, so the last factor varies fastest.
    ASSERT_EQ(v.Rows(), 10u);
    EXPECT_EQ(v(1, 0), kN[0]);
    EXPECT_EQ(v(1, 1), 0.55);
    EXPECT_EQ(OutputLabel(plan.outputs[0]), "BC_max");
    // A summary without a period starts at minus infinity and so covers every row.
    EXPECT_EQ(plan.outputs[0].from, -std::numeric_limits<double>::infinity());

    const StudyPlan percent = Read(R"({"method": "grid", "change_percent": 50,
        "parameters": {"qC": {"points": 3}}, "outputs": [{"variable": "BC"}]})");
    // With no range, 50 % of qC's 0.5 gives 0.25 .. 0.75, and three points spread evenly over it.
    EXPECT_EQ(percent.factors[0].values, (std::vector<double>{0.25, 0.5, 0.75}));
}

// "all": every parameter in catalogue order by ±change_percent, except those
// excluded or at 0; a parameter named as well keeps its own range in its
// place, and named initial states follow the parameters.
TEST_F(StudyPlanTest, AllParametersWithExclusionsAndOverrides) {
    // A parameter at 0 cannot take a percentage range, so "all" leaves it out and lists it in
    // leftOut.
    md.par[3].value = 0;  // gamma
    const StudyPlan plan = Read(R"({
        "method": "morris", "trajectories": 10,
        "parameters": {"all": true, "BC": [5000, 15000], "kN": {"range": [0.1, 10], "scale": "log"}},
        "exclude": ["sec to year scaling"],
        "outputs": [{"variable": "BC"}]
    })");
    // The exclusion names a parameter by its long name rather than its symbol.
    ASSERT_EQ(plan.factors.size(), 59u) << "60 parameters, less ScC and gamma, plus BC";
    EXPECT_EQ(plan.leftOut, (std::vector<std::string>{"gamma"}));
    EXPECT_EQ(plan.factors[0].symbol, "qC");
    EXPECT_EQ(plan.factors[1].symbol, "BAmax");
    EXPECT_EQ(plan.factors[2].symbol, "qNL");
    // kN keeps its place in catalogue order but takes the range it was named with.
    EXPECT_EQ(plan.factors[13].symbol, "kN");
    EXPECT_EQ(plan.factors[13].range.low, 0.1);
    EXPECT_EQ(plan.factors[13].range.scale, Scale::Log);
    // The named state BC follows all parameters as the last factor.
    EXPECT_EQ(plan.factors[58].symbol, "BC");
    EXPECT_EQ(plan.factors[58].kind, TVarType::vtState);
    EXPECT_DOUBLE_EQ(plan.factors[57].range.low, 0.9e-8) << "bMI by ±10 %";
    // A Morris plan takes trajectories × (factors + 1) runs: 10 × (59 + 1) = 600.
    EXPECT_EQ(RunCount(plan), 600);
    const StudyDesign design = BuildDesign(plan);
    EXPECT_EQ(Variants(design).Rows(), 600u);
}

TEST_F(StudyPlanTest, DesignsFollowTheSeed) {
    StudyPlan plan = Read(R"({"method": "lhs", "samples": 20, "seed": 3,
        "parameters": {"qC": null, "kN": null}, "outputs": [{"variable": "BC"}]})");
    // The same plan and seed build the same design twice.
    const StudyDesign first = BuildDesign(plan), again = BuildDesign(plan);
    EXPECT_EQ(Variants(first).Rows(), 20u);
    EXPECT_EQ(Variants(again), Variants(first));
    plan.seed = 4;
    // Another seed gives other variants.
    const StudyDesign other = BuildDesign(plan);
    EXPECT_NE(Variants(other), Variants(first));
}

TEST_F(StudyPlanTest, RefusesBadPlansNamingTheField) {
    // Added to the cases that are not about outputs, so that each of them carries one.
    const std::string out = R"("outputs": [{"variable": "BC"}])";
    // Each case pairs a plan with the exact refusal text. A count rule's message states the
    // allowed range or the total: 200000 Sobol samples over the 60 parameters ask for 200000 × (60
    // + 2) = 12400000 runs, above the cap of 10000000.
    const struct {
        std::string json;
        const char* message;
    } cases[] = {
        {"{",
         "plan: not valid JSON: parse error at line 1, column 2: syntax error while parsing "
         "object key - unexpected end of input; expected string literal"},
        {"[1]", "plan: must be a JSON object"},
        {R"({"method": "oat", "parameters": "all", "colour": 1, )" + out + "}",
         "plan: colour: unknown key"},
        {R"({"parameters": "all", )" + out + "}",
         "plan: method: required; one of oat, grid, lhs, morris, sobol"},
        {R"({"method": "fast", "parameters": "all", )" + out + "}",
         "plan: method: must be one of oat, grid, lhs, morris, sobol"},
        {R"({"method": "oat", )" + out + "}", "plan: parameters: required"},
        {R"({"method": "oat", "parameters": ["qC"], )" + out + "}",
         R"(plan: parameters: must be "all" or an object of parameters and initial states)"},
        {R"({"method": "oat", "parameters": {}, )" + out + "}",
         "plan: parameters: names no parameter or initial state"},
        {R"({"method": "oat", "parameters": {"qQ": null}, )" + out + "}",
         "plan: parameters.qQ: no parameter or initial state has this symbol or name"},
        {R"({"method": "oat", "parameters": {"en": null}, )" + out + "}",
         "plan: parameters.en: no parameter or initial state has this symbol or name; names and "
         "symbols are case-sensitive: \"EN\""},
        {R"({"method": "oat", "parameters": {"qC": null, "Biomass C concentration": null}, )" +
             out + "}",
         "plan: parameters.Biomass C concentration: the same parameter as parameters.qC"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": {"range": [10, 0.1]}}, )" + out +
             "}",
         "plan: parameters.kN.range: the lower bound must be below the upper bound"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": [1, 1]}, )" + out + "}",
         "plan: parameters.kN: the lower bound must be below the upper bound"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": {"range": [0, 1], "scale": "log"}}, )" +
             out + "}",
         "plan: parameters.kN.range: a log scale needs a lower bound above 0"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": {"range": [1]}}, )" + out + "}",
         "plan: parameters.kN.range: must be two numbers [low, high]"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": {"scale": "ln"}}, )" + out + "}",
         R"(plan: parameters.kN.scale: must be "linear" or "log")"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": {"rnage": [1, 2]}}, )" + out + "}",
         "plan: parameters.kN.rnage: unknown key"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": {"range": [1, 2], "change_percent": 5}}, )" +
             out + "}",
         "plan: parameters.kN: give range or change_percent, not both"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": 3}, )" + out + "}",
         "plan: parameters.kN: must be null, a range [low, high] or an object"},
        {R"({"method": "lhs", "samples": 5, "parameters": {"kN": {"values": [1, 2]}}, )" + out +
             "}",
         "plan: parameters.kN.values: given values serve oat and grid plans only"},
        {R"({"method": "oat", "parameters": {"kN": {"values": []}}, )" + out + "}",
         "plan: parameters.kN.values: must be a list of numbers"},
        {R"({"method": "oat", "parameters": {"kN": {"values": [1, "2"]}}, )" + out + "}",
         "plan: parameters.kN.values[1]: must be a number"},
        {R"({"method": "oat", "parameters": {"kN": {"points": 3}}, )" + out + "}",
         "plan: parameters.kN.points: only a grid plan takes points"},
        {R"({"method": "grid", "parameters": {"kN": [1, 2]}, )" + out + "}",
         "plan: parameters.kN: a grid needs values, or points to spread over the range"},
        {R"({"method": "grid", "parameters": {"kN": {"change_percent": 10, "points": 1}}, )" + out +
             "}",
         "plan: parameters.kN.points: must be a whole number from 2 to 10000000"},
        {R"({"method": "grid", "parameters": {"qC": {"values": [1]}, "kN": {"values": [1]}, "gamma": {"values": [1]}}, )" +
             out + "}",
         "plan: parameters: a grid varies one or two parameters or initial states"},
        {R"({"method": "grid", "parameters": "all", )" + out + "}",
         "plan: parameters: a grid varies one or two parameters or initial states"},
        {R"({"method": "oat", "parameters": {"kN": {"change_percent": 100}}, )" + out + "}",
         "plan: parameters.kN.change_percent: must be a number above 0 and below 100"},
        {R"({"method": "oat", "change_percent": 0, "parameters": "all", )" + out + "}",
         "plan: change_percent: must be a number above 0 and below 100"},
        {R"({"method": "oat", "parameters": {"kN": null}, "exclude": ["qC"], )" + out + "}",
         "plan: exclude: only a plan over all parameters takes it"},
        {R"({"method": "oat", "parameters": "all", "exclude": ["BC"], )" + out + "}",
         "plan: exclude[0]: no parameter has this symbol or name"},
        {R"({"method": "oat", "parameters": "all", "exclude": ["KN"], )" + out + "}",
         "plan: exclude[0]: no parameter has this symbol or name; names and symbols are "
         "case-sensitive: \"kN\""},
        {R"({"method": "lhs", "parameters": "all", )" + out + "}",
         "plan: samples: required by an lhs plan"},
        {R"({"method": "sobol", "samples": 1, "parameters": "all", )" + out + "}",
         "plan: samples: must be a whole number from 2 to 10000000"},
        {R"({"method": "sobol", "samples": 100.5, "parameters": "all", )" + out + "}",
         "plan: samples: must be a whole number from 2 to 10000000"},
        // Above the cap the rule says the cap.
        {R"({"method": "lhs", "samples": 10000001, "parameters": "all", )" + out + "}",
         "plan: samples: must be a whole number from 2 to 10000000"},
        {R"({"method": "morris", "trajectories": 20000000, "parameters": "all", )" + out + "}",
         "plan: trajectories: must be a whole number from 2 to 10000000"},
        {R"({"method": "sobol", "samples": 200000, "parameters": "all", )" + out + "}",
         "plan: samples: the plan asks for 12400000 runs; at most 10000000 are allowed"},
        {R"({"method": "morris", "samples": 10, "parameters": "all", )" + out + "}",
         "plan: samples: a morris plan does not use it"},
        {R"({"method": "oat", "trajectories": 10, "parameters": "all", )" + out + "}",
         "plan: trajectories: an oat plan does not use it"},
        {R"({"method": "morris", "levels": 5, "parameters": "all", )" + out + "}",
         "plan: levels: must be an even whole number from 2 to 10000000"},
        {R"({"method": "morris", "trajectories": 1, "parameters": "all", )" + out + "}",
         "plan: trajectories: must be a whole number from 2 to 10000000"},
        {R"({"method": "sobol", "samples": 10, "resamples": 0, "parameters": "all", )" + out + "}",
         "plan: resamples: must be a whole number from 1 to 100000"},
        {R"({"method": "oat", "seed": -1, "parameters": "all", )" + out + "}",
         "plan: seed: must be a whole number from 0 to 18446744073709551615"},
        {R"({"method": "oat", "parameters": "all"})", "plan: outputs: required"},
        {R"({"method": "oat", "parameters": "all", "outputs": []})",
         "plan: outputs: must be a list of one or more outputs"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"summary": "final"}]})",
         "plan: outputs[0].variable: required"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "kN"}]})",
         "plan: outputs[0].variable: no driver, state or process has this symbol or name"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "net primary prod"}]})",
         "plan: outputs[0].variable: no driver, state or process has this symbol or name; names "
         "and symbols are case-sensitive: \"Net Primary Prod\""},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "BC", "summary": "median"}]})",
         "plan: outputs[0].summary: must be one of final, mean, min, max, at"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "BC", "from": 5}]})",
         "plan: outputs[0].from: only a mean, min or max summary takes a period"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "BC", "summary": "at"}]})",
         "plan: outputs[0].time: required by an at summary"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "BC", "summary": "min", "time": 5}]})",
         "plan: outputs[0].time: only an at summary takes a time"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "BC", "summary": "mean", "from": 10, "to": 5}]})",
         "plan: outputs[0].to: must not be before from"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "BC"}, {"variable": "Vegetation C"}]})",
         "plan: outputs[1]: the same output as outputs[0]"},
        {R"({"method": "oat", "parameters": "all", "options": {"time_stpe": 1}, )" + out + "}",
         "plan: options.time_stpe: unknown run option"},
        {R"({"method": "oat", "parameters": "all", "options": {"time_step": "1"}, )" + out + "}",
         "plan: options.time_step: must be a number"},
        {R"({"method": "oat", "parameters": "all", "options": {"hold_constant": 1}, )" + out + "}",
         "plan: options.hold_constant: must be true or false"},
        {R"({"method": "oat", "parameters": "all", "options": {"output_offset": 2.5}, )" + out +
             "}",
         "plan: options.output_offset: must be a whole number"},
        {R"({"method": "oat", "parameters": "all", "options": {"error_mult": 1e12}, )" + out + "}",
         "plan: options.error_mult: must be a whole number"},
    };
    // Refusal reads the text and returns the error's message. Among the rules: a name that differs
    // only in case is refused with the right spelling suggested; given values serve only oat and
    // grid plans, and points only grid plans; a grid varies one or two factors; exclude needs a
    // plan over all parameters.
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.json), c.message) << c.json;
}

TEST_F(StudyPlanTest, PercentagesOfZeroOrNegativeValues) {
    // A value of 0 leaves no range to take a percentage of, so a null kN is refused.
    md.par[16].value = 0;  // kN
    // A negative qC may still take a linear percentage range, but not a log scale.
    md.par[1].value = -2;  // qC
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"method": "oat", "parameters": {"kN": null}, "outputs": [{"variable": "BC"}]})",
         "plan: parameters.kN: its value is 0, which no percentage turns into a range; give a "
         "range or values"},
        {R"({"method": "lhs", "samples": 4, "parameters": {"qC": {"scale": "log"}}, "outputs": [{"variable": "BC"}]})",
         "plan: parameters.qC.scale: a log scale needs a value above 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.json), c.message) << c.json;
    const StudyPlan plan =
        Read(R"({"method": "oat", "parameters": {"qC": null}, "outputs": [{"variable": "BC"}]})");
    // Ten percent of -2 gives -2.2 and -1.8, the lower first.
    EXPECT_DOUBLE_EQ(plan.factors[0].values[0], -2.2);
    EXPECT_DOUBLE_EQ(plan.factors[0].values[1], -1.8);
}

TEST_F(StudyPlanTest, ReadsAPlanFileAndRefusesAMissingOne) {
    TempFolder folder;
    const std::string name = folder.File("plan.json");
    std::ofstream(name) << R"({"method": "oat", "parameters": {"qC": null}, )"
                           R"("outputs": [{"variable": "BC"}]})";
    // The file holds a complete one-factor plan.
    EXPECT_EQ(ReadStudyPlanFile(name, md).factors.size(), 1u);
    // A missing file and a folder are both refused as unreadable, naming the path.
    for (const std::string& unreadable : {folder.File("none.json"), folder.Path().string()}) {
        try {
            ReadStudyPlanFile(unreadable, md);
            ADD_FAILURE() << "read " << unreadable;
        } catch (const EPlanError& e) {
            EXPECT_EQ(std::string(e.what()), "plan: " + unreadable + ": cannot be read");
        }
    }
}

// A number past the largest double is refused in the plan's words, naming the
// field it stands in.
TEST_F(StudyPlanTest, RefusesANumberTooLargeNamingItsField) {
    // The size error replaces the reader's own wording and is prefixed by the field the number
    // stood for.
    const std::string tooLarge =
        ": the number 1e400 is too large in size; the largest is about 1.8e308";
    const struct {
        std::string json;
        std::string message;
    } cases[] = {
        {R"({"method": "lhs", "samples": 4, "parameters": {"qC": [0.4, 1e400]}})",
         "plan: parameters.qC[1]" + tooLarge},
        {R"({"method": "oat", "parameters": {"qC": {"values": [1, [2], -1e400]}}})",
         "plan: parameters.qC.values[2]: the number -1e400 is too large in size; the largest is "
         "about 1.8e308"},
        {R"({"method": "oat", "parameters": "all", "outputs": [{"variable": "BC"},
             {"variable": "BC", "summary": "at", "time": 1e400}]})",
         "plan: outputs[1].time" + tooLarge},
        {"1e400", "plan" + tooLarge},
    };
    // The number is reported before any other rule. The second case names values[2] rather than
    // the list at values[1], plans without outputs still get this message, and a top-level number
    // is named just plan.
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.json), c.message) << c.json;
}

// A plan is a few KB: a file past 16 MiB, or a line past the readers' 1 MiB,
// is refused after reading no more than that, whatever follows.
TEST_F(StudyPlanTest, RefusesAPlanFileTooLargeOrWithALineTooLong) {
    TempFolder folder;
    const std::string plan =
        R"({"method": "oat", "parameters": {"qC": null}, "outputs": [{"variable": "BC"}]})";
    const std::size_t MiB = 1024 * 1024;
    // A blank line of 1000 bytes, far below the line limit, so only the total size can refuse the
    // case built from it.
    const std::string blankLines = std::string(999, ' ') + "\n";
    struct Case {
        const char* what;
        std::string text;
        const char* says;  // empty: read
    };
    // Both limits are inclusive: exactly 16 MiB and a line of exactly 1 MiB are read, and one byte
    // more is refused.
    const Case cases[] = {
        {"16 MiB in all", plan + std::string(16 * MiB - plan.size(), '\n'), ""},
        {"one byte more", plan + std::string(16 * MiB - plan.size() + 1, '\n'),
         "the file is larger than 16 MiB"},
        {"many short lines",
         [&] {
             std::string t = plan + "\n";
             while (t.size() <= 17 * MiB) t += blankLines;
             return t;
         }(),
         "the file is larger than 16 MiB"},
        {"a line of 1 MiB", plan + "\r\n" + std::string(MiB, ' ') + "\r\n", ""},
        {"a line of 1 MiB and one byte", plan + "\r" + std::string(MiB + 1, ' ') + "\r",
         "a line is longer than 1 MiB"},
    };
    const std::string name = folder.File("plan.json");
    for (const Case& c : cases) {
        // Each case overwrites the same file.
        WriteBytes(name, c.text);
        try {
            EXPECT_EQ(ReadStudyPlanFile(name, md).factors.size(), 1u) << c.what;
            // Reaching here means the file was read, which only a case with an empty says allows.
            EXPECT_STREQ(c.says, "") << c.what;
        } catch (const EPlanError& e) {
            EXPECT_EQ(std::string(e.what()), "plan: " + name + ": " + c.says) << c.what;
        }
    }
    try {
        // /dev/zero never ends and holds no line break, so the line limit ends the read after 1
        // MiB.
        ReadStudyPlanFile("/dev/zero", md);
        ADD_FAILURE() << "read a device without end";
    } catch (const EPlanError& e) {
        EXPECT_EQ(std::string(e.what()), "plan: /dev/zero: a line is longer than 1 MiB");
    }
}

// A caller that is asked to stop (the command line on a signal) ends the read
// between two pieces of the file; a caller that is not reads the whole plan.
TEST_F(StudyPlanTest, StopsReadingAPlanFileWhenAsked) {
    TempFolder folder;
    const std::string name = folder.File("plan.json");
    // A mebibyte of line breaks splits the plan, so reading it takes more than one piece.
    WriteBytes(name, R"({"method": "oat", "parameters": {"qC": null}, )" +
                         std::string(1024 * 1024, '\n') + R"("outputs": [{"variable": "BC"}]})");
    int asked = 0;
    // This callback is asked between pieces but never says stop, so the whole plan is read after
    // more than one ask.
    EXPECT_EQ(ReadStudyPlanFile(name, md, [&] { return ++asked < 0; }).factors.size(), 1u);
    EXPECT_GT(asked, 1);
    asked = 0;
    try {
        // Says stop at the second ask, and the read ends there with EPlanReadCancelled.
        ReadStudyPlanFile(name, md, [&] { return ++asked == 2; });
        ADD_FAILURE() << "read to the end";
    } catch (const EPlanReadCancelled& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cancelled while reading the plan " + name + ", before anything ran.");
    }
    // There is no third ask: the read stops as soon as the callback says so.
    EXPECT_EQ(asked, 2);
}

// The plan's options reach the runs as the command line's flags would, and a
// refusal names the plan's fields, not the flags.
TEST_F(StudyPlanTest, RunOptionsAreSetAsTheFlagsSetThemAndRefusedInThePlansWords) {
    // The plan varies CWto and keeps BC; the cases differ only in their options.
    const std::string outputs = R"("parameters": {"CWto": null}, "outputs": [{"variable": "BC"}])";
    md.time_start = 1;
    md.time_stop = 100;
    ApplyPlanRunOptions(Read(R"({"method": "oat", )" + outputs +
                             R"(, "options": {"time_step": 0.5, "hold_constant": true}})"),
                        md);
    // ApplyPlanRunOptions moved 0.5 into Time_step and hold_constant true into HoldStatesConstant.
    EXPECT_EQ(md.options.RunOptions.Time_step, 0.5);
    EXPECT_TRUE(md.options.RunOptions.HoldStatesConstant);

    // Each refusal names the plan's option fields where a flag would have been named.
    const struct {
        const char* options;
        const char* refusal;
    } cases[] = {
        {R"({"error_mult": 0})", "plan: options.error_mult must be a whole number other than 0"},
        {R"({"steady_state": 0.1})",
         "plan: options.steady_state and options.steady_state_time go together"},
        {R"({"rtol": 1e-6})", "plan: options.rtol and options.atol go with options.solver cvode"},
    };
    for (const auto& c : cases) {
        // A fresh ModelData per case keeps options applied by an earlier case from changing the
        // outcome.
        ModelData fresh;
        InitModelData(fresh);
        fresh.time_start = 1;
        fresh.time_stop = 100;
        const StudyPlan plan =
            Read(R"({"method": "oat", )" + outputs + R"(, "options": )" + c.options + "}");
        try {
            ApplyPlanRunOptions(plan, fresh);
            ADD_FAILURE() << c.options << " accepted";
        } catch (const EPlanError& e) {
            EXPECT_EQ(std::string(e.what()), c.refusal) << c.options;
        }
    }
}

// ---------------------------------------------------------------------------
// Plans given as values, as the Sensitivity window gives them.

// Everything a plan holds, to compare two plans.
std::string Described(const StudyPlan& plan) {
    // Writes the method, counts, each factor, left-out symbols, each output and the number of
    // options into one text; two plans compare equal when their texts do.
    std::ostringstream s;
    // 17 significant digits tell apart any two different doubles, so a value that differs in its
    // last bit shows up.
    s << std::setprecision(17) << MethodName(plan.method) << " samples " << plan.samples
      << " trajectories " << plan.trajectories << " levels " << plan.levels << " percent "
      << plan.changePercent << " seed " << plan.seed << " resamples " << plan.resamples << " runs "
      << RunCount(plan) << '\n';
    for (const PlanFactor& f : plan.factors) {
        // Kind and scale are enums and are written as their numbers.
        s << f.symbol << ' ' << static_cast<int>(f.kind) << ' ' << f.index << ' ' << f.base << ' '
          << f.range.low << ' ' << f.range.high << ' ' << static_cast<int>(f.range.scale);
        for (double v : f.values) s << ' ' << v;
        s << '\n';
    }
    for (const std::string& symbol : plan.leftOut) s << "left out " << symbol << '\n';
    for (const PlanOutput& o : plan.outputs)
        s << OutputLabel(o) << ' ' << o.column << ' ' << o.from << ' ' << o.to << ' ' << o.time
          << '\n';
    // Options are compared by count only.
    s << plan.options.size() << " options";
    return s.str();
}

TEST_F(StudyPlanTest, ChoicesMakeThePlanOrTheRefusalOfTheSameFile) {
    using Factor = std::pair<std::string, FactorSpec>;
    // Builds a factor spec with a range; the scale is set on both the range and the spec.
    auto range = [](double low, double high, Scale scale = Scale::Linear, int points = 0) {
        FactorSpec factor;
        factor.range = Range{low, high, scale};
        factor.scale = scale;
        factor.points = points;
        return factor;
    };
    // Builds an output choice, with final as the default summary.
    auto output = [](const char* variable, Summary summary = Summary::Final) {
        PlanChoices::Output o;
        o.variable = variable;
        o.summary = summary;
        return o;
    };
    const std::string bc = R"("outputs": [{"variable": "BC"}])";
    // Each case gives the JSON text, the same choices set on a PlanChoices, and whether the plan
    // is accepted.
    const struct {
        std::string json;
        std::function<void(PlanChoices&)> choose;
        bool accepted;
    } cases[] = {
        {R"({"method": "morris", "parameters": {"qC": {"range": [0.4, 0.6]},
             "kN": {"range": [0.1, 10], "scale": "log"}, "BC": {}},
             "outputs": [{"variable": "BC"},
                         {"variable": "Net Primary Prod", "summary": "mean", "from": 900}],
             "change_percent": 20, "trajectories": 3, "levels": 6, "seed": 5})",
         [&](PlanChoices& c) {
             c.method = StudyMethod::Morris;
             // An empty spec stands for the JSON's {} or null.
             c.factors = {Factor("qC", range(0.4, 0.6)), Factor("kN", range(0.1, 10, Scale::Log)),
                          Factor("BC", {})};
             PlanChoices::Output npp = output("Net Primary Prod", Summary::Mean);
             npp.from = 900;
             c.outputs = {output("BC"), npp};
             c.changePercent = 20;
             c.trajectories = 3;
             c.levels = 6;
             c.seed = 5;
         },
         true},
        {R"({"method": "grid", "parameters": {"kN": {"range": [0.01, 100], "scale": "log",
             "points": 5}}, "outputs": [{"variable": "NetPmin", "summary": "at", "time": 500}]})",
         [&](PlanChoices& c) {
             c.method = StudyMethod::Grid;
             c.factors = {Factor("kN", range(0.01, 100, Scale::Log, 5))};
             PlanChoices::Output at = output("NetPmin", Summary::At);
             at.time = 500;
             c.outputs = {at};
         },
         true},
        {R"({"method": "sobol", "parameters": "all", "samples": 10,
             "outputs": [{"variable": "BC", "summary": "max", "to": 100}]})",
         [&](PlanChoices& c) {
             c.method = StudyMethod::Sobol;
             c.allParameters = true;
             c.samples = 10;
             PlanChoices::Output max = output("BC", Summary::Max);
             max.to = 100;
             c.outputs = {max};
         },
         true},
        {R"({"method": "morris", "parameters": {"qC": null}, "levels": 5, )" + bc + "}",
         [&](PlanChoices& c) {
             c.method = StudyMethod::Morris;
             c.factors = {Factor("qC", {})};
             c.outputs = {output("BC")};
             // Levels 5 is odd, so both forms are refused.
             c.levels = 5;
         },
         false},
        {R"({"method": "oat", "parameters": {"qC": {"range": [0.6, 0.4]}}, )" + bc + "}",
         [&](PlanChoices& c) {
             // Leaving method unset matches the JSON's oat.
             c.factors = {Factor("qC", range(0.6, 0.4))};
             c.outputs = {output("BC")};
         },
         false},
        {R"({"method": "oat", "parameters": {"qC": {"range": [0, 1], "scale": "log"}}, )" + bc +
             "}",
         [&](PlanChoices& c) {
             // A log scale with a lower bound of 0 is refused in both forms.
             c.factors = {Factor("qC", range(0, 1, Scale::Log))};
             c.outputs = {output("BC")};
         },
         false},
        {R"({"method": "grid", "parameters": "all", )" + bc + "}",
         [&](PlanChoices& c) {
             c.method = StudyMethod::Grid;
             c.allParameters = true;
             c.outputs = {output("BC")};
         },
         false},
        {R"({"method": "oat", "parameters": {"qc": null}, )" + bc + "}",
         [&](PlanChoices& c) {
             // Names are case-sensitive, so qc finds no parameter.
             c.factors = {Factor("qc", {})};
             c.outputs = {output("BC")};
         },
         false},
        {R"({"method": "oat", "parameters": {"BAmax": null, "Maximum BA": null}, )" + bc + "}",
         [&](PlanChoices& c) {
             // A symbol and the name of the same parameter together are refused.
             c.factors = {Factor("BAmax", {}), Factor("Maximum BA", {})};
             c.outputs = {output("BC")};
         },
         false},
        {R"({"method": "oat", "parameters": {"qC": null},
             "outputs": [{"variable": "BC"}, {"variable": "bc"}]})",
         [&](PlanChoices& c) {
             c.factors = {Factor("qC", {})};
             // bc finds no variable, since names are case-sensitive.
             c.outputs = {output("BC"), output("bc")};
         },
         false},
        {R"({"method": "oat", "parameters": {"qC": null},
             "outputs": [{"variable": "BC"}, {"variable": "Vegetation C"}]})",
         [&](PlanChoices& c) {
             c.factors = {Factor("qC", {})};
             // Vegetation C names the same output as BC.
             c.outputs = {output("BC"), output("Vegetation C")};
         },
         false},
        {R"({"method": "oat", "parameters": {"qC": null},
             "outputs": [{"variable": "BC", "summary": "final", "from": 5}]})",
         [&](PlanChoices& c) {
             c.factors = {Factor("qC", {})};
             c.outputs = {output("BC")};
             // A final summary takes no period.
             c.outputs[0].from = 5;
         },
         false},
        {R"({"method": "oat", "parameters": {"qC": null},
             "outputs": [{"variable": "BC", "summary": "min", "from": 10, "to": 5}]})",
         [&](PlanChoices& c) {
             c.factors = {Factor("qC", {})};
             c.outputs = {output("BC", Summary::Min)};
             c.outputs[0].from = 10;
             // A to before from is refused.
             c.outputs[0].to = 5;
         },
         false},
        {R"({"method": "lhs", "parameters": {"qC": null}, )" + bc + "}",
         [&](PlanChoices& c) {
             // An LHS plan without samples is refused.
             c.method = StudyMethod::Lhs;
             c.factors = {Factor("qC", {})};
             c.outputs = {output("BC")};
         },
         false},
        {R"({"method": "oat", "parameters": {"qC": null}, "trajectories": 4, )" + bc + "}",
         [&](PlanChoices& c) {
             c.factors = {Factor("qC", {})};
             c.outputs = {output("BC")};
             // An oat plan does not use trajectories.
             c.trajectories = 4;
         },
         false},
        {R"({"method": "sobol", "parameters": "all", "samples": 1000000, )" + bc + "}",
         [&](PlanChoices& c) {
             c.method = StudyMethod::Sobol;
             c.allParameters = true;
             // 1000000 Sobol samples over all parameters ask for more runs than the cap allows.
             c.samples = 1000000;
             c.outputs = {output("BC")};
         },
         false},
        {R"({"method": "oat", "parameters": {}, )" + bc + "}",
         [&](PlanChoices& c) { c.outputs = {output("BC")}; }, false},
    };
    for (const auto& c : cases) {
        PlanChoices choices;
        c.choose(choices);
        std::string made, read;
        try {
            // Either path ends in a text: the plan's description or the refusal message.
            made = Described(MakeStudyPlan(choices, md));
        } catch (const EPlanError& e) {
            made = e.what();
        }
        try {
            read = Described(Read(c.json));
        } catch (const EPlanError& e) {
            read = e.what();
        }
        // Choices and JSON must give the same plan or the same refusal.
        EXPECT_EQ(made, read) << c.json;
        // A text starting with "plan: " is a refusal, since every description starts with the
        // method name.
        EXPECT_EQ(read.rfind("plan: ", 0) != 0, c.accepted) << read;
    }
}

}  // namespace
}  // namespace simvane
