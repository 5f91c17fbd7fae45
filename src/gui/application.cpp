#include "application.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include "aboutbox.h"
#include "bandsoverlay.h"
#include "calculate.h"
#include "calibrationwin.h"
#include "data.h"
#include "diagnosticswin.h"
#include "display.h"
#include "frontend.h"
#include "modelref.h"
#include "note.h"
#include "options.h"
#include "parameter.h"
#include "paramlist.h"
#include "placement.h"
#include "progressbar.h"
#include "prompts.h"
#include "reloaddlg.h"
#include "scaledlg.h"
#include "sensitivitywin.h"
#include "seriesform.h"
#include "trouble.h"
#include "uncertaintywin.h"

SimvaneApp* SimvaneQApplication::current = nullptr;

SimvaneApp::SimvaneApp(Prompts& p)
    : HandlerGuard(p),
      prompts(p),
      context_{md,
               results,
               run,
               runs,
               prompts,
               *this,
               shownRun_,
               [this] { return FmShellMain->CurrentPath; },
               [this] { return FmShellMain->RunInProgress(); }} {
    simvane::InitModelData(md);
    md.numfmt = SystemNumFormat();
    results.Layout(md);
    SimvaneQApplication::current = this;

    // The other windows are top-level windows of their own rather than children
    // of the main window: disabling the main window during a run must leave
    // the progress window and the output window usable.
    FmShellMain = new TFmShellMain(*this);
    FmOptions = new TFmOptions(*this);
    FmDisplayOutput = new TFmDisplayOutput(*this);
    DataForm = new TDataForm(*this);
    FmAbout = new TFmAbout(*this);
    FmTrouble = new TFmTrouble(*this);
    FmNote = new TFmNote(*this);
    FmParamList = new TFmParamList(*this);
    FmParameter = new TFmParameter(*this);
    FmProgress = new TFmProgress(*this);
    DlgReload = new TDlgReload(*this);
    DlgScale = new TDlgScale(*this);
    FmSeries = new TFmSeries(*this);
    FmCalculate = new TFmCalculate(*this);
    sensitivityWindow_ = new SensitivityWindow(context_);
    calibrationWindow_ = new CalibrationWindow(context_, *FmDisplayOutput->observations,
                                               [this] { return FmShellMain->DlgSaveParamSpec(); });
    uncertaintyWindow_ = new UncertaintyWindow(context_, *FmDisplayOutput->observations,
                                               *FmDisplayOutput->bands, *calibrationWindow_);
    modelReferenceWindow_ = new ModelReferenceWindow(context_, FmShellMain);
    diagnosticsWindow_ = new DiagnosticsWindow(context_, FmDisplayOutput);
    connectCommands();

    commandWatcher_ = WatchCommands(*this);

    // The windows belong to the main window for the window manager: they stay
    // above it and leave the taskbar to it.
    FmShellMain->winId();
    for (QWidget* w : std::initializer_list<QWidget*>{
             FmOptions, FmDisplayOutput, DataForm, FmAbout, FmTrouble, FmNote, FmParamList,
             FmParameter, FmProgress, DlgReload, DlgScale, FmSeries, FmCalculate,
             calibrationWindow_, uncertaintyWindow_, sensitivityWindow_, modelReferenceWindow_}) {
        w->winId();
        if (w->windowHandle()) w->windowHandle()->setTransientParent(FmShellMain->windowHandle());
    }
}

SimvaneApp::~SimvaneApp() {
    // A window being destroyed gives up its focus, which would run a field's
    // exit rule on a half-destroyed window: from here on no handler runs.
    setClosing();
    commandWatcher_.reset();
    if (SimvaneQApplication::current == this) SimvaneQApplication::current = nullptr;
    // Reverse order of creation, the main window last.
    delete diagnosticsWindow_;
    delete modelReferenceWindow_;
    delete uncertaintyWindow_;
    delete calibrationWindow_;
    delete sensitivityWindow_;
    delete FmCalculate;
    delete FmSeries;
    delete DlgScale;
    delete DlgReload;
    delete FmProgress;
    delete FmParameter;
    delete FmParamList;
    delete FmNote;
    delete FmTrouble;
    delete FmAbout;
    delete DataForm;
    delete FmDisplayOutput;
    delete FmOptions;
    delete FmShellMain;
}

void SimvaneApp::connectCommands() {
    QObject::connect(FmShellMain, &TFmShellMain::modelReferenceRequested, modelReferenceWindow_,
                     guarded([this] { modelReferenceWindow_->showReference(); }));
    QObject::connect(FmShellMain, &TFmShellMain::sensitivityRequested, sensitivityWindow_,
                     guarded([this] {
                         sensitivityWindow_->show();
                         sensitivityWindow_->raise();
                         sensitivityWindow_->activateWindow();
                     }));
    QObject::connect(FmShellMain, &TFmShellMain::calibrationRequested, calibrationWindow_,
                     guarded([this] { calibrationWindow_->openCalibration(); }));
    QObject::connect(FmShellMain, &TFmShellMain::uncertaintyRequested, uncertaintyWindow_,
                     guarded([this] { uncertaintyWindow_->openUncertainty(); }));
    QObject::connect(FmDisplayOutput, &TFmDisplayOutput::diagnosticsRequested, diagnosticsWindow_,
                     guarded([this] { diagnosticsWindow_->showDiagnostics(); }));
}

void SimvaneApp::setShownRun(std::optional<ShownRunInfo> shown) {
    shownRun_ = std::move(shown);
    if (FmDisplayOutput != nullptr) FmDisplayOutput->bands->clear();
    if (sensitivityWindow_ != nullptr && sensitivityWindow_->isVisible())
        sensitivityWindow_->shownRunChanged();
}

// ---------------------------------------------------------------------------

SimvaneQApplication::SimvaneQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool SimvaneQApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (current)
            current->reportException(e);
        else
            qCritical("%s", e.what());
    }
    return false;
}

simvane::NumFormat SystemNumFormat() {
    const QLocale locale;
    simvane::NumFormat fmt;
    const QString decimal = locale.decimalPoint();
    if (decimal.size() == 1 && decimal[0].unicode() < 128)
        fmt.DecimalSeparator = decimal[0].toLatin1();
    const QString group = locale.groupSeparator();
    // A separator the number text cannot hold (a non-break or narrow blank, for
    // instance) is taken as the decimal separator, which turns the refusal of
    // texts holding it off rather than refusing every text with a blank.
    if (group.size() == 1 && group[0].unicode() < 128 && group[0].unicode() > 32)
        fmt.ThousandSeparator = group[0].toLatin1();
    else
        fmt.ThousandSeparator = fmt.DecimalSeparator;
    return fmt;
}

// ---------------------------------------------------------------------------

int RunSimvane(int argc, char** argv) {
    SimvaneQApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Simvane"));
    // Closing the main window ends the program, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);
    // Named before the main window makes the program's own folder current.
    const QString startFile = StartupParamFile(QCoreApplication::arguments());
    QtPrompts prompts;
    SimvaneApp app(prompts);
    QObject::connect(app.FmShellMain, &TFmShellMain::Closed, &qapp, &QCoreApplication::quit);
    CenterOn(app.FmShellMain, nullptr);
    app.FmShellMain->show();
    // A parameter file named on the command line is chosen once the main
    // window is there to own what that asks or says.
    if (!startFile.isEmpty())
        QTimer::singleShot(0, app.FmShellMain,
                           [&app, startFile] { OpenStartupParamFile(app, startFile); });
    return qapp.exec();
}

QString StartupParamFile(const QStringList& arguments) {
    if (arguments.size() < 2 || arguments.at(1).isEmpty()) return {};
    return QFileInfo(arguments.at(1)).absoluteFilePath();
}

void OpenStartupParamFile(SimvaneApp& app, const QString& name) {
    app.FmShellMain->ParamBox->setText(name);
    app.guard([&app] { app.FmShellMain->ChooseParamFile(true); });
}
