// A study: the variants of a plan run as runs of the model over the batch
// engine, each keeping only the plan's outputs, and the files that hold its
// results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "batch.h"
#include "results.h"
#include "sensitivity.h"
#include "studyplan.h"
#include "stypes.h"

namespace simvane {

struct ModelData;

// The plan's outputs of one run, taken from the rows the run stores: the last
// row's value (final), the mean, minimum or maximum over the rows in a period,
// or the row nearest to a time (the earlier of two equally near). Nothing else
// of a row is kept.
// Nothing is written: the writes of the run controller do nothing here.
class OutputSummaries final : public ResultsSink {
public:
    // The outputs must outlive the summaries.
    explicit OutputSummaries(const std::vector<PlanOutput>& outputs);

    // Forgets every row stored so far.
    void ClearGrid() override;
    // Takes one stored row: its label time and the value fields of the tables.
    void StoreResults(ModelData& md, double CTime, const drivearray& DArray,
                      const statearray& SArray, const processarray& PArray) override;
    // The held row of end-of-run output: only the outputs' values.
    void HoldRow(double CTime, const drivearray& DArray, const statearray& SArray,
                 const processarray& PArray) override;
    bool StoreHeldRow(ModelData& md) override;
    void DropHeldRow() noexcept override { holding_ = false; }
    void WriteOutputFromMem(ModelData&) override {}
    void WritePurgeOutputFromMem(ModelData&) override {}

    // One value per output, in the plan's order. An output that no stored row
    // serves (none in its period) raises Exception naming it.
    void Values(std::span<double> out) const;

private:
    struct Tally {
        double value = 0;  // final, min, max, at: the value so far
        double sum = 0;    // mean
        std::int64_t rows = 0;
        double distance = 0;  // at: how far the kept row lies from the time
    };
    // The outputs' values in a row.
    void ValuesOf(const drivearray& DArray, const statearray& SArray, const processarray& PArray,
                  std::vector<double>& values) const;
    void Take(double CTime, const std::vector<double>& values);

    const std::vector<PlanOutput>& outputs_;
    std::vector<Tally> tallies_;
    std::vector<double> row_;   // the outputs' values of the row being stored
    std::vector<double> held_;  // those of the held row
    double heldTime_ = 0;
    bool holding_ = false;
};

// ---------------------------------------------------------------------------
// Runs.

// One variant as a run of its own: a copy of the set-up in `base`
// (parameters, initial states, run options, driver file, start and stop) with
// each of the plan's factors set to the variant's value, run as the Run
// button runs it but keeping only the plan's outputs: no output file and no
// results table. A run that fails raises its error; one that sees the stop
// request ends early and returns Stopped. Safe to call on several threads at
// once: base is only read.
JobEnd RunVariant(const StudyPlan& plan, const ModelData& base, std::span<const double> variant,
                  std::span<double> outputs, const BatchStop& stop);

struct StudyResult {
    StudyDesign design;
    BatchResult runs;  // rows as the design's, one column per plan output
    // Morris and Sobol: on the root, when every run has ended.
    std::optional<MorrisIndices> morris;
    std::optional<SobolIndices> sobol;
};

// The plan's variants (drawn with plan.seed) run over the batch engine from
// the set-up in base, then, for Morris and Sobol, the indices (Sobol's
// bootstrap takes plan.resamples and plan.seed). A stopped study has no
// indices. Under MPI every rank calls it alike and the root's result holds
// every run.
StudyResult RunStudy(const StudyPlan& plan, const ModelData& base, BatchObserver& observer,
                     const BatchSettings& settings = {},
                     const ProcessGroup& group = ProcessGroup());

// ---------------------------------------------------------------------------
// Result tables: what the result files hold and the Sensitivity window shows.

// A cell of a result table: a text, or a number that each front writes in its
// own way (the files to read back exactly, a window as it shows numbers).
using StudyCell = std::variant<std::string, double>;

// A study's results as a table: a header, and rows made one at a time when
// asked for, so that a table of millions of runs is never held whole. It
// refers to the plan and results it was made from, which must outlive it.
class StudyTable {
public:
    using RowCells = std::function<void(std::size_t row, std::vector<StudyCell>& cells)>;
    StudyTable(std::vector<std::string> header, std::size_t rows, RowCells cells)
        : header_(std::move(header)), rows_(rows), cells_(std::move(cells)) {}

    const std::vector<std::string>& Header() const { return header_; }
    std::size_t Rows() const { return rows_; }
    // The cells of a row, one per header text.
    void Row(std::size_t row, std::vector<StudyCell>& cells) const {
        cells.clear();
        cells_(row, cells);
    }

private:
    std::vector<std::string> header_;
    std::size_t rows_;
    RowCells cells_;
};

// The tidy table: run, the factors' symbols, the outputs' labels, status and
// message; one row per variant: its number from 1 (a text), its factor values
// and outputs, "done", "failed" or "not run", and a failure's message.
StudyTable RunsTable(const StudyPlan& plan, const RunMatrix& variants, const BatchResult& runs);
// parameter, output, mu, mu_star, sigma: one row per factor and output.
StudyTable MorrisTable(const StudyPlan& plan, const MorrisIndices& indices);
// parameter, output, S1, S1_low, S1_high, ST, ST_low, ST_high: one row per factor and output.
StudyTable SobolTable(const StudyPlan& plan, const SobolIndices& indices);

// ---------------------------------------------------------------------------
// Result files. Comma-separated, one header line, CR LF line ends, numbers
// with a full stop and 17 significant digits so that they read back to the
// same doubles; a value that is missing (a run that failed or did not run, an
// index that cannot be estimated) is an empty field. Each file is written
// whole through a temporary file, so a failed write leaves the previous one.

// Each file is its table (above), a line per row.

// The fields of a result file's line, after a comma unless first: a number
// to read back exactly (empty when missing), and a text, quoted when it
// holds a comma, a quote or a line end.
void AddNumber(std::string& line, double v, bool first = false);
void AddText(std::string& line, const std::string& text, bool first = false);

// The tidy table.
void WriteStudyTable(const std::string& fileName, const StudyPlan& plan, const RunMatrix& variants,
                     const BatchResult& runs);

void WriteMorrisIndices(const std::string& fileName, const StudyPlan& plan,
                        const MorrisIndices& indices);
void WriteSobolIndices(const std::string& fileName, const StudyPlan& plan,
                       const SobolIndices& indices);

// The indices file beside a table: RESULTS.csv gives RESULTS.indices.csv.
std::string IndicesFileName(const std::string& tableFileName);

// Morris and Sobol studies write indices besides their table.
bool HasIndices(const StudyPlan& plan);

// About how many bytes a plan's table and indices file take: every number at
// its longest, and a failure's message allowed for on every line.
std::uintmax_t EstimatedStudyTableSize(const StudyPlan& plan);
std::uintmax_t EstimatedIndicesSize(const StudyPlan& plan);

}  // namespace simvane
