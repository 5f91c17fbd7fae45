// The points a chart draws. A series keeps every point it was given, but the
// chart draws only those that change what its pixels show: with markers one
// point per occupied pixel (the last), with lines the first, last, lowest and highest
// point of every pixel column. Zooming, panning and resizing reduce again from
// the full points, so the picture is always the one every point would give.
#pragma once

#include <qcustomplot.h>

#include <QObject>
#include <QVector>
#include <cstddef>
#include <unordered_map>
#include <vector>

// Where a plot's pixels lie: the axes' ranges and the plot area's place and
// size, with the pixel coordinate of a value worked out as the chart's axes
// work it out.
struct PlotPixels {
    double xLower = 0;
    double xUpper = 1;
    double yLower = 0;
    double yUpper = 1;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    // How far beyond the plot area a marker still shows: its half size, rounded up.
    int markerReach = 0;

    double xPixel(double x) const { return (x - xLower) / (xUpper - xLower) * width + left; }
    double yPixel(double y) const {
        return (top + height - 1) - (y - yLower) / (yUpper - yLower) * height;
    }
};

enum class PointStyle { Markers, Lines };

// The indices, ascending, of the points (sorted by x) that draw the same
// picture as all of them on `pixels`:
// - markers: the last point of each pixel within the marker's reach of the
//   plot area (the marker drawn last is the one that shows where markers
//   overlap); points that fall on one pixel draw one marker there, and
//   points further out draw nothing visible; points without a finite value
//   draw nothing;
// - lines: the first, last, lowest and highest point of each pixel column of
//   the plot area, the last point before it and the first after it (the
//   segments that enter and leave it); a point without a finite value breaks
//   the line and is kept.
std::vector<std::size_t> PointsToDraw(const QCPGraphData* points, std::size_t count,
                                      const PlotPixels& pixels, PointStyle style);

// A chart series that draws its markers on the screen by copying one picture
// of its marker, drawn without smoothing, to each point rounded to the pixel,
// instead of drawing the shape again for every point. Figures (painters that
// cache nothing) get the shapes drawn as smoothed vectors.
class ChartGraph : public QCPGraph {
    Q_OBJECT
public:
    ChartGraph(QCPAxis* keyAxis, QCPAxis* valueAxis);

protected:
    void drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                         const QCPScatterStyle& style) const override;

private:
    const QPixmap& stampFor(QCPPainter* painter, const QCPScatterStyle& style, int& half) const;
    mutable QPixmap stamp_;
    mutable QCPScatterStyle stampStyle_;
    mutable QPen stampPen_;
    mutable qreal stampRatio_ = 0;
    mutable int stampHalf_ = 0;
};

// Keeps the full points of a chart's series and gives each series' graph the
// points that draw it, again before every drawing whose pixels changed.
class ChartPoints : public QObject {
    Q_OBJECT
public:
    explicit ChartPoints(QCustomPlot* plot);

    // The series' points (sorted by x here, equal x in the order given).
    void set(QCPGraph* graph, QVector<QCPGraphData> points);
    void clear(QCPGraph* graph);
    // Every point of the series, as set.
    const QVector<QCPGraphData>& points(const QCPGraph* graph) const;
    // The range of the series' x values, or of its finite y values; false when it has none.
    bool keyRange(const QCPGraph* graph, QCPRange& range) const;
    bool valueRange(const QCPGraph* graph, QCPRange& range) const;

    // Off: the graphs hold every point (figures drawn at another resolution
    // than the screen's); on again: they draw only what the screen needs.
    void setReducing(bool on);
    // Below this many points a series is drawn whole: reducing gains nothing.
    static int reduceAbove(int plotWidth) { return std::max(2000, 4 * plotWidth); }

public slots:
    // Brings every graph's drawn points up to date with the plot's pixels.
    void reduce();

private:
    struct Series {
        QVector<QCPGraphData> points;
        QCPRange keys, values;
        bool hasKeys = false;
        bool hasValues = false;
        // What the graph holds now: every point, or the reduction for these pixels.
        bool drawnWhole = false;
        bool drawnReduced = false;
        PlotPixels drawnFor;
        PointStyle drawnStyle = PointStyle::Markers;
    };
    void drawWhole(QCPGraph* graph, Series& s);

    QCustomPlot* plot_;
    std::unordered_map<const QCPGraph*, Series> series_;
    bool reducing_ = true;
};
