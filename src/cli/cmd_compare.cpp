// compare: two output files column by column, rows matched by time, for
// regression checks in scripts.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "cli_common.h"
#include "comparison.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "provenance.h"
#include "results.h"
#include "stypes.h"

namespace simvane::cli {

namespace {

// Exit statuses of compare: the files agree within the tolerances, they do
// not, or they could not be compared (a file unreadable, a misused command).
constexpr int ExitSame = 0;
// A difference outside the tolerances, or a row only one file has.
constexpr int ExitDiffer = 1;
// The same value as ExitUsage, so a UsageError that ReportFailure reports gives the same status as
// an unreadable file.
constexpr int ExitCannotCompare = 2;

// files is positional; its count is checked in the action, not by the parser.
struct CompareArgs {
    std::vector<std::string> files;
    std::optional<std::string> columns, rtol, atol, format;
    bool byModelTime = false;
};

// Without the flag the tolerance is 0, so values must be equal. Text is read with the full stop; a
// negative, infinite, NaN or unparsable value is a UsageError.
double Tolerance(const std::optional<std::string>& text, const char* flag) {
    if (!text) return 0;
    try {
        const double v = StrToFloat(*text, FileNumFormat);
        if (v >= 0 && std::isfinite(v)) return v;
    } catch (const Exception&) {
    }
    throw UsageError(std::string(flag) + " must be a number of at least 0");
}

// The table columns to compare, by name: the list given (names separated by
// commas), or every column but the time.
std::vector<int> ChosenColumns(const ResultsStore& table, const std::optional<std::string>& names) {
    // Column 0 is the time, which is matched on, not compared.
    std::vector<int> columns;
    if (!names) {
        for (int c = 1; c < table.ColCount(); ++c) columns.push_back(c);
        return columns;
    }
    std::stringstream list(*names);
    std::string name;
    // Names are split on commas exactly as typed, with no blanks trimmed, so "a, b" looks for a
    // column named " b".
    while (std::getline(list, name, ',')) {
        int found = -1;
        // When two columns share a header, the later one is taken.
        for (int c = 1; c < table.ColCount(); ++c)
            if (table.HeaderCell(c, 1) == name) found = c;
        if (found < 0) throw UsageError("--columns: no column is named '" + name + "'");
        columns.push_back(found);
    }
    // An empty --columns yields no names and ends here.
    if (columns.empty()) throw UsageError("--columns names no column");
    return columns;
}

// Empty when no value in the column differs, as the CSV and table both expect.
std::string TimeText(const ColumnDifference& d) {
    return d.differs ? FormatGeneral(d.time, TimeDigits, FileNumFormat) : "";
}

// One output file's rows and, for matching by model time, its time step.
struct ReadRun {
    OutputColumns columns;
    double timeStep = 0;
};

// The run's time step and start come from the run description beside the
// file, which must describe this file's rows: as many, and all of one run.
void ToModelTimes(const std::string& file, ReadRun& run) {
    // The run description's name comes from the output file's name (FILE.json beside it).
    const std::string sidecar = SidecarName(file);
    if (!FileExists(sidecar))
        throw std::runtime_error("no run description " + sidecar +
                                 " beside it, which gives the time step and start that matching by "
                                 "model time needs");
    const RunDescription d = ReadRunDescription(sidecar);
    // An appended file mixes rows from earlier runs, whose steps this description does not give.
    if (d.options.AppendOutputFile)
        throw std::runtime_error(sidecar +
                                 " says the run appended its rows to an earlier file, whose time "
                                 "steps it does not record");
    // A description with a different row count belongs to another run, so the labels could not be
    // mapped to model times.
    const auto rows = static_cast<std::int64_t>(run.columns.times.size());
    if (d.rows != rows)
        throw std::runtime_error(sidecar + " describes a run of " + Count(d.rows, "row") +
                                 "; the file holds " + Count(rows, "row"));
    // The negated test also refuses NaN.
    if (!(d.options.Time_step > 0))
        throw std::runtime_error(sidecar + " records no time step above 0");
    run.timeStep = d.options.Time_step;
    // Replaces the labels with model times: a row labelled L becomes L plus the time step, and the
    // starting row becomes the start time.
    run.columns.times = ModelTimes(run.columns.times, d.options.Time_step, d.start);
}

ReadRun ReadComparedRun(const ModelData& md, const std::string& file,
                        const std::vector<int>& columns, bool byModelTime) {
    ReadRun run;
    // Only the chosen columns are read, in the order of `columns`, laid out by md.
    run.columns = ReadOutputColumns(md, file, columns);
    // Two files without rows would agree for want of anything to differ.
    if (run.columns.times.empty()) throw std::runtime_error("the file holds no rows to compare");
    // The description is read only with --by-model-time; plain matching needs nothing beside the
    // file.
    if (byModelTime) ToModelTimes(file, run);
    return run;
}

int Compare(const CompareArgs& a) {
    // The format is checked before either file is read.
    const std::string format = a.format.value_or("text");
    if (format != "text" && format != "csv") throw UsageError("--format must be text or csv");
    const simvane::Tolerance tolerance{Tolerance(a.rtol, "--rtol"), Tolerance(a.atol, "--atol")};
    ModelData md;
    // A fresh model's data, laid out into `table`, gives the column names the files and --columns
    // are checked against.
    InitModelData(md);
    ResultsStore table;
    table.Layout(md);
    const std::vector<int> columns = ChosenColumns(table, a.columns);

    // A file that cannot be read ends the command with status 2 and its name on standard error;
    // the second file is not read when the first fails.
    ReadRun runs[2];
    for (int k = 0; k < 2; ++k) {
        const std::string& file = a.files[static_cast<std::size_t>(k)];
        try {
            runs[k] = ReadComparedRun(md, file, columns, a.byModelTime);
        } catch (const std::exception& e) {
            std::cerr << "simvane-cli compare: " << file << ": " << e.what() << '\n';
            return ExitCannotCompare;
        }
    }

    std::vector<ColumnDifference> found;
    std::size_t onlyIn[2] = {0, 0};
    std::size_t matched = 0;
    if (a.byModelTime) {
        // ReferenceRun picks the run whose rows lie further apart; `fine` is the other index, and
        // the comparison happens at the reference run's times.
        const int ref = ReferenceRun(runs[0].columns.times, runs[0].timeStep, runs[1].columns.times,
                                     runs[1].timeStep),
                  fine = 1 - ref;
        const OutputColumns &r = runs[ref].columns, &f = runs[fine].columns;
        // Times closer than a millionth of the smaller time step are one time.
        const double sameTime = std::min(runs[0].timeStep, runs[1].timeStep) * 1e-6;
        const InterpolatedMatch m = MatchInterpolated(r.times, f.times, sameTime);
        for (std::size_t c = 0; c < columns.size(); ++c)
            found.push_back(CompareColumn(r.times, r.values[c], Interpolate(f.values[c], m.at),
                                          m.match, tolerance));
        // Stored by file index, not by role, so that the report below names the right file.
        onlyIn[ref] = m.match.onlyInA;
        onlyIn[fine] = m.match.onlyInB;
        matched = m.match.pairs.size();
    } else {
        const OutputColumns &r0 = runs[0].columns, &r1 = runs[1].columns;
        // Here rows pair by their time labels alone, and each file's values are compared as read.
        const TimeMatch match = MatchTimes(r0.times, r1.times);
        for (std::size_t c = 0; c < columns.size(); ++c)
            found.push_back(CompareColumn(r0.times, r0.values[c], r1.values[c], match, tolerance));
        onlyIn[0] = match.onlyInA;
        onlyIn[1] = match.onlyInB;
        matched = match.pairs.size();
    }
    // The files agree only when no row is unmatched and every column is within the tolerances.
    bool same = onlyIn[0] == 0 && onlyIn[1] == 0;
    for (const ColumnDifference& d : found) same = same && d.within;

    if (format == "csv") {
        std::cout << "column,max_abs,max_rel,time\n";
        // Header names go through CsvCell, so a name with a comma or quote does not break the row.
        for (std::size_t c = 0; c < columns.size(); ++c)
            std::cout << CsvCell(table.HeaderCell(columns[c], 1)) << ',' << Number(found[c].maxAbs)
                      << ',' << Number(found[c].maxRel) << ',' << TimeText(found[c]) << '\n';
    } else {
        std::size_t width = 6;
        for (int c : columns) width = std::max(width, table.HeaderCell(c, 1).size());
        // Widths for name, max_abs, max_rel, time and the "outside" mark.
        const std::vector<std::size_t> widths = {width, 14, 14, 24, 8};
        std::cout << TableLine({"column", "max_abs", "max_rel", "time", ""}, widths);
        std::size_t outside = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const ColumnDifference& d = found[c];
            if (!d.within) ++outside;
            std::cout << TableLine({table.HeaderCell(columns[c], 1), Number(d.maxAbs),
                                    Number(d.maxRel), TimeText(d), d.within ? "" : "outside"},
                                   widths);
        }
        // The summary counts matched rows and columns outside the tolerances, with the tolerances
        // used.
        std::cout << "Matched " << Count(static_cast<std::int64_t>(matched), "row")
                  << (a.byModelTime ? " by model time; " : " by time; ")
                  << Count(static_cast<std::int64_t>(outside), "column") << " outside the "
                  << "tolerances (rtol " << Number(tolerance.rtol) << ", atol "
                  << Number(tolerance.atol) << ")\n";
    }
    // Rows in one file only are a difference too; said on standard error so
    // that the CSV stays one table.
    for (int k = 0; k < 2; ++k) {
        // Unmatched rows go to standard error alone, so the CSV on standard output stays one
        // table.
        if (onlyIn[k] > 0)
            std::cerr << a.files[static_cast<std::size_t>(k)] << ": "
                      << Count(static_cast<std::int64_t>(onlyIn[k]), "row")
                      << (a.byModelTime ? " at a model time outside the other file's rows"
                                        : " with a time the other file does not have")
                      << ", left out\n";
    }
    // Both output formats return the same status.
    return same ? ExitSame : ExitDiffer;
}

CommandAction AddCompare(CLI::App& sub) {
    auto a = std::make_shared<CompareArgs>();
    // CLI11 takes any number of positional values here; the action refuses anything but two.
    sub.add_option("files", a->files, "the two output files")->type_name("A.out B.out");
    AddValueFlag(sub, "--columns", a->columns, "NAMES",
                 "the columns to compare, names separated by commas (default: all but Time)");
    AddValueFlag(sub, "--rtol", a->rtol, "X", "relative tolerance (default 0)");
    AddValueFlag(sub, "--atol", a->atol, "Y", "absolute tolerance (default 0)");
    AddValueFlag(sub, "--format", a->format, "text|csv", "output format (default text)");
    sub.add_flag("--by-model-time", a->byModelTime,
                 "match rows by model time, for runs of different time steps");
    sub.footer(
        "Reads two output files of this model, matches their rows by time and prints, per\n"
        "column, the largest absolute difference |a - b|, the largest relative difference\n"
        "|a - b| / max(|a|, |b|) and the time of the largest absolute difference (empty when\n"
        "the column is equal). A pair of values is within the tolerances when\n"
        "|a - b| <= atol + rtol * max(|a|, |b|). Rows whose time only one file has are counted\n"
        "on standard error and make the files differ. A file must begin with the names and\n"
        "units lines and hold rows; values written Nan, +Inf or -Inf cannot be read.\n"
        "With --by-model-time a row labelled L stands for model time L + the time step (the\n"
        "starting row for the start time), taken from each file's run description\n"
        "(FILE.json). The run whose rows lie further apart (when as far, the one with the\n"
        "larger time step, then the first file) is compared at its model times with the\n"
        "other run, read at its own row there or interpolated linearly between its two rows\n"
        "around the time; times outside the other run's rows are counted.\n"
        "Exit status: 0 when every column is within the tolerances and every row is matched,\n"
        "1 otherwise, 2 when a file cannot be read or compared or the command line is misused.");
    // The count is checked when the command runs, so the error comes back as a UsageError with
    // status 2.
    return [a] {
        if (a->files.size() != 2) throw UsageError("compare needs two output files");
        return Compare(*a);
    };
}

// Built at static initialisation; it adds compare to the list RegisteredCommands returns.
const CommandRegistration registration{
    "compare", "two output files column by column, rows matched by time", AddCompare};

}  // namespace

}  // namespace simvane::cli
