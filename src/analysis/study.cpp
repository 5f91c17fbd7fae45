/*
 * Runs the variants of a study plan as model runs and writes its results as comma-separated files.
 * RunStudy builds the design and hands each row to the batch engine, which calls RunVariant.
 * RunVariant copies the base set-up, applies the row's factor values and runs the model with an
 * OutputSummaries as its results sink. That sink folds each stored row into one tally per output
 * through Take, and Values reads the tallies once the run has ended. Result tables make their rows
 * on demand, and WriteTableFile streams them through a SafeFileWriter: Create, one WriteLine per
 * line, then Commit.
 */
#include "study.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "factors.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "runcontrol.h"

namespace simvane {

// ---------------------------------------------------------------------------
// The outputs of one run.

OutputSummaries::OutputSummaries(const std::vector<PlanOutput>& outputs)
    : outputs_(outputs), tallies_(outputs.size()), row_(outputs.size()), held_(outputs.size()) {}

// Only the tallies need resetting: ValuesOf overwrites every entry of row_ and held_ each time it
// fills them.
void OutputSummaries::ClearGrid() {
    tallies_.assign(outputs_.size(), Tally());
}

void OutputSummaries::ValuesOf(const drivearray& DArray, const statearray& SArray,
                               const processarray& PArray, std::vector<double>& values) const {
    // values must hold one entry per output, as row_ and held_ do from the constructor; any kind
    // other than driver or state reads the process table.
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const PlanOutput& output = outputs_[i];
        switch (output.kind) {
            case TVarType::vtDriver:
                values[i] = DArray[output.index].value;
                break;
            case TVarType::vtState:
                values[i] = SArray[output.index].value;
                break;
            default:
                values[i] = PArray[output.index].value;
        }
    }
}

void OutputSummaries::StoreResults(ModelData&, double CTime, const drivearray& DArray,
                                   const statearray& SArray, const processarray& PArray) {
    // row_ is reused for every stored row, so no vector is built per row.
    ValuesOf(DArray, SArray, PArray, row_);
    Take(CTime, row_);
}

void OutputSummaries::HoldRow(double CTime, const drivearray& DArray, const statearray& SArray,
                              const processarray& PArray) {
    // The held row is only copied here, not tallied; StoreHeldRow tallies it later under
    // heldTime_, and DropHeldRow discards it.
    ValuesOf(DArray, SArray, PArray, held_);
    heldTime_ = CTime;
    holding_ = true;
}

bool OutputSummaries::StoreHeldRow(ModelData&) {
    // The flag is cleared before tallying, so a second call without a new HoldRow returns false
    // and tallies nothing.
    if (!holding_) return false;
    holding_ = false;
    Take(heldTime_, held_);
    return true;
}

void OutputSummaries::Take(double CTime, const std::vector<double>& values) {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const PlanOutput& output = outputs_[i];
        Tally& s = tallies_[i];
        const double v = values[i];
        switch (output.summary) {
            // Each row overwrites the value, so the last stored row's value is what remains.
            case Summary::Final:
                s.value = v;
                ++s.rows;
                break;
            case Summary::At: {
                // Rows come in time order: a later row replaces the kept one
                // only when strictly nearer.
                const double distance = std::fabs(CTime - output.time);
                // With time 5 and rows at 4 and then 6, both lie 1 away; 6 is not strictly nearer,
                // so the row at 4 is kept.
                if (s.rows == 0 || distance < s.distance) {
                    s.value = v;
                    s.distance = distance;
                }
                ++s.rows;
                break;
            }
            default:
                // The period includes both ends: from 2 to 4 takes rows at 2, 3 and 4. A row
                // outside it is not counted, so rows can stay 0 and Values then throws.
                if (CTime < output.from || CTime > output.to) break;
                // The first row in the period seeds the value for Min and Max, so no start value
                // is needed.
                if (s.rows == 0) {
                    s.value = v;
                } else if (output.summary == Summary::Min) {
                    s.value = std::fmin(s.value, v);
                } else if (output.summary == Summary::Max) {
                    s.value = std::fmax(s.value, v);
                }
                // The sum is kept for every period summary but only Mean reads it.
                s.sum += v;
                ++s.rows;
        }
    }
}

void OutputSummaries::Values(std::span<double> out) const {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const PlanOutput& output = outputs_[i];
        const Tally& s = tallies_[i];
        // A final or at output with no rows means the run stored nothing; a period output can also
        // miss because no row fell inside its period.
        if (s.rows == 0) {
            const bool period = output.summary != Summary::Final && output.summary != Summary::At;
            throw Exception(OutputLabel(output) + (period ? ": no stored row lies in its period"
                                                          : ": the run stored no row"));
        }
        // Mean over rows of 2, 4 and 9: sum 15 divided by 3 rows gives 5.
        out[i] = output.summary == Summary::Mean ? s.sum / static_cast<double>(s.rows) : s.value;
    }
}

// ---------------------------------------------------------------------------
// Runs.

namespace {

// A variant's run shows nothing and ends when the study stops.
class VariantObserver : public RunObserver {
public:
    explicit VariantObserver(const BatchStop& stop) : stop_(stop) {}
    void ProcessEvents(ModelData& md) override {
        // Polled while the run goes on; setting StopRun ends the run, and stopped tells RunVariant
        // that it ended on request and not by finishing.
        if (stop_.Requested()) md.StopRun = stopped = true;
    }
    // The driver file's own message (a missing file).
    void ErrorMessage(const std::string& text) override { message = text; }

    bool stopped = false;
    std::string message;

private:
    const BatchStop& stop_;
};

}  // namespace

JobEnd RunVariant(const StudyPlan& plan, const ModelData& base, std::span<const double> variant,
                  std::span<double> outputs, const BatchStop& stop) {
    // Each variant runs on its own ModelData built from a copy of the set-up, so base is only
    // read.
    ModelData md;
    CopyRunSetup(base, md);
    std::vector<FactorTarget> targets;
    targets.reserve(plan.factors.size());
    // Targets follow the plan's factor order, which is the column order of the variant.
    for (const PlanFactor& f : plan.factors) targets.push_back({f.kind, f.index});
    ApplyFactorValues(md, targets, variant);
    OutputSummaries summaries(plan.outputs);
    RunController controller(md, summaries);
    VariantObserver observer(stop);
    try {
        controller.BtnRunClick(observer);
    } catch (...) {
        // The driver file's message says more than the lookup that failed after it.
        if (!observer.message.empty()) throw Exception(observer.message);
        // Without a recorded message, the original exception propagates unchanged.
        throw;
    }
    // A stopped run returns before Values, so its outputs span is left as it was.
    if (observer.stopped) return JobEnd::Stopped;
    summaries.Values(outputs);
    return JobEnd::Finished;
}

StudyResult RunStudy(const StudyPlan& plan, const ModelData& base, BatchObserver& observer,
                     const BatchSettings& settings, const ProcessGroup& group) {
    // The runs and both index sets start empty and are filled below.
    StudyResult result{BuildDesign(plan), {}, std::nullopt, std::nullopt};
    const BatchJob job = [&plan, &base](std::size_t, std::span<const double> variant,
                                        std::span<double> outputs, const BatchStop& stop) {
        return RunVariant(plan, base, variant, outputs, stop);
    };
    result.runs =
        RunBatch(Variants(result.design), plan.outputs.size(), job, observer, settings, group);
    // Only the root estimates, and only when the batch was not stopped; the Sobol bootstrap always
    // uses a level of 0.95.
    if (group.IsRoot() && !result.runs.stopped) {
        if (const auto* morris = std::get_if<MorrisDesign>(&result.design))
            result.morris = EstimateMorris(*morris, result.runs.outputs);
        if (const auto* sobol = std::get_if<SobolDesign>(&result.design))
            result.sobol =
                EstimateSobol(*sobol, result.runs.outputs, {plan.resamples, 0.95, plan.seed});
    }
    return result;
}

// ---------------------------------------------------------------------------
// Result files.

namespace {

const NumFormat FullStop{'.', ','};

}  // namespace

void AddNumber(std::string& line, double v, bool first) {
    if (!first) line += ',';
    // A value that is not finite writes nothing after the comma, so the field is empty and the
    // column count still holds.
    if (std::isfinite(v)) line += FormatGeneral(v, TimeDigits, FullStop);
}

void AddText(std::string& line, const std::string& text, bool first) {
    if (!first) line += ',';
    // Plain text goes in unquoted; otherwise each quote is doubled inside quotes, so a"b is
    // written as "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        line += text;
        return;
    }
    line += '"';
    for (char c : text) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

namespace {

const char* StatusText(JobStatus status) {
    switch (status) {
        case JobStatus::Done:
            return "done";
        case JobStatus::Failed:
            return "failed";
        // Any status other than Done and Failed is written as not run.
        default:
            return "not run";
    }
}

void WriteTableFile(const std::string& fileName, const StudyTable& table) {
    SafeFileWriter out;
    out.Create(fileName);
    std::string line;
    // Header texts go through AddText, so a symbol or label holding a comma is quoted.
    for (std::size_t c = 0; c < table.Header().size(); ++c)
        AddText(line, table.Header()[c], c == 0);
    out.WriteLine(line);
    // One cells vector serves every row; Row clears it before filling.
    std::vector<StudyCell> cells;
    for (std::size_t r = 0; r < table.Rows(); ++r) {
        table.Row(r, cells);
        line.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (const auto* text = std::get_if<std::string>(&cells[c]))
                AddText(line, *text, c == 0);
            else
                AddNumber(line, std::get<double>(cells[c]), c == 0);
        }
        out.WriteLine(line);
    }
    // An exception from any row leaves Commit unreached.
    out.Commit();
}

// A table of one row per factor and output: the factor's symbol, the
// output's label and the numbers `cells` gives for their index.
template <class Index, class Cells>
StudyTable IndicesTable(const StudyPlan& plan, const IndexTable<Index>& indices,
                        std::vector<std::string> header, Cells cells) {
    const auto outputs = static_cast<std::size_t>(indices.Outputs());
    // Row r holds factor r / outputs and output r % outputs, so the output changes fastest: with 3
    // outputs, row 7 is factor 2, output 1. With no outputs there are no rows, so the division is
    // never reached. The lambda holds plan and indices by reference.
    const auto rows = static_cast<std::size_t>(indices.Factors()) * outputs;
    return StudyTable(
        std::move(header), rows,
        [&plan, &indices, outputs, cells](std::size_t row, std::vector<StudyCell>& line) {
            const auto f = row / outputs, o = row % outputs;
            line.emplace_back(plan.factors[f].symbol);
            line.emplace_back(OutputLabel(plan.outputs[o]));
            for (double v : cells(indices(static_cast<int>(f), static_cast<int>(o))))
                line.emplace_back(v);
        });
}

}  // namespace

StudyTable RunsTable(const StudyPlan& plan, const RunMatrix& variants, const BatchResult& runs) {
    std::vector<std::string> header{"run"};
    for (const PlanFactor& f : plan.factors) header.push_back(f.symbol);
    for (const PlanOutput& o : plan.outputs) header.push_back(OutputLabel(o));
    header.emplace_back("status");
    header.emplace_back("message");
    return StudyTable(std::move(header), variants.Rows(),
                      [&variants, &runs](std::size_t r, std::vector<StudyCell>& cells) {
                          // Run numbers start at 1, so row 0 is run 1.
                          cells.emplace_back(std::to_string(r + 1));
                          for (double v : variants.Row(r)) cells.emplace_back(v);
                          for (double v : runs.outputs.Row(r)) cells.emplace_back(v);
                          cells.emplace_back(StatusText(runs.status[r]));
                          cells.emplace_back(runs.messages[r]);
                      });
}

StudyTable MorrisTable(const StudyPlan& plan, const MorrisIndices& indices) {
    return IndicesTable(plan, indices, {"parameter", "output", "mu", "mu_star", "sigma"},
                        [](const MorrisIndex& i) {
                            return std::vector<double>{i.mu, i.muStar, i.sigma};
                        });
}

StudyTable SobolTable(const StudyPlan& plan, const SobolIndices& indices) {
    return IndicesTable(
        plan, indices,
        {"parameter", "output", "S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"},
        [](const SobolIndex& i) {
            return std::vector<double>{i.S1, i.S1Low, i.S1High, i.ST, i.STLow, i.STHigh};
        });
}

void WriteStudyTable(const std::string& fileName, const StudyPlan& plan, const RunMatrix& variants,
                     const BatchResult& runs) {
    WriteTableFile(fileName, RunsTable(plan, variants, runs));
}

void WriteMorrisIndices(const std::string& fileName, const StudyPlan& plan,
                        const MorrisIndices& indices) {
    WriteTableFile(fileName, MorrisTable(plan, indices));
}

void WriteSobolIndices(const std::string& fileName, const StudyPlan& plan,
                       const SobolIndices& indices) {
    WriteTableFile(fileName, SobolTable(plan, indices));
}

bool HasIndices(const StudyPlan& plan) {
    // Only these two methods have indices.
    return plan.method == StudyMethod::Morris || plan.method == StudyMethod::Sobol;
}

namespace {

// A number field at its longest: a comma and "-1.2345678901234567E-308".
constexpr std::uintmax_t NumberField = 1 + 24;
// A failure's message with its comma and quotes; most are shorter.
constexpr std::uintmax_t MessageField = 160;
constexpr std::uintmax_t LineEnd = 2;

}  // namespace

std::uintmax_t EstimatedStudyTableSize(const StudyPlan& plan) {
    // The header allows a comma and its text for each factor symbol and output label.
    std::uintmax_t header = std::string("run,status,message").size() + LineEnd;
    for (const PlanFactor& f : plan.factors) header += 1 + f.symbol.size();
    for (const PlanOutput& o : plan.outputs) header += 1 + OutputLabel(o).size();
    // Each line allows the digits of the largest run number, every number at its longest, the
    // longest status and a message.
    const auto runs = static_cast<std::uintmax_t>(RunCount(plan));
    const std::uintmax_t line = std::to_string(runs).size() +
                                (plan.factors.size() + plan.outputs.size()) * NumberField +
                                std::string(",not run").size() + MessageField + LineEnd;
    return header + runs * line;
}

std::uintmax_t EstimatedIndicesSize(const StudyPlan& plan) {
    if (!HasIndices(plan)) return 0;
    // Morris rows carry mu, mu_star and sigma; Sobol rows carry three values and two bounds each
    // for S1 and ST.
    const std::uintmax_t numbers = plan.method == StudyMethod::Morris ? 3 : 6;
    // A fixed allowance stands in for the header line.
    std::uintmax_t bytes = 64;  // the header line
    for (const PlanFactor& f : plan.factors)
        for (const PlanOutput& o : plan.outputs)
            bytes += f.symbol.size() + 1 + OutputLabel(o).size() + numbers * NumberField + LineEnd;
    return bytes;
}

std::string IndicesFileName(const std::string& tableFileName) {
    const std::string ext = ".csv";
    std::string stem = tableFileName;
    // Only an exact lower-case .csv ending is stripped, and only when a stem remains: a.CSV gives
    // a.CSV.indices.csv.
    if (stem.size() > ext.size() && stem.compare(stem.size() - ext.size(), ext.size(), ext) == 0)
        stem.resize(stem.size() - ext.size());
    return stem + ".indices.csv";
}

}  // namespace simvane
