// The application object: the one model data object, the results store, the
// run controller, the prompts, the guard of the windows' handlers, and the
// windows created once at start-up.
#pragma once

#include <QApplication>
#include <memory>
#include <optional>
#include <string>

#include "handlers.h"
#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "runlibrary.h"
#include "windowcontext.h"

class Prompts;
class TFmShellMain;
class TFmOptions;
class TFmDisplayOutput;
class TDataForm;
class TFmAbout;
class TFmTrouble;
class TFmNote;
class TFmParamList;
class TFmParameter;
class TFmProgress;
class TDlgReload;
class TDlgScale;
class TFmSeries;
class TFmCalculate;
class CalibrationWindow;
class UncertaintyWindow;
class SensitivityWindow;
class ModelReferenceWindow;
class DiagnosticsWindow;

class SimvaneApp : public HandlerGuard {
public:
    // InitModelData, results.Layout, then the windows in their fixed order:
    // the main window first, the windows it opens, and last the analysis
    // windows, the model reference and the diagnostics. The process's
    // QApplication must exist.
    explicit SimvaneApp(Prompts& prompts);
    ~SimvaneApp() override;

    simvane::ModelData md;
    simvane::ResultsStore results;
    simvane::RunController run{md, results};
    // Every finished run of the main window and of the output window's rerun.
    simvane::RunLibrary runs;
    Prompts& prompts;

    TFmShellMain* FmShellMain = nullptr;
    TFmOptions* FmOptions = nullptr;
    TFmDisplayOutput* FmDisplayOutput = nullptr;
    TDataForm* DataForm = nullptr;
    TFmAbout* FmAbout = nullptr;
    TFmTrouble* FmTrouble = nullptr;
    TFmNote* FmNote = nullptr;
    TFmParamList* FmParamList = nullptr;
    TFmParameter* FmParameter = nullptr;
    TFmProgress* FmProgress = nullptr;
    TDlgReload* DlgReload = nullptr;
    TDlgScale* DlgScale = nullptr;
    TFmSeries* FmSeries = nullptr;
    TFmCalculate* FmCalculate = nullptr;

    // The analysis windows, the model reference and the diagnostics: the
    // application makes them after the others and wires them to the commands
    // of the main and output windows that open them.
    CalibrationWindow* calibrationWindow() const { return calibrationWindow_; }
    UncertaintyWindow* uncertaintyWindow() const { return uncertaintyWindow_; }
    SensitivityWindow* sensitivityWindow() const { return sensitivityWindow_; }
    ModelReferenceWindow* modelReferenceWindow() const { return modelReferenceWindow_; }
    // The latest run's mass balance, budget and statistics (from the output window).
    DiagnosticsWindow* diagnosticsWindow() const { return diagnosticsWindow_; }

    // What those windows, the Runs panel and the observations overlay are given.
    const WindowContext& windowContext() const { return context_; }

    // The run behind the results the output window shows, or none.
    using ShownRunInfo = ::ShownRunInfo;
    const std::optional<ShownRunInfo>& shownRun() const { return shownRun_; }
    // The output window shows other results; an open analysis window follows
    // and predictive bands of the results before are taken away.
    void setShownRun(std::optional<ShownRunInfo> shown);

private:
    // Help → Model Reference, the Analysis menu and the output window's
    // Diagnostics menu open their windows.
    void connectCommands();

    std::optional<ShownRunInfo> shownRun_;
    WindowContext context_;
    CalibrationWindow* calibrationWindow_ = nullptr;
    UncertaintyWindow* uncertaintyWindow_ = nullptr;
    SensitivityWindow* sensitivityWindow_ = nullptr;
    ModelReferenceWindow* modelReferenceWindow_ = nullptr;
    DiagnosticsWindow* diagnosticsWindow_ = nullptr;
    std::unique_ptr<QObject> commandWatcher_;
};

// The process's QApplication. It takes the system's regional separators at
// start-up and sends an exception that still reaches the event loop to the
// general error report of the current SimvaneApp.
class SimvaneQApplication : public QApplication {
public:
    SimvaneQApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The application object whose general error report receives stray exceptions.
    static SimvaneApp* current;
};

// The decimal and thousands separators of the system's locale.
simvane::NumFormat SystemNumFormat();

// Conversions between the core's strings and the windows' texts.
inline QString QStr(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string StdStr(const QString& s) {
    return s.toStdString();
}

// The parameter file named on the program's command line (its first
// argument) as a full name, taken relative to the current folder, or an
// empty text when none is named. Called before the application object is
// made, whose main window makes the program's own folder current, it finds
// the file where the program was started.
QString StartupParamFile(const QStringList& arguments);
// Chooses the parameter file named at start-up as if it had been typed into
// its box; errors go to the general error report.
void OpenStartupParamFile(SimvaneApp& app, const QString& name);

// Starts the desktop program: the application object, the main window shown,
// the event loop until it closes. main() only calls this.
int RunSimvane(int argc, char** argv);
