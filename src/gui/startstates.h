// Where the runs of an analysis window start: from the states that the run
// whose results the output window shows started from (the default, so that
// the analysis sees the runs the chart and the fit table show), or from the
// current states in memory, which after a run are those it ended with, so
// that the analysis continues from there.
#pragma once

#include <QGroupBox>

#include "windowcontext.h"

class QRadioButton;

namespace simvane {
struct ModelData;
}

class StartStatesChoice : public QGroupBox {
    Q_OBJECT
public:
    StartStatesChoice(const WindowContext& context, QWidget* parent);

    // The default again: the shown run's states when a run is behind the
    // results shown, else the current states.
    void reset();
    // The texts again from the run shown now. A choice of the current states
    // made by the user stays; otherwise the shown run's states are chosen
    // whenever there is a run behind the results.
    void refresh();

    // True when the runs start from the states the shown run started from.
    bool fromShownRun() const;
    // The value that state i (1-based) starts from.
    double value(int i) const;
    // Puts the values of the chosen states into a copy of the set-up.
    void apply(simvane::ModelData& setup) const;

    QRadioButton* shownRunRadio = nullptr;
    QRadioButton* currentRadio = nullptr;

signals:
    // The choice changed (by the user, a reset or a refresh).
    void changed();

private:
    WindowContext context_;
    bool currentChosen_ = false;  // by the user, since the last reset
};
