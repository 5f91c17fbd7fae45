/*
 * Builds the Reload dialog and carries out the reload. The check boxes mirror ReloadParams and
 * ReloadStates: a show asked for by the program loads the flags into the boxes, and each toggle
 * writes back at once, so the flags change even when the dialog is then cancelled. OK runs
 * OKBtnClick through the application's guard and closes the dialog as accepted either way.
 * OKBtnClick reads the parameter file into copies and assigns only the tables chosen.
 */
#include "reloaddlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "application.h"
#include "data.h"
#include "fileio.h"
#include "frontend.h"
#include "modeldata.h"
#include "placement.h"

TDlgReload::TDlgReload(SimvaneApp& application, QWidget* parent)
    : QDialog(parent), app(application) {
    setWindowTitle(tr("Reload"));

    MoDirections = new QPlainTextEdit(this);
    MoDirections->setObjectName("MoDirections");
    MoDirections->setReadOnly(true);
    MoDirections->setFrameShape(QFrame::NoFrame);
    MoDirections->setFocusPolicy(Qt::NoFocus);
    MoDirections->setLineWrapMode(QPlainTextEdit::NoWrap);
    MoDirections->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MoDirections->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MoDirections->setPlainText(
        tr("Choose which items to reload from the parameter \n"
           "file. Changes to parameters or state variables \n"
           "which haven't been saved will be lost when you \n"
           "reload."));
    // The text area takes the button colour as its background, so it reads as a label and not as a
    // field for input.
    QPalette shaded = MoDirections->palette();
    shaded.setColor(QPalette::Base, palette().color(QPalette::Button));
    MoDirections->setPalette(shaded);
    // Room for the four lines exactly.
    const QFontMetrics metrics(MoDirections->font());
    int widest = 0;
    for (const QString& line : MoDirections->toPlainText().split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int margins = 2 * static_cast<int>(MoDirections->document()->documentMargin());
    // Width is the widest line, plus the document margin on both sides, plus 4; height is four
    // line spacings plus the same. With no wrapping and no scroll bars, a smaller size would cut
    // text off.
    MoDirections->setFixedSize(widest + margins + 4, 4 * metrics.lineSpacing() + margins + 4);

    CbParams = new QCheckBox(tr("Parameters"), this);
    CbParams->setObjectName("CbParams");
    CbState = new QCheckBox(tr("State Variables"), this);
    CbState->setObjectName("CbState");
    OKBtn = new QPushButton(tr("OK"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(tr("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");

    auto* boxes = new QVBoxLayout;
    boxes->addWidget(CbParams);
    boxes->addWidget(CbState);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addWidget(MoDirections);
    layout->addSpacing(6);
    layout->addLayout(boxes);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    // SetFixedSize keeps the dialog at exactly its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(CbParams, &QCheckBox::toggled, this, [this](bool on) { ReloadParams = on; });
    connect(CbState, &QCheckBox::toggled, this, [this](bool on) { ReloadStates = on; });
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        // The dialog closes with OK also when the read fails (no table has changed then).
        this->app.guard([this] { OKBtnClick(); });
        done(QDialog::Accepted);
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TDlgReload::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shows that come from the window system, such as a restore, leave the boxes and the position
    // as they are; only the program's own show resets them and recentres.
    if (event->spontaneous()) return;
    CbParams->setChecked(ReloadParams);
    CbState->setChecked(ReloadStates);
    CenterOn(this, app.FmShellMain);
}

void TDlgReload::OKBtnClick() {
    simvane::ModelData& md = app.md;
    // The file is read into scratch tables, so a read that fails part-way
    // changes neither live table; names, units and symbols stay the catalogue's.
    simvane::statearray states = md.stat;
    simvane::paramarray params = md.par;
    // The read clears the unsaved mark; it stays cleared only when the tables
    // in memory end up holding the file's values.
    const bool unsaved = md.NeedToSavePar;
    // The table sizes come from the model definition, and the current residual is passed through
    // to the read.
    try {
        simvane::ReadParamFile(md, md.ParamFilename, md.ModelDef.numparam, params,
                               md.ModelDef.numstate, states, app.FmShellMain->CurrentResid);
    } catch (...) {
        // On a failed read the unsaved mark is put back and the error goes on to the caller's
        // guard; the scratch copies are dropped, so the live tables are untouched.
        md.NeedToSavePar = unsaved;
        throw;
    }
    if (ReloadParams) md.par = params;
    if (ReloadStates) md.stat = states;
    // The mark stays set only if it was set before and the live tables still differ from the file.
    // Example: unsaved parameter edits with only states reloaded keep it set, while reloading both
    // clears it.
    md.NeedToSavePar = unsaved && !(md.par == params && md.stat == states);
}
