/*
 * Reads a calibration plan from JSON text into a CalibrationPlan, checking each key against the
 * model data and refusing bad input through Fail or EPlanError. ReadCalibrationPlan parses the
 * text, refuses unknown keys, and then reads in a fixed order: the method first, because
 * ReadSettings decides by it which keys are allowed; then the default change percent, which
 * ReadFactors needs; then the factors, the settings and the solver. ObjectiveNoise and
 * ToleranceWarning compare a plan's own tolerance with how finely the chosen solver resolves the
 * objective.
 */
#include "calibplan.h"

#include <map>
#include <tuple>
#include <utility>

#include "modeldata.h"
#include "numtext.h"
#include "planjson.h"

namespace simvane {

using namespace plan;

namespace {

// The names ReadMethod accepts, each spelled by CalibrationMethodName.
constexpr CalibrationMethod Methods[] = {CalibrationMethod::Bobyqa, CalibrationMethod::MultiStart};

// A method that is not a string never matches in the loop and reaches the last Fail, so a wrong
// type gets the same message as an unknown name.
CalibrationMethod ReadMethod(const Json& root) {
    const Json* m = Find(root, "method");
    if (!m) Fail("method", "required; one of bobyqa, multistart");
    for (CalibrationMethod method : Methods)
        if (m->is_string() && m->get<std::string>() == CalibrationMethodName(method)) return method;
    Fail("method", "must be one of bobyqa, multistart");
}

// The bounds of one factor, as written or as a percentage of its value.
Range FactorBounds(const Json& v, const std::string& field, double value, double changePercent) {
    // Only ranges are searched, so the discrete forms the shared factor spec could read are
    // refused before it is read.
    if (v.is_object() && (Find(v, "values") || Find(v, "points")))
        Fail(field, "a calibration searches a range; give bounds, not values or points");
    const FactorSpec given = ReadFactorSpec(v, field);
    if (given.range) return *given.range;
    // Any percentage of 0 is 0, which would make the low and high bounds equal.
    if (value == 0)
        Fail(field, "its value is 0, which no percentage turns into a range; give a range");
    const Range r = PercentRange(value, given.percent.value_or(changePercent), given.scale);
    // A log scale around a value below 0 gives a range whose low end is not above 0.
    if (given.scale == Scale::Log && !(r.low > 0))
        Fail(field + ".scale", "a log scale needs a value above 0");
    return r;
}

void ReadFactors(const Json& root, const ModelData& md, double changePercent,
                 CalibrationPlan& plan) {
    const Json* params = Find(root, "parameters");
    if (!params) Fail("parameters", "required");
    if (!params->is_object() || params->empty())
        Fail("parameters", "must be an object of one or more parameters and initial states");
    // Keyed by kind and index, so a symbol and a name for the same factor collide; the refusal
    // names the field that came first.
    std::map<std::pair<TVarType, int>, std::string> seen;
    for (auto it = params->begin(); it != params->end(); ++it) {
        const std::string field = "parameters." + it.key();
        const std::optional<NamedEntity> e = FindFactor(md, it.key());
        if (!e)
            Fail(field, "no parameter or initial state has this symbol or name" +
                            FactorCaseHint(md, it.key()));
        const auto [first, fresh] = seen.emplace(std::pair(e->kind, e->index), field);
        if (!fresh)
            Fail(field, std::string("the same ") + KindName(e->kind) + " as " + first->second);
        const double value = ValueOf(md, *e);
        const Range bounds = FactorBounds(*it, field, value, changePercent);
        // An explicit range may leave out the current value; the negated test also refuses a NaN
        // value.
        if (!(value >= bounds.low && value <= bounds.high))
            Fail(field, "its value " + FormatGeneral(value, DriverDigits, NumFormat{}) +
                            " lies outside the bounds");
        // Factors and targets grow together, so index k of one matches index k of the other.
        plan.factors.push_back({e->symbol, value, bounds});
        plan.targets.push_back({e->kind, e->index});
    }
}

void ReadSettings(const Json& root, CalibrationPlan& plan) {
    CalibrationSettings& s = plan.settings;
    // Needs settings.method already set; ReadCalibrationPlan reads it first.
    const bool multi = s.method == CalibrationMethod::MultiStart;
    auto multiOnly = [&](const char* key) -> const Json* {
        const Json* v = Find(root, key);
        if (v && !multi) Fail(key, "only a multistart plan takes it");
        return v;
    };
    if (const Json* v = Find(root, "max_evaluations"))
        s.maxEvaluations = static_cast<int>(
            Whole(*v, "max_evaluations", 1, 10000000, "a whole number from 1 to 10000000"));
    if (const Json* v = Find(root, "tolerance")) {
        plan.toleranceGiven = true;
        s.tolerance = Number(*v, "tolerance");
        if (!(s.tolerance > 0 && s.tolerance < 1))
            Fail("tolerance", "must be a number above 0 and below 1");
    }
    if (const Json* v = Find(root, "correlation_threshold")) {
        s.correlationThreshold = Number(*v, "correlation_threshold");
        if (!(s.correlationThreshold > 0 && s.correlationThreshold <= 1))
            Fail("correlation_threshold", "must be a number above 0 and at most 1");
    }
    if (const Json* v = multiOnly("samples"))
        s.samples =
            static_cast<int>(Whole(*v, "samples", 1, 1000000, "a whole number from 1 to 1000000"));
    if (const Json* v = multiOnly("starts"))
        s.starts = static_cast<int>(Whole(*v, "starts", 1, 1000000, WholeRange(1, 1000000)));
    // Checked after both keys are read, so defaults count: "starts": 30 with no "samples" is
    // refused against the default of 20.
    if (multi && s.starts > s.samples) Fail("starts", "must not exceed samples");
    if (const Json* v = multiOnly("seed")) {
        // Negative numbers and fractions are not unsigned JSON integers and are refused.
        if (!v->is_number_unsigned())
            Fail("seed", "must be a whole number from 0 to 18446744073709551615");
        s.seed = v->get<std::uint64_t>();
    }
}

// The solver of the runs, when the plan chooses it; cvode's tolerances are
// checked as the run command checks its flags.
void ReadSolver(const Json& root, CalibrationPlan& plan) {
    const Json* solver = Find(root, "solver");
    const Json* rtol = Find(root, "rtol");
    const Json* atol = Find(root, "atol");
    // With none of the three keys, plan.solver stays empty and the runs use the set-up's solver.
    if (!solver && !rtol && !atol) return;
    SolverOptions chosen;
    if (solver) {
        const std::string name = String(*solver, "solver");
        // "rk4" leaves chosen.kind at its SolverOptions default.
        if (name == SolverName(SolverKind::CVODE))
            chosen.kind = SolverKind::CVODE;
        else if (name != SolverName(SolverKind::RK4))
            Fail("solver", "must be rk4 or cvode");
    }
    for (const auto& [key, given, value] :
         {std::tuple{"rtol", rtol, &chosen.rtol}, std::tuple{"atol", atol, &chosen.atol}}) {
        if (!given) continue;
        // rtol or atol is refused unless "solver" is also given as cvode.
        if (chosen.kind != SolverKind::CVODE) Fail(key, "goes with \"solver\": \"cvode\"");
        if (!given->is_number()) Fail(key, "must be a number");
        // EnterTolerance writes the tolerance through the pointer into chosen and returns a
        // non-empty refusal text when it rejects the number.
        const std::string refused = EnterTolerance(NumberText(*given), NumFormat{}, *value);
        if (!refused.empty()) Fail(key, refused);
    }
    // Set only after every check has passed.
    plan.solver = chosen;
}

}  // namespace

const char* CalibrationMethodName(CalibrationMethod method) {
    // Any method other than Bobyqa is named "multistart".
    return method == CalibrationMethod::Bobyqa ? "bobyqa" : "multistart";
}

CalibrationPlan ReadCalibrationPlan(std::string_view json, const ModelData& md) {
    const Json root = Parse(json);
    if (!root.is_object()) throw EPlanError("plan: must be a JSON object");
    AllowKeys(root, "",
              {"method", "parameters", "change_percent", "max_evaluations", "tolerance", "samples",
               "starts", "seed", "correlation_threshold", "solver", "rtol", "atol"});
    CalibrationPlan plan;
    plan.settings.method = ReadMethod(root);
    double changePercent = 50;
    // Read before the factors, because every factor without its own range or percentage takes this
    // default.
    if (const Json* v = Find(root, "change_percent")) changePercent = Percent(*v, "change_percent");
    ReadFactors(root, md, changePercent, plan);
    ReadSettings(root, plan);
    ReadSolver(root, plan);
    return plan;
}

CalibrationPlan ReadCalibrationPlanFile(const std::string& fileName, const ModelData& md,
                                        const StopRequest& stopRequested) {
    // Reads the file's text, passing stopRequested to ReadPlanFile, and then parses it against md.
    return ReadCalibrationPlan(ReadPlanFile(fileName, stopRequested), md);
}

double ObjectiveNoise(const SolverOptions& solver) {
    // With cvode the noise follows rtol: rtol 1e-6 gives 1e-4, the same as rk4; rtol 1e-9 gives
    // 1e-7.
    return solver.kind == SolverKind::RK4 ? 1e-4 : 100 * solver.rtol;
}

std::string ToleranceWarning(const CalibrationPlan& plan, const SolverOptions& solver) {
    const double noise = ObjectiveNoise(solver);
    // Only a tolerance the plan sets itself can warn. For example, tolerance 1e-6 with rk4 (noise
    // 1e-4) warns, but with cvode at rtol 1e-9 (noise 1e-7) it does not.
    if (!plan.toleranceGiven || !(plan.settings.tolerance < noise)) return "";
    const NumFormat fmt;
    return "The plan's tolerance " + FormatGeneral(plan.settings.tolerance, 3, fmt) +
           " lies below what the runs resolve: with " + SolverName(solver.kind) +
           (solver.kind == SolverKind::CVODE ? " at rtol " + FormatGeneral(solver.rtol, 3, fmt)
                                             : std::string()) +
           " the objective moves by about " + FormatGeneral(noise, 3, fmt) +
           " of itself for the smallest changes of a factor, and the search ends on that noise "
           "rather than on the tolerance. Choose a tolerance of at least that, or \"solver\": "
           "\"cvode\" with an \"rtol\" of at most a hundredth of the tolerance.";
}

}  // namespace simvane
