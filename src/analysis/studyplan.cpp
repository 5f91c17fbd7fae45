/*
 * Turns a study plan, given either as JSON text or as a window's typed choices, into a checked
 * StudyPlan, and then into a run count and a design. ReadStudyPlan and MakeStudyPlan share
 * templated resolvers (SetCounts, ResolveFactors, ResolveOutput). These take values through the
 * overloaded *Of helpers, so a JSON value is type-checked and a typed value is only range-checked,
 * and the same plan is refused at the same field either way. The order matters. The method comes
 * first, then the counts, which set changePercent for the factors. Factors, outputs and options
 * follow, and CheckRunCount runs last because it needs both factors and counts.
 */
#include "studyplan.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "modeldata.h"
#include "numtext.h"
#include "optiontexts.h"
#include "planjson.h"

namespace simvane {

namespace {

using namespace plan;

// The open ends of an output's period: -Infinity for a missing from and +Infinity for a missing
// to.
constexpr double Infinity = std::numeric_limits<double>::infinity();
// Shared so that a file and a window's choices with no outputs are refused in the same words.
constexpr const char* NoOutputs = "must be a list of one or more outputs";

// ---------------------------------------------------------------------------
// A plan's values come from a file (JSON values, whose type is checked as
// they are read) or from a window's controls (values of their type already).
// One routine checks and resolves both, taking each value through these in
// the same order, so that the same plan is refused the same way either way.

double NumberOf(const Json& v, const std::string& field) {
    return Number(v, field);
}
double NumberOf(double v, const std::string& field) {
    return Finite(v, field);
}
std::int64_t CountOf(const Json& v, const std::string& field, std::int64_t min, std::int64_t max,
                     const std::string& rule) {
    return Whole(v, field, min, max, rule);
}
std::int64_t CountOf(int v, const std::string& field, std::int64_t min, std::int64_t max,
                     const std::string& rule) {
    return WholeIn(v, field, min, max, rule);
}
double PercentOf(const Json& v, const std::string& field) {
    return Percent(v, field);
}
double PercentOf(double v, const std::string& field) {
    return CheckPercent(v, field);
}
// is_number_unsigned rejects negative integers and any number written with a fraction or exponent,
// so -1 and 1.5 are both refused here.
std::uint64_t SeedOf(const Json& v) {
    if (!v.is_number_unsigned())
        Fail("seed", "must be a whole number from 0 to 18446744073709551615");
    return v.get<std::uint64_t>();
}
// A typed seed needs no check, since its type already spans the whole allowed range.
std::uint64_t SeedOf(std::uint64_t v) {
    return v;
}
FactorSpec SpecOf(const Json& v, const std::string& field) {
    return ReadFactorSpec(v, field);
}
FactorSpec SpecOf(const FactorSpec& v, const std::string& field) {
    return CheckFactorSpec(v, field);
}

// Matched by exact, case-sensitive comparison, so "Mean" is refused.
const std::pair<const char*, Summary> SummaryNames[] = {{"final", Summary::Final},
                                                        {"mean", Summary::Mean},
                                                        {"min", Summary::Min},
                                                        {"max", Summary::Max},
                                                        {"at", Summary::At}};

Summary SummaryOf(const Json& v, const std::string& field) {
    // A non-string becomes the empty string, which matches no name and so gets the same refusal as
    // an unknown word.
    const std::string summary = v.is_string() ? v.get<std::string>() : "";
    for (const auto& [name, value] : SummaryNames)
        if (summary == name) return value;
    // Fail is used here as not returning; this function has no return after it.
    Fail(field + ".summary", "must be one of final, mean, min, max, at");
}
Summary SummaryOf(Summary v, const std::string&) {
    return v;
}

// Lets an optional choice fill the same const T* parameter that Find's JSON pointer fills, with
// nullptr meaning not given. The pointer is valid only while the optional lives.
template <class T>
const T* IfGiven(const std::optional<T>& v) {
    return v ? &*v : nullptr;
}

// ---------------------------------------------------------------------------
// Factors.

// The factor's values or range for the plan's method.
PlanFactor ResolveFactor(const NamedEntity& e, const FactorSpec& given, const std::string& field,
                         const StudyPlan& plan, const ModelData& md) {
    // The range and values start empty; base is the entity's current value in md.
    PlanFactor f{e.symbol, e.kind, e.index, ValueOf(md, e), {}, {}};
    const bool listed = plan.method == StudyMethod::Oat || plan.method == StudyMethod::Grid;
    // Given values win and the function returns at once, so no range, percent or points is read
    // for such a factor and its range keeps its default.
    if (!given.values.empty()) {
        if (!listed) Fail(field + ".values", "given values serve oat and grid plans only");
        f.values = given.values;
        return f;
    }
    // Only reached when no values were given, so points are refused outside a grid only for a
    // factor that varies by range or percentage.
    if (given.points && plan.method != StudyMethod::Grid)
        Fail(field + ".points", "only a grid plan takes points");

    if (given.range) {
        f.range = *given.range;
    } else {
        // A percentage of 0 is 0, so the range would have no width.
        if (f.base == 0)
            Fail(field,
                 "its value is 0, which no percentage turns into a range; give a range or "
                 "values");
        // The factor's own percent takes precedence over the plan's changePercent. ReadStudyPlan
        // reads the counts before the factors for this reason, or a file's change_percent would be
        // ignored.
        f.range = PercentRange(f.base, given.percent.value_or(plan.changePercent), given.scale);
        // Written as !(low > 0) so that a NaN bound is refused too.
        if (given.scale == Scale::Log && !(f.range.low > 0))
            Fail(field + ".scale", "a log scale needs a value above 0");
    }

    // Oat runs the two ends of the range. Lhs, morris and sobol leave values empty and sample the
    // range instead.
    if (plan.method == StudyMethod::Oat) {
        f.values = {f.range.low, f.range.high};
    } else if (plan.method == StudyMethod::Grid) {
        // A grid factor must have either values (handled above) or points; a bare range or
        // percentage is refused.
        if (!given.points) Fail(field, "a grid needs values, or points to spread over the range");
        f.values = SpreadValues(f.range, given.points);
    }
    return f;
}

// The factors named (each with how it varies, from a file or as values) and,
// with all, every other parameter whose value is not 0.
template <class Choice>
std::vector<PlanFactor> ResolveFactors(
    bool all, const std::vector<std::pair<std::string, const Choice*>>& named, const Json* exclude,
    StudyPlan& plan, const ModelData& md) {
    // Refused before anything is resolved, even if "all" would yield only one or two parameters.
    if (all && plan.method == StudyMethod::Grid)
        Fail("parameters", "a grid varies one or two parameters or initial states");

    // Each entity once, with the field that named it.
    std::map<std::pair<TVarType, int>, std::string> seen;
    auto claim = [&](const NamedEntity& e, const std::string& field) {
        // emplace leaves an existing entry untouched, so it->second is always the first claimant's
        // field.
        const auto [it, fresh] = seen.emplace(std::pair(e.kind, e.index), field);
        if (!fresh) Fail(field, std::string("the same ") + KindName(e.kind) + " as " + it->second);
    };

    std::vector<std::pair<NamedEntity, PlanFactor>> explicitFactors;
    // Resolved in the order given, so the first bad factor is the one reported.
    for (const auto& [key, given] : named) {
        const std::string field = "parameters." + key;
        const std::optional<NamedEntity> e = FindFactor(md, key);
        if (!e)
            Fail(field,
                 "no parameter or initial state has this symbol or name" + FactorCaseHint(md, key));
        claim(*e, field);
        explicitFactors.emplace_back(*e, ResolveFactor(*e, SpecOf(*given, field), field, plan, md));
    }

    // Only a file passes exclude; MakeStudyPlan passes nullptr.
    if (exclude) {
        if (!all) Fail("exclude", "only a plan over all parameters takes it");
        if (!exclude->is_array()) Fail("exclude", "must be a list of parameters");
        for (std::size_t i = 0; i < exclude->size(); ++i) {
            const std::string field = Item("exclude", i);
            const std::optional<NamedEntity> e = FindFactor(md, String((*exclude)[i], field));
            // Initial states cannot be excluded, because only parameters are added by "all".
            if (!e || e->kind != TVarType::vtParameter)
                Fail(field, "no parameter has this symbol or name" +
                                FactorCaseHint(md, String((*exclude)[i], field), false));
            // Claiming an excluded parameter means that excluding a named one, or excluding one
            // twice, is refused as a duplicate.
            claim(*e, field);
        }
    }

    std::vector<PlanFactor> factors;
    // With all, parameters are taken in table order from 1 to numparam, and named states are
    // appended after them in plan order. Without all, the factor order is the plan's order, and
    // that order becomes the design's columns.
    if (all) {
        for (int i = 1; i <= md.ModelDef.numparam; ++i) {
            const auto it = seen.find({TVarType::vtParameter, i});
            if (it != seen.end()) {
                // Named in the plan: its own way; excluded: not at all.
                for (const auto& [e, f] : explicitFactors)
                    if (e.kind == TVarType::vtParameter && e.index == i) factors.push_back(f);
                continue;
            }
            // Zero-valued parameters are skipped silently and recorded, rather than refused as a
            // named one would be at ResolveFactor.
            if (md.par[i].value == 0) {
                plan.leftOut.push_back(md.par[i].symbol);
                continue;
            }
            const NamedEntity e{TVarType::vtParameter, i, md.par[i].symbol};
            // An empty FactorSpec varies the parameter by the plan's percentage on a linear scale.
            factors.push_back(ResolveFactor(e, {}, "parameters.all", plan, md));
        }
        for (const auto& [e, f] : explicitFactors)
            if (e.kind == TVarType::vtState) factors.push_back(f);
    } else {
        for (const auto& [e, f] : explicitFactors) factors.push_back(f);
    }
    // This also catches "all" when every parameter is 0, named elsewhere or excluded.
    if (factors.empty()) Fail("parameters", "names no parameter or initial state");
    if (plan.method == StudyMethod::Grid && factors.size() > 2)
        Fail("parameters", "a grid varies one or two parameters or initial states");
    return factors;
}

std::vector<PlanFactor> ReadFactors(const Json& root, StudyPlan& plan, const ModelData& md) {
    const Json* params = Find(root, "parameters");
    if (!params) Fail("parameters", "required");
    bool all = false;
    std::vector<std::pair<std::string, const Json*>> named;
    // The string "all" and {"all": true} are equivalent; {"all": false} is the same as leaving the
    // key out.
    if (params->is_string() && params->get<std::string>() == "all") {
        all = true;
    } else if (params->is_object()) {
        for (auto it = params->begin(); it != params->end(); ++it) {
            if (it.key() == "all") {
                if (!it->is_boolean()) Fail("parameters.all", "must be true or false");
                all = it->get<bool>();
            } else {
                // Holds a pointer into root, so root must outlive the call below.
                named.emplace_back(it.key(), &*it);
            }
        }
    } else {
        Fail("parameters", R"(must be "all" or an object of parameters and initial states)");
    }

    return ResolveFactors(all, named, Find(root, "exclude"), plan, md);
}

// ---------------------------------------------------------------------------
// Outputs.

// An output of a variable, from its summary and its times (from a file or as
// values); field names it in a refusal.
template <class SummaryValue, class Time>
PlanOutput ResolveOutput(const std::string& variable, const SummaryValue* summary, const Time* from,
                         const Time* to, const Time* time, const std::string& field,
                         const ModelData& md) {
    // The variable must be a driver, state or model process; parameters are not outputs.
    const std::optional<NamedEntity> e = FindColumn(md, variable);
    if (!e)
        Fail(field + ".variable",
             "no driver, state or process has this symbol or name" + ColumnCaseHint(md, variable));

    PlanOutput out;
    out.symbol = e->symbol;
    out.kind = e->kind;
    out.index = e->index;
    // Drivers come first in the results; states and model processes follow
    // them at their own indices.
    out.column = e->kind == TVarType::vtDriver ? e->index : md.ModelDef.numdrive + e->index;
    // When no summary is given, the default Summary::Final is kept.
    if (summary) out.summary = SummaryOf(*summary, field);

    // A period applies only to Mean, Min and Max.
    const bool period = out.summary != Summary::Final && out.summary != Summary::At;
    // When both from and to are given, the refusal names from.
    if (!period && (from || to))
        Fail(field + (from ? ".from" : ".to"), "only a mean, min or max summary takes a period");
    if (out.summary != Summary::At && time)
        Fail(field + ".time", "only an at summary takes a time");
    if (out.summary == Summary::At) {
        if (!time) Fail(field + ".time", "required by an at summary");
        out.time = NumberOf(*time, field + ".time");
    }
    // A missing end stays open (±Infinity); OutputLabel later writes an open end as start or end.
    out.from = from ? NumberOf(*from, field + ".from") : -Infinity;
    out.to = to ? NumberOf(*to, field + ".to") : Infinity;
    // Final and At store 0 for both ends rather than ±Infinity, so the defaulted == in AddOutput
    // compares them on variable, summary and time alone.
    if (!period) out.from = out.to = 0;
    // Equal ends are allowed, giving a period of a single time.
    if (out.to < out.from) Fail(field + ".to", "must not be before from");
    return out;
}

PlanOutput ReadOutput(const Json& v, const std::string& field, const ModelData& md) {
    if (!v.is_object()) Fail(field, "must be an object with variable and summary");
    // Any key besides these five is refused.
    AllowKeys(v, field, {"variable", "summary", "from", "to", "time"});
    const Json* variable = Find(v, "variable");
    if (!variable) Fail(field + ".variable", "required");
    return ResolveOutput(String(*variable, field + ".variable"), Find(v, "summary"),
                         Find(v, "from"), Find(v, "to"), Find(v, "time"), field, md);
}

// Adds outputs[i], refused when an earlier output is the same.
void AddOutput(std::vector<PlanOutput>& outputs, PlanOutput output) {
    // i is the index the new output will take, so the refusal names it and the earlier equal one.
    const std::size_t i = outputs.size();
    for (std::size_t j = 0; j < i; ++j)
        if (outputs[j] == output)
            Fail(Item("outputs", i), "the same output as " + Item("outputs", j));
    outputs.push_back(std::move(output));
}

std::vector<PlanOutput> ReadOutputs(const Json& root, const ModelData& md) {
    const Json* outs = Find(root, "outputs");
    if (!outs) Fail("outputs", "required");
    if (!outs->is_array() || outs->empty()) Fail("outputs", NoOutputs);
    std::vector<PlanOutput> outputs;
    for (std::size_t i = 0; i < outs->size(); ++i)
        AddOutput(outputs, ReadOutput((*outs)[i], Item("outputs", i), md));
    return outputs;
}

// ---------------------------------------------------------------------------
// Run options, handed on as the command line's flags.

struct OptionKey {
    // The plan's key under "options".
    const char* key;
    // The command-line flag it becomes.
    const char* flag;
    // A true/false option that adds its flag with no value only when true.
    bool isSwitch;
    bool whole;         // the flag takes a whole number
    bool text = false;  // the flag takes a word
};

// Searched by key in ReadOptions and by flag in OptionField. Only solver sets text; entries with
// neither isSwitch nor text take a number.
constexpr OptionKey OptionKeys[] = {
    {"time_step", "--time-step", false, false},
    {"discrete_step", "--discrete-step", false, false},
    {"output_step", "--output-step", false, false},
    {"output_offset", "--output-offset", false, true},
    {"end_of_run_only", "--end-of-run-only", true, false},
    {"repeat_drivers", "--repeat-drivers", false, true},
    {"reset_states", "--reset-states", false, false},
    {"hold_constant", "--hold-constant", true, false},
    {"steady_state", "--steady-state", false, false},
    {"steady_state_time", "--steady-state-time", false, true},
    {"error_mult", "--error-mult", false, true},
    {"solver", "--solver", false, false, true},
    {"rtol", "--rtol", false, false},
    {"atol", "--atol", false, false},
};

std::vector<PlanOption> ReadOptions(const Json& root) {
    std::vector<PlanOption> options;
    const Json* opts = Find(root, "options");
    if (!opts) return options;
    if (!opts->is_object()) Fail("options", "must be an object of run options");
    for (auto it = opts->begin(); it != opts->end(); ++it) {
        const std::string field = "options." + it.key();
        const OptionKey* key = nullptr;
        for (const OptionKey& k : OptionKeys)
            if (it.key() == k.key) key = &k;
        if (!key) Fail(field, "unknown run option");
        if (key->isSwitch) {
            if (!it->is_boolean()) Fail(field, "must be true or false");
            // false adds nothing at all, which leaves the run at its own setting.
            if (it->get<bool>()) options.push_back({field, key->flag, ""});
        } else if (key->text) {
            // The word itself, for example "rk4", is only checked later when ApplyPlanRunOptions
            // sets it.
            options.push_back({field, key->flag, String(*it, field)});
        } else {
            // NumberText below passes the JSON number on as text, so the flag parses what the file
            // wrote.
            const double v = Number(*it, field);
            // As the flag reads it: a 32-bit whole number.
            if (key->whole && !(v == std::trunc(v) && v >= INT32_MIN && v <= INT32_MAX))
                Fail(field, "must be a whole number");
            options.push_back({field, key->flag, NumberText(*it)});
        }
    }
    return options;
}

// ---------------------------------------------------------------------------
// The method and its counts.

StudyMethod ReadMethod(const Json& root) {
    const Json* m = Find(root, "method");
    if (!m) Fail("method", "required; one of oat, grid, lhs, morris, sobol");
    // Names are compared with MethodName's text, so parsing and messages always agree; a
    // non-string matches nothing.
    for (StudyMethod method : {StudyMethod::Oat, StudyMethod::Grid, StudyMethod::Lhs,
                               StudyMethod::Morris, StudyMethod::Sobol})
        if (m->is_string() && m->get<std::string>() == MethodName(method)) return method;
    Fail("method", "must be one of oat, grid, lhs, morris, sobol");
}

std::string EvenLevels() {
    return "an even whole number from 2 to " + std::to_string(MaxStudyRuns);
}

// The plan's counts and seed (from a file or as values); a count the method
// does not use is refused.
template <class Count, class Percent, class Seed>
void SetCounts(StudyPlan& plan, const Count* samples, const Count* trajectories,
               const Count* levels, const Count* resamples, const Percent* changePercent,
               const Seed* seed) {
    const StudyMethod m = plan.method;
    // This gives "an oat plan", "an lhs plan" and "a grid plan", for example.
    const std::string by =
        std::string(m == StudyMethod::Oat || m == StudyMethod::Lhs ? "an " : "a ") + MethodName(m) +
        " plan";
    // Returns v so that one if both refuses an unused count and tests whether it was given.
    auto only = [&](const char* key, const Count* v, bool used) {
        if (v && !used) Fail(key, by + " does not use it");
        return v;
    };
    const bool sampled = m == StudyMethod::Lhs || m == StudyMethod::Sobol;
    if (only("samples", samples, sampled)) {
        plan.samples = static_cast<int>(
            CountOf(*samples, "samples", 2, MaxStudyRuns, WholeRange(2, MaxStudyRuns)));
    } else if (sampled) {
        Fail("samples", "required by " + by);
    }
    // Trajectories and levels are optional; when absent, StudyPlan's defaults of 10 and 4 stand.
    if (only("trajectories", trajectories, m == StudyMethod::Morris))
        plan.trajectories = static_cast<int>(
            CountOf(*trajectories, "trajectories", 2, MaxStudyRuns, WholeRange(2, MaxStudyRuns)));
    if (only("levels", levels, m == StudyMethod::Morris)) {
        plan.levels = static_cast<int>(CountOf(*levels, "levels", 2, MaxStudyRuns, EvenLevels()));
        // The range is checked first and parity second, both with the same wording; 3 passes the
        // range and is then refused here.
        if (plan.levels % 2 != 0) Fail("levels", "must be " + EvenLevels());
    }
    // MakeStudyPlan passes nullptr here, so a plan made from choices always keeps the default
    // 1000.
    if (only("resamples", resamples, m == StudyMethod::Sobol))
        plan.resamples = static_cast<int>(
            CountOf(*resamples, "resamples", 1, 100000, "a whole number from 1 to 100000"));
    // A file's change_percent is checked only when present, while choices always pass theirs, so
    // the window's value is always checked.
    if (changePercent) plan.changePercent = PercentOf(*changePercent, "change_percent");
    if (seed) plan.seed = SeedOf(*seed);
}

void ReadCounts(const Json& root, StudyPlan& plan) {
    SetCounts(plan, Find(root, "samples"), Find(root, "trajectories"), Find(root, "levels"),
              Find(root, "resamples"), Find(root, "change_percent"), Find(root, "seed"));
}

// The field blamed when the plan asks for too many runs: the count that multiplies them, or the
// factor list for oat and grid.
const char* CountField(StudyMethod method) {
    switch (method) {
        case StudyMethod::Lhs:
        case StudyMethod::Sobol:
            return "samples";
        case StudyMethod::Morris:
            return "trajectories";
        default:
            return "parameters";
    }
}

// A plan of more runs than MaxStudyRuns is refused at the count that makes them.
void CheckRunCount(const StudyPlan& plan) {
    const std::int64_t runs = RunCount(plan);
    if (runs > MaxStudyRuns)
        Fail(CountField(plan.method), "the plan asks for " + std::to_string(runs) +
                                          " runs; at most " + std::to_string(MaxStudyRuns) +
                                          " are allowed");
}

// In factor order, which fixes the design's column order.
std::vector<Range> Ranges(const StudyPlan& plan) {
    std::vector<Range> ranges;
    for (const PlanFactor& f : plan.factors) ranges.push_back(f.range);
    return ranges;
}

}  // namespace

// The reverse of the table lookup, used to turn flags in option messages back into plan fields.
std::string OptionField(std::string_view flag) {
    for (const OptionKey& k : OptionKeys)
        if (flag == k.flag) return std::string("options.") + k.key;
    return "";
}

void ApplyPlanRunOptions(const StudyPlan& plan, ModelData& md) {
    RunOptionTexts texts;
    for (const PlanOption& o : plan.options)
        if (!SetRunOptionText(texts, o.flag, o.value))
            throw EPlanError("plan: options: " + o.field + " is not a run option");
    try {
        ApplyRunOptionTexts(texts, md);
    } catch (const EOptionMisuse& e) {
        // The flags' names in the message, as the plan's fields.
        std::string message = e.Message();
        // Each "--" is extended over lowercase letters and hyphens. For example, "--error-mult
        // must be..." becomes "options.error_mult must be...". The search resumes two characters
        // on, inside the replacement, which holds no "--". Flags that are unknown are left as they
        // are.
        for (std::size_t at = message.find("--"); at != std::string::npos;
             at = message.find("--", at + 2)) {
            std::size_t end = at + 2;
            while (end < message.size() &&
                   (std::islower(static_cast<unsigned char>(message[end])) || message[end] == '-'))
                ++end;
            const std::string field = OptionField(message.substr(at, end - at));
            if (!field.empty()) message.replace(at, end - at, field);
        }
        // An exception thrown from a handler is not caught by the sibling handler of the same try,
        // so this EPlanError is not rewrapped below.
        throw EPlanError("plan: " + message);
    } catch (const std::exception& e) {
        throw EPlanError(std::string("plan: options: ") + e.what());
    }
}

const char* MethodName(StudyMethod method) {
    switch (method) {
        case StudyMethod::Oat:
            return "oat";
        case StudyMethod::Grid:
            return "grid";
        case StudyMethod::Lhs:
            return "lhs";
        case StudyMethod::Morris:
            return "morris";
        case StudyMethod::Sobol:
            return "sobol";
    }
    // Reached only for a value outside the five enumerators.
    return "";
}

std::string OutputLabel(const PlanOutput& output) {
    // The same format and DriverDigits that CheckOutputTimes uses, so labels and messages show
    // times alike.
    static const NumFormat fullStop;
    std::string label = output.symbol;
    // Appends "_" and the time, or the given word when the time is infinite.
    auto time = [&label](double t, const char* open) {
        label += '_';
        label += std::isfinite(t) ? FormatGeneral(t, DriverDigits, fullStop) : open;
    };
    switch (output.summary) {
        case Summary::Final:
            label += "_final";
            break;
        case Summary::At:
            label += "_at";
            time(output.time, "");
            break;
        default:
            label += output.summary == Summary::Mean  ? "_mean"
                     : output.summary == Summary::Min ? "_min"
                                                      : "_max";
            // A period with both ends open adds nothing ("NPP_mean"), while one open end adds its
            // word ("NPP_max_start_500").
            if (std::isfinite(output.from) || std::isfinite(output.to)) {
                time(output.from, "start");
                time(output.to, "end");
            }
    }
    return label;
}

StudyPlan ReadStudyPlan(std::string_view json, const ModelData& md) {
    const Json root = Parse(json);
    if (!root.is_object()) throw EPlanError("plan: must be a JSON object");
    // Any top-level key outside this list is refused before any other check.
    AllowKeys(root, "",
              {"method", "parameters", "exclude", "outputs", "samples", "trajectories", "levels",
               "change_percent", "seed", "resamples", "options"});
    StudyPlan plan;
    plan.method = ReadMethod(root);
    ReadCounts(root, plan);
    plan.factors = ReadFactors(root, plan, md);
    plan.outputs = ReadOutputs(root, md);
    plan.options = ReadOptions(root);
    // Run only after the factors and counts are both known, because RunCount needs them both.
    CheckRunCount(plan);
    return plan;
}

// Follows ReadStudyPlan's order, but with no exclude, resamples or options: the runs take the
// set-up's own run options.
StudyPlan MakeStudyPlan(const PlanChoices& choices, const ModelData& md) {
    StudyPlan plan;
    plan.method = choices.method;
    SetCounts(plan, IfGiven(choices.samples), IfGiven(choices.trajectories),
              IfGiven(choices.levels), static_cast<const int*>(nullptr), &choices.changePercent,
              &choices.seed);
    std::vector<std::pair<std::string, const FactorSpec*>> named;
    for (const auto& [key, factor] : choices.factors) named.emplace_back(key, &factor);
    plan.factors = ResolveFactors(choices.allParameters, named, nullptr, plan, md);
    if (choices.outputs.empty()) Fail("outputs", NoOutputs);
    for (const PlanChoices::Output& o : choices.outputs)
        AddOutput(plan.outputs,
                  ResolveOutput(o.variable, &o.summary, IfGiven(o.from), IfGiven(o.to),
                                IfGiven(o.time), Item("outputs", plan.outputs.size()), md));
    CheckRunCount(plan);
    return plan;
}

StudyPlan ReadStudyPlanFile(const std::string& fileName, const ModelData& md,
                            const StopRequest& stopRequested) {
    return ReadStudyPlan(ReadPlanFile(fileName, stopRequested), md);
}

void CheckOutputTimes(const StudyPlan& plan, double time_start, double time_stop) {
    static const NumFormat fullStop;
    auto text = [](double t) { return FormatGeneral(t, DriverDigits, fullStop); };
    // The rows are labelled from time_start - 1 up to but not including time_stop + 1. For a run
    // from 0 to 100, an at time of -1 passes while 101 is refused. A mean from 101, or one to -2,
    // is refused because no row can lie in its period.
    const double first = time_start - 1, end = time_stop + 1;
    const std::string run = "a run from " + text(time_start) + " to " + text(time_stop);
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        const PlanOutput& out = plan.outputs[i];
        const std::string field = Item("outputs", i);
        if (out.summary == Summary::At) {
            if (out.time < first || out.time >= end)
                Fail(field + ".time", text(out.time) + " lies outside " + run);
        } else if (out.summary != Summary::Final && (out.from >= end || out.to < first)) {
            Fail(field, "no row of " + run + " lies in its period");
        }
    }
}

std::int64_t RunCount(const StudyPlan& plan) {
    const auto k = static_cast<std::int64_t>(plan.factors.size());
    switch (plan.method) {
        // One baseline plus one run per value. Three factors varied by ±percent give 1 + 3 × 2 = 7
        // runs.
        case StudyMethod::Oat: {
            std::int64_t runs = 1;
            for (const PlanFactor& f : plan.factors)
                runs += static_cast<std::int64_t>(f.values.size());
            return runs;
        }
        case StudyMethod::Grid: {
            // The product of the axis lengths; axes of 5 and 4 values give 20 runs.
            std::int64_t runs = 1;
            for (const PlanFactor& f : plan.factors)
                runs *= static_cast<std::int64_t>(f.values.size());
            return runs;
        }
        case StudyMethod::Lhs:
            return plan.samples;
        case StudyMethod::Morris:
            // k is int64, so the product is computed in 64 bits. For example, r = 10 with 5
            // factors gives 60 runs, and N = 1000 with 5 factors gives 7000 sobol runs.
            return plan.trajectories * (k + 1);
        case StudyMethod::Sobol:
            return plan.samples * (k + 2);
    }
    // Reached only for a value outside the five enumerators.
    return 0;
}

// Oat and grid build from the factors' values; lhs, morris and sobol build from their ranges and
// the seed. Each design's columns follow plan.factors.
StudyDesign BuildDesign(const StudyPlan& plan) {
    switch (plan.method) {
        case StudyMethod::Oat: {
            std::vector<OatFactor> factors;
            for (const PlanFactor& f : plan.factors) factors.push_back({f.base, f.values});
            return OneAtATime(factors);
        }
        case StudyMethod::Grid: {
            std::vector<std::vector<double>> axes;
            for (const PlanFactor& f : plan.factors) axes.push_back(f.values);
            return Grid(axes);
        }
        case StudyMethod::Lhs:
            return LatinHypercube(Ranges(plan), plan.samples, plan.seed);
        case StudyMethod::Morris:
            return MorrisTrajectories(Ranges(plan), plan.trajectories, plan.levels, plan.seed);
        case StudyMethod::Sobol:
            return SaltelliDesign(Ranges(plan), plan.samples, plan.seed);
    }
    throw EPlanError("plan: method: unknown");
}

// Every design alternative exposes its matrix as values. The returned reference points into
// design, and the header deletes the rvalue overload to prevent a dangling reference.
const RunMatrix& Variants(const StudyDesign& design) {
    return std::visit([](const auto& d) -> const RunMatrix& { return d.values; }, design);
}

}  // namespace simvane
