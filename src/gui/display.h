// The output window: the results as a chart or a table, the parameter panel
// with the rerun, and the commands that load and save the results.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "charttransform.h"
#include "columnlist.h"
#include "results.h"
#include "resultsmodel.h"
#include "stypes.h"

class QAction;
class QCheckBox;
class QCustomPlot;
class QCPGraph;
class ChartPoints;
class RunsPanel;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTableView;
class ObservationsOverlay;
class BandsOverlay;
class FigureEditor;
class SimvaneApp;

namespace simvane {
class ResultsStore;
struct NumFormat;
}  // namespace simvane

// A fixed range of one chart axis: each end has a flag saying whether it is in use.
struct TAxisRange {
    double Min = 0;
    double Max = 0;
    bool UseMin = false;
    bool UseMax = false;
};

class TFmDisplayOutput : public QDialog {
    Q_OBJECT
public:
    explicit TFmDisplayOutput(SimvaneApp& app, QWidget* parent = nullptr);
    ~TFmDisplayOutput() override;

    simvane::TDisplayStyle DisplayStyle = simvane::TDisplayStyle::dsChart;
    bool AutoShowChart = false;
    std::string XAxis = "Time";
    simvane::TAxis CurrentAxis = simvane::TAxis::axLeft;
    int NumberOfSeries = 0;
    std::array<std::string, simvane::MaxSeries> SeriesToPlot{};
    // The fixed ranges of the bottom (x) and left (y) axes.
    TAxisRange XRange;
    TAxisRange YRange;
    TAxisRange& RangeOf(simvane::TAxis axis) {
        return axis == simvane::TAxis::axBottom ? XRange : YRange;
    }

    // Sets the view, then shows the window modally.
    void ShowOutput(simvane::TDisplayStyle style);

    // Results store commands.
    void MILoadFileClick();
    void MISaveOutputClick();
    void RefreshTable();

    // Chart.
    void MIShowChange(simvane::TDisplayStyle style);
    void BtnUpdateChartClick();
    void BtnClearSeriesClick();
    void BtnCloseDisplayClick();
    void UpdateChart();
    void FillListBox(QListWidget* list) const;
    void AddSeriesToPlot(QListWidget* list);
    void RemoveSeriesToPlot(const std::string& seriesName);
    void ClearSeriesToPlot(QListWidget* list);
    int GetColumnNumber(const std::string& seriesName) const;
    // Sets the axes' ranges: the fixed ends in use, automatic scaling elsewhere.
    void ApplyAxisRanges();
    void MISelectAxisClick(simvane::TAxis axis);
    void MIScaleClick(simvane::TAxis axis);

    // Figures: the chart as an image (see SaveChartImage).
    void onSaveChartImageTriggered();
    void saveChartImage(const QString& fileName, int width, int height);

    // Parameter panel and rerun.
    void lblParClick(int box);
    void LblEdParExit(int box);
    void RefreshLblEdPar();
    void cbxParamsClick();
    void cbxStatesClick();
    void BtnRunClick();
    bool RerunInProgress() const { return rerunning_; }

    // The controls other windows and the tests reach.
    QSplitter* Splitter = nullptr;
    QCustomPlot* ChOutput = nullptr;
    std::array<QCPGraph*, simvane::MaxSeries> ChOutputLineSeries{};
    // Every point of the chart's series; the series draw only those their pixels need.
    ChartPoints* chartData = nullptr;
    QTableView* SgModelOutput = nullptr;
    ResultsTableModel* OutputModel = nullptr;
    TColumnListBox* LbxSeriesSelect = nullptr;
    QWidget* PnlTop = nullptr;
    QWidget* PnlChart = nullptr;
    QWidget* PnlBottom = nullptr;
    QWidget* PnlSeries = nullptr;
    QGroupBox* RgChartValues = nullptr;
    std::array<QRadioButton*, 3> RbChartValues{};
    QPushButton* BtnUpdateChart = nullptr;
    QPushButton* BtnClearSeries = nullptr;
    QPushButton* BtnCloseDisplay = nullptr;
    std::array<QLabel*, 4> LblPar{};
    std::array<QLineEdit*, 4> LblEdPar{};
    QCheckBox* CbxStates = nullptr;
    QCheckBox* CbxParameters = nullptr;
    QPushButton* BtnRun = nullptr;
    QMenuBar* MainMenu = nullptr;
    QAction* MIShowChart = nullptr;
    QAction* MIShowTable = nullptr;
    QAction* MISaveOutput = nullptr;
    QAction* MILoadFile = nullptr;
    QAction* saveChartImageAction = nullptr;
    QAction* MIClose = nullptr;
    QAction* MIXSelect = nullptr;
    QAction* MIXScale = nullptr;
    QAction* MIYSelect = nullptr;
    QAction* MIYScale = nullptr;
    QAction* MIUpdate = nullptr;
    // Observations loaded from the Chart menu, drawn over the chart, and their fit.
    ObservationsOverlay* observations = nullptr;
    // Predictive bands from the uncertainty window, drawn behind the series.
    BandsOverlay* bands = nullptr;

    // Chart → Figure…: the figure editor over what the chart shows (made when
    // first asked for); the chart itself is left as it is.
    QAction* figureAction = nullptr;
    FigureEditor* figureEditor = nullptr;
    void onFigureTriggered();

    // Chart → "Descriptive Labels" (off: the chart's own labels, an empty y
    // axis title and every active series in the legend). On, Update Chart
    // names relative and cumulative change on the y axis and leaves series
    // without points out of the legend.
    QAction* descriptiveLabelsAction = nullptr;

    // View: "Draw as lines" (off: the markers only).
    QAction* drawAsLinesAction = nullptr;

    // Kept runs: the Runs menu's panel, and the graphs of the ticked runs
    // that Update Chart draws beside the series (none while no run is ticked).
    QAction* runsPanelAction = nullptr;
    QAction* diagnosticsAction = nullptr;  // Diagnostics → Mass Balance and Budget
    RunsPanel* runsPanel = nullptr;
    std::vector<QCPGraph*> runGraphs;
    void onRunsPanelTriggered();
    void clearRunGraphs();
    void drawRuns(int xColumn, PlotValues how);
    // The "Plot values as" choice made now.
    PlotValues plotValues() const;
    // What the last update plotted, as the y axis title names it.
    PlottedQuantity plotted;

signals:
    // Diagnostics → Mass Balance and Budget.
    void diagnosticsRequested();

public slots:
    // Every way of closing ends here; refused while a rerun is in progress.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildMenus();
    void BuildTop();
    void BuildBottom();
    void BuildChart();
    // The series' markers, or lines in their colours with Draw as lines.
    void applySeriesLook();
    // The y axis title from `plotted`; with descriptive labels, a legend of
    // the series that draw something.
    void labelChart();
    void FormShow();
    void FormResize();
    void SetCommandsEnabled(bool enabled);

    SimvaneApp& app_;
    bool initialView_ = true;
    bool rerunning_ = false;
};
