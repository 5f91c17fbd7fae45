// The prompts of the tests: every message box and file dialog is recorded and
// answered from a queue that the test fills.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "prompts.h"

// A prompt with no queued answer of its type is reported through `unexpected`
// (the test main makes that a test failure) and answered with Cancel (or No,
// or OK when that is the only button) or a cancelled dialog.
class ScriptedPrompts : public Prompts {
public:
    enum class CallType { Message, OpenFile, SaveFile };
    struct Call {
        CallType type = CallType::Message;
        PromptKind kind = PromptKind::Information;
        QString text;
        QList<PromptButton> buttons;
        FileDialogSpec dialog;
    };

    // Queues the answer for the next message box. `during` runs while the box
    // is "open" (before it returns), e.g. to inspect the windows at that moment.
    void AnswerMessage(PromptButton button, std::function<void()> during = {});
    // Queues the answer for the next file dialog: a file name, or nothing for Cancel.
    void AnswerFile(std::optional<QString> fileName, std::function<void()> during = {});

    PromptButton Message(PromptKind kind, const QString& text,
                         QList<PromptButton> buttons) override;
    void Beep() override { ++beeps; }

    // Answers not used yet (a test usually expects none left at its end).
    int Pending() const { return static_cast<int>(answers_.size()); }
    // The texts of the message boxes recorded so far, in order.
    QStringList Texts() const;
    void Clear();

    QList<Call> calls;
    int beeps = 0;
    std::function<void(const QString&)> unexpected;

protected:
    std::optional<QString> ShowFileDialog(const FileDialogSpec& dialog, bool save) override;

private:
    struct Answer {
        bool isFile = false;
        PromptButton button = PromptButton::Ok;
        std::optional<QString> fileName;
        std::function<void()> during;
    };
    std::optional<Answer> Take(bool file, const QString& what);

    std::deque<Answer> answers_;
};
