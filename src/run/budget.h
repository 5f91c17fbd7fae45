// Where a run's carbon, nitrogen and phosphorus went: the mass balance of each
// element over the whole system, the flux budget of every pool over a period,
// and the accounting that gathers them while a run steps.
//
// Every flux between the pools, into the system and out of it is integrated
// with the integrator's own stage weights over its accepted steps, so the
// balance closes to rounding error. Whatever the run does to the states
// outside the equations (forcing, the model's corrections, periodic resets,
// states held constant) is a term of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "equations.h"
#include "integrator.h"
#include "runcontrol.h"

namespace simvane {

enum class Element : std::uint8_t { Carbon, Nitrogen, Phosphorus };
inline constexpr int NumElements = 3;
inline constexpr std::array<Element, NumElements> AllElements{Element::Carbon, Element::Nitrogen,
                                                              Element::Phosphorus};
// "carbon", "nitrogen", "phosphorus".
const char* ElementName(Element e);
// "C", "N", "P".
const char* ElementSymbol(Element e);

// Outside the system, as the end of a flux.
inline constexpr int Outside = 0;

// One flux of matter: an element moving from one pool to another, into the
// system or out of it. Pools are state indices (1-based); Outside is 0.
struct BudgetFlux {
    const char* symbol;  // the process, or the driver term, that moves it
    const char* name;
    Element element;
    int from;
    int to;
};

// Every flux of the equations, by element: the one classification of which
// processes are inputs, outputs or transfers between pools.
inline constexpr int NumBudgetFlux = 33;
std::span<const BudgetFlux> BudgetFluxes();
// The pools (state indices) that hold an element; the efforts hold none.
std::span<const int> ElementPools(Element e);
// A pool's state symbol, "outside" for Outside.
const char* PoolSymbol(int pool);
// The element a state holds; false for the efforts.
bool PoolElement(int state, Element& e);

using FluxValues = std::array<double, NumBudgetFlux>;
// The fluxes of one evaluation, from its drivers d[0..17], its model
// processes processes[0..54] (catalogue order) and the parameters.
void EvaluateFluxes(const ParamValues& p, const double* d, const double* processes,
                    FluxValues& flux);

// The ways the run changes a pool outside the equations.
enum class OutsideTerm : std::uint8_t { Forcing, Corrections, Resets, Held };
inline constexpr int NumOutsideTerms = 4;
// "forcing", "corrections", "resets", "held".
const char* OutsideTermName(OutsideTerm t);

// What the accounting knows at one moment of a run: the fluxes and the
// outside terms cumulated since the run started, and the states then.
struct BudgetSnapshot {
    double time = 0;
    FluxValues flux{};
    std::array<std::array<double, NumState>, NumOutsideTerms> outside{};
    std::array<double, NumState> states{};
};

// The balance of one element over a period: the change of the total of its
// pools against what the fluxes and the outside terms say it should be.
struct ElementBalance {
    double start = 0;  // total of the pools at the period's start
    double end = 0;
    double inputs = 0;   // fluxes into the system
    double outputs = 0;  // fluxes out of it
    std::array<double, NumOutsideTerms> outside{};

    double Change() const { return end - start; }
    // inputs - outputs + the outside terms.
    double Accounted() const;
    // Change() - Accounted(): rounding error when everything is accounted for.
    double Error() const;
    // |Error()| relative to the largest of the two totals and the terms.
    double RelativeError() const;
};

// The budget of one pool over a period.
struct PoolBudget {
    int state = 0;
    double start = 0;
    double end = 0;
    double in = 0;   // the fluxes into it
    double out = 0;  // the fluxes out of it
    std::array<double, NumOutsideTerms> outside{};
    double Change() const { return end - start; }
    double Error() const;
};

// Every flux integrated over a period with the pools' states at its ends.
struct PeriodBudget {
    double start = 0;  // model times of the period's ends (as recorded)
    double end = 0;
    FluxValues flux{};
    std::array<double, NumState> startStates{};
    std::array<double, NumState> endStates{};
    std::array<std::array<double, NumState>, NumOutsideTerms> outside{};

    ElementBalance Balance(Element e) const;
    PoolBudget Pool(int state) const;
    friend bool operator==(const PeriodBudget&, const PeriodBudget&) = default;
};

// What a run's accounting recorded: a snapshot when the run began and after
// every time step (thinned to at most a few thousand for long runs, the last
// one always kept, and so are the step ends around the times asked to keep).
class MassBudget {
public:
    bool Empty() const noexcept { return snapshots_.size() < 2; }
    double StartTime() const { return snapshots_.front().time; }
    double EndTime() const { return snapshots_.back().time; }
    // The budget from the snapshot nearest t0 to the one nearest t1, a time
    // halfway between two taking the one that widens the period; reversed
    // ends are swapped. A period of times asked to keep runs between the
    // step ends nearest them; other times may be further off in a thinned
    // record. The whole run by default. Empty(): all zeros.
    PeriodBudget Period(double t0, double t1) const;
    PeriodBudget WholeRun() const;

    // Before the first snapshot: the step ends on either side of each of
    // these times outlast the thinning, so that a period between them is
    // exact however long the run.
    void Keep(std::span<const double> times);
    // For the accounting: the snapshot after the next time step (the first
    // one: when the run began).
    void Add(const BudgetSnapshot& s);
    // Forgets the snapshots and the times to keep.
    void Clear();
    std::size_t Snapshots() const noexcept { return snapshots_.size(); }

private:
    struct Kept {
        std::int64_t step;  // the time step after which it was taken
        bool around;        // a step end on either side of a time to keep
    };
    std::size_t Nearest(double t, bool later) const;

    std::vector<BudgetSnapshot> snapshots_;
    std::vector<Kept> kept_;
    std::vector<double> keep_;
    std::int64_t added_ = 0;
    std::int64_t stride_ = 1;  // kept: the steps that are a multiple of it, and the last
};

namespace msg {
inline constexpr const char* BudgetNeedsRk4 =
    "The mass balance and flux budget need the RK4 solver: the stiff solver has no stage "
    "weights to integrate the fluxes with.";
inline constexpr const char* BudgetDriversChanged =
    "The driver file has changed since the run, so the run cannot be made again for its "
    "budget.";
}  // namespace msg

// Accounts for one run at a time (given to RunController::BtnRunClick). It integrates
// the run through the generic stepping code with a system that evaluates the
// processes beside the derivatives, with every number of the run unchanged.
// With the stiff solver it records nothing and the budget stays empty.
class BudgetAccounting final : public RunAccounting {
public:
    BudgetAccounting();
    ~BudgetAccounting() override;

    std::unique_ptr<Solver> Begin(ModelSystem& system, StepRecorder* statistics) override;
    void StatesSet(Change change, const drivearray& drive, const YValueArray& before,
                   const statearray& after) override;
    void StepEnded(double t, const statearray& stat) override;

    // The period that the next runs' budgets are to give exactly (see
    // MassBudget::Keep).
    void KeepPeriod(double t0, double t1) { period_ = {t0, t1}; }

    // The latest run's budget; complete once the run has ended.
    const MassBudget& Budget() const;
    // Why the latest run has no budget (the stiff solver), or empty.
    const std::string& Refusal() const noexcept { return refusal_; }

private:
    class Watcher;
    std::unique_ptr<Watcher> watcher_;
    MassBudget budget_;
    BudgetSnapshot current_;
    std::string refusal_;
    std::vector<double> period_;
};

// The latest run of `run`, made on md, made again in memory with the
// accounting: its parameters, initial states (with their flags), run options
// and times as it started, with md's solver and driver file (as the file is
// now). It writes no file and changes nothing of md. With the stiff solver
// it runs nothing: there is no budget to make.
struct BudgetReplay {
    MassBudget budget;
    RunStatistics statistics;
    std::string refusal;     // why there is no budget (the stiff solver, a changed driver file)
    std::string error;       // the error that ended the replay (the budget goes up to it)
    bool cancelled = false;  // stopped before its end (the budget goes up to there)
};
BudgetReplay ReplayWithBudget(const ModelData& md, const RunController& run);

// The same replay in two parts, so that it can run on another thread than
// the one that owns md: the constructor takes all it needs from md and the
// run now; Run makes the run, whose progress and pending events the observer
// sees (setting md.StopRun in ProcessEvents stops it, as a cancel does).
class BudgetReplayJob {
public:
    BudgetReplayJob(const ModelData& md, const RunController& run);
    ~BudgetReplayJob();
    BudgetReplayJob(const BudgetReplayJob&) = delete;
    BudgetReplayJob& operator=(const BudgetReplayJob&) = delete;

    BudgetReplay Run(RunObserver& observer);

private:
    std::unique_ptr<ModelData> md_;  // none when the run cannot be made again
    BudgetReplay refused_;
};

}  // namespace simvane
