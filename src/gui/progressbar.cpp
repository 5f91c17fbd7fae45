/*
 * Builds a fixed-size progress dialog holding a 0 to 100 bar between two labels, with a Cancel
 * button under them. Each showing starts the bar again at zero. Escape (reject) and a close
 * request from the window system are both swallowed. A run can therefore be stopped only through
 * Cancel: that asks a yes/no question and, on Yes, calls CancelProcedure, which by default asks
 * the main window to cancel the run.
 */
#include "progressbar.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "application.h"
#include "frontend.h"
#include "prompts.h"

TFmProgress::TFmProgress(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {
    // A dialog without title-bar buttons: only Cancel, with its question, stops a run.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("FmProgress"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(494, 74);

    LblBegin = new QLabel(this);
    LblBegin->setGeometry(8, 10, 63, 20);
    LblBegin->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PbRunStatus = new QProgressBar(this);
    PbRunStatus->setGeometry(87, 10, 319, 20);
    PbRunStatus->setRange(0, 100);
    PbRunStatus->setValue(0);
    PbRunStatus->setTextVisible(false);
    LblEnd = new QLabel(this);
    LblEnd->setGeometry(406, 10, 80, 20);
    LblEnd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BtnCancel->setGeometry(207, 38, 80, 28);
    BtnCancel->setAutoDefault(false);
    connect(BtnCancel, &QPushButton::clicked, this, app.guarded([this] { BtnCancelClick(); }));

    // The default reads app.FmShellMain when Cancel is confirmed, not when the dialog is built, so
    // the main window need not exist yet here; callers may replace or empty it.
    CancelProcedure = [this] { app.FmShellMain->CancelRun(); };
}

void TFmProgress::BtnCancelClick() {
    if (app.prompts.AskYesNo(QStringLiteral("Do you want to abort this run?")) && CancelProcedure)
        CancelProcedure();
}

void TFmProgress::showEvent(QShowEvent* event) {
    PbRunStatus->setValue(0);
    QDialog::showEvent(event);
}

void TFmProgress::reject() {}

void TFmProgress::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the dialog open when the window system asks it to close.
    event->ignore();
}
