#include "charttransform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

#include "comparison.h"
#include "numtext.h"
#include "observations.h"
#include "results.h"
#include "stypes.h"

namespace {

// True when the number text of a cell can hold nothing that the value parser
// would refuse (only digits, the decimal separator, '-' and 'E' appear in it),
// so the text need not be made to know its value.
bool PlainSeparators(const simvane::NumFormat& fmt) {
    auto special = [](char c, const char* set) { return std::strchr(set, c) != nullptr; };
    return !special(fmt.DecimalSeparator, "0123456789+-Ee") &&
           (fmt.ThousandSeparator == fmt.DecimalSeparator ||
            !special(fmt.ThousandSeparator, "0123456789-E"));
}

}  // namespace

double ChartValue(const simvane::ResultsStore& store, int col, int row,
                  const simvane::NumFormat& fmt) {
    // A time is written with 17 significant digits, which give every normal
    // double back unchanged, and a value's 8 digits are read back without the
    // text in most cases, so the text need not be made. Everything else (zero's
    // sign in a time, Nan, infinities, subnormals, unusual separators) is read
    // from its text, errors included.
    if (PlainSeparators(fmt)) {
        const double v = store.CellDouble(col, row);
        if (col == 0) {
            const double magnitude = std::fabs(v);
            if (magnitude >= DBL_MIN && magnitude <= DBL_MAX) return v;
        } else {
            double shown = 0;
            if (simvane::GeneralFormValue(v, simvane::ValueDigits, shown)) return shown;
        }
    }
    char buf[simvane::MaxNumTextLength];
    const std::size_t n = store.CellTo(buf, col, row);
    return simvane::StrToFloat(std::string_view(buf, n), fmt);
}

double PlottedValue(double y, double y0, PlotValues how) {
    if (how == PlotValues::Actual) return y;
    simvane::FpClear(y, y0);
    y = how == PlotValues::Relative ? y / y0 : y - y0;
    simvane::FpCheckAfter(y);
    return y;
}

std::vector<double> SeriesValues(const simvane::ResultsStore& store, int xColumn, int yColumn,
                                 PlotValues how, const simvane::NumFormat& fmt,
                                 std::vector<double>& xs) {
    const int rows = store.RowCount();
    std::vector<double> ys;
    ys.reserve(static_cast<std::size_t>(std::max(0, rows - simvane::FirstRow)));
    double y0 = 0;
    for (int r = simvane::FirstRow; r < rows; ++r) {
        const std::size_t k = static_cast<std::size_t>(r - simvane::FirstRow);
        if (xs.size() == k) xs.push_back(ChartValue(store, xColumn, r, fmt));
        const double y = ChartValue(store, yColumn, r, fmt);
        if (r == simvane::FirstRow) y0 = y;
        ys.push_back(PlottedValue(y, y0, how));
    }
    return ys;
}

std::vector<double> RunColumnValues(const simvane::ResultsStore& run, int column, PlotValues how,
                                    const simvane::NumFormat& fmt) {
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(run.DataRows()));
    for (int r = simvane::FirstRow; r < run.RowCount(); ++r)
        values.push_back(ChartValue(run, column, r, fmt));
    if (how != PlotValues::Actual && !values.empty()) {
        const double y0 = values.front();
        for (double& y : values) y = how == PlotValues::Relative ? y / y0 : y - y0;
    }
    return values;
}

std::vector<ChartXY> DifferencePoints(const std::vector<double>& xs, const std::vector<double>& ys,
                                      const std::vector<double>& reference,
                                      const simvane::TimeMatch& match) {
    std::vector<ChartXY> points;
    points.reserve(match.pairs.size());
    for (const auto& [i, r] : match.pairs) points.push_back({xs[i], ys[i] - reference[r]});
    return points;
}

std::vector<ObservedPoint> ObservedPoints(const simvane::ObservationSet& obs, int variable,
                                          double y0, PlotValues how) {
    std::vector<ObservedPoint> points;
    for (const simvane::Observation& o : obs.points) {
        if (o.variable != variable) continue;
        double y = o.value;
        double sd = o.sd;
        if (how == PlotValues::Relative) {
            y /= y0;
            sd /= std::fabs(y0);
        } else if (how == PlotValues::Cumulative) {
            y -= y0;
        }
        if (std::isfinite(y)) points.push_back({o.time, y, std::isfinite(sd) ? sd : 0});
    }
    std::stable_sort(
        points.begin(), points.end(),
        [](const ObservedPoint& a, const ObservedPoint& b) { return a.time < b.time; });
    return points;
}

namespace {

// The minus sign of a difference, as typeset.
constexpr const char* Minus = " \u2212 ";

}  // namespace

std::string DifferenceName(const std::string& series, const std::string& run,
                           const std::string& reference) {
    return series + ", " + run + Minus + reference;
}

std::string YAxisTitle(const PlottedQuantity& q) {
    if (q.series.empty()) return {};
    if (q.how == PlotValues::Actual && q.reference.empty()) return q.runsDrawn ? q.unit : "";
    std::string title;
    // Each part after the first follows a comma; the system's own words
    // start with a capital when they come first.
    const auto add = [&title](const std::string& first, const std::string& later) {
        title += title.empty() ? first : ", " + later;
    };
    if (q.series.size() == 1) add(q.series.front(), q.series.front());
    if (q.how == PlotValues::Relative) add("Relative change (y/y0)", "relative change (y/y0)");
    if (q.how == PlotValues::Cumulative)
        add("Cumulative change (y \u2212 y0)", "cumulative change (y \u2212 y0)");
    if (!q.reference.empty()) {
        if (q.differences.size() == 1) {
            const std::string pair = q.differences.front() + Minus + q.reference;
            add(pair, pair);
        } else {
            add("Difference from " + q.reference, "difference from " + q.reference);
        }
    }
    if (q.how != PlotValues::Relative && !q.unit.empty()) title += " [" + q.unit + "]";
    return title;
}
