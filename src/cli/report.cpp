/*
 * Builds the text that `run --report` prints. RunReportText writes a heading and a balance table
 * over the budget's period, then for each element in AllElements a pool table and a flux table,
 * then the solver's statistics for the whole run. Every table goes through Table, which pads each
 * column to its widest cell and hands each row to TableLine. Times are written with TimeDigits in
 * the file number format, and amounts go through Number.
 */
#include "report.h"

#include <algorithm>
#include <vector>

#include "cli_common.h"
#include "equations.h"
#include "numtext.h"

namespace simvane::cli {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows with every column as wide as its widest cell.
std::string Table(const Rows& rows) {
    // widths grows to the longest row. A shorter row leaves the later columns to the rows that
    // have them. For example, rows {"a","bbb"} and {"cc"} give widths 2 and 3.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) text += TableLine(row, widths);
    return text;
}

std::string Time(double t) {
    return FormatGeneral(t, TimeDigits, FileNumFormat);
}

std::string Capitalised(const char* word) {
    std::string s = word;
    // Only an ASCII lowercase first letter is changed, so "carbon" becomes "Carbon" and an empty
    // word stays empty.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

std::string BalanceTable(const PeriodBudget& p) {
    Rows rows{{"", "carbon", "nitrogen", "phosphorus"}};
    // Each call adds one row: the label, then the value that `value` picks from each element's
    // balance, in AllElements order.
    const auto row = [&](const char* label, auto value) {
        std::vector<std::string> r{label};
        for (Element e : AllElements) r.push_back(Number(value(p.Balance(e))));
        rows.push_back(r);
    };
    row("start total", [](const ElementBalance& b) { return b.start; });
    row("end total", [](const ElementBalance& b) { return b.end; });
    row("change", [](const ElementBalance& b) { return b.Change(); });
    row("inputs", [](const ElementBalance& b) { return b.inputs; });
    row("outputs", [](const ElementBalance& b) { return b.outputs; });
    // One row per outside term, indexed by the term's number and labelled with its name.
    for (int t = 0; t < NumOutsideTerms; ++t)
        row(OutsideTermName(static_cast<OutsideTerm>(t)),
            [t](const ElementBalance& b) { return b.outside[static_cast<std::size_t>(t)]; });
    row("closure error", [](const ElementBalance& b) { return b.Error(); });
    row("relative error", [](const ElementBalance& b) { return b.RelativeError(); });
    return Table(rows);
}

std::string PoolTable(const PeriodBudget& p, Element e) {
    Rows rows{{"pool", "start", "in", "out", "forcing", "corrections", "resets", "held", "end"}};
    for (int pool : ElementPools(e)) {
        const PoolBudget b = p.Pool(pool);
        // The cells are the pool symbol, start, in and out, then one cell per outside term, and
        // end last.
        std::vector<std::string> r{PoolSymbol(pool), Number(b.start), Number(b.in), Number(b.out)};
        for (double t : b.outside) r.push_back(Number(t));
        r.push_back(Number(b.end));
        rows.push_back(r);
    }
    return Table(rows);
}

std::string FluxTable(const PeriodBudget& p, Element e) {
    Rows rows{{"flux", "name", "from", "to", "amount"}};
    const auto fluxes = BudgetFluxes();
    for (std::size_t f = 0; f < fluxes.size(); ++f) {
        // p.flux is indexed by a flux's place in BudgetFluxes, so the loop keeps f as that index
        // while skipping other elements.
        if (fluxes[f].element != e) continue;
        rows.push_back({fluxes[f].symbol, fluxes[f].name, PoolSymbol(fluxes[f].from),
                        PoolSymbol(fluxes[f].to), Number(p.flux[f])});
    }
    return Table(rows);
}

std::string StatisticsTable(const RunStatistics& s) {
    // Counts are written as integers; the smallest step and its time go through Number.
    return Table({{"steps taken", std::to_string(s.steps)},
                  {"steps rejected", std::to_string(s.rejected_steps)},
                  {"smallest step", Number(s.smallest_step)},
                  {"  at model time", Number(s.smallest_step_time)},
                  {"derivative evaluations", std::to_string(s.derivative_evaluations)}});
}

}  // namespace

std::string RunReportText(const PeriodBudget& p, const RunStatistics& statistics) {
    std::string period = "model time ";
    // One period string is shared by every heading that refers to the budget's period.
    period.append(Time(p.start)).append(" to ").append(Time(p.end));
    std::string text = "Mass balance, " + period + " (g m-2)\n" + BalanceTable(p);
    for (Element e : AllElements) {
        text += '\n';
        text += Capitalised(ElementName(e)) + " budget, " + period + " (g " + ElementSymbol(e) +
                " m-2)\n" + PoolTable(p, e) + "\n" + FluxTable(p, e);
    }
    // The statistics cover the whole run, not the budget's period.
    text += "\nSolver statistics, the whole run\n" + StatisticsTable(statistics);
    return text;
}

}  // namespace simvane::cli
