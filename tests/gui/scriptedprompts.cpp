/*
 * Stands in for the application's Prompts by appending each message box and file dialog to calls
 * and then taking the answer at the front of a queue the test filled. The answer must be of the
 * same kind as the prompt; an empty queue or a mismatch is reported through unexpected and the
 * prompt is dismissed. A queued during callback runs after the answer is taken and before the
 * prompt returns.
 */
#include "scriptedprompts.h"

namespace {

// These are the labels used in the texts reported through unexpected; a value not listed here
// gives an empty string.
QString ButtonName(PromptButton b) {
    switch (b) {
        case PromptButton::Ok:
            return QStringLiteral("OK");
        case PromptButton::Yes:
            return QStringLiteral("Yes");
        case PromptButton::No:
            return QStringLiteral("No");
        case PromptButton::Cancel:
            return QStringLiteral("Cancel");
    }
    return {};
}

}  // namespace

void ScriptedPrompts::AnswerMessage(PromptButton button, std::function<void()> during) {
    answers_.push_back(Answer{false, button, QString(), std::move(during)});
}

void ScriptedPrompts::AnswerFile(std::optional<QString> fileName, std::function<void()> during) {
    answers_.push_back(Answer{true, PromptButton::Ok, std::move(fileName), std::move(during)});
}

// Only the front answer is looked at, and on a mismatch it is not removed: a queued file answer
// met by a message box stays queued for the next file dialog.
std::optional<ScriptedPrompts::Answer> ScriptedPrompts::Take(bool file, const QString& what) {
    if (answers_.empty() || answers_.front().isFile != file) {
        const QString expected =
            answers_.empty() ? QStringLiteral("no answer queued")
                             : (answers_.front().isFile ? QStringLiteral("a file dialog expected")
                                                        : QStringLiteral("a message expected"));
        if (unexpected) unexpected(what + QStringLiteral(" (") + expected + QLatin1Char(')'));
        return std::nullopt;
    }
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
}

PromptButton ScriptedPrompts::Message(PromptKind kind, const QString& text,
                                      QList<PromptButton> buttons) {
    // An empty button list is treated as a single OK button, both in the recorded call and in the
    // check of the answer.
    if (buttons.isEmpty()) buttons = {PromptButton::Ok};
    calls.append({CallType::Message, kind, text, buttons, {}});
    QStringList offered;
    for (PromptButton b : buttons) offered << ButtonName(b);
    std::optional<Answer> a = Take(
        false,
        QStringLiteral("%1 box \"%2\" [%3]").arg(PromptCaption(kind), text, offered.join('/')));
    if (!a) return DismissAnswer(buttons);
    // The callback runs before the button is checked, so it runs even for an answer that is then
    // refused.
    if (a->during) a->during();
    // An answer naming a button the box does not offer is used up, reported, and replaced by the
    // dismiss answer for these buttons.
    if (!buttons.contains(a->button)) {
        if (unexpected)
            unexpected(QStringLiteral("answer %1 is not offered by \"%2\"")
                           .arg(ButtonName(a->button), text));
        return DismissAnswer(buttons);
    }
    return a->button;
}

std::optional<QString> ScriptedPrompts::ShowFileDialog(const FileDialogSpec& dialog, bool save) {
    Call call;
    call.type = save ? CallType::SaveFile : CallType::OpenFile;
    call.dialog = dialog;
    call.text = dialog.title;
    // The dialog is recorded before the queue is consulted, so calls holds it even when no answer
    // was queued.
    calls.append(call);
    std::optional<Answer> a = Take(true, QStringLiteral("file dialog \"%1\"").arg(dialog.title));
    if (!a) return std::nullopt;
    if (a->during) a->during();
    // An empty file name is the answer queued for Cancel.
    return a->fileName;
}

QStringList ScriptedPrompts::Texts() const {
    QStringList texts;
    for (const Call& c : calls)
        if (c.type == CallType::Message) texts << c.text;
    return texts;
}

// The unexpected callback is kept; only the record, the queue and the beep count are reset.
void ScriptedPrompts::Clear() {
    calls.clear();
    answers_.clear();
    beeps = 0;
}
