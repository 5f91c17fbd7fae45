/*
 * Draws a figure description onto a QCustomPlot and renders it to a file or an image. DrawFigure
 * clears the chart and lays out an optional title row above a grid of cells. Each cell holds an
 * optional panel title and an axis rectangle, which DrawPanel fills with bands, series and
 * observations, its y axes and its own legend. The x extents of all panels are gathered while
 * drawing, and one shared time range is set on every panel only after the last one is drawn.
 * FigureChart builds an offscreen chart sized by FigureLayoutSize; ExportFigure hands it to
 * SaveChartImage at the figure's dpi, and FigureImage paints it scaled into a QImage. Sizes are in
 * half-point layout units throughout.
 */
#include "figuredraw.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "chartimage.h"

namespace {

using simvane::Figure;
using simvane::FigureData;
using simvane::FigurePanel;
using simvane::FigurePanelData;
using simvane::FigureStyle;

// The figure is laid out in half points: fonts are set in whole layout units,
// which the layout measures exactly as every format draws them.
constexpr double UnitsPerPoint = 2;
// Converts points to layout units: for example, a 3 pt tick length becomes 6 units.
double P(double points) {
    return points * UnitsPerPoint;
}

QString QStr(const std::string& s) {
    return QString::fromStdString(s);
}

// Any name not listed here gives no marker.
QCPScatterStyle::ScatterShape Shape(const std::string& marker) {
    if (marker == "circle") return QCPScatterStyle::ssCircle;
    if (marker == "disc") return QCPScatterStyle::ssDisc;
    if (marker == "square") return QCPScatterStyle::ssSquare;
    if (marker == "diamond") return QCPScatterStyle::ssDiamond;
    if (marker == "triangle") return QCPScatterStyle::ssTriangle;
    if (marker == "cross") return QCPScatterStyle::ssCross;
    if (marker == "plus") return QCPScatterStyle::ssPlus;
    return QCPScatterStyle::ssNone;
}

// Any other name gives a solid pen. Whether a connecting line is drawn at all is decided in Style,
// which checks for "none".
Qt::PenStyle Dashes(const std::string& line) {
    if (line == "dash") return Qt::DashLine;
    if (line == "dot") return Qt::DotLine;
    if (line == "dashdot") return Qt::DashDotLine;
    return Qt::SolidLine;
}

// Any other position, "top right" included, puts the legend in the top right corner.
Qt::Alignment LegendCorner(const std::string& position) {
    if (position == "top left") return Qt::AlignTop | Qt::AlignLeft;
    if (position == "bottom right") return Qt::AlignBottom | Qt::AlignRight;
    if (position == "bottom left") return Qt::AlignBottom | Qt::AlignLeft;
    return Qt::AlignTop | Qt::AlignRight;
}

// The marker outline is three quarters of the line width, and at least 0.5 pt. A width of 2 pt
// gives a 1.5 pt outline, which is 3 units. Only the disc marker is filled.
void Style(QCPGraph* graph, const FigureStyle& style, const QColor& colour) {
    graph->setLineStyle(style.line == "none" ? QCPGraph::lsNone : QCPGraph::lsLine);
    graph->setPen(QPen(colour, P(style.width), Dashes(style.line), Qt::FlatCap, Qt::MiterJoin));
    const QCPScatterStyle::ScatterShape shape = Shape(style.marker);
    if (shape == QCPScatterStyle::ssNone) {
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    } else {
        QCPScatterStyle scatter(shape, P(style.markerSize));
        scatter.setPen(QPen(colour, P(std::max(0.5, style.width * 0.75))));
        scatter.setBrush(shape == QCPScatterStyle::ssDisc ? QBrush(colour) : QBrush(Qt::NoBrush));
        graph->setScatterStyle(scatter);
    }
}

// Pairs x and y by index up to the shorter vector, so extra values are dropped. Passing false to
// set means the points are not assumed sorted, so QCustomPlot sorts them by x.
void SetPoints(QCPGraph* graph, const std::vector<double>& x, const std::vector<double>& y) {
    QVector<QCPGraphData> points;
    points.reserve(static_cast<qsizetype>(x.size()));
    for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) points.append({x[k], y[k]});
    graph->data()->set(points, false);
}

// The extent of values an axis shows: positive ones only on a log axis.
struct Extent {
    // Starts empty, with lower above upper. Range and DrawPanel test for this to detect that
    // nothing was taken.
    double lower = std::numeric_limits<double>::infinity();
    double upper = -std::numeric_limits<double>::infinity();
    void Take(double v, bool log) {
        // Skips non-finite values, and zero or negative values on a log axis, so they never
        // stretch the range.
        if (!std::isfinite(v) || (log && v <= 0)) return;
        lower = std::min(lower, v);
        upper = std::max(upper, v);
    }
    void Take(const std::vector<double>& vs, bool log) {
        for (double v : vs) Take(v, log);
    }
    // A little room beyond the outermost values, so markers and lines stay whole.
    QCPRange Range(bool log, bool pad) const {
        // When nothing was taken, the range falls back to 1..10 on a log axis or 0..1 on a linear
        // one.
        if (lower > upper) return log ? QCPRange(1, 10) : QCPRange(0, 1);
        if (log) {
            // On a log axis the padding is a factor: f = (upper/lower)^0.04, so 1..10000 gives f ≈
            // 1.445. A single value v spans v/2..2v.
            const double f = pad ? std::pow(upper / lower, 0.04) : 1;
            return lower == upper ? QCPRange(lower / 2, upper * 2) : QCPRange(lower / f, upper * f);
        }
        // Padding is 4% of the span on each side, or none when unpadded. A single value widens by
        // 10% of its size, so 5 gives 4.5..5.5; zero widens by 1 to give -1..1.
        const double room = upper > lower ? (upper - lower) * (pad ? 0.04 : 0)
                                          : (lower == 0 ? 1 : std::fabs(lower) * 0.1);
        return QCPRange(lower - room, upper + room);
    }
};

// Only ever switches an axis to log. A linear axis keeps the fresh axis rectangle's default scale.
void ScaleType(QCPAxis* axis, bool log) {
    if (!log) return;
    axis->setScaleType(QCPAxis::stLogarithmic);
    axis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    axis->setNumberFormat("g");
    axis->setNumberPrecision(6);
}

void Fonts(QCPAxis* axis, const QFont& font) {
    axis->setLabelFont(font);
    axis->setTickLabelFont(font);
    axis->setTickLengthIn(static_cast<int>(P(3)));
    axis->setSubTickLengthIn(static_cast<int>(P(1.5)));
    axis->setLabelPadding(static_cast<int>(P(3)));
    axis->setTickLabelPadding(static_cast<int>(P(2)));
    axis->setBasePen(QPen(Qt::black, P(0.5)));
    axis->setTickPen(QPen(Qt::black, P(0.5)));
    axis->setSubTickPen(QPen(Qt::black, P(0.5)));
    axis->grid()->setPen(QPen(QColor(200, 200, 200), P(0.4), Qt::DotLine));
}

// A colour not given takes that of the first series of the same variable in
// the panel, else the palette's next.
QColor ColourFor(const std::string& given, const std::string& symbol, const FigurePanel& panel,
                 std::size_t& next) {
    // An explicit colour string always wins.
    if (!given.empty()) return QColor(QStr(given));
    // The first series with the same symbol lends its colour, either its own or the palette colour
    // of its index. That matches what the series loop in DrawPanel gives series k.
    for (std::size_t k = 0; k < panel.series.size(); ++k)
        if (panel.series[k].symbol == symbol)
            return QColor(QStr(panel.series[k].style.colour.empty()
                                   ? simvane::PaletteColour(k)
                                   : panel.series[k].style.colour));
    // Because DrawPanel starts next at the series count, unmatched bands and observations take
    // palette colours after the ones the series use.
    return QColor(QStr(simvane::PaletteColour(next++)));
}

// One panel's drawings on its axis rectangle; the returned extents are those
// of the values on its left and right axes.
void DrawPanel(QCustomPlot* chart, QCPAxisRect* rect, const FigurePanel& panel,
               const FigurePanelData& data, const QFont& font, Extent& x) {
    QCPAxis* bottom = rect->axis(QCPAxis::atBottom);
    QCPAxis* left = rect->axis(QCPAxis::atLeft);
    QCPAxis* right = rect->axis(QCPAxis::atRight);
    Extent yLeft, yRight;
    std::vector<QCPAbstractPlottable*> entries;
    std::size_t next = panel.series.size();

    // Bands are added first so they sit under the series and observations. Bands pair with their
    // data by index, up to the shorter list.
    for (std::size_t k = 0; k < panel.bands.size() && k < data.bands.size(); ++k) {
        const auto& b = panel.bands[k];
        const auto& d = data.bands[k];
        QCPAxis* axis = b.rightAxis ? right : left;
        const QColor colour = ColourFor(b.colour, b.symbol, panel, next);
        // Two pen-less graphs are added, and the upper one's channel fill shades down to the
        // lower. The outer pair, quantiles 0 and 4, is fainter (alpha 50) than the inner pair, 1
        // and 3 (alpha 90).
        const auto fill = [&](int lo, int hi, int alpha) {
            QCPGraph* low = chart->addGraph(bottom, axis);
            QCPGraph* high = chart->addGraph(bottom, axis);
            SetPoints(low, d.x, d.q[lo]);
            SetPoints(high, d.x, d.q[hi]);
            low->setPen(Qt::NoPen);
            high->setPen(Qt::NoPen);
            QColor shade = colour;
            shade.setAlpha(alpha);
            high->setBrush(shade);
            high->setChannelFillGraph(low);
        };
        fill(0, 4, 50);
        fill(1, 3, 90);
        QCPGraph* median = chart->addGraph(bottom, axis);
        SetPoints(median, d.x, d.q[2]);
        median->setPen(QPen(colour, P(1)));
        median->setName(QStr(d.label));
        // Only the median line goes into the legend entries; the shaded fills do not.
        entries.push_back(median);
        x.Take(d.x, false);
        // Every quantile row widens the y extent of the band's axis, so the whole shaded area
        // fits.
        for (const auto& q : d.q)
            (b.rightAxis ? yRight : yLeft).Take(q, (b.rightAxis ? panel.y2 : panel.y).log);
    }
    for (std::size_t k = 0; k < panel.series.size() && k < data.series.size(); ++k) {
        const auto& s = panel.series[k];
        const auto& d = data.series[k];
        QCPGraph* graph = chart->addGraph(bottom, s.rightAxis ? right : left);
        SetPoints(graph, d.x, d.y);
        // An empty colour takes the palette colour of the series' index, the same one ColourFor
        // lends to matching bands and observations.
        Style(graph, s.style,
              QColor(QStr(s.style.colour.empty() ? simvane::PaletteColour(k) : s.style.colour)));
        graph->setName(QStr(d.label));
        entries.push_back(graph);
        x.Take(d.x, false);
        (s.rightAxis ? yRight : yLeft).Take(d.y, (s.rightAxis ? panel.y2 : panel.y).log);
    }
    // Observations are added last, so they draw on top of the bands and series.
    for (std::size_t k = 0; k < panel.observations.size() && k < data.observations.size(); ++k) {
        const auto& o = panel.observations[k];
        const auto& d = data.observations[k];
        QCPAxis* axis = o.rightAxis ? right : left;
        const QColor colour = ColourFor(o.style.colour, o.symbol, panel, next);
        QCPGraph* graph = chart->addGraph(bottom, axis);
        SetPoints(graph, d.x, d.y);
        Style(graph, o.style, colour);
        graph->setName(QStr(d.label));
        entries.push_back(graph);
        Extent& y = o.rightAxis ? yRight : yLeft;
        const bool log = (o.rightAxis ? panel.y2 : panel.y).log;
        x.Take(d.x, false);
        // Error bars are made only when some standard deviation is positive. The y extent then
        // covers y ± sd, so the whiskers stay inside the axis.
        if (std::any_of(d.sd.begin(), d.sd.end(), [](double sd) { return sd > 0; })) {
            auto* bars = new QCPErrorBars(bottom, axis);
            bars->setDataPlottable(graph);
            QVector<double> sds;
            for (double sd : d.sd) sds.append(sd);
            bars->setData(sds);
            bars->setPen(QPen(colour, P(std::max(0.5, o.style.width * 0.75))));
            bars->setWhiskerWidth(P(o.style.markerSize));
            bars->removeFromLegend();
            for (std::size_t i = 0; i < d.y.size(); ++i) {
                y.Take(d.y[i] - d.sd[i], log);
                y.Take(d.y[i] + d.sd[i], log);
            }
        }
        y.Take(d.y, log);
    }

    left->setLabel(QStr(data.yTitle));
    ScaleType(left, panel.y.log);
    left->setRange(yLeft.Range(panel.y.log, true));
    // The right axis shows when it has a title or took at least one value. Otherwise it stays
    // hidden here, and DrawFigure later turns it back on without ticks to close the box.
    const bool twoAxes = !data.y2Title.empty() || yRight.lower <= yRight.upper;
    right->setVisible(twoAxes);
    if (twoAxes) {
        right->setTickLabels(true);
        right->setLabel(QStr(data.y2Title));
        ScaleType(right, panel.y2.log);
        right->setRange(yRight.Range(panel.y2.log, true));
    }
    for (QCPAxis* axis : {bottom, left, right}) Fonts(axis, font);

    // With "none", the function returns after the axes are set up, so no legend is created.
    if (panel.legend == "none") return;
    // Each panel gets its own legend, inset in its axis rectangle. The chart's main layout was
    // cleared in DrawFigure.
    auto* legend = new QCPLegend;
    rect->insetLayout()->addElement(legend, LegendCorner(panel.legend));
    legend->setLayer("legend");
    legend->setFont(font);
    legend->setBorderPen(QPen(QColor(160, 160, 160), P(0.5)));
    legend->setBrush(Qt::white);
    legend->setMargins(QMargins(8, 4, 8, 4));
    legend->setRowSpacing(0);
    legend->setIconSize(static_cast<int>(P(18)), static_cast<int>(P(8)));
    legend->setIconTextPadding(static_cast<int>(P(4)));
    for (QCPAbstractPlottable* p : entries) {
        const std::string name = p->name().toStdString();
        const auto& shown = panel.legendEntries;
        // An empty legendEntries list shows every entry. Otherwise only plottables whose names are
        // listed are shown, including every plottable that shares a listed name.
        if (!shown.empty() && std::find(shown.begin(), shown.end(), name) == shown.end()) continue;
        legend->addItem(new QCPPlottableLegendItem(legend, p));
    }
    // The legend is hidden when the filter left nothing in it.
    if (legend->itemCount() == 0) legend->setVisible(false);
}

}  // namespace

QSize FigureLayoutSize(const Figure& figure) {
    return QSize(static_cast<int>(std::lround(P(figure.widthMm / 25.4 * 72))),
                 static_cast<int>(std::lround(P(figure.heightMm / 25.4 * 72))));
}

void DrawFigure(QCustomPlot* chart, const Figure& figure, const FigureData& data) {
    // Clearing both plottables and layout makes each call replace the figure. With auto-add off,
    // only the entries DrawPanel picks reach the legends.
    chart->clearPlottables();
    chart->plotLayout()->clear();
    chart->setAutoAddPlottableToLegend(false);
    chart->setBackground(Qt::white);
    chart->setAntialiasedElements(QCP::aeAll);

    QFont font(QStr(figure.fontFamily));
    // The font size is set in pixels equal to layout units, so 9 pt becomes 18 and the smallest
    // size is 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(P(figure.fontSize)))));
    QFont titleFont = font;
    titleFont.setBold(true);

    QCPLayoutGrid* layout = chart->plotLayout();
    int row = 0;
    if (!figure.title.empty()) {
        QFont big = titleFont;
        big.setPixelSize(std::max(1, static_cast<int>(std::lround(P(figure.fontSize * 1.2)))));
        layout->addElement(row++, 0, new QCPTextElement(chart, QStr(figure.title), big));
    }
    auto* grid = new QCPLayoutGrid;
    layout->addElement(row, 0, grid);
    // The tiny stretch factor keeps the title row at its minimum height, leaving the rest to the
    // panel grid.
    if (row > 0) layout->setRowStretchFactor(0, 0.001);
    grid->setRowSpacing(static_cast<int>(P(4)));
    grid->setColumnSpacing(static_cast<int>(P(6)));

    // Panels are placed in row-major order: with 2 columns, panel 3 goes to row 1, column 1.
    // Margin groups line up the axes of the panels in the same column and the same row.
    const int columns = figure.columns;
    std::vector<QCPMarginGroup*> columnGroups, rowGroups;
    for (int c = 0; c < columns; ++c) columnGroups.push_back(new QCPMarginGroup(chart));
    for (int r = 0; r < figure.rows; ++r) rowGroups.push_back(new QCPMarginGroup(chart));
    std::vector<QCPAxisRect*> rects;
    Extent x;
    const std::size_t count = std::min(figure.panels.size(), data.panels.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int r = static_cast<int>(i) / columns, c = static_cast<int>(i) % columns;
        auto* cell = new QCPLayoutGrid;
        grid->addElement(r, c, cell);
        cell->setRowSpacing(0);
        int at = 0;
        if (!figure.panels[i].title.empty()) {
            cell->addElement(at++, 0,
                             new QCPTextElement(chart, QStr(figure.panels[i].title), titleFont));
            cell->setRowStretchFactor(0, 0.001);
        }
        auto* rect = new QCPAxisRect(chart);
        cell->addElement(at, 0, rect);
        rect->setupFullAxesBox(false);
        rect->axis(QCPAxis::atTop)->setTicks(false);
        rect->axis(QCPAxis::atTop)->setTickLabels(false);
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, columnGroups[static_cast<std::size_t>(c)]);
        rect->setMarginGroup(QCP::msTop | QCP::msBottom, rowGroups[static_cast<std::size_t>(r)]);
        rect->setMinimumMargins(QMargins(8, 8, 8, 8));
        rects.push_back(rect);
        // The shared extent x collects the time values of every panel drawn.
        DrawPanel(chart, rect, figure.panels[i], data.panels[i], font, x);
        // The panels of a column share the time axis: its labels go under the lowest only.
        QCPAxis* bottom = rect->axis(QCPAxis::atBottom);
        // A panel is lowest when no panel lies below it in its column. With 5 panels in 2 columns,
        // panels 3 and 4 are lowest, and so is panel 2, because 2 + 2 < 5 fails only for i = 3 and
        // 4... and panel 4 sits below panel 2, so panel 2 is not lowest.
        const bool lowest = i + static_cast<std::size_t>(columns) >= count;
        bottom->setTickLabels(lowest);
        bottom->setLabel(lowest ? QStr(data.xTitle) : QString());
        ScaleType(bottom, figure.x.log);
        Fonts(bottom, font);
    }
    // The time range is unpadded and identical for every panel. The top axis copies it so the full
    // axis box matches.
    const QCPRange xRange = x.Range(figure.x.log, false);
    for (QCPAxisRect* rect : rects) {
        rect->axis(QCPAxis::atBottom)->setRange(xRange);
        rect->axis(QCPAxis::atTop)->setRange(xRange);
        // A hidden right axis is shown with neither ticks nor labels, so its base line closes the
        // panel's box.
        if (!rect->axis(QCPAxis::atRight)->visible()) {
            rect->axis(QCPAxis::atRight)->setVisible(true);
            rect->axis(QCPAxis::atRight)->setTicks(false);
            rect->axis(QCPAxis::atRight)->setTickLabels(false);
        }
    }
}

namespace {

// A chart of the figure's size, laid out in points, with the figure drawn.
std::unique_ptr<QCustomPlot> FigureChart(const Figure& figure, const FigureData& data) {
    // The chart is sized in layout units before drawing, so the layout is computed at the figure's
    // size.
    auto chart = std::make_unique<QCustomPlot>();
    chart->resize(FigureLayoutSize(figure));
    DrawFigure(chart.get(), figure, data);
    return chart;
}

}  // namespace

void ExportFigure(const Figure& figure, const FigureData& data, const QString& fileName) {
    const std::unique_ptr<QCustomPlot> chart = FigureChart(figure, data);
    ChartImageLayout image;
    image.layout = FigureLayoutSize(figure);
    // Pixel dimensions come from millimetres and dpi. unitsPerInch is 144, that is 72 pt at 2
    // units per point.
    image.pixels = QSize(simvane::FigurePixels(figure.widthMm, figure.dpi),
                         simvane::FigurePixels(figure.heightMm, figure.dpi));
    image.background = Qt::white;
    image.dpi = figure.dpi;
    image.unitsPerInch = static_cast<int>(P(72));
    image.reproducible = true;
    SaveChartImage(chart.get(), fileName, image, QStr(figure.title));
}

QImage FigureImage(const Figure& figure, const FigureData& data, int width) {
    const std::unique_ptr<QCustomPlot> chart = FigureChart(figure, data);
    const QSize layout = FigureLayoutSize(figure);
    // The height keeps the layout's aspect ratio: a 1020×680 layout at width 600 gives 400, and
    // never less than 1.
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) *
                                                                layout.height() / layout.width())));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QCPPainter painter(&image);
    painter.setMode(QCPPainter::pmNoCaching);
    // Non-cosmetic mode makes pen widths scale with the painter's transform, so lines grow with
    // the image.
    painter.setMode(QCPPainter::pmNonCosmetic);
    // The scale maps layout units onto image pixels. toPainter then draws the chart at its layout
    // size.
    painter.scale(static_cast<double>(width) / layout.width(),
                  static_cast<double>(height) / layout.height());
    chart->toPainter(&painter, layout.width(), layout.height());
    painter.end();
    return image;
}
