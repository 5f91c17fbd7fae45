// Every message box and file dialog of the program goes through one Prompts
// object: the real one shows Qt's dialogs; the tests answer through one of
// their own that records each call.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "fileio.h"

class QWidget;

enum class PromptKind { Warning, Error, Information, Confirmation };
enum class PromptButton { Ok, Yes, No, Cancel };

// A box's caption: "Warning", "Error", "Information" or "Confirmation".
QString PromptCaption(PromptKind kind);
// The answer of a box dismissed without a choice (Escape, the title bar's
// close button): Cancel, else No, else the only button.
PromptButton DismissAnswer(const QList<PromptButton>& buttons);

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
