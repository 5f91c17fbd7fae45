// _simvane: the model, its runs, studies and calibration for Python. A thin
// layer over the core libraries: every check, number and text is the core's;
// this file only turns Python's values into the core's and back, releases
// the interpreter lock while the model runs, and hears Ctrl-C.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch.h"
#include "budget.h"
#include "calibplan.h"
#include "calibration.h"
#include "comparison.h"
#include "equations.h"
#include "factors.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "observations.h"
#include "optiontexts.h"
#include "provenance.h"
#include "results.h"
#include "runcontrol.h"
#include "runfiles.h"
#include "runfinish.h"
#include "runoptions.h"
#include "sensitivity.h"
#include "study.h"
#include "studyplan.h"
#include "stypes.h"

namespace py = pybind11;

namespace simvane::python {

namespace {

// ---------------------------------------------------------------------------
// Errors. A failure of the core leaves here as a Failure, which the
// translator turns into the Python layer's exception of its kind, carrying
// the system's message unchanged.

enum class Kind { Value, File, Run, Plan, Error };

// Every failure of the core leaves the binding as one of these; the translator in the module's
// set-up hands its six fields, in this order, to the Python error factory, with kind first as text
// from KindText.
struct Failure {
    Kind kind;
    std::string message;
    std::string context;  // where a run was when it failed
    std::string formula;  // the symbol of the formula that faulted
    std::string file;     // the file being read or written
    int line = 0;         // the line of that file, when the core names one
};

// What ends a run or a study that Ctrl-C stopped: KeyboardInterrupt.
struct Interrupted {};

// Takes the message from what() and the context from ErrorContext for any std::exception. The
// formula is filled only when the exception is the system's own Exception and Formula() gives a
// non-null text. The line is set only for an EObservationsError, and stays 0 otherwise.
Failure FailureOf(Kind kind, const std::exception& e, const std::string& file = {}) {
    Failure f{kind, e.what(), ErrorContext(e), {}, file, 0};
    if (const auto* own = dynamic_cast<const Exception*>(&e); own && own->Formula())
        f.formula = own->Formula();
    if (const auto* obs = dynamic_cast<const EObservationsError*>(&e)) f.line = obs->Line();
    return f;
}

// A file's failure: reading or writing it.
[[noreturn]] void RaiseFile(const std::exception& e, const std::string& file) {
    // The file name goes into the Failure so that Python can name the file beside the core's
    // unchanged message.
    throw FailureOf(Kind::File, e, file);
}

[[noreturn]] void RaiseValue(const std::string& message) {
    throw Failure{Kind::Value, message, {}, {}, {}, 0};
}

// Kept to the end of the process: the interpreter may be gone before static
// objects are destroyed.
py::object& ErrorFactory() {
    // Until the package calls _set_error_factory this holds an empty object; the translator calls
    // whatever is stored here for every Failure.
    static auto* factory = new py::object();
    return *factory;
}

// Gives the kind text that is passed first to the error factory. Kind::Error breaks out of the
// switch to the shared "error" return, and so does any value outside the enum.
const char* KindText(Kind kind) {
    switch (kind) {
        case Kind::Value:
            return "value";
        case Kind::File:
            return "file";
        case Kind::Run:
            return "run";
        case Kind::Plan:
            return "plan";
        case Kind::Error:
            break;
    }
    return "error";
}

// ---------------------------------------------------------------------------
// Ctrl-C. Python notes the signal and runs its handler when the main thread
// next runs Python code; a run without the interpreter lock asks for that
// now and then, and stops after its current step when the handler raised.

std::thread::id& MainThread() {
    // Set once, when the module is imported, to the id of the importing thread. Before that it
    // holds a default id, which matches no running thread.
    static std::thread::id id;
    return id;
}

// The state of one operation's polling. Once a handler has raised, the flag stays set, so every
// later call answers true without asking Python again.
class InterruptPoll {
public:
    // True once Python's handler for a signal raised (KeyboardInterrupt).
    bool Requested() {
        if (interrupted_) return true;
        // Only the main thread can run Python's signal handlers, so any other thread gets false at
        // once and never touches the interpreter lock.
        if (std::this_thread::get_id() != MainThread()) return false;
        const auto now = std::chrono::steady_clock::now();
        // Asks Python at most once every 50 ms. Because last_ starts at construction, the first
        // real check comes at least 50 ms after the poll is made.
        if (now - last_ < std::chrono::milliseconds(50)) return false;
        last_ = now;
        // Callers run without the interpreter lock, so it is taken here just for the signal check.
        py::gil_scoped_acquire gil;
        // A non-zero result means a handler raised, normally KeyboardInterrupt. The pending error
        // is cleared so the run can finish; the sticky flag is later turned into Interrupted,
        // which the translator makes into KeyboardInterrupt again.
        if (PyErr_CheckSignals() != 0) {
            // Raised again once the run has ended and its files are whole.
            PyErr_Clear();
            interrupted_ = true;
        }
        return interrupted_;
    }
    bool Interrupted() const { return interrupted_; }

private:
    bool interrupted_ = false;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The controller calls ProcessEvents while the model runs; setting StopRun there ends the run
// after its current step. Error texts are kept in order and copied into the Run once the run is
// over.
class PythonRunObserver : public RunObserver {
public:
    void ProcessEvents(ModelData& md) override {
        if (poll.Requested()) md.StopRun = true;
    }
    void ErrorMessage(const std::string& text) override { messages.push_back(text); }

    InterruptPoll poll;
    std::vector<std::string> messages;
};

// ---------------------------------------------------------------------------
// The model: a parameter file's values as read, with any changes.

void InitScriptModelData(ModelData& md) {
    // As the command line takes them: the locale's separators for what is
    // typed, the full stop in every file written.
    static const NumFormat locale = LocaleNumFormat();
    // InitModelData runs first and numfmt is set after it, so the locale's format replaces
    // whatever the defaults set; the locale is read once per process.
    InitModelData(md);
    md.numfmt = locale;
}

// Copies of a Model share one ModelData through the shared_ptr. Anything that changes values must
// work on Copy(), which makes a separate ModelData.
struct Model {
    std::shared_ptr<ModelData> md = std::make_shared<ModelData>();
    // The residual read from the parameter file; it is carried into copies, runs and every file
    // written from this model.
    double totalResidual = 0;

    Model() { InitScriptModelData(*md); }

    // A freshly initialised ModelData that CopyRunSetup then fills from this one, so changes to
    // the copy leave the original untouched.
    Model Copy() const {
        Model m;
        CopyRunSetup(*md, *m.md);
        m.totalResidual = totalResidual;
        return m;
    }
};

// ParamFilename is set only after the whole file has loaded. A refused file leaves as a file
// failure naming it, and no Model is returned.
Model ModelFromFile(const std::string& fileName) {
    Model m;
    try {
        LoadParamFileWhole(*m.md, fileName, m.totalResidual);
    } catch (const std::exception& e) {
        RaiseFile(e, fileName);
    }
    m.md->ParamFilename = fileName;
    return m;
}

// (symbol, name, units, value, hold, reset) for each parameter or state.
py::list Entries(const Model& m, bool states) {
    // The arrays are indexed from 1 to the count. Parameters report false for hold and reset, so
    // both lists have tuples of the same shape.
    py::list out;
    const ModelData& md = *m.md;
    if (states) {
        for (int i = 1; i <= md.ModelDef.numstate; ++i) {
            const Tstatevariable& s = md.stat[i];
            out.append(py::make_tuple(s.symbol, s.name, s.units, s.value, s.HoldConstant, s.Reset));
        }
    } else {
        for (int i = 1; i <= md.ModelDef.numparam; ++i) {
            const Tparamvariable& p = md.par[i];
            out.append(py::make_tuple(p.symbol, p.name, p.units, p.value, false, false));
        }
    }
    return out;
}

// The values set as `run --set` sets them: by symbol or name, each once.
Model WithValues(const Model& m, const std::vector<std::pair<std::string, double>>& values) {
    // Works on a copy, so a refusal part way through leaves the caller's model as it was and the
    // partly changed copy is discarded.
    Model copy = m.Copy();
    ModelData& md = *copy.md;
    std::vector<FactorTarget> done;
    for (const auto& [key, value] : values) {
        // A key may be a symbol or a name; an unknown key is refused with FindFactor's match and a
        // hint from FactorCaseHint about letter case.
        const std::optional<NamedEntity> factor = FindFactor(md, key);
        if (!factor)
            RaiseValue("no parameter or initial state has the symbol or name \"" + key + "\"" +
                       FactorCaseHint(md, key));
        const FactorTarget target{factor->kind, factor->index};
        // Duplicates are found by kind and index, not by key, so setting a factor once by symbol
        // and once by name counts as twice. For example [("k", 1), ("k", 2)] refuses the second
        // with "k is set twice".
        for (const FactorTarget& t : done)
            if (t.kind == target.kind && t.index == target.index)
                RaiseValue(factor->symbol + " is set twice");
        done.push_back(target);
        // Values are applied one at a time, each as a one-element span over the loop's own value.
        ApplyFactorValues(md, {target}, std::span<const double>(&value, 1));
    }
    return copy;
}

// m is const but its ModelData sits behind the shared_ptr, so the writer gets a non-const
// reference. Every parameter and state is written, with the model's residual.
void SaveModel(const Model& m, const std::string& fileName) {
    ModelData& md = *m.md;
    try {
        WriteParamFile(md, fileName, md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat,
                       m.totalResidual);
    } catch (const std::exception& e) {
        RaiseFile(e, fileName);
    }
}

// ---------------------------------------------------------------------------
// The set-up of a run as Python gives it.

struct Setup {
    // Ignored when driverRows is set: PrepareRun gives rows in memory precedence.
    std::optional<std::string> driverFile;
    // Shared with the Python DriverRows object, so a run keeps the rows alive even if Python drops
    // its handle.
    std::shared_ptr<DriverRows> driverRows;
    std::string driverLabel;  // what the run description names for rows in memory
    // Checked by WholeTime only when a run is prepared, not when it is assigned.
    double start = 0;
    double stop = 0;
    // Filled by set_option; the texts are checked only in PrepareRun through ApplyRunOptionTexts.
    RunOptionTexts options;
};

// Written as a negation so that NaN, for which every comparison is false, is refused too. For
// example 2.5 fails the trunc test and 10000000 fails the range; an accepted value is returned
// unchanged.
double WholeTime(double value, const char* name) {
    if (!(value >= 0 && value <= 9999999 && std::trunc(value) == value))
        RaiseValue(std::string(name) + " must be a whole number from 0 to 9999999");
    return value;
}

// A fresh model data object for one run of m: the times, the drivers and the
// run options checked as the command line checks them, before anything runs.
std::unique_ptr<ModelData> PrepareRun(const Model& m, const Setup& s) {
    // The order matters: times are checked before drivers and options, so a bad time is reported
    // first, and caltime starts at the start time.
    auto md = std::make_unique<ModelData>();
    CopyRunSetup(*m.md, *md);
    md->time_start = WholeTime(s.start, "start");
    md->time_stop = WholeTime(s.stop, "stop");
    // Equal times are refused as well: start 0 with stop 0 fails here.
    if (!(md->time_stop > md->time_start)) RaiseValue("the stop time must be after the start time");
    md->caltime = md->time_start;
    // Rows in memory win: the label stands in as the driver file name and any driver_file is
    // ignored.
    if (s.driverRows) {
        md->DriverFilename = s.driverLabel;
        md->DriverMemory = s.driverRows;
    } else {
        md->DriverFilename = s.driverFile.value_or("");
        // Clears any rows in memory the copied set-up carried, so the named file is what the run
        // reads.
        md->DriverMemory.reset();
    }
    try {
        // Any failure of the option texts becomes a value error carrying the core's message.
        ApplyRunOptionTexts(s.options, *md);
    } catch (const std::exception& e) {
        RaiseValue(e.what());
    }
    return md;
}

// With rows in memory no file is needed; otherwise the file must exist before anything runs, and a
// missing one is reported with the core's DriverMissing text and the file's name.
void RequireDrivers(const ModelData& md) {
    if (!md.DriverMemory && !FileExists(md.DriverFilename))
        throw Failure{Kind::File, msg::DriverMissing, {}, {}, md.DriverFilename, 0};
}

// ---------------------------------------------------------------------------
// A run and its results.

struct Run {
    // Owned here, so the controller's references to it and to results stay valid for as long as
    // Python holds the Run.
    std::unique_ptr<ModelData> md;
    ResultsStore results;
    // Made only after the results are laid out and every file check has passed.
    std::unique_ptr<RunController> controller;
    std::unique_ptr<BudgetAccounting> accounting;  // with report
    // The period asked for at run time; Budget uses it when no other period is given.
    std::optional<std::pair<double, double>> period;
    // Copied from the model; it goes into the run description, the end-state file and the written
    // sidecar.
    double totalResidual = 0;
    bool outputFile = true;  // the run's own output-file option, as given
    // The run observer's error texts, in the order the run reported them.
    std::vector<std::string> messages;
};

// None when the run kept no balance or its budget is empty; otherwise the run's own period when
// one was asked, else the whole run.
std::optional<PeriodBudget> RunBudget(const Run& r) {
    if (!r.accounting || r.accounting->Budget().Empty()) return std::nullopt;
    const MassBudget& b = r.accounting->Budget();
    return r.period ? b.Period(r.period->first, r.period->second) : b.WholeRun();
}

// What the command line's run does after the run itself, through the core's
// end of a run: the rows that periodic writing left in memory, the run
// description (also when the run failed), the end states unless it failed.
// Returns the first failure (FirstFailure), the run's own before the others.
std::exception_ptr FinishFileRun(Run& r, std::exception_ptr error,
                                 const std::optional<std::string>& saveEndStates) {
    // Rows left in memory are written even after a failed run, and the budget pointer stays null
    // when no balance was kept.
    FinishRequest request;
    request.writeRemainingRows = true;
    request.totalResidual = r.totalResidual;
    if (r.accounting) request.budget = r.accounting.get();
    request.budgetPeriod = r.period;
    request.saveEndStates = saveEndStates;
    // FinishRun runs even when the run itself failed, so its description still gets written.
    return FirstFailure(simvane::FinishRun(*r.md, *r.controller, r.results, request), error);
}

// File errors of either kind become file failures that name the given file; any other
// std::exception becomes a run failure that keeps the core's context.
[[noreturn]] void RaiseRunError(std::exception_ptr error, const std::string& file) {
    try {
        std::rethrow_exception(error);
    } catch (const EInOutError& e) {
        RaiseFile(e, file);
    } catch (const EFileError& e) {
        RaiseFile(e, file);
    } catch (const std::exception& e) {
        throw FailureOf(Kind::Run, e);
    }
}

// The arguments of Model.run in one value: with out the run writes its file as it goes; without it
// the rows stay in memory.
struct RunRequest {
    Setup setup;
    std::optional<std::string> out;
    std::optional<std::string> saveEndStates;
    bool report = false;
    std::optional<std::pair<double, double>> period;
};

// Everything that can be refused is checked before the model runs: times and options, the budget
// settings, the file names and the drivers. A refusal therefore leaves no files behind and starts
// no run.
std::unique_ptr<Run> MakeRun(const Model& m, const RunRequest& q) {
    auto r = std::make_unique<Run>();
    r->md = PrepareRun(m, q.setup);
    ModelData& md = *r->md;
    r->totalResidual = m.totalResidual;
    TRunOptions& ro = md.options.RunOptions;
    r->outputFile = ro.OutputFile;
    if (q.report || q.period) {
        // A mass balance, whether from report or from period, needs the RK4 solver.
        if (md.options.Solver.kind != SolverKind::RK4) RaiseValue(msg::BudgetNeedsRk4);
        if (q.period) {
            const auto [t0, t1] = *q.period;
            // A period may reach one past the stop time. With start 0 and stop 100, (0, 101) is
            // accepted, (0, 102) lies outside, and (50, 50) fails because T0 must come before T1.
            const double end = md.time_stop + 1;
            if (!(t0 < t1)) RaiseValue("period: T0 must come before T1");
            if (t0 < md.time_start || t1 > end)
                RaiseValue("period lies outside the run, model time " +
                           FormatGeneral(md.time_start, TimeDigits, FileNumFormat) + " to " +
                           FormatGeneral(end, TimeDigits, FileNumFormat));
        }
        // Made only for a report or a period; its absence is what Budget and RunBudget later test.
        r->accounting = std::make_unique<BudgetAccounting>();
        r->period = q.period;
        if (q.period) r->accounting->KeepPeriod(q.period->first, q.period->second);
    }
    // Laid out before the output checks, which read the table's layout.
    r->results.Layout(md);
    // A refusal of the file names is a value error, while a file that cannot be prepared for
    // writing is a file error naming the output.
    if (q.out) {
        md.OutFilename = *q.out;
        r->results.DisplayFilename = md.OutFilename;
        try {
            CheckRunFiles(md, q.saveEndStates);
        } catch (const std::exception& e) {
            RaiseValue(e.what());
        }
        try {
            CheckOutputBeforeRun(md, r->results);
        } catch (const std::exception& e) {
            RaiseFile(e, md.OutFilename);
        }
    } else {
        // Without an output file the end-state name is still checked before the run, even though
        // it is written only after.
        if (q.saveEndStates) {
            try {
                CheckRunFiles(md, q.saveEndStates);
            } catch (const std::exception& e) {
                RaiseValue(e.what());
            }
        }
        // The rows stay in memory, to be written when asked.
        if (ro.WriteEvery != 0)
            RaiseValue(
                "write_every writes the rows to the output file while the run goes on; "
                "name the file with out=");
        // The estimate is checked against the memory limit before running; the message gives the
        // estimate rounded down to a whole number.
        if (r->results.EstimatedRows(md) > static_cast<double>(MaxDataRows))
            RaiseValue("A run without an output file keeps its rows in memory, at most " +
                       std::to_string(MaxDataRows) + "; this run would store up to " +
                       std::to_string(static_cast<long long>(r->results.EstimatedRows(md))) +
                       ". Choose a larger output step, a shorter run or an output file (out=)");
        // Switched off so the run keeps its rows in memory; the caller's choice is put back after
        // the run.
        ro.OutputFile = false;
    }
    // The drivers are checked last, after every option and file check has passed.
    RequireDrivers(md);

    // Both md and results live inside the heap-allocated Run, so the controller's references to
    // them survive the return to Python.
    r->controller = std::make_unique<RunController>(md, r->results);
    PythonRunObserver observer;
    std::exception_ptr error;
    {
        // The lock is released for the run and for finishing a file run. The poll takes it back
        // briefly, and failures are captured rather than thrown so that finishing still happens.
        py::gil_scoped_release release;
        try {
            if (r->accounting)
                r->controller->BtnRunClick(observer, *r->accounting);
            else
                r->controller->BtnRunClick(observer);
        } catch (...) {
            error = std::current_exception();
        }
        // Only a file run finishes here; a run in memory has its rows written later, by write.
        if (q.out) error = FinishFileRun(*r, error, q.saveEndStates);
    }
    // For a run in memory the option is recorded and restored, and the end states are written only
    // when the run did not fail.
    if (!q.out) {
        // The run as the command line would have made it: its own choice of an output file.
        r->controller->RecordOutputFileOption(r->outputFile);
        ro.OutputFile = r->outputFile;
        if (!error && q.saveEndStates) {
            try {
                WriteParamFile(md, *q.saveEndStates, md.ModelDef.numparam, md.par,
                               md.ModelDef.numstate, md.stat, r->totalResidual);
            } catch (const std::exception& e) {
                RaiseFile(e, *q.saveEndStates);
            }
        }
    }
    r->messages = observer.messages;
    // An error is named after the output file when there is one, else after the driver file, and
    // it is raised before the interrupt check, so a failure wins over Ctrl-C.
    if (error) RaiseRunError(error, q.out.value_or(md.DriverFilename));
    // Reached only when the run succeeded and its files are complete; Ctrl-C then ends the call as
    // KeyboardInterrupt, and the Run is discarded.
    if (observer.poll.Interrupted()) throw Interrupted{};
    return r;
}

// Writes the run's rows and its description, as `simvane-cli run --out` does.
void WriteRun(Run& r, const std::string& fileName) {
    // Refused when rows went to a file during the run, because memory then holds only the last
    // rows.
    ModelData& md = *r.md;
    if (r.results.LargeOutput || !r.results.FirstWrite)
        RaiseValue("The run wrote its rows to " + md.OutFilename +
                   " while it went on; only the last of them are in memory");
    // The output name is changed for the checks and the writing, and put back when either fails;
    // after a successful write it stays the new name, which output_file then reports.
    const std::string previous = md.OutFilename;
    md.OutFilename = fileName;
    try {
        // The new name is checked against the run's own inputs before anything is written.
        CheckWrittenFiles(RunWrittenFiles(md), RunInputs(md));
    } catch (const std::exception& e) {
        md.OutFilename = previous;
        RaiseValue(e.what());
    }
    try {
        CheckOutputBeforeRun(md, r.results);
        r.results.WriteOutputFromMem(md);
    } catch (const std::exception& e) {
        md.OutFilename = previous;
        RaiseFile(e, fileName);
    }
    // Marks the output as written, so output_file gives the name from now on.
    r.controller->RecordOutputWritten();
    const std::optional<PeriodBudget> budget = RunBudget(r);
    try {
        // The sidecar is written after the rows; if it fails, the rows file is already in place
        // and the error names the sidecar.
        WriteRunSidecar(md, *r.controller, r.results, r.totalResidual, budget ? &*budget : nullptr);
    } catch (const std::exception& e) {
        throw Failure{Kind::File,
                      "Cannot write the run description " + SidecarName(fileName) + ": " + e.what(),
                      {},
                      {},
                      SidecarName(fileName),
                      0};
    }
}

// The table in one copy: rows by columns, time first.
py::array_t<double> RunValues(const Run& r) {
    // The values are one flat row-major block. The row count is size divided by columns, with 0
    // columns giving 0 rows to avoid division by zero: 30 values in 3 columns make a 10 by 3
    // array.
    const std::span<const double> values = r.results.Values();
    const auto cols = static_cast<py::ssize_t>(r.results.ColCount());
    const py::ssize_t rows = cols == 0 ? 0 : static_cast<py::ssize_t>(values.size()) / cols;
    py::array_t<double> out({rows, cols});
    // A single copy of the whole block; it is skipped when empty, since the data pointer may then
    // be null.
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size_bytes());
    return out;
}

// (symbol, name, units) of every column of the results.
py::list Columns(const ModelData& md, const ResultsStore& results) {
    // Column 0 is time, with name and units from header rows 1 and 2. Columns 1 to numdrive are
    // the drivers, followed by the states.
    py::list out;
    out.append(py::make_tuple("Time", results.HeaderCell(0, 1), results.HeaderCell(0, 2)));
    const int numdrive = md.ModelDef.numdrive;
    for (int c = 1; c < results.ColCount(); ++c) {
        std::string symbol;
        // With 3 drivers, column 2 is drive[2] and column 4 is stat[1].
        if (c <= numdrive)
            symbol = md.drive[c].symbol;
        else if (c - numdrive <= md.ModelDef.numstate)
            symbol = md.stat[c - numdrive].symbol;
        else
            symbol = md.proc[c - numdrive].symbol;
        out.append(py::make_tuple(symbol, results.HeaderCell(c, 1), results.HeaderCell(c, 2)));
    }
    return out;
}

// The core builds the description; the budget is added only when RunBudget finds one.
std::string Description(const Run& r) {
    RunDescription d = DescribeRun(*r.md, *r.controller, r.results, r.totalResidual);
    if (const auto budget = RunBudget(r)) d.budget = *budget;
    return RunDescriptionText(d);
}

// Copied key by key, so the Python dict's keys are fixed here, not by the core.
py::dict Statistics(const RunStatistics& s) {
    py::dict d;
    d["steps"] = s.steps;
    d["rejected_steps"] = s.rejected_steps;
    d["smallest_step"] = s.smallest_step;
    d["smallest_step_time"] = s.smallest_step_time;
    d["derivative_evaluations"] = s.derivative_evaluations;
    d["restarts"] = s.restarts;
    return d;
}

// Read from the run's own ModelData, which holds the states as they were when the run ended.
py::list EndStates(const Run& r) {
    py::list out;
    for (int i = 1; i <= r.md->ModelDef.numstate; ++i)
        out.append(py::make_tuple(r.md->stat[i].symbol, r.md->stat[i].value));
    return out;
}

// The budget of a period: the balance rows, the pools and the fluxes.
py::dict Budget(const Run& r, std::optional<std::pair<double, double>> period) {
    // Two refusals: no balance was asked for, or the balance is empty because the run stopped
    // before its first step.
    if (!r.accounting) RaiseValue("The run kept no mass balance; run it with report=True");
    const MassBudget& b = r.accounting->Budget();
    if (b.Empty()) RaiseValue("The run kept no mass balance: it ended before its first step");
    // A period given here overrides the one the run was made with; with neither, the whole run is
    // used.
    const PeriodBudget p =
        period ? b.Period(period->first, period->second)
               : (r.period ? b.Period(r.period->first, r.period->second) : b.WholeRun());
    py::list elements, balance, pools, fluxes;
    for (Element e : AllElements) {
        const ElementBalance eb = p.Balance(e);
        elements.append(ElementName(e));
        py::list row;
        // Each balance row holds start, end, change, inputs and outputs, then one value per
        // outside term in the order of outside_terms, then error and relative error.
        for (double v : {eb.start, eb.end, eb.Change(), eb.inputs, eb.outputs}) row.append(v);
        for (double v : eb.outside) row.append(v);
        row.append(eb.Error());
        row.append(eb.RelativeError());
        balance.append(row);
        for (int pool : ElementPools(e)) {
            const PoolBudget pb = p.Pool(pool);
            py::list prow;
            prow.append(ElementName(e));
            prow.append(PoolSymbol(pool));
            // Each pool row holds element, pool symbol, start, in and out, then the outside terms,
            // then end.
            for (double v : {pb.start, pb.in, pb.out}) prow.append(v);
            for (double v : pb.outside) prow.append(v);
            prow.append(pb.end);
            pools.append(prow);
        }
    }
    const auto all = BudgetFluxes();
    // Flux f of the catalogue matches p.flux[f] by position.
    for (std::size_t f = 0; f < all.size(); ++f)
        fluxes.append(py::make_tuple(ElementName(all[f].element), all[f].symbol, all[f].name,
                                     PoolSymbol(all[f].from), PoolSymbol(all[f].to), p.flux[f]));
    py::list terms;
    for (int t = 0; t < NumOutsideTerms; ++t)
        terms.append(OutsideTermName(static_cast<OutsideTerm>(t)));
    py::dict d;
    d["start"] = p.start;
    d["end"] = p.end;
    d["elements"] = elements;
    d["outside_terms"] = terms;
    d["balance"] = balance;
    d["pools"] = pools;
    d["fluxes"] = fluxes;
    return d;
}

// ---------------------------------------------------------------------------
// Observations and the fit.

ObservationSet ReadObservations(const ModelData& md, const std::optional<std::string>& file,
                                const std::optional<std::string>& text) {
    // A file takes precedence over text, and with neither an empty text is read; a failure names
    // the file, or "observations" when text was given.
    try {
        return file ? ReadObservationsFile(md, *file) : ReadObservationsText(md, text.value_or(""));
    } catch (const std::exception& e) {
        RaiseFile(e, file.value_or("observations"));
    }
}

// One row per observed variable, in the order of obs.variables. The objective is worked out
// separately, so a refused objective does not fail the call: its reason is returned and objective
// is None.
py::dict FitTable(const Run& r, const std::optional<std::string>& file,
                  const std::optional<std::string>& text) {
    const ObservationSet obs = ReadObservations(*r.md, file, text);
    const std::vector<FitStats> fit = ComputeFit(obs, r.results);
    py::list rows;
    for (std::size_t v = 0; v < fit.size(); ++v) {
        const FitStats& s = fit[v];
        rows.append(py::make_tuple(obs.variables[v].label, s.n, s.bias, s.rmse, s.nrmse, s.nse,
                                   s.r2, s.outside, s.notComputed));
    }
    py::dict d;
    d["rows"] = rows;
    try {
        ModelTrack track = MakeFitTrack(obs, false);
        track.FillFromResults(r.results);
        const FitObjective objective(obs, track);
        const ObjectiveValue value = objective.Evaluate(track);
        d["objective"] = value.value;
        d["used"] = value.used;
    } catch (const EObservationsError& e) {
        d["objective"] = py::none();
        d["objective_refusal"] = e.Reason();
    }
    return d;
}

// ---------------------------------------------------------------------------
// Studies.

int Jobs(std::optional<int> jobs) {
    // None is passed on as 0; a given number must be from 1 to 9999.
    if (!jobs) return 0;
    if (*jobs < 1 || *jobs > 9999) RaiseValue("jobs must be a whole number from 1 to 9999");
    return *jobs;
}

// The progress callback runs under the lock. If it raises, the error is stored, no further
// callbacks are made and the study is asked to stop; Rethrow raises the stored error once the lock
// is back.
class StudyObserver : public BatchObserver {
public:
    explicit StudyObserver(py::object progress) : progress_(std::move(progress)) {}
    void Progress(const BatchProgress& p) override {
        // Without a callback the lock is never taken.
        if (progress_.is_none()) return;
        py::gil_scoped_acquire gil;
        if (failed_) return;
        try {
            progress_(p.finished, p.total, p.failed);
        } catch (py::error_already_set& e) {
            failed_ = true;
            error_ = std::make_unique<py::error_already_set>(std::move(e));
        }
    }
    // A raising callback stops the study just as Ctrl-C does.
    bool StopRequested() override { return failed_ || poll.Requested(); }
    void Rethrow() {
        if (error_) throw std::move(*error_);
    }

    InterruptPoll poll;

private:
    py::object progress_;
    bool failed_ = false;
    std::unique_ptr<py::error_already_set> error_;
};

// The plan's seed and run options are applied before the output times are checked. Plan errors
// leave as plan failures, and any other reading error as a file failure naming the plan file.
py::dict Explore(const Model& m, const Setup& s, const std::optional<std::string>& planFile,
                 const std::optional<std::string>& planText, std::optional<std::uint64_t> seed,
                 std::optional<int> jobs, const std::optional<std::string>& out,
                 py::object progress) {
    BatchSettings settings;
    settings.threads = Jobs(jobs);
    std::unique_ptr<ModelData> md = PrepareRun(m, s);
    RequireDrivers(*md);
    StudyPlan plan;
    try {
        plan = planFile ? ReadStudyPlanFile(*planFile, *md)
                        : ReadStudyPlan(planText.value_or(""), *md);
        if (seed) plan.seed = *seed;
        ApplyPlanRunOptions(plan, *md);
        CheckOutputTimes(plan, md->time_start, md->time_stop);
    } catch (const EPlanError& e) {
        throw FailureOf(Kind::Plan, e, planFile.value_or(""));
    } catch (const std::exception& e) {
        RaiseFile(e, planFile.value_or(""));
    }
    // Derived from the results name; it is checked and written only when the plan yields indices.
    const std::string indices = out ? IndicesFileName(*out) : std::string();
    if (out) {
        std::vector<CommandFile> inputs = RunInputs(*md);
        if (planFile) inputs.push_back({"study plan", *planFile});
        try {
            // Both names are checked against the run's inputs and against each other.
            CheckWrittenFiles({{"results file", *out}, {"indices file", indices, "results file"}},
                              inputs);
        } catch (const std::exception& e) {
            RaiseValue(e.what());
        }
        try {
            CheckCanWrite("results file", *out);
            if (HasIndices(plan)) CheckCanWrite("indices file", indices);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }

    StudyObserver observer(std::move(progress));
    StudyResult result;
    {
        py::gil_scoped_release release;
        // The study runs without the lock; StudyObserver takes it only for callbacks and polling.
        result = RunStudy(plan, *md, observer, settings);
    }
    // A callback's error is raised first and Ctrl-C second, and files are written only when
    // neither happened.
    observer.Rethrow();
    if (observer.poll.Interrupted()) throw Interrupted{};
    const RunMatrix& variants = Variants(result.design);
    if (out) {
        try {
            WriteStudyTable(*out, plan, variants, result.runs);
            if (result.morris) WriteMorrisIndices(indices, plan, *result.morris);
            if (result.sobol) WriteSobolIndices(indices, plan, *result.sobol);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }

    py::list factors, outputs, status, messages;
    for (const PlanFactor& f : plan.factors) factors.append(f.symbol);
    for (const PlanOutput& o : plan.outputs) outputs.append(OutputLabel(o));
    // Each run's status value is used as an index into these three texts.
    const char* statusText[] = {"not run", "done", "failed"};
    for (std::size_t i = 0; i < result.runs.status.size(); ++i) {
        status.append(statusText[static_cast<int>(result.runs.status[i])]);
        messages.append(result.runs.messages[i]);
    }
    // Copied element by element into a new 2-D array of the matrix's shape.
    const auto matrix = [](const RunMatrix& x) {
        py::array_t<double> a(
            {static_cast<py::ssize_t>(x.Rows()), static_cast<py::ssize_t>(x.Cols())});
        auto v = a.mutable_unchecked<2>();
        for (std::size_t r = 0; r < x.Rows(); ++r)
            for (std::size_t c = 0; c < x.Cols(); ++c)
                v(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(c)) = x(r, c);
        return a;
    };
    py::dict d;
    d["method"] = MethodName(plan.method);
    d["factors"] = factors;
    d["outputs"] = outputs;
    d["variants"] = matrix(variants);
    d["values"] = matrix(result.runs.outputs);
    d["status"] = status;
    d["messages"] = messages;
    py::list rows;
    // One row per factor and output pair, factors outer: 2 factors and 3 outputs give 6 rows, in
    // the order (f0, o0), (f0, o1), (f0, o2), (f1, o0) and so on.
    const auto indexRows = [&](const auto& table, auto cells) {
        for (int f = 0; f < table.Factors(); ++f)
            for (int o = 0; o < table.Outputs(); ++o) {
                py::list row;
                row.append(plan.factors[static_cast<std::size_t>(f)].symbol);
                row.append(OutputLabel(plan.outputs[static_cast<std::size_t>(o)]));
                for (double v : cells(table(f, o))) row.append(v);
                rows.append(row);
            }
    };
    // Morris is tried first; with neither result index_columns is left out and indices is an empty
    // list.
    if (result.morris) {
        d["index_columns"] = std::vector<std::string>{"mu", "mu_star", "sigma"};
        indexRows(*result.morris, [](const MorrisIndex& i) {
            return std::vector<double>{i.mu, i.muStar, i.sigma};
        });
    } else if (result.sobol) {
        d["index_columns"] =
            std::vector<std::string>{"S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"};
        indexRows(*result.sobol, [](const SobolIndex& i) {
            return std::vector<double>{i.S1, i.S1Low, i.S1High, i.ST, i.STLow, i.STHigh};
        });
    }
    d["indices"] = rows;
    return d;
}

// ---------------------------------------------------------------------------
// Calibration.

class SearchObserver : public CalibrationObserver {
public:
    // Like StudyObserver, but the failure and interrupt flags are atomic, because the
    // calibration's workers and the watching thread read and set them from different threads.
    explicit SearchObserver(py::object progress) : progress_(std::move(progress)) {}
    void Progress(const CalibrationProgress& p) override {
        if (progress_.is_none()) return;
        py::gil_scoped_acquire gil;
        if (failed_) return;
        try {
            progress_(p.evaluations, p.best,
                      std::vector<double>(p.bestValues.begin(), p.bestValues.end()));
        } catch (py::error_already_set& e) {
            failed_ = true;
            error_ = std::make_unique<py::error_already_set>(std::move(e));
        }
    }
    // Reads only atomics and never takes the lock, so it can be asked from any worker.
    bool StopRequested() override { return failed_ || interrupted; }
    void Rethrow() {
        if (error_) throw std::move(*error_);
    }

    // Set by WatchingSignals on the waiting thread when Ctrl-C is heard.
    std::atomic<bool> interrupted{false};

private:
    py::object progress_;
    std::atomic<bool> failed_{false};
    std::unique_ptr<py::error_already_set> error_;
};

// Work whose observer is asked on threads of its own (a calibration's
// workers) cannot hear Python's signals, which only the main thread's
// handler sees: the work runs on a thread of its own while this one waits,
// asking Python now and then. Called without the interpreter lock.
void WatchingSignals(const std::function<void()>& work, std::atomic<bool>& interrupted) {
    // The work's exception is captured on its thread and rethrown here after join. The worker sets
    // done last, so the loop ends only after error is final.
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    InterruptPoll poll;
    while (!done) {
        // Wakes every 10 ms, while the poll itself asks Python at most every 50 ms; interrupted is
        // set once and the work stops only through its observer.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!interrupted && poll.Requested()) interrupted = true;
    }
    worker.join();
    if (error) std::rethrow_exception(error);
}

py::dict CalibrateModel(const Model& m, const Setup& s, const std::optional<std::string>& planFile,
                        const std::optional<std::string>& planText,
                        const std::optional<std::string>& obsFile,
                        const std::optional<std::string>& obsText, std::optional<int> jobs,
                        const std::optional<std::string>& out, py::object progress) {
    // The argument is checked first, so a bad jobs value is refused before any file is read.
    const int workers = Jobs(jobs);
    std::unique_ptr<ModelData> md = PrepareRun(m, s);
    RequireDrivers(*md);
    // Observations are read before the plan, so their errors come first.
    const ObservationSet obs = ReadObservations(*md, obsFile, obsText);
    CalibrationPlan plan;
    try {
        plan = planFile ? ReadCalibrationPlanFile(*planFile, *md)
                        : ReadCalibrationPlan(planText.value_or(""), *md);
    } catch (const EPlanError& e) {
        throw FailureOf(Kind::Plan, e, planFile.value_or(""));
    } catch (const std::exception& e) {
        RaiseFile(e, planFile.value_or(""));
    }
    // The jobs argument replaces the plan's own setting.
    plan.settings.jobs = workers;
    // A plan that chooses the solver cannot be combined with solver, rtol or atol options, and its
    // solver replaces the one from the options.
    if (plan.solver) {
        if (s.options.solver || s.options.rtol || s.options.atol)
            RaiseValue("solver, rtol and atol do not go with a plan that chooses the solver");
        md->options.Solver = *plan.solver;
    }
    if (out) {
        // Set before RunInputs and the checks, so they see the output name.
        md->OutFilename = *out;
        std::vector<CommandFile> inputs = RunInputs(*md);
        if (obsFile) inputs.push_back({"observations file", *obsFile});
        if (planFile) inputs.push_back({"calibration plan", *planFile});
        try {
            CheckWrittenFiles({{"output file", *out}}, inputs);
        } catch (const std::exception& e) {
            RaiseValue(e.what());
        }
        try {
            CheckCanWrite("parameter file", *out);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }
    ObjectiveFactory objective;
    try {
        // Failures in building the objective are reported with the generic error kind.
        objective = ModelObjective(*md, obs, plan.targets);
    } catch (const std::exception& e) {
        throw FailureOf(Kind::Error, e);
    }
    SearchObserver observer(std::move(progress));
    CalibrationResult result;
    std::exception_ptr error;
    {
        py::gil_scoped_release release;
        try {
            // Called without the lock, as WatchingSignals needs, so the main thread can poll for
            // Ctrl-C while the workers search.
            WatchingSignals(
                [&] {
                    result = simvane::Calibrate(objective, plan.factors, plan.settings, observer);
                },
                observer.interrupted);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // A callback's error is raised first, then a calibration failure, then Ctrl-C; the parameter
    // file is written only when none of them happened.
    observer.Rethrow();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            throw FailureOf(Kind::Error, e);
        }
    }
    if (observer.interrupted) throw Interrupted{};
    if (out) {
        try {
            WriteCalibratedParamFile(*md, plan.targets, result.values, result.objective, *out);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }

    py::list factors;
    for (std::size_t k = 0; k < plan.factors.size(); ++k) {
        const CalibrationFactor& f = plan.factors[k];
        // When no standard errors were estimated, each factor gets NaN instead.
        const bool estimated = !result.uncertainty.standardErrors.empty();
        // Empty text when the value did not end at a bound.
        const char* side = result.atBound[k] == BoundSide::Lower   ? "lower"
                           : result.atBound[k] == BoundSide::Upper ? "upper"
                                                                   : "";
        factors.append(py::make_tuple(
            f.symbol, f.start, result.values[k],
            estimated ? result.uncertainty.standardErrors[k] : std::nan(""), f.bounds.low,
            f.bounds.high, f.bounds.scale == Scale::Log ? "log" : "linear", side));
    }
    py::list trace;
    for (const TracePoint& t : result.trace) trace.append(py::make_tuple(t.value, t.best));
    py::list flagged;
    for (const CorrelatedPair& c : result.uncertainty.flagged)
        flagged.append(py::make_tuple(plan.factors[static_cast<std::size_t>(c.first)].symbol,
                                      plan.factors[static_cast<std::size_t>(c.second)].symbol,
                                      c.r));
    py::dict d;
    d["factors"] = factors;
    d["correlation"] = result.uncertainty.correlation;
    d["flagged"] = flagged;
    d["trace"] = trace;
    d["objective"] = result.objective;
    d["start_objective"] = result.startObjective;
    d["used"] = result.used;
    d["evaluations"] = result.evaluations;
    d["failures"] = result.failures;
    // Computed from the plan and the solver actually used, which may be the plan's own.
    d["warning"] = ToleranceWarning(plan, md->options.Solver);
    return d;
}

// ---------------------------------------------------------------------------
// Comparing two output files.

// An output file's rows, read as the command line's compare reads them.
py::tuple ReadOutput(const std::string& fileName) {
    // A default model gives the column layout; every column after time is read, so a file with
    // other columns is refused by the core reader.
    ModelData md;
    InitModelData(md);
    ResultsStore table;
    table.Layout(md);
    std::vector<int> columns;
    for (int c = 1; c < table.ColCount(); ++c) columns.push_back(c);
    OutputColumns read;
    try {
        read = ReadOutputColumns(md, fileName, columns);
    } catch (const std::exception& e) {
        RaiseFile(e, fileName);
    }
    const auto rows = static_cast<py::ssize_t>(read.times.size());
    py::array_t<double> values({rows, static_cast<py::ssize_t>(columns.size())});
    auto v = values.mutable_unchecked<2>();
    // The reader keeps values column by column; they are transposed into rows by columns here.
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (py::ssize_t r = 0; r < rows; ++r)
            v(r, static_cast<py::ssize_t>(c)) = read.values[c][static_cast<std::size_t>(r)];
    // The time array is built from a pointer with no owner, so pybind11 copies it, and the vector
    // may then go away safely.
    return py::make_tuple(py::array_t<double>(rows, read.times.data()), values);
}

// Two tables column by column, rows matched by time: per column the largest
// absolute and relative differences, the time of the largest absolute one
// (None where the column is equal) and whether it is within the tolerances;
// then the rows only the first and only the second has.
py::tuple CompareTables(const std::vector<double>& timesA,
                        py::array_t<double, py::array::c_style | py::array::forcecast> valuesA,
                        const std::vector<double>& timesB,
                        py::array_t<double, py::array::c_style | py::array::forcecast> valuesB,
                        double rtol, double atol) {
    // The negated test also refuses NaN, and isfinite refuses infinity.
    if (!(rtol >= 0 && std::isfinite(rtol))) RaiseValue("rtol must be a number of at least 0");
    if (!(atol >= 0 && std::isfinite(atol))) RaiseValue("atol must be a number of at least 0");
    // Both tables must be 2-D with the same column count, and each must have exactly one time per
    // row.
    if (valuesA.ndim() != 2 || valuesB.ndim() != 2 || valuesA.shape(1) != valuesB.shape(1) ||
        valuesA.shape(0) != static_cast<py::ssize_t>(timesA.size()) ||
        valuesB.shape(0) != static_cast<py::ssize_t>(timesB.size()))
        RaiseValue("the two tables must have the same columns and a time for every row");
    if (timesA.empty() || timesB.empty()) RaiseValue("the file holds no rows to compare");
    // Rows are matched once, by time, and the same match is used for every column.
    const TimeMatch match = MatchTimes(timesA, timesB);
    // Copies column c of a C-ordered array into a vector, as CompareColumn expects.
    const auto column = [](const py::array_t<double, py::array::c_style | py::array::forcecast>& x,
                           py::ssize_t c) {
        std::vector<double> v(static_cast<std::size_t>(x.shape(0)));
        const auto a = x.unchecked<2>();
        for (py::ssize_t r = 0; r < x.shape(0); ++r) v[static_cast<std::size_t>(r)] = a(r, c);
        return v;
    };
    py::list out;
    for (py::ssize_t c = 0; c < valuesA.shape(1); ++c) {
        const ColumnDifference d =
            CompareColumn(timesA, column(valuesA, c), column(valuesB, c), match, {rtol, atol});
        // None when the column is equal everywhere; otherwise the time of its largest absolute
        // difference.
        py::object time = py::none();
        if (d.differs) time = py::float_(d.time);
        out.append(py::make_tuple(d.maxAbs, d.maxRel, time, d.within));
    }
    return py::make_tuple(out, match.onlyInA, match.onlyInB);
}

// ---------------------------------------------------------------------------
// Drivers.

// Reads a driver file's rows with the driver walk's own reader.
py::tuple ReadDrivers(const std::string& fileName) {
    // A default model gives the driver count n. Each row read fills one time and n values, kept
    // row-major, so the result is a times-by-n array.
    ModelData md;
    InitModelData(md);
    RunObserver quiet;
    std::vector<double> times, values;
    const int n = md.ModelDef.numdrive;
    try {
        // A missing file gets the same message that RequireDrivers gives before a run.
        if (!FileExists(fileName)) throw EFileError(msg::DriverMissing);
        OpenDriverFile(md, fileName, n, md.drive, TAction::flRead, quiet);
        double t = 0;
        // One row buffer is reused for every read; only its values are copied out.
        drivearray row = md.drive;
        while (ReadDriverFile(md, t, n, row)) {
            times.push_back(t);
            for (int i = 1; i <= n; ++i) values.push_back(row[i].value);
        }
        // Reached only when every row has been read; on a failure the error leaves through the
        // catch.
        CloseDriverFile(md);
    } catch (const std::exception& e) {
        RaiseFile(e, fileName);
    }
    py::array_t<double> v({static_cast<py::ssize_t>(times.size()), static_cast<py::ssize_t>(n)});
    // Skipped for a file with no rows, where the vector's data pointer may be null.
    if (!values.empty())
        std::memcpy(v.mutable_data(), values.data(), values.size() * sizeof(double));
    return py::make_tuple(py::array_t<double>(static_cast<py::ssize_t>(times.size()), times.data()),
                          v);
}

// Both arrays are flattened and copied, so the Python arrays may change afterwards without
// touching a run; the values' shape is not checked here.
std::shared_ptr<DriverRows> MakeDriverRows(
    py::array_t<double, py::array::c_style | py::array::forcecast> times,
    py::array_t<double, py::array::c_style | py::array::forcecast> values) {
    auto rows = std::make_shared<DriverRows>();
    rows->times.assign(times.data(), times.data() + times.size());
    rows->values.assign(values.data(), values.data() + values.size());
    return rows;
}

}  // namespace

}  // namespace simvane::python

PYBIND11_MODULE(_simvane, m) {
    using namespace simvane;
    using namespace simvane::python;
    m.doc() = "The compiled core of the simvane package; use the package, not this module.";
    // Recorded at import, so InterruptPoll treats the importing thread as the one that can hear
    // Ctrl-C.
    MainThread() = std::this_thread::get_id();

    m.def("_set_error_factory", [](py::object f) { ErrorFactory() = std::move(f); });
    // A Failure becomes whatever object the factory returns, raised with that object's own type.
    // Interrupted becomes KeyboardInterrupt, and a bare system Exception goes to the factory with
    // the "error" kind; other exceptions are left to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const Failure& f) {
            py::object error =
                ErrorFactory()(KindText(f.kind), f.message, f.context, f.formula, f.file, f.line);
            // The factory's result is raised as an instance of its own type, so Python sees the
            // exact class the factory chose.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        } catch (const Interrupted&) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        } catch (const simvane::Exception& e) {
            py::object error = ErrorFactory()("error", e.what(), ErrorContext(e), "", "", 0);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });

    m.def("catalogue", [] {
        py::list out;
        for (const CatalogueEntry& e : ModelReference())
            out.append(
                py::make_tuple(CatalogueKindText(e.kind), e.symbol, e.name, e.units, e.meaning));
        return out;
    });
    // Always uses the file format, whatever the locale, as every written file does.
    m.def("number_text",
          [](double value, int digits) { return FormatGeneral(value, digits, FileNumFormat); });
    m.attr("VALUE_DIGITS") = ValueDigits;
    m.attr("TIME_DIGITS") = TimeDigits;
    m.attr("MAX_DATA_ROWS") = MaxDataRows;
    m.attr("NUM_DRIVERS") = NumDrive;
    // Built from a freshly initialised model each call, so it lists the default drivers.
    m.def("driver_symbols", [] {
        ModelData md;
        InitModelData(md);
        py::list out;
        for (int i = 1; i <= md.ModelDef.numdrive; ++i)
            out.append(py::make_tuple(md.drive[i].symbol, md.drive[i].name, md.drive[i].units));
        return out;
    });
    m.def("read_drivers", &ReadDrivers);
    // The columns of a default model's results, with no run needed.
    m.def("result_columns", [] {
        ModelData md;
        InitModelData(md);
        ResultsStore results;
        results.Layout(md);
        return Columns(md, results);
    });

    // Opaque to Python and held by shared_ptr, so a Setup and the runs made from it share the same
    // rows.
    py::class_<DriverRows, std::shared_ptr<DriverRows>>(m, "DriverRows");
    m.def("driver_rows", &MakeDriverRows);

    py::class_<Setup>(m, "Setup")
        .def(py::init<>())
        .def_readwrite("driver_file", &Setup::driverFile)
        .def_readwrite("driver_rows", &Setup::driverRows)
        .def_readwrite("driver_label", &Setup::driverLabel)
        .def_readwrite("start", &Setup::start)
        .def_readwrite("stop", &Setup::stop)
        .def("set_option", [](Setup& s, const std::string& name, std::optional<std::string> text) {
            // Named as the command line's flag, with underscores.
            std::string flag = "--" + name;
            // For example "write_every" becomes "--write-every"; a None text is passed on as an
            // empty optional.
            std::replace(flag.begin(), flag.end(), '_', '-');
            // An unknown flag throws invalid_argument, which pybind11 turns into ValueError, not
            // the error factory's type.
            if (!SetRunOptionText(s.options, flag, std::move(text)))
                throw std::invalid_argument("unknown run option " + name);
        });

    py::class_<Model>(m, "Model")
        .def_static("from_file", &ModelFromFile)
        .def_static("default", [] { return Model(); })
        .def("entries", &Entries)
        .def("with_values", &WithValues)
        .def("save", &SaveModel)
        .def_property_readonly("parameter_file", [](const Model& x) { return x.md->ParamFilename; })
        .def_property_readonly("total_residual", [](const Model& x) { return x.totalResidual; })
        .def("run", [](const Model& x, const Setup& s, std::optional<std::string> out,
                       std::optional<std::string> saveEndStates, bool report,
                       std::optional<std::pair<double, double>> period) {
            // The run is made at once: returning a Run means the model has already run and its
            // checks have passed.
            return MakeRun(x, {s, std::move(out), std::move(saveEndStates), report, period});
        });

    py::class_<Run>(m, "Run")
        .def("values", &RunValues)
        .def("columns", [](const Run& r) { return Columns(*r.md, r.results); })
        .def("description", &Description)
        .def("statistics",
             [](const Run& r) { return Statistics(r.controller->LastRun().statistics); })
        .def("end_states", &EndStates)
        .def("budget", &Budget)
        .def("write", &WriteRun)
        .def("fit", &FitTable)
        .def_property_readonly(
            "ended", [](const Run& r) { return RunEndText(r.controller->LastRun().ended); })
        .def_property_readonly("messages", [](const Run& r) { return r.messages; })
        .def_property_readonly("output_file", [](const Run& r) -> py::object {
            // None until an output file was written, either during the run or later by write.
            if (!r.controller->LastRun().outputWritten) return py::none();
            return py::str(r.md->OutFilename);
        });

    m.def("explore", &Explore);
    m.def("calibrate", &CalibrateModel);
    m.def("read_output", &ReadOutput);
    m.def("compare_tables", &CompareTables);
}
