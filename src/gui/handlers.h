// How the windows' handlers run: every handler under one guard that sends an
// exception leaving it to the general error report, and the fields' exit
// rules, which run when a field is left and before any command of its window.
#pragma once

#include <QtGlobal>
#include <exception>
#include <functional>
#include <memory>

class Prompts;
class QLineEdit;
class QObject;
class QWidget;

class HandlerGuard {
public:
    explicit HandlerGuard(Prompts& prompts) : prompts_(prompts) {}
    virtual ~HandlerGuard() = default;
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;

    // The general error report: an error box with the exception's message;
    // the program goes on.
    void reportException(const std::exception& e);

    // Runs a handler; an exception that leaves it goes to the general error
    // report. Every signal connection of the windows goes through this, so no
    // exception ever crosses Qt's event loop. Once the windows are being
    // destroyed no handler runs any more.
    void guard(const std::function<void()>& handler);
    // The same as a slot: connect(button, &QPushButton::clicked, app.guarded([this] { ... })).
    auto guarded(std::function<void()> handler) {
        return [this, h = std::move(handler)](auto&&...) { guard(h); };
    }

    // Before a command of the active window acts (an access key, a shortcut,
    // a menu, Enter on a default button, Escape), the field that has the focus
    // there applies its value by its own exit rule, warnings included.
    void applyFocusedField();

    // True from the start of the windows' destruction on.
    bool isClosing() const { return closing_; }

protected:
    // From here on no handler runs.
    void setClosing() { closing_ = true; }

private:
    Prompts& prompts_;
    bool closing_ = false;
};

// Lets the focused field apply its value before anything that is a command
// acts, for as long as the returned watcher lives.
std::unique_ptr<QObject> WatchCommands(HandlerGuard& handlers);

// What Enter in a field does: apply the field (the key is then consumed), or
// go on to the window's default button once the field has been applied.
enum class EnterKey { Applies, GoesToDefaultButton };

// Runs `rule`, the field's exit rule, when `field` loses the focus to another
// control of its window, when Enter is pressed in it, and before any command
// of its window acts while it has the focus (HandlerGuard::applyFocusedField).
// Errors go to the general error report.
void WhenLeft(HandlerGuard& handlers, QLineEdit* field, std::function<void()> rule,
              EnterKey enter = EnterKey::Applies);

// Runs `handler` when `widget` (a label, a picture) is clicked with the left button.
void WhenClicked(HandlerGuard& handlers, QWidget* widget, std::function<void()> handler);
