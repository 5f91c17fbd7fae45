#include "prompts.h"

PromptButton QtPrompts::Message(PromptKind, const QString&, QList<PromptButton> buttons) {
    return buttons.isEmpty() ? PromptButton::Ok : buttons.front();
}
std::optional<QString> QtPrompts::OpenFile(const FileDialogSpec&) {
    return std::nullopt;
}
std::optional<QString> QtPrompts::SaveFile(const FileDialogSpec&) {
    return std::nullopt;
}
void QtPrompts::Beep() {}
QString QtPrompts::QtFilter(const QString& filter) {
    return filter;
}

void ScriptedPrompts::AnswerMessage(PromptButton, std::function<void()>) {}
void ScriptedPrompts::AnswerFile(std::optional<QString>, std::function<void()>) {}
PromptButton ScriptedPrompts::Message(PromptKind, const QString&, QList<PromptButton>) {
    return PromptButton::Cancel;
}
std::optional<QString> ScriptedPrompts::OpenFile(const FileDialogSpec&) {
    return std::nullopt;
}
std::optional<QString> ScriptedPrompts::SaveFile(const FileDialogSpec&) {
    return std::nullopt;
}
QStringList ScriptedPrompts::Texts() const {
    return {};
}
void ScriptedPrompts::Clear() {}
