// The calibration plan: a JSON file that names the factors a calibration
// searches (parameters and initial states, by symbol or name) with their
// bounds and scale, and the method with its settings. Reading checks the
// whole plan against the model's catalogue and current values (the parameter
// file already read) before anything runs; every refusal is an EPlanError
// "plan: <field>: <what is wrong>".
//
// The plan, key by key (keys not listed here are refused):
//
//   method           "bobyqa" (one local search from the current values) or
//                    "multistart" (local searches from the best points of a
//                    seeded Latin hypercube sample of the bounds); required.
//   parameters       required, an object whose keys are parameters or initial
//                    states (symbol or name) and whose values give the bounds:
//                      [low, high]                         linear
//                      {"range": [low, high], "scale": "linear" | "log"}
//                      {"change_percent": 30, "scale": ...}  ±30 % of its value
//                      null or {}                          ±change_percent
//                    Every current value must lie within its bounds.
//   change_percent   the default ±percentage, above 0 and below 100 (default 50).
//   max_evaluations  the most evaluations of one local search (default 500).
//   tolerance        when a local search ends: a step that changes no factor
//                    by more than this share of its range, or the objective
//                    by less than this share of itself; above 0 and below 1
//                    (default 1e-6).
//   samples, starts  multistart: the sample's size (default 20) and how many
//                    of its best points start a local search (default 3).
//   seed             multistart: whole number 0 .. 2^64 - 1 (default 1).
//   correlation_threshold
//                    pairs of factors whose correlation's size exceeds it are
//                    flagged; above 0, at most 1 (default 0.95).
//   solver           the solver of the runs, "rk4" or "cvode" (default: the
//                    set-up's); with cvode, its relative and absolute
//                    tolerances rtol and atol (above 0, at most 1; defaults
//                    1e-6 and 1e-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration.h"
#include "runoptions.h"
#include "studyplan.h"

namespace simvane {

struct ModelData;

struct CalibrationPlan {
    // In the plan's order; each factor's start is its current value and its
    // symbol the catalogue's, whichever way the plan named it.
    std::vector<CalibrationFactor> factors;
    std::vector<FactorTarget> targets;    // where each factor goes
    CalibrationSettings settings;         // jobs left at 0 (every core)
    bool toleranceGiven = false;          // the plan sets the tolerance itself
    std::optional<SolverOptions> solver;  // when the plan chooses the solver
};

// How finely the runs resolve the objective: the share of itself by which it
// moves for the smallest changes of a factor, since the solver's step control
// answers them with steps of its own. Measured on the example forest near its
// best values: about 1e-4 to 1e-3 with rk4, and about 100 times rtol with
// cvode. A search cannot end on changes below it.
double ObjectiveNoise(const SolverOptions& solver);
// The warning for a plan whose own tolerance lies below the noise of the
// solver its runs use; empty when it does not.
std::string ToleranceWarning(const CalibrationPlan& plan, const SolverOptions& solver);

const char* CalibrationMethodName(CalibrationMethod method);

CalibrationPlan ReadCalibrationPlan(std::string_view json, const ModelData& md);
CalibrationPlan ReadCalibrationPlanFile(const std::string& fileName, const ModelData& md,
                                        const StopRequest& stopRequested = {});

}  // namespace simvane
