/*
 * A dialog that chooses series for the output window's current axis. For the bottom axis it takes
 * one series, whose text becomes the output window's XAxis. For the other axis it takes several,
 * copied item by item to and from the output window's series list. Showing fills the list from the
 * output window and mirrors its choices, OK writes them back after the dialog closes, and each
 * resize sets the list's column count from its viewport width.
 */
#include "seriesform.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "application.h"
#include "columnlist.h"
#include "display.h"
#include "placement.h"

using simvane::TAxis;

TFmSeries::TFmSeries(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    LbxChooseSeries = new TColumnListBox(this, 16);
    QFont listFont = LbxChooseSeries->font();
    listFont.setPixelSize(13);
    LbxChooseSeries->setFont(listFont);
    BtnClearSelection = new QPushButton("Clear &Selection", this);
    OKBtn = new QPushButton("OK", this);
    CancelBtn = new QPushButton("Cancel", this);
    // Only OK is the default, so Enter presses OK even while Clear Selection or Cancel has focus.
    OKBtn->setDefault(true);
    BtnClearSelection->setAutoDefault(false);
    CancelBtn->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LbxChooseSeries, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnClearSelection);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    resize(640, 480);

    // OK closes with its result before its handler runs, so a failing handler
    // still closes the dialog.
    connect(OKBtn, &QPushButton::clicked, app_.guarded([this] {
        accept();
        OKBtnClick();
    }));
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnClearSelection, &QPushButton::clicked,
            app_.guarded([this] { BtnClearSelectionClick(); }));
}

void TFmSeries::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show, such as one coming from the window system, skips refilling, so the
    // choices made so far are kept.
    if (event->spontaneous()) return;
    // Centred on the output window, whose axis it works on.
    CenterOn(this, app_.FmDisplayOutput);
    app_.guard([this] { FormShow(); });
}

void TFmSeries::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

void TFmSeries::FormShow() {
    TFmDisplayOutput& output = *app_.FmDisplayOutput;
    output.FillListBox(LbxChooseSeries);
    if (output.CurrentAxis == TAxis::axBottom) {
        setWindowTitle("Independent Axis - Choose one series.");
        LbxChooseSeries->setSelectionMode(QAbstractItemView::SingleSelection);
        BtnClearSelection->setEnabled(false);
        BtnClearSelection->hide();
        const QList<QListWidgetItem*> match =
            LbxChooseSeries->findItems(QStr(output.XAxis), Qt::MatchExactly);
        // With no exact match for the current XAxis, nothing starts selected.
        if (!match.isEmpty()) {
            LbxChooseSeries->setCurrentItem(match.first());
            match.first()->setSelected(true);
        }
    } else {
        setWindowTitle("Dependent Axis - Choose a maximum of 10 series.");
        LbxChooseSeries->setSelectionMode(QAbstractItemView::MultiSelection);
        BtnClearSelection->setEnabled(true);
        BtnClearSelection->show();
        // The two lists are paired by index, so only the shorter count is copied and any items
        // past it keep their selection.
        const int n = std::min(LbxChooseSeries->count(), output.LbxSeriesSelect->count());
        for (int i = 0; i < n; ++i)
            LbxChooseSeries->item(i)->setSelected(output.LbxSeriesSelect->item(i)->isSelected());
    }
    // Showing sizes the dialog as a resize would.
    FormResize();
}

void TFmSeries::FormResize() {
    LbxChooseSeries->SetColumns(ListColumnsForWidth(LbxChooseSeries->viewport()->width()));
}

void TFmSeries::OKBtnClick() {
    TFmDisplayOutput& output = *app_.FmDisplayOutput;
    if (output.CurrentAxis == TAxis::axBottom) {
        // With single selection at most one item is selected; if none is, XAxis keeps its old
        // value.
        for (int i = 0; i < LbxChooseSeries->count(); ++i)
            if (LbxChooseSeries->item(i)->isSelected())
                output.XAxis = StdStr(LbxChooseSeries->item(i)->text());
    } else {
        const int n = std::min(LbxChooseSeries->count(), output.LbxSeriesSelect->count());
        for (int i = 0; i < n; ++i)
            output.LbxSeriesSelect->item(i)->setSelected(LbxChooseSeries->item(i)->isSelected());
    }
}

void TFmSeries::BtnClearSelectionClick() {
    // Clearing goes through the output window's own routine, applied to this dialog's list rather
    // than the output window's list.
    app_.FmDisplayOutput->ClearSeriesToPlot(LbxChooseSeries);
}
