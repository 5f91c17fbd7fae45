/*
 * Captures what each run was made from and keeps copies of finished runs' results in a list,
 * oldest first. SetupOf reads the set-up from the model data, and Add numbers the new run, labels
 * it with DifferenceLabel against the set-up of the run kept last, copies its results and then
 * trims the list with DropBeyondLimit. The label helpers append "what old → new" entries in a
 * fixed order, joined by "; ". Add and Pin trim the list; Rename, Remove and Export do not.
 */
#include "runlibrary.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "modeldata.h"

namespace simvane {

namespace {

// The shortest text that reads back to the value: 0.45, not 0.45000000000000001.
std::string Text(double v) {
    char buf[32];
    // With no precision argument, to_chars picks the shortest form that reads back exactly; if it
    // fails, the result is an empty string.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string FileName(const std::string& path) {
    // Keeps only the last path component, e.g. "runs/a.par" gives "a.par", so only the names of
    // two files are compared and their folders are not.
    return std::filesystem::path(path).filename().string();
}

// Adds "what old → new" to the label when the values differ.
void Changed(std::string& label, const std::string& what, const std::string& was,
             const std::string& is) {
    // Equal texts add nothing, so the label stays empty when nothing differs; the separator goes
    // in only before the second and later entries.
    if (was == is) return;
    if (!label.empty()) label += "; ";
    label += what + " " + was + " \u2192 " + is;
}

void ChangedValue(std::string& label, const std::string& what, double was, double is) {
    if (was == is) return;  // also -0 against 0, which read back the same
    Changed(label, what, Text(was), Text(is));
}

void ChangedValues(std::string& label, const std::vector<std::pair<std::string, double>>& was,
                   const std::vector<std::pair<std::string, double>>& is) {
    // Walks `is` in its own order and takes the first entry of `was` with the same symbol; a
    // symbol found on only one side adds nothing.
    for (const auto& entry : is) {
        const std::string& symbol = entry.first;
        const auto it =
            std::find_if(was.begin(), was.end(), [&](const auto& p) { return p.first == symbol; });
        if (it != was.end()) ChangedValue(label, symbol, it->second, entry.second);
    }
}

void ChangedFlag(std::string& label, const std::string& what, bool was, bool is) {
    // Flags read as "on" or "off", e.g. "RunToSS off → on".
    Changed(label, what, was ? "on" : "off", is ? "on" : "off");
}

}  // namespace

RunSetup SetupOf(const ModelData& md) {
    RunSetup s;
    s.parameterFile = md.ParamFilename;
    s.driverFile = md.DriverFilename;
    s.start = md.time_start;
    s.stop = md.time_stop;
    s.options = md.options.RunOptions;
    // The tables are read from index 1 up to their counts in ModelDef, so entry 0 is never kept.
    for (int i = 1; i <= md.ModelDef.numparam; ++i)
        s.parameters.emplace_back(md.par[i].symbol, md.par[i].value);
    for (int i = 1; i <= md.ModelDef.numstate; ++i)
        s.states.emplace_back(md.stat[i].symbol, md.stat[i].value);
    return s;
}

std::string DifferenceLabel(const RunSetup& before, const RunSetup& now) {
    std::string label;
    ChangedValues(label, before.parameters, now.parameters);
    ChangedValues(label, before.states, now.states);
    ChangedValue(label, "start", before.start, now.start);
    ChangedValue(label, "stop", before.stop, now.stop);
    const TRunOptions& a = before.options;
    const TRunOptions& b = now.options;
    ChangedFlag(label, "NormalRun", a.NormalRun, b.NormalRun);
    ChangedValue(label, "Time_step", a.Time_step, b.Time_step);
    ChangedValue(label, "DiscreteStep", a.DiscreteStep, b.DiscreteStep);
    ChangedFlag(label, "RepeatDrivers", a.RepeatDrivers, b.RepeatDrivers);
    ChangedValue(label, "RepeatDriveTime", a.RepeatDriveTime, b.RepeatDriveTime);
    ChangedFlag(label, "ResetStates", a.ResetStates, b.ResetStates);
    ChangedValue(label, "ResetStateTime", a.ResetStateTime, b.ResetStateTime);
    ChangedFlag(label, "RunToSS", a.RunToSS, b.RunToSS);
    ChangedValue(label, "SSCriteria", a.SSCriteria, b.SSCriteria);
    ChangedValue(label, "SSTime", a.SSTime, b.SSTime);
    ChangedFlag(label, "HoldStatesConstant", a.HoldStatesConstant, b.HoldStatesConstant);
    ChangedValue(label, "OutputStep", a.OutputStep, b.OutputStep);
    ChangedValue(label, "OutputOffset", a.OutputOffset, b.OutputOffset);
    ChangedFlag(label, "OutputEORonly", a.OutputEORonly, b.OutputEORonly);
    ChangedFlag(label, "OutputAnnually", a.OutputAnnually, b.OutputAnnually);
    ChangedValue(label, "OutputAnnuallyDay", a.OutputAnnuallyDay, b.OutputAnnuallyDay);
    ChangedFlag(label, "OutputFile", a.OutputFile, b.OutputFile);
    ChangedValue(label, "WriteEvery", a.WriteEvery, b.WriteEvery);
    ChangedValue(label, "ErrorMult", a.ErrorMult, b.ErrorMult);
    // Compared by name only: the same file name in another folder counts as no change.
    Changed(label, "parameters", FileName(before.parameterFile), FileName(now.parameterFile));
    Changed(label, "drivers", FileName(before.driverFile), FileName(now.driverFile));
    return label;
}

// Counts only the data cells at 8 bytes each, with the header rows left out; e.g. 1000 rows of 91
// columns give 728000 bytes.
std::size_t KeptRun::Bytes() const {
    return static_cast<std::size_t>(results.DataRows()) *
           static_cast<std::size_t>(results.ColCount()) * sizeof(double);
}

KeptRun& RunLibrary::Add(RunSetup setup, const ResultsStore& results, std::string finished) {
    auto run = std::make_unique<KeptRun>();
    // next_ only grows, so a number is never given twice, even after Remove.
    run->number = next_++;
    run->name = "Run " + std::to_string(run->number);
    run->finished = std::move(finished);
    // The first run kept has an empty label.
    if (!runs_.empty()) run->label = DifferenceLabel(runs_.back()->setup, setup);
    run->setup = std::move(setup);
    run->results = results;
    // The copy is no run in progress: an export writes a whole file.
    run->results.FirstWrite = true;
    runs_.push_back(std::move(run));
    // The reference stays valid because DropBeyondLimit never erases the last element.
    KeptRun& added = *runs_.back();
    DropBeyondLimit();
    return added;
}

KeptRun* RunLibrary::Find(int number) {
    for (const auto& run : runs_)
        if (run->number == number) return run.get();
    return nullptr;
}

const KeptRun* RunLibrary::Find(int number) const {
    return const_cast<RunLibrary*>(this)->Find(number);
}

bool RunLibrary::Rename(int number, const std::string& name) {
    KeptRun* run = Find(number);
    if (run == nullptr || name.empty()) return false;
    run->name = name;
    return true;
}

bool RunLibrary::Pin(int number, bool pinned) {
    KeptRun* run = Find(number);
    if (run == nullptr) return false;
    run->pinned = pinned;
    DropBeyondLimit();
    return true;
}

bool RunLibrary::Remove(int number) {
    const auto it = std::find_if(runs_.begin(), runs_.end(),
                                 [&](const auto& run) { return run->number == number; });
    if (it == runs_.end()) return false;
    // Removing a run leaves the other runs' numbers and labels as they are.
    runs_.erase(it);
    return true;
}

bool RunLibrary::Export(int number, const std::string& fileName) {
    KeptRun* run = Find(number);
    if (run == nullptr) return false;
    // A fresh ModelData carries only the file name to the writer.
    ModelData md;
    md.OutFilename = fileName;
    run->results.WriteOutputFromMem(md);
    return true;
}

void RunLibrary::DropBeyondLimit() {
    std::size_t unpinned = 0, bytes = 0;
    for (const auto& run : runs_) {
        if (!run->pinned) ++unpinned;
        bytes += run->Bytes();
    }
    // Oldest first, never the newest run: the one just kept.
    for (auto it = runs_.begin(); it + 1 < runs_.end();) {
        // Stops as soon as both limits hold. E.g. with 21 unpinned runs and few bytes, only the
        // oldest unpinned run goes. Pinned runs are stepped over, and `it + 1 < runs_.end()` keeps
        // the newest run.
        if (unpinned <= KeepUnpinned && bytes <= memoryCap_) break;
        if ((*it)->pinned) {
            ++it;
            continue;
        }
        bytes -= (*it)->Bytes();
        // erase returns the next run, so the loop goes on without advancing.
        it = runs_.erase(it);
        --unpinned;
    }
}

}  // namespace simvane
