// The study plan: a JSON file that names a sensitivity method, the factors it
// varies (parameters and initial states, by symbol or name), the outputs it
// keeps and the run options of its runs. Reading checks the whole plan against
// the model's catalogue and values before anything runs; every refusal is an
// EPlanError "plan: <field>: <what is wrong>".
//
// The plan, key by key (keys not listed here are refused):
//
//   method          "oat", "grid", "lhs", "morris" or "sobol"; required.
//   parameters      required: "all", or an object whose keys are parameters or
//                   initial states (symbol or name) and whose values say how
//                   each varies:
//                     null or {}                 by ±change_percent around its value
//                     [low, high]                the range low..high, linear
//                     {"range": [low, high], "scale": "linear" | "log"}
//                     {"change_percent": 20, "scale": ...}  its own percentage
//                     {"values": [v1, v2, ...]}  given values (oat and grid only)
//                     {..., "points": n}         grid only: n values spread over
//                                                the range, both ends included
//                   The key "all": true in the object adds every parameter not
//                   named otherwise, by ±change_percent. With "all", parameters
//                   whose value is 0 are left out (no percentage of 0 is a
//                   range); they are listed in StudyPlan::leftOut.
//   exclude         with "all": parameters to leave out.
//   outputs         required, one or more: {"variable": V, "summary": S, ...}
//                   where V is a driver, state or model process (symbol or
//                   name) and S is
//                     "final" (default)  the value at the end of the run
//                     "mean", "min", "max"  over the stored rows whose time
//                                        lies in "from" .. "to" (both
//                                        optional, ends included; the whole
//                                        run when absent)
//                     "at"               the stored row nearest to "time"
//                                        (required), the earlier of two
//                                        equally near
//   samples         lhs: the number of runs; sobol: the number of base
//                   samples N (N × (k + 2) runs). Required by both, at least 2.
//   trajectories    morris: r (default 10, at least 2).
//   levels          morris: p, even, at least 2 (default 4).
//   change_percent  the default ±percentage, above 0 and below 100 (default 10).
//   seed            whole number 0 .. 2^64 - 1 (default 1).
//   resamples       sobol: bootstrap resamples for the 95 % intervals (default 1000).
//   options         run options: time_step, discrete_step, output_step,
//                   reset_states, steady_state (numbers), output_offset,
//                   repeat_drivers, steady_state_time, error_mult (whole
//                   numbers), end_of_run_only, hold_constant (true or false),
//                   and the solver: solver ("rk4" or "cvode") with cvode's
//                   rtol and atol (numbers).
//
// How each method uses a factor: oat runs the baseline and then one run per
// value of each factor (±change_percent gives two, a range its two bounds,
// values one run each); grid runs every combination of the values of its one
// or two factors; lhs, morris and sobol sample each factor's range.
//
// The seam with the batch engine: BuildDesign turns a plan into the variant
// matrix (one row per run, one column per factor, in the order of
// StudyPlan::factors); each run takes the set-up the plan was read against,
// sets every factor's target to the row's value, runs with the plan's options
// and keeps the plan's outputs, giving an outputs matrix of the same rows with
// one column per StudyPlan::outputs entry (NaN for a failed run). For morris
// and sobol the design then goes with that matrix to EstimateMorris, or to
// EstimateSobol with {plan.resamples, 0.95, plan.seed} (sensitivity.h). A seed
// given on the command line replaces plan.seed before BuildDesign.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sensitivity.h"
#include "stypes.h"

namespace simvane {

struct ModelData;

class EPlanError : public Exception {
    using Exception::Exception;
};

// Asked while a plan file is read: true stops the read (the command line asks
// whether a signal arrived).
using StopRequest = std::function<bool()>;

// A plan file's read that its caller's stop request ended.
class EPlanReadCancelled : public Exception {
public:
    explicit EPlanReadCancelled(const std::string& fileName)
        : Exception("Cancelled while reading the plan " + fileName + ", before anything ran.") {}
};

enum class StudyMethod : std::uint8_t { Oat, Grid, Lhs, Morris, Sobol };

// A parameter or an initial state that a plan varies.
struct PlanFactor {
    std::string symbol;  // the catalogue's symbol, whichever way the plan named it
    TVarType kind = TVarType::vtParameter;  // vtParameter (md.par) or vtState (md.stat)
    int index = 0;                          // 1-based index in that table
    double base = 0;                        // its value when the plan was read
    Range range;                            // lhs, morris, sobol: the range sampled
    std::vector<double> values;             // oat: the changed values; grid: the axis values
};

enum class Summary : std::uint8_t { Final, Mean, Min, Max, At };

struct PlanOutput {
    std::string symbol;
    TVarType kind = TVarType::vtState;  // vtDriver, vtState or vtProcess
    int index = 0;                      // 1-based index in md.drive, md.stat or md.proc
    int column = 0;  // the results table's column (drivers, states, model processes)
    Summary summary = Summary::Final;
    double from = 0;  // Mean, Min, Max: the period; -inf and +inf when not given
    double to = 0;
    double time = 0;  // At
    friend bool operator==(const PlanOutput&, const PlanOutput&) = default;
};

// A column name for an output: BC_final, NPP_mean, NPP_mean_900_1000,
// NPP_max_start_500, BC_at_950.
std::string OutputLabel(const PlanOutput& output);

// A run option as the command line takes it: the flag and its text (empty for
// a switch), with the plan's field for messages. The checks of the run options
// window apply when the options are set up for the runs.
struct PlanOption {
    std::string field;  // "options.time_step"
    std::string flag;   // "--time-step"
    std::string value;  // "0.5"; empty for a switch that is on
};

// The plan's field of a run-option flag ("--time-step" gives
// "options.time_step"); empty for a flag that no plan option has.
std::string OptionField(std::string_view flag);

struct StudyPlan {
    StudyMethod method = StudyMethod::Oat;
    std::vector<PlanFactor> factors;
    std::vector<std::string> leftOut;  // "all": symbols of parameters whose value is 0
    std::vector<PlanOutput> outputs;
    int samples = 0;
    int trajectories = 10;
    int levels = 4;
    double changePercent = 10;
    std::uint64_t seed = 1;
    int resamples = 1000;
    std::vector<PlanOption> options;
};

// How one factor varies, as a plan gives it: by the plan's percentage (nothing
// set), by a percentage of its own, over a range, or through given values; a
// grid spreads points over the range.
struct FactorSpec {
    std::optional<Range> range;     // explicit bounds
    std::optional<double> percent;  // its own percentage
    Scale scale = Scale::Linear;
    std::vector<double> values;
    int points = 0;
};

// A plan given as values rather than as a file's text: what a window's
// controls choose. Factors and outputs are named as in a file, by symbol or
// name; a count left empty is one the file leaves out. The runs take the
// set-up's own run options.
struct PlanChoices {
    StudyMethod method = StudyMethod::Oat;
    // Every parameter whose value is not 0, by ±changePercent, besides those named.
    bool allParameters = false;
    std::vector<std::pair<std::string, FactorSpec>> factors;
    struct Output {
        std::string variable;
        Summary summary = Summary::Final;
        std::optional<double> from, to;  // mean, min, max
        std::optional<double> time;      // at
    };
    std::vector<Output> outputs;
    std::optional<int> samples;
    std::optional<int> trajectories;
    std::optional<int> levels;
    double changePercent = 10;
    std::uint64_t seed = 1;
};

// The most runs a plan may ask for.
inline constexpr std::int64_t MaxStudyRuns = 10000000;

const char* MethodName(StudyMethod method);

// Sets md's run options from the plan's, each checked as the command line
// checks its flag (md's times already set); a refusal raises EPlanError in
// the plan's words ("plan: options.error_mult must be a whole number other
// than 0").
void ApplyPlanRunOptions(const StudyPlan& plan, ModelData& md);

// Reads and checks a plan against md's catalogue and current values (the
// parameter file already read). Raises EPlanError.
StudyPlan ReadStudyPlan(std::string_view json, const ModelData& md);
// The plan that the choices make, checked against md as ReadStudyPlan checks a
// file: the same plan written as a file gives the same plan, or the same
// EPlanError.
StudyPlan MakeStudyPlan(const PlanChoices& choices, const ModelData& md);
// The plan file's reading limits and stop request are ReadPlanFile's (planjson.h).
StudyPlan ReadStudyPlanFile(const std::string& fileName, const ModelData& md,
                            const StopRequest& stopRequested = {});

// Checks the outputs' times against a run from time_start to time_stop, whose
// rows are labelled from time_start - 1 up to (not including) time_stop + 1:
// a period in which no row can lie, or an "at" time outside those labels, is
// refused with EPlanError naming the output.
void CheckOutputTimes(const StudyPlan& plan, double time_start, double time_stop);

// The number of runs the plan's design has.
std::int64_t RunCount(const StudyPlan& plan);

using StudyDesign = std::variant<OatDesign, GridDesign, LhsDesign, MorrisDesign, SobolDesign>;

// The plan's variants, drawn with plan.seed.
StudyDesign BuildDesign(const StudyPlan& plan);
const RunMatrix& Variants(const StudyDesign& design);
const RunMatrix& Variants(StudyDesign&&) = delete;  // would outlive the design

}  // namespace simvane
