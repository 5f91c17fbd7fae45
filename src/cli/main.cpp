// simvane-cli: headless use of the same core as the desktop program.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "equations.h"
#include "fileio.h"
#include "modeldata.h"
#include "numtext.h"
#include "results.h"
#include "runcontrol.h"
#include "runoptions.h"

using namespace simvane;

namespace {

const char* const HelpText =
    R"(simvane-cli - run the KAPO model without the desktop program

Usage:
  simvane-cli processes --par FILE --drivers FILE --time T
  simvane-cli run --par FILE --drivers FILE --out FILE --start S --stop T [options]
  simvane-cli --help

processes
  Reads the parameter file, takes the drivers at time T from the driver file
  (the walk started from the top of the file), computes every process once
  and prints one line per state (after forcing and corrections) and per
  process: symbol, a tab, the value with 17 significant digits.

run
  One run exactly as the desktop program's Run button makes it, writing the
  same output file byte for byte. Start and stop times are whole numbers from
  0 to 9999999 and the stop time must be after the start time. Every option is
  checked as the run options window checks it, with the same warnings, before
  anything runs.

  --time-step X           integrator time step (default 1)
  --discrete-step X       discrete time step (default: the time step)
  --output-step X         model time between two stored rows (default: the time step)
  --output-offset N       whole model time from which rows are stored (default 0)
  --end-of-run-only       store only the rows at the end of the run
  --repeat-drivers N      replay the driver file from its start every N (whole number)
  --reset-states X        every X, states flagged Reset return to their start values
  --hold-constant         states flagged HoldConstant keep their values
  --steady-state PERCENT  end the run when no state changes by more than PERCENT
  --steady-state-time N   model time between two steady-state checks (whole number;
                          required with --steady-state)
  --write-every X         write the stored rows to the file and drop them every X
  --no-output-file        keep the rows in memory only (nothing written at the end)
  --error-mult N          integrator error multiplier (whole number, default 1)

  A progress bar is drawn on standard error when it is a terminal.

Errors print the system's message on standard error and exit with status 1;
a misused command line exits with status 2.
)";

class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Args {
    std::string command;
    std::map<std::string, std::string> values;
    std::vector<std::string> flags;

    bool Has(const std::string& name) const {
        return values.count(name) || std::find(flags.begin(), flags.end(), name) != flags.end();
    }
    const std::string& Need(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) throw UsageError("missing " + name);
        return it->second;
    }
    std::optional<std::string> Get(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

Args ParseArgs(int argc, char** argv, const std::vector<std::string>& valued,
               const std::vector<std::string>& switches) {
    Args a;
    a.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            if (a.values.count(arg)) throw UsageError(arg + " given twice");
            a.values[arg] = argv[++i];
        } else if (std::find(switches.begin(), switches.end(), arg) != switches.end()) {
            a.flags.push_back(arg);
        } else {
            throw UsageError("unknown argument " + arg);
        }
    }
    return a;
}

class StderrSink : public RunObserver {
public:
    explicit StderrSink(bool bar) : bar_(bar) {}
    void ErrorMessage(const std::string& text) override { std::cerr << text << '\n'; }
    void Progress(std::int64_t position) override {
        if (!bar_) return;
        const int pos = static_cast<int>(std::min<std::int64_t>(position, 100));
        if (pos == last_) return;
        last_ = pos;
        const int width = 40, filled = pos * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), pos);
        std::fflush(stderr);
    }
    void Finish() {
        if (bar_ && last_ >= 0) std::fputc('\n', stderr);
    }

private:
    bool bar_;
    int last_ = -1;
};

void LoadInputs(ModelData& md, const std::string& par) {
    double resid = 0;
    LoadParamFileWhole(md, par, resid);
    md.ParamFilename = par;
}

int Processes(const Args& a) {
    ModelData md;
    InitModelData(md);
    const std::string par = a.Need("--par"), drivers = a.Need("--drivers");
    const double t = StrToFloat(a.Need("--time"), md.numfmt);
    LoadInputs(md, par);
    StderrSink sink(false);
    md.time_start = md.time_stop = md.caltime = t;
    md.DriverFilename = drivers;
    OpenDriverFile(md, drivers, md.ModelDef.numdrive, md.drive, TAction::flRead, sink);
    md.walk.last_time = 0;
    md.walk.next_time = 0;
    GetCurrentDrivers(md, t, md.drive);
    CloseDriverFile(md);
    Processes(t, t, md.drive, md.par, md.stat, md.proc, false, false);
    auto line = [&](const std::string& symbol, double v) {
        std::cout << symbol << '\t' << FormatGeneral(v, TimeDigits, md.numfmt) << '\n';
    };
    for (int i = 1; i <= md.ModelDef.numstate; ++i) line(md.stat[i].symbol, md.stat[i].value);
    for (int i = 1; i <= md.ModelDef.numprocess; ++i) line(md.proc[i].symbol, md.proc[i].value);
    return 0;
}


// Applies one field entry rule of the run options window; its warning or
// error refuses the command line before anything runs.
void Apply(const FieldEntryResult& r, TRunOptions& ro) {
    if (!r.warning.empty()) throw std::runtime_error(r.warning);
    if (!r.generalError.empty()) throw std::runtime_error(r.generalError);
    switch (r.check) {
        case RunCheckBox::RepeatDrivers: ro.RepeatDrivers = true; ro.NormalRun = false; break;
        case RunCheckBox::ResetStates: ro.ResetStates = true; ro.NormalRun = false; break;
        case RunCheckBox::RunToSS: ro.RunToSS = true; ro.NormalRun = false; break;
        case RunCheckBox::None: break;
    }
}

// Start and stop times take what the main window's fields take: up to seven digits.
double WholeTime(const std::string& text, const char* what) {
    const bool digits = !text.empty() && text.size() <= 7 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits)
        throw UsageError(std::string(what) + " must be a whole number from 0 to 9999999");
    return std::stod(text);
}

int Run(const Args& a) {
    ModelData md;
    InitModelData(md);
    TRunOptions& ro = md.options.RunOptions;

    md.time_start = WholeTime(a.Need("--start"), "--start");
    md.time_stop = WholeTime(a.Need("--stop"), "--stop");
    if (!(md.time_stop > md.time_start)) throw UsageError("the stop time must be after the start time");
    md.caltime = md.time_start;
    const std::string par = a.Need("--par");
    md.DriverFilename = a.Need("--drivers");
    md.OutFilename = a.Need("--out");

    FieldEntryContext ctx = EntryContextOf(md);
    if (auto v = a.Get("--time-step")) {
        FieldEntryResult r = EnterTimeStep(*v, ro, ctx);
        // Without their own flags the output and discrete steps follow the time
        // step, as the defaults do; a check of the old default is then moot.
        if (!a.Has("--output-step") && r.invalidatesRun && r.generalError.empty()) {
            r.warning.clear();
            ro.OutputStep = ro.Time_step;
        }
        Apply(r, ro);
        if (!a.Has("--discrete-step")) ro.DiscreteStep = ro.Time_step;
    }
    if (auto v = a.Get("--discrete-step")) Apply(EnterDiscreteStep(*v, ro, ctx), ro);
    if (auto v = a.Get("--output-step")) Apply(EnterOutputStep(*v, ro, ctx), ro);
    if (auto v = a.Get("--output-offset")) Apply(EnterOutputOffset(*v, ro, ctx), ro);
    if (a.Has("--end-of-run-only")) ro.OutputEORonly = true;
    if (auto v = a.Get("--repeat-drivers")) Apply(EnterRepeatDriveTime(*v, ro), ro);
    if (auto v = a.Get("--reset-states")) Apply(EnterResetStateTime(*v, ro, md.numfmt), ro);
    if (a.Has("--hold-constant")) {
        ro.HoldStatesConstant = true;
        ro.NormalRun = false;
    }
    if (a.Has("--steady-state") != a.Has("--steady-state-time"))
        throw UsageError("--steady-state and --steady-state-time go together");
    if (auto v = a.Get("--steady-state")) Apply(EnterSSCriteria(*v, ro, md.numfmt), ro);
    if (auto v = a.Get("--steady-state-time")) Apply(EnterSSTime(*v, ro), ro);
    if (auto v = a.Get("--write-every")) Apply(EnterWriteEvery(*v, ro, md.numfmt), ro);
    if (a.Has("--no-output-file")) ro.OutputFile = false;
    if (auto v = a.Get("--error-mult")) Apply(EnterErrorMult(*v, ro), ro);

    LoadInputs(md, par);

    ResultsStore results;
    results.Layout(md);
    results.DisplayFilename = md.OutFilename;
    RunController controller(md, results);
    StderrSink observer(isatty(STDERR_FILENO) != 0);
    try {
        controller.BtnRunClick(observer);
    } catch (...) {
        observer.Finish();
        throw;
    }
    observer.Finish();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::cout << HelpText;
        return argc < 2 ? 2 : 0;
    }
    try {
        const std::string command = argv[1];
        if (command == "processes")
            return Processes(ParseArgs(argc, argv, {"--par", "--drivers", "--time"}, {}));
        if (command == "run")
            return Run(ParseArgs(argc, argv,
                                 {"--par", "--drivers", "--out", "--start", "--stop", "--time-step",
                                  "--discrete-step", "--output-step", "--output-offset",
                                  "--repeat-drivers", "--reset-states", "--steady-state",
                                  "--steady-state-time", "--write-every", "--error-mult"},
                                 {"--end-of-run-only", "--hold-constant", "--no-output-file"}));
        throw UsageError("unknown command " + command);
    } catch (const UsageError& e) {
        std::cerr << "simvane-cli: " << e.what() << " (see simvane-cli --help)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
