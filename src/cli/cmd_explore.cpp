// explore: the variants of a study plan, run on every core of this machine
// and, started by an MPI launcher, on every process of that job.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_common.h"
#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "runfiles.h"
#include "study.h"
#include "studyplan.h"

namespace simvane::cli {

namespace {

// Holds the raw flag values. Each optional string stays empty when its flag is not given, and
// SetUp is what turns these strings into checked values or refuses them.
struct ExploreArgs {
    RunSetupFlags setup{false};  // the run options come from the plan
    SetFlags sets;
    std::optional<std::string> plan, out, jobs, seed;
};

// A study's progress on standard error, as a bar when it is a terminal; a
// SIGINT or SIGTERM stops the study as the desktop program's Cancel stops a run.
class StudyProgress : public BatchObserver {
public:
    // Explore passes true only on the root process when standard error is a terminal. Otherwise
    // Progress prints nothing, but StopRequested still answers.
    explicit StudyProgress(bool bar) : bar_(bar) {}

    // Draws a 30-cell bar with the counts, the failures and the time left. It starts with '\r', so
    // each call overwrites the previous line in place. For example, 7 of 20 runs gives 7*30/20,
    // which is 10 filled cells.
    void Progress(const BatchProgress& p) override {
        if (!bar_) return;
        const int width = 30;
        // An empty study (total 0) shows a full bar and never divides by zero.
        const int filled = p.total == 0 ? width : static_cast<int>(p.finished * width / p.total);
        std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(width - filled), ' ') + "] " +
                           std::to_string(p.finished) + "/" + std::to_string(p.total) + " runs";
        if (p.failed) line += ", " + std::to_string(p.failed) + " failed";
        // A non-finite estimate means there is no estimate yet, and nothing is shown. The time
        // left is also dropped once every run has finished.
        if (std::isfinite(p.secondsLeft) && p.finished < p.total)
            line += ", about " + DurationText(p.secondsLeft) + " left";
        // Blanks over the end of a longer line before.
        const std::size_t length = line.size();
        // Example: a line of 60 characters followed by one of 52 gets 8 blanks. last_ keeps the
        // unpadded length, 52.
        if (length < last_) line.append(last_ - length, ' ');
        last_ = length;
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    // The batch engine polls this. It turns a caught SIGINT or SIGTERM into a stop of the study.
    bool StopRequested() override { return CancelOnSignals::Requested(); }
    // Ends the bar line so that the summary printed afterwards starts on a fresh line. Nothing is
    // printed if no bar was ever drawn.
    void Finish() {
        if (bar_ && last_ > 0) std::fputc('\n', stderr);
    }

private:
    bool bar_;
    // Length of the last line written, before padding. It is 0 until the first Progress call.
    std::size_t last_ = 0;
};

// The whole text must parse as an unsigned decimal. An empty string, a sign, trailing characters
// such as "42x", and values too large for 64 bits all throw UsageError.
std::uint64_t Seed(const std::string& text) {
    std::uint64_t seed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw UsageError("--seed must be a whole number from 0 to 18446744073709551615");
    return seed;
}

// Parses the same way as Seed, but only 1 to 9999 is accepted. For example, "0" and "10000" are
// both refused.
int Jobs(const std::string& text) {
    int jobs = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || jobs < 1 ||
        jobs > 9999)
        throw UsageError("--jobs must be a whole number from 1 to 9999");
    return jobs;
}

// State built by SetUp and read by the run and the writing in Explore. The indices name is derived
// from out.
struct Study {
    ModelData md;
    StudyPlan plan;
    BatchSettings settings;
    std::string out, indices;
};

// Everything that can be refused, before anything runs.
void SetUp(const ExploreArgs& a, Study& s, bool writes) {
    ModelData& md = s.md;
    InitCommandModelData(md);
    const std::string& planFile = Need(a.plan, "--plan");
    s.out = Need(a.out, "--out");
    s.indices = IndicesFileName(s.out);
    // Without --jobs, the threads setting keeps its default.
    if (a.jobs) s.settings.threads = Jobs(*a.jobs);

    a.setup.ApplyTo(md);
    a.sets.ApplyTo(md);
    if (!FileExists(md.DriverFilename)) throw std::runtime_error(msg::DriverMissing);
    // CancelOnSignals::Requested is handed over as the reader's stop check.
    s.plan = ReadStudyPlanFile(planFile, md, CancelOnSignals::Requested);
    // A --seed value replaces the plan's own seed. This only works because it comes after the plan
    // is read.
    if (a.seed) s.plan.seed = Seed(*a.seed);
    ApplyPlanRunOptions(s.plan, md);
    // The output times are checked only after the plan's run options have been applied to md. That
    // way they are compared with the start and stop that md then holds.
    CheckOutputTimes(s.plan, md.time_start, md.time_stop);

    // Processes that do not write the files skip every file and disk check.
    if (!writes) return;
    // The indices file beside the table is written, or removed as stale.
    std::vector<CommandFile> inputs = RunInputs(md);
    inputs.push_back({"study plan", planFile});
    CheckWrittenFiles({{"results file", s.out}, {"indices file", s.indices, "results file"}},
                      inputs);
    CheckCanWrite("results file", s.out);
    // The table estimate is counted together with the indices estimate when the plan has indices,
    // so one free-space check covers both files.
    std::uintmax_t bytes = EstimatedStudyTableSize(s.plan);
    if (HasIndices(s.plan)) {
        CheckCanWrite("indices file", s.indices);
        bytes += EstimatedIndicesSize(s.plan);
    }
    CheckFreeSpace("The results file \"" + s.out + "\"" +
                       (HasIndices(s.plan) ? " and its indices file need about " : " needs about "),
                   bytes, s.out, "Study not started.");
}

// Writes one result file; a failure names it.
template <class Write>
void WriteResultFile(const char* role, const std::string& fileName, Write write) {
    // Only the program's own Exception type is rewrapped, with the file's role and name. Other
    // exceptions pass through unchanged.
    try {
        write();
    } catch (const Exception& e) {
        throw std::runtime_error("Cannot write the " + std::string(role) + " \"" + fileName +
                                 "\": " + e.Message());
    }
}

// The order matters. First a launcher is refused when there is no MPI, then every rank runs SetUp,
// then all ranks agree to go on, then the study runs across the group. Only the root writes the
// files and prints the report.
int Explore(const ExploreArgs& a) {
    // Each of the launcher's processes would run the whole study alone.
    RefuseLauncherWithoutMpi("a study");
    // Lives for the whole command. Its static Requested is the stop check that the plan reader and
    // the progress observer poll.
    CancelOnSignals cancel;
    ProcessGroup group(MpiUse::WhenLaunched);
    auto s = std::make_unique<Study>();
    // Every rank sets up alike; the lowest that cannot reports why, and all stop.
    std::exception_ptr error;
    // A refusal is caught, not thrown, so this rank still takes part in StopUnlessAllReady. That
    // call returns an exit status unless every rank is ready.
    try {
        SetUp(a, *s, group.IsRoot());
    } catch (...) {
        error = std::current_exception();
    }
    if (const std::optional<int> status = StopUnlessAllReady(group, error)) return *status;

    StudyProgress progress(group.IsRoot() && isatty(STDERR_FILENO) != 0);
    // The group is passed in so the variants can be spread over its processes. Every rank calls
    // this.
    const StudyResult result = RunStudy(s->plan, s->md, progress, s->settings, group);
    // Closes the bar line before the root writes its report.
    progress.Finish();
    // Non-root ranks exit here without writing anything. Their status still reflects a stop.
    if (!group.IsRoot()) return result.runs.stopped ? ExitCancelled : ExitOk;

    // The table is written even for a stopped study. Rows that were not run are marked as such.
    WriteResultFile("results file", s->out, [&] {
        WriteStudyTable(s->out, s->plan, Variants(result.design), result.runs);
    });
    if (result.morris)
        WriteResultFile("indices file", s->indices,
                        [&] { WriteMorrisIndices(s->indices, s->plan, *result.morris); });
    if (result.sobol)
        WriteResultFile("indices file", s->indices,
                        [&] { WriteSobolIndices(s->indices, s->plan, *result.sobol); });
    // Indices beside the new table that belong to an earlier study would pass for its own.
    bool removedStale = false;
    // This path applies when this study produced no indices, whether because of its method or
    // because it was cancelled. A failed removal is reported through ec instead of an exception,
    // and is then turned into an error of its own.
    if (!result.morris && !result.sobol && FileExists(s->indices)) {
        std::error_code ec;
        removedStale = std::filesystem::remove(s->indices, ec);
        if (ec)
            throw std::runtime_error("Cannot remove \"" + s->indices +
                                     "\", the indices file of an earlier study, which does not "
                                     "belong to the new results.");
    }

    const BatchResult& runs = result.runs;
    // Example: 100 runs with 90 done and 4 failed. If the study was stopped, the report adds "6
    // not run".
    const std::size_t total = runs.status.size(), done = runs.Count(JobStatus::Done),
                      failed = runs.Count(JobStatus::Failed);
    std::cerr << total << " runs: " << done << " done, " << failed << " failed";
    if (runs.stopped) std::cerr << ", " << total - done - failed << " not run";
    std::cerr << ". Wrote " << s->out;
    if (result.morris || result.sobol) std::cerr << " and " << s->indices;
    std::cerr << ".\n";
    if (removedStale)
        std::cerr << "Removed " << s->indices << ", which held the indices of an earlier study.\n";
    // A cancelled study still writes its table first, then exits with ExitCancelled.
    if (runs.stopped) {
        std::cerr << "Study cancelled";
        if (HasIndices(s->plan)) std::cerr << "; no indices written";
        std::cerr << ".\n";
        return ExitCancelled;
    }
    return ExitOk;
}

// The arguments live in a shared_ptr captured by the returned action. This keeps them alive after
// AddExplore returns, so CLI11 can fill them during parsing before the action runs.
CommandAction AddExplore(CLI::App& sub) {
    auto a = std::make_shared<ExploreArgs>();
    a->setup.AddTo(sub);
    a->sets.AddTo(sub);
    AddValueFlag(sub, "--plan", a->plan, "PLAN.json", "the study plan");
    AddValueFlag(sub, "--out", a->out, "RESULTS.csv", "the results table");
    AddValueFlag(sub, "--jobs", a->jobs, "N", "worker threads per process (default: one per core)");
    AddValueFlag(sub, "--seed", a->seed, "K", "seed of the random designs, in place of the plan's");
    sub.footer(
        "Runs every variant of the plan (JSON: the method, the parameters and initial states\n"
        "it varies, the outputs it keeps and the run options) from the set-up given, on one\n"
        "thread per core, and writes RESULTS.csv: one line per variant with its values, its\n"
        "outputs and whether it ran, failed (with the message) or was not run. Morris and Sobol\n"
        "studies also write their indices to RESULTS.indices.csv; other studies, and cancelled\n"
        "ones, remove an earlier one. The plan, every option, the files and the room on their\n"
        "disk are checked before anything runs. Started by mpirun, the variants are spread over\n"
        "its processes and the first writes the files, the same bytes as one process writes.");
    return [a] { return Explore(*a); };
}

// A namespace-scope object whose initialiser hands the command name, its summary and AddExplore to
// CommandRegistration.
const CommandRegistration registration{
    "explore", "run the variants of a study plan on every core, or over MPI processes", AddExplore};

}  // namespace

}  // namespace simvane::cli
