/*
 * Checks run before anything runs and refuse a file by throwing std::runtime_error with a readable
 * message. CheckOutputBeforeRun chains CheckCanWrite for the output file and its description, then
 * CheckFreeSpace, whose sizes SizeText formats.
 */
#include "runfiles.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "fileio.h"
#include "modeldata.h"
#include "provenance.h"
#include "results.h"

namespace simvane {

void CheckCanWrite(const std::string& role, const std::string& fileName) {
    try {
        CheckCanCreate(fileName);
    } catch (const Exception& e) {
        // The library's Exception becomes a runtime_error naming the role and quoting the file.
        throw std::runtime_error("Cannot write the " + role + " \"" + fileName +
                                 "\": " + e.Message());
    }
}

void CheckRunFiles(const ModelData& md, const std::optional<std::string>& endStates) {
    std::vector<CommandFile> written = RunWrittenFiles(md);
    // The end-states file joins the written list so that a clash with an input or the output is
    // found before its creatability is checked.
    if (endStates) written.push_back({"end-states file", *endStates});
    CheckWrittenFiles(written, RunInputs(md));
    if (endStates) CheckCanWrite("end-states file", *endStates);
}

namespace {

// A size in bytes as people read it: "812.4 MB".
std::string SizeText(std::uintmax_t bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double size = static_cast<double>(bytes);
    int unit = 0;
    // Decimal steps of 1000, stopping at EB: 812,400,000 bytes gives 812.4 and "812.4 MB"; 999
    // stays "999 bytes" without a decimal.
    while (size >= 1000 && unit < 6) {
        size /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", size, units[unit]);
    return text;
}

}  // namespace

void CheckOutputBeforeRun(const ModelData& md, const ResultsStore& results) {
    const TRunOptions& ro = md.options.RunOptions;
    // Without an output file the rows stay in memory, unless they outgrow the
    // results table, which then writes them out.
    const bool writes = ro.OutputFile || ro.WriteEvery != 0 ||
                        results.EstimatedRows(md) > static_cast<double>(MaxDataRows);
    // A run that writes nothing needs no file checks.
    if (!writes) return;
    const std::string& name = md.OutFilename;
    CheckCanWrite("output file", name);
    CheckCanWrite("run description", SidecarName(name));
    CheckFreeSpace("The output file \"" + name + "\" needs up to ", results.EstimatedFileSize(md),
                   name, "Run not started.");
}

void CheckFreeSpace(const std::string& needs, std::uintmax_t bytes, const std::string& fileName,
                    const char* notStarted) {
    const std::uintmax_t free = FreeSpaceFor(fileName);
    // A size equal to the free space passes.
    if (bytes > free)
        throw std::runtime_error(needs + SizeText(bytes) + " and its disk has " + SizeText(free) +
                                 " free. " + notStarted);
}

}  // namespace simvane
