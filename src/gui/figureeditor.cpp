/*
 * Provides the dialog for editing a figure: figure-wide fields, one panel at a time with its
 * series, observations and bands in tables, a preview, and load, save and export. The panels live
 * in panels_ while the panel fields show one of them; shownPanel_ names the slot those fields
 * belong to, keepPanel writes them back to it and showPanel fills them from a slot, so every
 * change of panel calls keepPanel before showPanel. figure() gathers fields and panels into a
 * Figure, and checkedFigure passes it through the figure writer and reader so edits are checked as
 * a loaded file would be. readData fetches the drawn data, looking up runs kept by the program
 * before those of the figure's run folder. FigureOfChart builds a starting figure from a chart
 * window.
 */
#include "figureeditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

#include "display.h"
#include "figuredraw.h"
#include "modeldata.h"
#include "obsoverlay.h"
#include "prompts.h"
#include "results.h"
#include "runlibrary.h"
#include "runspanel.h"

using simvane::Figure;
using simvane::FigureBands;
using simvane::FigureObservations;
using simvane::FigurePanel;
using simvane::FigureSeries;
using simvane::FigureStyle;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string S(const QString& s) {
    return s.toStdString();
}
// Shortest text that reads back to the same double, so a width of 0.1 shows as "0.1" rather than a
// long expansion, and a value shown by showPanel and read back by keepPanel is unchanged.
QString Number(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}
// An empty or unparsable cell also becomes -1, so a blank Width or Marker size cell is reported by
// the figure check rather than silently taking a default.
double ToNumber(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : -1;  // refused by the check as out of range
}

// The column order is the contract with showPanel and keepPanel: the style occupies five columns
// from Colour, so StyleOf is called with 4 for series and 3 for observations, and the Axis column
// is 9 and 8.
const QStringList SeriesColumns{"Symbol", "Run",   "File",   "Label",       "Colour",
                                "Line",   "Width", "Marker", "Marker size", "Axis"};
const QStringList ObservationsColumns{"Symbol", "File",   "Label",       "Colour", "Line",
                                      "Width",  "Marker", "Marker size", "Axis"};
const QStringList BandsColumns{"Symbol", "File", "Label", "Colour", "Axis"};

// Builds an empty table with one column per header; rows are whole-row selected so the Remove
// button can test the first cell of each row.
QTableWidget* Table(const QStringList& columns, QWidget* parent) {
    auto* table = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    table->setHorizontalHeaderLabels(columns);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setDefaultSectionSize(78);
    table->setWordWrap(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    return table;
}

// Appends a row and gives every listed cell its own item, so each cell read later by Cell has an
// item.
void AddRow(QTableWidget* table, const QStringList& cells) {
    const int row = table->rowCount();
    table->insertRow(row);
    for (int c = 0; c < cells.size(); ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// Text of a cell with surrounding spaces dropped; a cell with no item reads as an empty string.
QString Cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text().trimmed() : QString();
}

// The five cells must stay in the same order StyleOf reads them back: colour, line, width, marker,
// marker size.
QStringList StyleCells(const FigureStyle& s) {
    return {Q(s.colour), Q(s.line), Number(s.width), Q(s.marker), Number(s.markerSize)};
}
// Reads the five style cells starting at column `first`; the two numbers go through ToNumber, so
// bad text turns into -1.
FigureStyle StyleOf(const QTableWidget* table, int row, int first) {
    FigureStyle s;
    s.colour = S(Cell(table, row, first));
    s.line = S(Cell(table, row, first + 1));
    s.width = ToNumber(Cell(table, row, first + 2));
    s.marker = S(Cell(table, row, first + 3));
    s.markerSize = ToNumber(Cell(table, row, first + 4));
    return s;
}
// Only the exact text "right" reads back as the right axis in keepPanel; any other text, including
// "Right", means left.
QString AxisText(bool right) {
    return right ? "right" : "left";
}

// The symbol of a column of the results by its name.
std::string SymbolOf(const simvane::ModelData& md, const std::string& name) {
    // Drive variables and state variables are indexed from 1; process variables take the indices
    // after the states, up to numprocess. The first name that matches wins, and a name matching
    // nothing is returned unchanged as its own symbol.
    const simvane::TModelDef& def = md.ModelDef;
    for (int i = 1; i <= def.numdrive; ++i)
        if (md.drive[i].name == name) return md.drive[i].symbol;
    for (int i = 1; i <= def.numstate; ++i)
        if (md.stat[i].name == name) return md.stat[i].symbol;
    for (int i = def.numstate + 1; i <= def.numprocess; ++i)
        if (md.proc[i].name == name) return md.proc[i].symbol;
    return name;
}

// A button that adds a row of `defaults` to a table, and one that removes the selected rows.
QWidget* TableWithButtons(QTableWidget* table, const QStringList& defaults, QPushButton*& add,
                          QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table, 1);
    auto* row = new QHBoxLayout;
    add = new QPushButton("&Add", box);
    auto* remove = new QPushButton("&Remove", box);
    add->setAutoDefault(false);
    remove->setAutoDefault(false);
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    layout->addLayout(row);
    // The defaults are captured by value, so every Add appends the same starting row.
    QObject::connect(add, &QPushButton::clicked, table,
                     [table, defaults] { AddRow(table, defaults); });
    // Rows go from the last to the first so that removing one does not shift the indices still to
    // be visited; a row counts as selected when its first cell is.
    QObject::connect(remove, &QPushButton::clicked, table, [table] {
        for (int r = table->rowCount() - 1; r >= 0; --r)
            if (table->item(r, 0) != nullptr && table->item(r, 0)->isSelected())
                table->removeRow(r);
    });
    return box;
}

}  // namespace

// ---------------------------------------------------------------------------
// The chart's figure.

Figure FigureOfChart(const TFmDisplayOutput& display, const WindowContext& context) {
    // The chart's figure has one panel, titled by the model's name.
    const simvane::ModelData& md = context.md;
    Figure figure;
    figure.title = md.ModelDef.ModelName;
    FigurePanel panel;
    // Where the rows shown come from: the file loaded, or the kept run behind them.
    FigureSeries source;
    // A results file on display takes precedence; otherwise a shown run that is kept is named by
    // its run. When neither applies, the source names neither a run nor a file.
    if (context.results.DisplayFilename != simvane::MemoryName) {
        source.file = context.results.DisplayFilename;
    } else if (context.shownRun && context.shownRun->kept > 0) {
        if (const simvane::KeptRun* run = context.runs.Find(context.shownRun->kept))
            source.run = run->description.name;
    }
    std::vector<FigureSeries> sources{source};
    // Each ticked run is added as a further source, except one with the same name as the first
    // source's run, so that run is not drawn twice.
    if (display.runsPanel != nullptr)
        for (int number : display.runsPanel->ticked())
            if (const simvane::KeptRun* run = context.runs.Find(number);
                run != nullptr && run->description.name != source.run) {
                FigureSeries other;
                other.run = run->description.name;
                sources.push_back(other);
            }
    // The run folder is only filled in when some source names a run, and then it is the folder of
    // the model's parameter file.
    const bool anyRun = std::any_of(sources.begin(), sources.end(),
                                    [](const FigureSeries& s) { return !s.run.empty(); });
    if (anyRun) figure.runs = simvane::RunFolderOf(md.ParamFilename);
    // One series per source and per plotted column, source by source: two sources and three
    // columns give six rows, the three of the first source first.
    for (const FigureSeries& from : sources)
        for (int j = 0; j < display.NumberOfSeries; ++j) {
            FigureSeries s = from;
            s.symbol = SymbolOf(md, display.SeriesToPlot[static_cast<std::size_t>(j)]);
            panel.series.push_back(s);
        }
    // Observations are added only for plotted columns that have a variable in the loaded
    // observations, matched by its symbol or by its column name.
    if (display.observations != nullptr && display.observations->isLoaded()) {
        const auto& variables = display.observations->observations().variables;
        for (int j = 0; j < display.NumberOfSeries; ++j) {
            const std::string symbol =
                SymbolOf(md, display.SeriesToPlot[static_cast<std::size_t>(j)]);
            const bool observed =
                std::any_of(variables.begin(), variables.end(), [&](const auto& v) {
                    return v.label == symbol ||
                           v.label == display.SeriesToPlot[static_cast<std::size_t>(j)];
                });
            if (!observed) continue;
            FigureObservations o;
            o.symbol = symbol;
            o.file = S(display.observations->fileName());
            panel.observations.push_back(o);
        }
    }
    figure.panels.push_back(panel);
    return figure;
}

// ---------------------------------------------------------------------------
// The editor.

FigureEditor::FigureEditor(const WindowContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    // Each button below has autoDefault off, so Enter in a field does not press one.
    setWindowTitle("Figure");
    setSizeGripEnabled(true);
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* fields = new QVBoxLayout;
    fields->addWidget(buildFigureFields());
    fields->addWidget(buildPanelFields(), 1);
    top->addLayout(fields, 3);

    auto* previewBox = new QGroupBox("Preview", this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    preview = new QLabel(previewBox);
    preview->setAlignment(Qt::AlignCenter);
    preview->setMinimumSize(360, 260);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    preview->setStyleSheet("QLabel { background: #e8e8e8; }");
    previewButton = new QPushButton("&Preview", previewBox);
    previewButton->setAutoDefault(false);
    previewLayout->addWidget(preview, 1);
    previewLayout->addWidget(previewButton, 0, Qt::AlignRight);
    top->addWidget(previewBox, 2);
    outer->addLayout(top, 1);

    auto* buttons = new QHBoxLayout;
    loadButton = new QPushButton("&Load...", this);
    saveButton = new QPushButton("&Save...", this);
    exportButton = new QPushButton("E&xport...", this);
    closeButton = new QPushButton("&Close", this);
    for (QPushButton* b : {loadButton, saveButton, exportButton, closeButton})
        b->setAutoDefault(false);
    buttons->addWidget(loadButton);
    buttons->addWidget(saveButton);
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    buttons->addWidget(closeButton);
    outer->addLayout(buttons);

    // The preview is only drawn on request, never on each edit.
    connect(previewButton, &QPushButton::clicked, this, [this] { refreshPreview(); });
    connect(loadButton, &QPushButton::clicked, this, [this] { onLoadClicked(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { onSaveClicked(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { onExportClicked(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    resize(1200, 680);
    // Starts from a default figure; relative paths in it resolve against the window's current
    // folder, or against an empty path when the window gives none.
    setFigure(Figure{}, context_.currentFolder ? context_.currentFolder() : QString());
}

// Makes one axis's three controls, owned by the dialog; the layouts place them. Checking Automatic
// greys out the title, which AxisOf then ignores.
FigureEditor::AxisFields FigureEditor::axisFields(const QString& name) {
    AxisFields a;
    a.automatic = new QCheckBox("Automatic", this);
    a.automatic->setToolTip("The title made from what the axis shows, with its units");
    a.title = new QLineEdit(this);
    a.title->setObjectName(name + "Title");
    a.log = new QCheckBox("Log", this);
    connect(a.automatic, &QCheckBox::toggled, a.title,
            [t = a.title](bool on) { t->setEnabled(!on); });
    return a;
}

QWidget* FigureEditor::buildFigureFields() {
    auto* box = new QGroupBox("Figure", this);
    auto* grid = new QGridLayout(box);
    presetCombo = new QComboBox(box);
    for (const simvane::FigurePreset& p : simvane::FigurePresets) presetCombo->addItem(p.name);
    presetButton = new QPushButton("Appl&y preset", box);
    presetButton->setAutoDefault(false);
    titleEdit = new QLineEdit(box);
    widthBox = new QDoubleSpinBox(box);
    heightBox = new QDoubleSpinBox(box);
    for (QDoubleSpinBox* b : {widthBox, heightBox}) {
        b->setRange(20, 1000);
        b->setDecimals(2);
        b->setSuffix(" mm");
    }
    dpiBox = new QSpinBox(box);
    dpiBox->setRange(50, 2400);
    dpiBox->setSuffix(" dpi");
    pixelsLabel = new QLabel(box);
    fontEdit = new QLineEdit(box);
    fontSizeBox = new QDoubleSpinBox(box);
    fontSizeBox->setRange(4, 36);
    fontSizeBox->setDecimals(1);
    fontSizeBox->setSuffix(" pt");
    rowsBox = new QSpinBox(box);
    columnsBox = new QSpinBox(box);
    for (QSpinBox* b : {rowsBox, columnsBox}) b->setRange(1, 6);
    runsEdit = new QLineEdit(box);
    runsEdit->setToolTip("The run folder in which the runs named by the series are kept");
    xAxis = axisFields("x");

    // Each row is filled left to right and r moves on with the row's last widget.
    int r = 0;
    const auto label = [box](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, box);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label("Pre&set:", presetCombo), r, 0);
    grid->addWidget(presetCombo, r, 1, 1, 3);
    grid->addWidget(presetButton, r++, 4);
    grid->addWidget(label("&Title:", titleEdit), r, 0);
    grid->addWidget(titleEdit, r++, 1, 1, 4);
    grid->addWidget(label("&Width:", widthBox), r, 0);
    grid->addWidget(widthBox, r, 1);
    grid->addWidget(label("&Height:", heightBox), r, 2);
    grid->addWidget(heightBox, r, 3);
    grid->addWidget(dpiBox, r++, 4);
    grid->addWidget(label("&Font:", fontEdit), r, 0);
    grid->addWidget(fontEdit, r, 1);
    grid->addWidget(label("Si&ze:", fontSizeBox), r, 2);
    grid->addWidget(fontSizeBox, r, 3);
    grid->addWidget(pixelsLabel, r++, 4);
    grid->addWidget(label("&Rows:", rowsBox), r, 0);
    grid->addWidget(rowsBox, r, 1);
    grid->addWidget(label("Colu&mns:", columnsBox), r, 2);
    grid->addWidget(columnsBox, r++, 3);
    grid->addWidget(label("X-axis title:", xAxis.title), r, 0);
    grid->addWidget(xAxis.title, r, 1, 1, 2);
    grid->addWidget(xAxis.automatic, r, 3);
    grid->addWidget(xAxis.log, r++, 4);
    grid->addWidget(label("R&un folder:", runsEdit), r, 0);
    grid->addWidget(runsEdit, r++, 1, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    connect(presetButton, &QPushButton::clicked, this,
            [this] { applyPreset(presetCombo->currentIndex()); });
    // The PNG size label follows every change of width, height or resolution.
    for (QDoubleSpinBox* b : {widthBox, heightBox})
        connect(b, &QDoubleSpinBox::valueChanged, this, [this] { updatePixels(); });
    connect(dpiBox, &QSpinBox::valueChanged, this, [this] { updatePixels(); });
    return box;
}

// Panel-wide fields and the three tables; they always show the panel in shownPanel_, and panel
// switches keep the shown panel before showing another.
QWidget* FigureEditor::buildPanelFields() {
    auto* box = new QGroupBox("Panel", this);
    auto* layout = new QVBoxLayout(box);
    auto* grid = new QGridLayout;
    panelCombo = new QComboBox(box);
    addPanelButton = new QPushButton("Add pa&nel", box);
    removePanelButton = new QPushButton("Remove panel", box);
    for (QPushButton* b : {addPanelButton, removePanelButton}) b->setAutoDefault(false);
    panelTitleEdit = new QLineEdit(box);
    legendCombo = new QComboBox(box);
    for (const char* p : simvane::FigureLegendPositions) legendCombo->addItem(p);
    legendEntriesEdit = new QLineEdit(box);
    legendEntriesEdit->setPlaceholderText("every entry");
    legendEntriesEdit->setToolTip("The labels the legend shows, separated by \"; \"");
    yAxis = axisFields("y");
    y2Axis = axisFields("y2");

    int r = 0;
    grid->addWidget(panelCombo, r, 0, 1, 2);
    grid->addWidget(addPanelButton, r, 2);
    grid->addWidget(removePanelButton, r++, 3);
    grid->addWidget(new QLabel("Title:", box), r, 0);
    grid->addWidget(panelTitleEdit, r++, 1, 1, 3);
    grid->addWidget(new QLabel("Left axis title:", box), r, 0);
    grid->addWidget(yAxis.title, r, 1);
    grid->addWidget(yAxis.automatic, r, 2);
    grid->addWidget(yAxis.log, r++, 3);
    grid->addWidget(new QLabel("Right axis title:", box), r, 0);
    grid->addWidget(y2Axis.title, r, 1);
    grid->addWidget(y2Axis.automatic, r, 2);
    grid->addWidget(y2Axis.log, r++, 3);
    grid->addWidget(new QLabel("Legend:", box), r, 0);
    grid->addWidget(legendCombo, r, 1);
    grid->addWidget(legendEntriesEdit, r++, 2, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    seriesTable = Table(SeriesColumns, box);
    observationsTable = Table(ObservationsColumns, box);
    bandsTable = Table(BandsColumns, box);
    auto* tabs = new QTabWidget(box);
    // New rows in the default style: symbol and source left to fill in.
    const FigureSeries series;
    const FigureObservations observations;
    tabs->addTab(TableWithButtons(
                     seriesTable,
                     QStringList{"", "", "", ""} + StyleCells(series.style) + QStringList{"left"},
                     addSeriesButton, tabs),
                 "S&eries");
    tabs->addTab(TableWithButtons(
                     observationsTable,
                     QStringList{"", "", ""} + StyleCells(observations.style) + QStringList{"left"},
                     addObservationsButton, tabs),
                 "&Observations");
    tabs->addTab(TableWithButtons(bandsTable, {"", "", "", "", "left"}, addBandsButton, tabs),
                 "&Bands");
    layout->addWidget(tabs, 1);

    // The fields still show the panel being left, so they are kept into its slot before the new
    // one is shown.
    connect(panelCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        keepPanel();
        showPanel(index);
    });
    // The new panel is empty. Setting the combo to it fires the index change above, which keeps
    // the old panel again and shows the new one.
    connect(addPanelButton, &QPushButton::clicked, this, [this] {
        keepPanel();
        panels_.emplace_back();
        panelCombo->addItem(QString("Panel %1").arg(panels_.size()));
        panelCombo->setCurrentIndex(static_cast<int>(panels_.size()) - 1);
    });
    // The last panel cannot be removed, so a figure always has at least one.
    connect(removePanelButton, &QPushButton::clicked, this, [this] {
        if (panels_.size() <= 1) return;
        const int index = panelCombo->currentIndex();
        shownPanel_ = -1;  // its fields are not kept
        panels_.erase(panels_.begin() + index);
        // The combo's index-change handler is silenced here, so it does not run keepPanel or
        // showPanel on a half-updated list; showPanel is called directly below.
        const QSignalBlocker quiet(panelCombo);
        // Items are named by position, so dropping the last item keeps them numbered 1 to n; the
        // removed panel was already erased from panels_.
        panelCombo->removeItem(panelCombo->count() - 1);
        panelCombo->setCurrentIndex(std::min(index, panelCombo->count() - 1));
        showPanel(panelCombo->currentIndex());
    });
    return box;
}

void FigureEditor::updatePixels() {
    pixelsLabel->setText(QString("PNG %1 \u00d7 %2 px")
                             .arg(simvane::FigurePixels(widthBox->value(), dpiBox->value()))
                             .arg(simvane::FigurePixels(heightBox->value(), dpiBox->value())));
}

// An index outside the preset list, such as -1 from an empty combo, changes nothing. A preset sets
// size, resolution and font size but leaves the font family.
void FigureEditor::applyPreset(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(simvane::FigurePresets))) return;
    const simvane::FigurePreset& p = simvane::FigurePresets[index];
    widthBox->setValue(p.widthMm);
    heightBox->setValue(p.heightMm);
    dpiBox->setValue(p.dpi);
    fontSizeBox->setValue(p.fontSize);
}

namespace {

void SetAxis(FigureEditor::AxisFields& a, const simvane::FigureAxis& axis) {
    // An axis with no title is shown as automatic. Enabling the title is set directly as well
    // because the toggled signal does not fire when the box's state is unchanged.
    a.automatic->setChecked(!axis.title.has_value());
    a.title->setEnabled(axis.title.has_value());
    a.title->setText(Q(axis.title.value_or("")));
    a.log->setChecked(axis.log);
}

simvane::FigureAxis AxisOf(const FigureEditor::AxisFields& a) {
    simvane::FigureAxis axis;
    // An automatic axis carries no title, even if the greyed-out field still holds text.
    if (!a.automatic->isChecked()) axis.title = S(a.title->text());
    axis.log = a.log->isChecked();
    return axis;
}

}  // namespace

// shownPanel_ is reset and the combo silenced before panels_ is replaced, so the old panel's
// fields are never written into the new figure's panels. A figure without panels gets one empty
// panel.
void FigureEditor::setFigure(const Figure& f, const QString& folder) {
    folder_ = folder;
    titleEdit->setText(Q(f.title));
    widthBox->setValue(f.widthMm);
    heightBox->setValue(f.heightMm);
    dpiBox->setValue(f.dpi);
    fontEdit->setText(Q(f.fontFamily));
    fontSizeBox->setValue(f.fontSize);
    rowsBox->setValue(f.rows);
    columnsBox->setValue(f.columns);
    runsEdit->setText(Q(f.runs));
    SetAxis(xAxis, f.x);
    panels_ = f.panels;
    if (panels_.empty()) panels_.emplace_back();
    shownPanel_ = -1;
    {
        const QSignalBlocker quiet(panelCombo);
        panelCombo->clear();
        for (std::size_t i = 0; i < panels_.size(); ++i)
            panelCombo->addItem(QString("Panel %1").arg(i + 1));
        panelCombo->setCurrentIndex(0);
    }
    showPanel(0);
    updatePixels();
}

// Out-of-range indices are ignored, leaving the fields and shownPanel_ as they were.
void FigureEditor::showPanel(int index) {
    if (index < 0 || index >= static_cast<int>(panels_.size())) return;
    const FigurePanel& p = panels_[static_cast<std::size_t>(index)];
    panelTitleEdit->setText(Q(p.title));
    SetAxis(yAxis, p.y);
    SetAxis(y2Axis, p.y2);
    legendCombo->setCurrentText(Q(p.legend));
    QStringList entries;
    for (const std::string& e : p.legendEntries) entries << Q(e);
    legendEntriesEdit->setText(entries.join("; "));
    // The tables are emptied and rebuilt in the column order of SeriesColumns, ObservationsColumns
    // and BandsColumns.
    for (QTableWidget* t : {seriesTable, observationsTable, bandsTable}) t->setRowCount(0);
    for (const FigureSeries& s : p.series)
        AddRow(seriesTable, QStringList{Q(s.symbol), Q(s.run), Q(s.file), Q(s.label)} +
                                StyleCells(s.style) + QStringList{AxisText(s.rightAxis)});
    for (const FigureObservations& o : p.observations)
        AddRow(observationsTable, QStringList{Q(o.symbol), Q(o.file), Q(o.label)} +
                                      StyleCells(o.style) + QStringList{AxisText(o.rightAxis)});
    for (const FigureBands& b : p.bands)
        AddRow(bandsTable,
               {Q(b.symbol), Q(b.file), Q(b.label), Q(b.colour), AxisText(b.rightAxis)});
    // Set last, so keepPanel writes the fields back into this slot.
    shownPanel_ = index;
}

void FigureEditor::keepPanel() {
    // With no panel shown, as just after setFigure or a panel removal, nothing is kept.
    if (shownPanel_ < 0 || shownPanel_ >= static_cast<int>(panels_.size())) return;
    FigurePanel p;
    p.title = S(panelTitleEdit->text());
    p.y = AxisOf(yAxis);
    p.y2 = AxisOf(y2Axis);
    p.legend = S(legendCombo->currentText());
    // Entries are split on "; " as showPanel joins them, empty parts dropped: "Run A; Run B" gives
    // two entries, and a label that itself holds "; " comes back as two.
    for (const QString& e : legendEntriesEdit->text().split("; ", Qt::SkipEmptyParts))
        p.legendEntries.push_back(S(e.trimmed()));
    for (int r = 0; r < seriesTable->rowCount(); ++r) {
        FigureSeries s;
        s.symbol = S(Cell(seriesTable, r, 0));
        s.run = S(Cell(seriesTable, r, 1));
        s.file = S(Cell(seriesTable, r, 2));
        s.label = S(Cell(seriesTable, r, 3));
        s.style = StyleOf(seriesTable, r, 4);
        s.rightAxis = Cell(seriesTable, r, 9) == "right";
        p.series.push_back(s);
    }
    for (int r = 0; r < observationsTable->rowCount(); ++r) {
        FigureObservations o;
        o.symbol = S(Cell(observationsTable, r, 0));
        o.file = S(Cell(observationsTable, r, 1));
        o.label = S(Cell(observationsTable, r, 2));
        o.style = StyleOf(observationsTable, r, 3);
        o.rightAxis = Cell(observationsTable, r, 8) == "right";
        p.observations.push_back(o);
    }
    for (int r = 0; r < bandsTable->rowCount(); ++r) {
        FigureBands b;
        b.symbol = S(Cell(bandsTable, r, 0));
        b.file = S(Cell(bandsTable, r, 1));
        b.label = S(Cell(bandsTable, r, 2));
        b.colour = S(Cell(bandsTable, r, 3));
        b.rightAxis = Cell(bandsTable, r, 4) == "right";
        p.bands.push_back(b);
    }
    // Replaces the whole panel, so rows removed from a table are gone from it too.
    panels_[static_cast<std::size_t>(shownPanel_)] = p;
}

// keepPanel comes first so edits to the shown panel reach panels_ before they are copied.
Figure FigureEditor::figure() {
    keepPanel();
    Figure f;
    f.title = S(titleEdit->text());
    f.widthMm = widthBox->value();
    f.heightMm = heightBox->value();
    f.dpi = dpiBox->value();
    f.fontFamily = S(fontEdit->text());
    f.fontSize = fontSizeBox->value();
    f.rows = rowsBox->value();
    f.columns = columnsBox->value();
    f.runs = S(runsEdit->text());
    f.x = AxisOf(xAxis);
    f.panels = panels_;
    return f;
}

// Writing the figure and reading it back with the model applies the same checks as loading a file;
// a failure is shown as a warning and gives no figure.
std::optional<Figure> FigureEditor::checkedFigure() {
    try {
        return simvane::ReadFigure(simvane::WriteFigure(figure()), context_.md);
    } catch (const std::exception& e) {
        context_.prompts.Warn(QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// folder_ is the folder of the last figure loaded or saved, or the window's folder; a relative run
// folder and the figure's relative paths resolve against it.
simvane::FigureData FigureEditor::readData(const Figure& figure) {
    simvane::RunLibrary& runs = context_.runs;
    const simvane::ModelData& md = context_.md;
    // The runs kept by this program first, then those of the figure's run folder.
    simvane::RunByName inFolder;
    if (!figure.runs.empty()) {
        std::filesystem::path folder(figure.runs);
        if (folder.is_relative()) folder = std::filesystem::path(S(folder_)) / folder;
        inFolder = simvane::RunsInFolder(folder.string(), md);
    }
    // A run name is looked up among the program's kept runs first, taking the first with that
    // name, then in the figure's run folder; a name in neither gives nullptr. With no run folder,
    // inFolder is empty and is not called.
    const simvane::RunByName byName =
        [&runs, &md,
         inFolder](const std::string& name) -> std::shared_ptr<const simvane::ResultsStore> {
        for (const auto& run : runs.Runs())
            if (run->description.name == name) return runs.Results(run->number, md);
        return inFolder ? inFolder(name) : nullptr;
    };
    return simvane::ReadFigureData(figure, md, S(folder_), byName);
}

// Nothing is drawn when the check fails; errors reading the data or drawing are shown as warnings
// and leave the last preview in place.
void FigureEditor::refreshPreview() {
    const std::optional<Figure> f = checkedFigure();
    if (!f) return;
    try {
        const simvane::FigureData drawn = readData(*f);
        // Drawn 8 pixels narrower than the label and at least 200 wide, then scaled down when too
        // tall: a 600 by 300 label gives a 592-wide image, and one 400 high is scaled to 292 high.
        const QImage image = FigureImage(*f, drawn, std::max(200, preview->width() - 8));
        QPixmap pixmap = QPixmap::fromImage(image);
        if (pixmap.height() > preview->height() - 8)
            pixmap = pixmap.scaledToHeight(std::max(100, preview->height() - 8),
                                           Qt::SmoothTransformation);
        preview->setPixmap(pixmap);
    } catch (const std::exception& e) {
        context_.prompts.Warn(QString::fromUtf8(e.what()));
    }
}

namespace {

// The filter lists name and pattern pairs separated by '|'.
FileDialogSpec FigureDialog(const QString& folder) {
    FileDialogSpec dialog;
    dialog.title = "Figure";
    dialog.defaultSuffix = ".json";
    dialog.filter = "Figure (*.json)|*.json";
    dialog.folder = folder;
    return dialog;
}

}  // namespace

// The editor's fields change only after the file has been read; a failure leaves them as they
// were.
bool FigureEditor::load(const QString& fileName) {
    try {
        const Figure f = simvane::ReadFigureFile(S(fileName), context_.md);
        // The file's own folder becomes folder_, so relative paths in it resolve as they do for
        // the file.
        setFigure(f, QFileInfo(fileName).absolutePath());
        return true;
    } catch (const std::exception& e) {
        context_.prompts.Warn(QString::fromUtf8(e.what()));
    }
    return false;
}

// The checked figure is written, so a figure that fails the check is never saved. folder_ moves to
// the file's folder only once the write succeeds.
bool FigureEditor::save(const QString& fileName) {
    const std::optional<Figure> f = checkedFigure();
    if (!f) return false;
    try {
        simvane::WriteFigureFile(S(fileName), *f);
        folder_ = QFileInfo(fileName).absolutePath();
        return true;
    } catch (const std::exception& e) {
        context_.prompts.Warn(QString::fromUtf8(e.what()));
    }
    return false;
}

bool FigureEditor::exportTo(const QString& fileName) {
    // The extension is compared without regard to case, and before the figure is checked, because
    // ExportFigure chooses the format from it.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix != "png" && suffix != "pdf" && suffix != "svg") {
        context_.prompts.Warn("Choose a file name ending in .png, .pdf or .svg");
        return false;
    }
    const std::optional<Figure> f = checkedFigure();
    if (!f) return false;
    try {
        ExportFigure(*f, readData(*f), fileName);
        return true;
    } catch (const std::exception& e) {
        context_.prompts.Warn(QString::fromUtf8(e.what()));
    }
    return false;
}

// A cancelled dialog gives no name or an empty one; the preview is refreshed only after a
// successful load.
void FigureEditor::onLoadClicked() {
    const std::optional<QString> name = context_.prompts.OpenFile(FigureDialog(folder_));
    if (name && !name->isEmpty() && load(*name)) refreshPreview();
}

void FigureEditor::onSaveClicked() {
    FileDialogSpec dialog = FigureDialog(folder_);
    dialog.overwritePrompt = true;
    dialog.pathMustExist = true;
    const std::optional<QString> name = context_.prompts.SaveFile(dialog);
    if (name && !name->isEmpty()) save(*name);
}

// PDF is the default format.
void FigureEditor::onExportClicked() {
    FileDialogSpec dialog;
    dialog.title = "Export Figure";
    dialog.defaultSuffix = ".pdf";
    dialog.filter = "PDF document (*.pdf)|*.pdf|SVG image (*.svg)|*.svg|PNG image (*.png)|*.png";
    dialog.folder = folder_;
    dialog.overwritePrompt = true;
    dialog.pathMustExist = true;
    const std::optional<QString> name = context_.prompts.SaveFile(dialog);
    if (name && !name->isEmpty()) exportTo(*name);
}
