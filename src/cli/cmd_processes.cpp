// processes: every state and process once, at one time of the driver file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli_common.h"
#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"

namespace simvane::cli {

namespace {

// Each flag stays empty until it is given, so Processes can take it through Need, which is passed
// the flag's name.
struct ProcessesArgs {
    std::optional<std::string> par, drivers, time;
};

int Processes(const ProcessesArgs& a) {
    ModelData md;
    InitCommandModelData(md);
    const std::string& par = Need(a.par, "--par");
    const std::string& drivers = Need(a.drivers, "--drivers");
    // The time is read through the model's number format before the parameter file is loaded.
    const double t = StrToFloat(TypedNumber(Need(a.time, "--time"), md.numfmt), md.numfmt);
    LoadInputs(md, par);
    // The start, stop and calendar time are all set to t, the one moment at which the drivers are
    // taken and the processes computed.
    md.time_start = md.time_stop = md.caltime = t;
    StderrObserver sink(false);
    md.DriverFilename = drivers;
    OpenDriverFile(md, drivers, md.ModelDef.numdrive, md.drive, TAction::flRead, sink);
    // Zeroing the walk makes GetCurrentDrivers search the driver file from its top, as the footer
    // says.
    md.walk.last_time = 0;
    md.walk.next_time = 0;
    GetCurrentDrivers(md, t, md.drive);
    // Once md.drive holds the values at t, the file is no longer needed; everything below reads
    // only md.drive.
    CloseDriverFile(md);
    // This is the model's Processes overload, not this command's, and t is given as both times.
    // States are printed after it, so they show any forcing and corrections it applied.
    Processes(t, t, md.drive, md.par, md.stat, md.proc, false, false);
    auto line = [&](const std::string& symbol, double v) {
        std::cout << symbol << '\t' << FormatGeneral(v, TimeDigits, FileNumFormat) << '\n';
    };
    // The arrays run from 1 to their counts inclusive. States are printed first, then processes,
    // each line as symbol, tab, value.
    for (int i = 1; i <= md.ModelDef.numstate; ++i) line(md.stat[i].symbol, md.stat[i].value);
    for (int i = 1; i <= md.ModelDef.numprocess; ++i) line(md.proc[i].symbol, md.proc[i].value);
    return ExitOk;
}

CommandAction AddProcesses(CLI::App& sub) {
    auto a = std::make_shared<ProcessesArgs>();
    AddValueFlag(sub, "--par", a->par, "FILE", "parameter file");
    AddValueFlag(sub, "--drivers", a->drivers, "FILE", "driver file");
    AddValueFlag(sub, "--time", a->time, "T", "model time of the drivers");
    sub.footer(
        "Reads the parameter file, takes the drivers at time T from the driver file (the walk\n"
        "started from the top of the file), computes every process once and prints one line per\n"
        "state (after forcing and corrections) and per process: symbol, a tab, the value with 17\n"
        "significant digits.");
    // The action holds the shared arguments that parsing fills in, so it sees the parsed values
    // when main calls it later.
    return [a] { return Processes(*a); };
}

// This namespace-scope object is built at static initialisation from the command's name,
// description and setup function.
const CommandRegistration registration{
    "processes", "every state and process once, at one time of the driver file", AddProcesses};

}  // namespace

}  // namespace simvane::cli
