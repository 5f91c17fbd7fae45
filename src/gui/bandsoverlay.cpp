/*
 * Draws predictive bands behind the series of the output window's chart ChOutput. show stores the
 * bands and redraws them, and clear drops them. Both then set the legend's visibility, reapply the
 * axis ranges and replot. chartUpdated only redraws and leaves the replot to its caller. Every
 * redraw first removes the graphs it added before, so graphs always holds just the current
 * drawing, and expandRange reads that drawing to widen automatic axis ranges.
 */
#include "bandsoverlay.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "application.h"
#include "display.h"
#include "obsoverlay.h"

namespace {

// bandLayer looks the layer up by this name, so it is made once per chart and reused by every
// later redraw.
const QString LayerName = QStringLiteral("bands");
// Alpha runs from 0 to 255, so the outer 95 % band is fainter than the inner 50 % band drawn over
// it.
constexpr int OuterAlpha = 45;
constexpr int InnerAlpha = 100;

// The quantile columns of BandProbabilities.
constexpr int Q2_5 = 0, Q25 = 1, Q50 = 2, Q75 = 3, Q97_5 = 4;

}  // namespace

BandsOverlay::BandsOverlay(TFmDisplayOutput& display) : QObject(&display), display_(display) {}

void BandsOverlay::show(simvane::PredictiveBands bands) {
    bands_ = std::move(bands);
    shown_ = true;
    redraw();
    QCustomPlot* chart = display_.ChOutput;
    // The legend is shown only while it has entries, and the band entries count among them.
    chart->legend->setVisible(chart->legend->itemCount() > 0);
    display_.ApplyAxisRanges();
    chart->replot();
}

void BandsOverlay::clear() {
    // With nothing shown, clear changes nothing and does not replot.
    if (!shown_) return;
    shown_ = false;
    bands_ = {};
    removeDrawing();
    QCustomPlot* chart = display_.ChOutput;
    chart->legend->setVisible(chart->legend->itemCount() > 0);
    display_.ApplyAxisRanges();
    chart->replot();
}

void BandsOverlay::chartUpdated() {
    redraw();
}

void BandsOverlay::removeDrawing() {
    // QCustomPlot's removePlottable deletes each graph, so the stored pointers are dropped
    // straight after.
    for (QCPGraph* g : graphs) display_.ChOutput->removePlottable(g);
    graphs.clear();
}

QCPLayer* BandsOverlay::bandLayer() {
    QCustomPlot* chart = display_.ChOutput;
    if (QCPLayer* layer = chart->layer(LayerName)) return layer;
    // limBelow puts the new layer under "main", where graphs are drawn by default, so the bands
    // lie behind the series.
    chart->addLayer(LayerName, chart->layer(QStringLiteral("main")), QCustomPlot::limBelow);
    return chart->layer(LayerName);
}

void BandsOverlay::redraw() {
    removeDrawing();
    // The old drawing is always removed first. New bands are drawn only when they are shown, the x
    // axis is "Time" and the chart plots actual values.
    if (!shown_ || display_.XAxis != "Time" || display_.plotValues() != PlotValues::Actual) return;
    QCustomPlot* chart = display_.ChOutput;
    const std::size_t variables = bands_.variables.size();
    for (int j = 0; j < display_.NumberOfSeries; ++j) {
        QCPGraph* series = display_.ChOutputLineSeries[static_cast<std::size_t>(j)];
        // Hidden or empty series get no band.
        if (!series->visible() || series->data()->isEmpty()) continue;
        // A series gets bands only when its name exactly matches one of the bands' variables.
        const auto found =
            std::find(bands_.variables.begin(), bands_.variables.end(), StdStr(series->name()));
        if (found == bands_.variables.end()) continue;
        const auto v = static_cast<std::size_t>(found - bands_.variables.begin());
        // The quantiles hold one row per time and variable, ordered by time. For example, with 3
        // variables, variable 1 at time index 2 is row 2*3+1 = 7.
        auto edge = [&](int column) {
            QVector<QCPGraphData> points;
            for (std::size_t i = 0; i < bands_.times.size(); ++i)
                points.append(
                    QCPGraphData(bands_.times[i], bands_.quantiles(i * variables + v, column)));
            return points;
        };
        const QColor colour = SeriesColour(series);
        auto add = [&](int column, const QString& name) {
            QCPGraph* g = chart->addGraph(chart->xAxis, chart->yAxis);
            g->setLayer(bandLayer());
            g->setLineStyle(QCPGraph::lsLine);
            g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
            g->setPen(Qt::NoPen);
            // The true argument tells QCustomPlot that the points are already sorted by key, that
            // is, by the order of bands_.times.
            g->data()->set(edge(column), true);
            // Only the upper edges and the median get legend entries. The lower edges are left out
            // of the legend.
            if (name.isEmpty())
                g->removeFromLegend();
            else
                g->setName(name);
            graphs.push_back(g);
            return g;
        };
        QColor outer = colour, inner = colour;
        outer.setAlpha(OuterAlpha);
        inner.setAlpha(InnerAlpha);
        QCPGraph* low = add(Q2_5, {});
        QCPGraph* high = add(Q97_5, series->name() + " 95 % band");
        high->setBrush(outer);
        // The brush fills the channel between the upper and lower edge, and the edges themselves
        // are drawn with no pen.
        high->setChannelFillGraph(low);
        QCPGraph* lowInner = add(Q25, {});
        QCPGraph* highInner = add(Q75, series->name() + " 50 % band");
        highInner->setBrush(inner);
        highInner->setChannelFillGraph(lowInner);
        QCPGraph* median = add(Q50, series->name() + " median");
        median->setPen(QPen(colour, 1.5, Qt::DashLine));
    }
}

// The first range found replaces extent, and later ones widen it. For example, with any false, a
// band spanning 2..8 and another spanning 5..12 leave extent at 2..12 and any true.
void BandsOverlay::expandRange(QCPRange& extent, bool& any, bool keys) const {
    for (const QCPGraph* g : graphs) {
        bool found = false;
        const QCPRange r = keys ? g->getKeyRange(found) : g->getValueRange(found);
        if (!found) continue;
        if (any)
            extent.expand(r);
        else
            extent = r;
        any = true;
    }
}
