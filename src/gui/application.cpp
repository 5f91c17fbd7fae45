#include "application.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "aboutbox.h"
#include "calculate.h"
#include "data.h"
#include "display.h"
#include "frontend.h"
#include "note.h"
#include "options.h"
#include "parameter.h"
#include "paramlist.h"
#include "progressbar.h"
#include "prompts.h"
#include "reloaddlg.h"
#include "scaledlg.h"
#include "seriesform.h"
#include "trouble.h"

SimvaneApp* SimvaneQApplication::current = nullptr;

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

    // The windows belong to the main window for the window manager: they stay
    // above it and leave the taskbar to it.
    FmShellMain->winId();
    for (QWidget* w : std::initializer_list<QWidget*>{
             FmOptions, FmDisplayOutput, DataForm, FmAbout, FmTrouble, FmNote, FmParamList,
             FmParameter, FmProgress, DlgReload, DlgScale, FmSeries, FmCalculate}) {
        w->winId();
        if (w->windowHandle()) w->windowHandle()->setTransientParent(FmShellMain->windowHandle());
    }
}

SimvaneApp::~SimvaneApp() {
    if (SimvaneQApplication::current == this) SimvaneQApplication::current = nullptr;
    // Reverse order of creation, the main window last.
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

void SimvaneApp::ReportException(const std::exception& e) {
    prompts.Error(QString::fromUtf8(e.what()));
}

void SimvaneApp::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ReportException(e);
    }
}

// ---------------------------------------------------------------------------

SimvaneQApplication::SimvaneQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool SimvaneQApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (current)
            current->ReportException(e);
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
    ExitWatcher(SimvaneApp& app, QLineEdit* field, std::function<void()> rule)
        : QObject(field), app_(app), field_(field), rule_(std::move(rule)) {
        field->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                app_.Guard(rule_);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Only a move to another control counts as leaving the field: not
            // the window losing activation (a message box, another window), a
            // menu opening, or the field being disabled with its window.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                field_->isEnabled())
                app_.Guard(rule_);
        }
        return false;
    }

private:
    SimvaneApp& app_;
    QLineEdit* field_;
    std::function<void()> rule_;
};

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
                app_.Guard(handler_);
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

void WhenLeft(SimvaneApp& app, QLineEdit* field, std::function<void()> rule) {
    new ExitWatcher(app, field, std::move(rule));
}

void WhenClicked(SimvaneApp& app, QWidget* widget, std::function<void()> handler) {
    new ClickWatcher(app, widget, std::move(handler));
}

void CenterOn(QWidget* window, const QWidget* owner) {
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QRect area = owner && owner->isVisible() ? owner->frameGeometry() : available;
    const QSize size = window->frameGeometry().size();
    QPoint topLeft = area.center() - QPoint(size.width() / 2, size.height() / 2);
    // Kept on the screen, even beside a main window near its edge.
    topLeft.setX(std::clamp(topLeft.x(), available.left(),
                            std::max(available.left(), available.right() - size.width())));
    topLeft.setY(std::clamp(topLeft.y(), available.top(),
                            std::max(available.top(), available.bottom() - size.height())));
    window->move(topLeft);
}

int RunSimvane(int argc, char** argv) {
    SimvaneQApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Simvane"));
    // Closing the main window ends the program, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);
    QtPrompts prompts;
    SimvaneApp app(prompts);
    QObject::connect(app.FmShellMain, &TFmShellMain::Closed, &qapp, &QCoreApplication::quit);
    CenterOn(app.FmShellMain, nullptr);
    app.FmShellMain->show();
    return qapp.exec();
}
