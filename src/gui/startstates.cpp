/*
 * Shows two radio buttons for where an analysis's runs start: from the states the shown run
 * started from, or from the states in memory. refresh rebuilds the first button's text and picks
 * the checked button from the context and the user's last click. value and apply then read from
 * whichever source is chosen.
 */
#include "startstates.h"

#include <QRadioButton>
#include <QVBoxLayout>

#include "application.h"
#include "modeldata.h"
#include "runlibrary.h"

StartStatesChoice::StartStatesChoice(const WindowContext& context, QWidget* parent)
    : QGroupBox("Runs start from", parent), context_(context) {
    shownRunRadio = new QRadioButton(this);
    currentRadio = new QRadioButton("C&urrent states (continue)", this);
    currentRadio->setToolTip("The states in memory now: after a run, those it ended with");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(shownRunRadio);
    layout->addWidget(currentRadio);
    // Only a click is the user's choice; the checks made here are not.
    connect(currentRadio, &QRadioButton::clicked, this, [this] { currentChosen_ = true; });
    connect(shownRunRadio, &QRadioButton::clicked, this, [this] { currentChosen_ = false; });
    // toggled fires both when the shown-run button is checked and when it is unchecked. The two
    // buttons are exclusive, so every switch between them emits changed once, including switches
    // that refresh makes.
    connect(shownRunRadio, &QRadioButton::toggled, this, [this] { emit changed(); });
    reset();
}

void StartStatesChoice::reset() {
    currentChosen_ = false;
    refresh();
}

void StartStatesChoice::refresh() {
    const auto& shown = context_.shownRun;
    QString text = "States the sho&wn run started from";
    if (!shown) {
        text += " (no run is behind the results shown)";
    } else if (const simvane::KeptRun* kept = context_.runs.Find(shown->kept)) {
        text += " (" + QStr(kept->description.name) + ")";
    }
    shownRunRadio->setText(text);
    shownRunRadio->setEnabled(shown.has_value());
    // With a shown run and no click on Current, the shown-run button is checked. Without a shown
    // run the Current button is checked, even if the user had clicked the disabled shown-run
    // button before.
    const bool fromShown = shown.has_value() && !currentChosen_;
    (fromShown ? shownRunRadio : currentRadio)->setChecked(true);
}

bool StartStatesChoice::fromShownRun() const {
    // Both conditions are checked, so a button left checked while no run is shown never leads
    // value to read from an empty shownRun.
    return shownRunRadio->isChecked() && context_.shownRun.has_value();
}

double StartStatesChoice::value(int i) const {
    return fromShownRun() ? context_.shownRun->states[i].value : context_.md.stat[i].value;
}

void StartStatesChoice::apply(simvane::ModelData& setup) const {
    // Writes indices 1 to numstate inclusive, matching the 1-based indexing that value uses.
    for (int i = 1; i <= setup.ModelDef.numstate; ++i) setup.stat[i].value = value(i);
}
