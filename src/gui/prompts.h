// Every message box and file dialog of the program goes through one Prompts
// object: the real one shows Qt's dialogs, the scripted one (for tests) records
// each call and answers from a queue.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "fileio.h"

class QWidget;

enum class PromptKind { Warning, Error, Information, Confirmation };
enum class PromptButton { Ok, Yes, No, Cancel };

// A file dialog as the windows describe it. The filter is given in the
// "Description|pattern|Description|pattern" form.
struct FileDialogSpec {
    QString title;
    QString defaultSuffix;  // ".par", with or without the leading dot
    QString filter;
    QString folder;
    QString fileName;
    bool overwritePrompt = false;
    bool createPrompt = false;
    bool pathMustExist = false;
    bool fileMustExist = false;
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // A modal message box offering `buttons`; returns the button pressed.
    virtual PromptButton Message(PromptKind kind, const QString& text,
                                 QList<PromptButton> buttons) = 0;
    // The chosen file's full name, or nothing when the dialog was cancelled.
    // A name in a folder that does not exist (path must exist) is refused
    // with a warning, and one of a file that does not exist (create prompt)
    // is taken only after a Yes to AskCreate; the dialog then comes back.
    std::optional<QString> OpenFile(const FileDialogSpec& dialog) {
        return ChooseFile(dialog, false);
    }
    std::optional<QString> SaveFile(const FileDialogSpec& dialog) {
        return ChooseFile(dialog, true);
    }
    virtual void Beep() {}

    // "File <name> does not exist. Create it?" with Yes and No; true on Yes.
    bool AskCreate(const QString& fileName);

    // The usual boxes: a warning or error with OK, information with OK, and a
    // question with Yes and No.
    void Warn(const QString& text) { Message(PromptKind::Warning, text, {PromptButton::Ok}); }
    void Error(const QString& text) { Message(PromptKind::Error, text, {PromptButton::Ok}); }
    void Inform(const QString& text) { Message(PromptKind::Information, text, {PromptButton::Ok}); }
    bool AskYesNo(const QString& text, PromptKind kind = PromptKind::Confirmation) {
        return Message(kind, text, {PromptButton::Yes, PromptButton::No}) == PromptButton::Yes;
    }

protected:
    // One showing of a file dialog: the name chosen, or nothing on Cancel.
    virtual std::optional<QString> ShowFileDialog(const FileDialogSpec& dialog, bool save) = 0;

private:
    std::optional<QString> ChooseFile(FileDialogSpec dialog, bool save);
};

// The core's own message boxes (the missing driver file) as error boxes.
class PromptsMessageSink : public simvane::MessageSink {
public:
    explicit PromptsMessageSink(Prompts& prompts) : prompts_(prompts) {}
    void ErrorMessage(const std::string& text) override {
        prompts_.Error(QString::fromStdString(text));
    }

private:
    Prompts& prompts_;
};

// Qt's message boxes and file dialogs, parented to the active window.
class QtPrompts : public Prompts {
public:
    PromptButton Message(PromptKind kind, const QString& text,
                         QList<PromptButton> buttons) override;
    void Beep() override;

    // The Qt form of a "Description|pattern|..." filter: "Description (pattern);;...".
    static QString QtFilter(const QString& filter);

protected:
    std::optional<QString> ShowFileDialog(const FileDialogSpec& dialog, bool save) override;
};

// The test implementation: every call is recorded; answers come from a queue
// filled by the test. A prompt with no queued answer of its type is reported
// through `unexpected` (the test main makes that a test failure) and answered
// with Cancel (or No, or OK when that is the only button) or a cancelled dialog.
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
