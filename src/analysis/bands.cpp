/*
 * Runs the model set-up once per sampled row of factor values and reduces every output cell across
 * those runs to quantile bands, and reads and writes the CSV files for bands and MCMC chains.
 * RunBands first runs the unchanged set-up to fix the output times and variable names, then hands
 * each draw to RunBatch, which fills one flat row of cells per draw; only the root process then
 * sorts each cell's values from completed runs and takes the quantiles. WriteBands and ReadBands
 * share a seven-column layout, WriteChains and ReadChains share a
 * chain,iteration,...,log_posterior layout, and SplitCells parses the quoted cells both readers
 * meet.
 */
#include "bands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "calibration.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"
#include "runcontrol.h"
#include "sensitivity.h"
#include "study.h"
#include "studyplan.h"

namespace simvane {

namespace {

// Fill value for the quantile matrix before each cell is computed.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One run of the set-up with the targets at `values`, in memory.
void RunWith(const ModelData& setup, const std::vector<FactorTarget>& targets,
             std::span<const double> values, ResultsStore& results) {
    // A fresh ModelData per run keeps one draw's factor values out of the const set-up and out of
    // every other draw.
    ModelData md;
    CopyRunSetup(setup, md);
    ApplyFactorValues(md, targets, values);
    // The store is laid out from this copy after the factors are applied, so its columns match
    // what this run writes.
    results.Layout(md);
    RunInMemory(md, results);
}

}  // namespace

PredictiveBands RunBands(const ModelData& setup, const std::vector<FactorTarget>& targets,
                         const RunMatrix& draws, BatchObserver& observer,
                         const BatchSettings& settings, const ProcessGroup& group) {
    // Outputs are read back from the ResultsStore, not from a file, so the set-up must keep its
    // rows in memory.
    CheckRowsStayInMemory(setup);
    PredictiveBands bands;
    bands.draws = draws.Rows();
    {
        // A reference run with no factors applied fixes the times and variable names; every draw's
        // run must later store exactly these times.
        ResultsStore reference;
        ModelData md;
        CopyRunSetup(setup, md);
        reference.Layout(md);
        RunInMemory(md, reference);
        // Data rows start at FirstRow and column 0 holds the time; the variables are columns 1
        // onward, named by header row 1.
        for (int row = FirstRow; row < reference.RowCount(); ++row)
            bands.times.push_back(reference.CellDouble(0, row));
        for (int col = 1; col < reference.ColCount(); ++col)
            bands.variables.push_back(reference.HeaderCell(col, 1));
    }
    const std::size_t rows = bands.times.size(), cols = bands.variables.size();
    const std::size_t cells = rows * cols;
    // Computed in double so the product cannot wrap; for example 1000 draws of 2001 rows by 10
    // columns give 20010 cells times 1000 times 8 bytes, 160080000 bytes, which the message
    // reports as 152 MiB.
    const double bytes = static_cast<double>(cells) * static_cast<double>(draws.Rows()) * 8;
    if (bytes > static_cast<double>(MaxBandBytes))
        throw ECalibrationError(
            "The bands keep every run's values until the quantiles are taken: " +
            std::to_string(draws.Rows()) + " runs of " + std::to_string(rows) + " rows by " +
            std::to_string(cols) + " columns would take " +
            std::to_string(static_cast<long long>(bytes / (1 << 20))) +
            " MiB, more than the 2048 MiB allowed. Choose fewer draws, a larger output step or a "
            "shorter run");

    const std::vector<double>& times = bands.times;
    // Each draw's outputs form one flat row, time-major: cell r*cols+c, so with 10 columns row 3,
    // variable 2 lands in cell 32.
    const BatchJob job = [&](std::size_t, std::span<const double> values, std::span<double> outputs,
                             const BatchStop&) {
        ResultsStore results;
        RunWith(setup, targets, values, results);
        if (static_cast<std::size_t>(results.DataRows()) != rows)
            throw std::runtime_error("the run stored other times than the set-up's run");
        for (std::size_t r = 0; r < rows; ++r) {
            const int row = FirstRow + static_cast<int>(r);
            // Exact comparison of doubles: any draw that changes the output time grid is refused
            // rather than mixed into the bands.
            if (results.CellDouble(0, row) != times[r])
                throw std::runtime_error("the run stored other times than the set-up's run");
            for (std::size_t c = 0; c < cols; ++c)
                outputs[r * cols + c] = results.CellDouble(static_cast<int>(c) + 1, row);
        }
        return JobEnd::Finished;
    };
    // Each draw contributes `cells` outputs, matching the flat layout the job writes.
    const BatchResult runs = RunBatch(draws, cells, job, observer, settings, group);
    bands.failed = runs.Count(JobStatus::Failed);
    bands.notRun = runs.Count(JobStatus::NotRun);
    bands.stopped = runs.stopped;
    // Non-root processes return only the run counts; their quantile matrix stays
    // default-constructed.
    if (!group.IsRoot()) return bands;

    constexpr std::size_t P = std::size(BandProbabilities);
    bands.quantiles = RunMatrix(cells, P, NaN);
    std::vector<double> values;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        values.clear();
        // Only draws with status Done count, and status is per draw, so every cell's quantiles
        // come from the same set of runs.
        for (std::size_t d = 0; d < draws.Rows(); ++d)
            if (runs.status[d] == JobStatus::Done) values.push_back(runs.outputs(d, cell));
        // Sorted once per cell, then reused for all P probabilities.
        std::sort(values.begin(), values.end());
        for (std::size_t k = 0; k < P; ++k)
            bands.quantiles(cell, k) = Quantile(values, BandProbabilities[k]);
    }
    return bands;
}

// Writes one line per time and variable, times in the outer loop, which matches the quantile row
// index r*cols+c from RunBands.
void WriteBands(const std::string& fileName, const PredictiveBands& bands) {
    SafeFileWriter out;
    out.Create(fileName);
    // ReadBands refuses any file whose header differs from this exact text.
    out.WriteLine("time,variable,q2.5,q25,q50,q75,q97.5");
    const std::size_t cols = bands.variables.size();
    std::string line;
    for (std::size_t r = 0; r < bands.times.size(); ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            line = FormatGeneral(bands.times[r], TimeDigits, FileNumFormat);
            AddText(line, bands.variables[c]);
            for (double q : bands.quantiles.Row(r * cols + c)) AddNumber(line, q);
            out.WriteLine(line);
        }
    out.Commit();
}

// ---------------------------------------------------------------------------
// Chains files.

void WriteChains(const std::string& fileName, const McmcChains& chains) {
    // Lines run chain by chain; iteration numbers are indexed by row k and shared by all chains,
    // while log posteriors are indexed per chain.
    SafeFileWriter out;
    out.Create(fileName);
    std::string line = "chain,iteration";
    for (const std::string& c : chains.columns) AddText(line, c);
    line += ",log_posterior";
    out.WriteLine(line);
    // Chains are numbered from 1 in the file.
    for (std::size_t c = 0; c < chains.draws.size(); ++c) {
        const RunMatrix& m = chains.draws[c];
        for (std::size_t k = 0; k < m.Rows(); ++k) {
            line = std::to_string(c + 1) + "," + std::to_string(chains.iterations[k]);
            for (double v : m.Row(k)) AddNumber(line, v);
            AddNumber(line, chains.logPosterior[c][k]);
            out.WriteLine(line);
        }
    }
    out.Commit();
}

// Writes one line per summary in the order given, with the factor name first and seven numbers
// after it.
void WriteChainSummary(const std::string& fileName, const std::vector<ColumnSummary>& summaries) {
    SafeFileWriter out;
    out.Create(fileName);
    out.WriteLine("factor,mean,sd,q2.5,q50,q97.5,rhat,ess");
    std::string line;
    for (const ColumnSummary& s : summaries) {
        line.clear();
        AddText(line, s.name, true);
        for (double v : {s.mean, s.sd, s.q2_5, s.q50, s.q97_5, s.rhat, s.ess}) AddNumber(line, v);
        out.WriteLine(line);
    }
    out.Commit();
}

// Example: "run.csv" gives "run.summary.csv" and "run" gives "run.summary.csv"; a name that is
// just ".csv" is not longer than the extension, so it gives ".csv.summary.csv". The match is
// case-sensitive.
std::string ChainSummaryFileName(const std::string& chainsFileName) {
    const std::string ext = ".csv";
    const bool csv =
        chainsFileName.size() > ext.size() &&
        chainsFileName.compare(chainsFileName.size() - ext.size(), ext.size(), ext) == 0;
    return (csv ? chainsFileName.substr(0, chainsFileName.size() - ext.size()) : chainsFileName) +
           ".summary.csv";
}

namespace {

// The cells of one line of a file these writers wrote: quoted cells with
// doubled quotes inside.
std::vector<std::string> SplitCells(const std::string& line) {
    // Starting with one empty cell means an empty line yields one cell and "a,b," yields three.
    // Inside quotes a doubled quote is one literal quote, so "x""y",2 splits into x"y and 2.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                cells.back() += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            cells.emplace_back();
        } else {
            cells.back() += ch;
        }
    }
    return cells;
}

}  // namespace

// Keeps the factor columns only, skipping chain, iteration, log_posterior and any column whose
// name starts with "sd("; the draws of all chains are stacked in file order, collected first in
// one flat vector and then copied into a matrix row by row.
ChainDraws ReadChains(const std::string& fileName) {
    TextReader in;
    in.Open(fileName);
    const auto refuse = [&](const std::string& why) {
        throw EFileError("Chains file " + fileName + ", line " + std::to_string(in.LineNumber()) +
                         ": " + why);
    };
    std::string line;
    if (!in.ReadLine(line, TextReader::MaxLineLength)) refuse("the file is empty");
    const std::vector<std::string> header = SplitCells(line);
    if (header.size() < 4 || header[0] != "chain" || header[1] != "iteration" ||
        header.back() != "log_posterior")
        refuse("the header must be chain,iteration,<factors...>,log_posterior");
    std::vector<std::size_t> columns;
    ChainDraws draws;
    for (std::size_t k = 2; k + 1 < header.size(); ++k) {
        // rfind at position 0 is a prefix test.
        if (header[k].rfind("sd(", 0) == 0) continue;
        columns.push_back(k);
        draws.factors.push_back(header[k]);
    }
    if (columns.empty()) refuse("the header names no factor");
    std::vector<double> values;
    std::size_t lines = 0;
    while (in.ReadLine(line, TextReader::MaxLineLength)) {
        // A line past the reader's limit is refused rather than parsed.
        if (line.size() > TextReader::MaxLineLength) refuse("the line is too long");
        if (line.empty()) continue;
        const std::vector<std::string> cells = SplitCells(line);
        // Every line must have exactly as many cells as the header, even cells in skipped columns.
        if (cells.size() != header.size()) refuse("the line has not one cell per column");
        for (const std::size_t k : columns) {
            double v = 0;
            // Non-finite values are refused, so a draw can never carry NaN or infinity into a run.
            if (!TryStrToFloat(cells[k], FileNumFormat, v) || !std::isfinite(v))
                refuse("\"" + cells[k] + "\" is not a number");
            values.push_back(v);
        }
        ++lines;
    }
    if (lines == 0) refuse("the file holds no draws");
    draws.values = RunMatrix(lines, columns.size());
    for (std::size_t r = 0; r < lines; ++r)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(r * columns.size()),
                    columns.size(), draws.values.Row(r).begin());
    return draws;
}

// Keeps only rows whose variable cell equals `variable` exactly; other rows are checked for their
// cell count but their numbers are never parsed.
VariableBands ReadBands(const std::string& fileName, const std::string& variable) {
    TextReader in;
    in.Open(fileName);
    const auto refuse = [&](const std::string& why) {
        throw EFileError("Bands file " + fileName + ", line " + std::to_string(in.LineNumber()) +
                         ": " + why);
    };
    std::string line;
    if (!in.ReadLine(line, TextReader::MaxLineLength) ||
        SplitCells(line) !=
            std::vector<std::string>{"time", "variable", "q2.5", "q25", "q50", "q75", "q97.5"})
        refuse("the header must be time,variable,q2.5,q25,q50,q75,q97.5");
    VariableBands bands;
    while (in.ReadLine(line, TextReader::MaxLineLength)) {
        if (line.size() > TextReader::MaxLineLength) refuse("the line is too long");
        if (line.empty()) continue;
        const std::vector<std::string> cells = SplitCells(line);
        if (cells.size() != 7) refuse("the line has not one cell per column");
        if (cells[1] != variable) continue;
        const auto number = [&](const std::string& cell, bool emptyIsNaN) {
            double v = 0;
            // An empty quantile cell reads as NaN, while the time cell must always hold a number.
            if (emptyIsNaN && cell.empty()) return std::numeric_limits<double>::quiet_NaN();
            if (!TryStrToFloat(cell, FileNumFormat, v)) refuse("\"" + cell + "\" is not a number");
            return v;
        };
        bands.times.push_back(number(cells[0], false));
        std::array<double, 5> q{};
        for (std::size_t k = 0; k < q.size(); ++k) q[k] = number(cells[k + 2], true);
        bands.quantiles.push_back(q);
    }
    if (bands.times.empty())
        throw EFileError("Bands file " + fileName + ": the file holds no rows of " + variable);
    return bands;
}

// Picks rows evenly spread over the whole sample by integer division: with 10 rows and count 4,
// k*10/4 picks rows 0, 2, 5 and 7. A count of 0 gives an empty matrix, and a count at or above the
// row count copies every row.
RunMatrix SpreadDraws(const RunMatrix& draws, std::size_t count) {
    const std::size_t n = std::min(count, draws.Rows());
    RunMatrix out(n, draws.Cols());
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t row = k * draws.Rows() / n;
        std::copy(draws.Row(row).begin(), draws.Row(row).end(), out.Row(k).begin());
    }
    return out;
}

// Targets follow the order of `factors`, so target j belongs to column j of the chain draws; any
// unknown name refuses the whole list.
std::vector<FactorTarget> ChainTargets(const ModelData& md, const std::vector<std::string>& factors,
                                       const std::string& fileName) {
    std::vector<FactorTarget> targets;
    for (const std::string& f : factors) {
        const std::optional<NamedEntity> e = FindFactor(md, f);
        if (!e)
            throw EFileError((fileName.empty() ? "The chains name "
                                               : "The chains file " + fileName + " names ") +
                             f + ", which is no parameter or initial state");
        targets.push_back({e->kind, e->index});
    }
    return targets;
}

// Only plans of method lhs are accepted.
PlanDraws LatinHypercubeDraws(const StudyPlan& plan) {
    if (plan.method != StudyMethod::Lhs)
        throw EPlanError("plan: method: predict takes a study plan of method lhs");
    PlanDraws draws;
    std::vector<Range> ranges;
    // Ranges and targets are pushed in the same plan order, one of each per factor.
    for (const PlanFactor& f : plan.factors) {
        ranges.push_back(f.range);
        draws.targets.push_back({f.kind, f.index});
    }
    draws.values = LatinHypercube(ranges, plan.samples, plan.seed).values;
    return draws;
}

}  // namespace simvane
