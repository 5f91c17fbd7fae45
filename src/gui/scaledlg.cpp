/*
 * The scale dialog for one axis of the output chart. When shown from code it centres on the output
 * window, takes its title from the output window's CurrentAxis and fills its fields from that
 * axis's stored range, so CurrentAxis must be set before the dialog is shown. Editing a field and
 * leaving it unticks Auto Scale. OK closes the dialog and then writes into the range either
 * automatic scaling or the two typed limits, after which the chart applies its ranges and replots.
 */
#include "scaledlg.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "application.h"
#include "display.h"
#include "numtext.h"
#include "placement.h"

using simvane::TAxis;

TDlgScale::TDlgScale(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    auto* frame = new QGroupBox(this);
    auto* inner = new QVBoxLayout(frame);
    auto* heading = new QLabel("Scale", frame);
    heading->setAlignment(Qt::AlignCenter);
    inner->addWidget(heading);
    EdMinValue = new QLineEdit(frame);
    EdMaxValue = new QLineEdit(frame);
    auto* form = new QFormLayout;
    auto* minLabel = new QLabel("&Minimum", frame);
    auto* maxLabel = new QLabel("Ma&ximum", frame);
    minLabel->setBuddy(EdMinValue);
    maxLabel->setBuddy(EdMaxValue);
    form->addRow(minLabel, EdMinValue);
    form->addRow(maxLabel, EdMaxValue);
    inner->addLayout(form);
    CBAuto = new QCheckBox("&Auto Scale", frame);
    inner->addWidget(CBAuto);

    OKBtn = new QPushButton("&OK", this);
    CancelBtn = new QPushButton("&Cancel", this);
    OKBtn->setDefault(true);
    CancelBtn->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Leaving a field unticks Auto Scale; Enter leaves the field for OK.
    for (QLineEdit* edit : {EdMinValue, EdMaxValue})
        WhenLeft(
            app_, edit, [this, edit] { EditExit(edit); }, EnterKey::GoesToDefaultButton);
    // OK closes with its result before its handler runs, so a refused number
    // still closes the dialog.
    connect(OKBtn, &QPushButton::clicked, app_.guarded([this] {
        accept();
        OKBtnClick();
    }));
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TDlgScale::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a show made by code refills and recentres the dialog; a show the system sends, such as
    // a restore from the taskbar, keeps any text typed so far.
    if (event->spontaneous()) return;
    CenterOn(this, app_.FmDisplayOutput);
    app_.guard([this] { FormShow(); });
}

void TDlgScale::FormShow() {
    TFmDisplayOutput& output = *app_.FmDisplayOutput;
    const bool x = output.CurrentAxis == TAxis::axBottom;
    setWindowTitle(x ? "Independent Axis" : "Dependent Axis");
    // The fields show the stored fixed range, not the range shown now.
    const TAxisRange& range = output.RangeOf(output.CurrentAxis);
    // Auto Scale is ticked when the lower limit is not fixed; UseMax is not read here.
    CBAuto->setChecked(!range.UseMin);
    const simvane::NumFormat& fmt = app_.md.numfmt;
    EdMinValue->setText(QStr(simvane::FormatGeneral(range.Min, simvane::DriverDigits, fmt)));
    EdMaxValue->setText(QStr(simvane::FormatGeneral(range.Max, simvane::DriverDigits, fmt)));
}

void TDlgScale::EditExit(QLineEdit* edit) {
    // setText in FormShow clears isModified, so only text the user typed unticks Auto Scale;
    // leaving a field without changing it keeps the tick.
    if (edit->isModified()) CBAuto->setChecked(false);
}

void TDlgScale::OKBtnClick() {
    TFmDisplayOutput& output = *app_.FmDisplayOutput;
    TAxisRange& range = output.RangeOf(output.CurrentAxis);
    // The axis follows at once, also with the steps done before a refused number.
    struct Apply {
        TFmDisplayOutput& output;
        // The destructor runs on every exit: the Auto Scale return, the normal end and a throw
        // from StrToFloat. If Maximum is refused, the new Minimum has already been stored and is
        // applied alone.
        ~Apply() {
            output.ApplyAxisRanges();
            output.ChOutput->replot();
        }
    } apply{output};
    if (CBAuto->isChecked()) {
        range.UseMin = false;
        range.UseMax = false;
        return;
    }
    const simvane::NumFormat& fmt = app_.md.numfmt;
    // UseMin is set before Minimum is parsed, so a refused Minimum still leaves the axis fixed, at
    // the old Min.
    range.UseMin = true;
    range.Min = simvane::StrToFloat(StdStr(EdMinValue->text()), fmt);
    range.UseMax = true;
    range.Max = simvane::StrToFloat(StdStr(EdMaxValue->text()), fmt);
}
