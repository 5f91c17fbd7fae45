/*
 * Builds, writes, reads and applies run descriptions: JSON records of a finished run's program,
 * model, input files with their SHA-256 digests, run options, solver, parameters, initial states,
 * outcome, statistics and, when given, a period budget. DescribeRun gathers the values from the
 * model data, the run controller's last record and the results store. RunDescriptionText turns a
 * description into indented JSON, and ParseRunDescription reads it back through Reader, which puts
 * the key's path in its refusals. ForEachOption gives the writer and the reader one list of option
 * keys, so the two stay in step. ApplyRunDescription checks a description against the loaded model
 * and only then copies it into the model data.
 */
#include "provenance.h"

#include <nettle/sha2.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "fileio.h"
#include "jsontext.h"
#include "modeldata.h"
#include "results.h"

#ifndef SIMVANE_VERSION
// The build may define the version; without it ProgramVersion reports this text.
#define SIMVANE_VERSION "unknown"
#endif

namespace simvane {

namespace {

using Json = nlohmann::ordered_json;

// Every field of the run options record by its own name, in record order.
template <class Options, class Visit>
void ForEachOption(Options& ro, Visit visit) {
    // The visitor gets each key with a reference to its field: the writer's lambda reads the field
    // and the reader's assigns it. Because ordered_json keeps insertion order, this order is also
    // the key order of the written "options" object, and a field added here is both written and
    // required on reading.
    visit("NormalRun", ro.NormalRun);
    visit("Time_step", ro.Time_step);
    visit("DiscreteStep", ro.DiscreteStep);
    visit("RepeatDrivers", ro.RepeatDrivers);
    visit("RepeatDriveTime", ro.RepeatDriveTime);
    visit("ResetStates", ro.ResetStates);
    visit("ResetStateTime", ro.ResetStateTime);
    visit("RunToSS", ro.RunToSS);
    visit("SSCriteria", ro.SSCriteria);
    visit("SSTime", ro.SSTime);
    visit("HoldStatesConstant", ro.HoldStatesConstant);
    visit("OutputStep", ro.OutputStep);
    visit("OutputOffset", ro.OutputOffset);
    visit("OutputEORonly", ro.OutputEORonly);
    visit("OutputAnnually", ro.OutputAnnually);
    visit("OutputAnnuallyDay", ro.OutputAnnuallyDay);
    visit("AppendOutputFile", ro.AppendOutputFile);
    visit("stepcounter", ro.stepcounter);
    visit("outcounter", ro.outcounter);
    visit("OutputFile", ro.OutputFile);
    visit("WriteEvery", ro.WriteEvery);
    visit("ErrorMult", ro.ErrorMult);
}

// The ends ParseRunDescription matches "outcome.ended" against, through RunEndText; an end left
// out here could be written but not read back.
constexpr RunEnd kEnds[] = {RunEnd::Completed, RunEnd::SteadyState, RunEnd::Cancelled,
                            RunEnd::Failed};

Json FileJson(const FileRecord& f) {
    Json j;
    j["path"] = f.path;
    // A missing digest (FileSha256 gave nothing) is written as null, which ReadFile reads back as
    // an empty optional.
    j["sha256"] = f.sha256 ? Json(*f.sha256) : Json(nullptr);
    return j;
}

// ---------------------------------------------------------------------------
// Reading: every key looked up by its path, so a refusal names it.

class Reader {
public:
    // Keeps a reference to source, so the string must outlive the reader; an empty source gives
    // messages without the "source: " prefix.
    explicit Reader(const std::string& source) : source_(source) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw Exception((source_.empty() ? std::string() : source_ + ": ") + what);
    }

    // Refuses a non-object before looking the key up, so find is never called on a scalar or list.
    // Example: At(files, "files", "drivers") with no such key fails with missing "files.drivers".
    const Json& At(const Json& object, const std::string& path, const char* key) const {
        const std::string full = path.empty() ? key : path + "." + key;
        if (!object.is_object()) Fail("\"" + path + "\" must be an object");
        const auto it = object.find(key);
        if (it == object.end()) Fail("missing \"" + full + "\"");
        return *it;
    }

    static std::string Join(const std::string& path, const char* key) {
        return path.empty() ? key : path + "." + key;
    }

    // Out of line: inlined into a long reader, the message's concatenation
    // draws a false overlap warning from the compiler.
    [[noreturn, gnu::noinline, gnu::cold]] void FailKey(const std::string& path, const char* key,
                                                        const char* what) const {
        Fail("\"" + Join(path, key) + "\" " + what);
    }

    // is_number also accepts integer JSON values, which are converted to double, so 5 and 5.0 both
    // read as 5.0.
    double Number(const Json& o, const std::string& path, const char* key) const {
        const Json& v = At(o, path, key);
        if (!v.is_number()) FailKey(path, key, "must be a number");
        return v.get<double>();
    }
    // Only an integer-typed JSON value passes, so 3.0 is refused here even though it is whole.
    std::int64_t Integer(const Json& o, const std::string& path, const char* key) const {
        const Json& v = At(o, path, key);
        if (!v.is_number_integer()) Fail("\"" + Join(path, key) + "\" must be a whole number");
        return v.get<std::int64_t>();
    }
    bool Bool(const Json& o, const std::string& path, const char* key) const {
        const Json& v = At(o, path, key);
        if (!v.is_boolean()) Fail("\"" + Join(path, key) + "\" must be true or false");
        return v.get<bool>();
    }
    std::string Text(const Json& o, const std::string& path, const char* key) const {
        const Json& v = At(o, path, key);
        if (!v.is_string()) Fail("\"" + Join(path, key) + "\" must be a text");
        return v.get<std::string>();
    }
    // Null gives an empty optional, but a missing key still fails through At.
    std::optional<std::string> TextOrNull(const Json& o, const std::string& path,
                                          const char* key) const {
        const Json& v = At(o, path, key);
        if (v.is_null()) return std::nullopt;
        if (!v.is_string()) Fail("\"" + Join(path, key) + "\" must be a text or null");
        return v.get<std::string>();
    }
    const Json& Array(const Json& o, const std::string& path, const char* key) const {
        const Json& v = At(o, path, key);
        if (!v.is_array()) Fail("\"" + Join(path, key) + "\" must be a list");
        return v;
    }

private:
    const std::string& source_;
};

// Reads files.<key> as an object with a text "path" and a "sha256" that is text or null.
FileRecord ReadFile(const Reader& r, const Json& files, const char* key) {
    const Json& f = r.At(files, "files", key);
    const std::string path = std::string("files.") + key;
    FileRecord record;
    record.path = r.Text(f, path, "path");
    record.sha256 = r.TextOrNull(f, path, "sha256");
    return record;
}

// The outside terms by their names.
const char* OutsideKey(int t) {
    // Outside-term indices run from 0 to NumOutsideTerms - 1; both the writer and the reader use
    // these names as keys.
    return OutsideTermName(static_cast<OutsideTerm>(t));
}

// Per element, the budget's Balance is written with its derived change, error and relative error.
// ParseRunDescription never reads "balance"; it reads only "budget".
Json BalanceJson(const PeriodBudget& p) {
    Json j;
    j["start"] = p.start;
    j["end"] = p.end;
    for (Element e : AllElements) {
        const ElementBalance b = p.Balance(e);
        Json element;
        element["start"] = b.start;
        element["end"] = b.end;
        element["change"] = b.Change();
        element["inputs"] = b.inputs;
        element["outputs"] = b.outputs;
        for (int t = 0; t < NumOutsideTerms; ++t)
            element[OutsideKey(t)] = b.outside[static_cast<std::size_t>(t)];
        element["error"] = b.Error();
        element["relative_error"] = b.RelativeError();
        j[ElementName(e)] = element;
    }
    return j;
}

// Fluxes are written in BudgetFluxes table order, and pools are grouped by element in ElementPools
// order. ReadBudget expects exactly this order.
Json BudgetJson(const PeriodBudget& p) {
    Json j;
    j["start"] = p.start;
    j["end"] = p.end;
    Json fluxes = Json::array();
    const auto table = BudgetFluxes();
    for (std::size_t f = 0; f < table.size(); ++f)
        fluxes.push_back({{"symbol", table[f].symbol},
                          {"element", ElementName(table[f].element)},
                          {"from", PoolSymbol(table[f].from)},
                          {"to", PoolSymbol(table[f].to)},
                          {"amount", p.flux[f]}});
    j["fluxes"] = fluxes;
    Json pools = Json::array();
    for (Element e : AllElements)
        for (int pool : ElementPools(e)) {
            // Pool numbers start at 1 while the state arrays start at 0: pool 1 is startStates[0].
            const auto i = static_cast<std::size_t>(pool - 1);
            Json entry{
                {"symbol", PoolSymbol(pool)}, {"start", p.startStates[i]}, {"end", p.endStates[i]}};
            for (int t = 0; t < NumOutsideTerms; ++t)
                entry[OutsideKey(t)] = p.outside[static_cast<std::size_t>(t)][i];
            pools.push_back(entry);
        }
    j["pools"] = pools;
    return j;
}

// The flux list must match this model's flux table in length and in the symbol at each position;
// otherwise the description is refused. Pools are walked in the writer's order with k counting
// list entries across elements.
PeriodBudget ReadBudget(const Reader& r, const Json& j) {
    PeriodBudget p;
    p.start = r.Number(j, "budget", "start");
    p.end = r.Number(j, "budget", "end");
    const Json& fluxes = r.Array(j, "budget", "fluxes");
    const auto table = BudgetFluxes();
    // Checking the count first keeps every fluxes[f] below in range.
    if (fluxes.size() != table.size())
        r.Fail("\"budget.fluxes\" does not list this model's fluxes");
    for (std::size_t f = 0; f < table.size(); ++f) {
        const std::string path = "budget.fluxes[" + std::to_string(f) + "]";
        if (r.Text(fluxes[f], path, "symbol") != table[f].symbol)
            r.Fail("\"" + path + ".symbol\" is not " + table[f].symbol);
        p.flux[f] = r.Number(fluxes[f], path, "amount");
    }
    const Json& pools = r.Array(j, "budget", "pools");
    std::size_t k = 0;
    for (Element e : AllElements)
        for (int pool : ElementPools(e)) {
            const std::string path = "budget.pools[" + std::to_string(k) + "]";
            // The k >= size test comes first, so a list that is too short fails with the symbol of
            // the first missing pool instead of indexing past its end.
            if (k >= pools.size() || r.Text(pools[k], path, "symbol") != PoolSymbol(pool))
                r.Fail("\"" + path + ".symbol\" is not " + PoolSymbol(pool));
            const auto i = static_cast<std::size_t>(pool - 1);
            p.startStates[i] = r.Number(pools[k], path, "start");
            p.endStates[i] = r.Number(pools[k], path, "end");
            for (int t = 0; t < NumOutsideTerms; ++t)
                p.outside[static_cast<std::size_t>(t)][i] = r.Number(pools[k], path, OutsideKey(t));
            ++k;
        }
    return p;
}

// The key of a set-up item in a description.
const char* DescriptionKey(RunSetupItem item) {
    switch (item) {
        case RunSetupItem::StartTime:
            return "start";
        case RunSetupItem::StopTime:
            return "stop";
        case RunSetupItem::TimeStep:
            return "options.Time_step";
        case RunSetupItem::DiscreteStep:
            return "options.DiscreteStep";
        case RunSetupItem::OutputStep:
            return "options.OutputStep";
        case RunSetupItem::OutputOffset:
            return "options.OutputOffset";
        case RunSetupItem::RepeatDriveTime:
            return "options.RepeatDriveTime";
        case RunSetupItem::ResetStateTime:
            return "options.ResetStateTime";
        case RunSetupItem::SSTime:
            return "options.SSTime";
        case RunSetupItem::ErrorMult:
            return "options.ErrorMult";
        case RunSetupItem::RelativeTolerance:
            return "solver.rtol";
        case RunSetupItem::AbsoluteTolerance:
            return "solver.atol";
        case RunSetupItem::None:
            break;
    }
    return "";
}

}  // namespace

// UTC to whole seconds through POSIX gmtime_r, which fills a local tm. The 20-character result,
// for example "2000-01-02T03:04:05Z", fits the 32-byte buffer.
std::string IsoUtc(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

const char* ProgramVersion() {
    return SIMVANE_VERSION;
}

// The text is also what ParseRunDescription matches on reading. A value outside the enum writes
// "failed".
const char* RunEndText(RunEnd end) {
    switch (end) {
        case RunEnd::Completed:
            return "completed";
        case RunEnd::SteadyState:
            return "steady state";
        case RunEnd::Cancelled:
            return "cancelled";
        case RunEnd::Failed:
            return "failed";
    }
    return "failed";
}

// The sidecar sits beside the output file: "run.out" gives "run.out.json".
std::string SidecarName(const std::string& outputFile) {
    return outputFile + ".json";
}

// The files a run reads, labelled for CheckWrittenFiles.
std::vector<CommandFile> RunInputs(const ModelData& md) {
    return {{"parameter file", md.ParamFilename}, {"driver file", md.DriverFilename}};
}

std::vector<CommandFile> RunWrittenFiles(const ModelData& md) {
    // With no output file nothing is written, not even the sidecar, matching WriteRunSidecar's
    // test.
    if (md.OutFilename.empty()) return {};
    return {{"output file", md.OutFilename},
            {"run description", SidecarName(md.OutFilename), "output file"}};
}

// Returns the message of the Exception CheckWrittenFiles raises for fileName against the run's
// inputs, or an empty text when the name is accepted. Other exceptions pass through.
std::string SaveRefusal(const ModelData& md, const std::string& fileName) {
    try {
        CheckWrittenFiles({{"output file", fileName}}, RunInputs(md));
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

// Gives no digest when the file does not exist, cannot be opened or fails while being read. The
// unique_ptr calls fclose on every return path.
std::optional<std::string> FileSha256(const std::string& fileName) {
    if (!FileExists(fileName)) return std::nullopt;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return std::nullopt;
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<unsigned char> buffer(64 * 1024);
    std::size_t n;
    // The file is hashed in 64 KiB pieces, so its size does not matter for memory.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        sha256_update(&ctx, n, buffer.data());
    if (std::ferror(file.get())) return std::nullopt;
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    const unsigned int length = SHA256_DIGEST_SIZE;
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // Two lowercase hex digits per byte, high nibble first: the byte 0xA3 gives "a3", and 32 bytes
    // give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Options and parameter values come from the last run record, as the run used them. The initial
// states come from run.InitialStates, but the solver and its tolerances come from the current
// model options. Files are hashed now, so the digest is of each file as it is when this is called.
// The name, label, pinned flag, program name and budget are left at their defaults here.
RunDescription DescribeRun(const ModelData& md, const RunController& run,
                           const ResultsStore& results, double totalResidual) {
    const RunRecord& rec = run.LastRun();
    RunDescription d;
    d.programVersion = ProgramVersion();
    d.created = IsoUtc(rec.finished);
    d.modelName = md.ModelDef.ModelName;
    d.modelVersion = md.ModelDef.VersionNumber;
    d.parameterFile = {md.ParamFilename, FileSha256(md.ParamFilename)};
    d.driverFile = {md.DriverFilename, FileSha256(md.DriverFilename)};
    if (rec.outputWritten) d.outputFile = md.OutFilename;
    d.start = rec.time_start;
    d.stop = rec.time_stop;
    d.options = rec.options;
    d.solver = SolverName(md.options.Solver.kind);
    d.rtol = md.options.Solver.rtol;
    d.atol = md.options.Solver.atol;
    // Model parameters are indexed from 1 to numparam, and the list keeps that order from index 0.
    for (int i = 1; i <= md.ModelDef.numparam; ++i)
        d.parameters.push_back({md.par[i].symbol, rec.par[i].value});
    for (int i = 1; i <= md.ModelDef.numstate; ++i) {
        const Tstatevariable& s = run.InitialStates[i];
        d.states.push_back({md.stat[i].symbol, s.value, s.HoldConstant, s.Reset});
    }
    d.totalResidual = totalResidual;
    d.ended = rec.ended;
    d.endTime = rec.endTime;
    d.message = rec.message;
    d.context = rec.context;
    // Rows are counted only when the run wrote output; otherwise the count is 0.
    d.rows = rec.outputWritten ? results.FileRows : 0;
    d.statistics = rec.statistics;
    d.wallSeconds = rec.wallSeconds;
    return d;
}

// Keys come out in insertion order. The tolerances and restarts are written only for the stiff
// solver, and balance and budget only when a budget is present. The text is indented by 2 with a
// final newline.
std::string RunDescriptionText(const RunDescription& d) {
    Json j;
    j["format"] = RunDescriptionFormat;
    j["format_version"] = RunDescriptionVersion;
    j["program"] = {{"name", d.programName}, {"version", d.programVersion}};
    j["created"] = d.created;
    j["name"] = d.name;
    j["label"] = d.label;
    j["pinned"] = d.pinned;
    j["model"] = {{"name", d.modelName}, {"version", d.modelVersion}};
    Json files;
    files["parameters"] = FileJson(d.parameterFile);
    files["drivers"] = FileJson(d.driverFile);
    files["output"] = {{"path", d.outputFile ? Json(*d.outputFile) : Json(nullptr)}};
    j["files"] = files;
    j["start"] = d.start;
    j["stop"] = d.stop;
    Json options = Json::object();
    ForEachOption(d.options, [&](const char* name, const auto& value) { options[name] = value; });
    j["options"] = options;
    j["solver"] = {{"name", d.solver}};
    // The solver is recognised by its name, the same test ParseRunDescription uses to require rtol
    // and atol.
    if (d.solver == SolverName(SolverKind::CVODE)) {
        j["solver"]["rtol"] = d.rtol;
        j["solver"]["atol"] = d.atol;
    }
    Json params = Json::array();
    for (const ParameterValue& p : d.parameters)
        params.push_back({{"symbol", p.symbol}, {"value", p.value}});
    j["parameters"] = params;
    Json states = Json::array();
    for (const InitialState& s : d.states)
        states.push_back(
            {{"symbol", s.symbol}, {"value", s.value}, {"hold", s.hold}, {"reset", s.reset}});
    j["states"] = states;
    j["total_residual"] = d.totalResidual;
    j["outcome"] = {{"ended", RunEndText(d.ended)},
                    {"time", d.endTime},
                    {"message", d.message},
                    {"context", d.context},
                    {"rows", d.rows}};
    j["statistics"] = {{"steps", d.statistics.steps},
                       {"rejected_steps", d.statistics.rejected_steps},
                       {"smallest_step", d.statistics.smallest_step},
                       {"smallest_step_time", d.statistics.smallest_step_time},
                       {"derivative_evaluations", d.statistics.derivative_evaluations}};
    if (d.solver == SolverName(SolverKind::CVODE))
        j["statistics"]["restarts"] = d.statistics.restarts;
    j["wall_time_seconds"] = d.wallSeconds;
    if (d.budget) {
        j["balance"] = BalanceJson(*d.budget);
        j["budget"] = BudgetJson(*d.budget);
    }
    return j.dump(2) + "\n";
}

// JSON syntax errors become one refusal naming the source, and a too-large number names its key
// path. The format is checked before anything else. A newer format version is refused and an older
// or equal one is read. Every key is required except outcome.context, statistics.restarts and
// budget; rtol and atol are required only when the solver is CVODE.
RunDescription ParseRunDescription(const std::string& text, const std::string& source) {
    const Reader r(source);
    Json j;
    try {
        j = ParseJsonText(text);
    } catch (const nlohmann::json::parse_error&) {
        // Fail never returns, so j is only used below when parsing succeeded.
        r.Fail("not a run description (not JSON)");
    } catch (const EJsonNumberTooLarge& e) {
        r.Fail(e.Path().empty() ? e.Message() : "\"" + e.Path() + "\": " + e.Message());
    }
    // contains is tested before operator[], so the lookup never inserts a null "format" into j.
    if (!j.is_object() || !j.contains("format") || j["format"] != RunDescriptionFormat)
        r.Fail(std::string("not a run description (\"format\" is not \"") + RunDescriptionFormat +
               "\")");
    // An empty path makes the key itself the full path in messages, for example "format_version".
    const std::int64_t version = r.Integer(j, "", "format_version");
    if (version > RunDescriptionVersion)
        r.Fail("format version " + std::to_string(version) + " is newer than this program reads (" +
               std::to_string(RunDescriptionVersion) + ")");

    RunDescription d;
    const Json& program = r.At(j, "", "program");
    d.programName = r.Text(program, "program", "name");
    d.programVersion = r.Text(program, "program", "version");
    d.created = r.Text(j, "", "created");
    d.name = r.Text(j, "", "name");
    d.label = r.Text(j, "", "label");
    d.pinned = r.Bool(j, "", "pinned");
    const Json& model = r.At(j, "", "model");
    d.modelName = r.Text(model, "model", "name");
    d.modelVersion = r.Text(model, "model", "version");
    const Json& files = r.At(j, "", "files");
    d.parameterFile = ReadFile(r, files, "parameters");
    d.driverFile = ReadFile(r, files, "drivers");
    // files.output must be an object with a "path"; a null path means the run wrote no output
    // file.
    d.outputFile = r.TextOrNull(r.At(files, "files", "output"), "files.output", "path");
    d.start = r.Number(j, "", "start");
    d.stop = r.Number(j, "", "stop");

    const Json& options = r.At(j, "", "options");
    // Fields are read by type: bool, double, and every other type as a JSON integer that must fit
    // in 32 bits before it is cast to the field's type. For example, 3000000000 for ErrorMult is
    // refused as out of range.
    ForEachOption(d.options, [&](const char* name, auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
            value = r.Bool(options, "options", name);
        } else if constexpr (std::is_same_v<T, double>) {
            value = r.Number(options, "options", name);
        } else {
            const std::int64_t v = r.Integer(options, "options", name);
            if (v < INT32_MIN || v > INT32_MAX)
                r.Fail("\"options." + std::string(name) + "\" is out of range");
            value = static_cast<T>(v);
        }
    });
    const Json& solver = r.At(j, "", "solver");
    d.solver = r.Text(solver, "solver", "name");
    if (d.solver == SolverName(SolverKind::CVODE)) {
        d.rtol = r.Number(solver, "solver", "rtol");
        d.atol = r.Number(solver, "solver", "atol");
    }

    const Json& params = r.Array(j, "", "parameters");
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string path = "parameters[" + std::to_string(i) + "]";
        d.parameters.push_back(
            {r.Text(params[i], path, "symbol"), r.Number(params[i], path, "value")});
    }
    const Json& states = r.Array(j, "", "states");
    for (std::size_t i = 0; i < states.size(); ++i) {
        const std::string path = "states[" + std::to_string(i) + "]";
        d.states.push_back({r.Text(states[i], path, "symbol"), r.Number(states[i], path, "value"),
                            r.Bool(states[i], path, "hold"), r.Bool(states[i], path, "reset")});
    }
    d.totalResidual = r.Number(j, "", "total_residual");

    const Json& outcome = r.At(j, "", "outcome");
    const std::string ended = r.Text(outcome, "outcome", "ended");
    bool known = false;
    // RunEndText gives each end its own text, so at most one end matches.
    for (RunEnd end : kEnds)
        if (ended == RunEndText(end)) {
            d.ended = end;
            known = true;
        }
    if (!known) r.Fail("\"outcome.ended\" is not one of the known ends: " + ended);
    d.endTime = r.Number(outcome, "outcome", "time");
    d.message = r.Text(outcome, "outcome", "message");
    // Written since the context line was added; older descriptions have none.
    if (const auto c = outcome.find("context"); c != outcome.end() && c->is_string())
        d.context = c->get<std::string>();
    d.rows = r.Integer(outcome, "outcome", "rows");

    const Json& stats = r.At(j, "", "statistics");
    d.statistics.steps = r.Integer(stats, "statistics", "steps");
    d.statistics.rejected_steps = r.Integer(stats, "statistics", "rejected_steps");
    d.statistics.smallest_step = r.Number(stats, "statistics", "smallest_step");
    d.statistics.smallest_step_time = r.Number(stats, "statistics", "smallest_step_time");
    d.statistics.derivative_evaluations = r.Integer(stats, "statistics", "derivative_evaluations");
    // Written for stiff-solver runs only.
    if (stats.contains("restarts"))
        d.statistics.restarts = r.Integer(stats, "statistics", "restarts");
    d.wallSeconds = r.Number(j, "", "wall_time_seconds");
    // The balance is not read; only the budget is restored.
    if (j.contains("budget")) d.budget = ReadBudget(r, r.At(j, "", "budget"));
    return d;
}

// Commit runs last, so an exception from Create or Write skips it.
void WriteRunDescription(const RunDescription& d, const std::string& fileName) {
    SafeFileWriter writer;
    writer.Create(fileName);
    writer.Write(RunDescriptionText(d));
    writer.Commit();
}

// Each line is rejoined with a newline, and fileName becomes the source named in refusals.
RunDescription ReadRunDescription(const std::string& fileName) {
    TextReader reader;
    reader.Open(fileName);
    std::string text, line;
    while (reader.ReadLine(line)) {
        text += line;
        text += '\n';
    }
    return ParseRunDescription(text, fileName);
}

// Returns an empty name and writes nothing when the last run wrote no output; otherwise it returns
// the sidecar's name. The budget, when given, is copied into the description.
std::string WriteRunSidecar(const ModelData& md, const RunController& run,
                            const ResultsStore& results, double totalResidual,
                            const PeriodBudget* budget) {
    if (!run.LastRun().outputWritten) return {};
    const std::string name = SidecarName(md.OutFilename);
    RunDescription d = DescribeRun(md, run, results, totalResidual);
    if (budget) d.budget = *budget;
    WriteRunDescription(d, name);
    return name;
}

// Every check, on the solver name, the model name and version, the counts, the symbols by position
// and the run set-up, comes before the first change to md, so a refused description leaves the
// model data as it was.
void ApplyRunDescription(const RunDescription& d, ModelData& md) {
    SolverOptions solver;
    if (d.solver == SolverName(SolverKind::CVODE)) {
        solver = {SolverKind::CVODE, d.rtol, d.atol};
    } else if (d.solver != SolverName(SolverKind::RK4)) {
        throw Exception("The run description's solver \"" + d.solver +
                        "\" is not one this program has.");
    }
    if (d.modelName != md.ModelDef.ModelName || d.modelVersion != md.ModelDef.VersionNumber)
        throw Exception("The run description is of the model " + d.modelName + " " +
                        d.modelVersion + ", not of " + md.ModelDef.ModelName + " " +
                        md.ModelDef.VersionNumber + ".");
    const int numparam = md.ModelDef.numparam;
    const int numstate = md.ModelDef.numstate;
    if (static_cast<int>(d.parameters.size()) != numparam)
        throw Exception("The run description has " + std::to_string(d.parameters.size()) +
                        " parameters; the model has " + std::to_string(numparam) + ".");
    if (static_cast<int>(d.states.size()) != numstate)
        throw Exception("The run description has " + std::to_string(d.states.size()) +
                        " states; the model has " + std::to_string(numstate) + ".");
    // Description lists start at 0 and model arrays at 1, so entry i - 1 is matched with model
    // item i.
    for (int i = 1; i <= numparam; ++i)
        if (d.parameters[i - 1].symbol != md.par[i].symbol)
            throw Exception("Parameter " + std::to_string(i) + " of the run description is " +
                            d.parameters[i - 1].symbol + "; the model's is " + md.par[i].symbol +
                            ".");
    for (int i = 1; i <= numstate; ++i)
        if (d.states[i - 1].symbol != md.stat[i].symbol)
            throw Exception("State " + std::to_string(i) + " of the run description is " +
                            d.states[i - 1].symbol + "; the model's is " + md.stat[i].symbol + ".");

    // An edited description is checked as the command line's flags are.
    if (const RunSetupFault f = CheckRunSetup(d.options, solver, d.start, d.stop)) {
        const std::string key = std::string("\"") + DescriptionKey(f.item) + "\"";
        throw Exception(f.rule.empty()
                            ? "The run description's " + key + " is refused: " + f.message
                            : "The run description's " + key + " " + f.rule + ".");
    }

    for (int i = 1; i <= numparam; ++i) md.par[i].value = d.parameters[i - 1].value;
    for (int i = 1; i <= numstate; ++i) {
        md.stat[i].value = d.states[i - 1].value;
        md.stat[i].HoldConstant = d.states[i - 1].hold;
        md.stat[i].Reset = d.states[i - 1].reset;
    }
    md.options.RunOptions = d.options;
    md.options.Solver = solver;
    md.time_start = d.start;
    md.time_stop = d.stop;
    // The calendar time restarts at the description's start time.
    md.caltime = d.start;
    md.ParamFilename = d.parameterFile.path;
    md.DriverFilename = d.driverFile.path;
    // A null output path leaves the output file name empty.
    md.OutFilename = d.outputFile.value_or(std::string());
}

}  // namespace simvane
