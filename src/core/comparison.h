// Two runs' results compared column by column, rows matched by time: for the
// compare command over two output files, and for the chart's difference view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace simvane {

struct ModelData;

// The rows of two runs that share a time, as (row of a, row of b) pairs in
// time order. Each run's times may come in any order; a time that one run
// holds k times is matched with its first k occurrences in the other, in row
// order. Times present in one run only are counted, not paired.
struct TimeMatch {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t onlyInA = 0;
    std::size_t onlyInB = 0;
};
TimeMatch MatchTimes(const std::vector<double>& a, const std::vector<double>& b);

// Some columns of an output file, read as doubles through the file number
// format: the time column and the chosen value columns (by their place in the
// results table, 1 onwards). Any number of rows.
struct OutputColumns {
    std::vector<double> times;
    std::vector<std::vector<double>> values;  // one per chosen column
};
// Raises the reader's errors; a file that does not begin with the names line
// (its first field the time column's name) and the units line of an output
// file, and a line that is not a row of this model's output, raise EFileError
// naming the file (and the line).
OutputColumns ReadOutputColumns(const ModelData& md, const std::string& fileName,
                                const std::vector<int>& columns);

// How far a column of one run lies from the same column of another.
struct Tolerance {
    double rtol = 0;
    double atol = 0;
};

struct ColumnDifference {
    double maxAbs = 0;  // the largest |a - b|
    double maxRel = 0;  // the largest |a - b| / max(|a|, |b|); 0 where both are 0
    // The time of the first row with the largest absolute difference; only
    // meaningful when `differs`.
    double time = 0;
    bool differs = false;  // some pair of values is not equal
    bool within = true;    // every pair has |a - b| <= atol + rtol * max(|a|, |b|)
};

// Pairs of values that are both NaN, or the same infinity, are equal; a
// pair of which one is not finite and the other differs is infinitely far apart.
ColumnDifference CompareColumn(const std::vector<double>& times, const std::vector<double>& a,
                               const std::vector<double>& b, const TimeMatch& match,
                               const Tolerance& tolerance);

}  // namespace simvane
