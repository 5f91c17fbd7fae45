// Factors: the parameters and initial states that a study, a calibration or
// a sampler varies. What a key names in the catalogue, a factor's range and
// scale, where its value goes, and the matrix of variants (one row per run,
// one column per factor) that passes between a plan, the batch engine and the
// estimators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stypes.h"

namespace simvane {

struct ModelData;

namespace msg {
// Said after a key that names nothing but matches a catalogue text but for case.
inline constexpr const char* CaseHint = "; names and symbols are case-sensitive: ";
}  // namespace msg

// ---------------------------------------------------------------------------
// The catalogue by key: symbols first, then names.

struct NamedEntity {
    TVarType kind;
    int index;
    std::string symbol;
};

// A parameter or an initial state.
std::optional<NamedEntity> FindFactor(const ModelData& md, const std::string& key);
// A driver, state or model process: a column of the results.
std::optional<NamedEntity> FindColumn(const ModelData& md, const std::string& key);
// For a key that names nothing: the text of the catalogue (a factor's, with
// statesToo an initial state's too, or a column's) that it matches but for
// case, as "; names and symbols are case-sensitive: \"BC\"", or empty.
std::string FactorCaseHint(const ModelData& md, const std::string& key, bool statesToo = true);
std::string ColumnCaseHint(const ModelData& md, const std::string& key);
// A factor's current value.
double ValueOf(const ModelData& md, const NamedEntity& e);
const char* KindName(TVarType kind);

// ---------------------------------------------------------------------------
// Where a factor's value goes.

// Where a factor's value goes: a parameter (vtParameter, md.par) or an initial
// state (vtState, md.stat), by its 1-based index.
struct FactorTarget {
    TVarType kind = TVarType::vtParameter;
    int index = 0;
};

// Sets each target to its value (the parameter, or the initial state).
void ApplyFactorValues(ModelData& md, const std::vector<FactorTarget>& targets,
                       std::span<const double> values);

// ---------------------------------------------------------------------------
// Factors and their ranges.

enum class Scale : std::uint8_t { Linear, Log };

struct Range {
    double low = 0;
    double high = 0;
    Scale scale = Scale::Linear;
};

// The value at the unit position u (0..1) of a range: linear, or linear in the
// logarithm for a log range (whose bounds must be above 0). Both ends map to
// the bounds exactly.
double FromUnit(const Range& range, double u);

// base × (1 - percent/100) .. base × (1 + percent/100), bounds in ascending
// order (a negative base swaps them).
Range PercentRange(double base, double percent, Scale scale);

// `points` values spread evenly over the range (in the logarithm for a log
// range), both bounds included; points must be at least 2.
std::vector<double> SpreadValues(const Range& range, int points);

// ---------------------------------------------------------------------------
// The matrices that pass between a plan, the batch engine and the estimators.

// Rows by columns of doubles, row-major.
class RunMatrix {
public:
    RunMatrix() = default;
    RunMatrix(std::size_t rows, std::size_t cols,
              double fill = std::numeric_limits<double>::quiet_NaN());

    std::size_t Rows() const noexcept { return rows_; }
    std::size_t Cols() const noexcept { return cols_; }
    double& operator()(std::size_t row, std::size_t col) { return data_[row * cols_ + col]; }
    double operator()(std::size_t row, std::size_t col) const { return data_[row * cols_ + col]; }
    std::span<double> Row(std::size_t row) { return {data_.data() + row * cols_, cols_}; }
    std::span<const double> Row(std::size_t row) const {
        return {data_.data() + row * cols_, cols_};
    }
    friend bool operator==(const RunMatrix&, const RunMatrix&) = default;

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<double> data_;
};

}  // namespace simvane
