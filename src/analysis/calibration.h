// Calibration: the search for the factor values (parameters and initial
// states) that make a weighted least-squares objective smallest, and what the
// data say about the values found.
//
// The search knows nothing of the model. It sees an objective: a function from
// one value per factor to the objective's value and, when asked, the weighted
// residuals whose squares sum to it. An objective may fail (an arithmetic
// fault, an integrator error: any exception); a failed evaluation counts as a
// very bad value and the search goes on. So does an evaluation that uses fewer
// observations than the evaluation at the starting values did, since the run
// has then escaped part of the data.
//
// The local search is NLopt's BOBYQA, bounded, on the factors mapped to the
// unit interval (linearly, or linearly in the logarithm for a log scale).
// Multi-start evaluates a seeded Latin hypercube sample of the bounds on
// every worker thread and starts BOBYQA from the best points of it, the
// searches again spread over the workers. Whatever the threads do, the result
// (the best values, the trace, the counts) depends only on the objective, the
// factors and the settings; only the order of the progress reports varies.
//
// At the best values the Jacobian of the weighted residuals is taken by finite
// differences, and from it the approximate covariance of the estimates,
// s^2 (J'J)^-1 with s^2 = objective / (n - p) for n observations used and p
// factors: each factor's standard error and the correlations between factors.
// A pair whose correlation is near +1 or -1 is one the data cannot tell apart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "factors.h"
#include "stypes.h"

namespace simvane {

// A calibration that cannot start or cannot go on (the starting values fail,
// the factors or settings are out of order).
class ECalibrationError : public Exception {
    using Exception::Exception;
};

struct CalibrationFactor {
    std::string symbol;  // how reports name it
    double start = 0;    // the value the search starts from, within the bounds
    Range bounds;        // low < high; a log scale needs low > 0
};

// One evaluation's outcome.
struct ObjectivePoint {
    double value = 0;  // the objective
    int used = 0;      // the observations it used
};

// The objective as one worker thread sees it: each worker makes its own
// (through the factory) and is the only one to call it.
class CalibrationObjective {
public:
    virtual ~CalibrationObjective() = default;
    // The objective at x, one value per factor in the factors' order. When
    // residuals is given it receives the weighted residuals, whose squares
    // sum to the value; their number and order must not depend on x (an
    // observation left out has a residual of 0). Any exception is a failure.
    virtual ObjectivePoint Evaluate(std::span<const double> x, std::vector<double>* residuals) = 0;
};

using ObjectiveFactory = std::function<std::unique_ptr<CalibrationObjective>()>;

enum class CalibrationMethod : std::uint8_t { Bobyqa, MultiStart };

struct CalibrationSettings {
    CalibrationMethod method = CalibrationMethod::Bobyqa;
    // The most evaluations of one local search.
    int maxEvaluations = 500;
    // A local search ends when a step changes no factor by more than this
    // share of its range (in its scale), or the objective by less than
    // this share of itself.
    double tolerance = 1e-6;
    // Multi-start: the size of the sample and how many of its best points
    // start a local search.
    int samples = 20;
    int starts = 3;
    std::uint64_t seed = 1;
    // Worker threads; 0 takes one per core.
    int jobs = 0;
    // Pairs whose correlation's size exceeds this are flagged.
    double correlationThreshold = 0.95;
};

struct CalibrationProgress {
    int evaluations = 0;  // so far, the failed included
    int failures = 0;
    double best = 0;  // the best objective so far
    std::span<const double> bestValues;
};

// Told about the search while it runs; both calls come from the worker
// threads, Progress from one at a time.
class CalibrationObserver {
public:
    virtual ~CalibrationObserver() = default;
    // After every evaluation of the search.
    virtual void Progress(const CalibrationProgress&) {}
    // Asked before every evaluation: true ends the search, keeping the best so far.
    virtual bool StopRequested() { return false; }
};

struct TracePoint {
    double value = 0;  // the objective; NaN for a failed evaluation
    double best = 0;   // the best objective up to and including this one
};

struct CorrelatedPair {
    int first = 0;  // factor indices, first < second
    int second = 0;
    double r = 0;
};

// The spread of the estimates, from the Jacobian at the best values. A factor
// the residuals do not depend on has an infinite standard error and NaN
// correlations; with no more observations than factors the standard errors
// are NaN (the correlations do not depend on s^2).
struct Uncertainty {
    std::vector<double> standardErrors;
    std::vector<double> correlation;  // factors × factors, row by row
    std::vector<CorrelatedPair> flagged;
    double Correlation(int i, int j) const {
        return correlation[static_cast<std::size_t>(i) * standardErrors.size() +
                           static_cast<std::size_t>(j)];
    }
};

// Where a best value lies in its factor's bounds.
enum class BoundSide : std::uint8_t { Within, Lower, Upper };

struct CalibrationResult {
    std::vector<double> values;  // the best factor values
    // Per factor: a best value on a bound (nearer to it than the Jacobian's
    // step, 0.1 % of the value) is where the search met the limit, not where
    // the data put it; its standard error means little there.
    std::vector<BoundSide> atBound;
    double objective = 0;  // there
    int used = 0;          // the observations used there
    double startObjective = 0;
    int evaluations = 0;  // of the search (the Jacobian's are not counted)
    int failures = 0;
    bool cancelled = false;
    // Every evaluation of the search in a fixed order: the starting values,
    // then (multi-start) the sample in its order, then each local search in
    // turn. Its length is `evaluations`.
    std::vector<TracePoint> trace;
    // Not computed (empty) when the search was cancelled.
    Uncertainty uncertainty;
};

// Runs a calibration. Raises ECalibrationError when the factors or settings
// are out of order or the starting values fail; the objectives' own failures
// are counted, never raised.
CalibrationResult Calibrate(const ObjectiveFactory& factory,
                            const std::vector<CalibrationFactor>& factors,
                            const CalibrationSettings& settings, CalibrationObserver& observer);
CalibrationResult Calibrate(const ObjectiveFactory& factory,
                            const std::vector<CalibrationFactor>& factors,
                            const CalibrationSettings& settings);

// The uncertainty from a Jacobian of n rows (residuals) by p columns
// (factors), row by row, the objective there and the number of observations
// used; pairs above the threshold are flagged.
Uncertainty EstimateUncertainty(std::span<const double> jacobian, int rows, int factors,
                                double objective, int used, double threshold);

// ---------------------------------------------------------------------------
// The model as the objective.

struct ModelData;
class ResultsStore;
class RunObserver;
struct ObservationSet;

// Writes the set-up's parameter file with the values applied and the
// objective as its Total Residual, as every parameter file is written (a
// failed write leaves any file of that name as it was). The set-up itself is
// not changed.
void WriteCalibratedParamFile(const ModelData& setup, const std::vector<FactorTarget>& targets,
                              std::span<const double> values, double objective,
                              const std::string& fileName);

// Refuses (ECalibrationError) a set-up whose run would have to write rows to
// a file: one that writes and purges its rows every so often, or one that
// would store more rows than the results table holds.
void CheckRowsStayInMemory(const ModelData& setup);

// The model as a calibration's objective. Each objective the factory makes
// holds its own copy of the set-up (the model data as the Run button would
// start from: parameter file read, driver file named, times and run options
// set); an evaluation sets the targets to the candidate values, runs
// in memory, and measures the stored rows against the observations
// (FitObjective, residuals included). The objective's weights are settled by
// the first evaluation of any objective the factory makes (a calibration's
// evaluation at the starting values, which runs alone): they come from the
// observations that its run covers. Raises ECalibrationError for a set-up
// that cannot keep its rows in memory or a target outside the tables, and
// EFileError for a missing driver file; observations the objective refuses
// (EObservationsError) fail that first evaluation.
ObjectiveFactory ModelObjective(const ModelData& setup, const ObservationSet& obs,
                                std::vector<FactorTarget> targets);

}  // namespace simvane
