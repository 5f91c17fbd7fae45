/*
 * Finds a model's parameters, states, drivers and processes by symbol or by name, and suggests the
 * entry a key would match if case were ignored. It writes candidate values into the model and maps
 * positions in [0, 1] onto factor ranges. Lookup and MatchButCase scan an inclusive slice of a
 * table that is indexed from 1. The public finders try every table by symbol before trying any by
 * name. FromUnit also serves SpreadValues, and PercentRange builds a range around a base value.
 */
#include "factors.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "modeldata.h"

namespace simvane {

// ---------------------------------------------------------------------------
// The catalogue by key: symbols first, then names.

namespace {

// Returns the first entry whose key matches, scanning from first to last inclusive.
template <class Table>
std::optional<NamedEntity> Lookup(const std::string& key, const Table& table, TVarType kind,
                                  int first, int last, bool byName) {
    for (int i = first; i <= last; ++i) {
        const auto& e = table[i];
        if ((byName ? e.name : e.symbol) == key) return NamedEntity{kind, i, e.symbol};
    }
    return std::nullopt;
}

}  // namespace

std::optional<NamedEntity> FindFactor(const ModelData& md, const std::string& key) {
    const TModelDef& def = md.ModelDef;
    // All tables are searched by symbol before any by name, so a state's symbol wins over a
    // parameter's name.
    for (bool byName : {false, true}) {
        if (auto e = Lookup(key, md.par, TVarType::vtParameter, 1, def.numparam, byName)) return e;
        if (auto e = Lookup(key, md.stat, TVarType::vtState, 1, def.numstate, byName)) return e;
    }
    return std::nullopt;
}

std::optional<NamedEntity> FindColumn(const ModelData& md, const std::string& key) {
    const TModelDef& def = md.ModelDef;
    for (bool byName : {false, true}) {
        if (auto e = Lookup(key, md.drive, TVarType::vtDriver, 1, def.numdrive, byName)) return e;
        if (auto e = Lookup(key, md.stat, TVarType::vtState, 1, def.numstate, byName)) return e;
        if (auto e =
                Lookup(key, md.proc, TVarType::vtProcess, def.numstate + 1, def.numprocess, byName))
            return e;
    }
    return std::nullopt;
}

namespace {

bool SameButCase(const std::string& a, const std::string& b) {
    // The size test comes first, so std::equal never reads past the end of b. The cast to unsigned
    // char keeps negative chars valid input for tolower.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <class Table>
const std::string* MatchButCase(const std::string& key, const Table& table, int first, int last,
                                bool byName) {
    for (int i = first; i <= last; ++i) {
        const std::string& text = byName ? table[i].name : table[i].symbol;
        if (SameButCase(text, key)) return &text;
    }
    return nullptr;
}

// The first non-null match in list order wins, so parameters come before states.
std::string Hint(std::initializer_list<const std::string*> matches) {
    for (const std::string* m : matches)
        if (m) return std::string(msg::CaseHint) + "\"" + *m + "\"";
    return "";
}

}  // namespace

std::string FactorCaseHint(const ModelData& md, const std::string& key, bool statesToo) {
    const TModelDef& def = md.ModelDef;
    for (bool byName : {false, true}) {
        const std::string hint =
            Hint({MatchButCase(key, md.par, 1, def.numparam, byName),
                  statesToo ? MatchButCase(key, md.stat, 1, def.numstate, byName) : nullptr});
        if (!hint.empty()) return hint;
    }
    return "";
}

std::string ColumnCaseHint(const ModelData& md, const std::string& key) {
    const TModelDef& def = md.ModelDef;
    for (bool byName : {false, true}) {
        const std::string hint =
            Hint({MatchButCase(key, md.drive, 1, def.numdrive, byName),
                  MatchButCase(key, md.stat, 1, def.numstate, byName),
                  MatchButCase(key, md.proc, def.numstate + 1, def.numprocess, byName)});
        if (!hint.empty()) return hint;
    }
    return "";
}

double ValueOf(const ModelData& md, const NamedEntity& e) {
    // Any kind other than a parameter is read from the state table.
    return e.kind == TVarType::vtParameter ? md.par[e.index].value : md.stat[e.index].value;
}

const char* KindName(TVarType kind) {
    return kind == TVarType::vtParameter ? "parameter" : "initial state";
}

// ---------------------------------------------------------------------------
// Where a factor's value goes.

void ApplyFactorValues(ModelData& md, const std::vector<FactorTarget>& targets,
                       std::span<const double> values) {
    // values is indexed alongside targets, so it must hold at least one value per target.
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const FactorTarget& t = targets[k];
        if (t.kind == TVarType::vtState)
            md.stat[t.index].value = values[k];
        else
            md.par[t.index].value = values[k];
    }
}

// ---------------------------------------------------------------------------
// Factors and their ranges.

double FromUnit(const Range& range, double u) {
    // Positions outside [0, 1] are clamped to the bounds.
    if (u <= 0) return range.low;
    if (u >= 1) return range.high;
    if (range.scale == Scale::Log) {
        // On a log scale the result is geometric: low 1, high 100 and u 0.5 give 10.
        const double lo = std::log(range.low);
        return std::exp(lo + u * (std::log(range.high) - lo));
    }
    // Measured from the nearer bound, so that the values near either end keep
    // that bound's precision.
    const double width = range.high - range.low;
    // With low 0, high 10 and u 0.75 the result is 10 - 0.25 * 10 = 7.5.
    return u <= 0.5 ? range.low + u * width : range.high - (1 - u) * width;
}

Range PercentRange(double base, double percent, Scale scale) {
    // A negative base reverses the order: base -10 and 20 % give a = -8 and b = -12, so the range
    // becomes {-12, -8}.
    const double a = base * (1 - percent / 100);
    const double b = base * (1 + percent / 100);
    return a <= b ? Range{a, b, scale} : Range{b, a, scale};
}

std::vector<double> SpreadValues(const Range& range, int points) {
    // A single point would divide by zero at points - 1.
    if (points < 2) throw std::invalid_argument("SpreadValues: at least 2 points");
    std::vector<double> values(static_cast<std::size_t>(points));
    // Three points on a linear 0..10 range give 0, 5 and 10. The ends are exact because FromUnit
    // returns the bounds at 0 and 1.
    for (int k = 0; k < points; ++k)
        values[static_cast<std::size_t>(k)] =
            FromUnit(range, static_cast<double>(k) / static_cast<double>(points - 1));
    return values;
}

RunMatrix::RunMatrix(std::size_t rows, std::size_t cols, double fill)
    : rows_(rows), cols_(cols), data_(rows * cols, fill) {}

}  // namespace simvane
