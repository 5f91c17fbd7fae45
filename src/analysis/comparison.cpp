/*
 * Matches two runs' rows by time and measures how far one column lies from another, and reads
 * chosen columns from an output file. ByTime gives each matcher its rows sorted by time with NaN
 * times left out. MatchTimes pairs equal times exactly. MatchInterpolated pairs each reference
 * time with a row of the finer run, or a blend of two of its rows, which Interpolate then
 * evaluates. ModelTimes turns row labels into model times before matching, and ReferenceRun
 * chooses the reference. CompareColumn reads the second index of each pair from b, so after
 * MatchInterpolated b must be the output of Interpolate.
 */
#include "comparison.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>

#include "fileio.h"
#include "modeldata.h"
#include "results.h"
#include "stypes.h"

namespace simvane {

namespace {

// The rows of a run in time order (equal times in row order); rows without a
// time that can be ordered (NaN) are left out.
std::vector<std::size_t> ByTime(const std::vector<double>& times) {
    std::vector<std::size_t> rows;
    rows.reserve(times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        if (!std::isnan(times[i])) rows.push_back(i);
    // The sort is skipped when the times are already in order. stable_sort keeps equal times in
    // row order, which is what lets MatchTimes pair repeated times with their first occurrences in
    // turn.
    if (!std::is_sorted(rows.begin(), rows.end(),
                        [&](std::size_t x, std::size_t y) { return times[x] < times[y]; }))
        std::stable_sort(rows.begin(), rows.end(),
                         [&](std::size_t x, std::size_t y) { return times[x] < times[y]; });
    return rows;
}

}  // namespace

TimeMatch MatchTimes(const std::vector<double>& a, const std::vector<double>& b) {
    const std::vector<std::size_t> ra = ByTime(a), rb = ByTime(b);
    TimeMatch m;
    // Rows with a NaN time were dropped by ByTime, so they count as unmatched from the start.
    m.onlyInA = a.size() - ra.size();
    m.onlyInB = b.size() - rb.size();
    std::size_t i = 0, j = 0;
    // A merge walk over the two sorted lists: equal times advance both sides. For a = {1, 1, 2}
    // and b = {1, 2} this gives pairs (0, 0) and (2, 1), and onlyInA is 1.
    while (i < ra.size() && j < rb.size()) {
        const double ta = a[ra[i]], tb = b[rb[j]];
        if (ta < tb) {
            ++m.onlyInA;
            ++i;
        } else if (tb < ta) {
            ++m.onlyInB;
            ++j;
        } else {
            m.pairs.emplace_back(ra[i++], rb[j++]);
        }
    }
    // Rows left over once one list runs out have no partner.
    m.onlyInA += ra.size() - i;
    m.onlyInB += rb.size() - j;
    return m;
}

std::vector<double> ModelTimes(const std::vector<double>& labels, double timeStep, double start) {
    std::vector<double> times;
    times.reserve(labels.size());
    for (const double label : labels)
        times.push_back(label == start - 1 ? start : label + timeStep);
    return times;
}

namespace {

// How far apart a run's rows lie on average.
double RowSpacing(const std::vector<double>& times) {
    // With fewer than two rows the spacing is infinite, so such a run is taken as the coarser one.
    if (times.size() < 2) return std::numeric_limits<double>::infinity();
    const auto [first, last] = std::minmax_element(times.begin(), times.end());
    return (*last - *first) / static_cast<double>(times.size() - 1);
}

}  // namespace

int ReferenceRun(const std::vector<double>& times0, double timeStep0,
                 const std::vector<double>& times1, double timeStep1) {
    const double s0 = RowSpacing(times0), s1 = RowSpacing(times1);
    // Exact equality covers two infinite spacings. Otherwise, 0.1 and 0.1000000001 differ by
    // 1e-10, which is within 1e-7, so the time step decides.
    const bool asFar = s0 == s1 || (std::isfinite(s0) && std::isfinite(s1) &&
                                    std::fabs(s0 - s1) <= 1e-6 * std::max(s0, s1));
    // The run with the larger spacing is the reference, and a tie goes to run 0 because the test
    // is strict.
    if (!asFar) return s1 > s0 ? 1 : 0;
    return timeStep1 > timeStep0 ? 1 : 0;
}

InterpolatedMatch MatchInterpolated(const std::vector<double>& reference,
                                    const std::vector<double>& finer, double sameTime) {
    const std::vector<std::size_t> rr = ByTime(reference), rf = ByTime(finer);
    InterpolatedMatch m;
    TimeMatch& match = m.match;
    match.onlyInA = reference.size() - rr.size();
    match.onlyInB = finer.size() - rf.size();
    // k only moves forward because rr is in time order, so the whole walk is linear.
    std::size_t k = 0;  // the finer run's first row, in time order, not before the time sought
    for (const std::size_t i : rr) {
        const double t = reference[i];
        while (k < rf.size() && finer[rf[k]] < t - sameTime) ++k;
        // A finer row within sameTime of t is used as it is, with weight 0.
        if (k < rf.size() && finer[rf[k]] <= t + sameTime) {
            m.at.push_back({rf[k], rf[k], 0});
        } else if (k > 0 && k < rf.size()) {
            const double t0 = finer[rf[k - 1]], t1 = finer[rf[k]];
            m.at.push_back({rf[k - 1], rf[k], (t - t0) / (t1 - t0)});
        } else {
            ++match.onlyInA;
            continue;
        }
        // The second index is a position in `at`, not a row of the finer run.
        match.pairs.emplace_back(i, m.at.size() - 1);
    }
    // Only finer rows outside the reference's span count. Rows inside the span that no pair uses
    // are not counted. With an empty reference, every finer row counts.
    for (const std::size_t j : rf)
        if (rr.empty() || finer[j] < reference[rr.front()] - sameTime ||
            finer[j] > reference[rr.back()] + sameTime)
            ++match.onlyInB;
    return m;
}

std::vector<double> Interpolate(const std::vector<double>& values,
                                const std::vector<Interpolation>& at) {
    std::vector<double> out;
    out.reserve(at.size());
    for (const Interpolation& p : at) {
        const double low = values[p.below];
        // Returning low directly for weight 0 keeps an infinite value as it is, where infinity
        // minus infinity, times 0, would give NaN.
        out.push_back(p.weight == 0 ? low : low + (values[p.above] - low) * p.weight);
    }
    return out;
}

namespace {

// An output file begins with its names line, whose first field is the time
// column's name, and its units line. The other fields are not compared: the
// rows are read by position, and each must be a row of this model's output.
void ReadHeaderLines(TextReader& reader, const std::string& fileName) {
    const auto refuse = [&](const std::string& why) {
        throw EFileError("Error reading file " + fileName + ". " + why);
    };
    std::string line;
    // refuse throws, so each later step runs only after the earlier checks have passed.
    if (!reader.ReadLine(line)) refuse("It is empty, not an output file.");
    const std::string_view names = line;
    // With no comma, find gives npos and the whole line is compared.
    if (names.substr(0, names.find(',')) != TimeColumnName)
        refuse(std::string("Line 1 is not the names line of an output file, which begins with ") +
               TimeColumnName + ".");
    // The units line is read only to skip it.
    if (!reader.ReadLine(line)) refuse("It ends after the names line, before the units line.");
}

}  // namespace

OutputColumns ReadOutputColumns(const ModelData& md, const std::string& fileName,
                                const std::vector<int>& columns) {
    const TModelDef& def = md.ModelDef;
    // The row as the results table lays it out: time, drivers, states, processes.
    std::vector<double> row(static_cast<std::size_t>(1 + def.numdrive + def.numprocess));
    // Working copies, so reading the file leaves md unchanged.
    drivearray drive = md.drive;
    statearray stat = md.stat;
    processarray proc = md.proc;
    OutputColumns out;
    out.values.resize(columns.size());
    OutputFile file;  // closed by its reader on every path
    file.reader.Open(fileName);
    ReadHeaderLines(file.reader, fileName);
    double t = 0;
    while (true) {
        try {
            if (!ReadOutputFile(md, file, t, def.numdrive, drive, def.numstate, stat,
                                def.numprocess, proc))
                break;
        } catch (const EConvertError& e) {
            // A conversion failure is reported with the reader's current line number.
            throw EFileError("Error reading file " + fileName + ". Line " +
                             std::to_string(file.reader.LineNumber()) +
                             " is not a row of this model's output: " + e.what());
        }
        std::size_t k = 0;
        row[k++] = t;
        for (int i = 1; i <= def.numdrive; ++i) row[k++] = drive[i].value;
        for (int i = 1; i <= def.numstate; ++i) row[k++] = stat[i].value;
        for (int i = def.numstate + 1; i <= def.numprocess; ++i) row[k++] = proc[i].value;
        out.times.push_back(t);
        for (std::size_t c = 0; c < columns.size(); ++c)
            out.values[c].push_back(row.at(static_cast<std::size_t>(columns[c])));
    }
    return out;
}

ColumnDifference CompareColumn(const std::vector<double>& times, const std::vector<double>& a,
                               const std::vector<double>& b, const TimeMatch& match,
                               const Tolerance& tolerance) {
    constexpr double Inf = std::numeric_limits<double>::infinity();
    ColumnDifference d;
    for (const auto& [i, j] : match.pairs) {
        const double x = a[i], y = b[j];
        // Equal values, the same infinities and NaN pairs are skipped, so they never set differs.
        if (x == y || (std::isnan(x) && std::isnan(y))) continue;
        double abs = Inf, rel = Inf;
        // If either value is not finite, abs and rel both stay infinite.
        if (std::isfinite(x) && std::isfinite(y)) {
            abs = std::fabs(x - y);
            // The divisor cannot be 0 here because x != y. For x = 2 and y = 1.5, abs is 0.5 and
            // rel is 0.25.
            rel = abs / std::max(std::fabs(x), std::fabs(y));
        }
        // The first differing pair always sets the time. The strict > keeps the earliest row among
        // equal maxima.
        if (!d.differs || abs > d.maxAbs) {
            d.maxAbs = abs;
            d.time = times[i];
        }
        d.maxRel = std::max(d.maxRel, rel);
        d.differs = true;
        // Written as not-within, so a NaN anywhere in the test also counts as outside the
        // tolerance.
        if (!(abs <= tolerance.atol + tolerance.rtol * std::max(std::fabs(x), std::fabs(y))))
            d.within = false;
    }
    return d;
}

}  // namespace simvane
