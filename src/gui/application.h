// The application object: the one model data object, the results store, the
// run controller, the prompts, and the fourteen windows created once at start-up.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "modeldata.h"
#include "results.h"
#include "runcontrol.h"
#include "runlibrary.h"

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
class SensitivityWindow;
class ModelReferenceWindow;
class DiagnosticsWindow;

class SimvaneApp {
public:
    // InitModelData, results.Layout, then the fourteen windows in their fixed
    // order, the main window first. The process's QApplication must exist.
    explicit SimvaneApp(Prompts& prompts);
    ~SimvaneApp();
    SimvaneApp(const SimvaneApp&) = delete;
    SimvaneApp& operator=(const SimvaneApp&) = delete;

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
    // Beyond the fourteen: the analysis windows and the model reference.
    CalibrationWindow* calibrationWindow = nullptr;
    SensitivityWindow* sensitivityWindow = nullptr;
    ModelReferenceWindow* modelReferenceWindow = nullptr;
    // The latest run's mass balance, budget and statistics (from the output window).
    DiagnosticsWindow* diagnosticsWindow = nullptr;

    // The general error report: an error box with the exception's message;
    // the program goes on.
    void reportException(const std::exception& e);

    // Runs a handler; an exception that leaves it goes to the general error
    // report. Every signal connection of the windows goes through this, so no
    // exception ever crosses Qt's event loop. Once the windows are being
    // destroyed no handler runs any more.
    void guard(const std::function<void()>& handler);
    // The same as a slot: connect(button, &QPushButton::clicked, app.Guarded([this] { ... })).
    auto guarded(std::function<void()> handler) {
        return [this, h = std::move(handler)](auto&&...) { guard(h); };
    }

    // Before a command of the active window acts (an access key, a shortcut,
    // a menu, Enter on a default button, Escape), the field that has the focus
    // there applies its value by its own exit rule, warnings included.
    void applyFocusedField();

    // True from the start of the destruction on.
    bool isClosing() const { return closing_; }

    // The run behind the results the output window shows: the states it
    // started from, and the number of its kept run (0 when it was not kept).
    struct ShownRunInfo {
        simvane::statearray states;
        int kept = 0;
    };
    // None while no run is behind the results shown: nothing has run yet, or
    // they were loaded from a file without its description.
    const std::optional<ShownRunInfo>& shownRun() const { return shownRun_; }
    // The output window shows other results; an open analysis window follows.
    void setShownRun(std::optional<ShownRunInfo> run);

private:
    bool closing_ = false;
    std::optional<ShownRunInfo> shownRun_;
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

class QLineEdit;
class QWidget;

// What Enter in a field does: apply the field (the key is then consumed), or
// go on to the window's default button once the field has been applied.
enum class EnterKey { Applies, GoesToDefaultButton };

// Runs `rule`, the field's exit rule, when `field` loses the focus to another
// control of its window, when Enter is pressed in it, and before any command
// of its window acts while it has the focus (SimvaneApp::applyFocusedField).
// Errors go to the general error report.
void WhenLeft(SimvaneApp& app, QLineEdit* field, std::function<void()> rule,
              EnterKey enter = EnterKey::Applies);

// Runs `handler` when `widget` (a label, a picture) is clicked with the left button.
void WhenClicked(SimvaneApp& app, QWidget* widget, std::function<void()> handler);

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
