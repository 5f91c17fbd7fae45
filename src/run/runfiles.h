// The files a run or a command writes, checked before anything runs: that
// they can be written, that their disk has room, and that none of them is
// one of the inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace simvane {

struct ModelData;
class ResultsStore;

// Refuses, before anything runs, a file that a command could not write:
// "Cannot write the <role> "<name>": <reason>".
void CheckCanWrite(const std::string& role, const std::string& fileName);

// Refuses, before anything runs, a file of `bytes` that its disk has no room
// for: `needs` + "812.4 MB and its disk has 20.1 MB free. " + notStarted.
void CheckFreeSpace(const std::string& needs, std::uintmax_t bytes, const std::string& fileName,
                    const char* notStarted);

// Refuses, before anything runs, an output file that the run could not write:
// an empty name, a missing folder, a folder, one that cannot be written, a
// name too long for its folder (also with the description's ".json"), and
// a file larger than the free space of its disk (saying how much it needs).
// Nothing is checked for a run that writes no file.
void CheckOutputBeforeRun(const ModelData& md, const ResultsStore& results);

// Refuses, before anything runs, a run whose output file, run description or
// end-states file (when given) is one of its inputs or another of them
// (CheckWrittenFiles), and an end-states file that could not be written.
void CheckRunFiles(const ModelData& md, const std::optional<std::string>& endStates);

}  // namespace simvane
