// The compiled core of the simvane R package: the model, its runs, studies and
// calibration. A thin layer over the core libraries: every check, number and
// text is the core's; this file only turns R's values into the core's and
// back, hears R's interrupt (Esc, Ctrl-C) and hands failures to the R layer
// as conditions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bands.h"
#include "batch.h"
#include "budget.h"
#include "calibplan.h"
#include "calibration.h"
#include "comparison.h"
#include "equations.h"
#include "factors.h"
#include "fileio.h"
#include "mcmc.h"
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
#include "uncertainty.h"

// R's headers after the core's: they define macros that the standard
// library's names would meet.
#include <R_ext/Rdynload.h>
#include <Rcpp.h>

namespace simvane::r {

namespace {

// ---------------------------------------------------------------------------
// Errors. A failure of the core leaves here as a Failure; the entry point
// returns it as a condition object, which the R layer signals, so that no
// jump of R's crosses the core's frames.

enum class Kind { Value, File, Run, Plan, Error };

struct Failure {
    Kind kind;
    std::string message;
    std::string context;  // where a run was when it failed
    std::string formula;  // the symbol of the formula that faulted
    std::string file;     // the file being read or written
    int line = 0;         // the line of that file, when the core names one
};

// Ends a run or a study that an interrupt stopped; R's own interrupt
// condition is signalled once every file is whole.
struct Interrupted {};

// Takes the message from what() and the context from ErrorContext. Only the core's own Exception
// can add a formula symbol, and only an EObservationsError can add a line. Any other exception
// leaves both empty, with the line at 0.
Failure FailureOf(Kind kind, const std::exception& e, const std::string& file = {}) {
    Failure f{kind, e.what(), ErrorContext(e), {}, file, 0};
    // For an exception not derived from Exception, the dynamic_cast yields null and the test stops
    // there. The formula is assigned only when Formula() reports one.
    if (const auto* own = dynamic_cast<const Exception*>(&e); own && own->Formula())
        f.formula = own->Formula();
    if (const auto* obs = dynamic_cast<const EObservationsError*>(&e)) f.line = obs->Line();
    return f;
}

// Rethrows a core failure as a file failure naming fileName. Being [[noreturn]], it can end a
// catch clause in a function that must return a value, as in ReadObservations, with no dummy
// return after it.
[[noreturn]] void RaiseFile(const std::exception& e, const std::string& file) {
    throw FailureOf(Kind::File, e, file);
}

[[noreturn]] void RaiseValue(const std::string& message) {
    throw Failure{Kind::Value, message, {}, {}, {}, 0};
}

// Gives the first class of the R condition for each kind. Kind::Error falls out of the switch to
// the plain simvane_error. Condition never asks for that kind, since simvane_error follows every
// failure anyway.
const char* KindClass(Kind kind) {
    switch (kind) {
        case Kind::Value:
            return "simvane_value_error";
        case Kind::File:
            return "simvane_file_error";
        case Kind::Run:
            return "simvane_run_error";
        case Kind::Plan:
            return "simvane_plan_error";
        case Kind::Error:
            break;
    }
    return "simvane_error";
}

// The condition the R layer signals: the system's message, and what the
// message is about.
SEXP Condition(const Failure& f) {
    // call is NULL, so the condition names no R call. A line of 0 or less becomes NA_integer_,
    // which lets the R layer test for a known line with is.na.
    Rcpp::List c = Rcpp::List::create(
        Rcpp::Named("message") = f.message, Rcpp::Named("call") = R_NilValue,
        Rcpp::Named("context") = f.context, Rcpp::Named("formula") = f.formula,
        Rcpp::Named("file") = f.file,
        Rcpp::Named("line") = f.line > 0 ? Rcpp::IntegerVector::create(f.line)
                                         : Rcpp::IntegerVector::create(NA_INTEGER));
    // The classes go from most to least specific. A file failure gives simvane_file_error,
    // simvane_error, error, condition, so an R handler for any of them catches it. Kind::Error
    // gives only the last three.
    Rcpp::CharacterVector classes;
    if (f.kind != Kind::Error) classes.push_back(KindClass(f.kind));
    classes.push_back("simvane_error");
    classes.push_back("error");
    classes.push_back("condition");
    c.attr("class") = classes;
    return c;
}

// Every entry point's body: its value, or the condition of its failure. An
// interrupt is R's own, raised by END_RCPP after the body's frames are gone.
template <class Body>
SEXP Guarded(Body body) {
    // Only the types below become condition objects. Any other exception, such as a failed Rcpp
    // conversion of an argument, passes on to the END_RCPP of the entry point and reaches R as an
    // ordinary error.
    try {
        return body();
    } catch (const Failure& f) {
        return Condition(f);
    } catch (const Interrupted&) {
        // Rcpp's interrupt exception is left for END_RCPP to turn into R's interrupt. That happens
        // outside this body, so every frame of the core is unwound by then.
        throw Rcpp::internal::InterruptedException();
    } catch (const EFileError& e) {
        return Condition(FailureOf(Kind::File, e));
    } catch (const simvane::Exception& e) {
        return Condition(FailureOf(Kind::Error, e));
    }
}

// ---------------------------------------------------------------------------
// Interrupts. R notes Esc or Ctrl-C and acts on it when asked; the core asks
// the observer after every step, which asks R now and then, on R's thread
// only, without letting R jump out of the core.

void CheckInterruptFn(void*) {
    // R_CheckUserInterrupt jumps when an interrupt is pending. Run under R_ToplevelExec, that jump
    // ends only this call, and R_ToplevelExec returns FALSE.
    R_CheckUserInterrupt();
}

// Asks R about an interrupt at most once every 50 ms and remembers a yes. It must be used on R's
// main thread only, since it calls R's API.
class InterruptPoll {
public:
    // True once R has an interrupt pending (which this takes).
    bool Requested() {
        if (interrupted_) return true;
        // last_ starts at construction, so the first ask to R comes 50 ms later. Calls in between
        // cost one clock read. For example, called at 10, 40 and 70 ms, only the 70 ms call
        // reaches R.
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(50)) return false;
        last_ = now;
        // FALSE means the check jumped, so R has taken its pending interrupt. The flag then stays
        // set, and every later call returns true without asking R again.
        if (R_ToplevelExec(CheckInterruptFn, nullptr) == FALSE) interrupted_ = true;
        return interrupted_;
    }
    // Reports the remembered answer without asking R. MakeRun uses it after the run to tell an
    // interrupted run from one that ended by itself.
    bool Interrupted() const { return interrupted_; }

private:
    bool interrupted_ = false;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The observer for a run on R's own thread. It polls R directly and turns an interrupt into the
// model's StopRun flag. It gathers the core's error messages, which MakeRun hands to RunFacts as
// the run's messages.
class RRunObserver : public RunObserver {
public:
    void ProcessEvents(ModelData& md) override {
        // Stopping through StopRun lets the core end the run as a user stop would. MakeRun's
        // finishing steps still run before Interrupted is thrown.
        if (poll.Requested()) md.StopRun = true;
    }
    void ErrorMessage(const std::string& text) override { messages.push_back(text); }

    InterruptPoll poll;
    std::vector<std::string> messages;
};

// Work whose observer is asked on threads of its own (a study's or a
// calibration's workers) runs on a thread of its own while R's thread waits,
// asking R now and then; an interrupt sets `interrupted`, which the work's
// observer reports as a stop request.
void WatchingInterrupts(const std::function<void()>& work, std::atomic<bool>& interrupted) {
    // The worker writes error and R's thread reads it only after join, which orders the two. done
    // is atomic because R's thread reads it while the worker is still running.
    std::exception_ptr error;
    std::atomic<bool> done{false};
    // The lambda captures work, error and done by reference. All three outlive the thread, because
    // join comes before the function returns.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // done is set after the catch, so it is set whether work returns or throws, and the loop
        // below always ends.
        done = true;
    });
    InterruptPoll poll;
    // R's thread wakes every 10 ms, and the poll reaches R at most every 50 ms. An Esc is
    // therefore seen within about 60 ms.
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The flag is only ever set here, never cleared. The work goes on until its observer reads
        // the flag and it returns, since the loop waits for done, not for the interrupt.
        if (!interrupted && poll.Requested()) interrupted = true;
    }
    worker.join();
    // A failure of the work is rethrown on R's thread, where the callers' catch clauses and
    // Guarded turn it into a Failure.
    if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------
// R's values.

std::optional<std::string> OptionalString(SEXP x) {
    // R's NULL is the absent value. Anything else goes through Rcpp's conversion, which throws for
    // a value that is not a single string.
    if (Rf_isNull(x)) return std::nullopt;
    return Rcpp::as<std::string>(x);
}

std::optional<int> OptionalInt(SEXP x) {
    // As for strings: NULL is absent, and anything else must convert to a single integer.
    if (Rf_isNull(x)) return std::nullopt;
    return Rcpp::as<int>(x);
}

template <class T>
Rcpp::XPtr<T> Handle(SEXP x, const char* what) {
    // An external pointer loses its address when R saves and reloads it. Such a handle, or any
    // value that is not an external pointer, is refused as a value failure before anything is
    // dereferenced.
    if (TYPEOF(x) != EXTPTRSXP || R_ExternalPtrAddr(x) == nullptr)
        RaiseValue(std::string("not a ") + what + " of this session");
    return Rcpp::XPtr<T>(x);
}

// ---------------------------------------------------------------------------
// The model: a parameter file's values as read, with any changes.

void InitScriptModelData(ModelData& md) {
    // As the command line takes them: the locale's separators for what is
    // typed, the full stop in every file written.
    static const NumFormat locale = LocaleNumFormat();
    // InitModelData runs first. Its number format is then replaced by the locale's, which is read
    // once, on the first model of the session, so a later change of locale is not seen.
    InitModelData(md);
    md.numfmt = locale;
}

// The object behind a model handle. totalResidual travels with the model data, so a model that is
// saved, run or copied keeps the residual its parameter file gave.
struct Model {
    std::shared_ptr<ModelData> md = std::make_shared<ModelData>();
    double totalResidual = 0;

    Model() { InitScriptModelData(*md); }

    // Builds a new, initialised ModelData and copies only what CopyRunSetup copies into it.
    // sv_c_model_set changes such a copy, and the original handle keeps its own values.
    Model Copy() const {
        Model m;
        CopyRunSetup(*md, *m.md);
        m.totalResidual = totalResidual;
        return m;
    }
};

// The model moves to the heap. The XPtr's finaliser deletes it when R collects the handle, and the
// class attribute is how the R layer knows the handle.
SEXP Wrap(Model m) {
    Rcpp::XPtr<Model> x(new Model(std::move(m)), true);
    x.attr("class") = "sv_model_handle";
    return x;
}

// ---------------------------------------------------------------------------
// The set-up of a run as R gives it: list(driver_file, times, values, label,
// start, stop, options), the options a character vector named by the
// command line's flags without their dashes ("time_step"), a switch given
// as "" when on.

struct Setup {
    // Used only when driverRows is empty; PrepareRun then takes it as the driver file, or an empty
    // name when absent.
    std::optional<std::string> driverFile;
    // Drivers given from R as times and a matrix. It is shared, so each run prepared from this
    // set-up points at the same rows without copying them.
    std::shared_ptr<DriverRows> driverRows;
    // The name recorded as the driver file when the drivers come from memory.
    std::string driverLabel;
    double start = 0;
    double stop = 0;
    // The option texts as a command line would give them. PrepareRun applies and checks them.
    RunOptionTexts options;
};

Setup SetupOf(SEXP x) {
    const Rcpp::List list(x);
    Setup s;
    s.driverFile = OptionalString(list["driver_file"]);
    // Times present means in-memory drivers, built from values and label. Without times, only
    // driver_file is read.
    if (!Rf_isNull(list["times"])) {
        const Rcpp::NumericVector times = list["times"];
        const Rcpp::NumericMatrix values = list["values"];
        auto rows = std::make_shared<DriverRows>();
        rows->times.assign(times.begin(), times.end());
        // R's matrix is column by column; the rows go row by row.
        rows->values.reserve(static_cast<std::size_t>(values.nrow() * values.ncol()));
        // For a 2 by 3 matrix the order is (0,0), (0,1), (0,2), (1,0) and so on. Row r's drivers
        // then sit at r*3 to r*3+2 of values.
        for (int r = 0; r < values.nrow(); ++r)
            for (int c = 0; c < values.ncol(); ++c) rows->values.push_back(values(r, c));
        s.driverRows = std::move(rows);
        s.driverLabel = Rcpp::as<std::string>(list["label"]);
    }
    s.start = Rcpp::as<double>(list["start"]);
    s.stop = Rcpp::as<double>(list["stop"]);
    const Rcpp::CharacterVector options = list["options"];
    if (options.size() > 0) {
        const Rcpp::CharacterVector names = options.names();
        for (R_xlen_t i = 0; i < options.size(); ++i) {
            const std::string name = Rcpp::as<std::string>(names[i]);
            // For example, time_step becomes --time-step: the dashes go in front, then every
            // underscore becomes a dash.
            std::string flag = "--" + name;
            std::replace(flag.begin(), flag.end(), '_', '-');
            // A false return means the flag is unknown. The failure reports the name as R gave it,
            // not the flag built from it.
            if (!SetRunOptionText(s.options, flag, Rcpp::as<std::string>(options[i])))
                RaiseValue("unknown run option " + name);
        }
    }
    return s;
}

double WholeTime(double value, const char* name) {
    // The negated test also refuses NaN, since every comparison with NaN is false. For example,
    // 12.5, -1 and 10000000 fail, while 0 and 9999999 pass. A value that passes is returned
    // unchanged.
    if (!(value >= 0 && value <= 9999999 && std::trunc(value) == value))
        RaiseValue(std::string(name) + " must be a whole number from 0 to 9999999");
    return value;
}

// A fresh model data object for one run of m: the times, the drivers and the
// run options checked as the command line checks them, before anything runs.
std::unique_ptr<ModelData> PrepareRun(const Model& m, const Setup& s) {
    // The run gets its own copy of the model's set-up, and the model is only read through a const
    // reference. Whatever the run changes stays off the model handle.
    auto md = std::make_unique<ModelData>();
    CopyRunSetup(*m.md, *md);
    md->time_start = WholeTime(s.start, "start");
    md->time_stop = WholeTime(s.stop, "stop");
    // Equal times are refused too: start 10 with stop 10 fails. The negation also refuses NaN.
    if (!(md->time_stop > md->time_start)) RaiseValue("the stop time must be after the start time");
    md->caltime = md->time_start;
    // In-memory rows win over a driver file. Without them, DriverMemory is reset, so rows that
    // came over with the copied set-up are not used.
    if (s.driverRows) {
        md->DriverFilename = s.driverLabel;
        md->DriverMemory = s.driverRows;
    } else {
        md->DriverFilename = s.driverFile.value_or("");
        md->DriverMemory.reset();
    }
    // Whatever the core throws for a refused option text becomes a value failure with the core's
    // own message.
    try {
        ApplyRunOptionTexts(s.options, *md);
    } catch (const std::exception& e) {
        RaiseValue(e.what());
    }
    return md;
}

// Only a named driver file is checked; in-memory drivers pass. Callers check before any work
// starts, so a missing file fails as a file failure naming it, not in the middle of a study.
void RequireDrivers(const ModelData& md) {
    if (!md.DriverMemory && !FileExists(md.DriverFilename))
        throw Failure{Kind::File, msg::DriverMissing, {}, {}, md.DriverFilename, 0};
}

// ---------------------------------------------------------------------------
// A run and its results.

struct Run {
    // The run's own model data, made by PrepareRun. Later calls for the same handle read and
    // change it.
    std::unique_ptr<ModelData> md;
    // The rows of the run. They are in memory, or partly written to the output file during the
    // run.
    ResultsStore results;
    // Made only after every check has passed. FinishRun, RunFacts and WriteRun all read its record
    // of the last run.
    std::unique_ptr<RunController> controller;
    // Present only when a report or a period was asked for, and only under the RK4 solver.
    std::unique_ptr<BudgetAccounting> accounting;  // with report
    // The report period as given to the run. Absent means the whole run.
    std::optional<std::pair<double, double>> period;
    double totalResidual = 0;
    // Kept because a run without out= turns the model's OutputFile option off. MakeRun puts this
    // value back after the run.
    bool outputFile = true;  // the run's own output-file option, as given
    std::vector<std::string> messages;
};

// No accounting, or accounting with nothing in it because the run ended before its first step,
// gives no budget. Descriptions and sidecars then leave the budget out.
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
    FinishRequest request;
    // The finish writes what periodic writing left in memory. Only runs with out= come here, so
    // there is always a file to take those rows.
    request.writeRemainingRows = true;
    request.totalResidual = r.totalResidual;
    if (r.accounting) request.budget = r.accounting.get();
    request.budgetPeriod = r.period;
    request.saveEndStates = saveEndStates;
    // The run's own error goes in as the second argument. FirstFailure keeps it over the finish's
    // failure, and returns the finish's failure only when the run itself succeeded.
    return FirstFailure(simvane::FinishRun(*r.md, *r.controller, r.results, request), error);
}

// Sorts a failed run's exception by type. Input/output and file errors become file failures naming
// the given file. Any other std::exception is a run failure carrying the core's context and
// formula.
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

struct RunRequest {
    Setup setup;
    // Absent keeps the rows in memory, to be written later by WriteRun.
    std::optional<std::string> out;
    // A parameter file that takes the end states after a successful run.
    std::optional<std::string> saveEndStates;
    bool report = false;
    std::optional<std::pair<double, double>> period;
};

std::unique_ptr<Run> MakeRun(const Model& m, const RunRequest& q) {
    auto r = std::make_unique<Run>();
    r->md = PrepareRun(m, q.setup);
    ModelData& md = *r->md;
    r->totalResidual = m.totalResidual;
    TRunOptions& ro = md.options.RunOptions;
    r->outputFile = ro.OutputFile;
    // Both a report and a period need the budget accounting, which is refused for any solver but
    // RK4.
    if (q.report || q.period) {
        if (md.options.Solver.kind != SolverKind::RK4) RaiseValue(msg::BudgetNeedsRk4);
        if (q.period) {
            const auto [t0, t1] = *q.period;
            // The period may reach one time unit past the stop time. For example, a run from 0 to
            // 365 accepts periods within 0 to 366, and a period of 10 to 367 is refused.
            const double end = md.time_stop + 1;
            if (!(t0 < t1)) RaiseValue("period: T0 must come before T1");
            if (t0 < md.time_start || t1 > end)
                RaiseValue("period lies outside the run, model time " +
                           FormatGeneral(md.time_start, TimeDigits, FileNumFormat) + " to " +
                           FormatGeneral(end, TimeDigits, FileNumFormat));
        }
        r->accounting = std::make_unique<BudgetAccounting>();
        r->period = q.period;
        // The period is given to the accounting before the run starts, since the accounting is
        // filled while the run goes on.
        if (q.period) r->accounting->KeepPeriod(q.period->first, q.period->second);
    }
    // Layout sizes the table from the model before the checks that use it, EstimatedRows and
    // CheckOutputBeforeRun among them.
    r->results.Layout(md);
    if (q.out) {
        md.OutFilename = *q.out;
        r->results.DisplayFilename = md.OutFilename;
        try {
            // A refusal from CheckRunFiles is a value failure, because the names given do not go
            // together. A refusal from CheckOutputBeforeRun below is a file failure naming the
            // output file.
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
        // Without out=, only an end-states file can clash, so CheckRunFiles runs just when one is
        // named.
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
        // The estimate is compared as a double, so a huge estimate cannot overflow before the
        // test. The message prints it cut to a whole number.
        if (r->results.EstimatedRows(md) > static_cast<double>(MaxDataRows))
            RaiseValue("A run without an output file keeps its rows in memory, at most " +
                       std::to_string(MaxDataRows) + "; this run would store up to " +
                       std::to_string(static_cast<long long>(r->results.EstimatedRows(md))) +
                       ". Choose a larger output step, a shorter run or an output file (out=)");
        // Turned off so the run writes no file. The user's own choice is kept in r->outputFile and
        // restored after the run.
        ro.OutputFile = false;
    }
    RequireDrivers(md);

    // The controller holds references to md and the results. Both live in the same Run, so they
    // outlive it.
    r->controller = std::make_unique<RunController>(md, r->results);
    RRunObserver observer;
    std::exception_ptr error;
    try {
        // With accounting, the overload that fills it is called. RunBudget and Budget read it
        // afterwards.
        if (r->accounting)
            r->controller->BtnRunClick(observer, *r->accounting);
        else
            r->controller->BtnRunClick(observer);
    } catch (...) {
        error = std::current_exception();
    }
    if (q.out) {
        // With out=, the error may now be the finish's own failure, but only when the run itself
        // succeeded.
        error = FinishFileRun(*r, error, q.saveEndStates);
    } else {
        // The run as the command line would have made it: its own choice of an output file.
        r->controller->RecordOutputFileOption(r->outputFile);
        ro.OutputFile = r->outputFile;
        // End states are written only after a run without error. A failed run leaves the
        // end-states file untouched.
        if (!error && q.saveEndStates) {
            try {
                WriteParamFile(md, *q.saveEndStates, md.ModelDef.numparam, md.par,
                               md.ModelDef.numstate, md.stat, r->totalResidual);
            } catch (const std::exception& e) {
                RaiseFile(e, *q.saveEndStates);
            }
        }
    }
    // Copied before any raise. A raised failure drops the Run, so the messages reach R only with a
    // run that returns.
    r->messages = observer.messages;
    // The failure names the output file when there is one, and the driver file otherwise. For
    // example, a run without out= whose driver file is unreadable names that driver file.
    if (error) RaiseRunError(error, q.out.value_or(md.DriverFilename));
    // An interrupt is raised only after the finishing steps, and only when no error was raised
    // before it.
    if (observer.poll.Interrupted()) throw Interrupted{};
    return r;
}

// Writes the run's rows and its description, as `simvane-cli run --out` does.
void WriteRun(Run& r, const std::string& fileName) {
    ModelData& md = *r.md;
    // Either flag means rows already left memory for a file during the run, so writing the memory
    // now would give only part of the run.
    if (r.results.LargeOutput || !r.results.FirstWrite)
        RaiseValue("The run wrote its rows to " + md.OutFilename +
                   " while it went on; only the last of them are in memory");
    // The old name is restored on each failure below. A refused write leaves the run as it was, so
    // it can be written again under another name.
    const std::string previous = md.OutFilename;
    md.OutFilename = fileName;
    try {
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
    // Recorded only once the rows are written, so a failed write of the rows leaves the
    // controller's record unchanged.
    r.controller->RecordOutputWritten();
    const std::optional<PeriodBudget> budget = RunBudget(r);
    try {
        // The sidecar carries the budget only when RunBudget finds one.
        WriteRunSidecar(md, *r.controller, r.results, r.totalResidual, budget ? &*budget : nullptr);
    } catch (const std::exception& e) {
        // A sidecar failure names the sidecar, not the rows' file. md.OutFilename keeps the new
        // name, since the rows are already there.
        throw Failure{Kind::File,
                      "Cannot write the run description " + SidecarName(fileName) + ": " + e.what(),
                      {},
                      {},
                      SidecarName(fileName),
                      0};
    }
}

// (symbol, name, units) of every column of the results: the time, then the
// drivers, states and model processes.
Rcpp::List Columns(const ModelData& md, const ResultsStore& results) {
    // Header rows 1 and 2 hold each column's name and units. Column 0 is always time, whatever the
    // model.
    Rcpp::CharacterVector symbol, name, units;
    symbol.push_back("time");
    name.push_back(results.HeaderCell(0, 1));
    units.push_back(results.HeaderCell(0, 2));
    const int numdrive = md.ModelDef.numdrive;
    for (int c = 1; c < results.ColCount(); ++c) {
        // Drivers and states are indexed from 1. Column c up to numdrive is driver c, and the next
        // numstate columns are states c - numdrive. For example, with 3 drivers, column 4 is state
        // 1.
        if (c <= numdrive)
            symbol.push_back(md.drive[c].symbol);
        else if (c - numdrive <= md.ModelDef.numstate)
            symbol.push_back(md.stat[c - numdrive].symbol);
        else
            symbol.push_back(md.proc[c - numdrive].symbol);
        name.push_back(results.HeaderCell(c, 1));
        units.push_back(results.HeaderCell(c, 2));
    }
    return Rcpp::List::create(Rcpp::Named("symbol") = symbol, Rcpp::Named("name") = name,
                              Rcpp::Named("units") = units);
}

// The table as R's matrix, rows by columns, time first.
Rcpp::NumericMatrix Values(const ResultsStore& results) {
    // The store keeps the table row by row, so row r, column c is at r*cols+c. R wants column by
    // column. For example, with 3 columns, R's second cell is row 1 of column 0, the store's cell
    // 3.
    const std::span<const double> values = results.Values();
    const int cols = results.ColCount();
    // A table with no columns gives a 0 by 0 matrix instead of dividing by zero. The integer
    // division drops any partial last row.
    const int rows = cols == 0 ? 0 : static_cast<int>(values.size()) / cols;
    Rcpp::NumericMatrix out(rows, cols);
    // Column by column, as R keeps a matrix.
    double* to = out.begin();
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
            *to++ = values[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                           static_cast<std::size_t>(c)];
    return out;
}

// Counts go to R as doubles, which hold whole numbers exactly up to 2^53, well beyond R's 32-bit
// integers.
Rcpp::List Statistics(const RunStatistics& s) {
    return Rcpp::List::create(
        Rcpp::Named("steps") = static_cast<double>(s.steps),
        Rcpp::Named("rejected_steps") = static_cast<double>(s.rejected_steps),
        Rcpp::Named("smallest_step") = s.smallest_step,
        Rcpp::Named("smallest_step_time") = s.smallest_step_time,
        Rcpp::Named("derivative_evaluations") = static_cast<double>(s.derivative_evaluations),
        Rcpp::Named("restarts") = static_cast<double>(s.restarts));
}

// Everything the R layer keeps of a run besides its handle.
Rcpp::List RunFacts(Run& r) {
    Rcpp::NumericVector end;
    Rcpp::CharacterVector symbols;
    // States are indexed from 1 to numstate. Naming the end states by symbol lets the R layer look
    // them up by name.
    for (int i = 1; i <= r.md->ModelDef.numstate; ++i) {
        end.push_back(r.md->stat[i].value);
        symbols.push_back(r.md->stat[i].symbol);
    }
    end.names() = symbols;
    // The description is built afresh from the run. The budget is added only when RunBudget finds
    // one.
    RunDescription d = DescribeRun(*r.md, *r.controller, r.results, r.totalResidual);
    if (const auto budget = RunBudget(r)) d.budget = *budget;
    SEXP outputFile = R_NilValue;
    // output_file is NULL unless the controller records the rows as written to a file.
    if (r.controller->LastRun().outputWritten) outputFile = Rcpp::wrap(r.md->OutFilename);
    return Rcpp::List::create(
        Rcpp::Named("values") = Values(r.results),
        Rcpp::Named("columns") = Columns(*r.md, r.results), Rcpp::Named("end_states") = end,
        Rcpp::Named("statistics") = Statistics(r.controller->LastRun().statistics),
        Rcpp::Named("description") = RunDescriptionText(d),
        Rcpp::Named("ended") = std::string(RunEndText(r.controller->LastRun().ended)),
        Rcpp::Named("output_file") = outputFile, Rcpp::Named("messages") = r.messages);
}

// The budget of a period: the balance rows, the pools and the fluxes.
Rcpp::List Budget(const Run& r, SEXP periodArg) {
    // Needs accounting with at least one step in it. A period given here overrides the run's
    // period for this call only; r.period is not changed.
    if (!r.accounting) RaiseValue("The run kept no mass balance; run it with report = TRUE");
    const MassBudget& b = r.accounting->Budget();
    if (b.Empty()) RaiseValue("The run kept no mass balance: it ended before its first step");
    std::optional<std::pair<double, double>> period = r.period;
    if (!Rf_isNull(periodArg)) {
        // Only the first two numbers are read, as the start and end of the period.
        const Rcpp::NumericVector p(periodArg);
        period = std::make_pair(p[0], p[1]);
    }
    const PeriodBudget p = period ? b.Period(period->first, period->second) : b.WholeRun();
    Rcpp::CharacterVector elements, terms;
    for (int t = 0; t < NumOutsideTerms; ++t)
        terms.push_back(OutsideTermName(static_cast<OutsideTerm>(t)));
    // Each element's column holds start, end, change, inputs, outputs, one row per outside term,
    // error and relative error. That is 7 + NumOutsideTerms rows; for example, 9 rows with 2
    // outside terms.
    const int rows = 7 + NumOutsideTerms;
    Rcpp::NumericMatrix balance(rows, static_cast<int>(std::size(AllElements)));
    Rcpp::CharacterVector poolElement, poolSymbol;
    // The pool columns are start, in, out, the outside terms and end: 4 + NumOutsideTerms columns,
    // each with one entry per pool.
    std::vector<std::vector<double>> poolColumns(4 + NumOutsideTerms);
    int column = 0;
    // One balance column per element, in AllElements' order, which is also the order of the
    // elements' names.
    for (Element e : AllElements) {
        const ElementBalance eb = p.Balance(e);
        elements.push_back(ElementName(e));
        std::vector<double> cells{eb.start, eb.end, eb.Change(), eb.inputs, eb.outputs};
        for (double v : eb.outside) cells.push_back(v);
        cells.push_back(eb.Error());
        cells.push_back(eb.RelativeError());
        for (int i = 0; i < rows; ++i) balance(i, column) = cells[static_cast<std::size_t>(i)];
        ++column;
        for (int pool : ElementPools(e)) {
            const PoolBudget pb = p.Pool(pool);
            poolElement.push_back(ElementName(e));
            poolSymbol.push_back(PoolSymbol(pool));
            std::vector<double> prow{pb.start, pb.in, pb.out};
            for (double v : pb.outside) prow.push_back(v);
            prow.push_back(pb.end);
            // Each pool adds one entry to every pool column. The columns stay equal in length and
            // line up with pool_element and pool.
            for (std::size_t i = 0; i < prow.size(); ++i) poolColumns[i].push_back(prow[i]);
        }
    }
    Rcpp::List pools;
    for (const auto& c : poolColumns) pools.push_back(Rcpp::wrap(c));
    Rcpp::CharacterVector fluxElement, fluxSymbol, fluxName, fluxFrom, fluxTo;
    Rcpp::NumericVector amount;
    // Fluxes are listed in BudgetFluxes' order, and the amounts are read from p.flux at the same
    // index.
    const auto all = BudgetFluxes();
    for (std::size_t f = 0; f < all.size(); ++f) {
        fluxElement.push_back(ElementName(all[f].element));
        fluxSymbol.push_back(all[f].symbol);
        fluxName.push_back(all[f].name);
        fluxFrom.push_back(PoolSymbol(all[f].from));
        fluxTo.push_back(PoolSymbol(all[f].to));
        amount.push_back(p.flux[f]);
    }
    return Rcpp::List::create(
        Rcpp::Named("start") = p.start, Rcpp::Named("end") = p.end,
        Rcpp::Named("elements") = elements, Rcpp::Named("outside_terms") = terms,
        Rcpp::Named("balance") = balance, Rcpp::Named("pool_element") = poolElement,
        Rcpp::Named("pool") = poolSymbol, Rcpp::Named("pool_values") = pools,
        Rcpp::Named("fluxes") = Rcpp::List::create(
            Rcpp::Named("element") = fluxElement, Rcpp::Named("flux") = fluxSymbol,
            Rcpp::Named("name") = fluxName, Rcpp::Named("from") = fluxFrom,
            Rcpp::Named("to") = fluxTo, Rcpp::Named("amount") = amount));
}

// ---------------------------------------------------------------------------
// Observations and the fit.

ObservationSet ReadObservations(const ModelData& md, const std::optional<std::string>& file,
                                const std::optional<std::string>& text) {
    try {
        // A file wins over text. With neither, empty text is read. Any reading failure is a file
        // failure, named "observations" when the text came from R.
        return file ? ReadObservationsFile(md, *file) : ReadObservationsText(md, text.value_or(""));
    } catch (const std::exception& e) {
        RaiseFile(e, file.value_or("observations"));
    }
}

Rcpp::List FitTable(const Run& r, const std::optional<std::string>& file,
                    const std::optional<std::string>& text) {
    const ObservationSet obs = ReadObservations(*r.md, file, text);
    // One FitStats per observed variable, in the order of obs.variables, whose labels name the
    // rows.
    const std::vector<FitStats> fit = ComputeFit(obs, r.results);
    Rcpp::CharacterVector variable;
    Rcpp::NumericVector n, bias, rmse, nrmse, nse, r2, outside, notComputed;
    for (std::size_t v = 0; v < fit.size(); ++v) {
        const FitStats& s = fit[v];
        variable.push_back(obs.variables[v].label);
        n.push_back(s.n);
        bias.push_back(s.bias);
        rmse.push_back(s.rmse);
        nrmse.push_back(s.nrmse);
        nse.push_back(s.nse);
        r2.push_back(s.r2);
        outside.push_back(s.outside);
        notComputed.push_back(s.notComputed);
    }
    Rcpp::List d = Rcpp::List::create(Rcpp::Named("variable") = variable, Rcpp::Named("n") = n,
                                      Rcpp::Named("bias") = bias, Rcpp::Named("rmse") = rmse,
                                      Rcpp::Named("nrmse") = nrmse, Rcpp::Named("nse") = nse,
                                      Rcpp::Named("r2") = r2, Rcpp::Named("outside") = outside,
                                      Rcpp::Named("not_computed") = notComputed);
    // The objective is a separate attempt. When the observations cannot give one, the reason goes
    // into the objective_refusal attribute and the table is still returned.
    try {
        ModelTrack track = MakeFitTrack(obs, false);
        track.FillFromResults(r.results);
        const FitObjective objective(obs, track);
        const ObjectiveValue value = objective.Evaluate(track);
        d.attr("objective") = value.value;
        // The count of observations used goes to R as a double, as the other counts do.
        d.attr("used") = static_cast<double>(value.used);
    } catch (const EObservationsError& e) {
        d.attr("objective_refusal") = e.Reason();
    }
    return d;
}

// ---------------------------------------------------------------------------
// Studies.

int Jobs(const std::optional<int>& jobs) {
    // Absent gives 0 as the thread count passed to the core. A given count must be from 1 to 9999.
    if (!jobs) return 0;
    if (*jobs < 1 || *jobs > 9999) RaiseValue("jobs must be a whole number from 1 to 9999");
    return *jobs;
}

// Asked from the study's own threads, while WatchingInterrupts sets the flag on R's thread; the
// atomic makes that sharing well defined.
class StudyObserver : public BatchObserver {
public:
    bool StopRequested() override { return interrupted; }
    std::atomic<bool> interrupted{false};
};

// Copies element by element. Rcpp's (r, c) indexing puts each value where R's column-by-column
// order expects it.
Rcpp::NumericMatrix MatrixOf(const RunMatrix& x) {
    Rcpp::NumericMatrix a(static_cast<int>(x.Rows()), static_cast<int>(x.Cols()));
    for (std::size_t r = 0; r < x.Rows(); ++r)
        for (std::size_t c = 0; c < x.Cols(); ++c)
            a(static_cast<int>(r), static_cast<int>(c)) = x(r, c);
    return a;
}

// Runs a study from a plan file or text. It prepares one run set-up, reads and checks the plan,
// then checks any files to be written before anything runs. The study runs off R's thread, the
// results and any indices are written, and R gets the variants, outputs and any Morris or Sobol
// indices as plain lists.
Rcpp::List Explore(const Model& m, const Setup& s, const std::optional<std::string>& planFile,
                   const std::optional<std::string>& planText, std::optional<double> seed,
                   std::optional<int> jobs, const std::optional<std::string>& out) {
    BatchSettings settings;
    settings.threads = Jobs(jobs);
    std::unique_ptr<ModelData> md = PrepareRun(m, s);
    RequireDrivers(*md);
    StudyPlan plan;
    try {
        plan = planFile ? ReadStudyPlanFile(*planFile, *md)
                        : ReadStudyPlan(planText.value_or(""), *md);
        // A seed from R replaces the plan's own. It arrives as a double and is cast to a 64-bit
        // unsigned value, so any fraction is dropped.
        if (seed) plan.seed = static_cast<std::uint64_t>(*seed);
        ApplyPlanRunOptions(plan, *md);
        CheckOutputTimes(plan, md->time_start, md->time_stop);
    } catch (const EPlanError& e) {
        throw FailureOf(Kind::Plan, e, planFile.value_or(""));
    } catch (const std::exception& e) {
        RaiseFile(e, planFile.value_or(""));
    }
    // The indices file's name is derived from the results file. It is checked for writing only
    // when the plan has indices.
    const std::string indices = out ? IndicesFileName(*out) : std::string();
    if (out) {
        // Files to be written are checked against the run's inputs and the plan file before any
        // run starts.
        std::vector<CommandFile> inputs = RunInputs(*md);
        if (planFile) inputs.push_back({"study plan", *planFile});
        try {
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

    StudyObserver observer;
    StudyResult result;
    WatchingInterrupts([&] { result = RunStudy(plan, *md, observer, settings); },
                       observer.interrupted);
    // An interrupted study writes nothing and returns nothing; the finished runs are dropped.
    if (observer.interrupted) throw Interrupted{};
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

    Rcpp::CharacterVector factors, outputs, status, messages;
    for (const PlanFactor& f : plan.factors) factors.push_back(f.symbol);
    for (const PlanOutput& o : plan.outputs) outputs.push_back(OutputLabel(o));
    // The status values 0, 1 and 2 index these texts.
    const char* statusText[] = {"not run", "done", "failed"};
    for (std::size_t i = 0; i < result.runs.status.size(); ++i) {
        status.push_back(statusText[static_cast<int>(result.runs.status[i])]);
        messages.push_back(result.runs.messages[i]);
    }
    Rcpp::List d =
        Rcpp::List::create(Rcpp::Named("method") = std::string(MethodName(plan.method)),
                           Rcpp::Named("factors") = factors, Rcpp::Named("outputs") = outputs,
                           Rcpp::Named("variants") = MatrixOf(variants),
                           Rcpp::Named("values") = MatrixOf(result.runs.outputs),
                           Rcpp::Named("status") = status, Rcpp::Named("messages") = messages);
    Rcpp::CharacterVector parameter, output;
    std::vector<std::vector<double>> cells;
    // Adds one row per factor and output pair, with factors outermost. For example, 2 factors and
    // 3 outputs give (f0,o0), (f0,o1), (f0,o2), (f1,o0) and so on. Each vector in cells is one
    // index column.
    const auto indexRows = [&](const auto& table, auto values) {
        for (int f = 0; f < table.Factors(); ++f)
            for (int o = 0; o < table.Outputs(); ++o) {
                parameter.push_back(plan.factors[static_cast<std::size_t>(f)].symbol);
                output.push_back(OutputLabel(plan.outputs[static_cast<std::size_t>(o)]));
                const std::vector<double> row = values(table(f, o));
                // resize keeps the entries already there. It only sets the number of index
                // columns, on the first row.
                cells.resize(row.size());
                for (std::size_t i = 0; i < row.size(); ++i) cells[i].push_back(row[i]);
            }
    };
    std::vector<std::string> columns;
    // Morris is looked for before Sobol. A result with neither has no indices element at all.
    if (result.morris) {
        columns = {"mu", "mu_star", "sigma"};
        indexRows(*result.morris, [](const MorrisIndex& i) {
            return std::vector<double>{i.mu, i.muStar, i.sigma};
        });
    } else if (result.sobol) {
        columns = {"S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"};
        indexRows(*result.sobol, [](const SobolIndex& i) {
            return std::vector<double>{i.S1, i.S1Low, i.S1High, i.ST, i.STLow, i.STHigh};
        });
    }
    if (!columns.empty()) {
        Rcpp::List index = Rcpp::List::create(Rcpp::Named("parameter") = parameter,
                                              Rcpp::Named("output") = output);
        // cells is sized to the column names, so a table with no rows still gets each column,
        // empty.
        cells.resize(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) index[columns[i]] = Rcpp::wrap(cells[i]);
        d["indices"] = index;
    }
    return d;
}

// ---------------------------------------------------------------------------
// Calibration.

class SearchObserver : public CalibrationObserver {
public:
    bool StopRequested() override { return interrupted; }
    std::atomic<bool> interrupted{false};
};

// Fits the plan's factors to observations. It prepares the run set-up and reads the observations
// and the plan, and may let the plan choose the solver. Files are checked before any search, and
// the objective is built from the model, observations and targets. The search runs off R's thread,
// the calibrated parameter file is written, and R gets the factor table, correlations, trace and
// counts.
Rcpp::List CalibrateModel(const Model& m, const Setup& s,
                          const std::optional<std::string>& planFile,
                          const std::optional<std::string>& planText,
                          const std::optional<std::string>& obsFile,
                          const std::optional<std::string>& obsText, std::optional<int> jobs,
                          const std::optional<std::string>& out) {
    const int workers = Jobs(jobs);
    std::unique_ptr<ModelData> md = PrepareRun(m, s);
    RequireDrivers(*md);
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
    // jobs from R replaces the plan's own setting, and becomes 0 when R gave none.
    plan.settings.jobs = workers;
    // A plan that chooses the solver replaces the run's solver. It refuses solver, rtol or atol
    // from the run options, so the two cannot disagree.
    if (plan.solver) {
        if (s.options.solver || s.options.rtol || s.options.atol)
            RaiseValue("solver, rtol and atol do not go with a plan that chooses the solver");
        md->options.Solver = *plan.solver;
    }
    if (out) {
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
        // Building the objective can fail before any search starts. Such a failure is a plain
        // simvane_error.
        objective = ModelObjective(*md, obs, plan.targets);
    } catch (const std::exception& e) {
        throw FailureOf(Kind::Error, e);
    }
    SearchObserver observer;
    CalibrationResult result;
    try {
        WatchingInterrupts(
            [&] { result = simvane::Calibrate(objective, plan.factors, plan.settings, observer); },
            observer.interrupted);
    } catch (const std::exception& e) {
        throw FailureOf(Kind::Error, e);
    }
    // An interrupted search writes no parameter file and returns nothing.
    if (observer.interrupted) throw Interrupted{};
    if (out) {
        try {
            WriteCalibratedParamFile(*md, plan.targets, result.values, result.objective, *out);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }

    Rcpp::CharacterVector factor, scale, atBound;
    Rcpp::NumericVector start, best, stdError, low, high;
    // When the uncertainty step gave no standard errors, every factor's std_error is NA.
    const bool estimated = !result.uncertainty.standardErrors.empty();
    for (std::size_t k = 0; k < plan.factors.size(); ++k) {
        const CalibrationFactor& f = plan.factors[k];
        factor.push_back(f.symbol);
        start.push_back(f.start);
        best.push_back(result.values[k]);
        stdError.push_back(estimated ? result.uncertainty.standardErrors[k] : NA_REAL);
        low.push_back(f.bounds.low);
        high.push_back(f.bounds.high);
        scale.push_back(f.bounds.scale == Scale::Log ? "log" : "linear");
        // at_bound is "lower", "upper" or empty for each factor.
        atBound.push_back(result.atBound[k] == BoundSide::Lower   ? "lower"
                          : result.atBound[k] == BoundSide::Upper ? "upper"
                                                                  : "");
    }
    Rcpp::NumericVector traceValue, traceBest;
    for (const TracePoint& t : result.trace) {
        traceValue.push_back(t.value);
        traceBest.push_back(t.best);
    }
    Rcpp::CharacterVector first, second;
    Rcpp::NumericVector r;
    // Flagged pairs hold factor indices, turned into symbols here by the plan's factor order.
    for (const CorrelatedPair& c : result.uncertainty.flagged) {
        first.push_back(plan.factors[static_cast<std::size_t>(c.first)].symbol);
        second.push_back(plan.factors[static_cast<std::size_t>(c.second)].symbol);
        r.push_back(c.r);
    }
    return Rcpp::List::create(
        Rcpp::Named("table") =
            Rcpp::List::create(Rcpp::Named("factor") = factor, Rcpp::Named("start") = start,
                               Rcpp::Named("best") = best, Rcpp::Named("std_error") = stdError,
                               Rcpp::Named("low") = low, Rcpp::Named("high") = high,
                               Rcpp::Named("scale") = scale, Rcpp::Named("at_bound") = atBound),
        Rcpp::Named("correlation") = Rcpp::wrap(result.uncertainty.correlation),
        Rcpp::Named("flagged") = Rcpp::List::create(
            Rcpp::Named("first") = first, Rcpp::Named("second") = second, Rcpp::Named("r") = r),
        Rcpp::Named("trace") = Rcpp::List::create(Rcpp::Named("objective") = traceValue,
                                                  Rcpp::Named("best") = traceBest),
        Rcpp::Named("objective") = result.objective,
        Rcpp::Named("start_objective") = result.startObjective,
        Rcpp::Named("used") = static_cast<double>(result.used),
        Rcpp::Named("evaluations") = static_cast<double>(result.evaluations),
        Rcpp::Named("failures") = static_cast<double>(result.failures),
        Rcpp::Named("warning") = ToleranceWarning(plan, md->options.Solver));
}

// ---------------------------------------------------------------------------
// Bayesian calibration and predictive bands.

class SamplingObserver : public McmcObserver {
public:
    // Holds a reference to an atomic owned by Sample, which outlives every observer made from it.
    explicit SamplingObserver(const std::atomic<bool>& interrupted) : interrupted_(interrupted) {}
    bool StopRequested() override { return interrupted_; }

private:
    const std::atomic<bool>& interrupted_;
};

// Reads the same flag as SamplingObserver, for the search that Sample may run before sampling.
class StartObserver : public CalibrationObserver {
public:
    explicit StartObserver(const std::atomic<bool>& interrupted) : interrupted_(interrupted) {}
    bool StopRequested() override { return interrupted_; }

private:
    const std::atomic<bool>& interrupted_;
};

// One row per summarised column, with the quantiles named q2.5, q50 and q97.5.
Rcpp::List SummaryTable(const std::vector<ColumnSummary>& summaries) {
    Rcpp::CharacterVector factor;
    Rcpp::NumericVector mean, sd, q2_5, q50, q97_5, rhat, ess;
    for (const ColumnSummary& c : summaries) {
        factor.push_back(c.name);
        mean.push_back(c.mean);
        sd.push_back(c.sd);
        q2_5.push_back(c.q2_5);
        q50.push_back(c.q50);
        q97_5.push_back(c.q97_5);
        rhat.push_back(c.rhat);
        ess.push_back(c.ess);
    }
    return Rcpp::List::create(Rcpp::Named("factor") = factor, Rcpp::Named("mean") = mean,
                              Rcpp::Named("sd") = sd, Rcpp::Named("q2.5") = q2_5,
                              Rcpp::Named("q50") = q50, Rcpp::Named("q97.5") = q97_5,
                              Rcpp::Named("rhat") = rhat, Rcpp::Named("ess") = ess);
}

// The chains as the chains file has them: one row per kept draw, chain by chain.
Rcpp::List ChainsTable(const McmcChains& chains) {
    // Chains are numbered from 1. Row k of every chain takes the same iteration number,
    // iterations[k]. For example, 2 chains of 3 kept draws give chain 1, 1, 1, 2, 2, 2.
    Rcpp::IntegerVector chain, iteration;
    std::vector<std::vector<double>> columns(chains.columns.size());
    std::vector<double> logPosterior;
    for (std::size_t c = 0; c < chains.draws.size(); ++c) {
        const RunMatrix& m = chains.draws[c];
        for (std::size_t k = 0; k < m.Rows(); ++k) {
            chain.push_back(static_cast<int>(c + 1));
            iteration.push_back(chains.iterations[k]);
            for (std::size_t j = 0; j < m.Cols(); ++j) columns[j].push_back(m(k, j));
            logPosterior.push_back(chains.logPosterior[c][k]);
        }
    }
    Rcpp::List d =
        Rcpp::List::create(Rcpp::Named("chain") = chain, Rcpp::Named("iteration") = iteration);
    // Each column is named as chains.columns names it, and log_posterior comes after them.
    for (std::size_t j = 0; j < columns.size(); ++j) d[chains.columns[j]] = Rcpp::wrap(columns[j]);
    d["log_posterior"] = Rcpp::wrap(logPosterior);
    return d;
}

// Samples a posterior with MCMC. It prepares the run set-up and reads the observations and a
// sampling plan, which may choose the solver. The likelihood gets a stop test that reads the same
// interrupt flag. Optionally a calibration search picks the start first. The chains and their
// summary are written, and R gets the draws, summary, acceptance and counts.
Rcpp::List Sample(const Model& m, const Setup& s, const std::optional<std::string>& planFile,
                  const std::optional<std::string>& planText,
                  const std::optional<std::string>& obsFile,
                  const std::optional<std::string>& obsText, std::optional<int> jobs,
                  bool calibrateFirst, const std::optional<std::string>& out) {
    BatchSettings settings;
    settings.threads = Jobs(jobs);
    std::unique_ptr<ModelData> md = PrepareRun(m, s);
    RequireDrivers(*md);
    const ObservationSet obs = ReadObservations(*md, obsFile, obsText);
    SamplingPlan plan;
    try {
        plan = planFile ? ReadSamplingPlanFile(*planFile, *md)
                        : ReadSamplingPlan(planText.value_or(""), *md);
    } catch (const EPlanError& e) {
        throw FailureOf(Kind::Plan, e, planFile.value_or(""));
    } catch (const std::exception& e) {
        RaiseFile(e, planFile.value_or(""));
    }
    if (plan.solver) {
        if (s.options.solver || s.options.rtol || s.options.atol)
            RaiseValue("solver, rtol and atol do not go with a plan that chooses the solver");
        md->options.Solver = *plan.solver;
    }
    // The summary file's name is derived from the chains file, and both are checked before
    // anything runs.
    const std::string summaryFile = out ? ChainSummaryFileName(*out) : std::string();
    if (out) {
        std::vector<CommandFile> inputs = RunInputs(*md);
        if (obsFile) inputs.push_back({"observations file", *obsFile});
        if (planFile) inputs.push_back({"sampling plan", *planFile});
        try {
            CheckWrittenFiles({{"chains file", *out}, {"summary file", summaryFile, "chains file"}},
                              inputs);
        } catch (const std::exception& e) {
            RaiseValue(e.what());
        }
        try {
            CheckCanWrite("chains file", *out);
            CheckCanWrite("summary file", summaryFile);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }

    std::atomic<bool> interrupted{false};
    const ProcessGroup alone;
    std::unique_ptr<ModelLikelihood> likelihood;
    try {
        // The stop test reads the same flag that WatchingInterrupts sets, so the likelihood's
        // model runs can also end on an interrupt.
        likelihood = std::make_unique<ModelLikelihood>(*md, obs, plan.targets, settings, alone,
                                                       [&] { return interrupted.load(); });
    } catch (const std::exception& e) {
        throw FailureOf(Kind::Error, e);
    }
    std::optional<CalibrationResult> calibration;
    McmcChains chains;
    try {
        WatchingInterrupts(
            [&] {
                McmcStart start = StartFromFactors(plan.factors);
                // With calibrateFirst, the chains start from the search's best values instead of
                // the plan's start. The search uses default settings apart from the number of
                // jobs.
                if (calibrateFirst) {
                    CalibrationSettings search;
                    search.jobs = settings.threads;
                    StartObserver observer(interrupted);
                    calibration = Calibrate(ModelObjective(*md, obs, plan.targets),
                                            CalibrationFactors(plan.factors), search, observer);
                    // An interrupt during the search ends the work before any sampling, with
                    // calibration set and chains empty.
                    if (interrupted) return;
                    start = StartFromCalibration(plan.factors, *calibration);
                }
                std::vector<double> values;
                // The start is turned back from the sampler's scale into factor values. CheckStart
                // tests those values before any chain runs.
                for (std::size_t i = 0; i < plan.factors.size(); ++i)
                    values.push_back(FromSampling(plan.factors[i].bounds, start.centre[i]));
                likelihood->CheckStart(values);
                SamplingObserver observer(interrupted);
                chains = SampleChains(plan.factors, likelihood->Groups(), start, plan.settings,
                                      likelihood->Function(), observer);
            },
            interrupted);
    } catch (const std::exception& e) {
        throw FailureOf(Kind::Error, e);
    }
    // Stopped before a single iteration: nothing was sampled to keep.
    if (interrupted && chains.iterationsDone == 0) throw Interrupted{};

    const std::vector<ColumnSummary> summaries = Summarise(chains);
    if (out) {
        try {
            WriteChains(*out, chains);
            WriteChainSummary(summaryFile, summaries);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }
    Rcpp::List d =
        Rcpp::List::create(Rcpp::Named("chains") = ChainsTable(chains),
                           Rcpp::Named("summary") = SummaryTable(summaries),
                           Rcpp::Named("sampler") = std::string(SamplerName(plan.settings.sampler)),
                           Rcpp::Named("acceptance") = chains.Acceptance(),
                           Rcpp::Named("iterations_done") = chains.iterationsDone,
                           Rcpp::Named("evaluations") = static_cast<double>(chains.evaluations),
                           Rcpp::Named("failures") = static_cast<double>(chains.failures),
                           Rcpp::Named("cancelled") = chains.cancelled,
                           Rcpp::Named("warnings") = DiagnosticWarnings(summaries));
    // Present only when a search ran before the sampling.
    if (calibration) {
        d["calibration_objective"] = calibration->objective;
        d["calibration_evaluations"] = static_cast<double>(calibration->evaluations);
    }
    return d;
}

// The draws to run: rows of the factors' values and the factors they set.
struct Draws {
    // The factors set by each draw, in the order of the columns of values.
    std::vector<FactorTarget> targets;
    RunMatrix values;
    // Named in the refusal when no draw completes.
    std::string source;  // what the draws are
};

// The factors a chains file (`file`) or chains in memory (no file) name; a
// name that is no factor is the file's failure, or a value's in memory.
std::vector<FactorTarget> Targets(const ModelData& md, const std::vector<std::string>& factors,
                                  const std::string& file) {
    // An empty file name marks chains from R, so an unknown factor name there is a value failure,
    // not a file failure.
    try {
        return ChainTargets(md, factors, file);
    } catch (const EFileError& e) {
        throw FailureOf(file.empty() ? Kind::Value : Kind::File, e, file);
    }
}

Rcpp::List Bands(const Model& m, const Setup& s, const std::optional<std::string>& chainsFile,
                 SEXP chainFactors, SEXP chainValues, const std::optional<std::string>& planFile,
                 const std::optional<std::string>& planText, std::optional<double> drawCount,
                 std::optional<int> jobs, const std::optional<std::string>& out) {
    // Exactly one source is accepted, chains (a file or R's matrix) or a plan. Both, or neither,
    // is refused.
    const bool fromChains = chainsFile || !Rf_isNull(chainFactors);
    if (fromChains == (planFile || planText))
        RaiseValue(
            "give either chains (posterior draws) or plan (a study plan's Latin hypercube, for "
            "the prior)");
    if (!fromChains && drawCount)
        RaiseValue("draws goes with chains; a study plan gives its own samples");
    // 200 draws unless R gives a count, which must be a whole number from 1 to 1000000. The
    // negated test also refuses NaN.
    std::size_t count = 200;
    if (drawCount) {
        if (!(*drawCount >= 1 && *drawCount <= 1000000 && std::trunc(*drawCount) == *drawCount))
            RaiseValue("draws must be a whole number from 1 to 1000000");
        count = static_cast<std::size_t>(*drawCount);
    }
    BatchSettings settings;
    settings.threads = Jobs(jobs);
    std::unique_ptr<ModelData> md = PrepareRun(m, s);
    RequireDrivers(*md);
    std::vector<CommandFile> inputs = RunInputs(*md);
    Draws draws;
    if (chainsFile) {
        ChainDraws read;
        try {
            read = ReadChains(*chainsFile);
        } catch (const std::exception& e) {
            RaiseFile(e, *chainsFile);
        }
        draws.targets = Targets(*md, read.factors, *chainsFile);
        draws.values = SpreadDraws(read.values, count);
        inputs.push_back({"chains file", *chainsFile});
    } else if (fromChains) {
        const std::vector<std::string> factors = Rcpp::as<std::vector<std::string>>(chainFactors);
        const Rcpp::NumericMatrix values(chainValues);
        draws.targets = Targets(*md, factors, {});
        // R's matrix is copied element by element into the core's matrix, keeping rows as draws
        // and columns as factors.
        RunMatrix held(static_cast<std::size_t>(values.nrow()),
                       static_cast<std::size_t>(values.ncol()));
        for (int r = 0; r < values.nrow(); ++r)
            for (int c = 0; c < values.ncol(); ++c)
                held(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = values(r, c);
        draws.values = SpreadDraws(held, count);
    } else {
        PlanDraws prior;
        try {
            // The study plan only supplies its Latin hypercube samples and their targets. Its
            // failures are sorted as in Explore.
            prior = LatinHypercubeDraws(planFile ? ReadStudyPlanFile(*planFile, *md)
                                                 : ReadStudyPlan(planText.value_or(""), *md));
        } catch (const EPlanError& e) {
            throw FailureOf(Kind::Plan, e, planFile.value_or(""));
        } catch (const std::exception& e) {
            RaiseFile(e, planFile.value_or(""));
        }
        draws.targets = std::move(prior.targets);
        draws.values = std::move(prior.values);
        if (planFile) inputs.push_back({"study plan", *planFile});
    }
    // The same text is returned to R as source.
    draws.source = fromChains ? "posterior draws" : "Latin hypercube samples";
    if (out) {
        try {
            CheckWrittenFiles({{"bands file", *out}}, inputs);
        } catch (const std::exception& e) {
            RaiseValue(e.what());
        }
        try {
            CheckCanWrite("bands file", *out);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }

    StudyObserver observer;
    PredictiveBands bands;
    try {
        WatchingInterrupts(
            [&] { bands = RunBands(*md, draws.targets, draws.values, observer, settings); },
            observer.interrupted);
    } catch (const std::exception& e) {
        throw FailureOf(Kind::Error, e);
    }
    // Runs that completed. For example, 200 draws with 5 failed and 15 not run leave 180.
    const std::size_t done = bands.draws - bands.failed - bands.notRun;
    // With no completed run, an interrupt is reported as R's interrupt, and otherwise as a value
    // failure. With at least one, the bands are kept even when interrupted.
    if (done == 0) {
        if (observer.interrupted) throw Interrupted{};
        RaiseValue("No run of the " + std::to_string(bands.draws) + " " + draws.source +
                   " completed; no bands written.");
    }
    if (out) {
        try {
            WriteBands(*out, bands);
        } catch (const std::exception& e) {
            RaiseFile(e, *out);
        }
    }
    Rcpp::NumericVector time;
    Rcpp::CharacterVector variable;
    // One vector per band probability. The five are handed to R below as q[0] to q[4].
    std::vector<std::vector<double>> q(std::size(BandProbabilities));
    const std::size_t cols = bands.variables.size();
    for (std::size_t r = 0; r < bands.times.size(); ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            time.push_back(bands.times[r]);
            variable.push_back(bands.variables[c]);
            // Quantile rows go time by variable, so row r*cols+c is time r, variable c. For
            // example, with 3 variables, row 5 is time 1, variable 2.
            const std::span<const double> row = bands.quantiles.Row(r * cols + c);
            for (std::size_t i = 0; i < q.size(); ++i) q[i].push_back(row[i]);
        }
    return Rcpp::List::create(
        Rcpp::Named("bands") = Rcpp::List::create(
            Rcpp::Named("time") = time, Rcpp::Named("variable") = variable,
            Rcpp::Named("q2.5") = q[0], Rcpp::Named("q25") = q[1], Rcpp::Named("q50") = q[2],
            Rcpp::Named("q75") = q[3], Rcpp::Named("q97.5") = q[4]),
        Rcpp::Named("source") = draws.source,
        Rcpp::Named("draws") = static_cast<double>(bands.draws),
        Rcpp::Named("failed") = static_cast<double>(bands.failed),
        Rcpp::Named("not_run") = static_cast<double>(bands.notRun),
        Rcpp::Named("cancelled") = bands.stopped);
}

// ---------------------------------------------------------------------------
// Files read as the core reads them, and comparing tables.

Rcpp::List ReadDrivers(const std::string& fileName) {
    // A default model gives only the driver layout; no model handle is involved.
    ModelData md;
    InitModelData(md);
    RunObserver quiet;
    std::vector<double> times;
    std::vector<std::vector<double>> columns(static_cast<std::size_t>(md.ModelDef.numdrive));
    const int n = md.ModelDef.numdrive;
    try {
        // A missing file is refused with the core's driver message before the core tries to open
        // it.
        if (!FileExists(fileName)) throw EFileError(msg::DriverMissing);
        OpenDriverFile(md, fileName, n, md.drive, TAction::flRead, quiet);
        double t = 0;
        // Drivers are indexed from 1. row is a working copy, refilled by each read.
        drivearray row = md.drive;
        while (ReadDriverFile(md, t, n, row)) {
            times.push_back(t);
            for (int i = 1; i <= n; ++i)
                columns[static_cast<std::size_t>(i - 1)].push_back(row[i].value);
        }
        CloseDriverFile(md);
    } catch (const std::exception& e) {
        RaiseFile(e, fileName);
    }
    Rcpp::NumericMatrix values(static_cast<int>(times.size()), n);
    double* to = values.begin();
    // Each column's values follow the one before, which is R's column-by-column order.
    for (const auto& c : columns) to = std::copy(c.begin(), c.end(), to);
    return Rcpp::List::create(Rcpp::Named("times") = times, Rcpp::Named("values") = values);
}

// Reads every column but time (column 0) of an output file laid out like a default model's table.
// The times come back on their own.
Rcpp::List ReadOutput(const std::string& fileName) {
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
    Rcpp::NumericMatrix values(static_cast<int>(read.times.size()),
                               static_cast<int>(columns.size()));
    double* to = values.begin();
    for (const auto& c : read.values) to = std::copy(c.begin(), c.end(), to);
    return Rcpp::List::create(Rcpp::Named("times") = read.times, Rcpp::Named("values") = values);
}

// Two tables column by column, rows matched by time: per column the largest
// absolute and relative differences, the time of the largest absolute one
// (NA where the column is equal) and whether it is within the tolerances;
// then the rows only the first and only the second has.
Rcpp::List CompareTables(const std::vector<double>& timesA, const Rcpp::NumericMatrix& valuesA,
                         const std::vector<double>& timesB, const Rcpp::NumericMatrix& valuesB,
                         double rtol, double atol) {
    // The negated tests also refuse NaN and infinities.
    if (!(rtol >= 0 && std::isfinite(rtol))) RaiseValue("rtol must be a number of at least 0");
    if (!(atol >= 0 && std::isfinite(atol))) RaiseValue("atol must be a number of at least 0");
    // The tables need the same number of columns and one time per row. Column names are not
    // compared here.
    if (valuesA.ncol() != valuesB.ncol() || valuesA.nrow() != static_cast<int>(timesA.size()) ||
        valuesB.nrow() != static_cast<int>(timesB.size()))
        RaiseValue("the two tables must have the same columns and a time for every row");
    // Either table empty is refused before matching. The message speaks of a file because the R
    // layer reads the tables from files.
    if (timesA.empty() || timesB.empty()) RaiseValue("the file holds no rows to compare");
    // Times are matched once, and the match serves every column.
    const TimeMatch match = MatchTimes(timesA, timesB);
    const auto column = [](const Rcpp::NumericMatrix& x, int c) {
        const Rcpp::NumericMatrix::ConstColumn col = x(Rcpp::_, c);
        return std::vector<double>(col.begin(), col.end());
    };
    Rcpp::NumericVector maxAbs, maxRel, time;
    Rcpp::LogicalVector within;
    for (int c = 0; c < valuesA.ncol(); ++c) {
        const ColumnDifference d =
            CompareColumn(timesA, column(valuesA, c), column(valuesB, c), match, {rtol, atol});
        maxAbs.push_back(d.maxAbs);
        maxRel.push_back(d.maxRel);
        // time is NA when the column does not differ at all.
        time.push_back(d.differs ? d.time : NA_REAL);
        within.push_back(d.within);
    }
    return Rcpp::List::create(Rcpp::Named("max_abs") = maxAbs, Rcpp::Named("max_rel") = maxRel,
                              Rcpp::Named("time") = time, Rcpp::Named("within") = within,
                              Rcpp::Named("only_in_a") = static_cast<double>(match.onlyInA),
                              Rcpp::Named("only_in_b") = static_cast<double>(match.onlyInB));
}

}  // namespace

}  // namespace simvane::r

// ---------------------------------------------------------------------------
// The entry points, called by the R layer only.

using namespace simvane;
using namespace simvane::r;

extern "C" {

// Not wrapped in Guarded, since it reads no file. Any exception goes straight to END_RCPP as a
// plain R error.
SEXP sv_c_catalogue() {
    BEGIN_RCPP
    Rcpp::CharacterVector kind, symbol, name, units, meaning;
    for (const CatalogueEntry& e : ModelReference()) {
        kind.push_back(CatalogueKindText(e.kind));
        symbol.push_back(e.symbol);
        name.push_back(e.name);
        units.push_back(e.units);
        meaning.push_back(e.meaning);
    }
    return Rcpp::List::create(Rcpp::Named("kind") = kind, Rcpp::Named("symbol") = symbol,
                              Rcpp::Named("name") = name, Rcpp::Named("units") = units,
                              Rcpp::Named("meaning") = meaning);
    END_RCPP
}

SEXP sv_c_number_text(SEXP value, SEXP digits) {
    BEGIN_RCPP
    const Rcpp::NumericVector v(value);
    const int d = Rcpp::as<int>(digits);
    Rcpp::CharacterVector out(v.size());
    // Every number is formatted with the full stop of the file format, whatever the locale.
    for (R_xlen_t i = 0; i < v.size(); ++i) out[i] = FormatGeneral(v[i], d, FileNumFormat);
    return out;
    END_RCPP
}

// The drivers of a default model, indexed from 1.
SEXP sv_c_driver_table() {
    BEGIN_RCPP
    ModelData md;
    InitModelData(md);
    Rcpp::CharacterVector symbol, name, units;
    for (int i = 1; i <= md.ModelDef.numdrive; ++i) {
        symbol.push_back(md.drive[i].symbol);
        name.push_back(md.drive[i].name);
        units.push_back(md.drive[i].units);
    }
    return Rcpp::List::create(Rcpp::Named("symbol") = symbol, Rcpp::Named("name") = name,
                              Rcpp::Named("units") = units);
    END_RCPP
}

SEXP sv_c_result_columns() {
    BEGIN_RCPP
    ModelData md;
    InitModelData(md);
    ResultsStore results;
    results.Layout(md);
    return Columns(md, results);
    END_RCPP
}

SEXP sv_c_model_read(SEXP file) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        const std::string fileName = Rcpp::as<std::string>(file);
        Model m;
        try {
            LoadParamFileWhole(*m.md, fileName, m.totalResidual);
        } catch (const std::exception& e) {
            RaiseFile(e, fileName);
        }
        // The file name is recorded only after a successful read. A failed read drops the new
        // model.
        m.md->ParamFilename = fileName;
        return Wrap(std::move(m));
    });
    END_RCPP
}

SEXP sv_c_model_default() {
    BEGIN_RCPP
    return Wrap(Model());
    END_RCPP
}

// The parameters or initial states: symbol, name, units, value (and for
// states their hold and reset flags); the parameter file and Total Residual.
SEXP sv_c_model_entries(SEXP model, SEXP states) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        const Model& m = *Handle<Model>(model, "model");
        const ModelData& md = *m.md;
        Rcpp::CharacterVector symbol, name, units;
        Rcpp::NumericVector value;
        Rcpp::LogicalVector hold, reset;
        // states chooses between the two tables. Only states carry the hold and reset flags.
        if (Rcpp::as<bool>(states)) {
            for (int i = 1; i <= md.ModelDef.numstate; ++i) {
                const Tstatevariable& s = md.stat[i];
                symbol.push_back(s.symbol);
                name.push_back(s.name);
                units.push_back(s.units);
                value.push_back(s.value);
                hold.push_back(s.HoldConstant);
                reset.push_back(s.Reset);
            }
            return Rcpp::List::create(Rcpp::Named("symbol") = symbol, Rcpp::Named("name") = name,
                                      Rcpp::Named("units") = units, Rcpp::Named("value") = value,
                                      Rcpp::Named("hold") = hold, Rcpp::Named("reset") = reset);
        }
        for (int i = 1; i <= md.ModelDef.numparam; ++i) {
            const Tparamvariable& p = md.par[i];
            symbol.push_back(p.symbol);
            name.push_back(p.name);
            units.push_back(p.units);
            value.push_back(p.value);
        }
        return Rcpp::List::create(Rcpp::Named("symbol") = symbol, Rcpp::Named("name") = name,
                                  Rcpp::Named("units") = units, Rcpp::Named("value") = value);
    });
    END_RCPP
}

SEXP sv_c_model_info(SEXP model) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        const Model& m = *Handle<Model>(model, "model");
        return Rcpp::List::create(Rcpp::Named("parameter_file") = m.md->ParamFilename,
                                  Rcpp::Named("total_residual") = m.totalResidual);
    });
    END_RCPP
}

// A copy with the values set as `run --set` sets them: by symbol or name,
// each once.
SEXP sv_c_model_set(SEXP model, SEXP keys, SEXP values) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        const Model& m = *Handle<Model>(model, "model");
        const std::vector<std::string> k = Rcpp::as<std::vector<std::string>>(keys);
        const std::vector<double> v = Rcpp::as<std::vector<double>>(values);
        // Values are set on a copy, one at a time in the order given. Any refusal, such as the
        // same entity given by its symbol and then by its name, drops the copy, so the model
        // handle is left as it was.
        Model copy = m.Copy();
        ModelData& md = *copy.md;
        std::vector<FactorTarget> done;
        for (std::size_t i = 0; i < k.size(); ++i) {
            const std::optional<NamedEntity> factor = FindFactor(md, k[i]);
            if (!factor)
                RaiseValue("no parameter or initial state has the symbol or name \"" + k[i] + "\"" +
                           FactorCaseHint(md, k[i]));
            const FactorTarget target{factor->kind, factor->index};
            for (const FactorTarget& t : done)
                if (t.kind == target.kind && t.index == target.index)
                    RaiseValue(factor->symbol + " is set twice");
            done.push_back(target);
            // Each value is applied alone, as a one-element span of v.
            ApplyFactorValues(md, {target}, std::span<const double>(&v[i], 1));
        }
        return Wrap(std::move(copy));
    });
    END_RCPP
}

SEXP sv_c_model_save(SEXP model, SEXP file) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        const Model& m = *Handle<Model>(model, "model");
        const std::string fileName = Rcpp::as<std::string>(file);
        ModelData& md = *m.md;
        try {
            // Writes the model's own values and its total residual. The model data is reached
            // through the shared pointer, so a const Model still yields a writable ModelData.
            WriteParamFile(md, fileName, md.ModelDef.numparam, md.par, md.ModelDef.numstate,
                           md.stat, m.totalResidual);
        } catch (const std::exception& e) {
            RaiseFile(e, fileName);
        }
        return R_NilValue;
    });
    END_RCPP
}

// A run: its handle and what the R layer keeps of it.
SEXP sv_c_run(SEXP model, SEXP setup, SEXP out, SEXP saveEndStates, SEXP report, SEXP period) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        const Model& m = *Handle<Model>(model, "model");
        RunRequest q{SetupOf(setup), OptionalString(out), OptionalString(saveEndStates),
                     Rcpp::as<bool>(report), std::nullopt};
        // Only the first two numbers of period are read.
        if (!Rf_isNull(period)) {
            const Rcpp::NumericVector p(period);
            q.period = std::make_pair(p[0], p[1]);
        }
        std::unique_ptr<Run> run = MakeRun(m, q);
        // The facts are built while the unique_ptr still owns the run, so if they throw, the run
        // is freed.
        Rcpp::List facts = RunFacts(*run);
        // From here on, the XPtr's finaliser owns the run. Later calls can write it, take its
        // budget or fit it through this handle.
        Rcpp::XPtr<Run> handle(run.release(), true);
        handle.attr("class") = "sv_run_handle";
        facts["handle"] = handle;
        return facts;
    });
    END_RCPP
}

SEXP sv_c_run_write(SEXP run, SEXP file) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        WriteRun(*Handle<Run>(run, "run"), Rcpp::as<std::string>(file));
        return R_NilValue;
    });
    END_RCPP
}

SEXP sv_c_run_budget(SEXP run, SEXP period) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP { return Budget(*Handle<Run>(run, "run"), period); });
    END_RCPP
}

SEXP sv_c_run_fit(SEXP run, SEXP file, SEXP text) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        return FitTable(*Handle<Run>(run, "run"), OptionalString(file), OptionalString(text));
    });
    END_RCPP
}

SEXP sv_c_explore(SEXP model, SEXP setup, SEXP planFile, SEXP planText, SEXP seed, SEXP jobs,
                  SEXP out) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        std::optional<double> s;
        // The seed arrives as a double; Explore casts it.
        if (!Rf_isNull(seed)) s = Rcpp::as<double>(seed);
        return Explore(*Handle<Model>(model, "model"), SetupOf(setup), OptionalString(planFile),
                       OptionalString(planText), s, OptionalInt(jobs), OptionalString(out));
    });
    END_RCPP
}

SEXP sv_c_calibrate(SEXP model, SEXP setup, SEXP planFile, SEXP planText, SEXP obsFile,
                    SEXP obsText, SEXP jobs, SEXP out) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        return CalibrateModel(*Handle<Model>(model, "model"), SetupOf(setup),
                              OptionalString(planFile), OptionalString(planText),
                              OptionalString(obsFile), OptionalString(obsText), OptionalInt(jobs),
                              OptionalString(out));
    });
    END_RCPP
}

SEXP sv_c_read_drivers(SEXP file) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP { return ReadDrivers(Rcpp::as<std::string>(file)); });
    END_RCPP
}

SEXP sv_c_read_output(SEXP file) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP { return ReadOutput(Rcpp::as<std::string>(file)); });
    END_RCPP
}

SEXP sv_c_compare(SEXP timesA, SEXP valuesA, SEXP timesB, SEXP valuesB, SEXP rtol, SEXP atol) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        return CompareTables(Rcpp::as<std::vector<double>>(timesA), Rcpp::NumericMatrix(valuesA),
                             Rcpp::as<std::vector<double>>(timesB), Rcpp::NumericMatrix(valuesB),
                             Rcpp::as<double>(rtol), Rcpp::as<double>(atol));
    });
    END_RCPP
}

SEXP sv_c_mcmc(SEXP model, SEXP setup, SEXP planFile, SEXP planText, SEXP obsFile, SEXP obsText,
               SEXP jobs, SEXP calibrateFirst, SEXP out) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        return Sample(*Handle<Model>(model, "model"), SetupOf(setup), OptionalString(planFile),
                      OptionalString(planText), OptionalString(obsFile), OptionalString(obsText),
                      OptionalInt(jobs), Rcpp::as<bool>(calibrateFirst), OptionalString(out));
    });
    END_RCPP
}

SEXP sv_c_predict(SEXP model, SEXP setup, SEXP chainsFile, SEXP chainFactors, SEXP chainValues,
                  SEXP planFile, SEXP planText, SEXP draws, SEXP jobs, SEXP out) {
    BEGIN_RCPP
    return Guarded([&]() -> SEXP {
        std::optional<double> count;
        // The draw count arrives as a double so that Bands can refuse a fraction.
        if (!Rf_isNull(draws)) count = Rcpp::as<double>(draws);
        return Bands(*Handle<Model>(model, "model"), SetupOf(setup), OptionalString(chainsFile),
                     chainFactors, chainValues, OptionalString(planFile), OptionalString(planText),
                     count, OptionalInt(jobs), OptionalString(out));
    });
    END_RCPP
}

// Pairs the name that R's .Call uses with the function and its argument count, which R checks on
// each call.
#define SV_ENTRY(name, args) \
    { #name, reinterpret_cast < DL_FUNC>(&name), args }

// The table ends with a null entry, as R_registerRoutines requires.
const R_CallMethodDef svCallMethods[] = {
    SV_ENTRY(sv_c_catalogue, 0),     SV_ENTRY(sv_c_number_text, 2),
    SV_ENTRY(sv_c_driver_table, 0),  SV_ENTRY(sv_c_result_columns, 0),
    SV_ENTRY(sv_c_model_read, 1),    SV_ENTRY(sv_c_model_default, 0),
    SV_ENTRY(sv_c_model_entries, 2), SV_ENTRY(sv_c_model_info, 1),
    SV_ENTRY(sv_c_model_set, 3),     SV_ENTRY(sv_c_model_save, 2),
    SV_ENTRY(sv_c_run, 6),           SV_ENTRY(sv_c_run_write, 2),
    SV_ENTRY(sv_c_run_budget, 2),    SV_ENTRY(sv_c_run_fit, 3),
    SV_ENTRY(sv_c_explore, 7),       SV_ENTRY(sv_c_calibrate, 8),
    SV_ENTRY(sv_c_read_drivers, 1),  SV_ENTRY(sv_c_read_output, 1),
    SV_ENTRY(sv_c_compare, 6),       SV_ENTRY(sv_c_mcmc, 9),
    SV_ENTRY(sv_c_predict, 10),      {nullptr, nullptr, 0}};

void R_init_simvane(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, svCallMethods, nullptr, nullptr);
    // With dynamic symbols off, .Call finds only the routines registered here.
    R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
