// Predictive bands in the output window: for each plotted series that the
// bands cover, the 2.5-97.5 % band shaded light, the 25-75 % band darker and
// the median as a dashed line, all on a layer of their own below the series
// and the observations, so that they lie behind what the chart shows. With no
// bands shown the chart is exactly what it is without this.
#pragma once

#include <QObject>
#include <vector>

#include "bands.h"

class QCPGraph;
class QCPLayer;
class QCPRange;
class TFmDisplayOutput;

class BandsOverlay : public QObject {
    Q_OBJECT
public:
    explicit BandsOverlay(TFmDisplayOutput& display);

    bool isShown() const { return shown_; }
    const simvane::PredictiveBands& bands() const { return bands_; }

    // Shows these bands (in place of any shown) and replots.
    void show(simvane::PredictiveBands bands);
    // Takes the bands away and replots.
    void clear();

    // The chart has been rebuilt: the bands follow its series. Bands are
    // drawn against time and for actual values only. The caller replots.
    void chartUpdated();
    // Widens an automatic axis range so that every band drawn is in view.
    void expandRange(QCPRange& extent, bool& any, bool keys) const;

    // Per series with bands: the lower and upper edges of the outer band,
    // those of the inner band, and the median.
    std::vector<QCPGraph*> graphs;

private:
    void redraw();
    void removeDrawing();
    QCPLayer* bandLayer();

    TFmDisplayOutput& display_;
    simvane::PredictiveBands bands_;
    bool shown_ = false;
};
