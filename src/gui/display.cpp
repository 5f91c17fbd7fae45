/*
 * The model output window: the results either as a chart of chosen columns or as a table, in a
 * vertical splitter that has the series list and buttons below. Construction builds the menus,
 * then the top panel (chart, four parameter boxes, rerun controls, table, fit panel), then the
 * bottom panel. ShowOutput runs the dialog modally, and FormShow switches what is visible before
 * FormResize sets the split. UpdateChart turns the list's selection into SeriesToPlot, computes
 * each series through SeriesValues, stores the points in chartData, then labels and rescales. The
 * rerun reloads through DlgReload and runs the main window's run, with rerunning_ holding the
 * window open and its commands off until it ends.
 */
#include "display.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "application.h"
#include "bandsoverlay.h"
#include "calculate.h"
#include "chartimage.h"
#include "chartpoints.h"
#include "charttransform.h"
#include "figureeditor.h"
#include "fileio.h"
#include "frontend.h"
#include "modeldata.h"
#include "numtext.h"
#include "obsoverlay.h"
#include "paramlist.h"
#include "progressbar.h"
#include "prompts.h"
#include "provenance.h"
#include "reloaddlg.h"
#include "results.h"
#include "runspanel.h"
#include "scaledlg.h"
#include "scopeexit.h"
#include "seriesform.h"
#include "trouble.h"

using simvane::FirstRow;
using simvane::MaxSeries;
using simvane::TAxis;
using simvane::TDisplayStyle;

namespace {

// Shown once for each selected entry past the limit, because AddSeriesToPlot keeps looping after
// the limit is reached.
constexpr const char* MaxSeriesMessage = "Cannot display series. Maximum is 10 series.";
constexpr const char* RerunQuestion = "Rerun model using current run options?";
constexpr const char* NotANumberMessage = "Please choose a number";
constexpr const char* SavedAlreadyMessage = "Data already saved in file ";
constexpr const char* CaptionPrefix = "Model Output - File: ";
// Serves both as the bottom panel's minimum height in the chart view and as the floor of its share
// of the split in FormResize.
constexpr int BottomPanelMinHeight = 250;
// Pixel size of every marker; the bracket marker is drawn two larger.
constexpr int MarkerSize = 7;

// The chart's own look for each series: marker shape, colour, filled or not.
QCPScatterStyle MarkerOf(int series) {
    const QColor maroon(0x80, 0x00, 0x00), silver(0xC0, 0xC0, 0xC0), aqua(0x00, 0xFF, 0xFF),
        purple(0x80, 0x00, 0x80), lime(0x00, 0xFF, 0x00);
    auto filled = [](QCPScatterStyle::ScatterShape shape, const QColor& colour) {
        // The border is a darker shade of the fill, so a light fill such as yellow or silver still
        // shows an edge on the white plot area.
        return QCPScatterStyle(shape, QPen(colour.darker(160), 1), QBrush(colour), MarkerSize);
    };
    auto outline = [](QCPScatterStyle::ScatterShape shape, const QColor& colour) {
        // Outline shapes have no fill, so they get a thicker pen in the colour itself.
        return QCPScatterStyle(shape, QPen(colour, 1.5), Qt::NoBrush, MarkerSize);
    };
    // Indices 0 to 8 each have their own look. Any other index, 9 and above or negative, falls to
    // the lime disc.
    switch (series) {
        case 0:
            return QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::black, 1), Qt::NoBrush,
                                   MarkerSize);
        case 1:
            return filled(QCPScatterStyle::ssSquare, Qt::red);
        case 2:
            return outline(QCPScatterStyle::ssPlus, Qt::blue);
        case 3:
            return outline(QCPScatterStyle::ssCross, QColor(0x00, 0x80, 0x00));
        case 4:
            return filled(QCPScatterStyle::ssTriangle, Qt::yellow);
        case 5:
            return filled(QCPScatterStyle::ssSquare, maroon);
        case 6:
            return filled(QCPScatterStyle::ssDiamond, silver);
        case 7: {
            // A "[": custom paths are drawn in units where the marker size is 6.
            QPainterPath bracket;
            // The path starts at the top right, runs left, down 6 and back right: an open bracket
            // 3 wide. It uses a wider pen and a size two above the others.
            bracket.moveTo(1.5, -3);
            bracket.lineTo(-1.5, -3);
            bracket.lineTo(-1.5, 3);
            bracket.lineTo(1.5, 3);
            return QCPScatterStyle(bracket, QPen(aqua.darker(115), 2), Qt::NoBrush, MarkerSize + 2);
        }
        case 8:
            return outline(QCPScatterStyle::ssStar, purple);
        default:
            return filled(QCPScatterStyle::ssDisc, lime);
    }
}

// Brings the layouts of a widget and everything in it up to date, innermost
// first, so its minimum size reflects the controls now shown or hidden.
void RecomputeLayouts(QWidget* widget) {
    // Children are recomputed before their parent, so the parent's layout activates with its
    // children's minimum sizes already current. Visiting direct children only reaches each widget
    // exactly once.
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        RecomputeLayouts(child);
    if (QLayout* layout = widget->layout()) {
        // invalidate drops the cached size hints and activate recomputes them now, not at the next
        // event loop pass, so FormResize just afterwards sees the new minimums.
        layout->invalidate();
        layout->activate();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The window.

TFmDisplayOutput::TFmDisplayOutput(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    FormCreate();
}

TFmDisplayOutput::~TFmDisplayOutput() = default;

void TFmDisplayOutput::FormCreate() {
    setWindowTitle(CaptionPrefix);
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The menus come first: BuildMenus creates the observations overlay, whose fitPanel BuildTop
    // places, and the Draw as lines action that applySeriesLook reads.
    BuildMenus();
    outer->setMenuBar(MainMenu);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setChildrenCollapsible(false);
    outer->addWidget(Splitter);
    BuildTop();
    BuildBottom();
    Splitter->addWidget(PnlTop);
    Splitter->addWidget(PnlBottom);
    // When the window grows, the chart side takes all the extra height. FormResize still sets the
    // split explicitly.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);

    // initialView_ makes the first FormResize size and place the window; later resizes only set
    // the split.
    initialView_ = true;
    XAxis = "Time";
    DisplayStyle = TDisplayStyle::dsChart;
    // The series list is filled once, from the model data as it is at construction.
    FillListBox(LbxSeriesSelect);
    LbxSeriesSelect->setFocus();
}

void TFmDisplayOutput::BuildMenus() {
    MainMenu = new QMenuBar(this);
    QMenu* window = MainMenu->addMenu("&Window");
    QMenu* show = window->addMenu("S&how");
    MIShowChart = show->addAction("&Chart");
    MIShowTable = show->addAction("&Table");
    MISaveOutput = window->addAction("&Save output to file");
    MILoadFile = window->addAction("&Load from File");
    saveChartImageAction = window->addAction("Save chart as &image...");
    window->addSeparator();
    MIClose = window->addAction("&Close");

    QMenu* chart = MainMenu->addMenu("C&hart");
    QMenu* xAxis = chart->addMenu("&X-axis");
    MIXSelect = xAxis->addAction("&Select");
    MIXScale = xAxis->addAction("S&cale");
    QMenu* yAxis = chart->addMenu("&Y-axis");
    MIYSelect = yAxis->addAction("&Select");
    MIYScale = yAxis->addAction("S&cale");
    MIUpdate = chart->addAction("&Update");  // deliberately no command
    observations = new ObservationsOverlay(app_.windowContext(), *this, chart);
    bands = new BandsOverlay(*this);
    figureAction = chart->addAction("&Figure...");
    chart->addSeparator();
    descriptiveLabelsAction = chart->addAction("&Descriptive Labels");
    descriptiveLabelsAction->setCheckable(true);

    QMenu* view = MainMenu->addMenu("&View");
    drawAsLinesAction = view->addAction("Draw as &lines");
    drawAsLinesAction->setCheckable(true);

    QMenu* runs = MainMenu->addMenu("Ru&ns");
    runsPanelAction = runs->addAction("Runs &Panel...");

    QMenu* diagnostics = MainMenu->addMenu("&Diagnostics");
    diagnosticsAction = diagnostics->addAction("Mass &Balance and Budget...");

    // The menu commands run through app_.guarded. Draw as lines and the Diagnostics entry are
    // connected directly.
    connect(MIShowChart, &QAction::triggered,
            app_.guarded([this] { MIShowChange(TDisplayStyle::dsChart); }));
    connect(MIShowTable, &QAction::triggered,
            app_.guarded([this] { MIShowChange(TDisplayStyle::dsTable); }));
    connect(MISaveOutput, &QAction::triggered, app_.guarded([this] { MISaveOutputClick(); }));
    connect(MILoadFile, &QAction::triggered, app_.guarded([this] { MILoadFileClick(); }));
    connect(saveChartImageAction, &QAction::triggered,
            app_.guarded([this] { onSaveChartImageTriggered(); }));
    connect(MIClose, &QAction::triggered, app_.guarded([this] { BtnCloseDisplayClick(); }));
    connect(MIXSelect, &QAction::triggered,
            app_.guarded([this] { MISelectAxisClick(TAxis::axBottom); }));
    connect(MIYSelect, &QAction::triggered,
            app_.guarded([this] { MISelectAxisClick(TAxis::axLeft); }));
    connect(MIXScale, &QAction::triggered, app_.guarded([this] { MIScaleClick(TAxis::axBottom); }));
    connect(MIYScale, &QAction::triggered, app_.guarded([this] { MIScaleClick(TAxis::axLeft); }));
    connect(figureAction, &QAction::triggered, app_.guarded([this] { onFigureTriggered(); }));
    // Connected to toggled rather than triggered, so the look follows the check state however it
    // changes.
    connect(drawAsLinesAction, &QAction::toggled, this, [this] { applySeriesLook(); });
    connect(runsPanelAction, &QAction::triggered, app_.guarded([this] { onRunsPanelTriggered(); }));
    // The Diagnostics entry only re-emits diagnosticsRequested; opening the window is up to
    // whatever is connected to that signal.
    connect(diagnosticsAction, &QAction::triggered, this, &TFmDisplayOutput::diagnosticsRequested);
}

void TFmDisplayOutput::BuildTop() {
    PnlTop = new QWidget(this);
    auto* top = new QVBoxLayout(PnlTop);
    top->setContentsMargins(0, 0, 0, 0);

    PnlChart = new QWidget(PnlTop);
    auto* chartRow = new QHBoxLayout(PnlChart);
    chartRow->setContentsMargins(0, 0, 0, 0);
    BuildChart();
    chartRow->addWidget(ChOutput, 1);

    // The parameter column: four boxes, then the rerun controls at the bottom.
    // The boxes scroll rather than hold the chart's height up on small
    // screens; the rerun controls stay in view below them.
    auto* column = new QWidget(PnlChart);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroller = new QScrollArea(column);
    scroller->setFrameShape(QFrame::NoFrame);
    // The inner panel takes the scroller's width. With the horizontal bar off, the minimum width
    // set below keeps its contents from being cut.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* pnlParameters = new QWidget(scroller);
    auto* params = new QVBoxLayout(pnlParameters);
    for (int i = 0; i < 4; ++i) {
        LblPar[i] = new QLabel(QString("Parameter &%1").arg(i + 1), pnlParameters);
        LblEdPar[i] = new QLineEdit(pnlParameters);
        LblEdPar[i]->setFixedWidth(80);
        LblEdPar[i]->setAlignment(Qt::AlignCenter);
        // Object names count 1 to 4 while the array index counts 0 to 3.
        LblEdPar[i]->setObjectName(QString("LblEdPar%1").arg(i + 1));
        LblEdPar[i]->setToolTip("Double-click to choose the parameter shown here");
        LblPar[i]->setBuddy(LblEdPar[i]);
        // The filter catches double clicks, which choose the parameter shown in this box (see
        // eventFilter).
        LblEdPar[i]->installEventFilter(this);
        params->addWidget(LblPar[i]);
        params->addWidget(LblEdPar[i]);
        params->addSpacing(6);
        // Box numbers handed on are 1-based; LblEdParExit and lblParClick subtract 1 to index the
        // arrays.
        WhenLeft(app_, LblEdPar[i], [this, i] { LblEdParExit(i + 1); });
    }
    params->addStretch(1);
    scroller->setWidget(pnlParameters);
    // At least 100 wide, or else the panel's preferred width, so the boxes fit with no horizontal
    // scrolling.
    scroller->setMinimumWidth(std::max(100, pnlParameters->sizeHint().width()));
    columnLayout->addWidget(scroller, 1);

    auto* pnlRerun = new QFrame(column);
    pnlRerun->setFrameShape(QFrame::StyledPanel);
    auto* rerun = new QVBoxLayout(pnlRerun);
    CbxStates = new QCheckBox("&States", pnlRerun);
    // Only a starting value: FormShow overwrites both boxes from DlgReload at each show.
    CbxStates->setChecked(true);
    CbxParameters = new QCheckBox("&Parameters", pnlRerun);
    BtnRun = new QPushButton("&Run", pnlRerun);
    // Keeps Enter in a parameter box from pressing Run as the dialog's default button.
    BtnRun->setAutoDefault(false);
    rerun->addWidget(CbxStates);
    rerun->addWidget(CbxParameters);
    rerun->addWidget(BtnRun);
    columnLayout->addWidget(pnlRerun);
    connect(CbxStates, &QCheckBox::toggled, app_.guarded([this] { cbxStatesClick(); }));
    connect(CbxParameters, &QCheckBox::toggled, app_.guarded([this] { cbxParamsClick(); }));
    connect(BtnRun, &QPushButton::clicked, app_.guarded([this] { BtnRunClick(); }));
    chartRow->addWidget(column);

    SgModelOutput = new QTableView(PnlTop);
    // The model reads app_.results directly; RefreshTable makes it read the store again.
    OutputModel = new ResultsTableModel(app_.results, this);
    SgModelOutput->setModel(OutputModel);
    SgModelOutput->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SgModelOutput->verticalHeader()->hide();
    // Rows are one text line plus 6 pixels high.
    SgModelOutput->verticalHeader()->setDefaultSectionSize(SgModelOutput->fontMetrics().height() +
                                                           6);
    SgModelOutput->setWordWrap(false);

    top->addWidget(PnlChart);
    top->addWidget(SgModelOutput);
    top->addWidget(observations->fitPanel);
    // Hidden at first; FormShow decides between table and chart from DisplayStyle.
    SgModelOutput->hide();
}

void TFmDisplayOutput::BuildChart() {
    ChOutput = new QCustomPlot(PnlChart);
    ChOutput->setMinimumSize(200, 150);
    ChOutput->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // The area outside the axes takes the dialog's button colour, so only the plot area is white.
    ChOutput->setBackground(palette().color(QPalette::Button));
    ChOutput->axisRect()->setBackground(Qt::white);

    // The legend sits at the right of the plot, at the top, so it never hides points.
    auto* legendColumn = new QCPLayoutGrid;
    // Column 1 of the plot layout holds a grid with the legend in row 0 and an empty element in
    // row 1. The near-zero stretch factors keep the legend row and the column at their minimum
    // size, so the empty element takes the rest of the height and the legend stays at the top
    // right. The legend is taken out of the axis rect's inset layout first, because an element
    // sits in one layout at a time.
    ChOutput->plotLayout()->addElement(0, 1, legendColumn);
    ChOutput->axisRect()->insetLayout()->take(ChOutput->legend);
    legendColumn->addElement(0, 0, ChOutput->legend);
    legendColumn->addElement(1, 0, new QCPLayoutElement(ChOutput));
    legendColumn->setRowStretchFactor(0, 0.001);
    legendColumn->setMargins(QMargins(0, 10, 8, 0));
    ChOutput->plotLayout()->setColumnStretchFactor(1, 0.001);
    ChOutput->legend->setVisible(false);  // shown once it names a series

    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    auto* title = new QCPTextElement(ChOutput, QStr(app_.md.ModelDef.ModelName), titleFont);
    title->setTextColor(Qt::blue);
    // The new row 0 pushes the axis rect and legend column down to row 1. The title sits in column
    // 0 only, above the axis rect.
    ChOutput->plotLayout()->insertRow(0);
    ChOutput->plotLayout()->addElement(0, 0, title);

    // One graph is made for each possible series and kept for the window's life; UpdateChart
    // shows, hides and refills these same graphs.
    for (int i = 0; i < MaxSeries; ++i) {
        QCPGraph* series = new ChartGraph(ChOutput->xAxis, ChOutput->yAxis);
        series->setVisible(false);
        series->removeFromLegend();
        ChOutputLineSeries[i] = series;
    }
    applySeriesLook();
    // Every graph's points go through chartData, which ApplyAxisRanges and labelChart query for
    // key and value ranges.
    chartData = new ChartPoints(ChOutput);
    ChOutput->installEventFilter(this);
    // With no graph visible, this sets 0 to 1 on both axes unless a fixed range is set.
    ApplyAxisRanges();
}

void TFmDisplayOutput::applySeriesLook() {
    // Markers only, or (Draw as lines) a line in each marker's colour instead.
    const bool lines = drawAsLinesAction != nullptr && drawAsLinesAction->isChecked();
    for (int i = 0; i < MaxSeries; ++i) {
        QCPGraph* series = ChOutputLineSeries[static_cast<std::size_t>(i)];
        const QCPScatterStyle marker = MarkerOf(i);
        series->setLineStyle(lines ? QCPGraph::lsLine : QCPGraph::lsNone);
        series->setScatterStyle(lines ? QCPScatterStyle(QCPScatterStyle::ssNone) : marker);
        // In line mode a filled marker gives its fill colour and an outline marker its pen colour.
        // For example, series 1 draws a red line rather than the darker red of its border, and
        // series 0 a black one.
        const QColor colour = lines && marker.brush().style() != Qt::NoBrush
                                  ? marker.brush().color()
                                  : marker.pen().color();
        series->setPen(QPen(colour, lines ? 1.5 : 1));
    }
    ChOutput->replot();
}

void TFmDisplayOutput::BuildBottom() {
    PnlBottom = new QWidget(this);
    auto* bottom = new QHBoxLayout(PnlBottom);

    PnlSeries = new QWidget(PnlBottom);
    auto* series = new QVBoxLayout(PnlSeries);
    series->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel("Select a maximum of 10 series to plot.", PnlSeries);
    LbxSeriesSelect = new TColumnListBox(PnlSeries);
    // In MultiSelection a click toggles an entry without needing Ctrl.
    LbxSeriesSelect->setSelectionMode(QAbstractItemView::MultiSelection);
    label->setBuddy(LbxSeriesSelect);
    series->addWidget(label);
    series->addWidget(LbxSeriesSelect, 1);
    bottom->addWidget(PnlSeries, 1);

    auto* right = new QVBoxLayout;
    RgChartValues = new QGroupBox("Plot values as", PnlBottom);
    auto* group = new QVBoxLayout(RgChartValues);
    const char* items[] = {"&Actual Values (y)", "&Relative Change (y/y0)",
                           "Cu&mulative Change (y-y0) "};
    for (int i = 0; i < 3; ++i) {
        RbChartValues[i] = new QRadioButton(items[i], RgChartValues);
        group->addWidget(RbChartValues[i]);
    }
    // The radio buttons are indexed by PlotValues, so the labels above must stay in the enum's
    // order of Actual, Relative, Cumulative.
    RbChartValues[static_cast<std::size_t>(PlotValues::Actual)]->setChecked(true);
    right->addWidget(RgChartValues);

    auto* pnlButtons = new QFrame(PnlBottom);
    pnlButtons->setFrameShape(QFrame::StyledPanel);
    // Maximum policies keep the right-hand column at its preferred width, leaving the series list
    // all the spare width.
    pnlButtons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    RgChartValues->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* buttons = new QVBoxLayout(pnlButtons);
    BtnUpdateChart = new QPushButton("&Update Chart", pnlButtons);
    BtnClearSeries = new QPushButton("C&lear Series Selection", pnlButtons);
    BtnCloseDisplay = new QPushButton("&Close Display", pnlButtons);
    // Without autoDefault, Enter does not press one of these buttons.
    for (QPushButton* b : {BtnUpdateChart, BtnClearSeries, BtnCloseDisplay}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    right->addWidget(pnlButtons);
    right->addStretch(1);
    // In the table view the series list is hidden and the buttons keep to the right.
    bottom->addStretch(0);
    bottom->addLayout(right);

    connect(BtnUpdateChart, &QPushButton::clicked, app_.guarded([this] { BtnUpdateChartClick(); }));
    connect(BtnClearSeries, &QPushButton::clicked, app_.guarded([this] { BtnClearSeriesClick(); }));
    connect(BtnCloseDisplay, &QPushButton::clicked,
            app_.guarded([this] { BtnCloseDisplayClick(); }));
}

// ---------------------------------------------------------------------------
// Showing, sizing, closing.

void TFmDisplayOutput::ShowOutput(TDisplayStyle style) {
    // exec blocks until done ends the dialog, and done refuses while a rerun is under way.
    DisplayStyle = style;
    setEnabled(true);
    exec();
}

void TFmDisplayOutput::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored. Only a show the application asks for redoes the layout and rereads the rerun
    // checkboxes.
    if (!event->spontaneous()) app_.guard([this] { FormShow(); });
}

void TFmDisplayOutput::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Resizes before the first show are skipped, because FormShow calls FormResize itself.
    if (isVisible()) FormResize();
}

void TFmDisplayOutput::FormShow() {
    setWindowTitle(CaptionPrefix + QStr(app_.results.DisplayFilename));
    const bool chart = DisplayStyle == TDisplayStyle::dsChart;
    SgModelOutput->setVisible(!chart);
    PnlChart->setVisible(chart);
    PnlSeries->setVisible(chart);
    // In the table view these are disabled as well as hidden.
    for (QWidget* w : {static_cast<QWidget*>(BtnUpdateChart), static_cast<QWidget*>(BtnClearSeries),
                       static_cast<QWidget*>(RgChartValues)}) {
        w->setVisible(chart);
        w->setEnabled(chart);
    }
    RefreshTable();
    // The split is measured against the panels' minimum sizes, which must
    // follow what is shown now.
    for (QWidget* panel : {PnlTop, PnlBottom}) RecomputeLayouts(panel);
    FormResize();
    // The checkboxes take DlgReload's settings at each show; done writes them back.
    CbxStates->setChecked(app_.DlgReload->ReloadStates);
    CbxParameters->setChecked(app_.DlgReload->ReloadParams);
}

void TFmDisplayOutput::FormResize() {
    if (initialView_) {
        initialView_ = false;
        // screen() can be null before the window has a native handle; the primary screen stands in
        // then.
        const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        const QSize screenSize = s->size();
        // 80% of the screen in each direction, rounded. A 1920 by 1080 screen gives 1536 by 864.
        resize(static_cast<int>(std::nearbyint(screenSize.width() * 0.8)),
               static_cast<int>(std::nearbyint(screenSize.height() * 0.8)));
        // At the top of the screen, and across its middle so that all of it is on the screen.
        const QRect available = s->availableGeometry();
        // The frame geometry includes the title bar and borders. With 1920 available and a frame
        // 1546 wide, the window sits 187 from the left. A frame wider than the available area
        // clamps to its left edge.
        move(available.left() + std::max(0, (available.width() - frameGeometry().width()) / 2),
             available.top());
    }
    int bottomHeight;
    if (DisplayStyle == TDisplayStyle::dsChart) {
        PnlBottom->setMinimumHeight(BottomPanelMinHeight);
        // Two fifths of the height, divided first, with a floor. A height of 864 gives 172*2 =
        // 344. A height of 500 gives 200, so the floor of 250 is used.
        bottomHeight = std::max(height() / 5 * 2, BottomPanelMinHeight);
        // The series list's column count follows its visible width at each resize.
        LbxSeriesSelect->SetColumns(ListColumnsForWidth(LbxSeriesSelect->viewport()->width()));
    } else {
        PnlBottom->setMinimumHeight(0);
        // In the table view the bottom panel only holds the buttons: three button heights.
        bottomHeight = 3 * BtnCloseDisplay->sizeHint().height();
    }
    const QList<int> sizes = Splitter->sizes();
    // The total comes from the splitter's current sizes, which can still be zero before it is laid
    // out. It is at least bottomHeight+1, so the top keeps a pixel. Sizes 600 and 264 in the chart
    // view give 520 and 344.
    const int total = std::max(sizes.value(0) + sizes.value(1), bottomHeight + 1);
    Splitter->setSizes({total - bottomHeight, bottomHeight});
}

void TFmDisplayOutput::MIShowChange(TDisplayStyle style) {
    DisplayStyle = style;
    FormShow();
}

void TFmDisplayOutput::BtnCloseDisplayClick() {
    // Goes through the done override below, so the rerun guard applies to the Close button too.
    done(QDialog::Rejected);
}

void TFmDisplayOutput::done(int result) {
    // Closing while a rerun is in progress would end the modal showing under
    // the running run; the window stays until the run is over.
    if (rerunning_) return;
    // The reload settings are stored only after the dialog has ended, and not at all while a rerun
    // blocks the close.
    QDialog::done(result);
    app_.DlgReload->ReloadParams = CbxParameters->isChecked();
    app_.DlgReload->ReloadStates = CbxStates->isChecked();
}

bool TFmDisplayOutput::eventFilter(QObject* watched, QEvent* event) {
    // A double-click on a parameter box opens the chooser for that box (1-based). Returning true
    // keeps the line edit from also handling the click.
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (int i = 0; i < 4; ++i) {
            if (watched == LblEdPar[i]) {
                app_.guard([this, i] { lblParClick(i + 1); });
                return true;
            }
        }
        // A double click on the chart undoes the mouse's zooming and panning.
        if (watched == ChOutput) {
            // Restores the computed ranges, or the fixed ones where set.
            ApplyAxisRanges();
            ChOutput->replot();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// The results store's commands.

void TFmDisplayOutput::RefreshTable() {
    // The observations overlay is told after the table has read the store again.
    OutputModel->Refresh();
    observations->resultsChanged();
}

void TFmDisplayOutput::MILoadFileClick() {
    // The table is emptied by the load itself, once a file was chosen: a
    // cancelled dialog keeps results that may exist nowhere else.
    const std::optional<QString> name =
        app_.prompts.OpenFile(app_.FmShellMain->DlgOpenOutputSpec());
    // An empty name counts as a cancel.
    if (!name || name->isEmpty()) return;
    // No run is behind the rows read, unless their description says which.
    app_.setShownRun(std::nullopt);
    // The table is refreshed even if the load throws, so it shows whatever the store holds
    // afterwards.
    ScopeExit refresh([this] { RefreshTable(); });
    app_.results.LoadOutputFile(app_.md, StdStr(*name));
    // The file is only kept once the load has returned without throwing.
    KeepLoadedFile(app_, StdStr(*name));
}

void TFmDisplayOutput::MISaveOutputClick() {
    auto& results = app_.results;
    // Only results held in memory can be saved. Any other display name means they already have a
    // file.
    if (results.DisplayFilename != simvane::MemoryName) {
        app_.prompts.Inform(SavedAlreadyMessage + QStr(results.DisplayFilename));
        return;
    }
    simvane::ModelData& md = app_.md;
    // Kept so that a refused name can be put back, in the model and in the main window's box.
    const std::string previous = md.OutFilename;
    // A cancelled dialog (or no output file named at all) writes nothing, not
    // even to the output file named before: the results are still only in
    // memory, which a later Save must not report as saved.
    if (!app_.FmShellMain->ChooseOutputFile(false) || md.OutFilename.empty()) {
        results.DisplayFilename = simvane::MemoryName;
        return;
    }
    // Run's guard holds here too: the results never replace an input, and
    // the name refused does not stay the output file.
    if (const std::string refusal = simvane::SaveRefusal(md, md.OutFilename); !refusal.empty()) {
        md.OutFilename = previous;
        app_.FmShellMain->OutputBox->setText(QStr(previous));
        results.DisplayFilename = simvane::MemoryName;
        app_.prompts.Warn(QStr(refusal));
        return;
    }
    // A write that fails leaves the results only in memory as well: a later
    // Save must ask again, not report them saved in a file that lacks them.
    try {
        results.WriteOutputFromMem(md);
    } catch (...) {
        results.DisplayFilename = simvane::MemoryName;
        // The exception goes on to the caller once the name has been reset.
        throw;
    }
}

// ---------------------------------------------------------------------------
// The chart.

void TFmDisplayOutput::BtnUpdateChartClick() {
    UpdateChart();
    RefreshLblEdPar();
}

void TFmDisplayOutput::BtnClearSeriesClick() {
    // Removes each selected entry from SeriesToPlot and deselects it; the chart changes only at
    // the next update.
    ClearSeriesToPlot(LbxSeriesSelect);
}

void TFmDisplayOutput::FillListBox(QListWidget* list) const {
    const simvane::ModelData& md = app_.md;
    // Time comes first, then drivers, states and processes, each array counted from 1. Process
    // entries up to numstate are not listed.
    QStringList names{"Time"};
    // Each entry's tooltip gives its units and symbol beside its name.
    QHash<QString, QString> tips{
        {QStringLiteral("Time"), QStringLiteral("Time [%1]").arg(QStr(md.ModelDef.TimeUnit))}};
    const auto add = [&](const auto& entry) {
        const QString name = QStr(entry.name);
        names << name;
        // Tooltips are keyed by name, so of two entries with the same name, the tooltip added last
        // is the one kept.
        tips.insert(
            name, QStringLiteral("%1 [%2] (%3)").arg(name, QStr(entry.units), QStr(entry.symbol)));
    };
    for (int i = 1; i <= md.ModelDef.numdrive; ++i) add(md.drive[i]);
    for (int i = 1; i <= md.ModelDef.numstate; ++i) add(md.stat[i]);
    for (int i = md.ModelDef.numstate + 1; i <= md.ModelDef.numprocess; ++i) add(md.proc[i]);
    // A sorted list box orders its entries without regard to case.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        // Names that differ only in case are ordered case-sensitively, so "Ab" comes before "ab".
        // The stable sort keeps exact duplicates in the order they were added.
        return c != 0 ? c < 0 : a < b;
    });
    list->clear();
    list->addItems(names);
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setToolTip(tips.value(list->item(i)->text()));
}

void TFmDisplayOutput::AddSeriesToPlot(QListWidget* list) {
    // SeriesToPlot is rebuilt from scratch in list order, not in the order the entries were
    // clicked.
    NumberOfSeries = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        if (!item->isSelected()) continue;
        // Each selected entry past the limit brings up the message and is skipped. With two
        // entries over, the message appears twice and neither is plotted.
        if (NumberOfSeries == MaxSeries) {
            app_.prompts.Message(PromptKind::Error, MaxSeriesMessage, {PromptButton::Ok});
            continue;
        }
        SeriesToPlot[static_cast<std::size_t>(NumberOfSeries++)] = StdStr(item->text());
    }
}

void TFmDisplayOutput::RemoveSeriesToPlot(const std::string& seriesName) {
    // The last match wins, and a name not found leaves the list unchanged.
    int found = -1;
    for (int i = 0; i < NumberOfSeries; ++i)
        if (SeriesToPlot[static_cast<std::size_t>(i)] == seriesName) found = i;
    if (found < 0) return;
    // The later names shift down one, keeping the list packed in the first NumberOfSeries slots.
    for (int i = found; i + 1 < NumberOfSeries; ++i)
        SeriesToPlot[static_cast<std::size_t>(i)] = SeriesToPlot[static_cast<std::size_t>(i + 1)];
    --NumberOfSeries;
}

void TFmDisplayOutput::ClearSeriesToPlot(QListWidget* list) {
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (!item->isSelected()) continue;
        RemoveSeriesToPlot(StdStr(item->text()));
        item->setSelected(false);
    }
}

// Row 1 of the results holds the column names. The last matching column wins, and -1 means no
// match.
int TFmDisplayOutput::GetColumnNumber(const std::string& seriesName) const {
    int column = -1;
    for (int c = 0; c < app_.results.ColCount(); ++c)
        if (app_.results.Cell(c, 1) == seriesName) column = c;
    return column;
}

PlotValues TFmDisplayOutput::plotValues() const {
    // Actual is the fallback when neither of the other two buttons is checked.
    PlotValues how = PlotValues::Actual;
    for (PlotValues choice : {PlotValues::Relative, PlotValues::Cumulative})
        if (RbChartValues[static_cast<std::size_t>(choice)]->isChecked()) how = choice;
    return how;
}

void TFmDisplayOutput::UpdateChart() {
    const simvane::ResultsStore& results = app_.results;
    const simvane::NumFormat& fmt = app_.md.numfmt;
    // Every graph is first hidden and taken off the legend, so series no longer selected
    // disappear.
    for (QCPGraph* series : ChOutputLineSeries) {
        series->setVisible(false);
        series->removeFromLegend();
    }
    // However the update ends, the chart shows what has been built.
    ScopeExit redraw([this] {
        // The overlays update before ApplyAxisRanges, which widens the axes to take in their
        // points.
        bands->chartUpdated();
        observations->chartUpdated();
        labelChart();
        ChOutput->legend->setVisible(ChOutput->legend->itemCount() > 0);
        ApplyAxisRanges();
        ChOutput->replot();
    });

    const int xColumn = GetColumnNumber(XAxis);
    ChOutput->xAxis->setLabel(QStr(results.Cell(xColumn, 1)));
    for (QCPGraph* series : ChOutputLineSeries) chartData->clear(series);
    // Graphs of kept runs are removed here and drawn again by drawRuns below.
    clearRunGraphs();
    AddSeriesToPlot(LbxSeriesSelect);
    // Graph j takes the j-th selected name, so a series' marker follows its place in the sorted
    // selection. Selecting another series can change the markers of those after it.
    for (int j = 0; j < NumberOfSeries; ++j) {
        ChOutputLineSeries[j]->setVisible(true);
        ChOutputLineSeries[j]->addToLegend();
    }

    const PlotValues how = plotValues();
    plotted = PlottedQuantity{};
    plotted.how = how;
    std::set<std::string> units;
    for (int j = 0; j < NumberOfSeries; ++j) {
        const std::string& name = SeriesToPlot[static_cast<std::size_t>(j)];
        plotted.series.push_back(name);
        units.insert(results.HeaderCell(GetColumnNumber(name), 2));
    }
    // A unit is recorded only when every series shares it. Two series in mg/L give "mg/L"; mixed
    // units leave it empty.
    if (units.size() == 1) plotted.unit = *units.begin();

    // The x values are read once, by the first series (see SeriesValues).
    const int rows = results.RowCount();
    std::vector<double> xs;
    // Data rows begin at FirstRow, so this is the count of data rows.
    xs.reserve(static_cast<std::size_t>(rows - FirstRow));
    for (int j = 0; j < NumberOfSeries; ++j) {
        QCPGraph* series = ChOutputLineSeries[j];
        const int yColumn = GetColumnNumber(SeriesToPlot[static_cast<std::size_t>(j)]);
        series->setName(QStr(results.Cell(yColumn, 1)));
        // Each point pairs xs[k] with ys[k], so the x values must be read before the first series
        // builds its points.
        const std::vector<double> ys = SeriesValues(results, xColumn, yColumn, how, fmt, xs);
        QVector<QCPGraphData> points;
        points.reserve(static_cast<qsizetype>(ys.size()));
        for (std::size_t k = 0; k < ys.size(); ++k) points.append(QCPGraphData(xs[k], ys[k]));
        chartData->set(series, std::move(points));
    }
    // Kept runs are drawn against the same x column and with the same choice of plotted values.
    drawRuns(xColumn, how);
    RefreshLblEdPar();
}

void TFmDisplayOutput::labelChart() {
    const bool descriptive = descriptiveLabelsAction->isChecked();
    // The chart's own labels: no title for the table's series, the shared
    // unit while kept runs are ticked. The difference view always says what
    // it subtracts.
    std::string title;
    // Descriptive labels or a difference reference give the full title, while kept runs alone give
    // just the shared unit. Otherwise the axis has no label.
    if (descriptive || !plotted.reference.empty())
        title = YAxisTitle(plotted);
    else if (plotted.runsDrawn)
        title = plotted.unit;
    ChOutput->yAxis->setLabel(QStr(title));
    if (!descriptive) return;
    // A series that draws nothing (no rows in memory, a run without the
    // column's values) would name a mark the chart does not show.
    std::vector<QCPGraph*> graphs(ChOutputLineSeries.begin(), ChOutputLineSeries.end());
    graphs.insert(graphs.end(), runGraphs.begin(), runGraphs.end());
    for (QCPGraph* graph : graphs) {
        QCPRange values;
        // valueRange is false for a graph with no points, and such a graph is taken off the
        // legend.
        if (!chartData->valueRange(graph, values)) graph->removeFromLegend();
    }
}

void TFmDisplayOutput::ApplyAxisRanges() {
    auto apply = [this](QCPAxis* axis, const TAxisRange& fixed, bool keys) {
        bool any = false;
        QCPRange extent;
        std::vector<QCPGraph*> graphs(ChOutputLineSeries.begin(), ChOutputLineSeries.end());
        graphs.insert(graphs.end(), runGraphs.begin(), runGraphs.end());
        for (QCPGraph* series : graphs) {
            // Hidden graphs, including unused series slots, add nothing to the extent.
            if (!series->visible()) continue;
            QCPRange r;
            const bool found =
                keys ? chartData->keyRange(series, r) : chartData->valueRange(series, r);
            if (!found) continue;
            if (any)
                extent.expand(r);
            else
                extent = r;
            any = true;
        }
        // Each overlay can widen the extent, or supply one when no graph gave any.
        observations->expandRange(extent, any, keys);
        bands->expandRange(extent, any, keys);
        double lower = 0, upper = 1;
        if (any) {
            lower = extent.lower;
            upper = extent.upper;
            // A little room beyond the outermost points keeps their markers whole.
            const double pad =
                upper > lower ? (upper - lower) * 0.04 : (lower == 0 ? 1 : std::fabs(lower) * 0.1);
            lower -= pad;
            upper += pad;
        }
        // Fixed ends replace the padded ones one at a time. A fixed minimum of 0 with data from 10
        // to 60 gives 0 to 62.
        if (fixed.UseMin) lower = fixed.Min;
        if (fixed.UseMax) upper = fixed.Max;
        axis->setRange(lower, upper);
    };
    apply(ChOutput->xAxis, XRange, true);
    apply(ChOutput->yAxis, YRange, false);
}

void TFmDisplayOutput::MISelectAxisClick(TAxis axis) {
    // CurrentAxis records which axis the command was chosen for, before the dialog runs.
    CurrentAxis = axis;
    app_.FmSeries->exec();
}

void TFmDisplayOutput::MIScaleClick(TAxis axis) {
    CurrentAxis = axis;
    app_.DlgScale->exec();
}

// ---------------------------------------------------------------------------
// Figures.

void TFmDisplayOutput::onSaveChartImageTriggered() {
    ChartImageCommand(app_.prompts, app_.FmShellMain->CurrentPath, ChOutput, this,
                      QStr(app_.md.ModelDef.ModelName));
}

void TFmDisplayOutput::saveChartImage(const QString& fileName, int width, int height) {
    ::SaveChartImage(ChOutput, fileName, width, height, QStr(app_.md.ModelDef.ModelName));
}

void TFmDisplayOutput::onFigureTriggered() {
    // The editor is made on first use, parented to this window, and reused after that.
    if (figureEditor == nullptr) figureEditor = new FigureEditor(app_.windowContext(), this);
    const simvane::Figure figure = FigureOfChart(*this, app_.windowContext());
    figureEditor->setFigure(figure, app_.FmShellMain->CurrentPath);
    // A preview once shown, when every series names where its rows are.
    const bool sourced = std::all_of(
        figure.panels.front().series.begin(), figure.panels.front().series.end(),
        [](const simvane::FigureSeries& s) { return !s.run.empty() || !s.file.empty(); });
    if (sourced && !figure.panels.front().series.empty())
        QTimer::singleShot(0, figureEditor, [editor = figureEditor] { editor->refreshPreview(); });
    figureEditor->exec();
}

// ---------------------------------------------------------------------------
// The parameter panel and the rerun.

void TFmDisplayOutput::lblParClick(int box) {
    // The box number must be set before the list runs, so the choice lands in this box.
    app_.FmParamList->WhichEdParSelected = box;
    app_.FmParamList->exec();
}

void TFmDisplayOutput::LblEdParExit(int box) {
    QLineEdit* edit = LblEdPar[static_cast<std::size_t>(box - 1)];
    // setText clears the modified flag, so only typing sets it. Refreshed text never counts as an
    // edit.
    if (!edit->isModified()) return;
    // A message box below takes the focus, which would end the editing again.
    edit->setModified(false);
    simvane::ModelData& md = app_.md;
    // The label holds the chosen parameter's name, and that name finds its index.
    const int index = GetArrayIndex(md, simvane::TVarType::vtParameter,
                                    StdStr(LblPar[static_cast<std::size_t>(box - 1)]->text()));
    double value = 0;
    // Text that does not parse in the model's number format leaves the value as it was and puts
    // the focus back in the box.
    if (simvane::TryStrToFloat(StdStr(edit->text()), md.numfmt, value)) {
        // A changed value is unsaved work like an edit in the parameter editor.
        if (value != md.par[index].value) md.NeedToSavePar = true;
        md.par[index].value = value;
    } else {
        app_.prompts.Warn(NotANumberMessage);
        edit->setFocus();
    }
    // All four boxes are rewritten from the model, so accepted text is shown in the standard
    // format.
    RefreshLblEdPar();
}

void TFmDisplayOutput::RefreshLblEdPar() {
    const simvane::ModelData& md = app_.md;
    for (std::size_t i = 0; i < LblPar.size(); ++i) {
        const QString label = LblPar[i]->text();
        // A box still labelled "Parameter n" has no parameter chosen, and it is left as it is.
        if (label.contains("Parameter")) continue;
        const int index = GetArrayIndex(md, simvane::TVarType::vtParameter, StdStr(label));
        LblEdPar[i]->setText(
            QStr(simvane::FormatGeneral(md.par[index].value, simvane::DriverDigits, md.numfmt)));
    }
}

void TFmDisplayOutput::cbxParamsClick() {
    // The choice takes effect at once, for the next reload, not only when the window closes.
    app_.DlgReload->ReloadParams = CbxParameters->isChecked();
}

void TFmDisplayOutput::cbxStatesClick() {
    app_.DlgReload->ReloadStates = CbxStates->isChecked();
}

void TFmDisplayOutput::SetCommandsEnabled(bool enabled) {
    // Everything that could start a second run, change the results table or
    // the parameters under the running one, or close the window.
    for (QWidget* w :
         {static_cast<QWidget*>(BtnRun), static_cast<QWidget*>(CbxStates),
          static_cast<QWidget*>(CbxParameters), static_cast<QWidget*>(BtnCloseDisplay)})
        w->setEnabled(enabled);
    // The parameter boxes are disabled as well, so no value changes under the running model.
    for (QLineEdit* edit : LblEdPar) edit->setEnabled(enabled);
    for (QAction* a : {MISaveOutput, MILoadFile, MIClose, MIXSelect, MIXScale, MIYSelect, MIYScale})
        a->setEnabled(enabled);
}

void TFmDisplayOutput::BtnRunClick() {
    // A second click during a rerun does nothing.
    if (rerunning_) return;
    if (!app_.prompts.AskYesNo(RerunQuestion)) return;
    rerunning_ = true;
    SetCommandsEnabled(false);
    // Table painting is paused while the results store changes under the view.
    SgModelOutput->setUpdatesEnabled(false);
    // Painting and the commands come back however the reload or the run ends.
    ScopeExit resume([this] {
        rerunning_ = false;
        SetCommandsEnabled(true);
        SgModelOutput->setUpdatesEnabled(true);
        RefreshTable();
        SgModelOutput->viewport()->update();
        // The reload may have replaced the values typed into the boxes.
        app_.guard([this] { RefreshLblEdPar(); });
    });
    // The reload uses DlgReload's ReloadStates and ReloadParams, which the checkboxes keep up to
    // date.
    app_.DlgReload->OKBtnClick();
    // The progress window belongs to the main window, which this modal window
    // blocks; for the rerun it belongs to this one, so its Cancel stays usable.
    QWindow* progress = app_.FmProgress->windowHandle();
    QWindow* owner = progress != nullptr ? progress->transientParent() : nullptr;
    if (progress != nullptr && windowHandle() != nullptr)
        progress->setTransientParent(windowHandle());
    // Declared after resume, so it runs first at scope exit: the progress window returns to its
    // owner before the commands come back.
    ScopeExit giveBack([progress, owner] {
        if (progress != nullptr) progress->setTransientParent(owner);
    });
    app_.FmShellMain->BtnRunClick();
    // A trouble window left open by the run is brought above this window.
    if (app_.FmTrouble->isVisible()) app_.FmTrouble->raise();
}
