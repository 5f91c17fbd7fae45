/*
 * Reads observations text into an ObservationSet and measures how well a model run matches it.
 * ObservationsReader cuts each line into cells, treats the first significant line as the header
 * that selects the long or the wide form, and resolves every label through a Catalogue of the
 * model's driver, state and process columns. ModelTrack collects a run's rows, either all of them
 * or only those around the observation times. ComputeFit and FitObjective::Evaluate walk the
 * observations in time order and sample the track through ModelAt, sharing one row cursor per
 * walk. FitObjective fixes its weights from the track it is built with, and Evaluate then only
 * reads.
 */
#include "observations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"

namespace simvane {

// A line of 0 or less drops the line number from the message, so errors about the whole file read
// "Observations file: <reason>".
EObservationsError::EObservationsError(int line, std::string reason)
    : EFileError(line > 0 ? "Observations file, line " + std::to_string(line) + ": " + reason
                          : "Observations file: " + reason),
      line_(line),
      reason_(std::move(reason)) {}

namespace {

// Marks a statistic as undefined in Summarise.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Cells of one line.

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, so any other byte, including those of multibyte UTF-8, must match
// exactly.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Embedded quotes are not doubled; the result is only for messages.
std::string Quoted(std::string_view s) {
    std::string out = "\"";
    out.append(s);
    out += '"';
    return out;
}

// Cuts a line at its commas. A cell in double quotes may hold commas, and a
// doubled quote inside stands for one. Blanks around every cell are dropped.
// Returns the reason when the line cannot be cut, or nullptr.
const char* SplitCells(std::string_view line, std::vector<std::string>& cells) {
    // The vector is reused from line to line, so a refused line leaves it holding a partial split.
    cells.clear();
    std::size_t pos = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (pos < n && IsBlank(line[pos])) ++pos;
        std::string cell;
        // Inside quotes, a doubled quote stands for one, and the cell may hold commas and blanks.
        if (pos < n && line[pos] == '"') {
            ++pos;
            for (;;) {
                // Reaching the end of the line before the closing quote refuses the line, because
                // quoted cells never span lines.
                if (pos >= n) return msg::ObsUnclosedQuote;
                if (line[pos] == '"') {
                    if (pos + 1 < n && line[pos + 1] == '"') {
                        cell += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                cell += line[pos++];
            }
            while (pos < n && IsBlank(line[pos])) ++pos;
            // After the closing quote only blanks may come before the comma or the end. For
            // example, `"a"b` is refused.
            if (pos < n && line[pos] != ',') return msg::ObsAfterQuote;
            // Blanks inside the quotes are trimmed as well, so `" x "` gives the cell x.
            cells.emplace_back(Trim(cell));
        } else {
            // find returns npos when there is no further comma, and min clamps it to the end of
            // the line. For example, "1,2" yields "1" at the first comma, then "2" up to n.
            const std::size_t comma = std::min(line.find(',', pos), n);
            cells.emplace_back(Trim(line.substr(pos, comma - pos)));
            pos = comma;
        }
        // An empty line still yields one empty cell, so callers test for all-empty cells instead
        // of a zero count.
        if (pos >= n) return nullptr;
        ++pos;  // the comma; a comma at the end leaves one more, empty, cell
    }
}

// Drops the empty cells at the end of a line.
void DropTrailingEmpty(std::vector<std::string>& cells) {
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
}

// ---------------------------------------------------------------------------
// The catalogue as the observations name it.

struct Column {
    // Points into the ModelData's arrays, so the ModelData must outlive the Catalogue.
    const std::string* name;
    const std::string* symbol;
    // Results column: drivers are 1..numdrive, and state or process i is numdrive + i.
    int column;
    TVarType kind;
};

class Catalogue {
public:
    explicit Catalogue(const ModelData& md) : md_(md) {
        const TModelDef& def = md.ModelDef;
        for (int i = 1; i <= def.numdrive; ++i)
            columns_.push_back({&md.drive[i].name, &md.drive[i].symbol, i, TVarType::vtDriver});
        for (int i = 1; i <= def.numstate; ++i)
            columns_.push_back(
                {&md.stat[i].name, &md.stat[i].symbol, def.numdrive + i, TVarType::vtState});
        // Process entries 1..numstate are not results columns; Unknown reports labels naming them
        // as not a column.
        for (int i = def.numstate + 1; i <= def.numprocess; ++i)
            columns_.push_back(
                {&md.proc[i].name, &md.proc[i].symbol, def.numdrive + i, TVarType::vtProcess});
    }

    // The column named exactly by label, or the reason it names none.
    const Column& Find(int line, const std::string& label) const {
        // A label may match either the name or the symbol. Matching the same column twice, as when
        // the name equals the symbol, is accepted, but matching two different columns is refused.
        const Column* found = nullptr;
        for (const Column& c : columns_) {
            if (*c.name != label && *c.symbol != label) continue;
            if (found != nullptr && found->column != c.column)
                throw EObservationsError(line, Quoted(label) + " names more than one variable");
            found = &c;
        }
        if (found != nullptr) return *found;
        throw EObservationsError(line, Unknown(label));
    }

private:
    // Builds the most helpful reason in order: a case-insensitive match with its correct spelling,
    // then a derivative or parameter that is not a column, else just the unknown label.
    std::string Unknown(const std::string& label) const {
        std::string reason = msg::ObsUnknownVariable + Quoted(label);
        const std::string lower = Lower(label);
        for (const Column& c : columns_) {
            if (Lower(*c.name) == lower) return reason + msg::ObsCaseHint + Quoted(*c.name);
            if (Lower(*c.symbol) == lower) return reason + msg::ObsCaseHint + Quoted(*c.symbol);
        }
        const TModelDef& def = md_.ModelDef;
        for (int i = 1; i <= def.numstate; ++i)
            if (md_.proc[i].name == label || md_.proc[i].symbol == label)
                return reason + msg::ObsNotAColumn;
        for (int i = 1; i <= def.numparam; ++i)
            if (md_.par[i].name == label || md_.par[i].symbol == label)
                return reason + msg::ObsNotAColumn;
        return reason;
    }

    const ModelData& md_;
    std::vector<Column> columns_;
};

// ---------------------------------------------------------------------------
// The reader.

double ParseNumber(int line, const std::string& what, const std::string& text) {
    double value = 0;
    // Parsing follows FileNumFormat, not the system locale.
    if (TryStrToFloat(text, FileNumFormat, value)) return value;
    std::string reason = "the " + what + " " + Quoted(text) + " is not a number";
    // Only a quoted cell can hold a comma, so this hint catches values such as "1,5" written with
    // a decimal comma.
    if (text.find(',') != std::string::npos) reason += msg::ObsFullStopHint;
    throw EObservationsError(line, reason);
}

bool AllEmpty(const std::vector<std::string>& cells) {
    return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
}

class ObservationsReader {
public:
    explicit ObservationsReader(const ModelData& md)
        : catalogue_(md), byColumn_(ColumnCount(md), -1) {}

    ObservationSet Read(TextReader& reader) {
        std::string line;
        bool header = false;
        while (reader.ReadLine(line, MaxObservationLine)) {
            ++lineNo_;
            // ReadLine is bounded by the same limit, so a longer result means the line was cut and
            // is refused instead of being read in pieces.
            if (line.size() > MaxObservationLine)
                throw EObservationsError(lineNo_, msg::ObsLineTooLong);
            std::string_view text = line;
            // Only a byte-order mark at the very start of the file is removed.
            if (lineNo_ == 1) text = SkipByteOrderMark(text);
            // Comment and blank lines are skipped before splitting, so an unbalanced quote in a
            // comment is harmless.
            if (Trim(text).empty() || Trim(text).front() == '#') continue;
            if (const char* reason = SplitCells(text, cells_))
                throw EObservationsError(lineNo_, reason);
            // A line of nothing but commas, such as ",,", is skipped like a blank line.
            if (AllEmpty(cells_)) continue;
            // Removing trailing empty cells lets the header and data lines end in extra commas
            // without failing CheckWidth.
            DropTrailingEmpty(cells_);
            if (!header) {
                ReadHeader(text);
                header = true;
            } else if (wide_) {
                ReadWideLine();
            } else {
                ReadLongLine();
            }
        }
        if (!header) throw EObservationsError(0, msg::ObsNoHeader);
        if (set_.points.empty()) throw EObservationsError(0, msg::ObsNoObservations);
        // Only the wide form can name a variable that has no values; the long form adds a variable
        // only when a line gives one.
        if (wide_) DropUnobserved();
        return std::move(set_);
    }

private:
    static std::size_t ColumnCount(const ModelData& md) {
        return static_cast<std::size_t>(md.ModelDef.numdrive + md.ModelDef.numprocess + 1);
    }

    std::string_view SkipByteOrderMark(std::string_view text) const {
        // A UTF-16 byte-order mark, in either byte order, is refused rather than misread.
        if (text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
        if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
            throw EObservationsError(lineNo_, msg::ObsNotUtf8);
        return text;
    }

    void ReadHeader(std::string_view text) {
        // A NUL byte suggests UTF-16 text without a byte-order mark.
        if (text.find('\0') != std::string_view::npos)
            throw EObservationsError(lineNo_, msg::ObsNotUtf8);
        // A single cell containing a semicolon or a tab hints that another separator was used.
        if (cells_.size() == 1 && cells_[0].find_first_of(";\t") != std::string::npos)
            throw EObservationsError(lineNo_, msg::ObsSeparator);
        if (Lower(cells_[0]) != "time") throw EObservationsError(lineNo_, msg::ObsBadHeader);
        // A second cell "variable" always selects the long form, so a wide-form column cannot be
        // labelled "variable". For example, "Time,Variable,Value" is long form with three columns,
        // while "time,variable" alone is refused.
        if (cells_.size() >= 2 && Lower(cells_[1]) == "variable") {
            const bool longForm = (cells_.size() == 3 || cells_.size() == 4) &&
                                  Lower(cells_[2]) == "value" &&
                                  (cells_.size() == 3 || Lower(cells_[3]) == "sd");
            if (!longForm) throw EObservationsError(lineNo_, msg::ObsBadHeader);
            columns_ = cells_.size();
            return;
        }
        if (cells_.size() < 2) throw EObservationsError(lineNo_, msg::ObsNoVariableColumn);
        wide_ = true;
        columns_ = cells_.size();
        // Variables are pushed in header order with no gaps, so header column j becomes variable j
        // - 1, which ReadWideLine relies on.
        for (std::size_t j = 1; j < cells_.size(); ++j) {
            if (cells_[j].empty())
                throw EObservationsError(
                    lineNo_, "column " + std::to_string(j + 1) + " of the header is empty");
            const Column& c = catalogue_.Find(lineNo_, cells_[j]);
            int& slot = byColumn_[static_cast<std::size_t>(c.column)];
            // This catches two header cells that reach one column, for example through its name
            // and its symbol.
            if (slot >= 0) {
                const ObservedVariable& first = set_.variables[static_cast<std::size_t>(slot)];
                throw EObservationsError(
                    lineNo_,
                    Quoted(cells_[j]) + " names the same variable as " + Quoted(first.label));
            }
            slot = static_cast<int>(set_.variables.size());
            set_.variables.push_back({cells_[j], c.column, c.kind});
        }
    }

    // The cell at j, empty when the line ends before it.
    const std::string& CellAt(std::size_t j) const {
        // Trailing empty cells were dropped, so short lines are padded with this shared empty
        // string.
        static const std::string empty;
        return j < cells_.size() ? cells_[j] : empty;
    }

    void CheckWidth() const {
        // The count is taken after trailing empty cells are dropped, so only non-empty extra cells
        // are refused.
        if (cells_.size() > columns_) throw EObservationsError(lineNo_, msg::ObsExtraCells);
    }

    void ReadLongLine() {
        CheckWidth();
        if (CellAt(0).empty()) throw EObservationsError(lineNo_, msg::ObsNoTime);
        const double time = ParseNumber(lineNo_, "time", CellAt(0));
        if (CellAt(1).empty()) throw EObservationsError(lineNo_, msg::ObsNoVariable);
        const int variable = LongVariable(CellAt(1));
        if (CellAt(2).empty()) throw EObservationsError(lineNo_, msg::ObsNoValue);
        const double value = ParseNumber(lineNo_, "value", CellAt(2));
        double sd = 0;
        if (!CellAt(3).empty()) {
            sd = ParseNumber(lineNo_, "sd", CellAt(3));
            // Written as !(sd > 0) so that zero, negative values and NaN are all refused.
            if (!(sd > 0)) throw EObservationsError(lineNo_, msg::ObsSdNotPositive);
        }
        set_.points.push_back({time, value, sd, variable});
    }

    // The variable a long-form line names; a variable met before under
    // another name is refused, so that the fit has one name for it.
    int LongVariable(const std::string& label) {
        const Column& c = catalogue_.Find(lineNo_, label);
        int& slot = byColumn_[static_cast<std::size_t>(c.column)];
        if (slot < 0) {
            slot = static_cast<int>(set_.variables.size());
            set_.variables.push_back({label, c.column, c.kind});
            firstLine_.push_back(lineNo_);
        }
        const ObservedVariable& v = set_.variables[static_cast<std::size_t>(slot)];
        if (v.label != label)
            throw EObservationsError(
                lineNo_, Quoted(label) + " names the same variable as " + Quoted(v.label) +
                             " on line " +
                             std::to_string(firstLine_[static_cast<std::size_t>(slot)]));
        return slot;
    }

    void ReadWideLine() {
        CheckWidth();
        if (CellAt(0).empty()) throw EObservationsError(lineNo_, msg::ObsNoTime);
        const double time = ParseNumber(lineNo_, "time", CellAt(0));
        for (std::size_t j = 1; j < cells_.size(); ++j) {
            if (cells_[j].empty()) continue;
            const double value = ParseNumber(lineNo_, "value", cells_[j]);
            // No sd is given in the wide form, so sd is 0 and the fit weighs the point by its
            // variable's variance.
            set_.points.push_back({time, value, 0, static_cast<int>(j - 1)});
        }
    }

    // The wide form names its variables before it knows which have values.
    void DropUnobserved() {
        // Each variable is first marked 0 if any point uses it, then renumbered densely. For
        // example, with header variables a, b and c and no values for b, c moves from index 2 to 1
        // and its points follow.
        std::vector<int> newIndex(set_.variables.size(), -1);
        for (const Observation& p : set_.points) newIndex[static_cast<std::size_t>(p.variable)] = 0;
        std::vector<ObservedVariable> kept;
        for (std::size_t v = 0; v < set_.variables.size(); ++v) {
            if (newIndex[v] < 0) continue;
            newIndex[v] = static_cast<int>(kept.size());
            kept.push_back(std::move(set_.variables[v]));
        }
        set_.variables = std::move(kept);
        for (Observation& p : set_.points)
            p.variable = newIndex[static_cast<std::size_t>(p.variable)];
    }

    Catalogue catalogue_;
    // Gives the variable index of each results column, or -1 when that column has no variable.
    std::vector<int> byColumn_;  // results column -> variable index, -1 when none
    // Used only by the long form.
    std::vector<int> firstLine_;
    std::vector<std::string> cells_;
    ObservationSet set_;
    int lineNo_ = 0;
    bool wide_ = false;
    // The header's cell count, used as the width limit for data lines.
    std::size_t columns_ = 0;
};

// ---------------------------------------------------------------------------
// The model at an observation time.

enum class Sample { Taken, Outside, NotComputed };

bool NotComputed(bool process, double v) {
    // Only processes can carry MissingValue as a not-computed marker; drivers and states are
    // always taken.
    return process && v == MissingValue;
}

// The model value of column k at time t. row is the walk's position, the
// last row whose time is at most the previous t; the times asked for must not
// decrease between calls that share it.
Sample ModelAt(const ModelTrack& track, int k, bool process, double t, int& row, double& m) {
    const int rows = track.Rows();
    // An empty track, or a t outside the first and last row times, is not compared.
    if (rows == 0 || t < track.Time(0) || t > track.Time(rows - 1)) return Sample::Outside;
    while (row + 1 < rows && track.Time(row + 1) <= t) ++row;
    const double t0 = track.Time(row);
    const double v0 = track.Value(k, row);
    if (NotComputed(process, v0)) return Sample::NotComputed;
    // When t equals the last row's time the loop stops there, so row + 1 is never read past the
    // end. For example, with times 0, 1 and 2, t = 2 takes row 2 exactly.
    if (t0 == t) {
        m = v0;
        return Sample::Taken;
    }
    const double v1 = track.Value(k, row + 1);
    if (NotComputed(process, v1)) return Sample::NotComputed;
    // For example, with rows at times 1 and 2 and t = 1.5, f is 0.5 and m is the mean of the two
    // values.
    const double f = (t - t0) / (track.Time(row + 1) - t0);
    m = (1 - f) * v0 + f * v1;
    return Sample::Taken;
}

// The points' indices in time order, file order among equal times.
std::vector<std::size_t> TimeOrder(const ObservationSet& obs) {
    std::vector<std::size_t> order(obs.points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A stable sort keeps file order among equal times, which makes the summation order, and hence
    // the sums, reproducible.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return obs.points[a].time < obs.points[b].time;
    });
    return order;
}

std::vector<bool> ProcessFlags(const ObservationSet& obs) {
    std::vector<bool> flags;
    for (const ObservedVariable& v : obs.variables) flags.push_back(v.kind == TVarType::vtProcess);
    return flags;
}

void CheckColumns(const std::vector<int>& expected, const ModelTrack& track) {
    // The whole vectors are compared, so both order and count must match; ModelAt's k is then the
    // variable index.
    if (track.Columns() != expected) throw Exception(msg::TrackColumnsDiffer);
}

struct Pair {
    double o;
    double m;
};

void Summarise(const std::vector<Pair>& pairs, FitStats& s) {
    s.n = static_cast<int>(pairs.size());
    if (pairs.empty()) {
        // With n = 0, every statistic except n is NaN.
        s.bias = s.rmse = s.nrmse = s.nse = s.r2 = NaN;
        return;
    }
    const double n = static_cast<double>(pairs.size());
    double sumO = 0, sumM = 0, sumD = 0, sumD2 = 0;
    double minO = pairs[0].o, maxO = pairs[0].o, minM = pairs[0].m, maxM = pairs[0].m;
    for (const Pair& p : pairs) {
        const double d = p.m - p.o;
        sumO += p.o;
        sumM += p.m;
        sumD += d;
        sumD2 += d * d;
        minO = std::min(minO, p.o);
        maxO = std::max(maxO, p.o);
        minM = std::min(minM, p.m);
        maxM = std::max(maxM, p.m);
    }
    s.bias = sumD / n;
    s.rmse = std::sqrt(sumD2 / n);
    // Equal values are told by their range, not by a variance that rounding
    // can leave a hair above zero.
    const bool spreadO = maxO > minO;
    const bool spreadM = maxM > minM;
    s.nrmse = spreadO ? s.rmse / (maxO - minO) : NaN;
    if (!spreadO) {
        s.nse = s.r2 = NaN;
        return;
    }
    // Means are needed only once a spread exists, so this second pass is skipped otherwise.
    const double meanO = sumO / n;
    const double meanM = sumM / n;
    double ssO = 0, ssM = 0, sOM = 0;
    for (const Pair& p : pairs) {
        const double dO = p.o - meanO;
        const double dM = p.m - meanM;
        ssO += dO * dO;
        ssM += dM * dM;
        sOM += dO * dM;
    }
    // For example, with o = 1,2,3 and m = 2,3,4: bias 1, rmse 1, nrmse 0.5, ssO 2, so nse = 1 -
    // 3/2 = -0.5, and r2 = 1.
    s.nse = 1 - sumD2 / ssO;
    // The min caps a ratio that rounding could push just above 1.
    s.r2 = spreadM ? std::min(1.0, sOM * sOM / (ssO * ssM)) : NaN;
}

}  // namespace

ObservationSet ReadObservationsFile(const ModelData& md, const std::string& fileName) {
    TextReader reader;
    reader.Open(fileName);
    // A fresh reader for each file, so no state is carried from one read to the next.
    return ObservationsReader(md).Read(reader);
}

ObservationSet ReadObservationsText(const ModelData& md, const std::string& text) {
    TextReader reader;
    reader.OpenText(text);
    return ObservationsReader(md).Read(reader);
}

std::vector<int> ObservedColumns(const ObservationSet& obs) {
    std::vector<int> columns;
    for (const ObservedVariable& v : obs.variables) columns.push_back(v.column);
    return columns;
}

// ---------------------------------------------------------------------------
// ModelTrack

ModelTrack::ModelTrack(std::vector<int> columns) : columns_(std::move(columns)) {
    // Both buffers are sized once here, so Offer does not allocate for them.
    last_.resize(columns_.size());
    scratch_.resize(columns_.size());
}

ModelTrack::ModelTrack(std::vector<int> columns, std::vector<double> neededTimes)
    : ModelTrack(std::move(columns)) {
    filtered_ = true;
    needed_ = std::move(neededTimes);
}

// filtered_, needed_ and the capacity of the vectors survive, so the same track can take the next
// run.
void ModelTrack::Clear() noexcept {
    times_.clear();
    values_.clear();
    nextNeeded_ = 0;
    anyOffered_ = false;
    lastKept_ = false;
}

void ModelTrack::Keep(double time, const double* values) {
    times_.push_back(time);
    values_.insert(values_.end(), values, values + columns_.size());
}

void ModelTrack::Offer(double time, const double* values) {
    // Strictly increasing times are required; only the first offer after Clear is exempt.
    if (anyOffered_ && !(time > lastTime_)) throw Exception(msg::TrackTimesDecrease);
    if (!filtered_) {
        Keep(time, values);
    } else {
        // A time before the first row is outside the run; one between the
        // previous row and this needs both; one at this row needs this row.
        bool keepLast = false, keepThis = false;
        // Consumes every needed time up to this row. A time equal to this row's time keeps this
        // row; a time strictly between the previous row and this one keeps both; a time before the
        // first row is outside and keeps nothing. For example, with needed times {1.5, 3} and rows
        // at 1, 2 and 3, rows 1 and 2 are kept at offer 2, and row 3 at offer 3.
        for (; nextNeeded_ < needed_.size() && needed_[nextNeeded_] <= time; ++nextNeeded_) {
            const double t = needed_[nextNeeded_];
            if (t == time) {
                keepThis = true;
            } else if (anyOffered_ && t > lastTime_) {
                keepLast = keepThis = true;
            }
        }
        // lastKept_ stops a row that is already stored from being stored a second time.
        if (keepLast && !lastKept_) Keep(lastTime_, last_.data());
        if (keepThis) Keep(time, values);
        lastKept_ = keepThis;
        // The row is copied only when not kept, since last_ is read only while lastKept_ is false.
        if (!keepThis) std::copy(values, values + columns_.size(), last_.begin());
    }
    anyOffered_ = true;
    lastTime_ = time;
}

void ModelTrack::Offer(const ModelData& md, double time, const drivearray& drive,
                       const statearray& stat, const processarray& proc) {
    const int numdrive = md.ModelDef.numdrive;
    const int numstate = md.ModelDef.numstate;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
        const int c = columns_[k];
        // Uses the same numbering as Catalogue. For example, with numdrive 2 and numstate 3,
        // column 4 reads stat[2] and column 7 reads proc[5].
        scratch_[k] = c <= numdrive              ? drive[c].value
                      : c <= numdrive + numstate ? stat[c - numdrive].value
                                                 : proc[c - numdrive].value;
    }
    Offer(time, scratch_.data());
}

void ModelTrack::FillFromResults(const ResultsStore& store) {
    Clear();
    // Column 0 holds the row's label, which RowTimes turns into the model time; Offer throws if
    // these times do not increase.
    for (int row = FirstRow; row < store.RowCount(); ++row) {
        for (std::size_t k = 0; k < columns_.size(); ++k)
            scratch_[k] = store.CellDouble(columns_[k], row);
        Offer(store.rowTimes.ModelTime(store.CellDouble(0, row)), scratch_.data());
    }
}

// ---------------------------------------------------------------------------
// Fit statistics

std::vector<FitStats> ComputeFit(const ObservationSet& obs, const ModelTrack& track) {
    CheckColumns(ObservedColumns(obs), track);
    const std::vector<bool> process = ProcessFlags(obs);
    std::vector<FitStats> stats(obs.variables.size());
    std::vector<std::vector<Pair>> pairs(obs.variables.size());
    // One cursor serves every variable, because the points are visited in non-decreasing time.
    int row = 0;
    for (const std::size_t i : TimeOrder(obs)) {
        const Observation& p = obs.points[i];
        const auto v = static_cast<std::size_t>(p.variable);
        double m = 0;
        switch (ModelAt(track, p.variable, process[v], p.time, row, m)) {
            case Sample::Taken:
                pairs[v].push_back({p.value, m});
                break;
            case Sample::Outside:
                ++stats[v].outside;
                break;
            case Sample::NotComputed:
                ++stats[v].notComputed;
                break;
        }
    }
    for (std::size_t v = 0; v < stats.size(); ++v) Summarise(pairs[v], stats[v]);
    return stats;
}

std::vector<FitStats> ComputeFit(const ObservationSet& obs, const ResultsStore& store) {
    // Keeps every row, since the store already holds them all.
    ModelTrack track = MakeFitTrack(obs, false);
    track.FillFromResults(store);
    return ComputeFit(obs, track);
}

ModelTrack MakeFitTrack(const ObservationSet& obs, bool onlyNeededRows) {
    if (!onlyNeededRows) return ModelTrack(ObservedColumns(obs));
    std::vector<double> times;
    for (const std::size_t i : TimeOrder(obs)) {
        const double t = obs.points[i].time;
        // TimeOrder makes equal times adjacent, so this yields the ascending, distinct times the
        // filtered constructor expects.
        if (times.empty() || times.back() != t) times.push_back(t);
    }
    return ModelTrack(ObservedColumns(obs), std::move(times));
}

// ---------------------------------------------------------------------------
// FitObjective

FitObjective::FitObjective(const ObservationSet& obs, const ModelTrack& run)
    : columns_(ObservedColumns(obs)), process_(ProcessFlags(obs)) {
    CheckColumns(columns_, run);
    // Only the observations within the run's times are ever compared. A track
    // of the needed rows holds the rows around every such time, so its first
    // and last rows tell them as the track of every row does.
    const int rows = run.Rows();
    auto counts = [&](const Observation& p) {
        return rows > 0 && p.time >= run.Time(0) && p.time <= run.Time(rows - 1);
    };
    // The variance of each variable's observed values, for those without sd.
    const std::size_t nv = obs.variables.size();
    std::vector<double> sum(nv, 0), count(nv, 0), ss(nv, 0), lo(nv, 0), hi(nv, 0);
    std::vector<bool> needsVariance(nv, false);
    for (const Observation& p : obs.points) {
        if (!counts(p)) continue;
        const auto v = static_cast<std::size_t>(p.variable);
        lo[v] = count[v] == 0 ? p.value : std::min(lo[v], p.value);
        hi[v] = count[v] == 0 ? p.value : std::max(hi[v], p.value);
        sum[v] += p.value;
        count[v] += 1;
        // A variable needs a variance as soon as any of its counted points lacks an sd.
        if (!(p.sd > 0)) needsVariance[v] = true;
    }
    for (const Observation& p : obs.points) {
        if (!counts(p)) continue;
        const auto v = static_cast<std::size_t>(p.variable);
        // count[v] is at least 1 here, because this point itself was counted in the first pass.
        const double d = p.value - sum[v] / count[v];
        ss[v] += d * d;
    }
    // Both the range and the sum of squares are tested, so values that are equal, or that rounding
    // leaves a hair apart, are refused.
    for (std::size_t v = 0; v < nv; ++v)
        if (needsVariance[v] && (!(hi[v] > lo[v]) || !(ss[v] > 0)))
            throw EObservationsError(0, Quoted(obs.variables[v].label) + msg::ObsNoSpread);

    for (const std::size_t i : TimeOrder(obs)) {
        const Observation& p = obs.points[i];
        const auto v = static_cast<std::size_t>(p.variable);
        // An observation that does not count is never compared: its weight is moot.
        const double weight = p.sd > 0           ? 1 / (p.sd * p.sd)
                              : needsVariance[v] ? count[v] / ss[v]
                                                 : 0;
        // Points are stored in time order, so Evaluate's single cursor stays monotone and its
        // residuals follow that order.
        points_.push_back({p.time, p.value, weight, p.variable});
    }
}

ObjectiveValue FitObjective::Evaluate(const ModelTrack& track,
                                      std::vector<double>* residuals) const {
    CheckColumns(columns_, track);
    // assign reuses the vector's capacity, and every left-out point keeps a residual of 0.
    if (residuals) residuals->assign(points_.size(), 0.0);
    ObjectiveValue result;
    int row = 0;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const Point& p = points_[i];
        double m = 0;
        switch (ModelAt(track, p.variable, process_[static_cast<std::size_t>(p.variable)], p.time,
                        row, m)) {
            case Sample::Taken: {
                const double r = m - p.value;
                result.value += p.weight * r * r;
                ++result.used;
                // Scaling by sqrt(weight) makes the sum of the squared residuals equal
                // result.value.
                if (residuals) (*residuals)[i] = std::sqrt(p.weight) * r;
                break;
            }
            case Sample::Outside:
                ++result.outside;
                break;
            case Sample::NotComputed:
                ++result.notComputed;
                break;
        }
    }
    return result;
}

}  // namespace simvane
