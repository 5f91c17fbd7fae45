/*
 * Sorts every flux of the model's equations into transfers between pools and crossings of the
 * system's edge, and resolves each one once against the model catalogue. While an RK4 run steps, a
 * watcher stands in for the model system, evaluates the processes beside the derivatives, and adds
 * each accepted step's fluxes with the integrator's stage weights to running totals. Changes made
 * to states outside the equations go into separate outside terms. A snapshot of the totals is
 * taken at the run's start and after every step, and MassBudget thins these snapshots as they
 * arrive. Any period's element balance or pool budget is then the difference of two snapshots. A
 * replay job runs a finished run again in memory to build its budget.
 */
#include "budget.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "modeldata.h"
#include "results.h"
#include "solver.h"

namespace simvane {

namespace {

// State indices of the pools.
enum Pool : int {
    // Numbering starts at 1 so that each pool is its 1-based state index and 0 stays free for
    // Outside. VC, VN and VP are states but appear in no element's pool list.
    BC = 1,
    BN,
    BP,
    VC,
    VN,
    VP,
    CWDC,
    CWDN,
    CWDP,
    D1C,
    D1N,
    D1P,
    D2C,
    D2N,
    D2P,
    EN,
    EP
};
// Ties the last enumerator to the count of states. If the model's state count changes and this
// list does not, the file will not compile.
static_assert(EP == NumState);

// What a flux's value is: a model process, a driver, or a driver over a parameter.
enum class Source : std::uint8_t { Process, Driver, DomNitrogen };

// from and to are pool indices here, or Outside. symbol is looked up among the catalogue's
// processes or drivers according to source.
struct FluxEntry {
    const char* symbol;
    Source source;
    Element element;
    int from;
    int to;
};

using enum Element;

// Read off the derivatives: a process that one state's derivative adds and
// another's subtracts moves matter between them; one that only a single
// derivative holds crosses the system's edge. Each element's processes in
// the order of its pools.
constexpr FluxEntry kFluxes[NumBudgetFlux] = {
    {"UC", Source::Process, Carbon, Outside, BC},
    {"Ra", Source::Process, Carbon, BC, Outside},
    {"Rg", Source::Process, Carbon, BC, Outside},
    {"LitC", Source::Process, Carbon, BC, D1C},
    {"CWLC", Source::Process, Carbon, BC, CWDC},
    {"CWtC", Source::Process, Carbon, CWDC, D1C},
    {"DOMdep", Source::Driver, Carbon, Outside, D1C},
    {"TIIC", Source::Process, Carbon, D1C, D2C},
    {"Rh1", Source::Process, Carbon, D1C, Outside},
    {"LDOC", Source::Process, Carbon, D1C, Outside},
    {"MIIC", Source::Process, Carbon, D2C, Outside},

    {"UN", Source::Process, Nitrogen, EN, BN},
    {"LitN", Source::Process, Nitrogen, BN, D1N},
    {"CWLN", Source::Process, Nitrogen, BN, CWDN},
    {"CWtN", Source::Process, Nitrogen, CWDN, D1N},
    {"DOMdep / qDOM", Source::DomNitrogen, Nitrogen, Outside, D1N},
    {"UmN", Source::Process, Nitrogen, EN, D1N},
    {"TIIN", Source::Process, Nitrogen, D1N, D2N},
    {"GNmin1", Source::Process, Nitrogen, D1N, EN},
    {"LDON", Source::Process, Nitrogen, D1N, Outside},
    {"MIIN", Source::Process, Nitrogen, D2N, EN},
    {"Ndep", Source::Driver, Nitrogen, Outside, EN},
    {"LNi", Source::Process, Nitrogen, EN, Outside},

    {"UP", Source::Process, Phosphorus, EP, BP},
    {"LitP", Source::Process, Phosphorus, BP, D1P},
    {"CWLP", Source::Process, Phosphorus, BP, CWDP},
    {"CWtP", Source::Process, Phosphorus, CWDP, D1P},
    {"UmP", Source::Process, Phosphorus, EP, D1P},
    {"TIIP", Source::Process, Phosphorus, D1P, D2P},
    {"GPmin1", Source::Process, Phosphorus, D1P, EP},
    {"MIIP", Source::Process, Phosphorus, D2P, EP},
    {"Pdep", Source::Driver, Phosphorus, Outside, EP},
    {"LPi", Source::Process, Phosphorus, EP, Outside},
};

constexpr int kCarbonPools[] = {BC, CWDC, D1C, D2C};
constexpr int kNitrogenPools[] = {BN, CWDN, D1N, D2N, EN};
constexpr int kPhosphorusPools[] = {BP, CWDP, D1P, D2P, EP};

// Once Add holds more snapshots than this, it doubles its stride and thins the record.
constexpr std::size_t MaxSnapshots = 4096;

// The classification with its names and the index of each value, found once
// in the catalogue.
struct ResolvedFluxes {
    // Each name points into names_ of this same object. The object is a function-local static, so
    // the pointers last as long as the program.
    std::vector<BudgetFlux> fluxes;
    std::array<int, NumBudgetFlux> index{};  // process (0..54) or driver (0..17)
    int qDOM = -1;                           // DOMdep's driver index for DomNitrogen

    ResolvedFluxes() {
        const std::vector<CatalogueEntry> catalogue = ModelReference();
        // i counts only entries of the requested kind, so the result is a position among processes
        // or among drivers, not within the whole catalogue. An unknown symbol throws at the first
        // call of Resolved().
        const auto find = [&](CatalogueKind kind, const std::string& symbol, std::string& name) {
            int i = 0;
            for (const CatalogueEntry& e : catalogue) {
                if (e.kind != kind) continue;
                if (e.symbol == symbol) {
                    name = e.name;
                    return i;
                }
                ++i;
            }
            throw std::logic_error("budget flux not in the catalogue: " + symbol);
        };
        for (int f = 0; f < NumBudgetFlux; ++f) {
            const FluxEntry& e = kFluxes[f];
            std::string name;
            switch (e.source) {
                case Source::Process:
                    index[f] = find(CatalogueKind::Process, e.symbol, name);
                    break;
                case Source::Driver:
                    index[f] = find(CatalogueKind::Driver, e.symbol, name);
                    break;
                case Source::DomNitrogen:
                    // The nitrogen that DOM deposition brings in has no catalogue entry of its
                    // own. It reuses the DOMdep driver's index and its name with " N" appended,
                    // and EvaluateFluxes divides that driver's value by qDOM.
                    index[f] = find(CatalogueKind::Driver, "DOMdep", name);
                    name += " N";
                    break;
            }
            names_[f] = name;
        }
        // The c_str pointers are taken only after every name has its final value. Assigning to a
        // string later could move its characters.
        for (int f = 0; f < NumBudgetFlux; ++f)
            fluxes.push_back({kFluxes[f].symbol, names_[f].c_str(), kFluxes[f].element,
                              kFluxes[f].from, kFluxes[f].to});
    }

private:
    std::array<std::string, NumBudgetFlux> names_;
};

// Built on the first call, with the thread-safe initialisation of a local static, so the catalogue
// is searched only once.
const ResolvedFluxes& Resolved() {
    static const ResolvedFluxes resolved;
    return resolved;
}

// Returns 0 for an empty list; for example, {3, -5, 2} gives 5.
double LargestMagnitude(std::initializer_list<double> values) {
    double m = 0;
    for (double v : values) m = std::max(m, std::fabs(v));
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// The classification.

const char* ElementName(Element e) {
    // Indexed by the enum's value, so this order must stay Carbon, Nitrogen, Phosphorus.
    constexpr const char* names[NumElements] = {"carbon", "nitrogen", "phosphorus"};
    return names[static_cast<std::size_t>(e)];
}

const char* ElementSymbol(Element e) {
    constexpr const char* symbols[NumElements] = {"C", "N", "P"};
    return symbols[static_cast<std::size_t>(e)];
}

const char* OutsideTermName(OutsideTerm t) {
    constexpr const char* names[NumOutsideTerms] = {"forcing", "corrections", "resets", "held"};
    return names[static_cast<std::size_t>(t)];
}

std::span<const BudgetFlux> BudgetFluxes() {
    return Resolved().fluxes;
}

// The spans refer to constexpr arrays of static storage, so callers may keep them. A value outside
// the enum gets an empty span.
std::span<const int> ElementPools(Element e) {
    switch (e) {
        case Carbon:
            return kCarbonPools;
        case Nitrogen:
            return kNitrogenPools;
        case Phosphorus:
            return kPhosphorusPools;
    }
    return {};
}

const char* PoolSymbol(int pool) {
    // Slot 0 is "outside". Each State entry of the catalogue then fills slots 1, 2 and on in
    // catalogue order, which assumes the catalogue lists the states in state order. pool must lie
    // in 0..NumState.
    static const std::array<std::string, NumState + 1> symbols = [] {
        std::array<std::string, NumState + 1> s;
        s[0] = "outside";
        int i = 1;
        for (const CatalogueEntry& e : ModelReference())
            if (e.kind == CatalogueKind::State) s[static_cast<std::size_t>(i++)] = e.symbol;
        return s;
    }();
    return symbols[static_cast<std::size_t>(pool)].c_str();
}

// A linear search over the three pool lists. For VC, VN and VP it returns false and leaves e
// unchanged.
bool PoolElement(int state, Element& e) {
    for (Element candidate : AllElements)
        for (int pool : ElementPools(candidate))
            if (pool == state) {
                e = candidate;
                return true;
            }
    return false;
}

// d and processes are 0-based positions matching those found in the catalogue. For example, with
// DOMdep at 2 and qDOM at 10, the DOM nitrogen flux is 0.2.
void EvaluateFluxes(const ParamValues& p, const double* d, const double* processes,
                    FluxValues& flux) {
    const ResolvedFluxes& r = Resolved();
    for (int f = 0; f < NumBudgetFlux; ++f) {
        const int i = r.index[static_cast<std::size_t>(f)];
        switch (kFluxes[f].source) {
            case Source::Process:
                flux[static_cast<std::size_t>(f)] = processes[i];
                break;
            case Source::Driver:
                flux[static_cast<std::size_t>(f)] = d[i];
                break;
            case Source::DomNitrogen:
                // As the SOM1 N derivative computes it.
                flux[static_cast<std::size_t>(f)] = d[i] / p.qDOM;
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Balances.

double ElementBalance::Accounted() const {
    // For example, inputs 5, outputs 3 and corrections 0.5 give 2.5. A change of 2.5 then leaves
    // Error() at 0.
    double sum = inputs - outputs;
    for (double t : outside) sum += t;
    return sum;
}

double ElementBalance::Error() const {
    return Change() - Accounted();
}

// A zero scale means everything is zero, and 0 is returned instead of dividing. For example, start
// 100, end 102 and an error of 1e-12 give 1e-14.
double ElementBalance::RelativeError() const {
    const double scale =
        std::max(LargestMagnitude({start, end, inputs, outputs}),
                 LargestMagnitude({outside[0], outside[1], outside[2], outside[3]}));
    return scale == 0 ? 0 : std::fabs(Error()) / scale;
}

// Unlike an element balance, in and out here also count transfers to and from other pools.
double PoolBudget::Error() const {
    double accounted = in - out;
    for (double t : outside) accounted += t;
    return Change() - accounted;
}

// Only fluxes with an Outside end count here. A transfer between two pools of the same element
// adds to one total and takes from the other, so it cancels in the sum.
ElementBalance PeriodBudget::Balance(Element e) const {
    ElementBalance b;
    for (int pool : ElementPools(e)) {
        // The state arrays are 0-based while pool numbers start at 1.
        const auto i = static_cast<std::size_t>(pool - 1);
        b.start += startStates[i];
        b.end += endStates[i];
        for (int t = 0; t < NumOutsideTerms; ++t)
            b.outside[static_cast<std::size_t>(t)] += outside[static_cast<std::size_t>(t)][i];
    }
    const auto fluxes = BudgetFluxes();
    for (std::size_t f = 0; f < fluxes.size(); ++f) {
        if (fluxes[f].element != e) continue;
        if (fluxes[f].from == Outside) b.inputs += flux[f];
        if (fluxes[f].to == Outside) b.outputs += flux[f];
    }
    return b;
}

// A state belongs to exactly one element, so matching from and to alone picks that element's
// fluxes. Fluxes from Outside, such as UC into BC, count as in.
PoolBudget PeriodBudget::Pool(int state) const {
    PoolBudget b;
    b.state = state;
    const auto i = static_cast<std::size_t>(state - 1);
    b.start = startStates[i];
    b.end = endStates[i];
    for (int t = 0; t < NumOutsideTerms; ++t)
        b.outside[static_cast<std::size_t>(t)] = outside[static_cast<std::size_t>(t)][i];
    const auto fluxes = BudgetFluxes();
    for (std::size_t f = 0; f < fluxes.size(); ++f) {
        if (fluxes[f].to == state) b.in += flux[f];
        if (fluxes[f].from == state) b.out += flux[f];
    }
    return b;
}

// ---------------------------------------------------------------------------
// The record of a run.

void MassBudget::Clear() {
    snapshots_.clear();
    kept_.clear();
    keep_.clear();
    added_ = 0;
    stride_ = 1;
}

// Add reads these times from its next call on, so they must be set before the first snapshot.
void MassBudget::Keep(std::span<const double> times) {
    keep_.assign(times.begin(), times.end());
}

// step is the snapshot's number: 0 for the run's start, 1 after the first step, and so on.
// Snapshots are assumed to arrive in increasing time.
void MassBudget::Add(const BudgetSnapshot& s) {
    const std::int64_t step = added_++;
    bool around = false;
    if (!snapshots_.empty()) {
        // Either end of the step may be the nearest to a time to keep.
        const double before = snapshots_.back().time;
        // Each kept time is checked against the closed interval [previous time, this time], so a
        // time that equals a step end marks both neighbours.
        for (double t : keep_)
            if (before <= t && t <= s.time) around = true;
        // The earlier end of the step is marked here, and the later one is pushed below with the
        // same flag.
        if (around) kept_.back().around = true;
        // The last snapshot is kept until the next one arrives, stride or not.
        if (kept_.back().step % stride_ != 0 && !kept_.back().around) {
            snapshots_.pop_back();
            kept_.pop_back();
        }
    }
    snapshots_.push_back(s);
    kept_.push_back({step, around});
    if (snapshots_.size() <= MaxSnapshots) return;
    // For example, at 4097 snapshots with stride 1, the stride becomes 2. The compaction keeps the
    // even steps, every marked snapshot and the last one, which roughly halves the record.
    stride_ *= 2;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < snapshots_.size(); ++i) {
        // The compaction is done in place, so kept never passes i.
        if (kept_[i].step % stride_ != 0 && !kept_[i].around && i + 1 != snapshots_.size())
            continue;
        snapshots_[kept] = snapshots_[i];
        kept_[kept] = kept_[i];
        ++kept;
    }
    snapshots_.resize(kept);
    kept_.resize(kept);
}

// partition_point needs the snapshots sorted by time. b is the first snapshot at or after t, and
// ends beyond the record clamp to the first or last. For example, with times 0, 1, 2 and t = 1.5,
// the tie gives 2 when later is true and 1 otherwise.
std::size_t MassBudget::Nearest(double t, bool later) const {
    const auto after = std::partition_point(snapshots_.begin(), snapshots_.end(),
                                            [t](const BudgetSnapshot& s) { return s.time < t; });
    const auto b = static_cast<std::size_t>(after - snapshots_.begin());
    if (b == 0) return 0;
    if (b == snapshots_.size()) return b - 1;
    const double below = t - snapshots_[b - 1].time;
    const double above = snapshots_[b].time - t;
    if (below == above) return later ? b : b - 1;
    return above < below ? b : b - 1;
}

PeriodBudget MassBudget::Period(double t0, double t1) const {
    PeriodBudget p;
    if (Empty()) return p;
    if (t1 < t0) std::swap(t0, t1);
    // The start takes the earlier snapshot on a tie and the end the later one, so a tie widens the
    // period.
    const std::size_t a = Nearest(t0, false);
    std::size_t b = Nearest(t1, true);
    // When both ends fall on one snapshot, the end moves one snapshot forward where it can, so the
    // period covers at least one step.
    if (b == a && b + 1 < snapshots_.size()) ++b;
    const BudgetSnapshot& from = snapshots_[a];
    const BudgetSnapshot& to = snapshots_[b];
    p.start = from.time;
    p.end = to.time;
    // Fluxes and outside terms are cumulative since the run started, so their difference between
    // two snapshots is the period's amount.
    for (std::size_t f = 0; f < p.flux.size(); ++f) p.flux[f] = to.flux[f] - from.flux[f];
    for (std::size_t t = 0; t < p.outside.size(); ++t)
        for (std::size_t i = 0; i < p.outside[t].size(); ++i)
            p.outside[t][i] = to.outside[t][i] - from.outside[t][i];
    p.startStates = from.states;
    p.endStates = to.states;
    return p;
}

PeriodBudget MassBudget::WholeRun() const {
    if (Empty()) return {};
    return Period(StartTime(), EndTime());
}

// ---------------------------------------------------------------------------
// The accounting.

// The system the stepping code integrates when a run keeps a budget: the
// model's own equations, evaluated with their processes, whose fluxes it
// keeps per slot of the step under way; it hears of the step's passes and
// adds the accepted pass's fluxes with the step's weights.
class BudgetAccounting::Watcher final : public DerivativeSystem, public StepRecorder {
public:
    // held_ is indexed by 1-based state, with slot 0 left false. A state is held only when the run
    // option and that state's own flag are both set.
    Watcher(ModelSystem& system, StepRecorder* statistics, BudgetSnapshot& current)
        : system_(system),
          eq_(system.Equations()),
          statistics_(statistics),
          current_(current),
          n_(system.Data().ModelDef.numstate) {
        const ModelData& md = system.Data();
        for (int i = 1; i <= NumState; ++i)
            held_[static_cast<std::size_t>(i)] =
                md.options.RunOptions.HoldStatesConstant && md.stat[i].HoldConstant;
    }

    // Evaluations fill the slots in the order the stepping code makes them. Slot 0 is the step's
    // start, 1 to 3 are the first half step, 4 is the halfway start, 5 to 7 are the second half
    // step, and 8 to 10 are the full step. This matches the indexing of AcceptedStepWeights.
    void Derivs(double t, double, const drivearray& tdrive, const YValueArray& y,
                YValueArray& dydt) override {
        system_.CountEvaluation();
        DriverRow d;
        for (int i = 1; i <= NumDrive; ++i) d[static_cast<std::size_t>(i - 1)] = tdrive[i].value;
        double processes[NumModelProcess];
        eq_.Derivs(d.data(), y.data(), dydt.data(), processes, t);
        if (slot_ < StageSlots)
            EvaluateFluxes(eq_.Params(), d.data(), processes,
                           slots_[static_cast<std::size_t>(slot_)]);
        // slot_ counts past StageSlots so that StepAccepted can detect extra evaluations.
        ++slot_;
    }
    void DriversAt(double drt, drivearray& table) override { system_.DriversAt(drt, table); }
    std::string StateName(int index) const override { return system_.StateName(index); }

    void PassRejected() override {
        if (statistics_) statistics_->PassRejected();
        // On a rejected pass, the start derivative in slot 0 still holds, and the retried pass
        // overwrites slots 1 onward.
        slot_ = 1;  // the step's start stays; the pass is evaluated again
    }
    void StepAccepted(double x0, double h) override {
        if (statistics_) statistics_->StepAccepted(x0, h);
        // The count must be exactly StageSlots. Otherwise the weights would pair with the wrong
        // stages.
        if (slot_ != StageSlots)
            throw std::logic_error("the budget missed an evaluation of an accepted step");
        const StageWeights w = AcceptedStepWeights(h);
        const auto fluxes = BudgetFluxes();
        auto& held = current_.outside[static_cast<std::size_t>(OutsideTerm::Held)];
        for (std::size_t f = 0; f < NumBudgetFlux; ++f) {
            double sum = 0;
            for (std::size_t s = 0; s < StageSlots; ++s) sum += w[s] * slots_[s][f];
            current_.flux[f] += sum;
            // A held state's derivative is 0: what flows in or out of it
            // is not there.
            if (fluxes[f].to != Outside && held_[static_cast<std::size_t>(fluxes[f].to)])
                held[static_cast<std::size_t>(fluxes[f].to - 1)] -= sum;
            if (fluxes[f].from != Outside && held_[static_cast<std::size_t>(fluxes[f].from)])
                held[static_cast<std::size_t>(fluxes[f].from - 1)] += sum;
        }
        // The next step begins again with its start derivative in slot 0.
        slot_ = 0;
    }

    int States() const noexcept { return n_; }
    const ModelEquations& Equations() const noexcept { return eq_; }

private:
    ModelSystem& system_;
    const ModelEquations& eq_;
    StepRecorder* statistics_;
    BudgetSnapshot& current_;
    int n_;
    std::array<bool, NumState + 1> held_{};
    std::array<FluxValues, StageSlots> slots_{};
    int slot_ = 0;
};

namespace {

// RK4 as the run's usual solver steps it, through the watcher.
class WatchedRk4 final : public Solver {
public:
    WatchedRk4(DerivativeSystem& system, StepRecorder& recorder, int n)
        : system_(system), recorder_(recorder), n_(n) {}
    // The counts of good and bad steps are discarded. Every step reports to the watcher through
    // the recorder argument.
    void Advance(const SolverStep& step, YValueArray& y, double& StepGuess,
                 drivearray& drive) override {
        int nok = 0;
        int nbad = 0;
        ODEIntegrator(system_, y, n_, step.t0, step.t1, step.drt, Accuracy, StepGuess, step.stepMin,
                      nok, nbad, drive, step.errorMult, &recorder_);
    }

private:
    DerivativeSystem& system_;
    StepRecorder& recorder_;
    int n_;
};

}  // namespace

BudgetAccounting::BudgetAccounting() = default;
BudgetAccounting::~BudgetAccounting() = default;

// Keep must come before the first Add. The initial snapshot has zero fluxes and the run's initial
// states at time_start.
std::unique_ptr<Solver> BudgetAccounting::Begin(ModelSystem& system, StepRecorder* statistics) {
    budget_.Clear();
    budget_.Keep(period_);
    watcher_.reset();
    refusal_.clear();
    current_ = BudgetSnapshot{};
    const ModelData& md = system.Data();
    if (md.options.Solver.kind != SolverKind::RK4) {
        // Returns no solver and leaves the budget empty, so StatesSet and StepEnded do nothing for
        // this run.
        refusal_ = msg::BudgetNeedsRk4;
        return nullptr;
    }
    // The watcher refers to current_ and is owned here. A later Begin replaces it, so a solver
    // from an earlier Begin must not be used after that.
    watcher_ = std::make_unique<Watcher>(system, statistics, current_);
    current_.time = md.time_start;
    for (int i = 1; i <= NumState; ++i)
        current_.states[static_cast<std::size_t>(i - 1)] = md.stat[i].value;
    budget_.Add(current_);
    return std::make_unique<WatchedRk4>(*watcher_, *watcher_, watcher_->States());
}

// Only corrections consult the equations for which states are forced. A reset always counts as
// Resets, whether or not the state is forced.
void BudgetAccounting::StatesSet(Change change, const drivearray& drive, const YValueArray& before,
                                 const statearray& after) {
    if (!watcher_) return;
    bool forced[NumState] = {};
    if (change == Change::Corrections) {
        DriverRow d;
        for (int i = 1; i <= NumDrive; ++i) d[static_cast<std::size_t>(i - 1)] = drive[i].value;
        watcher_->Equations().ForcedStates(d.data(), forced);
    }
    for (int i = 1; i <= NumState; ++i) {
        Element e;
        if (!PoolElement(i, e)) continue;  // the efforts hold no matter
        const double delta = after[i].value - before[i];
        // Unchanged states add nothing, so a reset that leaves a value as it was leaves no trace.
        if (delta == 0) continue;
        const OutsideTerm term = change == Change::Reset ? OutsideTerm::Resets
                                 : forced[i - 1]         ? OutsideTerm::Forcing
                                                         : OutsideTerm::Corrections;
        current_.outside[static_cast<std::size_t>(term)][static_cast<std::size_t>(i - 1)] += delta;
    }
}

// current_ holds running totals, so each snapshot records everything since the run began.
void BudgetAccounting::StepEnded(double t, const statearray& stat) {
    if (!watcher_) return;
    current_.time = t;
    for (int i = 1; i <= NumState; ++i)
        current_.states[static_cast<std::size_t>(i - 1)] = stat[i].value;
    budget_.Add(current_);
}

const MassBudget& BudgetAccounting::Budget() const {
    return budget_;
}

BudgetReplayJob::BudgetReplayJob(const ModelData& md, const RunController& run) {
    const RunRecord& rec = run.LastRun();
    // The original run's statistics go with a refusal, so a refused replay still reports them.
    refused_.statistics = rec.statistics;
    // The run as it was made: its solver and its driver file, whatever has
    // been chosen since; a driver file written since would make another run.
    if (rec.solver.kind != SolverKind::RK4) {
        refused_.refusal = msg::BudgetNeedsRk4;
        return;
    }
    // A stamp that differs from the one recorded at the run means the drivers could differ, and
    // the replay is refused.
    if (StampOf(rec.driverFile) != rec.driverStamp) {
        refused_.refusal = msg::BudgetDriversChanged;
        return;
    }
    md_ = std::make_unique<ModelData>();
    // The general setup is copied first, and then the recorded solver, drivers, parameters,
    // initial states, options and times overwrite it.
    CopyRunSetup(md, *md_);
    md_->options.Solver = rec.solver;
    md_->DriverFilename = rec.driverFile;
    md_->par = rec.par;
    md_->stat = run.InitialStates;
    md_->options.RunOptions = rec.options;
    // In memory only: no output file, no periodic writes.
    md_->options.RunOptions.OutputFile = false;
    md_->options.RunOptions.WriteEvery = 0;
    md_->time_start = rec.time_start;
    md_->time_stop = rec.time_stop;
    md_->StopRun = false;
}

BudgetReplayJob::~BudgetReplayJob() = default;

BudgetReplay BudgetReplayJob::Run(RunObserver& observer) {
    // With no copied data, the refusal prepared by the constructor is returned.
    if (!md_) return refused_;
    DiscardedRows rows;
    RunController replay(*md_, rows);
    BudgetAccounting accounting;
    BudgetReplay r;
    try {
        // An exception is caught so that the budget gathered up to the failure is still returned
        // along with the error text.
        replay.BtnRunClick(observer, accounting);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.budget = accounting.Budget();
    r.refusal = accounting.Refusal();
    r.statistics = replay.LastRun().statistics;
    r.cancelled = replay.LastRun().ended == RunEnd::Cancelled;
    return r;
}

BudgetReplay ReplayWithBudget(const ModelData& md, const RunController& run) {
    // The run happens on the calling thread with an observer that is constructed with no
    // arguments.
    RunObserver quiet;
    return BudgetReplayJob(md, run).Run(quiet);
}

}  // namespace simvane
