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
    m.onlyInA = a.size() - ra.size();
    m.onlyInB = b.size() - rb.size();
    std::size_t i = 0, j = 0;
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
    m.onlyInA += ra.size() - i;
    m.onlyInB += rb.size() - j;
    return m;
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
    if (!reader.ReadLine(line)) refuse("It is empty, not an output file.");
    const std::string_view names = line;
    if (names.substr(0, names.find(',')) != TimeColumnName)
        refuse(std::string("Line 1 is not the names line of an output file, which begins with ") +
               TimeColumnName + ".");
    if (!reader.ReadLine(line)) refuse("It ends after the names line, before the units line.");
}

}  // namespace

OutputColumns ReadOutputColumns(const ModelData& md, const std::string& fileName,
                                const std::vector<int>& columns) {
    const TModelDef& def = md.ModelDef;
    // The row as the results table lays it out: time, drivers, states, processes.
    std::vector<double> row(static_cast<std::size_t>(1 + def.numdrive + def.numprocess));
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
        if (x == y || (std::isnan(x) && std::isnan(y))) continue;
        double abs = Inf, rel = Inf;
        if (std::isfinite(x) && std::isfinite(y)) {
            abs = std::fabs(x - y);
            rel = abs / std::max(std::fabs(x), std::fabs(y));
        }
        if (!d.differs || abs > d.maxAbs) {
            d.maxAbs = abs;
            d.time = times[i];
        }
        d.maxRel = std::max(d.maxRel, rel);
        d.differs = true;
        if (!(abs <= tolerance.atol + tolerance.rtol * std::max(std::fabs(x), std::fabs(y))))
            d.within = false;
    }
    return d;
}

}  // namespace simvane
