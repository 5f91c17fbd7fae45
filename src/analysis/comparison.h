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

// Runs made with different time steps label their rows differently (0.99 and
// 1.99 for a step of 0.01, 1 and 2 for a step of 1) though the rows hold the
// states of the same model times. A row labelled L holds the states at the
// end of the step that began at L, model time L + timeStep; the starting row,
// labelled start - 1, holds the states at the start time.
std::vector<double> ModelTimes(const std::vector<double>& labels, double timeStep, double start);

// Which of two runs, 0 or 1, is the reference whose model times the other is
// read at: the one whose rows lie further apart on average (a run of one row
// the furthest); when they lie as far apart, to a millionth, the one with the
// larger time step; when those are equal too, the first.
int ReferenceRun(const std::vector<double>& times0, double timeStep0,
                 const std::vector<double>& times1, double timeStep1);

// A value of the finer run at a time between two of its rows, taken on the
// straight line between them: values[below] + (values[above] - values[below])
// * weight; the row's own value where weight is 0 (a row at that time).
struct Interpolation {
    std::size_t below = 0;
    std::size_t above = 0;
    double weight = 0;
};

// The rows of a reference run (the coarser one) set against a finer run at
// the reference's times: match.pairs holds (row of the reference, index into
// `at`) in time order. Times closer than `sameTime` count as one time, so the
// finer run's own row is taken. A reference time outside the finer run's
// first and last times is counted in match.onlyInA; a finer row outside the
// reference's first and last times in match.onlyInB. Times must not be NaN.
struct InterpolatedMatch {
    TimeMatch match;
    std::vector<Interpolation> at;
};
InterpolatedMatch MatchInterpolated(const std::vector<double>& reference,
                                    const std::vector<double>& finer, double sameTime);
// The finer run's values at the matched times, in the order of `at`.
std::vector<double> Interpolate(const std::vector<double>& values,
                                const std::vector<Interpolation>& at);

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
