#include "startstates.h"

#include <QRadioButton>
#include <QVBoxLayout>

#include "application.h"
#include "modeldata.h"
#include "runlibrary.h"

StartStatesChoice::StartStatesChoice(SimvaneApp& app, QWidget* parent)
    : QGroupBox("Runs start from", parent), app_(app) {
    RbShownRun = new QRadioButton(this);
    RbCurrent = new QRadioButton("C&urrent states (continue)", this);
    RbCurrent->setToolTip("The states in memory now: after a run, those it ended with");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RbShownRun);
    layout->addWidget(RbCurrent);
    // Only a click is the user's choice; the checks made here are not.
    connect(RbCurrent, &QRadioButton::clicked, this, [this] { currentChosen_ = true; });
    connect(RbShownRun, &QRadioButton::clicked, this, [this] { currentChosen_ = false; });
    connect(RbShownRun, &QRadioButton::toggled, this, [this] { emit Changed(); });
    Reset();
}

void StartStatesChoice::Reset() {
    currentChosen_ = false;
    Refresh();
}

void StartStatesChoice::Refresh() {
    const auto& shown = app_.ShownRun();
    QString text = "States the sho&wn run started from";
    if (!shown) {
        text += " (no run is behind the results shown)";
    } else if (const simvane::KeptRun* kept = app_.runs.Find(shown->kept)) {
        text += " (" + QStr(kept->description.name) + ")";
    }
    RbShownRun->setText(text);
    RbShownRun->setEnabled(shown.has_value());
    const bool fromShown = shown.has_value() && !currentChosen_;
    (fromShown ? RbShownRun : RbCurrent)->setChecked(true);
}

bool StartStatesChoice::FromShownRun() const {
    return RbShownRun->isChecked() && app_.ShownRun().has_value();
}

double StartStatesChoice::Value(int i) const {
    return FromShownRun() ? app_.ShownRun()->states[i].value : app_.md.stat[i].value;
}

void StartStatesChoice::Apply(simvane::ModelData& setup) const {
    for (int i = 1; i <= setup.ModelDef.numstate; ++i) setup.stat[i].value = Value(i);
}
