// The chart's point reduction: the points a series draws give the same
// pixels as all of its points, for markers and for lines, over the whole
// range and zoomed or panned; the plot reduces again when its range changes.
#include <qcustomplot.h>

#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "chartpoints.h"
#include "testmain.h"

Q_DECLARE_METATYPE(PlotPixels)

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// 20,000 points, sorted by x, of one of the shapes a run gives.
QVector<QCPGraphData> Shape(int kind) {
    std::mt19937_64 random(static_cast<unsigned>(kind) + 11);
    std::uniform_real_distribution<double> noise(-1, 1);
    QVector<QCPGraphData> points;
    for (int i = 0; i < 20000; ++i) {
        const double x = i * 0.05;
        double y = 0;
        switch (kind) {
            case 0:
                y = std::sin(x / 50) * 100;
                break;  // smooth
            case 1:
                y = std::pow(10.0, 3 * noise(random));
                break;  // scattered
            case 2:
                y = std::floor(x / 100) + 0.001 * noise(random);
                break;  // steps
            default:    // gaps and runaway values, and repeated times
                y = i % 997 == 0 ? NaN : i % 1499 == 0 ? Inf : std::cos(x) * 10;
                if (i % 5 == 0 && i > 0) points.append(QCPGraphData(points.constLast().key, -y));
        }
        points.append(QCPGraphData(x, y));
    }
    return points;
}

PlotPixels Pixels(double xLower, double xUpper, double yLower, double yUpper) {
    PlotPixels p;
    p.xLower = xLower;
    p.xUpper = xUpper;
    p.yLower = yLower;
    p.yUpper = yUpper;
    p.left = 60;
    p.top = 30;
    p.width = 700;
    p.height = 400;
    p.markerReach = 5;
    return p;
}

// Where a marker of each point shows: its pixel, for points whose marker
// reaches into the plot area.
std::set<std::pair<long, long>> MarkerPixels(const QCPGraphData* points,
                                             const std::vector<std::size_t>& which,
                                             const PlotPixels& p) {
    std::set<std::pair<long, long>> pixels;
    for (std::size_t i : which) {
        const double x = p.xPixel(points[i].key), y = p.yPixel(points[i].value);
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9)
            continue;
        const long col = std::lround(x), row = std::lround(y);
        if (col < p.left - p.markerReach || col >= p.left + p.width + p.markerReach) continue;
        if (row < p.top - p.markerReach || row >= p.top + p.height + p.markerReach) continue;
        pixels.emplace(col, row);
    }
    return pixels;
}

// A line's picture within one pixel column: where it comes in, where it
// leaves, and the lowest and highest value it reaches there; and the gaps.
struct Column {
    double first = 0, last = 0, low = 0, high = 0;
    bool operator==(const Column&) const = default;
};
std::map<long, Column> LineColumns(const QCPGraphData* points,
                                   const std::vector<std::size_t>& which, const PlotPixels& p) {
    std::map<long, Column> columns;
    for (std::size_t i : which) {
        const double x = p.xPixel(points[i].key), y = points[i].value;
        if (x < p.left || x >= p.left + p.width) continue;
        if (!std::isfinite(y)) {
            columns[std::numeric_limits<long>::min() + static_cast<long>(i)] = {};  // the gap
            continue;
        }
        const long col = static_cast<long>(std::floor(x));
        auto [at, added] = columns.try_emplace(col, Column{y, y, y, y});
        if (added) continue;
        at->second.last = y;
        at->second.low = std::min(at->second.low, y);
        at->second.high = std::max(at->second.high, y);
    }
    return columns;
}

std::vector<std::size_t> All(std::size_t n) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    return all;
}

}  // namespace

class TestChartPoints : public QObject {
    Q_OBJECT

private slots:
    void reducedPointsDrawTheSamePixels_data() {
        QTest::addColumn<int>("shape");
        QTest::addColumn<PlotPixels>("pixels");
        const char* shapes[] = {"smooth", "scattered", "steps", "gaps"};
        for (int s = 0; s < 4; ++s) {
            QTest::addRow("%s, whole", shapes[s]) << s << Pixels(-10, 1010, -120, 1100);
            QTest::addRow("%s, zoomed", shapes[s]) << s << Pixels(400.3, 433.7, -30, 50);
            QTest::addRow("%s, panned past the end", shapes[s]) << s << Pixels(700, 1700, -5, 12);
        }
    }
    void reducedPointsDrawTheSamePixels() {
        QFETCH(int, shape);
        QFETCH(PlotPixels, pixels);
        const QVector<QCPGraphData> points = Shape(shape);
        const auto n = static_cast<std::size_t>(points.size());
        const std::vector<std::size_t> all = All(n);

        const std::vector<std::size_t> markers =
            PointsToDraw(points.constData(), n, pixels, PointStyle::Markers);
        QVERIFY(std::is_sorted(markers.begin(), markers.end()));
        QCOMPARE(MarkerPixels(points.constData(), markers, pixels),
                 MarkerPixels(points.constData(), all, pixels));

        const std::vector<std::size_t> lines =
            PointsToDraw(points.constData(), n, pixels, PointStyle::Lines);
        QVERIFY(LineColumns(points.constData(), lines, pixels) ==
                LineColumns(points.constData(), all, pixels));
        // The segments that enter and leave the plot are drawn too.
        auto before = [&](std::size_t i) { return pixels.xPixel(points[i].key) < pixels.left; };
        auto after = [&](std::size_t i) {
            return pixels.xPixel(points[i].key) >= pixels.left + pixels.width;
        };
        for (std::size_t i = 1; i < n; ++i) {
            if (before(i - 1) && !before(i))
                QVERIFY(std::binary_search(lines.begin(), lines.end(), i - 1));
            if (!after(i - 1) && after(i))
                QVERIFY(std::binary_search(lines.begin(), lines.end(), i));
        }
        // And far fewer points than the whole series, where it is dense.
        if (shape != 1) QVERIFY(markers.size() < n / 4 && lines.size() < n / 4);
    }

    void plotDrawsTheReductionForItsCurrentRange() {
        QCustomPlot plot;
        plot.resize(800, 500);
        auto* graph = new ChartGraph(plot.xAxis, plot.yAxis);
        graph->setLineStyle(QCPGraph::lsNone);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 7));
        ChartPoints chart(&plot);
        const QVector<QCPGraphData> points = Shape(1);
        chart.set(graph, points);
        QCOMPARE(chart.points(graph).size(), points.size());

        // Every x in the reduction of the current range, as the plot's own axes place it.
        auto drawn = [&] {
            std::vector<double> keys;
            for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
                keys.push_back(it->key);
            return keys;
        };
        plot.xAxis->setRange(0, 1000);
        plot.yAxis->setRange(0, 1000);
        plot.replot();
        const std::vector<double> whole = drawn();
        QVERIFY(whole.size() < static_cast<std::size_t>(points.size()));

        // Zoomed in far enough, every point shows on a pixel of its own.
        plot.xAxis->setRange(500, 510);
        plot.replot();
        const std::vector<double> zoomed = drawn();
        std::vector<double> inside;
        for (const QCPGraphData& d : points)
            if (d.key >= 500 && d.key <= 510 && d.value <= 1000) inside.push_back(d.key);
        QVERIFY(std::includes(zoomed.begin(), zoomed.end(), inside.begin(), inside.end()));

        // A figure draws every point.
        chart.setReducing(false);
        QCOMPARE(graph->data()->size(), points.size());
    }
};

SIMVANE_GUI_TEST_MAIN(TestChartPoints)
#include "tst_chartpoints.moc"
