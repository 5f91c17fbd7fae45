#include "chartpoints.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Pixel coordinates far outside the plot (or not finite) only say "beyond
// the edge".
constexpr double Far = 1e9;
bool OnScreen(double coordinate) {
    return coordinate > -Far && coordinate < Far;
}

// The pixel column whose area holds the coordinate: what a line passes through.
long PixelColumn(double coordinate) {
    if (!(coordinate > -Far)) return static_cast<long>(-Far);
    if (!(coordinate < Far)) return static_cast<long>(Far);
    return static_cast<long>(std::floor(coordinate));
}

bool UsablePixels(const PlotPixels& p) {
    return p.width > 0 && p.height > 0 && p.xUpper > p.xLower && p.yUpper > p.yLower &&
           std::isfinite(p.xUpper - p.xLower) && std::isfinite(p.yUpper - p.yLower);
}

// The points whose x lies within `pixels` columns of the plot area, and one
// more on each side: [first, last).
std::pair<std::size_t, std::size_t> NearPlot(const QCPGraphData* points, std::size_t count,
                                             const PlotPixels& p, int pixels) {
    const double perPixel = (p.xUpper - p.xLower) / p.width;
    const double low = p.xLower - (pixels + 1) * perPixel;
    const double high = p.xUpper + (pixels + 1) * perPixel;
    const QCPGraphData* end = points + count;
    const QCPGraphData* from = std::lower_bound(
        points, end, low, [](const QCPGraphData& d, double x) { return d.key < x; });
    const QCPGraphData* to = std::upper_bound(
        from, end, high, [](double x, const QCPGraphData& d) { return x < d.key; });
    if (from != points) --from;
    if (to != end) ++to;
    return {static_cast<std::size_t>(from - points), static_cast<std::size_t>(to - points)};
}

std::vector<std::size_t> MarkersToDraw(const QCPGraphData* points, std::size_t count,
                                       const PlotPixels& p) {
    std::vector<std::size_t> kept;
    const long reach = p.markerReach;
    const long left = p.left, right = p.left + p.width, top = p.top, bottom = p.top + p.height;
    // Where markers overlap, the one drawn last shows: of the points on one
    // pixel the last is kept. Walking backwards that is the first one met;
    // the points come in x order, so the points of one pixel column are
    // consecutive, and seen[row] is the column last met on that row.
    std::vector<long> seen(static_cast<std::size_t>(p.height + 2 * reach),
                           std::numeric_limits<long>::min());
    const auto [from, to] = NearPlot(points, count, p, p.markerReach);
    // The pixel coordinates are worked out a block at a time in a loop
    // without branches, which the compiler turns into vector arithmetic.
    constexpr std::size_t Block = 512;
    double xs[Block], ys[Block];
    for (std::size_t end = to; end > from;) {
        const std::size_t n = std::min(Block, end - from);
        const std::size_t start = end - n;
        for (std::size_t j = 0; j < n; ++j) {
            xs[j] = p.xPixel(points[start + j].key);
            ys[j] = p.yPixel(points[start + j].value);
        }
        for (std::size_t j = n; j-- > 0;) {
            if (!OnScreen(xs[j]) || !OnScreen(ys[j])) continue;  // not finite, or far out
            const long col = qRound(xs[j]);
            if (col < left - reach || col >= right + reach) continue;
            const long row = qRound(ys[j]);
            if (row < top - reach || row >= bottom + reach) continue;
            long& last = seen[static_cast<std::size_t>(row - top + reach)];
            if (last == col) continue;
            last = col;
            kept.push_back(start + j);
        }
        end = start;
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::vector<std::size_t> LinesToDraw(const QCPGraphData* points, std::size_t count,
                                     const PlotPixels& p) {
    std::vector<std::size_t> kept;
    // The run of points of one pixel column, with its first, lowest, highest
    // and last point.
    bool open = false;
    long column = 0;
    std::size_t first = 0, low = 0, high = 0, last = 0;
    auto flush = [&] {
        if (!open) return;
        std::size_t picks[] = {first, low, high, last};
        std::sort(std::begin(picks), std::end(picks));
        for (std::size_t k = 0; k < 4; ++k)
            if (k == 0 || picks[k] != picks[k - 1]) kept.push_back(picks[k]);
        open = false;
    };
    bool afterPlot = false;
    const auto [from, to] = NearPlot(points, count, p, 0);
    for (std::size_t i = from; i < to; ++i) {
        const double x = points[i].key, y = points[i].value;
        if (!std::isfinite(x)) continue;
        if (!std::isfinite(y)) {
            // A gap in the line: the runs on both sides end here.
            flush();
            kept.push_back(i);
            continue;
        }
        long col = PixelColumn(p.xPixel(x));
        if (col < p.left) {
            // Segments wholly left of the plot draw nothing: only the last
            // point before it, where the line comes in from, counts.
            col = p.left - 1;
            if (open && column == col) {
                first = low = high = last = i;
                continue;
            }
        } else if (col >= p.left + p.width) {
            // Likewise after it: only the first point, where the line leaves.
            if (afterPlot) continue;
            afterPlot = true;
            flush();
            kept.push_back(i);
            continue;
        }
        if (!open || col != column) {
            flush();
            open = true;
            column = col;
            first = low = high = last = i;
            continue;
        }
        last = i;
        if (y < points[low].value) low = i;
        if (y > points[high].value) high = i;
    }
    flush();
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

}  // namespace

std::vector<std::size_t> PointsToDraw(const QCPGraphData* points, std::size_t count,
                                      const PlotPixels& pixels, PointStyle style) {
    if (!UsablePixels(pixels)) {
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) all[i] = i;
        return all;
    }
    return style == PointStyle::Markers ? MarkersToDraw(points, count, pixels)
                                        : LinesToDraw(points, count, pixels);
}

// ---------------------------------------------------------------------------

ChartGraph::ChartGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {
    // The series is given the points that draw it (ChartPoints), never more.
    setAdaptiveSampling(false);
}

const QPixmap& ChartGraph::stampFor(QCPPainter* painter, const QCPScatterStyle& style,
                                    int& half) const {
    const qreal ratio = painter->device()->devicePixelRatioF();
    const bool same = !stamp_.isNull() && ratio == stampRatio_ && mPen == stampPen_ &&
                      style.shape() == stampStyle_.shape() && style.size() == stampStyle_.size() &&
                      style.pen() == stampStyle_.pen() && style.brush() == stampStyle_.brush() &&
                      style.customPath() == stampStyle_.customPath() &&
                      style.pixmap().cacheKey() == stampStyle_.pixmap().cacheKey();
    if (!same) {
        // Room for the shape, its outline and the smoothing around it.
        stampHalf_ = static_cast<int>(std::ceil(style.size() / 2 + style.pen().widthF())) + 2;
        const int side = 2 * stampHalf_ + 1;
        stamp_ = QPixmap(QSize(side, side) * ratio);
        stamp_.setDevicePixelRatio(ratio);
        stamp_.fill(Qt::transparent);
        QCPPainter draw(&stamp_);
        // Unsmoothed, the picture has no partly covered pixels, so drawing it
        // twice on one place looks as drawing it once: the picture of the
        // reduced points is exactly the picture of all of them.
        draw.setAntialiasing(false);
        style.applyTo(&draw, mPen);
        style.drawShape(&draw, stampHalf_, stampHalf_);
        draw.end();
        stampStyle_ = style;
        stampPen_ = mPen;
        stampRatio_ = ratio;
    }
    half = stampHalf_;
    return stamp_;
}

void ChartGraph::drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                                 const QCPScatterStyle& style) const {
    if (painter->modes().testFlag(QCPPainter::pmNoCaching) || style.isNone()) {
        QCPGraph::drawScatterPlot(painter, scatters, style);
        return;
    }
    int half = 0;
    const QPixmap& stamp = stampFor(painter, style, half);
    for (const QPointF& at : scatters)
        painter->drawPixmap(QPoint(qRound(at.x()) - half, qRound(at.y()) - half), stamp);
}

// ---------------------------------------------------------------------------

ChartPoints::ChartPoints(QCustomPlot* plot) : QObject(plot), plot_(plot) {
    // After the layout the plot area has its size for this drawing.
    connect(plot_, &QCustomPlot::afterLayout, this, &ChartPoints::reduce);
}

void ChartPoints::set(QCPGraph* graph, QVector<QCPGraphData> points) {
    if (series_.find(graph) == series_.end())
        connect(graph, &QObject::destroyed, this, [this, graph] { series_.erase(graph); });
    Series& s = series_[graph];
    auto byKey = [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; };
    if (!std::is_sorted(points.cbegin(), points.cend(), byKey))
        std::stable_sort(points.begin(), points.end(), byKey);
    s.points = std::move(points);
    s.hasKeys = s.hasValues = false;
    double keyLow = 0, keyHigh = 0, valueLow = 0, valueHigh = 0;
    for (const QCPGraphData& d : std::as_const(s.points)) {
        if (std::isfinite(d.key)) {
            if (!s.hasKeys) keyLow = keyHigh = d.key;
            keyLow = std::min(keyLow, d.key);
            keyHigh = std::max(keyHigh, d.key);
            s.hasKeys = true;
        }
        if (std::isfinite(d.value)) {
            if (!s.hasValues) valueLow = valueHigh = d.value;
            valueLow = std::min(valueLow, d.value);
            valueHigh = std::max(valueHigh, d.value);
            s.hasValues = true;
        }
    }
    s.keys = QCPRange(keyLow, keyHigh);
    s.values = QCPRange(valueLow, valueHigh);
    s.drawnWhole = false;
    drawWhole(graph, s);
}

void ChartPoints::clear(QCPGraph* graph) {
    set(graph, {});
}

const QVector<QCPGraphData>& ChartPoints::points(const QCPGraph* graph) const {
    static const QVector<QCPGraphData> none;
    const auto it = series_.find(graph);
    return it == series_.end() ? none : it->second.points;
}

bool ChartPoints::keyRange(const QCPGraph* graph, QCPRange& range) const {
    const auto it = series_.find(graph);
    if (it == series_.end() || !it->second.hasKeys) return false;
    range = it->second.keys;
    return true;
}

bool ChartPoints::valueRange(const QCPGraph* graph, QCPRange& range) const {
    const auto it = series_.find(graph);
    if (it == series_.end() || !it->second.hasValues) return false;
    range = it->second.values;
    return true;
}

void ChartPoints::setReducing(bool on) {
    reducing_ = on;
    if (!on)
        for (auto& [graph, s] : series_) drawWhole(const_cast<QCPGraph*>(graph), s);
}

void ChartPoints::drawWhole(QCPGraph* graph, Series& s) {
    if (s.drawnWhole) return;
    graph->data()->set(s.points, true);
    s.drawnWhole = true;
    s.drawnReduced = false;
}

void ChartPoints::reduce() {
    if (!reducing_) return;
    for (auto& [constGraph, s] : series_) {
        auto* graph = const_cast<QCPGraph*>(constGraph);
        if (!graph->visible()) continue;
        const QCPAxis* xAxis = graph->keyAxis();
        const QCPAxis* yAxis = graph->valueAxis();
        const QCPAxisRect* rect = xAxis->axisRect();
        PlotPixels p;
        p.xLower = xAxis->range().lower;
        p.xUpper = xAxis->range().upper;
        p.yLower = yAxis->range().lower;
        p.yUpper = yAxis->range().upper;
        p.left = rect->left();
        p.top = rect->top();
        p.width = rect->width();
        p.height = rect->height();
        const QCPScatterStyle marker = graph->scatterStyle();
        p.markerReach = static_cast<int>(std::ceil(marker.size() / 2 + marker.pen().widthF())) + 1;
        const PointStyle style =
            graph->lineStyle() == QCPGraph::lsNone ? PointStyle::Markers : PointStyle::Lines;
        if (s.points.size() <= reduceAbove(p.width) || !UsablePixels(p)) {
            drawWhole(graph, s);
            continue;
        }
        if (s.drawnReduced && style == s.drawnStyle && p.xLower == s.drawnFor.xLower &&
            p.xUpper == s.drawnFor.xUpper && p.yLower == s.drawnFor.yLower &&
            p.yUpper == s.drawnFor.yUpper && p.left == s.drawnFor.left && p.top == s.drawnFor.top &&
            p.width == s.drawnFor.width && p.height == s.drawnFor.height &&
            p.markerReach == s.drawnFor.markerReach)
            continue;
        const std::vector<std::size_t> kept =
            PointsToDraw(s.points.constData(), static_cast<std::size_t>(s.points.size()), p, style);
        QVector<QCPGraphData> drawn;
        drawn.reserve(static_cast<qsizetype>(kept.size()));
        for (std::size_t i : kept) drawn.append(s.points[static_cast<qsizetype>(i)]);
        graph->data()->set(drawn, true);
        s.drawnWhole = false;
        s.drawnReduced = true;
        s.drawnFor = p;
        s.drawnStyle = style;
    }
}
