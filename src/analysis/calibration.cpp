#include "calibration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <nlopt.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "fileio.h"
#include "modeldata.h"
#include "observations.h"
#include "results.h"
#include "runcontrol.h"
#include "sensitivity.h"

namespace simvane {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// A failed evaluation counts as this many times the objective at the
// starting values (at least this much): worse than anything the search is
// likely to meet, yet finite, so that BOBYQA's quadratic models stay usable.
constexpr double FailedFactor = 1e3;

// The finite-difference step of the Jacobian, as a share of the value (or of
// the range for a value of 0). Large enough to rise above the integrator's
// error control, which makes the model's values move in small jumps: with
// RK4 the objective moves by up to about 1e-3 of itself for changes of a
// factor of 1e-12, so a step near the rounding limit would measure those
// jumps; 1e-3 of the value keeps the slope well above them while the model
// stays close to straight over the step.
constexpr double JacobianStep = 1e-3;

double JacobianStepAt(double x, const Range& b) {
    return JacobianStep * (x != 0 ? std::fabs(x) : b.high - b.low);
}

// BOBYQA's first trust region, as a share of each factor's range.
constexpr double InitialStep = 0.1;

// ---------------------------------------------------------------------------
// Worker threads, kept to this one place.

int WorkerCount(int jobs) {
    if (jobs > 0) return jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

// Runs task(worker, item) for every item 0..count-1 on `workers` threads
// (worker w is one thread, so it may use the w-th of anything without a
// lock). One worker runs on the calling thread. The first exception a task
// lets out is raised once every thread has finished.
template <class Task>
void ParallelFor(int workers, int count, const Task& task) {
    workers = std::max(1, std::min(workers, count));
    std::atomic<int> next{0};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto work = [&](int worker) {
        for (int item = next++; item < count; item = next++) {
            try {
                task(worker, item);
            } catch (...) {
                const std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w) threads.emplace_back(work, w);
    work(0);
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------
// The unit interval of a factor.

double ToUnit(const Range& range, double x) {
    double u = 0;
    if (range.scale == Scale::Log) {
        const double lo = std::log(range.low);
        u = (std::log(x) - lo) / (std::log(range.high) - lo);
    } else {
        u = (x - range.low) / (range.high - range.low);
    }
    return std::clamp(u, 0.0, 1.0);
}

void CheckFactors(const std::vector<CalibrationFactor>& factors) {
    if (factors.empty()) throw ECalibrationError("A calibration needs at least one factor");
    for (const CalibrationFactor& f : factors) {
        const Range& b = f.bounds;
        if (!(std::isfinite(b.low) && std::isfinite(b.high) && b.low < b.high))
            throw ECalibrationError(f.symbol + ": the lower bound must be below the upper bound");
        if (b.scale == Scale::Log && !(b.low > 0))
            throw ECalibrationError(f.symbol + ": a log scale needs a lower bound above 0");
        if (!(f.start >= b.low && f.start <= b.high))
            throw ECalibrationError(f.symbol + ": the starting value lies outside the bounds");
    }
}

void CheckSettings(const CalibrationSettings& s) {
    if (s.maxEvaluations < 1)
        throw ECalibrationError("The most evaluations of a search must be at least 1");
    if (!(s.tolerance > 0 && s.tolerance < 1))
        throw ECalibrationError("The tolerance must lie above 0 and below 1");
    if (s.jobs < 0) throw ECalibrationError("The number of jobs must not be negative");
    if (!(s.correlationThreshold > 0 && s.correlationThreshold <= 1))
        throw ECalibrationError("The correlation threshold must lie above 0 and at most 1");
    if (s.method == CalibrationMethod::MultiStart) {
        if (s.samples < 1) throw ECalibrationError("A multi-start needs at least 1 sample");
        if (s.starts < 1 || s.starts > s.samples)
            throw ECalibrationError("A multi-start needs from 1 to `samples` starts");
    }
}

// ---------------------------------------------------------------------------
// The search.

// The evaluations of one phase (the start, the sample, one local search) in
// the order that phase made them, and the first of its best.
struct Segment {
    std::vector<double> values;  // NaN for a failed evaluation
    double best = Infinity;
    std::vector<double> bestValues;
};

class Search {
public:
    Search(const ObjectiveFactory& factory, const std::vector<CalibrationFactor>& factors,
           const CalibrationSettings& settings, CalibrationObserver& observer)
        : factors_(factors), settings_(settings), observer_(observer) {
        const int workers = WorkerCount(settings.jobs);
        for (int w = 0; w < workers; ++w) objectives_.push_back(factory());
    }

    CalibrationResult Run();

private:
    int Workers() const { return static_cast<int>(objectives_.size()); }
    std::size_t Count() const { return factors_.size(); }

    void EvaluateStart(Segment& start);
    // The objective at x for the search: its value, or the failure value.
    double Evaluate(int worker, std::span<const double> x, Segment& segment);
    void Report(bool ok, double value, std::span<const double> x);
    Segment LocalSearch(int worker, std::span<const double> from);
    std::vector<Segment> MultiStart(std::span<const double> start, Segment& sample);
    Uncertainty EstimateAt(std::span<const double> best, double objective, int& used);

    const std::vector<CalibrationFactor>& factors_;
    const CalibrationSettings& settings_;
    CalibrationObserver& observer_;
    std::vector<std::unique_ptr<CalibrationObjective>> objectives_;

    int startUsed_ = 0;
    double failedValue_ = 0;
    std::atomic<bool> stop_{false};

    // What the progress reports show, in the order the threads finish.
    std::mutex progressMutex_;
    int evaluations_ = 0;
    int failures_ = 0;
    double liveBest_ = Infinity;
    std::vector<double> liveBestValues_;
};

void Search::Report(bool ok, double value, std::span<const double> x) {
    const std::lock_guard lock(progressMutex_);
    ++evaluations_;
    if (!ok) ++failures_;
    if (ok && value < liveBest_) {
        liveBest_ = value;
        liveBestValues_.assign(x.begin(), x.end());
    }
    CalibrationProgress progress;
    progress.evaluations = evaluations_;
    progress.failures = failures_;
    progress.best = liveBest_;
    progress.bestValues = liveBestValues_;
    observer_.Progress(progress);
}

void Search::EvaluateStart(Segment& start) {
    std::vector<double> x;
    for (const CalibrationFactor& f : factors_) x.push_back(f.start);
    ObjectivePoint p;
    try {
        p = objectives_[0]->Evaluate(x, nullptr);
    } catch (const std::exception& e) {
        throw ECalibrationError(std::string("The objective fails at the starting values: ") +
                                e.what());
    }
    if (!std::isfinite(p.value))
        throw ECalibrationError("The objective is not a finite number at the starting values");
    if (p.used < 1)
        throw ECalibrationError(
            "The objective uses no observation at the starting values: none lies within the "
            "run's times");
    startUsed_ = p.used;
    failedValue_ = FailedFactor * std::max(std::fabs(p.value), 1.0);
    start.values.push_back(p.value);
    start.best = p.value;
    start.bestValues = x;
    Report(true, p.value, x);
}

double Search::Evaluate(int worker, std::span<const double> x, Segment& segment) {
    bool ok = false;
    double value = NaN;
    try {
        const ObjectivePoint p =
            objectives_[static_cast<std::size_t>(worker)]->Evaluate(x, nullptr);
        value = p.value;
        ok = std::isfinite(value) && p.used >= startUsed_;
    } catch (...) {
        ok = false;
    }
    segment.values.push_back(ok ? value : NaN);
    if (ok && value < segment.best) {
        segment.best = value;
        segment.bestValues.assign(x.begin(), x.end());
    }
    Report(ok, value, x);
    return ok ? value : failedValue_;
}

Segment Search::LocalSearch(int worker, std::span<const double> from) {
    Segment segment;
    const auto n = static_cast<unsigned>(Count());
    nlopt::opt opt(nlopt::LN_BOBYQA, n);
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    opt.set_xtol_abs(settings_.tolerance);
    opt.set_ftol_rel(settings_.tolerance);
    opt.set_maxeval(settings_.maxEvaluations);
    opt.set_initial_step(InitialStep);

    std::vector<double> u(n);
    for (std::size_t j = 0; j < n; ++j) u[j] = ToUnit(factors_[j].bounds, from[j]);

    struct Context {
        Search* search;
        int worker;
        Segment* segment;
        nlopt::opt* opt;
        std::vector<double> x;
    } context{this, worker, &segment, &opt, std::vector<double>(n)};

    opt.set_min_objective(
        [](const std::vector<double>& unit, std::vector<double>&, void* data) -> double {
            auto& c = *static_cast<Context*>(data);
            Search& s = *c.search;
            if (s.stop_ || s.observer_.StopRequested()) {
                s.stop_ = true;
                c.opt->force_stop();
                return s.failedValue_;
            }
            for (std::size_t j = 0; j < unit.size(); ++j)
                c.x[j] = FromUnit(s.factors_[j].bounds, unit[j]);
            return s.Evaluate(c.worker, c.x, *c.segment);
        },
        &context);

    double f = 0;
    try {
        opt.optimize(u, f);
    } catch (const nlopt::forced_stop&) {
        // Cancelled: the evaluations made so far stand.
    } catch (const nlopt::roundoff_limited&) {
        // The objective's own rounding ended the search; what it found stands.
    }
    return segment;
}

std::vector<Segment> Search::MultiStart(std::span<const double> start, Segment& sample) {
    std::vector<Range> ranges;
    for (const CalibrationFactor& f : factors_) ranges.push_back(f.bounds);
    const LhsDesign design = LatinHypercube(ranges, settings_.samples, settings_.seed);

    // Every sample point in its own segment, so that the trace keeps the
    // sample's order whichever thread finishes first.
    std::vector<Segment> points(static_cast<std::size_t>(settings_.samples));
    ParallelFor(Workers(), settings_.samples, [&](int worker, int i) {
        if (stop_ || observer_.StopRequested()) {
            stop_ = true;
            return;
        }
        const auto row = design.values.Row(static_cast<std::size_t>(i));
        Evaluate(worker, row, points[static_cast<std::size_t>(i)]);
    });

    std::vector<int> order;
    for (int i = 0; i < settings_.samples; ++i) {
        const Segment& p = points[static_cast<std::size_t>(i)];
        sample.values.insert(sample.values.end(), p.values.begin(), p.values.end());
        if (std::isfinite(p.best)) order.push_back(i);
        // The sample's own best stands for it in the result, so that a search
        // cancelled before any local search keeps the best point so far.
        if (p.best < sample.best) {
            sample.best = p.best;
            sample.bestValues = p.bestValues;
        }
    }
    // The best points first; among equal values the earlier in the sample.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return points[static_cast<std::size_t>(a)].best < points[static_cast<std::size_t>(b)].best;
    });
    if (order.size() > static_cast<std::size_t>(settings_.starts))
        order.resize(static_cast<std::size_t>(settings_.starts));

    std::vector<std::vector<double>> starts;
    for (const int i : order) starts.push_back(points[static_cast<std::size_t>(i)].bestValues);
    // Without a single usable sample point the search starts where it stands.
    if (starts.empty()) starts.emplace_back(start.begin(), start.end());

    std::vector<Segment> searches(starts.size());
    if (stop_) return {};
    ParallelFor(Workers(), static_cast<int>(starts.size()), [&](int worker, int k) {
        searches[static_cast<std::size_t>(k)] =
            LocalSearch(worker, starts[static_cast<std::size_t>(k)]);
    });
    return searches;
}

// The Jacobian of the weighted residuals at the best values, column by
// column, by central differences (one-sided at a bound), and what it says.
Uncertainty Search::EstimateAt(std::span<const double> best, double objective, int& used) {
    const std::size_t p = Count();
    std::vector<double> r0;
    try {
        used = objectives_[0]->Evaluate(best, &r0).used;
    } catch (...) {
        used = 0;
        return EstimateUncertainty({}, 0, static_cast<int>(p), objective, 0,
                                   settings_.correlationThreshold);
    }
    const std::size_t rows = r0.size();
    std::vector<double> jacobian(rows * p, NaN);

    ParallelFor(Workers(), static_cast<int>(p), [&](int worker, int jIndex) {
        const auto j = static_cast<std::size_t>(jIndex);
        const Range& b = factors_[j].bounds;
        const double x = best[j];
        double h = JacobianStepAt(x, b);
        h = std::min(h, std::max(b.high - x, x - b.low));
        const bool up = x + h <= b.high;
        const bool down = x - h >= b.low;

        std::vector<double> point(best.begin(), best.end());
        std::vector<double> rPlus, rMinus;
        CalibrationObjective& evaluator = *objectives_[static_cast<std::size_t>(worker)];
        auto residualsAt = [&](double value, std::vector<double>& r) {
            point[j] = value;
            const ObjectivePoint at = evaluator.Evaluate(point, &r);
            return at.used == used && r.size() == rows && std::isfinite(at.value);
        };
        try {
            double lowX = x, highX = x;
            bool ok = true;
            if (up) {
                highX = x + h;
                ok = residualsAt(highX, rPlus);
            } else {
                rPlus = r0;
            }
            if (ok && down) {
                lowX = x - h;
                ok = residualsAt(lowX, rMinus);
            } else {
                rMinus = r0;
            }
            if (!ok || highX == lowX) return;
            for (std::size_t i = 0; i < rows; ++i)
                jacobian[i * p + j] = (rPlus[i] - rMinus[i]) / (highX - lowX);
        } catch (...) {
            // A failing neighbour leaves this column unknown.
        }
    });
    return EstimateUncertainty(jacobian, static_cast<int>(rows), static_cast<int>(p), objective,
                               used, settings_.correlationThreshold);
}

CalibrationResult Search::Run() {
    std::vector<Segment> segments(1);
    EvaluateStart(segments[0]);
    if (settings_.method == CalibrationMethod::Bobyqa) {
        segments.push_back(LocalSearch(0, segments[0].bestValues));
    } else {
        Segment sample;
        std::vector<Segment> searches = MultiStart(segments[0].bestValues, sample);
        segments.push_back(std::move(sample));
        for (Segment& s : searches) segments.push_back(std::move(s));
    }

    CalibrationResult result;
    result.startObjective = segments[0].best;
    result.objective = Infinity;
    const std::vector<double>* bestValues = &segments[0].bestValues;
    double best = Infinity;
    for (const Segment& s : segments) {
        for (const double v : s.values) {
            if (!std::isfinite(v)) ++result.failures;
            if (v < best) best = v;
            result.trace.push_back({v, best});
        }
        // A later phase wins only with a smaller value, so among equal bests
        // the first in the trace's order stands.
        if (s.best < result.objective) {
            result.objective = s.best;
            bestValues = &s.bestValues;
        }
    }
    result.values = *bestValues;
    result.evaluations = static_cast<int>(result.trace.size());
    result.cancelled = stop_;
    if (!result.cancelled)
        result.uncertainty = EstimateAt(result.values, result.objective, result.used);
    return result;
}

// ---------------------------------------------------------------------------
// Eigenvalues of a small symmetric matrix (cyclic Jacobi rotations).

void SymmetricEigen(std::vector<double>& a, int n, std::vector<double>& vectors) {
    auto at = [n](std::vector<double>& m, int i, int j) -> double& {
        return m[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
                 static_cast<std::size_t>(j)];
    };
    vectors.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) at(vectors, i, i) = 1;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) off += at(a, i, j) * at(a, i, j);
        if (off == 0) return;
        for (int p = 0; p < n; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const double apq = at(a, p, q);
                if (apq == 0) continue;
                const double theta = (at(a, q, q) - at(a, p, p)) / (2 * apq);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1);
                const double s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = at(a, k, p);
                    const double akq = at(a, k, q);
                    at(a, k, p) = c * akp - s * akq;
                    at(a, k, q) = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = at(a, p, k);
                    const double aqk = at(a, q, k);
                    at(a, p, k) = c * apk - s * aqk;
                    at(a, q, k) = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = at(vectors, k, p);
                    const double vkq = at(vectors, k, q);
                    at(vectors, k, p) = c * vkp - s * vkq;
                    at(vectors, k, q) = s * vkp + c * vkq;
                }
            }
        }
    }
}

}  // namespace

Uncertainty EstimateUncertainty(std::span<const double> jacobian, int rows, int factors,
                                double objective, int used, double threshold) {
    const auto p = static_cast<std::size_t>(factors);
    const auto m = static_cast<std::size_t>(rows);
    Uncertainty u;
    u.standardErrors.assign(p, NaN);
    u.correlation.assign(p * p, NaN);
    if (jacobian.size() != m * p) return u;

    // The columns that can take part: known, and not all zero. Each is
    // scaled to length 1, so that factors of very different sizes meet in a
    // matrix of modest condition.
    std::vector<std::size_t> kept;
    std::vector<double> norm(p, 0);
    for (std::size_t j = 0; j < p; ++j) {
        double ss = 0;
        bool known = true;
        for (std::size_t i = 0; i < m; ++i) {
            const double v = jacobian[i * p + j];
            known = known && std::isfinite(v);
            ss += v * v;
        }
        if (!known) continue;
        norm[j] = std::sqrt(ss);
        if (norm[j] > 0) {
            kept.push_back(j);
            u.correlation[j * p + j] = 1;
        } else {
            u.standardErrors[j] = Infinity;
        }
    }
    const int k = static_cast<int>(kept.size());
    const auto kk = kept.size();
    if (k == 0) return u;

    // C = D^-1 J'J D^-1 over the kept columns, and its (pseudo-)inverse.
    std::vector<double> c(kk * kk, 0);
    for (std::size_t a = 0; a < kk; ++a)
        for (std::size_t b = a; b < kk; ++b) {
            double s = 0;
            for (std::size_t i = 0; i < m; ++i)
                s += jacobian[i * p + kept[a]] * jacobian[i * p + kept[b]];
            c[a * kk + b] = c[b * kk + a] = s / (norm[kept[a]] * norm[kept[b]]);
        }
    std::vector<double> vectors;
    SymmetricEigen(c, k, vectors);
    double largest = 0;
    for (std::size_t e = 0; e < kk; ++e) largest = std::max(largest, c[e * kk + e]);
    std::vector<double> inverse(kk * kk, 0);
    std::vector<bool> unbounded(kk, false);
    for (std::size_t e = 0; e < kk; ++e) {
        const double lambda = c[e * kk + e];
        if (!(lambda > 1e-13 * largest)) {
            // A direction the data do not see: every factor in it is unbounded.
            for (std::size_t a = 0; a < kk; ++a)
                if (std::fabs(vectors[a * kk + e]) > 1e-6) unbounded[a] = true;
            continue;
        }
        for (std::size_t a = 0; a < kk; ++a)
            for (std::size_t b = 0; b < kk; ++b)
                inverse[a * kk + b] += vectors[a * kk + e] * vectors[b * kk + e] / lambda;
    }

    const double s2 = used > factors ? objective / static_cast<double>(used - factors) : NaN;
    for (std::size_t a = 0; a < kk; ++a) {
        const std::size_t j = kept[a];
        u.standardErrors[j] =
            unbounded[a] ? Infinity : std::sqrt(s2 * inverse[a * kk + a]) / norm[j];
        for (std::size_t b = 0; b < kk; ++b) {
            if (a == b) continue;
            const double denom = std::sqrt(inverse[a * kk + a] * inverse[b * kk + b]);
            u.correlation[j * p + kept[b]] =
                denom > 0 ? std::clamp(inverse[a * kk + b] / denom, -1.0, 1.0) : NaN;
        }
    }
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = a + 1; b < p; ++b) {
            const double r = u.correlation[a * p + b];
            if (std::fabs(r) > threshold)
                u.flagged.push_back({static_cast<int>(a), static_cast<int>(b), r});
        }
    return u;
}

CalibrationResult Calibrate(const ObjectiveFactory& factory,
                            const std::vector<CalibrationFactor>& factors,
                            const CalibrationSettings& settings, CalibrationObserver& observer) {
    CheckFactors(factors);
    CheckSettings(settings);
    Search search(factory, factors, settings, observer);
    CalibrationResult result = search.Run();
    // Nearer a bound than the Jacobian's step is on it: the search's noise
    // can leave it a hair inside, and the step would cross it.
    for (std::size_t k = 0; k < factors.size(); ++k) {
        const Range& b = factors[k].bounds;
        const double v = result.values[k];
        const double h = JacobianStepAt(v, b);
        const double below = v - b.low, above = b.high - v;
        result.atBound.push_back(std::min(below, above) >= h ? BoundSide::Within
                                 : below <= above            ? BoundSide::Lower
                                                             : BoundSide::Upper);
    }
    return result;
}

CalibrationResult Calibrate(const ObjectiveFactory& factory,
                            const std::vector<CalibrationFactor>& factors,
                            const CalibrationSettings& settings) {
    CalibrationObserver quiet;
    return Calibrate(factory, factors, settings, quiet);
}

// ---------------------------------------------------------------------------
// The model as the objective.

void WriteCalibratedParamFile(const ModelData& setup, const std::vector<FactorTarget>& targets,
                              std::span<const double> values, double objective,
                              const std::string& fileName) {
    ModelData md;
    CopyRunSetup(setup, md);
    ApplyFactorValues(md, targets, values);
    WriteParamFile(md, fileName, md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat,
                   objective);
}

void CheckRowsStayInMemory(const ModelData& setup) {
    const TRunOptions& ro = setup.options.RunOptions;
    if (ro.WriteEvery != 0)
        throw ECalibrationError(
            "A run for a fit keeps its rows in memory; writing them to the file every so often "
            "is not available");
    if (!(ro.Time_step > 0)) return;  // the run itself refuses it
    const double rows = ResultsStore().EstimatedRows(setup);
    if (rows > MaxDataRows)
        throw ECalibrationError("A run for a fit keeps its rows in memory, at most " +
                                std::to_string(MaxDataRows) + "; this run would store up to " +
                                std::to_string(static_cast<long long>(rows)) +
                                ". Choose a larger output step or a shorter run");
}

namespace {

// The objective's weights come from the observations that the first run of
// the calibration (the one at the starting values, which runs alone before
// any other) covers; every objective of the factory then shares them.
class SharedFit {
public:
    explicit SharedFit(ObservationSet obs) : obs_(std::move(obs)) {}

    const ObservationSet& Observations() const { return obs_; }
    // The objective, settled by the rows of the first run that gets this far.
    const FitObjective& Settle(const ModelTrack& run) {
        std::call_once(once_, [&] { fit_.emplace(obs_, run); });
        return *fit_;
    }

private:
    ObservationSet obs_;
    std::once_flag once_;
    std::optional<FitObjective> fit_;
};

class ModelRunObjective : public CalibrationObjective {
public:
    ModelRunObjective(const ModelData& setup, std::shared_ptr<SharedFit> fit,
                      const std::vector<FactorTarget>& targets)
        : fit_(std::move(fit)),
          targets_(targets),
          track_(MakeFitTrack(fit_->Observations(), true)) {
        CopyRunSetup(setup, md_);
        results_.Layout(md_);
        start_ = md_.stat;
        startTimes_[0] = md_.time_start;
        startTimes_[1] = md_.time_stop;
        options_ = md_.options.RunOptions;
    }

    ObjectivePoint Evaluate(std::span<const double> x, std::vector<double>* residuals) override {
        // Back to the set-up: a run leaves its final states, may move the stop
        // time (steady state) and counts in the run options.
        for (int i = 1; i <= md_.ModelDef.numstate; ++i) md_.stat[i].value = start_[i].value;
        md_.time_start = startTimes_[0];
        md_.time_stop = startTimes_[1];
        md_.options.RunOptions = options_;
        ApplyFactorValues(md_, targets_, x);
        RunInMemory(md_, results_);
        track_.FillFromResults(results_);
        const ObjectiveValue v = fit_->Settle(track_).Evaluate(track_, residuals);
        return {v.value, v.used};
    }

private:
    std::shared_ptr<SharedFit> fit_;
    std::vector<FactorTarget> targets_;
    ModelTrack track_;
    ModelData md_;
    ResultsStore results_;
    statearray start_;
    double startTimes_[2] = {0, 0};
    TRunOptions options_;
};

}  // namespace

ObjectiveFactory ModelObjective(const ModelData& setup, const ObservationSet& obs,
                                std::vector<FactorTarget> targets) {
    CheckRowsStayInMemory(setup);
    for (const FactorTarget& t : targets) {
        const bool state = t.kind == TVarType::vtState;
        const int count = state ? setup.ModelDef.numstate : setup.ModelDef.numparam;
        if ((!state && t.kind != TVarType::vtParameter) || t.index < 1 || t.index > count)
            throw ECalibrationError(
                "A factor must be a parameter or an initial state of the model");
    }
    if (!setup.DriverMemory && !FileExists(setup.DriverFilename))
        throw EFileError(msg::DriverMissing);
    auto snapshot = std::make_shared<ModelData>();
    CopyRunSetup(setup, *snapshot);
    auto fit = std::make_shared<SharedFit>(obs);
    return [snapshot, fit, targets = std::move(targets)] {
        return std::make_unique<ModelRunObjective>(*snapshot, fit, targets);
    };
}

}  // namespace simvane
