/*
 * Draws a loaded observations file over the output chart and fills a table showing how well the
 * results in memory fit it. load reads the file into obs_. redraw then rebuilds, from scratch,
 * point graphs and error bars for each visible series whose column has observations, and
 * resultsChanged recomputes the fit rows; clearing empties both. Three vectors hold the drawn
 * plottables (pointGraphs, barCarriers_, errorBars), and removeDrawing empties all three together,
 * so each redraw starts from a chart with none of them. chartUpdated must run after each chart
 * rebuild so chartValues_ matches the window's "Plot values as" choice before points are
 * transformed.
 */
#include "obsoverlay.h"

#include <qcustomplot.h>

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "application.h"
#include "charttransform.h"
#include "display.h"
#include "handlers.h"
#include "modeldata.h"
#include "numtext.h"
#include "prompts.h"
#include "results.h"

namespace {

// The diameter of the hollow observation circles, passed to QCPScatterStyle as its size.
constexpr int ObservationMarkerSize = 11;

// Added to the fit title only when context_.results.rowTimes.known is false.
const QString UnknownRowTimesNote =
    " (no run description gives the file's time step: each row is taken at its time + 1)";

// One header per fit-table column: the list's size sets the column count, and resultsChanged
// builds each row's cells in this same order.
const QStringList FitHeader = {"Variable", "n",   "Bias",    "RMSE",
                               "NRMSE",    "NSE", "R\u00B2", "Outside the run"};

}  // namespace

// A brush of style Qt::NoBrush fills nothing, so the outline pen is then the colour seen, and the
// observation markers take whichever colour the series visibly shows.
QColor SeriesColour(const QCPGraph* series) {
    const QCPScatterStyle style = series->scatterStyle();
    return style.brush().style() != Qt::NoBrush ? style.brush().color() : style.pen().color();
}

// The overlay is a QObject child of the display window, so it is deleted with it; Clear starts
// disabled because nothing is loaded, and load and clear switch it on and off.
ObservationsOverlay::ObservationsOverlay(const WindowContext& context, TFmDisplayOutput& display,
                                         QMenu* chartMenu)
    : QObject(&display), context_(context), display_(display) {
    chartMenu->addSeparator();
    observationsAction = chartMenu->addAction("&Observations...");
    clearObservationsAction = chartMenu->addAction("Clear O&bservations");
    clearObservationsAction->setEnabled(false);
    connect(observationsAction, &QAction::triggered,
            context_.handlers.guarded([this] { onLoadTriggered(); }));
    connect(clearObservationsAction, &QAction::triggered,
            context_.handlers.guarded([this] { onClearTriggered(); }));

    // The panel is parented to the display window but put in no layout here; the window places it,
    // and it stays hidden until resultsChanged shows it.
    fitPanel = new QWidget(&display);
    auto* layout = new QVBoxLayout(fitPanel);
    layout->setContentsMargins(4, 2, 4, 2);
    fitLabel = new QLabel(fitPanel);
    fitTable = new QTableWidget(0, static_cast<int>(FitHeader.size()), fitPanel);
    fitTable->setHorizontalHeaderLabels(FitHeader);
    fitTable->verticalHeader()->hide();
    fitTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fitTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    fitTable->setWordWrap(false);
    // Row height is the font height plus 6 px; with a 14 px font each row is 20 px and the table
    // is fixed at header height + 84 px.
    const int rowHeight = fitTable->fontMetrics().height() + 6;
    fitTable->verticalHeader()->setDefaultSectionSize(rowHeight);
    // Room for a few variables; more scroll.
    fitTable->setFixedHeight(fitTable->horizontalHeader()->sizeHint().height() + 4 * rowHeight + 4);
    layout->addWidget(fitLabel);
    layout->addWidget(fitTable);
    fitPanel->hide();
}

FileDialogSpec ObservationsDialogSpec(const QString& folder) {
    FileDialogSpec dialog;
    dialog.title = "Load Observations";
    dialog.defaultSuffix = ".csv";
    dialog.filter = "Observations (*.csv)|*.csv|All Files (*.*)|*.*";
    dialog.folder = folder;
    dialog.pathMustExist = true;
    dialog.fileMustExist = true;
    return dialog;
}

void ObservationsOverlay::onLoadTriggered() {
    const std::optional<QString> name =
        context_.prompts.OpenFile(ObservationsDialogSpec(context_.currentFolder()));
    // No name or an empty name means nothing was chosen, so the loaded set, chart and table stay
    // as they were.
    if (!name || name->isEmpty()) return;
    load(*name);
}

void ObservationsOverlay::load(const QString& fileName) {
    // Read whole first: a refused file leaves what was loaded before.
    simvane::ObservationSet obs = simvane::ReadObservationsFile(context_.md, StdStr(fileName));
    obs_ = std::move(obs);
    fileName_ = fileName;
    loaded_ = true;
    clearObservationsAction->setEnabled(true);
    // The observed graphs join the legend while carriers and bars leave it, so the legend is shown
    // exactly when some item is listed.
    redraw();
    display_.ChOutput->legend->setVisible(display_.ChOutput->legend->itemCount() > 0);
    // Axis ranges are reapplied after the drawing changes and before the single replot, so the new
    // points count in the view.
    display_.ApplyAxisRanges();
    display_.ChOutput->replot();
    // The fit depends on obs_ as well as on the results, so a new file rebuilds the table.
    resultsChanged();
}

void ObservationsOverlay::onClearTriggered() {
    loaded_ = false;
    // Emptied so observations() returns an empty set after clearing, not the old one.
    obs_ = {};
    fileName_.clear();
    clearObservationsAction->setEnabled(false);
    removeDrawing();
    display_.ChOutput->legend->setVisible(display_.ChOutput->legend->itemCount() > 0);
    display_.ApplyAxisRanges();
    display_.ChOutput->replot();
    resultsChanged();
}

void ObservationsOverlay::chartUpdated() {
    // Stored before redraw because ObservedPoints transforms each point according to this choice.
    chartValues_ = display_.plotValues();
    redraw();
}

void ObservationsOverlay::removeDrawing() {
    QCustomPlot* chart = display_.ChOutput;
    for (QCPErrorBars* bars : errorBars) chart->removePlottable(bars);
    for (QCPGraph* g : barCarriers_) chart->removePlottable(g);
    for (QCPGraph* g : pointGraphs) chart->removePlottable(g);
    errorBars.clear();
    barCarriers_.clear();
    pointGraphs.clear();
}

void ObservationsOverlay::redraw() {
    // Removing first means an early return still leaves no old points, e.g. when the x axis
    // changes from Time to a variable.
    removeDrawing();
    // Observations are placed by their times, so they go on a chart against time only.
    if (!loaded_ || display_.XAxis != "Time") return;
    QCustomPlot* chart = display_.ChOutput;
    const simvane::ResultsStore& results = context_.results;
    // Index j pairs ChOutputLineSeries with SeriesToPlot; hidden or empty series get no
    // observations drawn.
    for (int j = 0; j < display_.NumberOfSeries; ++j) {
        QCPGraph* series = display_.ChOutputLineSeries[static_cast<std::size_t>(j)];
        if (!series->visible() || series->data()->isEmpty()) continue;
        const int column =
            display_.GetColumnNumber(display_.SeriesToPlot[static_cast<std::size_t>(j)]);
        // The first observed variable whose column matches this series' column; its index into
        // obs_.variables selects the points.
        const auto found = std::find_if(obs_.variables.begin(), obs_.variables.end(),
                                        [column](const auto& v) { return v.column == column; });
        if (found == obs_.variables.end()) continue;
        const int variable = static_cast<int>(found - obs_.variables.begin());

        // Relative and cumulative change take the series' own y0, the first row in memory.
        double y0 = 0;
        // y0 is read from the results only when values are shown relative or cumulative; if the
        // first row can't be read, the series is skipped rather than drawn from a base of 0.
        if (chartValues_ != PlotValues::Actual) {
            try {
                y0 = ChartValue(results, column, simvane::FirstRow, context_.md.numfmt);
            } catch (const std::exception&) {
                continue;
            }
        }
        const std::vector<ObservedPoint> points = ObservedPoints(obs_, variable, y0, chartValues_);
        if (points.empty()) continue;

        const QColor colour = SeriesColour(series);
        QVector<QCPGraphData> all, withSd;
        QVector<double> errors;
        for (const ObservedPoint& p : points) {
            all.append(QCPGraphData(p.time, p.value));
            // Only a positive sd gets a bar: points with sd 0, 2 and 0.5 give three markers but
            // two carrier points and errors {2, 0.5}, matched by index.
            if (p.sd > 0) {
                withSd.append(QCPGraphData(p.time, p.value));
                errors.append(p.sd);
            }
        }
        QCPGraph* graph = chart->addGraph(chart->xAxis, chart->yAxis);
        graph->setName(series->name() + " observed");
        graph->setLineStyle(QCPGraph::lsNone);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(colour, 2),
                                               Qt::NoBrush, ObservationMarkerSize));
        graph->setPen(QPen(colour));
        // The second argument tells QCustomPlot the data is already sorted by key, so it is not
        // sorted again.
        graph->data()->set(all, true);
        pointGraphs.push_back(graph);
        if (withSd.isEmpty()) continue;

        // The bars hang on a graph of their own that draws nothing, so a
        // point without an sd has no bar at all.
        QCPGraph* carrier = chart->addGraph(chart->xAxis, chart->yAxis);
        carrier->setLineStyle(QCPGraph::lsNone);
        carrier->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        carrier->removeFromLegend();
        carrier->data()->set(withSd, true);
        auto* bars = new QCPErrorBars(chart->xAxis, chart->yAxis);
        bars->removeFromLegend();
        bars->setDataPlottable(carrier);
        bars->setErrorType(QCPErrorBars::etValueError);
        bars->setPen(QPen(colour, 1.5));
        bars->setWhiskerWidth(8);
        // One value per carrier point, in the same order; each is used as a symmetric value error
        // around its point.
        bars->setData(errors);
        barCarriers_.push_back(carrier);
        errorBars.push_back(bars);
    }
}

void ObservationsOverlay::expandRange(QCPRange& extent, bool& any, bool keys) const {
    // The first range found replaces extent and later ones widen it; since `any` is the caller's,
    // ranges from the chart's own series and these combine, e.g. an unset extent, points 2..5 and
    // bars 1..6 give 1..6.
    auto take = [&](bool found, const QCPRange& r) {
        if (!found) return;
        if (any)
            extent.expand(r);
        else
            extent = r;
        any = true;
    };
    // Each getKeyRange/getValueRange call rewrites found through its reference argument, so one
    // flag serves every graph.
    bool found = false;
    for (const QCPGraph* g : pointGraphs) {
        const QCPRange r = keys ? g->getKeyRange(found) : g->getValueRange(found);
        take(found, r);
    }
    // The bars reach beyond their points.
    if (keys) return;
    for (const QCPAbstractPlottable* b : errorBars) {
        const QCPRange r = b->getValueRange(found);
        take(found, r);
    }
}

void ObservationsOverlay::resultsChanged() {
    // Every call starts from zero rows; with nothing loaded the panel is hidden and the table left
    // empty.
    fitPanel->setVisible(loaded_);
    fitTable->setRowCount(0);
    if (!loaded_) return;
    const QString title = "Fit to the observations of " + QFileInfo(fileName_).fileName();
    fitLabel->setToolTip(fileName_);
    // With no rows in memory there is nothing to compare against, so only the label explains and
    // the table stays empty.
    if (context_.results.DataRows() == 0) {
        fitLabel->setText(title + ": no results in memory");
        return;
    }
    std::vector<simvane::FitStats> fit;
    // A failing fit shows its message in the label instead of letting the exception leave this
    // method.
    try {
        fit = simvane::ComputeFit(obs_, context_.results);
    } catch (const std::exception& e) {
        fitLabel->setText(title + ": " + QString::fromUtf8(e.what()));
        return;
    }
    // Rows from a file without its run description: which model time a row
    // holds is not known, and the fit says what it assumed.
    fitLabel->setText(context_.results.rowTimes.known ? title : title + UnknownRowTimesNote);
    const simvane::NumFormat& fmt = context_.md.numfmt;
    auto number = [&fmt](double x) {
        return QStr(simvane::FormatGeneral(x, simvane::ValueDigits, fmt));
    };
    // Row v pairs fit[v] with obs_.variables[v]'s label, so the two are read in the same order.
    fitTable->setRowCount(static_cast<int>(fit.size()));
    for (std::size_t v = 0; v < fit.size(); ++v) {
        const simvane::FitStats& s = fit[v];
        const QStringList cells = {QStr(obs_.variables[v].label),
                                   QString::number(s.n),
                                   number(s.bias),
                                   number(s.rmse),
                                   number(s.nrmse),
                                   number(s.nse),
                                   number(s.r2),
                                   QString::number(s.outside)};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The label column keeps the default alignment; every numeric column is right-aligned
            // so digits line up.
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            fitTable->setItem(static_cast<int>(v), c, item);
        }
    }
}
