#include "note.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "application.h"
#include "data.h"
#include "fileio.h"
#include "frontend.h"
#include "modeldata.h"
#include "numtext.h"
#include "placement.h"
#include "prompts.h"

namespace {

QFont FixedPitchFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF());  // as large as the rest of the window
    return font;
}

}  // namespace

TFmNote::TFmNote(SimvaneApp& application, QWidget* parent) : QDialog(parent), app(application) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MoDrivers = new QPlainTextEdit(this);
    MoDrivers->setObjectName("MoDrivers");
    MoDrivers->setFrameShape(QFrame::NoFrame);
    MoDrivers->setFont(FixedPitchFont());
    MoDrivers->setLineWrapMode(QPlainTextEdit::NoWrap);
    MoDrivers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MoDrivers->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(MoDrivers, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(48);
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->setContentsMargins(16, 0, 16, 0);
    BtnChooseFile = new QPushButton(tr("C&hoose Driver File"), Panel1);
    BtnChooseFile->setObjectName("BtnChooseFile");
    BtnSaveFile = new QPushButton(tr("&Save File"), Panel1);
    BtnSaveFile->setObjectName("BtnSaveFile");
    BtnClose = new QPushButton(tr("&Close"), Panel1);
    BtnClose->setObjectName("BtnClose");
    for (QPushButton* button : {BtnChooseFile, BtnSaveFile, BtnClose}) {
        button->setAutoDefault(false);  // Enter belongs to the memo
    }
    buttons->addWidget(BtnChooseFile);
    buttons->addStretch(1);
    buttons->addWidget(BtnSaveFile);
    buttons->addWidget(BtnClose);
    layout->addWidget(Panel1);

    resize(900, 440);  // made smaller on a smaller screen when it is placed

    connect(BtnChooseFile, &QPushButton::clicked, this,
            app.guarded([this] { BtnChooseFileClick(); }));
    connect(BtnSaveFile, &QPushButton::clicked, this, app.guarded([this] { BtnSaveFileClick(); }));
    connect(BtnClose, &QPushButton::clicked, this, app.guarded([this] { BtnCloseClick(); }));
}

void TFmNote::FormActivate() {
    simvane::ModelData& md = app.md;
    const int numdrive = md.ModelDef.numdrive;
    MoDrivers->clear();
    setWindowTitle(md.DriverFilename.empty() ? tr("Driver Variables - No driver file selected")
                                             : tr("Driver Variables - ") + QStr(md.DriverFilename));

    // The two header lines come from the catalogue, not from the file.
    std::string names = "Time";
    std::string units = md.ModelDef.TimeUnit;
    for (int i = 1; i <= numdrive; ++i) {
        names += ", " + md.drive[i].name;
        units += ", " + md.drive[i].units;
    }
    QStringList lines{QStr(names), QStr(units)};

    // Whatever was read stays in the memo when a row fails.
    auto show = [&] {
        MoDrivers->setPlainText(lines.join(QLatin1Char('\n')));
        MoDrivers->document()->setModified(false);
    };
    if (!md.DriverFilename.empty()) {
        try {
            PromptsMessageSink sink(app.prompts);
            OpenDriverFile(md, md.DriverFilename, numdrive, md.drive, simvane::TAction::flRead,
                           sink);
            double rowTime = 0;
            while (ReadDriverFile(md, rowTime, numdrive, md.drive)) {
                // The text is the file's, saved as typed: its numbers keep the
                // full stop under any locale, since commas separate the fields.
                const simvane::NumFormat& fmt = simvane::FileNumFormat;
                std::string line = simvane::FormatGeneral(rowTime, simvane::DriverDigits, fmt);
                for (int i = 1; i <= numdrive; ++i) {
                    line += ", ";
                    line += simvane::FormatGeneral(md.drive[i].value, simvane::DriverDigits, fmt);
                }
                lines.append(QStr(line));
            }
            CloseDriverFile(md);
        } catch (...) {
            md.walk.reader.Close();
            show();
            throw;
        }
    }
    show();
}

void TFmNote::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Filled once per showing: the window's own message boxes and dialogs
    // must not replace text that has not been saved.
    if (event->spontaneous()) return;
    CenterOn(this, app.FmShellMain);
    app.guard([this] { FormActivate(); });
    MoDrivers->setFocus();
}

bool TFmNote::SaveMemo() {
    simvane::ModelData& md = app.md;
    FileDialogSpec dialog = app.FmShellMain->DlgSaveDriverSpec();
    dialog.folder = app.FmShellMain->CurrentPath;
    if (!md.DriverFilename.empty()) dialog.fileName = QStr(md.DriverFilename);
    const std::optional<QString> chosen = app.prompts.SaveFile(dialog);
    if (!chosen) return false;

    // Written through a temporary file: a failed write leaves the old file whole.
    QStringList lines = MoDrivers->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    simvane::SafeFileWriter writer;
    writer.Create(StdStr(*chosen));
    for (const QString& line : lines) writer.WriteLine(StdStr(line));
    writer.Commit();

    md.DriverFilename = StdStr(*chosen);
    MoDrivers->document()->setModified(false);
    return true;
}

void TFmNote::BtnSaveFileClick() {
    // A cancelled dialog closes the window unless that would throw away edits.
    if (SaveMemo() || !MoDrivers->document()->isModified()) done(QDialog::Accepted);
}

bool TFmNote::MayLeaveText() {
    if (!MoDrivers->document()->isModified()) return true;
    if (app.prompts.Message(PromptKind::Warning,
                            tr("The changes you made to the drivers are about to be lost. Do you "
                               "want to save the driver file before proceeding?"),
                            {PromptButton::Yes, PromptButton::No}) != PromptButton::Yes)
        return true;
    return SaveMemo();  // a cancelled save dialog goes back to the text
}

void TFmNote::BtnChooseFileClick() {
    if (!MayLeaveText()) return;
    const std::string before = app.md.DriverFilename;
    app.FmShellMain->ChooseDriver(false);
    // Edits kept by No survive a dialog that was cancelled or chose the same file.
    if (app.md.DriverFilename != before || !MoDrivers->document()->isModified()) FormActivate();
}

void TFmNote::BtnCloseClick() {
    if (MayLeaveText()) done(QDialog::Accepted);
}

void TFmNote::reject() {
    // Escape and the title bar's close button leave the way Close does.
    app.guard([this] { BtnCloseClick(); });
}
