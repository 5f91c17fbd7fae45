// Observed data and how well a run meets it: the observations file, the fit
// statistics of each observed variable, and the weighted least-squares
// objective that a calibration minimises.
//
// The seams with the layers that use this unit:
// - A run hands over its stored rows, either as the results store after an
//   ordinary run (ModelTrack::FillFromResults, which reads the stored doubles,
//   never the cell texts) or row by row while it runs (ModelTrack::Offer at
//   every row it would store, with the row's model time and the tables it
//   would store). The time axis is model time, the time whose states a row
//   holds, not the row's label: the store's RowTimes turn its labels into
//   model times (the label plus the time step, the start time for the starting
//   row), so an observation at time t meets the model's states at time t
//   whatever the time step. The rows' times must increase.
// - The fit table and the command line's fit get one FitStats per observed
//   variable, in the order of ObservationSet::variables, named by its label.
// - A calibration takes one ModelTrack for the observations (MakeFitTrack),
//   builds one FitObjective from the observations and the rows of its first
//   run (which settle the weights), and for every evaluation clears the track,
//   lets the run offer its rows, and calls Evaluate. Neither call allocates
//   once the track has held a run's rows (nor does asking Evaluate for the
//   residuals, once their vector has held them). A run whose observation count
//   (ObjectiveValue::used) falls below that of the starting point has escaped
//   the data (the model stopped computing an observed process) and should be
//   judged as a failed evaluation.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "factors.h"
#include "stypes.h"

namespace simvane {

struct ModelData;
class ResultsStore;

// The longest line an observations file may have.
inline constexpr std::size_t MaxObservationLine = 1024 * 1024;

// Reasons for refusing an observations file (those that name a cell or a
// variable are built around these texts).
namespace msg {
inline constexpr const char* ObsNoHeader = "the file has no header line";
inline constexpr const char* ObsNoObservations = "the file holds no observations";
inline constexpr const char* ObsNotUtf8 = "the file is not UTF-8 text; save it as CSV in UTF-8";
inline constexpr const char* ObsSeparator =
    "cells must be separated by commas, and numbers take a full stop as the decimal point";
inline constexpr const char* ObsBadHeader =
    "the header must be time,variable,value or time,variable,value,sd, or time followed by one "
    "column per variable";
inline constexpr const char* ObsNoVariableColumn = "the header names no variable";
inline constexpr const char* ObsLineTooLong = "the line is longer than 1 MiB";
inline constexpr const char* ObsUnclosedQuote = "a quoted cell is not closed on its line";
inline constexpr const char* ObsAfterQuote = "a quoted cell is followed by more text";
inline constexpr const char* ObsExtraCells = "the line has more cells than the header";
inline constexpr const char* ObsNoTime = "the time is missing";
inline constexpr const char* ObsNoVariable = "the variable is missing";
inline constexpr const char* ObsNoValue = "the value is missing";
inline constexpr const char* ObsSdNotPositive = "the sd must be greater than 0";
inline constexpr const char* ObsFullStopHint = " (numbers take a full stop as the decimal point)";
inline constexpr const char* ObsUnknownVariable = "unknown variable ";
inline constexpr const char* ObsNotAColumn =
    ": derivatives and parameters are not columns of the results";
inline constexpr const char* ObsCaseHint = CaseHint;
inline constexpr const char* ObsNoSpread =
    " has observations without sd whose values are all equal; give each an sd";
inline constexpr const char* TrackTimesDecrease = "The results' times do not increase";
inline constexpr const char* TrackColumnsDiffer =
    "The model track does not hold the observed columns";
}  // namespace msg

// A refused observations file. Line() is the 1-based line the reason belongs
// to, 0 when it concerns the file as a whole; the message reads
// "Observations file, line N: <reason>" (or "Observations file: <reason>").
class EObservationsError : public EFileError {
public:
    EObservationsError(int line, std::string reason);
    int Line() const noexcept { return line_; }
    const std::string& Reason() const noexcept { return reason_; }

private:
    int line_;
    std::string reason_;
};

// One observed column of the results.
struct ObservedVariable {
    std::string label;  // as the file names it (quotes and surrounding blanks removed)
    int column = 0;     // the results column: drivers, then states, then model processes
    TVarType kind = TVarType::vtState;  // vtDriver, vtState or vtProcess
    friend bool operator==(const ObservedVariable&, const ObservedVariable&) = default;
};

struct Observation {
    double time = 0;
    double value = 0;
    double sd = 0;     // the standard deviation; 0 when the file gives none
    int variable = 0;  // index into ObservationSet::variables
    friend bool operator==(const Observation&, const Observation&) = default;
};

// A whole observations file. Each variable appears once, under the first name
// the file gives it; variables in order of first appearance (the long form) or
// of the header (the wide form, leaving out columns without any value); the
// points in the order of the file (the wide form row by row, left to right).
struct ObservationSet {
    std::vector<ObservedVariable> variables;
    std::vector<Observation> points;
    friend bool operator==(const ObservationSet&, const ObservationSet&) = default;
};

// Reads an observations file: comma-separated text, lines ended by CR LF, LF
// or CR, numbers with a full stop as the decimal point whatever the system's
// settings. Blank lines, lines of empty cells and lines whose first non-blank
// character is '#' are skipped; a UTF-8 byte-order mark at the start is ignored; a cell
// may be enclosed in double quotes (a doubled quote inside stands for one), and
// blanks around a cell are ignored. The first other line is the header:
// - long form: time,variable,value or time,variable,value,sd (any case), then
//   one observation per line; the variable is a driver, state or model process
//   named by its catalogue name or symbol, exactly; an empty sd means none;
// - wide form: time, then one column per variable; each later line holds a
//   time and any number of values, an empty cell meaning no observation there.
// Empty cells past the last column are allowed. The whole file is read before
// anything is returned: a refused file raises EObservationsError with the line
// and the reason, a missing file EInOutError, and yields nothing.
ObservationSet ReadObservationsFile(const ModelData& md, const std::string& fileName);
// The same for the text of such a file held in memory (a table a script
// hands over as CSV).
ObservationSet ReadObservationsText(const ModelData& md, const std::string& text);

// The model's values at chosen results columns for the stored rows of one run.
class ModelTrack {
public:
    ModelTrack() = default;
    // Keeps every row offered.
    explicit ModelTrack(std::vector<int> columns);
    // Keeps only the rows an evaluation at these times needs (ascending,
    // distinct): the row at each time, or the two rows around it. Evaluating
    // such a track gives exactly what the track of every row gives.
    ModelTrack(std::vector<int> columns, std::vector<double> neededTimes);

    // Drops the rows and restarts the keeping; the memory is kept for the next run.
    void Clear() noexcept;
    // One stored row: its model time and values[k] for column Columns()[k].
    // The time must be greater than the previous row's (else Exception).
    void Offer(double time, const double* values);
    // The same, taking the columns from the tables as the results store lays them out.
    void Offer(const ModelData& md, double time, const drivearray& drive, const statearray& stat,
               const processarray& proc);
    // Clear, then every data row of the store, at the model time its
    // RowTimes give the row's label.
    void FillFromResults(const ResultsStore& store);

    const std::vector<int>& Columns() const noexcept { return columns_; }
    int Rows() const noexcept { return static_cast<int>(times_.size()); }
    double Time(int row) const { return times_[static_cast<std::size_t>(row)]; }
    // Value of column Columns()[k] at a row.
    double Value(int k, int row) const {
        return values_[static_cast<std::size_t>(row) * columns_.size() +
                       static_cast<std::size_t>(k)];
    }

private:
    void Keep(double time, const double* values);

    std::vector<int> columns_;
    std::vector<double> times_;
    std::vector<double> values_;  // row by row, columns_.size() a row

    // Keeping only the needed rows: the times, the next one not yet passed,
    // and the latest row offered while it is not kept.
    bool filtered_ = false;
    std::vector<double> needed_;
    std::size_t nextNeeded_ = 0;
    bool anyOffered_ = false;
    bool lastKept_ = false;
    double lastTime_ = 0;
    std::vector<double> last_;
    std::vector<double> scratch_;  // one row read from the tables
};

// How the model is taken at an observation time t (a model time): the rows r with the
// greatest time t0 <= t and r + 1 with the next time t1; the value of row r
// when t0 = t, otherwise (1 - f) * v0 + f * v1 with f = (t - t0) / (t1 - t0).
// An observation before the first row or after the last is left out as
// outside. A model process that holds the not-computed marker (-999) in a row
// the value is taken from is left out as not computed.
//
// Statistics of one observed variable over its n remaining pairs of observed
// o and model m, summed in time order (file order among equal times):
//   bias  = sum(m - o) / n
//   rmse  = sqrt(sum((m - o)^2) / n)
//   nrmse = rmse / (max(o) - min(o)), the range of the observations compared
//   nse   = 1 - sum((m - o)^2) / sum((o - mean(o))^2)
//   r2    = sum((o - mean(o)) (m - mean(m)))^2 / (sum((o - mean(o))^2) sum((m - mean(m))^2)),
//           the squared Pearson correlation, at most 1
// A statistic that is undefined is NaN: bias and rmse when n = 0; nrmse and
// nse when the observations compared are all equal (so also when n < 2); r2
// besides when the model values compared are all equal.
struct FitStats {
    int n = 0;            // observations compared
    int outside = 0;      // left out: outside the run's times
    int notComputed = 0;  // left out: the model did not compute the process there
    double bias = 0;
    double rmse = 0;
    double nrmse = 0;
    double nse = 0;
    double r2 = 0;
};

// One FitStats per observed variable, in the order of obs.variables. The
// track's columns must be those of obs.variables, in that order (else
// Exception). The store's rows are taken at the model times of its RowTimes.
std::vector<FitStats> ComputeFit(const ObservationSet& obs, const ModelTrack& track);
std::vector<FitStats> ComputeFit(const ObservationSet& obs, const ResultsStore& store);

// The results column of each observed variable, in variable order.
std::vector<int> ObservedColumns(const ObservationSet& obs);

struct ObjectiveValue {
    double value = 0;  // the weighted sum of squared residuals
    int used = 0;
    int outside = 0;
    int notComputed = 0;
};

// A track for the observations (their columns, in variable order): every row,
// or only the rows an evaluation at the observations' times needs.
ModelTrack MakeFitTrack(const ObservationSet& obs, bool onlyNeededRows);

// The calibration's objective: sum over the observations compared (the model
// taken as for the statistics) of w * (m - o)^2, in time order, where
// w = 1 / sd^2 for an observation with an sd, and otherwise 1 / var with var
// the variance of the variable's observed values that count,
// sum((o - mean(o))^2) / N over its N observations within the times of the
// run the objective is built from (from its first row to its last); an
// observation outside them is never compared, so it weighs nothing. A
// variable with an observation without sd among those whose observed values
// are all equal has no variance to normalise by: the constructor refuses it
// (EObservationsError, line 0).
class FitObjective {
public:
    // The weights are those of the run whose rows `run` holds (a track for
    // these observations: every row, or the needed ones).
    FitObjective(const ObservationSet& obs, const ModelTrack& run);

    const std::vector<int>& Columns() const noexcept { return columns_; }
    // The track's columns must be Columns() (else Exception). With residuals,
    // also the weighted residual sqrt(w) * (m - o) of every observation, in
    // time order (file order among equal times), 0 for one left out; their
    // number and order are those of the observations, whatever the run.
    ObjectiveValue Evaluate(const ModelTrack& track,
                            std::vector<double>* residuals = nullptr) const;

private:
    struct Point {
        double time;
        double value;
        double weight;
        int variable;
    };
    std::vector<Point> points_;  // in time order
    std::vector<int> columns_;
    std::vector<bool> process_;  // per variable: the not-computed marker applies
};

}  // namespace simvane
