// Observations in the output window: the file loaded from the Chart menu,
// its points drawn over the chart beside the series they observe, and the
// table of how well the results in memory fit them. With no observations
// loaded the chart and the window are exactly what they are without this.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <vector>

#include "charttransform.h"
#include "observations.h"
#include "windowcontext.h"

class QAction;
class QCPErrorBars;
class QCPGraph;
class QCPRange;
class QLabel;
class QMenu;
class QTableWidget;
class QWidget;
class TFmDisplayOutput;

struct FileDialogSpec;

// The colour a series is known by: its markers' fill, or their outline when hollow.
QColor SeriesColour(const QCPGraph* series);

// The dialog that chooses an observations file, opening in `folder`.
FileDialogSpec ObservationsDialogSpec(const QString& folder);

class ObservationsOverlay : public QObject {
    Q_OBJECT
public:
    // Adds its two commands at the end of the chart menu; its fit panel is
    // made here and placed by the window (hidden until observations are loaded).
    ObservationsOverlay(const WindowContext& context, TFmDisplayOutput& display, QMenu* chartMenu);

    bool isLoaded() const { return loaded_; }
    const simvane::ObservationSet& observations() const { return obs_; }
    const QString& fileName() const { return fileName_; }

    // Chart → Observations…: a file chosen and read whole; a refused file
    // raises the reader's error and changes nothing.
    void onLoadTriggered();
    void load(const QString& fileName);
    // Chart → Clear Observations.
    void onClearTriggered();

    // The chart has been rebuilt: the points follow its series and its
    // "Plot values as" choice. The caller replots.
    void chartUpdated();
    // Widens an automatic axis range so that every observation drawn (with
    // its bar) is in view.
    void expandRange(QCPRange& extent, bool& any, bool keys) const;
    // The results in memory have changed: the fit table is made afresh.
    void resultsChanged();

    QAction* observationsAction = nullptr;
    QAction* clearObservationsAction = nullptr;
    QWidget* fitPanel = nullptr;
    QLabel* fitLabel = nullptr;
    QTableWidget* fitTable = nullptr;
    // The points drawn for each plotted series with observations, and the
    // bars of those with an sd; in series order.
    std::vector<QCPGraph*> pointGraphs;
    std::vector<QCPErrorBars*> errorBars;

private:
    void redraw();
    void removeDrawing();

    WindowContext context_;
    TFmDisplayOutput& display_;
    bool loaded_ = false;
    simvane::ObservationSet obs_;
    QString fileName_;
    // The "Plot values as" choice of the last chart update.
    PlotValues chartValues_ = PlotValues::Actual;
    std::vector<QCPGraph*> barCarriers_;
};
