// Bayesian uncertainty of the model: the sampling plan, and the model's
// likelihood of the observations as the samplers (mcmc.h) see it.
//
// The sampling plan is a JSON file. Its factors are read as a calibration
// plan reads them (calibplan.h: the same keys, bounds, scales and refusals):
//
//   parameters       required: the factors and their bounds, as in a
//                    calibration plan; change_percent as there.
//   sampler          "ensemble" (the default) or "dram".
//   walkers          ensemble: the walkers (even, at least 4 and at least
//                    twice the factors; default the larger of 20 and
//                    2 factors + 2); dram: the independent chains (default 4).
//   iterations       default 2000; burn_in (default half the iterations) and
//                    thin (default 1): of the iterations after the burn-in,
//                    every thin-th is kept.
//   seed             whole number 0 .. 2^64 - 1 (default 1).
//   priors           optional, an object whose keys are factors of
//                    `parameters` (symbol or name) and whose values are
//                      {"distribution": "uniform"}      (the default)
//                      {"distribution": "normal", "mean": m, "sd": s}
//                      {"distribution": "lognormal", "meanlog": m, "sdlog": s}
//                    every prior cut to the factor's bounds.
//   solver, rtol, atol   the solver of the runs, as in a calibration plan.
//
// The likelihood is Gaussian: an observation with an sd contributes with
// that sd; the observations of a variable that come without sd share one
// error variance, sampled alongside the factors. A run that fails, or
// that compares fewer observations than a run to the stop time compares
// (it stopped computing an observed process, or ended early), has likelihood
// zero.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "calibplan.h"
#include "factors.h"
#include "mcmc.h"
#include "runoptions.h"

namespace simvane {

struct ModelData;
struct ObservationSet;

struct SamplingPlan {
    std::vector<SampledFactor> factors;  // in the plan's order, symbols as the catalogue's
    std::vector<FactorTarget> targets;
    McmcSettings settings;
    std::optional<SolverOptions> solver;  // when the plan chooses the solver
};

SamplingPlan ReadSamplingPlan(std::string_view json, const ModelData& md);
SamplingPlan ReadSamplingPlanFile(const std::string& fileName, const ModelData& md,
                                  const StopRequest& stopRequested = {});

// The plan's factors as a calibration's (for a calibration before the sampling).
std::vector<CalibrationFactor> CalibrationFactors(const std::vector<SampledFactor>& factors);

// The model's likelihood of the observations for a sampler. Each point of a
// batch is one run of the set-up (as the calibration's objective runs it,
// ModelObjective) with the targets set to the point's values; the batch goes
// to the batch engine (threads and, in a process group under MPI, every rank,
// each of which must call in step with the same points).
class ModelLikelihood {
public:
    // Raises ECalibrationError for a set-up whose rows cannot stay in memory
    // or a target outside the tables, EFileError for a missing driver file.
    // The group must outlive the likelihood.
    ModelLikelihood(const ModelData& setup, const ObservationSet& obs,
                    std::vector<FactorTarget> targets, BatchSettings settings,
                    const ProcessGroup& group, std::function<bool()> stopRequested = {});
    ModelLikelihood(const ModelData&, const ObservationSet&, std::vector<FactorTarget>,
                    BatchSettings, const ProcessGroup&&, std::function<bool()> = {}) = delete;
    ~ModelLikelihood();
    ModelLikelihood(const ModelLikelihood&) = delete;
    ModelLikelihood& operator=(const ModelLikelihood&) = delete;

    // The observations whose error variance is sampled, one group per variable.
    const std::vector<ErrorGroup>& Groups() const;
    // Runs the set-up once at these values (the start) and checks that the
    // run compares observations: raises EMcmcError when it fails or compares
    // none, or fewer than lie within the run's times.
    void CheckStart(std::span<const double> values);
    // The sampler's view; valid while this object lives.
    BatchLikelihood Function();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace simvane
