// The chart's values computed from the results, with no widgets: the value a
// chart takes from a cell, and the "Plot values as" transforms of the
// series, of the kept runs drawn beside them and of the observations. The
// output window's chart draws what these give.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace simvane {
class ResultsStore;
struct NumFormat;
struct ObservationSet;
struct TimeMatch;
}  // namespace simvane

// "Plot values as", in the order of the output window's radio group.
enum class PlotValues { Actual = 0, Relative = 1, Cumulative = 2 };

// The value a chart takes from a data cell: the cell's text read by the value
// parser, so the chart shows exactly what the table shows. A text the parser
// refuses raises its conversion error.
double ChartValue(const simvane::ResultsStore& store, int col, int row,
                  const simvane::NumFormat& fmt);

// y as the chart plots it against y0, the series' value in the first data row
// in memory: y, y / y0 or y - y0. A division by 0, an invalid operation (0 / 0)
// or an overflow raises the model's arithmetic error, which ends the chart's update.
double PlottedValue(double y, double y0, PlotValues how);

// The plotted values of column `yColumn` for every data row in memory. The x
// values (column `xColumn`) are read into `xs` as the rows are first met:
// one update reads them once, in the order its first series meets them, so a
// cell that cannot be read fails at the same point as it would there. Raises
// as PlottedValue and ChartValue do; `xs` then holds the rows read so far.
std::vector<double> SeriesValues(const simvane::ResultsStore& store, int xColumn, int yColumn,
                                 PlotValues how, const simvane::NumFormat& fmt,
                                 std::vector<double>& xs);

// A column of a kept run as the chart draws it beside the series, "Plot
// values as" applied against the run's own first row. Unchecked: a division
// by 0 gives values that draw nothing instead of ending the update.
std::vector<double> RunColumnValues(const simvane::ResultsStore& run, int column, PlotValues how,
                                    const simvane::NumFormat& fmt);

// A point of a chart.
struct ChartXY {
    double x = 0;
    double y = 0;
};

// A kept run's values drawn as their difference from the reference run's at
// the times both hold (`match` pairs the run's rows with the reference's).
std::vector<ChartXY> DifferencePoints(const std::vector<double>& xs, const std::vector<double>& ys,
                                      const std::vector<double>& reference,
                                      const simvane::TimeMatch& match);

// An observation as the chart draws it.
struct ObservedPoint {
    double time = 0;
    double value = 0;
    double sd = 0;  // 0: no bar
};

// The observations of one variable of `obs`, with "Plot values as" applied
// against y0, the value of the series they observe in the first data row in
// memory (a relative change scales the sd by |y0|, a cumulative one leaves
// it). Points whose value is not finite are left out, an sd that is not
// finite becomes 0; sorted by time, the file's order kept among equal times.
std::vector<ObservedPoint> ObservedPoints(const simvane::ObservationSet& obs, int variable,
                                          double y0, PlotValues how);

// The legend entry of a kept run's series drawn as its difference from the
// reference run: "Vegetation C, Run 3 − Run 1".
std::string DifferenceName(const std::string& series, const std::string& run,
                           const std::string& reference);

// What the chart plots, as its y axis title says it.
struct PlottedQuantity {
    std::vector<std::string> series;  // the plotted columns' names
    std::string unit;                 // the unit they all share; empty when they share none
    PlotValues how = PlotValues::Actual;
    bool runsDrawn = false;                // kept runs ticked to be drawn beside the series
    std::string reference;                 // the difference view's reference run; empty when off
    std::vector<std::string> differences;  // the runs drawn as differences from it
};

// The y axis title: empty for actual values with no kept run drawn (the
// chart's own look); the shared unit alone while kept runs are drawn as they
// are; otherwise what the values are, e.g. "Vegetation C, relative change
// (y/y0)", "Cumulative change (y − y0) [g C m-2]" or "Vegetation C, Run 3 −
// Run 1 [g C m-2]". A relative change has no unit.
std::string YAxisTitle(const PlottedQuantity& q);
