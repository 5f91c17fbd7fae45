#include "runlibrary.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "fileio.h"
#include "modeldata.h"
#include "runoptions.h"

namespace simvane {

namespace {

// The shortest text that reads back to the value: 0.45, not 0.45000000000000001.
std::string Text(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

namespace fs = std::filesystem;

// A stored run's files are "run-N.out" and "run-N.out.json": names of the
// program's own, whatever the run is called.
std::string StoredName(int number) {
    return "run-" + std::to_string(number) + ".out";
}

// N of "run-N.out" or "run-N.out.json"; none for any other name.
std::optional<int> StoredNumber(const std::string& name, bool& sidecar) {
    const std::string prefix = "run-";
    std::string rest = name;
    sidecar = rest.size() > 5 && rest.compare(rest.size() - 5, 5, ".json") == 0;
    if (sidecar) rest.resize(rest.size() - 5);
    if (rest.size() <= prefix.size() + 4 || rest.compare(0, prefix.size(), prefix) != 0 ||
        rest.compare(rest.size() - 4, 4, ".out") != 0)
        return std::nullopt;
    const char* first = rest.data() + prefix.size();
    const char* last = rest.data() + rest.size() - 4;
    int number = 0;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last || number < 1 || *first == '0') return std::nullopt;
    return number;
}

// Reads an output file's rows as the results store of md's layout holds them.
std::shared_ptr<const ResultsStore> ReadRows(const std::string& file, const ModelData& md) {
    auto results = std::make_shared<ResultsStore>();
    results->Layout(md);
    results->LoadOutputFile(md, file);
    return results;
}

std::string DefaultName(int number) {
    return "Run " + std::to_string(number);
}

// Copies `from` as a new file `to` that replaces an old one only when complete.
void CopyWholeFile(const std::string& from, const std::string& to) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(std::fopen(from.c_str(), "rb"),
                                                           &std::fclose);
    if (!source) throw EInOutError(from + " could not be read");
    SafeFileWriter writer;
    writer.Create(to);
    std::vector<char> buffer(std::size_t{1} << 20);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), source.get())) > 0)
        writer.Write(buffer.data(), n);
    if (std::ferror(source.get())) throw EInOutError(from + " could not be read");
    writer.Commit();
}

void RemoveFile(const std::string& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw EInOutError(file + " could not be removed: " + ec.message());
}

// Adds "what old → new" to the label when the values differ.
void Changed(std::string& label, const std::string& what, const std::string& was,
             const std::string& is) {
    if (was == is) return;
    if (!label.empty()) label += "; ";
    label += what + " " + was + " \u2192 " + is;
}

void ChangedValue(std::string& label, const std::string& what, double was, double is) {
    if (was == is) return;  // also -0 against 0, which read back the same
    Changed(label, what, Text(was), Text(is));
}

// The values of `is` that differ from those of `was` under the same symbol.
template <class Entry>
void ChangedValues(std::string& label, const std::vector<Entry>& was,
                   const std::vector<Entry>& is) {
    for (const Entry& entry : is) {
        const auto it = std::find_if(was.begin(), was.end(),
                                     [&](const Entry& e) { return e.symbol == entry.symbol; });
        if (it != was.end()) ChangedValue(label, entry.symbol, it->value, entry.value);
    }
}

void ChangedFlag(std::string& label, const std::string& what, bool was, bool is) {
    Changed(label, what, was ? "on" : "off", is ? "on" : "off");
}

}  // namespace

std::string DifferenceLabel(const RunDescription& before, const RunDescription& now,
                            const std::string& continuedFrom) {
    std::string label;
    // Where a run continues matters more than the 17 states it moved.
    if (!continuedFrom.empty()) label = "continued from " + continuedFrom;
    ChangedValues(label, before.parameters, now.parameters);
    if (continuedFrom.empty()) ChangedValues(label, before.states, now.states);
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
    ChangedFlag(label, "AppendOutputFile", a.AppendOutputFile, b.AppendOutputFile);
    ChangedFlag(label, "OutputFile", a.OutputFile, b.OutputFile);
    ChangedValue(label, "WriteEvery", a.WriteEvery, b.WriteEvery);
    ChangedValue(label, "ErrorMult", a.ErrorMult, b.ErrorMult);
    Changed(label, "solver", before.solver, now.solver);
    // The tolerances are CVODE's; RK4 leaves them unused.
    const std::string cvode = SolverName(SolverKind::CVODE);
    if (before.solver == cvode && now.solver == cvode) {
        ChangedValue(label, "rtol", before.rtol, now.rtol);
        ChangedValue(label, "atol", before.atol, now.atol);
    }
    Changed(label, "parameters", FileName(before.parameterFile.path),
            FileName(now.parameterFile.path));
    Changed(label, "drivers", FileName(before.driverFile.path), FileName(now.driverFile.path));
    // A run without an output file says so by its OutputFile option.
    if (before.outputFile && now.outputFile)
        Changed(label, "output", FileName(*before.outputFile), FileName(*now.outputFile));
    return label;
}

std::string RunFolderOf(const std::string& paramFile) {
    return paramFile.empty() ? std::string() : paramFile + ".runs";
}

std::size_t KeptRun::Bytes() const {
    if (!results) return 0;
    return static_cast<std::size_t>(results->DataRows()) *
           static_cast<std::size_t>(results->ColCount()) * sizeof(double);
}

std::vector<std::string> RunLibrary::Open(const std::string& folder, const ModelData& md) {
    runs_.clear();
    next_ = 1;
    folder_ = folder;
    std::vector<std::string> skipped;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return skipped;

    // Each number with its output file and its description, as found.
    struct Found {
        bool output = false;
        bool sidecar = false;
    };
    std::map<int, Found> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        bool sidecar = false;
        const auto number = StoredNumber(it->path().filename().string(), sidecar);
        if (!number) continue;
        next_ = std::max(next_, *number + 1);
        (sidecar ? found[*number].sidecar : found[*number].output) = true;
    }
    if (ec) {
        skipped.push_back(folder + ": " + ec.message());
        return skipped;
    }
    for (const auto& [number, files] : found) {
        const std::string file = (fs::path(folder) / StoredName(number)).string();
        if (!files.sidecar) {
            skipped.push_back(file + ": its description " + SidecarName(file) + " is missing");
            continue;
        }
        if (!files.output) {
            skipped.push_back(SidecarName(file) + ": its output file " + file + " is missing");
            continue;
        }
        try {
            auto run = std::make_unique<KeptRun>();
            run->number = number;
            run->description = ReadRunDescription(SidecarName(file));
            // A description from elsewhere (a run's own sidecar) has no name.
            if (run->description.name.empty()) run->description.name = DefaultName(number);
            run->file = file;
            runs_.push_back(std::move(run));
        } catch (const std::exception& e) {
            // The reader names the file in what it refuses, but not in every error.
            std::string message = e.what();
            if (message.rfind(SidecarName(file), 0) != 0)
                message = SidecarName(file) + ": " + message;
            skipped.push_back(std::move(message));
        }
    }
    // The rows, newest first, while they fit; an output that cannot be read
    // is skipped like its description. Older runs are read back when asked for.
    std::size_t bytes = 0;
    bool full = false;
    for (auto it = runs_.end(); it != runs_.begin();) {
        --it;
        KeptRun& run = **it;
        try {
            if (full) {
                if (!fs::is_regular_file(run.file, ec)) throw EInOutError("not a readable file");
                continue;
            }
            run.results = ReadRows(run.file, md);
            bytes += run.Bytes();
            if (bytes > memoryCap_ && it + 1 != runs_.end()) {
                bytes -= run.Bytes();
                run.results.reset();
                full = true;
            }
        } catch (const std::exception& e) {
            skipped.push_back(run.file + ": " + e.what());
            it = runs_.erase(it);
        }
    }
    return skipped;
}

KeptRun& RunLibrary::Add(RunDescription description, const ResultsStore& results,
                         std::string* storeFailure, const std::string& writtenAs,
                         std::vector<double> endStates) {
    auto run = std::make_unique<KeptRun>();
    run->number = next_++;
    run->description = std::move(description);
    run->endStates = std::move(endStates);
    RunDescription& d = run->description;
    if (d.name.empty()) d.name = DefaultName(run->number);
    d.pinned = false;
    // A run whose set-up is unknown (a loaded file without its description)
    // has nothing to compare.
    d.label.clear();
    if (!runs_.empty()) {
        const RunDescription& before = runs_.back()->description;
        if (!before.parameters.empty() && !d.parameters.empty())
            d.label = DifferenceLabel(before, d, ContinuedFrom(d));
    }
    auto rows = std::make_shared<ResultsStore>(results);
    // The copy is no run in progress: a write makes a whole file.
    rows->FirstWrite = true;
    if (!folder_.empty()) {
        try {
            Store(*run, *rows, writtenAs);
        } catch (const std::exception& e) {
            if (storeFailure != nullptr) *storeFailure = e.what();
        }
    }
    run->results = std::move(rows);
    runs_.push_back(std::move(run));
    KeptRun& added = *runs_.back();
    DropBeyondLimit(&added);
    return added;
}

std::string RunLibrary::ContinuedFrom(const RunDescription& d) const {
    if (d.states.empty()) return {};
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
        const std::vector<double>& end = (*it)->endStates;
        // Exactly the values it ended with: a run started from them took them as they were.
        if (end.size() == d.states.size() &&
            std::equal(end.begin(), end.end(), d.states.begin(),
                       [](double e, const InitialState& s) { return e == s.value; }))
            return (*it)->description.name;
    }
    return {};
}

void RunLibrary::Store(KeptRun& run, ResultsStore& results, const std::string& writtenAs) {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec) && !fs::create_directory(folder_, ec) && ec)
        throw EInOutError("The run folder " + folder_ + " could not be made: " + ec.message());
    const std::string file = (fs::path(folder_) / StoredName(run.number)).string();
    bool copied = false;
    if (!writtenAs.empty()) {
        // Copying a file is much quicker than making its number texts again;
        // a file that cannot be read is written from the rows instead.
        try {
            CopyWholeFile(writtenAs, file);
            copied = true;
        } catch (const std::exception&) {
        }
    }
    if (!copied) {
        ModelData md;
        md.OutFilename = file;
        results.WriteOutputFromMem(md);
    }
    try {
        WriteRunDescription(run.description, SidecarName(file));
    } catch (...) {
        fs::remove(file, ec);
        throw;
    }
    run.file = file;
}

KeptRun* RunLibrary::Find(int number) {
    for (const auto& run : runs_)
        if (run->number == number) return run.get();
    return nullptr;
}

const KeptRun* RunLibrary::Find(int number) const {
    return const_cast<RunLibrary*>(this)->Find(number);
}

std::shared_ptr<const ResultsStore> RunLibrary::Results(int number, const ModelData& md) {
    KeptRun* run = Find(number);
    if (run == nullptr) return nullptr;
    if (!run->results) {
        run->results = ReadRows(run->file, md);
        DropBeyondLimit(run);
    }
    return run->results;
}

void RunLibrary::WriteDescription(const KeptRun& run, const RunDescription& description) {
    if (!run.file.empty()) WriteRunDescription(description, SidecarName(run.file));
}

bool RunLibrary::Rename(int number, const std::string& name) {
    KeptRun* run = Find(number);
    if (run == nullptr || name.empty()) return false;
    RunDescription renamed = run->description;
    renamed.name = name;
    WriteDescription(*run, renamed);
    run->description = std::move(renamed);
    return true;
}

bool RunLibrary::Pin(int number, bool pinned) {
    KeptRun* run = Find(number);
    if (run == nullptr) return false;
    RunDescription changed = run->description;
    changed.pinned = pinned;
    WriteDescription(*run, changed);
    run->description = std::move(changed);
    DropBeyondLimit(nullptr);
    return true;
}

bool RunLibrary::Remove(int number) {
    const auto it = std::find_if(runs_.begin(), runs_.end(),
                                 [&](const auto& run) { return run->number == number; });
    if (it == runs_.end()) return false;
    // The description last: without it the output alone is never listed as a run.
    if (!(*it)->file.empty()) {
        RemoveFile((*it)->file);
        RemoveFile(SidecarName((*it)->file));
    }
    runs_.erase(it);
    return true;
}

bool RunLibrary::Export(int number, const std::string& fileName, const ModelData& md) {
    const std::shared_ptr<const ResultsStore> results = Results(number, md);
    if (!results) return false;
    ModelData target;
    target.OutFilename = fileName;
    ResultsStore(*results).WriteOutputFromMem(target);
    return true;
}

RunLibrary::RunList::iterator RunLibrary::Forget(RunList::iterator it) {
    // Dropped beyond the limit: its files go too, so it is not listed again.
    // A file that stays is listed again next time, which loses nothing.
    if (!(*it)->file.empty()) {
        std::error_code ec;
        fs::remove((*it)->file, ec);
        fs::remove(SidecarName((*it)->file), ec);
    }
    return runs_.erase(it);
}

void RunLibrary::DropBeyondLimit(const KeptRun* keep) {
    std::size_t unpinned = 0, bytes = 0;
    for (const auto& run : runs_) {
        if (!run->description.pinned) ++unpinned;
        bytes += run->Bytes();
    }
    // Oldest first, never the run just kept or read back.
    for (auto it = runs_.begin(); it != runs_.end() && unpinned > KeepUnpinned;) {
        if ((*it)->description.pinned || it->get() == keep || it + 1 == runs_.end()) {
            ++it;
            continue;
        }
        bytes -= (*it)->Bytes();
        it = Forget(it);
        --unpinned;
    }
    for (auto it = runs_.begin(); it != runs_.end() && bytes > memoryCap_;) {
        KeptRun& run = **it;
        if (it->get() == keep || !run.results) {
            ++it;
            continue;
        }
        if (!run.file.empty()) {
            bytes -= run.Bytes();
            run.results.reset();  // read back from its file when asked for
            ++it;
        } else if (!run.description.pinned && it + 1 != runs_.end()) {
            bytes -= run.Bytes();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace simvane
