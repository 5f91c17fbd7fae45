/*
 * The main window of the simulation shell: a fixed-size form with parameter, driver and output
 * file boxes, start and stop time fields, and Run, Reload and Close buttons, plus menus for files,
 * editing, options, output, help and analysis. Choosing a file or changing a time clears
 * md.ReadyToRun and md.RunComplete and then calls UpdateFmShellMain, which recomputes readiness
 * from the boxes and enables Run. BtnRunClick hands the run to app.run with the nested RunView,
 * whose callbacks show progress, disable the window and, at the end, finish and keep the run,
 * re-enable the window and may show the chart. Exit and the title bar's close both go through
 * MayClose, which offers to save the parameter file; closeConfirmed_ keeps closeEvent from asking
 * a second time after Exit.
 */
#include "frontend.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <array>

#include "aboutbox.h"
#include "analysismenu.h"
#include "application.h"
#include "data.h"
#include "diagnosticswin.h"
#include "display.h"
#include "equations.h"
#include "fileio.h"
#include "note.h"
#include "numtext.h"
#include "options.h"
#include "parameter.h"
#include "placement.h"
#include "progressbar.h"
#include "provenance.h"
#include "reloaddlg.h"
#include "runfinish.h"
#include "runspanel.h"
#include "trouble.h"

using namespace simvane;

namespace {

// Size of the client area in pixels. Every control below is placed at absolute coordinates inside
// it, so a moved or widened control must stay within these bounds.
constexpr int ClientWidth = 613;
constexpr int ClientHeight = 311;
const QColor Green(2, 157, 21);  // colour value 1416450
// Fill of the read-only Present Time box, which is always shown disabled.
const QColor InactiveBorder(212, 208, 200);

// The folder part of a file name, with its trailing separator; empty when the
// name has none.
QString FolderOf(const QString& name) {
    // Both separators are searched for, so names with either kind split. For example,
    // "C:\runs\a.par" gives "C:\runs\" and "a.par" gives an empty folder.
    const int slash =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? QString() : name.left(slash + 1);
}

// A name typed into a box is taken relative to the current folder and kept
// absolute, so that a later change of the current folder cannot make it point
// to another file.
QString AbsoluteName(const QString& typed) {
    if (typed.isEmpty()) return typed;
    // cleanPath removes "." and ".." parts. With the current folder /home/m, "../x.par" becomes
    // "/home/x.par". An empty text stays empty, so clearing a box clears the name instead of
    // naming the current folder.
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

// A folder's name typed into a file box names no file to read, create or
// write: said so, and the box shows the name in force again.
bool RefusedAsFolder(Prompts& prompts, QLineEdit* box, const QString& name,
                     const std::string& inForce) {
    // An empty name, or one that is not an existing folder, is let through; this includes a file
    // that does not exist yet, which the callers handle.
    if (name.isEmpty() || !QFileInfo(name).isDir()) return false;
    // The box is reset before the warning is shown, so the refused text is already gone while the
    // message is up.
    box->setText(QStr(inForce));
    prompts.Warn(QDir::toNativeSeparators(name) +
                 QStringLiteral("\nThis is a folder, not a file. Type the name of a file."));
    return true;
}

// The size is set in pixels rather than points, to match the pixel coordinates of the fixed
// layout.
QFont ArialFont(int pixels, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

}  // namespace

TFmShellMain::TFmShellMain(SimvaneApp& a, QWidget* parent) : QMainWindow(parent), app(a) {
    // Fixed size: a minimise box and the close box, no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Ostrel Simvane v6.5.4"));
    setFont(ArialFont(11, true));
    // BuildControls must run first: BuildMenus' helpers and FormCreate read the widgets it makes,
    // and FormCreate parses the start and stop fields. FormCreate also replaces the window title
    // with the model name.
    BuildControls();
    BuildMenus();
    FormCreate();
}

TFmShellMain::~TFmShellMain() = default;

void TFmShellMain::BuildControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(ClientWidth, ClientHeight);
    client->setAutoFillBackground(true);
    QPalette pal = client->palette();
    pal.setColor(QPalette::Window, Green);
    pal.setColor(QPalette::WindowText, Qt::black);
    client->setPalette(pal);
    setCentralWidget(client);
    // With SetFixedSize the window takes the size of the client plus the menu bar and cannot be
    // resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    const QFont fieldFont = ArialFont(12, false);
    const QFont labelFont = ArialFont(12, true);
    // Each helper parents its widget to the client, so Qt deletes the widgets with the window.
    auto label = [&](const QString& caption, int x, int y) {
        auto* l = new QLabel(caption, client);
        l->setFont(labelFont);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    auto edit = [&](int x, int y, int w) {
        auto* e = new QLineEdit(client);
        e->setFont(fieldFont);
        e->setGeometry(x, y, w, 26);
        return e;
    };
    auto button = [&](const QString& caption, int x, int y) {
        auto* b = new QPushButton(caption, client);
        b->setGeometry(x, y, 113, 34);
        return b;
    };

    // The ampersand marks each label's Alt key. The buddy links below send that shortcut's focus
    // to the box under the label.
    ParamLabel = label(QStringLiteral("&Parameter File"), 24, 20);
    ParamBox = edit(24, 40, 434);
    DriverLabel = label(QStringLiteral("&Driver File"), 24, 86);
    DriverBox = edit(24, 106, 434);
    OutputLabel = label(QStringLiteral("O&utput File"), 24, 152);
    OutputBox = edit(24, 172, 434);
    ParamLabel->setBuddy(ParamBox);
    DriverLabel->setBuddy(DriverBox);
    OutputLabel->setBuddy(OutputBox);

    // Up to seven digits: no sign, no decimal point.
    auto* timeMask =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), this);
    StartLabel = label(QStringLiteral("&Start Time"), 24, 230);
    MEStartTime = edit(24, 250, 110);
    // One validator is shared by both time fields, so StrToFloat only ever sees up to seven digits
    // or an empty text.
    MEStartTime->setValidator(timeMask);
    // The defaults 1 and 2 meet the stop > start rule that UpdateFmShellMain checks before
    // enabling Run. FormCreate reads them into the model.
    MEStartTime->setText(QStringLiteral("1"));
    StopLabel = label(QStringLiteral("S&top Time"), 170, 230);
    MEStopTime = edit(170, 250, 110);
    MEStopTime->setValidator(timeMask);
    MEStopTime->setText(QStringLiteral("2"));
    StartLabel->setBuddy(MEStartTime);
    StopLabel->setBuddy(MEStopTime);
    PresentLabel = label(QStringLiteral("Present Time"), 316, 230);
    PresentBox = edit(316, 250, 142);
    // Present Time is output only. It is disabled and kept out of the tab chain, and its disabled
    // palette keeps the text black on InactiveBorder instead of greyed.
    PresentBox->setEnabled(false);
    PresentBox->setFocusPolicy(Qt::NoFocus);
    QPalette presentPal = PresentBox->palette();
    presentPal.setColor(QPalette::Disabled, QPalette::Base, InactiveBorder);
    presentPal.setColor(QPalette::Disabled, QPalette::Text, Qt::black);
    PresentBox->setPalette(presentPal);
    PresentBox->setText(QStringLiteral("0"));

    BtnRun = button(QStringLiteral("&Run"), 482, 36);
    // Run stays disabled until UpdateFmShellMain finds all three names and a stop time after the
    // start time.
    BtnRun->setEnabled(false);
    BtnReload = button(QStringLiteral("Re&load"), 482, 102);
    BtnCloseShell = button(QStringLiteral("&Close"), 482, 246);

    // Tab order follows the window from top to bottom.
    setTabOrder(ParamBox, DriverBox);
    setTabOrder(DriverBox, OutputBox);
    setTabOrder(OutputBox, MEStartTime);
    setTabOrder(MEStartTime, MEStopTime);
    setTabOrder(MEStopTime, BtnRun);
    setTabOrder(BtnRun, BtnReload);
    setTabOrder(BtnReload, BtnCloseShell);

    // A click on a label opens the file dialog (fromBox false). Leaving a box takes the typed text
    // (fromBox true) through the same chooser.
    WhenClicked(app, ParamLabel, [this] { ChooseParamFile(false); });
    WhenClicked(app, DriverLabel, [this] { ChooseDriver(false); });
    WhenClicked(app, OutputLabel, [this] { ChooseOutputFile(false); });
    WhenLeft(app, ParamBox, [this] { ChooseParamFile(true); });
    WhenLeft(app, DriverBox, [this] { ChooseDriver(true); });
    WhenLeft(app, OutputBox, [this] { ChooseOutputFile(true); });
    WhenLeft(app, MEStartTime, [this] { MeStartTimeExit(); });
    WhenLeft(app, MEStopTime, [this] { MeStopTimeExit(); });
    connect(BtnRun, &QPushButton::clicked, this, app.guarded([this] { BtnRunClick(); }));
    connect(BtnReload, &QPushButton::clicked, this, app.guarded([this] { BtnReloadClick(); }));
    // Close takes the same path as the Exit menu item, so the save question is asked once and
    // closeEvent does not repeat it.
    connect(BtnCloseShell, &QPushButton::clicked, this, app.guarded([this] { MIExitClick(); }));
}

void TFmShellMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    // Every plain menu command is wrapped by app.guarded, in the same way as the buttons.
    auto item = [&](QMenu* menu, const QString& caption, std::function<void()> command) {
        QAction* a = menu->addAction(caption);
        connect(a, &QAction::triggered, this, app.guarded(std::move(command)));
        return a;
    };

    QMenu* files = bar->addMenu(QStringLiteral("&Files"));
    QMenu* param = files->addMenu(QStringLiteral("&Parameter File"));
    MIOpenParam = item(param, QStringLiteral("&Open..."), [this] { ChooseParamFile(false); });
    MISaveParam = item(param, QStringLiteral("&Save..."), [this] { MISaveParamClick(); });
    // Save starts disabled; UpdateFmShellMain enables it once a parameter file is named.
    MISaveParam->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    MISaveParam->setEnabled(false);
    MISaveAsParam = item(param, QStringLiteral("Save &As"), [this] { MISaveAsParamClick(); });
    QMenu* driver = files->addMenu(QStringLiteral("&Driver File"));
    MIOpenDriver = item(driver, QStringLiteral("&Open..."), [this] { ChooseDriver(false); });
    MIEditDriverFile = item(driver, QStringLiteral("&Edit..."), [this] { MIEditDrvClick(); });
    QMenu* output = files->addMenu(QStringLiteral("&Output"));
    MIEnterOutput =
        item(output, QStringLiteral("&Enter output filename"), [this] { ChooseOutputFile(false); });
    MISaveMemOutput = item(output, QStringLiteral("Save output in &memory to file"),
                           [this] { MISaveMemOutputClick(); });
    files->addSeparator();
    MIExit = item(files, QStringLiteral("E&xit"), [this] { MIExitClick(); });

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    MIEditParam = item(edit, QStringLiteral("&Parameters..."), [this] { MIEditParamClick(); });
    MIEditStates =
        item(edit, QStringLiteral("&State Variables..."), [this] { MIEditStatesClick(); });
    MIEditDrv = item(edit, QStringLiteral("&Drivers..."), [this] { MIEditDrvClick(); });

    // The check marks of the Options menu follow the options: a click never
    // toggles them by itself, so the command puts back what Qt toggled.
    auto marked = [&](QMenu* menu, const QString& caption, std::function<void()> command) {
        QAction* a = menu->addAction(caption);
        a->setCheckable(true);
        // By the time triggered fires, Qt has already toggled the mark. Setting it back to
        // !checked emits toggled, not triggered, so this does not re-enter. The mark then changes
        // only through SetMenuChecked or the command itself.
        connect(a, &QAction::triggered, this, [this, a, cmd = std::move(command)](bool checked) {
            a->setChecked(!checked);
            // In the radio group Qt also took the mark from the item that had it.
            if (a->actionGroup() != nullptr && radioMark_ != nullptr) radioMark_->setChecked(true);
            app.guard(cmd);
        });
        return a;
    };
    QMenu* options = bar->addMenu(QStringLiteral("O&ptions"));
    MITimeSteps =
        marked(options, QStringLiteral("&Time Steps"), [this] { MIOpenOptionsClick(MITimeSteps); });
    options->addSeparator();
    MINormalRun = marked(options, QStringLiteral("&Normal Run"), [this] { MINormalRunClick(); });
    MISpecialRun = marked(options, QStringLiteral("&Special Run ..."),
                          [this] { MIOpenOptionsClick(MISpecialRun); });
    options->addSeparator();
    MIOutOptions = marked(options, QStringLiteral("&Output Options ..."),
                          [this] { MIOpenOptionsClick(MIOutOptions); });
    // Time Steps, Normal Run and Special Run are one radio group, drawn with
    // radio marks; none of them need be marked.
    radioGroup_ = new QActionGroup(this);
    // ExclusiveOptional lets a click on the marked item leave no item marked. The marked wrapper
    // puts that mark back.
    radioGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* a : {MITimeSteps, MINormalRun, MISpecialRun}) radioGroup_->addAction(a);
    // This goes through SetMenuChecked so that radioMark_ is set before the first click reaches
    // the marked wrapper.
    SetMenuChecked(MINormalRun, true);

    QMenu* out = bar->addMenu(QStringLiteral("&Output"));
    MIShowChart = item(out, QStringLiteral("C&hart"), [this] { DisplayOutput(MIShowChart); });
    MIShowTable = item(out, QStringLiteral("Ta&ble"), [this] { DisplayOutput(MIShowTable); });
    MIViewOutFile = item(out, QStringLiteral("From &File..."), [this] { MIViewOutFileClick(); });
    out->addSeparator();
    MIAutoChart = marked(out, QStringLiteral("&AutoChart"), [this] { MIAutoChartClick(); });
    const QString hint = QStringLiteral("Check this to automatically show the chart after a run");
    MIAutoChart->setToolTip(hint);
    MIAutoChart->setStatusTip(hint);
    out->setToolTipsVisible(true);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    MIAbout = item(help, QStringLiteral("&About"), [this] { MIAboutClick(); });
    // The help and analysis items only emit signals. What they open is up to whoever connects to
    // them.
    modelReferenceAction =
        item(help, QStringLiteral("&Model Reference"), [this] { emit modelReferenceRequested(); });

    sensitivityAction = item(AnalysisMenu(bar), QStringLiteral("&Sensitivity..."),
                             [this] { emit sensitivityRequested(); });
    calibrationAction = item(AnalysisMenu(bar), QStringLiteral("&Calibration..."),
                             [this] { emit calibrationRequested(); });
    uncertaintyAction = item(AnalysisMenu(bar), QStringLiteral("&Uncertainty..."),
                             [this] { emit uncertaintyRequested(); });
}

void TFmShellMain::SetMenuChecked(QAction* item, bool checked) {
    // The radio group unchecks the others when one of its items is checked.
    item->setChecked(checked);
    // Remembers the marked item, so the marked wrapper can restore it after Qt's group moves the
    // mark. It is null when no item in the group is checked.
    radioMark_ = radioGroup_->checkedAction();
}

void TFmShellMain::FormCreate() {
    // CurrentPath starts at the program's folder, with the trailing '/' that FolderOf also keeps.
    // It is made the process's current folder, which AbsoluteName resolves typed names against.
    CurrentPath = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QDir::setCurrent(CurrentPath);
    ModelData& md = app.md;
    // Both times are parsed with the model's number format md.numfmt. The calibration time starts
    // at the start time.
    md.time_start = StrToFloat(StdStr(MEStartTime->text()), md.numfmt);
    md.time_stop = StrToFloat(StdStr(MEStopTime->text()), md.numfmt);
    md.caltime = md.time_start;
    Counts(md);
    QApplication::setApplicationName(QStr(md.ModelDef.ModelName));
    // The walk's next and last driver rows both start equal to the driver table in memory.
    md.walk.next_drive = md.drive;
    md.walk.last_drive = md.drive;
    setWindowTitle(QStr(md.ModelDef.ModelName));
    // In interactive mode ChooseParamFile uses the dialog, and it asks before replacing loaded
    // values with those from a file.
    RunningInteractive = true;
}

// ---------------------------------------------------------------------------
// The file dialogs.

FileDialogSpec TFmShellMain::DlgOpenParamSpec() const {
    // Opens in CurrentPath with the current name filled in. createPrompt lets a new name through,
    // and ChooseParamFile then writes that file.
    FileDialogSpec s;
    s.title = QStringLiteral("Choose Parameter File");
    s.defaultSuffix = QStringLiteral(".par");
    s.filter = QStringLiteral("Parameter FIles (*.par)|*.par|All Files|*.*");
    s.folder = CurrentPath;
    s.fileName = QStr(app.md.ParamFilename);
    s.pathMustExist = true;
    s.createPrompt = true;
    return s;
}

// overwritePrompt makes the dialog ask before replacing an existing file. Both Save As and the
// exit question use this spec.
FileDialogSpec TFmShellMain::DlgSaveParamSpec() const {
    FileDialogSpec s;
    s.title = QStringLiteral("Save Parameter File");
    s.defaultSuffix = QStringLiteral(".par");
    s.filter = QStringLiteral("Parameter Files (*.par)|*.par|All Files|*.*");
    s.folder = CurrentPath;
    s.fileName = QStr(app.md.ParamFilename);
    s.overwritePrompt = true;
    s.createPrompt = true;
    return s;
}

FileDialogSpec TFmShellMain::DlgOpenDriverSpec() const {
    FileDialogSpec s;
    s.title = QStringLiteral("Open Driver File");
    s.defaultSuffix = QStringLiteral(".drr");
    s.filter = QStringLiteral("Driver files (*.drr)|*.drr|All files|*.*");
    s.folder = CurrentPath;
    s.fileName = QStr(app.md.DriverFilename);
    s.pathMustExist = true;
    s.createPrompt = true;
    return s;
}

FileDialogSpec TFmShellMain::DlgSaveDriverSpec() const {
    FileDialogSpec s;
    s.title = QStringLiteral("Save Driver File as");
    s.defaultSuffix = QStringLiteral(".drr");
    s.filter = QStringLiteral("Driver Files (*.drr)|*.drr|All Files (*.*)|*.*");
    s.folder = CurrentPath;
    s.fileName = QStr(app.md.DriverFilename);
    s.overwritePrompt = true;
    s.pathMustExist = true;
    s.createPrompt = true;
    return s;
}

// Unlike the parameter and driver specs, this one has no createPrompt; a new output name is simply
// taken.
FileDialogSpec TFmShellMain::DlgSaveOutputSpec() const {
    FileDialogSpec s;
    s.title = QStringLiteral("Save Output File as");
    s.defaultSuffix = QStringLiteral(".out");
    s.filter = QStringLiteral("Output Files (*.out)|*.out|All Files (*.*)|*.*");
    s.folder = CurrentPath;
    s.fileName = QStr(app.md.OutFilename);
    s.overwritePrompt = true;
    s.pathMustExist = true;
    return s;
}

FileDialogSpec TFmShellMain::DlgOpenOutputSpec() const {
    FileDialogSpec s;
    s.title = QStringLiteral("Open Output File");
    s.defaultSuffix = QStringLiteral(".out");
    s.filter = QStringLiteral("Output Files (*.out)|*.out|All Files (*.*)|*.*");
    // Uses dlgOpenOutputFolder_, which ChooseOutputFile sets to CurrentPath each time it runs,
    // rather than CurrentPath directly.
    s.folder = dlgOpenOutputFolder_;
    s.pathMustExist = true;
    s.fileMustExist = true;
    return s;
}

// ---------------------------------------------------------------------------
// The refresh.

void TFmShellMain::UpdateFmShellMain() {
    ModelData& md = app.md;
    // The boxes are filled only while not ready. The parameter box is set even to an empty name,
    // but an empty driver or output name leaves the box's text in place. Readiness is judged from
    // the box texts and times: start 1 and stop 2 pass, while 5 and 5 do not.
    if (!md.ReadyToRun) {
        ParamBox->setText(QStr(md.ParamFilename));
        if (!md.ParamFilename.empty()) MISaveParam->setEnabled(true);
        if (!md.DriverFilename.empty()) DriverBox->setText(QStr(md.DriverFilename));
        if (!md.OutFilename.empty()) OutputBox->setText(QStr(md.OutFilename));
        if (!ParamBox->text().isEmpty() && !DriverBox->text().isEmpty() &&
            !OutputBox->text().isEmpty() && md.time_stop > md.time_start) {
            md.ReadyToRun = true;
            BtnRun->setEnabled(true);
            // Each time the model becomes ready, the step counter goes back to its default.
            md.options.RunOptions.stepcounter = md.options.DefaultRunOptions.stepcounter;
        }
    }
    // Results from a finished run can be saved from memory. Otherwise Present Time goes back to 0.
    if (md.RunComplete) {
        MISaveMemOutput->setEnabled(true);
        md.walk.last_time = 0;
        md.walk.next_time = 0;
    } else {
        MISaveMemOutput->setEnabled(false);
        PresentBox->setText(QStringLiteral("0"));
    }
    if (focusWidget() == ParamBox) BtnCloseShell->setFocus();
    // The radio mark is re-derived from RunOptions.NormalRun, so at each refresh either Normal or
    // Special Run holds the mark.
    SetMenuChecked(md.options.RunOptions.NormalRun ? MINormalRun : MISpecialRun, true);
}

void TFmShellMain::SetCurrentPathFromParamFile() {
    // Without a parameter file the folder stays where it was (the program's at first).
    const QString folder = FolderOf(QStr(app.md.ParamFilename));
    // The folder keeps its trailing separator, so it can be joined directly to a file name.
    if (folder.isEmpty()) return;
    CurrentPath = folder;
    QDir::setCurrent(CurrentPath);
}

// ---------------------------------------------------------------------------
// Choosing the three files.

void TFmShellMain::ChooseParamFile(bool fromBox) {
    ModelData& md = app.md;
    // The name in force is kept, so it can be restored after a refused choice, a declined prompt
    // or a failure.
    const std::string oldName = md.ParamFilename;
    if (fromBox) {
        const QString typed = AbsoluteName(ParamBox->text());
        // A refused folder returns before any refresh, leaving the model untouched.
        if (RefusedAsFolder(app.prompts, ParamBox, typed, oldName)) return;
        md.ParamFilename = StdStr(typed);
    } else if (RunningInteractive) {
        if (auto chosen = app.prompts.OpenFile(DlgOpenParamSpec()))
            md.ParamFilename = StdStr(*chosen);
    }
    // When not interactive, the file is processed even if its name is unchanged.
    if (md.ParamFilename != oldName || !RunningInteractive) {
        if (!md.ParamFilename.empty()) {
            try {
                if (!FileExists(md.ParamFilename)) {
                    // A typed name may be a typo: the file is created after a Yes
                    // (the dialog has asked that already).
                    if (!fromBox || app.prompts.AskCreate(QStr(md.ParamFilename)))
                        WriteParamFile(md, md.ParamFilename, md.ModelDef.numparam, md.par,
                                       md.ModelDef.numstate, md.stat, CurrentResid);
                    else
                        md.ParamFilename = oldName;
                } else {
                    // The first parameter file loads without a question. A later one asks before
                    // its values replace those already loaded.
                    bool replace = true;
                    if (!oldName.empty() && RunningInteractive)
                        replace = app.prompts.AskYesNo(
                            QStringLiteral("Replace current values with those in file, ") +
                            QStr(md.ParamFilename) + QStringLiteral(" ?"));
                    if (replace)
                        // All or nothing: a file that fails part-way leaves the tables as they
                        // were.
                        LoadParamFileWhole(md, md.ParamFilename, CurrentResid);
                    else
                        md.ParamFilename = oldName;
                }
            } catch (...) {
                // On any failure, the model and the box both go back to the old name before the
                // exception is passed on.
                md.ParamFilename = oldName;
                // The box shows the name in force again rather than the refused one.
                ParamBox->setText(QStr(oldName));
                throw;
            }
        }
        // Any accepted change of name, including a cleared name, makes UpdateFmShellMain re-check
        // readiness.
        md.RunComplete = false;
        md.ReadyToRun = false;
    }
    // The current folder follows the parameter file's folder even when the name did not change.
    SetCurrentPathFromParamFile();
    UpdateFmShellMain();
    ListKeptRuns(app);
}

void TFmShellMain::ChooseDriver(bool fromBox) {
    ModelData& md = app.md;
    const std::string oldName = md.DriverFilename;
    if (fromBox) {
        const QString typed = AbsoluteName(DriverBox->text());
        if (RefusedAsFolder(app.prompts, DriverBox, typed, oldName)) return;
        md.DriverFilename = StdStr(typed);
    } else if (auto chosen = app.prompts.OpenFile(DlgOpenDriverSpec())) {
        md.DriverFilename = StdStr(*chosen);
    }
    // A typed name of a file that does not exist may be a typo, which would
    // give a run with every driver 0: the file is created after a Yes.
    if (fromBox && md.DriverFilename != oldName && !md.DriverFilename.empty() &&
        !FileExists(md.DriverFilename) && !app.prompts.AskCreate(QStr(md.DriverFilename))) {
        md.DriverFilename = oldName;
        DriverBox->setText(QStr(oldName));
    }
    if (md.DriverFilename != oldName) {
        // An existing file is not read here; only a name without a file gets a file written for
        // it.
        if (!md.DriverFilename.empty() && !FileExists(md.DriverFilename)) {
            // A new driver file: one row at the present time with every driver 0.
            // The table in memory takes the zeros only once the file is written.
            drivearray zeros = md.drive;
            // Drivers are indexed from 1 to numdrive, so entry 0 of the copy keeps its value.
            for (int i = 1; i <= md.ModelDef.numdrive; ++i) zeros[i].value = 0;
            try {
                OpenDriverFile(md, md.DriverFilename, md.ModelDef.numdrive, zeros, TAction::flWrite,
                               view_);
                try {
                    WriteDriverFile(md, md.time, md.ModelDef.numdrive, zeros);
                } catch (...) {
                    // If writing fails, Abandon is called on the writer instead of
                    // CloseDriverFile.
                    md.walk.writer.Abandon();
                    throw;
                }
                CloseDriverFile(md);
            } catch (...) {
                // The driver table in memory has not been touched yet, so restoring the name and
                // the box undoes the whole attempt.
                md.DriverFilename = oldName;
                DriverBox->setText(QStr(oldName));
                throw;
            }
            md.drive = zeros;
        }
        // Any change of driver name, to an existing file or a new one, sends readiness back
        // through UpdateFmShellMain.
        md.ReadyToRun = false;
        md.RunComplete = false;
    }
    SetCurrentPathFromParamFile();
    UpdateFmShellMain();
}

bool TFmShellMain::ChooseOutputFile(bool fromBox) {
    ModelData& md = app.md;
    // The Open Output dialog's folder is reset to CurrentPath on every call, whichever way the
    // output name is chosen.
    dlgOpenOutputFolder_ = CurrentPath;
    bool chosen = true;
    if (fromBox) {
        const QString typed = AbsoluteName(OutputBox->text());
        // Only a refused folder returns early. A cancelled dialog still goes on to clear the run
        // flags and refresh.
        if (RefusedAsFolder(app.prompts, OutputBox, typed, md.OutFilename)) return false;
        md.OutFilename = StdStr(typed);
    } else if (auto name = app.prompts.SaveFile(DlgSaveOutputSpec())) {
        md.OutFilename = StdStr(*name);
    } else {
        // false tells the caller that no name was given. DisplayFilename below is still set to
        // whatever name is in force.
        chosen = false;
    }
    // The output window's file name always follows the output name.
    app.results.DisplayFilename = md.OutFilename;
    SetCurrentPathFromParamFile();
    md.RunComplete = false;
    md.ReadyToRun = false;
    UpdateFmShellMain();
    return chosen;
}

// ---------------------------------------------------------------------------
// The time fields.

void TFmShellMain::MeStartTimeExit() {
    ModelData& md = app.md;
    const QString text = MEStartTime->text();
    // Unchanged text keeps readiness; for example, start 1 formats as "1" and matches the text
    // "1". An empty field also returns, so the model keeps its old time while the field shows
    // nothing.
    if (text.isEmpty() || text == QStr(FormatGeneral(md.time_start, DriverDigits, md.numfmt)))
        return;
    md.time_start = StrToFloat(StdStr(text), md.numfmt);
    md.ReadyToRun = false;
    md.RunComplete = false;
    UpdateFmShellMain();
}

void TFmShellMain::MeStopTimeExit() {
    ModelData& md = app.md;
    const QString text = MEStopTime->text();
    if (text.isEmpty() || text == QStr(FormatGeneral(md.time_stop, DriverDigits, md.numfmt)))
        return;
    md.time_stop = StrToFloat(StdStr(text), md.numfmt);
    md.ReadyToRun = false;
    md.RunComplete = false;
    UpdateFmShellMain();
}

// ---------------------------------------------------------------------------
// The run.

void TFmShellMain::ShowProgressBar() {
    const ModelData& md = app.md;
    TFmProgress* progress = app.FmProgress;
    progress->setWindowTitle(QStr(md.ModelDef.ModelName) + QStringLiteral(" run progress"));
    // The progress window's ends show the run's range, formatted like the time comparison in the
    // exit handlers.
    progress->LblBegin->setText(QStr(FormatGeneral(md.time_start, DriverDigits, md.numfmt)));
    progress->LblEnd->setText(QStr(FormatGeneral(md.time_stop, DriverDigits, md.numfmt)));
    // The progress window's cancel control calls CancelRun, which only sets flags.
    progress->CancelProcedure = [this] { CancelRun(); };
    CenterOn(progress, this);
    progress->show();
}

void TFmShellMain::BtnRunClick() {
    // A run started from an event processed during a run (the output window's
    // rerun) would run inside the first one.
    if (running_ || RunRefused()) return;
    running_ = true;
    // RunView::RunStarting sets this flag once the run gets going. The catches and RestoreAfterRun
    // use it to tell whether the window was disabled and the progress shown.
    runStarted_ = false;
    try {
        // While the Diagnostics window is open the run collects its budget.
        if (BudgetAccounting* budget = app.diagnosticsWindow()->budgetToCollect())
            app.run.BtnRunClick(view_, *budget);
        else
            app.run.BtnRunClick(view_);
    } catch (const EFileError&) {
        RestoreAfterRun();
        throw;
    } catch (const std::exception& e) {
        RestoreAfterRun();
        // Failures before the run got going (opening the driver file) go to the
        // general error report; an error that ended a run goes to the error window.
        if (!runStarted_) throw;
        app.FmTrouble->ShowError(QString::fromUtf8(e.what()),
                                 QString::fromStdString(simvane::ErrorContext(e)));
        return;
    } catch (...) {
        RestoreAfterRun();
        throw;
    }
    // After a normal end, RunEnded has already re-enabled the windows and cleared running_; this
    // call repeats the same settings.
    RestoreAfterRun();
}

bool TFmShellMain::RunRefused() {
    const ModelData& md = app.md;
    try {
        // Any Exception from checking the files the run writes against its inputs becomes a
        // warning and refuses the run.
        CheckWrittenFiles(RunWrittenFiles(md), RunInputs(md));
    } catch (const Exception& e) {
        app.prompts.Warn(QString::fromUtf8(e.what()));
        return true;
    }
    const RunSetupFault fault = CheckRunSetup(md.options.RunOptions, md.options.Solver,
                                              md.time_start, md.time_stop, RunSetupScope::AtRun);
    // No fault found: the run may start.
    if (!fault) return false;
    // Named as the options window's fields' labels read.
    const char* label = nullptr;
    switch (fault.item) {
        case RunSetupItem::RepeatDriveTime:
            label = "Repeat drivers every";
            break;
        case RunSetupItem::ResetStateTime:
            label = "Reset selected state variables every";
            break;
        case RunSetupItem::SSTime:
            label = "Time to check steady state";
            break;
        case RunSetupItem::ErrorMult:
            label = "Error Multiplier";
            break;
        default:
            break;
    }
    // A known item with a rule gives, for example, "\"Error Multiplier\" <rule>. Run not started."
    // Any other fault uses its message, with a full stop added if missing: "Stop too early"
    // becomes "Stop too early. Run not started."
    if (label && !fault.rule.empty()) {
        app.prompts.Warn(QStringLiteral("\"%1\" %2. Run not started.")
                             .arg(QString::fromLatin1(label), QStr(fault.rule)));
        return true;
    }
    QString text = QStr(fault.message).trimmed();
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    app.prompts.Warn(text + QStringLiteral(" Run not started."));
    return true;
}

void TFmShellMain::RestoreAfterRun() {
    running_ = false;
    // If the run never started, the window was never disabled or the progress shown, so only
    // running_ is reset.
    if (!runStarted_) return;
    setEnabled(true);
    app.FmDisplayOutput->setEnabled(true);
    app.FmProgress->hide();
}

void TFmShellMain::CancelRun() {
    // Only flags are set here; the run reads StopRun itself. Turning off AutoShowChart keeps
    // RunEnded from opening the chart after a cancelled run.
    app.md.StopRun = true;
    app.FmDisplayOutput->AutoShowChart = false;
}

void TFmShellMain::RunView::RunStarting(const ModelData&) {
    // This is what tells BtnRunClick that later errors belong in the error window and not the
    // general report.
    main_.runStarted_ = true;
    main_.ShowProgressBar();
    main_.setEnabled(false);
}

void TFmShellMain::RunView::Progress(std::int64_t position) {
    // The bar ignores values outside its range; beyond the end it shows full.
    main_.app.FmProgress->PbRunStatus->setValue(
        static_cast<int>(std::clamp<std::int64_t>(position, 0, 100)));
}

void TFmShellMain::RunView::ProcessEvents(ModelData&) {
    // Events are handled during the run, which lets Cancel through. That is also why BtnRunClick
    // guards against a second run starting inside this one.
    QApplication::processEvents();
}

void TFmShellMain::RunView::RunEnded(const ModelData& md, const ResultsSink&) {
    SimvaneApp& app = main_.app;
    // Described and kept before anything is shown: the chart may stay open for long.
    FinishRequest request;
    // The finish step gets the current total residual and the list in app.runs to keep the run in.
    request.totalResidual = main_.CurrentResid;
    request.keepIn = &app.runs;
    const FinishedRun finished = FinishRun(app.md, app.run, app.results, request);
    if (!finished.descriptionError.empty())
        app.prompts.Warn(QStringLiteral("The run description %1 could not be written: %2")
                             .arg(QStr(finished.descriptionFile),
                                  QString::fromUtf8(finished.descriptionError.c_str())));
    // ShowKeptRun's result is recorded with the run's initial states as the run now shown.
    const int kept = ShowKeptRun(app, finished.kept);
    // The analysis windows start from where the run shown started.
    app.setShownRun(SimvaneApp::ShownRunInfo{app.run.InitialStates, kept});
    // The run is over as far as the windows go: a rerun from the chart shown
    // below may start the next one.
    main_.running_ = false;
    main_.UpdateFmShellMain();
    main_.setEnabled(true);
    app.FmDisplayOutput->setEnabled(true);
    // Present Time shows the time the run reached, with PresentTimeDigits digits.
    main_.PresentBox->setText(QStr(FormatGeneral(md.time, PresentTimeDigits, md.numfmt)));
    app.FmProgress->hide();
    // The chart opens only when AutoChart is on and the output window is not already showing.
    if (app.FmDisplayOutput->AutoShowChart && !app.FmDisplayOutput->isVisible())
        main_.DisplayOutput(main_.MIShowChart);
    if (finished.largeOutput) app.prompts.Warn(QString::fromUtf8(msg::LargeOutput));
    app.diagnosticsWindow()->runEnded();
}

void TFmShellMain::RunView::ErrorMessage(const std::string& text) {
    main_.app.prompts.Error(QStr(text));
}

// ---------------------------------------------------------------------------
// Menu commands.

void TFmShellMain::MISaveParamClick() {
    ModelData& md = app.md;
    // Writes to the name in force without a dialog, and beeps when done.
    WriteParamFile(md, md.ParamFilename, md.ModelDef.numparam, md.par, md.ModelDef.numstate,
                   md.stat, CurrentResid);
    md.RunComplete = false;
    UpdateFmShellMain();
    app.prompts.Beep();
}

void TFmShellMain::MISaveAsParamClick() {
    ModelData& md = app.md;
    const auto chosen = app.prompts.SaveFile(DlgSaveParamSpec());
    if (!chosen) return;
    // The new name is set before writing, because the write uses md.ParamFilename. It is restored
    // if the write throws.
    const std::string oldName = md.ParamFilename;
    md.ParamFilename = StdStr(*chosen);
    try {
        WriteParamFile(md, md.ParamFilename, md.ModelDef.numparam, md.par, md.ModelDef.numstate,
                       md.stat, CurrentResid);
    } catch (...) {
        md.ParamFilename = oldName;
        throw;
    }
    md.ReadyToRun = false;
    md.RunComplete = false;
    UpdateFmShellMain();
}

void TFmShellMain::MISaveMemOutputClick() {
    if (app.md.OutFilename.empty()) {
        app.prompts.Warn(
            QStringLiteral("No output file is named. Enter an output file name first."));
        return;
    }
    // As at Run: the results never replace an input.
    if (const std::string refusal = SaveRefusal(app.md, app.md.OutFilename); !refusal.empty()) {
        app.prompts.Warn(QStr(refusal));
        return;
    }
    app.results.WriteOutputFromMem(app.md);
}

void TFmShellMain::MIEditParamClick() {
    // The parameter window works at the start time.
    app.md.caltime = app.md.time_start;
    app.FmParameter->ShowParameters();
    if (app.FmParameter->exec() == QDialog::Accepted) {
        app.md.RunComplete = false;
        UpdateFmShellMain();
        CurrentResid = 999;
    }
}

void TFmShellMain::MIEditStatesClick() {
    // The refresh happens whatever the states window's outcome.
    app.DataForm->ShowStates();
    UpdateFmShellMain();
}

void TFmShellMain::MIEditDrvClick() {
    if (app.FmNote->exec() == QDialog::Accepted) {
        app.md.RunComplete = false;
        app.md.ReadyToRun = false;
        UpdateFmShellMain();
    }
}

void TFmShellMain::MIOpenOptionsClick(QAction* item) {
    LastItem = item;
    // The main window is refreshed before the options dialog opens, not after it closes.
    UpdateFmShellMain();
    app.FmOptions->exec();
}

void TFmShellMain::MINormalRunClick() {
    // Normal Run needs no dialog: the option is set, the options window is refreshed and the mark
    // is set here. Readiness is cleared without a refresh.
    app.md.options.RunOptions.NormalRun = true;
    app.FmOptions->UpdateFmRunOptions();
    SetMenuChecked(MINormalRun, true);
    app.md.RunComplete = false;
    app.md.ReadyToRun = false;
}

void TFmShellMain::DisplayOutput(QAction* item) {
    // Any item other than Table, Chart included, gives the chart style.
    const TDisplayStyle style =
        item == MIShowTable ? TDisplayStyle::dsTable : TDisplayStyle::dsChart;
    app.FmDisplayOutput->DisplayStyle = style;
    app.FmDisplayOutput->setEnabled(true);
    app.FmDisplayOutput->ShowOutput(style);
}

void TFmShellMain::MIViewOutFileClick() {
    app.FmDisplayOutput->MILoadFileClick();
}

void TFmShellMain::MIAutoChartClick() {
    // The marked wrapper has already undone Qt's toggle, so this flip is the only change: an
    // unchecked item becomes checked and turns AutoShowChart on.
    MIAutoChart->setChecked(!MIAutoChart->isChecked());
    app.FmDisplayOutput->AutoShowChart = MIAutoChart->isChecked();
}

void TFmShellMain::MIAboutClick() {
    app.FmAbout->ShowAbout();
}

void TFmShellMain::BtnReloadClick() {
    if (app.md.ParamFilename.empty()) {
        // Without a parameter file there is nothing to reload from, so the dialog is not opened.
        app.prompts.Warn(QStringLiteral("Invalid parameter file. No values reloaded."));
        return;
    }
    if (app.DlgReload->exec() == QDialog::Accepted) {
        app.md.RunComplete = false;
        UpdateFmShellMain();
    }
}

// ---------------------------------------------------------------------------
// The exit.

bool TFmShellMain::MayClose() {
    ModelData& md = app.md;
    // With nothing unsaved, the window closes without a question.
    if (!md.NeedToSavePar) return true;
    const PromptButton answer = app.prompts.Message(
        PromptKind::Confirmation, QStringLiteral("Save parameter file before exiting?"),
        {PromptButton::Yes, PromptButton::No, PromptButton::Cancel});
    if (answer == PromptButton::No) return true;
    // Cancel, or any answer other than Yes or No, keeps the program open. So does a cancelled save
    // dialog below.
    if (answer != PromptButton::Yes) return false;
    const auto chosen = app.prompts.SaveFile(DlgSaveParamSpec());
    if (!chosen) return false;
    // The values go to the chosen file, but md.ParamFilename is not changed. A throwing write
    // leaves this function before true is returned.
    WriteParamFile(md, StdStr(*chosen), md.ModelDef.numparam, md.par, md.ModelDef.numstate, md.stat,
                   CurrentResid);
    return true;
}

void TFmShellMain::MIExitClick() {
    if (!MayClose()) return;
    // Tells closeEvent that MayClose has already been answered, so the question is not asked
    // again.
    closeConfirmed_ = true;
    close();
}

void TFmShellMain::closeEvent(QCloseEvent* event) {
    // The title bar's close button asks the same save question as Exit; a
    // failed save keeps the program open. No closing while a run is going on.
    bool mayClose = !running_;
    // Without Exit's confirmation, the save question is asked here. Any exception from it leaves
    // mayClose false, so the window stays open.
    if (mayClose && !closeConfirmed_) {
        mayClose = false;
        app.guard([&] { mayClose = MayClose(); });
    }
    // Reset on every close attempt, so the next attempt starts without a confirmation.
    closeConfirmed_ = false;
    if (!mayClose) {
        event->ignore();
        return;
    }
    event->accept();
    // Closed is emitted only when the close is accepted.
    emit Closed();
}
