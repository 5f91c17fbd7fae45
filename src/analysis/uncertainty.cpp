/*
 * Reads a sampling plan from JSON and builds the Gaussian likelihood that the samplers evaluate in
 * batches. ReadSamplingPlan passes the factor and solver keys through the calibration plan reader,
 * then adds the sampler settings and the priors. At construction, ModelLikelihood gives each
 * observation a residual role, in the same time order in which the objective returns residuals.
 * Each batch point borrows an objective from a shared pool, runs it, and folds its residuals into
 * one known log term plus one sum of squares per error group. CheckStart explains in words why a
 * start point is refused, whereas a batch only marks a point as not ok.
 */
#include "uncertainty.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>

#include "calibration.h"
#include "modeldata.h"
#include "observations.h"
#include "planjson.h"

namespace simvane {

using namespace plan;

namespace {

// ---------------------------------------------------------------------------
// The plan.

void ReadSamplerSettings(const Json& root, int factors, McmcSettings& s) {
    // The name is compared with SamplerName of each kind, so the accepted spellings are whatever
    // SamplerName returns; any other string fails.
    if (const Json* v = Find(root, "sampler")) {
        const std::string name = String(*v, "sampler");
        if (name == SamplerName(SamplerKind::Ensemble))
            s.sampler = SamplerKind::Ensemble;
        else if (name == SamplerName(SamplerKind::Dram))
            s.sampler = SamplerKind::Dram;
        else
            Fail("sampler", "must be one of ensemble, dram");
    }
    // Caps iterations, burn_in and thin at 100000000, which stays well inside int for the casts
    // below.
    constexpr std::int64_t Most = 100000000;
    if (const Json* v = Find(root, "walkers"))
        s.walkers = static_cast<int>(Whole(*v, "walkers", 1, 100000, WholeRange(1, 100000)));
    // Iterations is reset to 2000 before it is read, so any value already in s is ignored.
    s.iterations = 2000;
    if (const Json* v = Find(root, "iterations"))
        s.iterations = static_cast<int>(Whole(*v, "iterations", 1, Most, WholeRange(1, Most)));
    // The default burn-in is set after iterations is read, so it follows a given iterations;
    // integer division makes 2001 give 1000, which is always below iterations because iterations
    // is at least 1.
    s.burnIn = s.iterations / 2;
    if (const Json* v = Find(root, "burn_in")) {
        s.burnIn = static_cast<int>(Whole(*v, "burn_in", 0, Most, WholeRange(0, Most)));
        // Only an explicit burn_in can reach or pass iterations, so the check is needed only here.
        if (s.burnIn >= s.iterations) Fail("burn_in", "must be below iterations");
    }
    if (const Json* v = Find(root, "thin"))
        s.thin = static_cast<int>(Whole(*v, "thin", 1, Most, WholeRange(1, Most)));
    if (const Json* v = Find(root, "seed")) {
        // Only an unsigned JSON integer passes, so a negative, fractional or quoted seed is
        // refused.
        if (!v->is_number_unsigned())
            Fail("seed", "must be a whole number from 0 to 18446744073709551615");
        s.seed = v->get<std::uint64_t>();
    }
    // A walkers value of 0 stands for not given, so the check below tests the count that will
    // actually be used, the sampler's default for this many factors.
    const int walkers = s.walkers > 0 ? s.walkers : DefaultWalkers(s.sampler, factors);
    // With 3 factors the ensemble needs an even count of at least max(4, 6) = 6, so 7 or 4 fails.
    if (s.sampler == SamplerKind::Ensemble &&
        (walkers % 2 != 0 || walkers < std::max(4, 2 * factors)))
        Fail("walkers",
             "the ensemble sampler needs an even number, at least 4 and at least twice the "
             "number of factors (" +
                 std::to_string(2 * factors) + ")");
}

// Parses one factor's prior; a uniform prior returns the default-constructed Prior, and each kind
// refuses keys that belong to the others.
Prior ReadPrior(const Json& v, const std::string& field, const SampledFactor& f) {
    if (!v.is_object()) Fail(field, "must be an object with a \"distribution\"");
    const Json* d = Find(v, "distribution");
    if (!d) Fail(Sub(field, "distribution"), "required; one of uniform, normal, lognormal");
    const std::string kind = String(*d, Sub(field, "distribution"));
    Prior prior;
    auto positive = [&](const char* key) {
        const Json* x = Find(v, key);
        if (!x) Fail(Sub(field, key), "required");
        const double value = Number(*x, Sub(field, key));
        // Written as !(value > 0) so that NaN is refused along with zero and negatives.
        if (!(value > 0)) Fail(Sub(field, key), "must be a number above 0");
        return value;
    };
    auto number = [&](const char* key) {
        const Json* x = Find(v, key);
        if (!x) Fail(Sub(field, key), "required");
        return Number(*x, Sub(field, key));
    };
    if (kind == "uniform") {
        AllowKeys(v, field, {"distribution"});
    } else if (kind == "normal") {
        AllowKeys(v, field, {"distribution", "mean", "sd"});
        prior = {PriorKind::Normal, number("mean"), positive("sd")};
    } else if (kind == "lognormal") {
        AllowKeys(v, field, {"distribution", "meanlog", "sdlog"});
        // The negated test also refuses a NaN lower bound.
        if (!(f.bounds.low >= 0))
            Fail(field, "a log-normal prior needs a lower bound of at least 0");
        prior = {PriorKind::LogNormal, number("meanlog"), positive("sdlog")};
    } else {
        Fail(Sub(field, "distribution"), "must be one of uniform, normal, lognormal");
    }
    return prior;
}

// Matches each key to a factor by symbol or name, then to that factor's position among the plan's
// targets; k starts one past the end to mean not found.
void ReadPriors(const Json& root, const ModelData& md, SamplingPlan& plan) {
    const Json* priors = Find(root, "priors");
    if (!priors) return;
    if (!priors->is_object()) Fail("priors", "must be an object of factors of \"parameters\"");
    std::map<std::size_t, std::string> seen;
    for (auto it = priors->begin(); it != priors->end(); ++it) {
        const std::string field = "priors." + it.key();
        const std::optional<NamedEntity> e = FindFactor(md, it.key());
        std::size_t k = plan.targets.size();
        if (e)
            for (std::size_t i = 0; i < plan.targets.size(); ++i)
                if (plan.targets[i].kind == e->kind && plan.targets[i].index == e->index) k = i;
        if (k == plan.targets.size()) Fail(field, "not a factor of \"parameters\"");
        // Keyed on the target position, so giving a factor's symbol and its name as two keys is
        // caught as a duplicate.
        const auto [first, fresh] = seen.emplace(k, field);
        if (!fresh) Fail(field, "the same factor as " + first->second);
        // Indexes factors by the target's position, so factors and targets must stay parallel, as
        // ReadSamplingPlan builds them from the same calibration plan.
        plan.factors[k].prior = ReadPrior(*it, field, plan.factors[k]);
    }
}

}  // namespace

SamplingPlan ReadSamplingPlan(std::string_view json, const ModelData& md) {
    const Json root = Parse(json);
    // Unknown top-level keys are refused before any value is read.
    if (!root.is_object()) throw EPlanError("plan: must be a JSON object");
    AllowKeys(root, "",
              {"sampler", "parameters", "change_percent", "walkers", "iterations", "burn_in",
               "thin", "seed", "priors", "solver", "rtol", "atol"});
    // The factors and the solver as a calibration plan has them.
    Json calibration = Json::object();
    // The method only lets the calibration reader accept the object; only the five keys below are
    // copied, so the sampler keys never reach that reader.
    calibration["method"] = "bobyqa";
    for (const char* key : {"parameters", "change_percent", "solver", "rtol", "atol"})
        if (const Json* v = Find(root, key)) calibration[key] = *v;
    const CalibrationPlan read = ReadCalibrationPlan(calibration.dump(), md);

    SamplingPlan plan;
    for (const CalibrationFactor& f : read.factors)
        plan.factors.push_back({f.symbol, f.bounds, {}, f.start});
    plan.targets = read.targets;
    plan.solver = read.solver;
    // Settings come after the factors because the walker check needs their count.
    ReadSamplerSettings(root, static_cast<int>(plan.factors.size()), plan.settings);
    // Priors come last because the lookup needs both targets and factors filled.
    ReadPriors(root, md, plan);
    return plan;
}

SamplingPlan ReadSamplingPlanFile(const std::string& fileName, const ModelData& md,
                                  const StopRequest& stopRequested) {
    return ReadSamplingPlan(ReadPlanFile(fileName, stopRequested), md);
}

// The two structs list start and bounds in opposite orders, which is why the braces are swapped
// here.
std::vector<CalibrationFactor> CalibrationFactors(const std::vector<SampledFactor>& factors) {
    std::vector<CalibrationFactor> out;
    for (const SampledFactor& f : factors) out.push_back({f.symbol, f.start, f.bounds});
    return out;
}

// ---------------------------------------------------------------------------
// The model's likelihood.

namespace {

constexpr double HalfLogTwoPi = 0.91893853320467274178;  // ln(2 pi) / 2

// What one residual of the objective (in the observations' time order)
// stands for.
struct ResidualRole {
    int group = -1;        // an error group, or -1 for an observation with its sd
    double constant = 0;   // with its sd: -ln(sd) - ln(2 pi)/2
    bool counted = false;  // within the run's times
};

// A batch of objectives, one lent to each running job.
class ObjectivePool {
public:
    // Objectives are made on demand and kept after use, so the pool grows to the largest number of
    // jobs that held one at the same time.
    explicit ObjectivePool(ObjectiveFactory factory) : factory_(std::move(factory)) {}

    std::unique_ptr<CalibrationObjective> Borrow() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<CalibrationObjective> o = std::move(free_.back());
                free_.pop_back();
                return o;
            }
        }
        // The factory is called outside the lock, so building a new objective does not hold up
        // other jobs that are borrowing or returning.
        return factory_();
    }
    void Return(std::unique_ptr<CalibrationObjective> o) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(o));
    }

private:
    ObjectiveFactory factory_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CalibrationObjective>> free_;
};

// The batch engine's stop request, taken from the caller.
class StopOnly : public BatchObserver {
public:
    // Keeps a reference to the caller's function, so that function must outlive the observer; an
    // empty function never requests a stop.
    explicit StopOnly(const std::function<bool()>& stop) : stop_(stop) {}
    bool StopRequested() override { return stop_ && stop_(); }

private:
    const std::function<bool()>& stop_;
};

}  // namespace

struct ModelLikelihood::Impl {
    std::unique_ptr<ObjectivePool> pool;
    std::vector<ErrorGroup> groups;
    std::vector<ResidualRole> roles;
    // The number of counted observations; a run whose used count differs is treated as failed.
    int expectedUsed = 0;
    BatchSettings settings;
    const ProcessGroup& group;
    std::function<bool()> stop;

    Impl(const ProcessGroup& g) : group(g) {}

    // The likelihood's pieces from one run's weighted residuals: `out` holds
    // the known part, then each group's sum of squares.
    void Pieces(const std::vector<double>& residuals, std::span<double> out) const {
        // Zeroed first because the loop only accumulates. With an sd of 2 and a residual r, out[0]
        // gains -0.5 r² - ln 2 - 0.919; a residual in group g adds r² to out[1 + g], so out must
        // hold 1 + groups.size() values.
        std::fill(out.begin(), out.end(), 0.0);
        for (std::size_t i = 0; i < roles.size(); ++i) {
            const ResidualRole& role = roles[i];
            if (!role.counted) continue;
            const double r = residuals[i];
            if (role.group < 0)
                out[0] += -0.5 * r * r + role.constant;
            else
                out[1 + static_cast<std::size_t>(role.group)] += r * r;
        }
    }

    // One run: false when it fails or escapes the data.
    bool Run(std::span<const double> x, std::vector<double>& residuals, std::span<double> out) {
        std::unique_ptr<CalibrationObjective> objective = pool->Borrow();
        ObjectivePoint p;
        try {
            p = objective->Evaluate(x, &residuals);
        } catch (...) {
            // The objective goes back to the pool before the exception propagates, so a throwing
            // run does not shrink the pool.
            pool->Return(std::move(objective));
            throw;
        }
        pool->Return(std::move(objective));
        // A non-finite value, a different count of used observations, or a residual list of
        // another length makes the point fail, and out is left untouched.
        if (!std::isfinite(p.value) || p.used != expectedUsed || residuals.size() != roles.size())
            return false;
        Pieces(residuals, out);
        return true;
    }
};

ModelLikelihood::ModelLikelihood(const ModelData& setup, const ObservationSet& obs,
                                 std::vector<FactorTarget> targets, BatchSettings settings,
                                 const ProcessGroup& group, std::function<bool()> stopRequested)
    : impl_(std::make_unique<Impl>(group)) {
    Impl& m = *impl_;
    m.settings = settings;
    // Batches are small and many: the coordinator looks in on them often.
    m.settings.reportEvery = std::min(settings.reportEvery, std::chrono::milliseconds(2));
    m.stop = std::move(stopRequested);
    // Observations without sd get an sd of 1, so that their residuals come
    // unweighted: their variance is the sampled one.
    ObservationSet unit = obs;
    // Variables get group numbers in the order their first observation without a positive sd
    // appears in the file; counts stay 0 until the counted observations are tallied below.
    std::vector<int> groupOf(obs.variables.size(), -1);
    for (Observation& p : unit.points) {
        // An sd of zero, a negative sd or NaN all fail this test, so such observations join their
        // variable's sampled group.
        if (p.sd > 0) continue;
        p.sd = 1;
        int& g = groupOf[static_cast<std::size_t>(p.variable)];
        if (g < 0) {
            g = static_cast<int>(m.groups.size());
            m.groups.push_back({obs.variables[static_cast<std::size_t>(p.variable)].label, 0});
        }
    }
    // The residuals come in time order (file order among equal times); an
    // observation counts when it lies within the run's model times.
    std::vector<std::size_t> order(obs.points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort keeps file order among equal times, matching the order in which the
    // residuals arrive.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return obs.points[a].time < obs.points[b].time;
    });
    for (const std::size_t i : order) {
        const Observation& p = obs.points[i];
        ResidualRole role;
        // Both ends are inclusive: from 0 to 10, an observation at 10 counts and one at 10.5 does
        // not.
        role.counted = p.time >= setup.time_start && p.time <= setup.time_stop;
        if (p.sd > 0) {
            role.constant = -std::log(p.sd) - HalfLogTwoPi;
        } else {
            role.group = groupOf[static_cast<std::size_t>(p.variable)];
            if (role.counted) ++m.groups[static_cast<std::size_t>(role.group)].count;
        }
        if (role.counted) ++m.expectedUsed;
        m.roles.push_back(role);
    }
    // The pool is given the unit-sd copy, so group residuals come back unweighted while the others
    // keep their own sd.
    m.pool = std::make_unique<ObjectivePool>(ModelObjective(setup, unit, std::move(targets)));
}

ModelLikelihood::~ModelLikelihood() = default;

const std::vector<ErrorGroup>& ModelLikelihood::Groups() const {
    return impl_->groups;
}

// Borrows from the same pool as the batches, so the objective built here is reused by later runs.
void ModelLikelihood::CheckStart(std::span<const double> values) {
    Impl& m = *impl_;
    std::unique_ptr<CalibrationObjective> objective = m.pool->Borrow();
    std::vector<double> residuals;
    ObjectivePoint p;
    try {
        p = objective->Evaluate(values, &residuals);
    } catch (const std::exception& e) {
        throw EMcmcError(std::string("The run at the starting values fails: ") + e.what());
    }
    m.pool->Return(std::move(objective));
    // The checks run from most to least basic, so the message names the first problem found.
    if (p.used < 1)
        throw EMcmcError(
            "The run at the starting values compares no observation: none lies within the "
            "run's times");
    if (p.used != m.expectedUsed)
        throw EMcmcError("The run at the starting values compares " + std::to_string(p.used) +
                         " of the " + std::to_string(m.expectedUsed) +
                         " observations within the run's times: it ends early or does not "
                         "compute an observed process");
    // A group with no counted observation would have no data to inform its variance.
    for (ErrorGroup& g : m.groups)
        if (g.count < 1)
            throw EMcmcError("No observation of " + g.label +
                             " lies within the run's times; its error variance cannot be "
                             "sampled");
}

BatchLikelihood ModelLikelihood::Function() {
    // Captures this, so the returned function must not outlive the likelihood.
    return [this](const RunMatrix& points, std::vector<PointLikelihood>& out) {
        Impl& m = *impl_;
        // One known column plus one sum-of-squares column per group, the layout Pieces fills.
        const std::size_t columns = 1 + m.groups.size();
        const BatchJob job = [&m](std::size_t, std::span<const double> x, std::span<double> outputs,
                                  const BatchStop&) {
            // Each thread reuses its own buffer across points and calls.
            thread_local std::vector<double> residuals;
            // The throw ends this point's job; below, any point whose status is not Done gets ok
            // false.
            if (!m.Run(x, residuals, outputs)) throw EMcmcError("escaped the observations");
            return JobEnd::Finished;
        };
        StopOnly observer(m.stop);
        BatchResult result = RunBatch(points, columns, job, observer, m.settings, m.group);
        // Sharing the result makes every rank fill out the same way for the same points.
        ShareWithEveryRank(result, m.group);
        // On a stop, out is left as it was and false is returned.
        if (result.stopped) return false;
        out.assign(points.Rows(), {});
        for (std::size_t r = 0; r < points.Rows(); ++r) {
            PointLikelihood& p = out[r];
            p.ok = result.status[r] == JobStatus::Done;
            if (!p.ok) continue;
            const std::span<const double> row = result.outputs.Row(r);
            p.known = row[0];
            p.ssr.assign(row.begin() + 1, row.end());
        }
        return true;
    };
}

}  // namespace simvane
