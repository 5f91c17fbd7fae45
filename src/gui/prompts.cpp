/*
 * Implements the Prompts interface twice over. The shared ChooseFile loop shows a file dialog
 * again and again until a name passes the folder and create checks, or the user cancels. QtPrompts
 * turns PromptKind and PromptButton into QMessageBox icons and buttons. It turns
 * "Description|pattern" filters into Qt's ";;" form, and parents each box or dialog to the active
 * modal widget, else to the active window. DismissAnswer decides what a box returns when it is
 * closed without a button.
 */
#include "prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

QString PromptCaption(PromptKind kind) {
    switch (kind) {
        case PromptKind::Warning:
            return QStringLiteral("Warning");
        case PromptKind::Error:
            return QStringLiteral("Error");
        case PromptKind::Information:
            return QStringLiteral("Information");
        case PromptKind::Confirmation:
            return QStringLiteral("Confirmation");
    }
    // Reached only for a value outside the four enumerators; the caption is then empty.
    return {};
}

namespace {

QMessageBox::Icon KindIcon(PromptKind kind) {
    switch (kind) {
        case PromptKind::Warning:
            return QMessageBox::Warning;
        case PromptKind::Error:
            return QMessageBox::Critical;
        case PromptKind::Information:
            return QMessageBox::Information;
        case PromptKind::Confirmation:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton QtButton(PromptButton b) {
    switch (b) {
        case PromptButton::Ok:
            return QMessageBox::Ok;
        case PromptButton::Yes:
            return QMessageBox::Yes;
        case PromptButton::No:
            return QMessageBox::No;
        case PromptButton::Cancel:
            return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QWidget* DialogParent() {
    // An open modal dialog comes first, so a box raised from inside it is parented to that dialog
    // rather than to the window beneath it.
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    return QApplication::activeWindow();
}

}  // namespace

// Examples: {Yes, No, Cancel} gives Cancel, {Yes, No} gives No, {Ok} gives Ok, and an empty list
// gives Ok, the same button Message puts into an empty list.
PromptButton DismissAnswer(const QList<PromptButton>& buttons) {
    if (buttons.contains(PromptButton::Cancel)) return PromptButton::Cancel;
    if (buttons.contains(PromptButton::No)) return PromptButton::No;
    return buttons.isEmpty() ? PromptButton::Ok : buttons.front();
}

// ---------------------------------------------------------------------------
// What every file dialog checks, whichever shows it.

bool Prompts::AskCreate(const QString& fileName) {
    return AskYesNo(QStringLiteral("File ") + QDir::toNativeSeparators(fileName) +
                    QStringLiteral(" does not exist. Create it?"));
}

std::optional<QString> Prompts::ChooseFile(FileDialogSpec dialog, bool save) {
    for (;;) {
        std::optional<QString> name = ShowFileDialog(dialog, save);
        // A cancel (nullopt) or an empty name is returned unchecked and ends the loop.
        if (!name || name->isEmpty()) return name;
        // Shown again, the dialog starts from the name refused.
        dialog.fileName = *name;
        const QFileInfo info(*name);
        // The check is on the parent folder of the chosen name, so a name in a missing folder is
        // refused before any create question.
        if (dialog.pathMustExist && !info.absoluteDir().exists()) {
            Warn(QDir::toNativeSeparators(info.absolutePath()) +
                 QStringLiteral("\nThe folder does not exist. Check the folder name."));
            continue;
        }
        // A No to the create question shows the dialog again instead of returning nothing; only
        // Cancel in the dialog leaves the loop empty-handed.
        if (dialog.createPrompt && !info.exists() && !AskCreate(*name)) continue;
        return name;
    }
}

// ---------------------------------------------------------------------------
// Qt's dialogs.

PromptButton QtPrompts::Message(PromptKind kind, const QString& text, QList<PromptButton> buttons) {
    // With at least one button, buttons.front() and DismissAnswer below always name a button that
    // is on the box.
    if (buttons.isEmpty()) buttons = {PromptButton::Ok};
    QMessageBox box(KindIcon(kind), PromptCaption(kind), text, QMessageBox::NoButton,
                    DialogParent());
    for (PromptButton b : buttons) box.addButton(QtButton(b));
    // The first listed button is the default, so Enter in AskYesNo answers Yes.
    box.setDefaultButton(QtButton(buttons.front()));
    const PromptButton dismiss = DismissAnswer(buttons);
    box.setEscapeButton(box.button(QtButton(dismiss)));
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A clicked button not among those listed, or no click at all, gives the dismiss answer.
    for (PromptButton b : buttons)
        if (clicked && clicked == box.button(QtButton(b))) return b;
    return dismiss;
}

QString QtPrompts::QtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Entries are taken in pairs, and an odd last part is dropped. Example: "Params
    // (*.par)|*.par;*.bak|All|*" becomes "Params (*.par *.bak);;All (*)", with the old parentheses
    // cut from the first description.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        QString description = parts[i];
        // Qt reads the patterns from the last parentheses of an entry.
        const int open = description.lastIndexOf(QLatin1Char('('));
        if (open >= 0) description = description.left(open).trimmed();
        filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

std::optional<QString> QtPrompts::ShowFileDialog(const FileDialogSpec& dialog, bool save) {
    QFileDialog dlg(DialogParent(), dialog.title);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(dialog.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QString suffix = dialog.defaultSuffix;
    if (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
    dlg.setDefaultSuffix(suffix);
    dlg.setNameFilter(QtPrompts::QtFilter(dialog.filter));
    // A folder that no longer exists is skipped, leaving the dialog at its own starting folder.
    if (!dialog.folder.isEmpty() && QDir(dialog.folder).exists()) dlg.setDirectory(dialog.folder);
    if (!dialog.fileName.isEmpty()) dlg.selectFile(dialog.fileName);
    // Qt asks before overwriting by default; that question is turned off unless the spec asks for
    // it.
    if (!dialog.overwritePrompt) dlg.setOption(QFileDialog::DontConfirmOverwrite);
    // An accepted dialog with no selected file counts as a cancel.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles().front();
}

void QtPrompts::Beep() {
    QApplication::beep();
}
