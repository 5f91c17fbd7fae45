#include "application.h"

#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include "aboutbox.h"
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

SimvaneApp* SimvaneQApplication::current = nullptr;

namespace {
// The watcher that lets the focused field apply its value before a command acts.
std::unique_ptr<QObject> WatchCommands(SimvaneApp& app);
}  // namespace

SimvaneApp::SimvaneApp(Prompts& p) : prompts(p) {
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
    sensitivityWindow = new SensitivityWindow(*this);
    calibrationWindow = new CalibrationWindow(*this);
    modelReferenceWindow = new ModelReferenceWindow(*this);
    diagnosticsWindow = new DiagnosticsWindow(*this, FmDisplayOutput);

    commandWatcher_ = WatchCommands(*this);

    // The windows belong to the main window for the window manager: they stay
    // above it and leave the taskbar to it.
    FmShellMain->winId();
    for (QWidget* w : std::initializer_list<QWidget*>{
             FmOptions, FmDisplayOutput, DataForm, FmAbout, FmTrouble, FmNote, FmParamList,
             FmParameter, FmProgress, DlgReload, DlgScale, FmSeries, FmCalculate, calibrationWindow,
             sensitivityWindow, modelReferenceWindow}) {
        w->winId();
        if (w->windowHandle()) w->windowHandle()->setTransientParent(FmShellMain->windowHandle());
    }
}

SimvaneApp::~SimvaneApp() {
    // A window being destroyed gives up its focus, which would run a field's
    // exit rule on a half-destroyed window: from here on no handler runs.
    closing_ = true;
    commandWatcher_.reset();
    if (SimvaneQApplication::current == this) SimvaneQApplication::current = nullptr;
    // Reverse order of creation, the main window last.
    delete diagnosticsWindow;
    delete modelReferenceWindow;
    delete calibrationWindow;
    delete sensitivityWindow;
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

void SimvaneApp::reportException(const std::exception& e) {
    prompts.Error(QString::fromUtf8(e.what()));
}

void SimvaneApp::setShownRun(std::optional<ShownRunInfo> run) {
    shownRun_ = std::move(run);
    if (sensitivityWindow != nullptr && sensitivityWindow->isVisible())
        sensitivityWindow->shownRunChanged();
}

void SimvaneApp::guard(const std::function<void()>& handler) {
    if (closing_) return;
    try {
        handler();
    } catch (const std::exception& e) {
        reportException(e);
    }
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

namespace {

class ExitWatcher : public QObject {
public:
    ExitWatcher(SimvaneApp& app, QLineEdit* field, std::function<void()> rule, EnterKey enter)
        : QObject(field), app_(app), field_(field), rule_(std::move(rule)), enter_(enter) {
        field->installEventFilter(this);
        // A value typed after the field was applied is applied again on leaving.
        connect(field, &QLineEdit::textChanged, this, [this] { applied_ = false; });
    }

    // The field's exit rule, ahead of a command of its window. Leaving the
    // field for that command's sake does not apply it a second time.
    void ApplyBeforeCommand() {
        if (!field_->isEnabled()) return;
        app_.guard(rule_);
        applied_ = true;
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                // With a default button to press, the key goes on to the
                // window, where the command watcher applies the field first.
                if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                    enter_ == EnterKey::Applies) {
                    app_.guard(rule_);
                    return true;
                }
                break;
            }
            case QEvent::FocusIn:
                applied_ = false;
                break;
            case QEvent::FocusOut: {
                // Only a move to another control counts as leaving the field: not
                // the window losing activation (a message box, another window), a
                // menu opening, or the field being disabled with its window.
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
                    !field_->isEnabled())
                    break;
                if (applied_)
                    applied_ = false;
                else
                    app_.guard(rule_);
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    SimvaneApp& app_;
    QLineEdit* field_;
    std::function<void()> rule_;
    EnterKey enter_;
    bool applied_ = false;
};

// Sees every event of the program before its receiver does, and lets the
// focused field apply its value before anything that is a command acts.
class CommandWatcher : public QObject {
public:
    explicit CommandWatcher(SimvaneApp& app) : app_(app) { qApp->installEventFilter(this); }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (IsCommand(receiver, event)) app_.applyFocusedField();
        return false;
    }

private:
    static bool IsCommand(QObject* receiver, QEvent* event) {
        switch (event->type()) {
            case QEvent::Shortcut:  // access keys, shortcuts, menu titles
                return true;
            case QEvent::MouseButtonPress:  // a menu opened by the mouse
                return qobject_cast<QMenuBar*>(receiver) != nullptr;
            case QEvent::KeyPress: {
                // A key that a field left to its window: the default button or Escape.
                if (qobject_cast<QDialog*>(receiver) == nullptr) return false;
                const int key = static_cast<QKeyEvent*>(event)->key();
                return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
            }
            default:
                return false;
        }
    }

    SimvaneApp& app_;
};

std::unique_ptr<QObject> WatchCommands(SimvaneApp& app) {
    return std::make_unique<CommandWatcher>(app);
}

class ClickWatcher : public QObject {
public:
    ClickWatcher(SimvaneApp& app, QWidget* widget, std::function<void()> handler)
        : QObject(widget), app_(app), widget_(widget), handler_(std::move(handler)) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                widget_->rect().contains(mouse->position().toPoint())) {
                app_.guard(handler_);
                return true;
            }
        }
        return false;
    }

private:
    SimvaneApp& app_;
    QWidget* widget_;
    std::function<void()> handler_;
};

}  // namespace

void WhenLeft(SimvaneApp& app, QLineEdit* field, std::function<void()> rule, EnterKey enter) {
    new ExitWatcher(app, field, std::move(rule), enter);
}

void SimvaneApp::applyFocusedField() {
    if (closing_) return;
    // A popup menu never becomes the active window: the window whose menu it
    // is stays active, and its focus widget is the field the user left.
    QWidget* window = QApplication::activeWindow();
    QWidget* focus = window != nullptr ? window->focusWidget() : nullptr;
    if (focus == nullptr) return;
    // The watcher is a plain child object of its field (without a meta-object
    // of its own, so findChild cannot tell it from the field's other children).
    for (QObject* child : focus->children()) {
        if (auto* watcher = dynamic_cast<ExitWatcher*>(child)) {
            watcher->ApplyBeforeCommand();
            return;
        }
    }
}

void WhenClicked(SimvaneApp& app, QWidget* widget, std::function<void()> handler) {
    new ClickWatcher(app, widget, std::move(handler));
}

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
