// The output window with a full table: Update Chart with ten series, the
// load of a 99997-row output file through Load from File, scrolling the
// table view to its end, and five kept runs overlaid on the chart. The *Shown benchmarks draw the
// window on a display: run them under a virtual X server (xvfb-run) to see what a user waits for;
// without a display they draw on the offscreen platform.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "application.h"
#include "display.h"
#include "results.h"
#include "runspanel.h"
#include "scriptedprompts.h"

namespace {

constexpr int FullRows = simvane::RowLimit - simvane::FirstRow;  // 99997

constexpr int OverlayRows = 10000;

// Writes an output file of `rows` data lines whose values have the shapes a
// run produces: magnitudes from 1e-6 to 1e5, some negative, a rising time.
QString WriteOutputFile(const QTemporaryDir& dir, const SimvaneApp& app, const QString& fileName,
                        int rows, unsigned seed) {
    const simvane::ResultsStore& results = app.results;
    const QString name = dir.filePath(fileName);
    std::string text;
    for (int row = 1; row < simvane::FirstRow; ++row) {
        for (int c = 0; c < results.ColCount(); ++c) {
            if (c > 0) text += ", ";
            text += results.Cell(c, row);
        }
        text += "\r\n";
    }
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> exponent(-6, 5);
    for (int r = 0; r < rows; ++r) {
        text += simvane::FormatGeneral(r * 0.1, simvane::TimeDigits, app.md.numfmt);
        for (int c = 1; c < results.ColCount(); ++c) {
            const double v = std::pow(10.0, exponent(random)) * (c % 5 == 0 ? -1 : 1);
            text += ", ";
            text += simvane::FormatGeneral(v, simvane::ValueDigits, app.md.numfmt);
        }
        text += "\r\n";
    }
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()))
        return {};
    return name;
}

struct Window {
    ScriptedPrompts prompts;
    SimvaneApp app{prompts};
    TFmDisplayOutput& out = *app.FmDisplayOutput;
    QTemporaryDir dir;
    QString file = WriteOutputFile(dir, app, "full.out", FullRows, 7);

    void Load(const QString& name) {
        prompts.AnswerFile(name);
        out.MILoadFileClick();
    }
    void Load() { Load(file); }
};

// Made once in main, after the QApplication, and gone before it.
std::unique_ptr<Window> shared;

Window& Shared() {
    return *shared;
}

void BM_LoadFullOutputFile(benchmark::State& state) {
    Window& w = Shared();
    for (auto _ : state) {
        w.Load();
        benchmark::DoNotOptimize(w.app.results.DataRows());
    }
    if (w.app.results.DataRows() != FullRows) state.SkipWithError("the file did not load whole");
}
BENCHMARK(BM_LoadFullOutputFile)->Unit(benchmark::kMillisecond);

void BM_UpdateChartTenSeries(benchmark::State& state) {
    Window& w = Shared();
    w.Load();
    QListWidget* list = w.out.LbxSeriesSelect;
    list->clearSelection();
    for (int i = 1; i <= simvane::MaxSeries; ++i) list->item(i * 8)->setSelected(true);
    w.out.RbChartValues[static_cast<std::size_t>(state.range(0))]->setChecked(true);
    for (auto _ : state) w.out.UpdateChart();
    if (w.out.NumberOfSeries != simvane::MaxSeries) state.SkipWithError("not ten series");
}
// 0: actual values, 1: relative change, 2: cumulative change.
BENCHMARK(BM_UpdateChartTenSeries)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The part of Update Chart that reads ten value columns from their text.
void BM_ReadTenColumns(benchmark::State& state) {
    Window& w = Shared();
    w.Load();
    const simvane::ResultsStore& results = w.app.results;
    for (auto _ : state) {
        double sum = 0;
        for (int c = 1; c <= simvane::MaxSeries; ++c)
            for (int r = simvane::FirstRow; r < results.RowCount(); ++r)
                sum += ChartValue(results, c * 8, r, w.app.md.numfmt);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadTenColumns)->Unit(benchmark::kMillisecond);

void BM_ScrollTableToEnd(benchmark::State& state) {
    Window& w = Shared();
    w.Load();
    w.out.DisplayStyle = simvane::TDisplayStyle::dsTable;
    w.out.show();
    QScrollBar* bar = w.out.SgModelOutput->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(bar->maximum());
        benchmark::DoNotOptimize(w.out.SgModelOutput->viewport()->grab());
        bar->setValue(0);
        benchmark::DoNotOptimize(w.out.SgModelOutput->viewport()->grab());
    }
    w.out.hide();
}
BENCHMARK(BM_ScrollTableToEnd)->Unit(benchmark::kMillisecond);

// The chart view shown, with ten series of the table loaded last selected.
void ShowChartWithTenSeries(Window& w, bool load = true) {
    if (load) w.Load();
    QListWidget* list = w.out.LbxSeriesSelect;
    list->clearSelection();
    for (int i = 1; i <= simvane::MaxSeries; ++i) list->item(i * 8)->setSelected(true);
    w.out.RbChartValues[0]->setChecked(true);
    w.out.DisplayStyle = simvane::TDisplayStyle::dsChart;
    w.out.show();
    QApplication::processEvents();
}

// The points the chart's series hand to the plot for drawing.
double DrawnPoints(Window& w) {
    double drawn = 0;
    for (QCPGraph* series : w.out.ChOutputLineSeries)
        if (series->visible()) drawn += series->data()->size();
    return drawn;
}

// Update Chart as a user sees it: the series rebuilt and the chart painted
// on the screen.
void BM_UpdateChartTenSeriesShown(benchmark::State& state) {
    Window& w = Shared();
    ShowChartWithTenSeries(w);
    for (auto _ : state) {
        w.out.BtnUpdateChartClick();
        w.out.ChOutput->repaint();
        QApplication::processEvents();
    }
    if (w.out.NumberOfSeries != simvane::MaxSeries) state.SkipWithError("not ten series");
    state.counters["drawn"] = DrawnPoints(w);
    w.out.hide();
}
BENCHMARK(BM_UpdateChartTenSeriesShown)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of panning (arg 0) or zooming (arg 1) with the mouse: the x range
// moves or shrinks and the chart is drawn again.
void BM_PanZoomRedrawShown(benchmark::State& state) {
    Window& w = Shared();
    ShowChartWithTenSeries(w);
    w.out.BtnUpdateChartClick();
    QCPAxis* x = w.out.ChOutput->xAxis;
    const QCPRange full = x->range();
    int step = 0;
    for (auto _ : state) {
        if (step++ % 20 == 0) x->setRange(full);
        if (state.range(0) == 0)
            x->moveRange(full.size() * 0.01);
        else
            x->scaleRange(0.9, x->range().center());
        w.out.ChOutput->replot();
        w.out.ChOutput->repaint();
        QApplication::processEvents();
    }
    state.counters["drawn"] = DrawnPoints(w);
    w.out.hide();
}
BENCHMARK(BM_PanZoomRedrawShown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Update Chart with five kept runs of 10,000 rows ticked: ten series drawn
// for the table and again for each run, painted on the screen.
void BM_OverlayFiveRunsShown(benchmark::State& state) {
    Window& w = Shared();
    for (unsigned k = 0; k < 5; ++k)
        w.Load(WriteOutputFile(w.dir, w.app, QString("run%1.out").arg(k), OverlayRows, 11 + k));
    w.out.onRunsPanelTriggered();
    RunsPanel& panel = *w.out.runsPanel;
    // The five just loaded (newest first), whatever an earlier pass ticked.
    for (int i = 0; i < panel.list->count(); ++i)
        panel.list->item(i)->setCheckState(i < 5 ? Qt::Checked : Qt::Unchecked);
    ShowChartWithTenSeries(w, false);
    for (auto _ : state) {
        w.out.BtnUpdateChartClick();
        w.out.ChOutput->repaint();
        QApplication::processEvents();
    }
    if (w.out.runGraphs.size() != 5u * simvane::MaxSeries) state.SkipWithError("not 5 x 10 series");
    panel.hide();
    w.out.hide();
}
BENCHMARK(BM_OverlayFiveRunsShown)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // On a display (a virtual one from xvfb-run, say) the window is really drawn.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    SimvaneQApplication qapp(argc, argv);
    shared = std::make_unique<Window>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
