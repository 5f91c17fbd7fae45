// How a run was made: the run description (program, files with their
// SHA-256, every parameter and initial state, the run options, how it ended
// and what the integrator did), written beside an output file as NAME.out.json
// and read back to make the same run again. The one format for every run
// description: a run's sidecar and a kept run alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "budget.h"
#include "fileio.h"
#include "runcontrol.h"
#include "runoptions.h"

namespace simvane {

struct ModelData;
class ResultsStore;

inline constexpr const char* RunDescriptionFormat = "simvane-run";
inline constexpr int RunDescriptionVersion = 1;

// The program's version, as the build names it.
const char* ProgramVersion();

// A moment as UTC in ISO 8601, to the second: "2024-05-01T12:00:00Z".
std::string IsoUtc(std::chrono::system_clock::time_point when);

struct FileRecord {
    std::string path;                   // as given
    std::optional<std::string> sha256;  // lower-case hex; none when the file could not be read
    friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

struct ParameterValue {
    std::string symbol;
    double value = 0;
    friend bool operator==(const ParameterValue&, const ParameterValue&) = default;
};

struct InitialState {
    std::string symbol;
    double value = 0;
    bool hold = false;
    bool reset = false;
    friend bool operator==(const InitialState&, const InitialState&) = default;
};

struct RunDescription {
    std::string programName = "Simvane";
    std::string programVersion;
    std::string created;  // UTC time the run finished, ISO 8601
    std::string name;     // a run's name; may be empty
    std::string label;    // what differs from the run before; may be empty
    bool pinned = false;
    std::string modelName;
    std::string modelVersion;
    FileRecord parameterFile;
    FileRecord driverFile;
    std::optional<std::string> outputFile;  // none for a run without an output file
    double start = 0;
    double stop = 0;
    TRunOptions options;
    std::string solver = "rk4";  // "rk4" or "cvode"
    double rtol = 1e-6;          // cvode's tolerances (recorded with it only)
    double atol = 1e-8;
    std::vector<ParameterValue> parameters;  // every parameter in table order
    std::vector<InitialState> states;        // every state in table order, as the run started
    double totalResidual = 0;
    RunEnd ended = RunEnd::Completed;
    double endTime = 0;     // model time at the end
    std::string message;    // the error that ended a failed run; empty otherwise
    std::string context;    // its context line (time, formula); may be empty
    std::int64_t rows = 0;  // rows written to the output file
    RunStatistics statistics;
    double wallSeconds = 0;
    // The mass balance and flux budget, when the run kept one (written as
    // "balance", for people, and "budget", which is read back).
    std::optional<PeriodBudget> budget;

    friend bool operator==(const RunDescription&, const RunDescription&) = default;
};

// "completed", "steady state", "cancelled" or "failed".
const char* RunEndText(RunEnd end);

// The sidecar of an output file: its full name followed by ".json".
std::string SidecarName(const std::string& outputFile);

// The files of a run of md, for CheckWrittenFiles: the parameter and driver
// files it reads, and the output file with its description that it writes.
std::vector<CommandFile> RunInputs(const ModelData& md);
std::vector<CommandFile> RunWrittenFiles(const ModelData& md);
// Why results saved to `fileName` (a save or an export of rows) would replace
// one of md's inputs, in CheckWrittenFiles' words; empty when they would not.
std::string SaveRefusal(const ModelData& md, const std::string& fileName);

// The SHA-256 of a file's bytes in lower-case hex; none when it cannot be read.
std::optional<std::string> FileSha256(const std::string& fileName);

// Describes the latest run of `run` (on md, with the rows of `results`): the
// files of md with their hashes as they are now, the parameters, initial
// states, options and times as the run started, its end and statistics.
// totalResidual is the residual that goes with the parameter file.
RunDescription DescribeRun(const ModelData& md, const RunController& run,
                           const ResultsStore& results, double totalResidual);

// The description as JSON text, doubles written so that they read back the same.
std::string RunDescriptionText(const RunDescription& d);
// Reads a description from JSON text. Unknown keys are ignored. A text that
// is not JSON, not a run description, of a newer format version, or missing
// a key or with a value of the wrong kind is refused (Exception) with a
// message naming the key; `source` (a file name) leads the message.
RunDescription ParseRunDescription(const std::string& text, const std::string& source);

// Writes the description as a whole file that replaces the old one only when
// complete. Raises EInOutError when it cannot be written.
void WriteRunDescription(const RunDescription& d, const std::string& fileName);
// Reads a description file; a missing or unreadable file raises EInOutError.
RunDescription ReadRunDescription(const std::string& fileName);

// After a run: writes the sidecar of md.OutFilename when the run wrote that
// file, and returns its name; returns an empty name when there was no output
// file to describe.
std::string WriteRunSidecar(const ModelData& md, const RunController& run,
                            const ResultsStore& results, double totalResidual,
                            const PeriodBudget* budget = nullptr);

// Sets md up for the described run: parameter values, initial states with
// their flags, run options, start and stop times and the three file names
// (the output as recorded, or none). Refuses (Exception) a description of
// another model or version, whose parameters or states are not the model's,
// in its order, or whose set-up fails CheckRunSetup (naming the key: "The run
// description's "options.SSTime" must be greater than 0."); md is unchanged then.
void ApplyRunDescription(const RunDescription& d, ModelData& md);

}  // namespace simvane
