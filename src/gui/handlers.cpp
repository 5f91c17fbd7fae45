#include "handlers.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>

#include "prompts.h"

void HandlerGuard::reportException(const std::exception& e) {
    prompts_.Error(QString::fromUtf8(e.what()));
}

void HandlerGuard::guard(const std::function<void()>& handler) {
    if (closing_) return;
    try {
        handler();
    } catch (const std::exception& e) {
        reportException(e);
    }
}

// ---------------------------------------------------------------------------

namespace {

class ExitWatcher : public QObject {
public:
    ExitWatcher(HandlerGuard& handlers, QLineEdit* field, std::function<void()> rule,
                EnterKey enter)
        : QObject(field),
          handlers_(handlers),
          field_(field),
          rule_(std::move(rule)),
          enter_(enter) {
        field->installEventFilter(this);
        // A value typed after the field was applied is applied again on leaving.
        connect(field, &QLineEdit::textChanged, this, [this] { applied_ = false; });
    }

    // The field's exit rule, ahead of a command of its window. Leaving the
    // field for that command's sake does not apply it a second time.
    void applyBeforeCommand() {
        if (!field_->isEnabled()) return;
        handlers_.guard(rule_);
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
                    handlers_.guard(rule_);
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
                    handlers_.guard(rule_);
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    HandlerGuard& handlers_;
    QLineEdit* field_;
    std::function<void()> rule_;
    EnterKey enter_;
    bool applied_ = false;
};

// Sees every event of the program before its receiver does, and lets the
// focused field apply its value before anything that is a command acts.
class CommandWatcher : public QObject {
public:
    explicit CommandWatcher(HandlerGuard& handlers) : handlers_(handlers) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (isCommand(receiver, event)) handlers_.applyFocusedField();
        return false;
    }

private:
    static bool isCommand(QObject* receiver, QEvent* event) {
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

    HandlerGuard& handlers_;
};

class ClickWatcher : public QObject {
public:
    ClickWatcher(HandlerGuard& handlers, QWidget* widget, std::function<void()> handler)
        : QObject(widget), handlers_(handlers), widget_(widget), handler_(std::move(handler)) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                widget_->rect().contains(mouse->position().toPoint())) {
                handlers_.guard(handler_);
                return true;
            }
        }
        return false;
    }

private:
    HandlerGuard& handlers_;
    QWidget* widget_;
    std::function<void()> handler_;
};

}  // namespace

std::unique_ptr<QObject> WatchCommands(HandlerGuard& handlers) {
    return std::make_unique<CommandWatcher>(handlers);
}

void WhenLeft(HandlerGuard& handlers, QLineEdit* field, std::function<void()> rule,
              EnterKey enter) {
    new ExitWatcher(handlers, field, std::move(rule), enter);
}

void HandlerGuard::applyFocusedField() {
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
            watcher->applyBeforeCommand();
            return;
        }
    }
}

void WhenClicked(HandlerGuard& handlers, QWidget* widget, std::function<void()> handler) {
    new ClickWatcher(handlers, widget, std::move(handler));
}
