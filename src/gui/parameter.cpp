/*
 * Fills a four-column grid with each parameter's symbol, name and units once, at construction,
 * then on each showing refreshes the value column and snapshots the parameters into FOrigPar. OK
 * reads every grid value into the model's parameters and flags unsaved work if any value differs
 * from that snapshot. Cancel, Escape and the close button restore the snapshot instead. The
 * process button pushes the grid values into the parameters, reads the drivers at the calculation
 * time, computes the processes on a copy of the states and refreshes the data window. Both OK and
 * Cancel close that viewer.
 */
#include "parameter.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "application.h"
#include "data.h"
#include "equations.h"
#include "fileio.h"
#include "frontend.h"
#include "modeldata.h"
#include "numtext.h"
#include "placement.h"
#include "prompts.h"

namespace {
// The process button switches between these labels: the Show label until the viewer is opened,
// then the Update label until CloseProcessViewer resets it.
const QString ShowProcessesText = QStringLiteral("&Show Processes");
const QString UpdateProcessesText = QStringLiteral("&Update Processes");
}  // namespace

TFmParameter::TFmParameter(SimvaneApp& application, QWidget* parent)
    : QDialog(parent), app(application) {
    setWindowTitle(tr("Model Parameters"));
    setMinimumWidth(500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PnTop = new QWidget(this);
    PnTop->setObjectName("PnTop");
    PnTop->setFixedHeight(56);
    auto* buttons = new QHBoxLayout(PnTop);
    buttons->setContentsMargins(16, 0, 16, 0);
    BtnProcessVar = new QPushButton(ShowProcessesText, PnTop);
    BtnProcessVar->setObjectName("BtnProcessVar");
    // Stays disabled until ShowParameters finds both a parameter file and a driver file named.
    BtnProcessVar->setEnabled(false);
    BtnOK = new QPushButton(tr("&OK"), PnTop);
    BtnOK->setObjectName("BtnOK");
    BtnCancel = new QPushButton(tr("&Cancel"), PnTop);
    BtnCancel->setObjectName("BtnCancel");
    buttons->addWidget(BtnProcessVar);
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    layout->addWidget(PnTop);

    SgParameter = new TEditGrid(ColumnCount, this);
    SgParameter->setObjectName("SgParameter");
    layout->addWidget(SgParameter);

    connect(BtnProcessVar, &QPushButton::clicked, this,
            app.guarded([this] { BtnProcessVarClick(); }));
    connect(BtnOK, &QPushButton::clicked, this, app.guarded([this] { BtnOKClick(); }));
    connect(BtnCancel, &QPushButton::clicked, this, app.guarded([this] { BtnCancelClick(); }));
    FormCreate();
}

void TFmParameter::FormCreate() {
    const simvane::ModelData& md = app.md;
    const int numparam = md.ModelDef.numparam;
    // Row r of the grid holds parameter r + 1, because par is indexed from 1; for example,
    // parameter 3 sits in row 2.
    SgParameter->setRowCount(numparam);
    SgParameter->setHorizontalHeaderLabels({tr("Parameter Symbol"), tr("Parameter Name"),
                                            tr("Parameter Value"), tr("Parameter Units")});
    // Symbols, names and units are written only here, while the value column is refilled by every
    // ShowParameters so that it matches the parameters in force at that showing.
    SgParameter->SetEditableColumn(ColValue);
    for (int i = 1; i <= numparam; ++i) {
        SgParameter->SetCell(i - 1, ColSymbol, QStr(md.par[i].symbol));
        SgParameter->SetCell(i - 1, ColName, QStr(md.par[i].name));
        SgParameter->SetCell(i - 1, ColUnits, QStr(md.par[i].units));
    }
    SgParameter->setCurrentCell(0, ColValue);
    // The last column takes what the window has beyond the columns' contents.
    SgParameter->horizontalHeader()->setStretchLastSection(true);
}

void TFmParameter::ShowParameters() {
    simvane::ModelData& md = app.md;
    setWindowTitle(md.ParamFilename.empty()
                       ? tr("Edit Parameters - File: None Specified")
                       : tr("Edit Parameters - File: ") + QStr(md.ParamFilename));
    BtnProcessVar->setEnabled(!md.ParamFilename.empty() && !md.DriverFilename.empty());
    // The snapshot must be taken before any process update writes grid values into md.par. Cancel
    // restores it, and OK compares against it.
    FOrigPar = md.par;
    for (int i = 1; i <= md.ModelDef.numparam; ++i) {
        SgParameter->SetCell(
            i - 1, ColValue,
            QStr(simvane::FormatGeneral(md.par[i].value, simvane::DriverDigits, md.numfmt)));
    }
    // Sized after the values are written, because the column widths follow their contents.
    SizeWindow();
}

void TFmParameter::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // only a show asked for by the program recentres the window and moves focus to Cancel.
    if (event->spontaneous()) return;
    CenterOn(this, app.FmShellMain);
    BtnCancel->setFocus();
}

void TFmParameter::SizeWindow() {
    // Columns as wide as their contents; the window as wide as the columns and
    // as tall as the rows need, within the screen.
    SgParameter->resizeColumnsToContents();
    int width =
        2 * SgParameter->frameWidth() + SgParameter->verticalScrollBar()->sizeHint().width() + 4;
    for (int column = 0; column < ColumnCount; ++column) {
        width += SgParameter->columnWidth(column);
    }
    const int height = PnTop->height() + SgParameter->horizontalHeader()->sizeHint().height() +
                       2 * SgParameter->frameWidth() +
                       SgParameter->rowCount() * TEditGrid::DefaultRowHeight;
    const QRect area =
        (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
    // Width is kept between the 500-pixel minimum and 90% of the screen's free width, and height
    // is capped at 80% with no lower bound; for example, 2000 pixels of columns on a 1920-wide
    // area gives 1728.
    resize(std::clamp(width, minimumWidth(), area.width() * 9 / 10),
           std::min(height, area.height() * 8 / 10));
}

void TFmParameter::TakeGridValues() {
    simvane::ModelData& md = app.md;
    // Every value is checked before any is taken.
    const std::vector<double> values = SgParameter->ReadValues(md.ModelDef.numparam, md.numfmt);
    for (int i = 1; i <= md.ModelDef.numparam; ++i) {
        md.par[i].value = values[static_cast<std::size_t>(i - 1)];
    }
}

void TFmParameter::UpdateProcessWindow() {
    simvane::ModelData& md = app.md;
    // This call sits outside the try, so a refused grid value propagates to the caller: no
    // processes are computed and the data window is not refreshed.
    TakeGridValues();
    PromptsMessageSink sink(app.prompts);
    try {
        OpenDriverFile(md, md.DriverFilename, md.ModelDef.numdrive, md.drive,
                       simvane::TAction::flRead, sink);
        md.walk.last_time = 0;
        md.walk.next_time = 0;
        GetCurrentDrivers(md, md.caltime, md.drive);
        CloseDriverFile(md);
        // The equations write their forced and corrected states back; a preview
        // computes on a copy so that the initial states stay as the user set them.
        simvane::statearray states = md.stat;
        simvane::Processes(md.caltime, md.caltime, md.drive, md.par, states, md.proc, false,
                           md.options.RunOptions.HoldStatesConstant);
    } catch (const simvane::EFileError&) {
        md.walk.reader.Close();  // a walk that failed part-way leaves no file open
        app.prompts.Warn(tr("Error reading driver file. Process values were not calculated."));
    } catch (const std::exception&) {
        // Any other failure, including one raised inside the equations, gets the same cleanup but
        // is reported as a bad parameter.
        md.walk.reader.Close();
        app.prompts.Warn(tr("Invalid Parameter. Process values were not calculated."));
    }
    // Runs even after a warning, so the viewer shows whatever md.proc holds at that point.
    app.DataForm->UpdateProcess();
}

// The first click opens the viewer and relabels the button; every click, including that first one,
// recomputes.
void TFmParameter::BtnProcessVarClick() {
    if (!app.DataForm->isVisible()) {
        app.DataForm->ShowProcess();
        BtnProcessVar->setText(UpdateProcessesText);
    }
    UpdateProcessWindow();
}

// The label is reset so that the next click opens the viewer again, which is closed through its
// own Cancel handler only if it is showing.
void TFmParameter::CloseProcessViewer() {
    BtnProcessVar->setText(ShowProcessesText);
    if (app.DataForm->isVisible()) app.DataForm->BtnCancelClick();
}

void TFmParameter::BtnOKClick() {
    // If a value is refused, the throw skips everything below, so the dialog is neither accepted
    // nor closed.
    TakeGridValues();
    // Edited parameters are unsaved work like edited states: the exit asks about them.
    for (int i = 1; i <= app.md.ModelDef.numparam; ++i)
        if (app.md.par[i].value != FOrigPar[i].value) app.md.NeedToSavePar = true;
    CloseProcessViewer();
    done(QDialog::Accepted);
}

void TFmParameter::BtnCancelClick() {
    // This also undoes values pushed into md.par by process updates made while the dialog was
    // open.
    app.md.par = FOrigPar;
    CloseProcessViewer();
    done(QDialog::Rejected);
}

void TFmParameter::reject() {
    // Escape and the title bar's close button act as Cancel.
    app.guard([this] { BtnCancelClick(); });
    // After a completed cancel, done() has already hidden the dialog, so the base reject runs only
    // when the window is still showing.
    if (isVisible()) QDialog::reject();
}
