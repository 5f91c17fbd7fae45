// Predictive bands: the model run for many draws of its factors (posterior
// draws of a sampling, or a Latin hypercube sample of a study plan for the
// prior's uncertainty), and for every output column and stored time the
// 2.5, 25, 50, 75 and 97.5 % quantiles of the values the runs give there.
//
// Each run keeps only its stored values (no output file, no results table
// kept after the run); the values of every run are kept per cell, so the
// quantiles are exact (linear between order statistics, Quantile). That
// takes draws × rows × columns × 8 bytes: a band set that would take more
// than MaxBandBytes is refused before anything runs.
//
// And the chains files of a sampling: the tidy chains
// "chain,iteration,<columns…>,log_posterior" and the summary
// "factor,mean,sd,q2.5,q50,q97.5,rhat,ess", written whole through a
// temporary file, numbers with 17 significant digits and a full stop.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "batch.h"
#include "factors.h"
#include "mcmc.h"

namespace simvane {

struct ModelData;
struct StudyPlan;

inline constexpr double BandProbabilities[] = {0.025, 0.25, 0.5, 0.75, 0.975};
inline constexpr std::uint64_t MaxBandBytes = std::uint64_t{2} << 30;

struct PredictiveBands {
    std::vector<double> times;           // the stored rows' times, as the output file has them
    std::vector<std::string> variables;  // the output columns' names, as its header has them
    // One row per time and variable (time by time, variables in column
    // order), one column per probability of BandProbabilities; NaN where
    // no run gave a value.
    RunMatrix quantiles;
    std::size_t draws = 0;   // runs asked for
    std::size_t failed = 0;  // runs that failed (or stored other times)
    std::size_t notRun = 0;  // runs a stop left out
    bool stopped = false;
};

// Runs the set-up once at its own values (the rows' times and names; its
// error raises), then once per row of `draws` (the targets set to the row's
// values) over the batch engine, and takes the quantiles over the runs that
// completed. Raises ECalibrationError for a set-up whose rows do not stay in
// memory and for bands above MaxBandBytes. Under MPI every rank calls it
// alike and the root's result holds the bands.
PredictiveBands RunBands(const ModelData& setup, const std::vector<FactorTarget>& targets,
                         const RunMatrix& draws, BatchObserver& observer,
                         const BatchSettings& settings = {},
                         const ProcessGroup& group = ProcessGroup());

// "time,variable,q2.5,q25,q50,q75,q97.5".
void WriteBands(const std::string& fileName, const PredictiveBands& bands);

// The rows of one variable (an output column's name) in a bands file, in the
// file's order; an empty cell (no run gave a value) reads as NaN. A file that
// is not a bands file, or holds no row of the variable, raises EFileError
// naming the file (and the line).
struct VariableBands {
    std::vector<double> times;
    std::vector<std::array<double, 5>> quantiles;  // as BandProbabilities
};
VariableBands ReadBands(const std::string& fileName, const std::string& variable);

// ---------------------------------------------------------------------------
// Chains files.

void WriteChains(const std::string& fileName, const McmcChains& chains);
void WriteChainSummary(const std::string& fileName, const std::vector<ColumnSummary>& summaries);
// CHAINS.csv gives CHAINS.summary.csv.
std::string ChainSummaryFileName(const std::string& chainsFileName);

// The factors' draws of a chains file: the columns between "iteration" and
// "log_posterior" that are not error sds ("sd(...)"), by their header names,
// and every line's values. A file that is not a chains file raises EFileError
// naming its line.
struct ChainDraws {
    std::vector<std::string> factors;
    RunMatrix values;  // one row per line of the file
};
ChainDraws ReadChains(const std::string& fileName);

// `count` rows spread evenly over the draws (all of them when there are fewer).
RunMatrix SpreadDraws(const RunMatrix& draws, std::size_t count);

// The runs' targets of the factors that chains name, each a parameter or an
// initial state by symbol or name. Any other name raises EFileError: "The
// chains file FILE names XX, which is no parameter or initial state", or, for
// chains held in memory (fileName empty), "The chains name XX, ...".
std::vector<FactorTarget> ChainTargets(const ModelData& md, const std::vector<std::string>& factors,
                                       const std::string& fileName);

// The draws of the prior that a study plan of method lhs gives: its factors'
// targets and its Latin hypercube (plan.samples rows drawn with plan.seed).
// A plan of another method raises EPlanError.
struct PlanDraws {
    std::vector<FactorTarget> targets;
    RunMatrix values;
};
PlanDraws LatinHypercubeDraws(const StudyPlan& plan);

}  // namespace simvane
