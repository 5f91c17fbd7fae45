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
#include "frontend.h"
#include "modeldata.h"
#include "numtext.h"
#include "prompts.h"
#include "results.h"

namespace {

constexpr int ObservationMarkerSize = 11;

// The colour a series is known by: its markers' fill, or their outline when hollow.
QColor SeriesColour(const QCPGraph* series) {
    const QCPScatterStyle style = series->scatterStyle();
    return style.brush().style() != Qt::NoBrush ? style.brush().color() : style.pen().color();
}

const QString UnknownRowTimesNote =
    " (no run description gives the file's time step: each row is taken at its time + 1)";

const QStringList FitHeader = {"Variable", "n",   "Bias",    "RMSE",
                               "NRMSE",    "NSE", "R\u00B2", "Outside the run"};

}  // namespace

ObservationsOverlay::ObservationsOverlay(SimvaneApp& app, TFmDisplayOutput& display,
                                         QMenu* chartMenu)
    : QObject(&display), app_(app), display_(display) {
    chartMenu->addSeparator();
    MIObservations = chartMenu->addAction("&Observations...");
    MIClearObservations = chartMenu->addAction("Clear O&bservations");
    MIClearObservations->setEnabled(false);
    connect(MIObservations, &QAction::triggered, app_.Guarded([this] { LoadClick(); }));
    connect(MIClearObservations, &QAction::triggered, app_.Guarded([this] { ClearClick(); }));

    PnlFit = new QWidget(&display);
    auto* layout = new QVBoxLayout(PnlFit);
    layout->setContentsMargins(4, 2, 4, 2);
    LblFit = new QLabel(PnlFit);
    SgFit = new QTableWidget(0, static_cast<int>(FitHeader.size()), PnlFit);
    SgFit->setHorizontalHeaderLabels(FitHeader);
    SgFit->verticalHeader()->hide();
    SgFit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SgFit->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    SgFit->setWordWrap(false);
    const int rowHeight = SgFit->fontMetrics().height() + 6;
    SgFit->verticalHeader()->setDefaultSectionSize(rowHeight);
    // Room for a few variables; more scroll.
    SgFit->setFixedHeight(SgFit->horizontalHeader()->sizeHint().height() + 4 * rowHeight + 4);
    layout->addWidget(LblFit);
    layout->addWidget(SgFit);
    PnlFit->hide();
}

FileDialogSpec ObservationsDialogSpec(const SimvaneApp& app) {
    FileDialogSpec dialog;
    dialog.title = "Load Observations";
    dialog.defaultSuffix = ".csv";
    dialog.filter = "Observations (*.csv)|*.csv|All Files (*.*)|*.*";
    dialog.folder = app.FmShellMain->CurrentPath;
    dialog.pathMustExist = true;
    dialog.fileMustExist = true;
    return dialog;
}

void ObservationsOverlay::LoadClick() {
    const std::optional<QString> name = app_.prompts.OpenFile(ObservationsDialogSpec(app_));
    if (!name || name->isEmpty()) return;
    Load(*name);
}

void ObservationsOverlay::Load(const QString& fileName) {
    // Read whole first: a refused file leaves what was loaded before.
    simvane::ObservationSet obs = simvane::ReadObservationsFile(app_.md, StdStr(fileName));
    obs_ = std::move(obs);
    fileName_ = fileName;
    loaded_ = true;
    MIClearObservations->setEnabled(true);
    Redraw();
    display_.ChOutput->legend->setVisible(display_.ChOutput->legend->itemCount() > 0);
    display_.ApplyAxisRanges();
    display_.ChOutput->replot();
    ResultsChanged();
}

void ObservationsOverlay::ClearClick() {
    loaded_ = false;
    obs_ = {};
    fileName_.clear();
    MIClearObservations->setEnabled(false);
    RemoveDrawing();
    display_.ChOutput->legend->setVisible(display_.ChOutput->legend->itemCount() > 0);
    display_.ApplyAxisRanges();
    display_.ChOutput->replot();
    ResultsChanged();
}

void ObservationsOverlay::ChartUpdated() {
    chartValues_ = display_.plotValues();
    Redraw();
}

void ObservationsOverlay::RemoveDrawing() {
    QCustomPlot* chart = display_.ChOutput;
    for (QCPErrorBars* bars : Bars) chart->removePlottable(bars);
    for (QCPGraph* g : barCarriers_) chart->removePlottable(g);
    for (QCPGraph* g : Points) chart->removePlottable(g);
    Bars.clear();
    barCarriers_.clear();
    Points.clear();
}

void ObservationsOverlay::Redraw() {
    RemoveDrawing();
    // Observations are placed by their times, so they go on a chart against time only.
    if (!loaded_ || display_.XAxis != "Time") return;
    QCustomPlot* chart = display_.ChOutput;
    const simvane::ResultsStore& results = app_.results;
    for (int j = 0; j < display_.NumberOfSeries; ++j) {
        QCPGraph* series = display_.ChOutputLineSeries[static_cast<std::size_t>(j)];
        if (!series->visible() || series->data()->isEmpty()) continue;
        const int column =
            display_.GetColumnNumber(display_.SeriesToPlot[static_cast<std::size_t>(j)]);
        const auto found = std::find_if(obs_.variables.begin(), obs_.variables.end(),
                                        [column](const auto& v) { return v.column == column; });
        if (found == obs_.variables.end()) continue;
        const int variable = static_cast<int>(found - obs_.variables.begin());

        // Relative and cumulative change take the series' own y0, the first row in memory.
        double y0 = 0;
        if (chartValues_ != PlotValues::Actual) {
            try {
                y0 = ChartValue(results, column, simvane::FirstRow, app_.md.numfmt);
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
        graph->data()->set(all, true);
        Points.push_back(graph);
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
        bars->setData(errors);
        barCarriers_.push_back(carrier);
        Bars.push_back(bars);
    }
}

void ObservationsOverlay::ExpandRange(QCPRange& extent, bool& any, bool keys) const {
    auto take = [&](bool found, const QCPRange& r) {
        if (!found) return;
        if (any)
            extent.expand(r);
        else
            extent = r;
        any = true;
    };
    bool found = false;
    for (const QCPGraph* g : Points) {
        const QCPRange r = keys ? g->getKeyRange(found) : g->getValueRange(found);
        take(found, r);
    }
    // The bars reach beyond their points.
    if (keys) return;
    for (const QCPAbstractPlottable* b : Bars) {
        const QCPRange r = b->getValueRange(found);
        take(found, r);
    }
}

void ObservationsOverlay::ResultsChanged() {
    PnlFit->setVisible(loaded_);
    SgFit->setRowCount(0);
    if (!loaded_) return;
    const QString title = "Fit to the observations of " + QFileInfo(fileName_).fileName();
    LblFit->setToolTip(fileName_);
    if (app_.results.DataRows() == 0) {
        LblFit->setText(title + ": no results in memory");
        return;
    }
    std::vector<simvane::FitStats> fit;
    try {
        fit = simvane::ComputeFit(obs_, app_.results);
    } catch (const std::exception& e) {
        LblFit->setText(title + ": " + QString::fromUtf8(e.what()));
        return;
    }
    // Rows from a file without its run description: which model time a row
    // holds is not known, and the fit says what it assumed.
    LblFit->setText(app_.results.rowTimes.known ? title : title + UnknownRowTimesNote);
    const simvane::NumFormat& fmt = app_.md.numfmt;
    auto number = [&fmt](double x) {
        return QStr(simvane::FormatGeneral(x, simvane::ValueDigits, fmt));
    };
    SgFit->setRowCount(static_cast<int>(fit.size()));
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
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            SgFit->setItem(static_cast<int>(v), c, item);
        }
    }
}
