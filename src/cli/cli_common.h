// What every subcommand of simvane-cli shares: registration, exit statuses,
// usage errors, the inputs, the run-option flags and the stderr observer.
#pragma once

#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "optiontexts.h"
#include "runcontrol.h"
#include "runoptions.h"

namespace CLI {
class App;
}

namespace simvane {
struct ModelData;
class ResultsStore;
}  // namespace simvane

namespace simvane::cli {

// Exit statuses: success; an error with the system's message; a misused
// command line; a run stopped by SIGINT or SIGTERM.
inline constexpr int ExitOk = 0;
inline constexpr int ExitError = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitCancelled = 130;

// A misused command line: reported with a pointer to --help, exit status 2.
// Every other exception ends the command with its message and status 1.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A misused command line on standard error, with a pointer to --help;
// returns ExitUsage.
int Usage(const std::string& text);
// Says on standard error why a command failed: a UsageError as a misused
// command line, any other exception by its message. Returns the exit status
// (ExitCancelled for a plan's read that a signal stopped).
int ReportFailure(std::exception_ptr error);

// ---------------------------------------------------------------------------
// Subcommands. A subcommand is one cmd_*.cpp file holding one registration:
//   const CommandRegistration registration{"name", "one line for --help", AddName};
// where AddName declares the subcommand's flags on `sub` and returns what runs
// it once the command line is parsed (returning the exit status).

using CommandAction = std::function<int()>;
struct Command {
    const char* name;
    const char* description;
    CommandAction (*add)(CLI::App& sub);
};

struct CommandRegistration {
    CommandRegistration(const char* name, const char* description,
                        CommandAction (*add)(CLI::App& sub));
};

// Every registered subcommand, sorted by name.
std::vector<Command> RegisteredCommands();

// ---------------------------------------------------------------------------
// Flags.

// The model data of a command, fresh from InitModelData, with the decimal
// and thousands separators of the locale the environment names, taken as the
// desktop program takes them at start-up, so that the parameter file reader
// also takes the locale's separator. What the commands print and write keeps
// the full stop, as files do.
void InitCommandModelData(ModelData& md);

// A flag that takes a value, shown in --help as `metavar`; given twice is a
// usage error.
void AddValueFlag(CLI::App& sub, const std::string& name, std::optional<std::string>& value,
                  const std::string& metavar, const std::string& help);
// The value of a flag that must be given ("missing --par" otherwise).
const std::string& Need(const std::optional<std::string>& value, const char* flag);

// --jobs: worker threads, a whole number from 1 to 9999; 0 when not given.
int JobsFlag(const std::optional<std::string>& text);

// Start and stop times take what the main window's fields take: up to seven digits.
double WholeTime(const std::string& text, const char* flag);

// The run options as flags, each checked as the run options window checks it.
class RunOptionFlags : public RunOptionTexts {
public:
    void AddTo(CLI::App& sub);
    // Sets md.options.RunOptions from the flags given (ApplyRunOptionTexts);
    // md.time_start and md.time_stop must be set. A value the window refuses
    // raises its warning; flags that do not go together raise UsageError
    // naming the flag. Then the whole set-up is checked.
    void ApplyTo(ModelData& md) const;
};

// The solver a plan chooses, when it chooses one, into md; refused
// (UsageError) when the command line chooses one too.
void ApplyPlanSolver(const std::optional<SolverOptions>& planSolver, const RunOptionFlags& flags,
                     ModelData& md);

// The set-up of a run: --par, --drivers, --start, --stop and the run options,
// unless the command takes its run options from elsewhere (withOptions false).
class RunSetupFlags {
public:
    explicit RunSetupFlags(bool withOptions = true) : withOptions_(withOptions) {}

    std::optional<std::string> par, drivers, start, stop;
    RunOptionFlags options;

    void AddTo(CLI::App& sub);
    // Fills md (fresh from InitModelData): the times, the driver file's name
    // and the run options, checked before the parameter file is read into it.
    // Returns the parameter file's total residual.
    double ApplyTo(ModelData& md) const;

private:
    bool withOptions_;
};

// --set SYMBOL=VALUE, repeatable: a parameter or initial state by symbol or
// name, set once the parameter file is read.
class SetFlags {
public:
    std::vector<std::string> sets;

    void AddTo(CLI::App& sub);
    // Sets the values in md. A --set without "=", naming no parameter or
    // initial state, or setting one twice raises UsageError; a value the value
    // parser refuses raises its conversion error, naming the --set.
    void ApplyTo(ModelData& md) const;
};

// ---------------------------------------------------------------------------
// Printing.

// A number as the reports print it: 8 significant digits, a full stop, NaN
// for an undefined value and Inf or -Inf for an infinite one.
std::string Number(double value);
// "1 row", "2 rows".
std::string Count(std::int64_t count, const char* noun);
// A CSV cell: quoted (quotes doubled) when it holds a comma or a quote.
std::string CsvCell(const std::string& text);
// One line of a table: the first cell left-aligned to its width, the others
// right-aligned to theirs, two blanks between, and the line end.
std::string TableLine(const std::vector<std::string>& cells,
                      const std::vector<std::size_t>& widths);

// ---------------------------------------------------------------------------
// Inputs and runs.

// Reads the whole parameter file into md (nothing taken when it fails) and
// names it as the run's parameter file. Returns the file's total residual.
double LoadInputs(ModelData& md, const std::string& parFile);

// While one lives, SIGINT and SIGTERM do not end the process: they are noted,
// and the observer below stops the run after its current step, as the
// desktop program's Cancel does. The previous handlers come back after.
class CancelOnSignals {
public:
    CancelOnSignals();
    ~CancelOnSignals();
    CancelOnSignals(const CancelOnSignals&) = delete;
    CancelOnSignals& operator=(const CancelOnSignals&) = delete;

    // True once either signal arrived.
    static bool Requested();

private:
    struct sigaction previousInt_, previousTerm_;
};

// Progress on standard error (a bar when it is a terminal) and the core's own
// messages there. Stops the run after the step in which a cancel was requested.
class StderrObserver : public RunObserver {
public:
    explicit StderrObserver(bool bar);

    void ErrorMessage(const std::string& text) override;
    void Progress(std::int64_t position) override;
    void ProcessEvents(ModelData& md) override;
    // Ends the progress bar's line.
    void Finish();

    // The run stopped because a cancel was requested.
    bool Cancelled() const { return cancelled_; }

private:
    bool bar_;
    int last_ = -1;
    bool cancelled_ = false;
};

// What a run command asks for besides the run itself.
struct RunExtras {
    // The total residual that goes with the run's parameters (from the
    // parameter file or the run description).
    double totalResidual = 0;
    // A parameter file to receive the end states and the run's parameters.
    std::optional<std::string> saveEndStates;
    // The run keeps a mass balance and flux budget (RK4 only), which its run
    // description holds; with printReport, unless the run failed, the report
    // of the balance, the budget and the solver's statistics goes to
    // standard output.
    bool report = false;
    bool printReport = false;
    // The budget's period (model times); the whole run when not given.
    std::optional<std::pair<double, double>> reportPeriod;
};

// One run exactly as the Run button makes it, then the rows that periodic
// writing left in memory go to the file too, then the output file's run
// description (NAME.out.json) beside it. A cancel (see CancelOnSignals)
// is said on standard error and returns ExitCancelled once the rows are
// written; one requested before the run began runs nothing. With `report`,
// says there too when a steady state ended the run early and how many rows
// went where. The end states are saved (extras.saveEndStates) unless the run
// failed. Returns the exit status; a failed run raises its error once the
// rows it has and its description are written.
int RunAndWrite(ModelData& md, ResultsStore& results, StderrObserver& observer, bool report,
                const RunExtras& extras = {});

}  // namespace simvane::cli
