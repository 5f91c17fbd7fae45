/*
 * Manages the list of kept runs and draws the ticked ones onto the output chart. The free
 * functions report a newly kept run or a newly opened run folder, warn about failures and refill
 * the panel if it exists. RunsPanel rebuilds its list and reference combo from the run library
 * after every change, keeping ticks and the chosen reference by run number. Pin, delete, export
 * and rename go through the library and then refill. The output window creates the panel on first
 * use, and drawRuns adds one graph per ticked run and series, as plain values or as differences
 * from a reference run.
 */
#include "runspanel.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <set>

#include "application.h"
#include "chartpoints.h"
#include "charttransform.h"
#include "comparison.h"
#include "display.h"
#include "fileio.h"
#include "frontend.h"
#include "modeldata.h"
#include "prompts.h"
#include "provenance.h"
#include "runfinish.h"
#include "runlibrary.h"

namespace {

// Each list item carries its run number under this role; the number, not the row, identifies a run
// across refills.
constexpr int NumberRole = Qt::UserRole;

// A ticked run's look beside the series' own: its marker, or its line style.
QCPScatterStyle::ScatterShape RunMarker(std::size_t k) {
    static const QCPScatterStyle::ScatterShape shapes[] = {
        QCPScatterStyle::ssTriangleInverted, QCPScatterStyle::ssCrossSquare,
        QCPScatterStyle::ssPlusCircle,       QCPScatterStyle::ssPeace,
        QCPScatterStyle::ssCrossCircle,      QCPScatterStyle::ssPlusSquare};
    // Six shapes in turn: run k = 6 wraps round to the first shape.
    return shapes[k % std::size(shapes)];
}
// The mark of a pinned run in the list: a drawing pin.
QIcon PinMark() {
    QPixmap pin(16, 16);
    pin.fill(Qt::transparent);
    QPainter p(&pin);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.drawLine(QPointF(8, 8), QPointF(8, 15));
    p.setPen(QPen(QColor(140, 20, 20), 1));
    p.setBrush(QColor(210, 40, 40));
    p.drawEllipse(QPointF(8, 5.5), 4.5, 4.5);
    return QIcon(pin);
}

Qt::PenStyle RunLine(std::size_t k) {
    static const Qt::PenStyle styles[] = {Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                          Qt::DashDotDotLine};
    // Four dash styles in turn: run k = 5 gets 5 % 4 = 1, DotLine.
    return styles[k % std::size(styles)];
}

}  // namespace

int ShowKeptRun(SimvaneApp& app, const simvane::KeptRunNote& kept) {
    // A number of 0 is taken as no kept run: nothing is shown and 0 is returned.
    if (kept.number == 0) return 0;
    if (!kept.storeFailure.empty())
        app.prompts.Warn(
            QStringLiteral("\"%1\" could not be stored in the run folder %2 and is kept in memory "
                           "only, until the program ends or another parameter file is chosen: %3")
                .arg(QStr(kept.name), QStr(app.runs.Folder()), QStr(kept.storeFailure)));
    // The panel exists only once the output window has opened it; until then there is nothing to
    // refill.
    if (RunsPanel* panel = app.FmDisplayOutput->runsPanel) panel->refill();
    return kept.number;
}

void KeepLoadedFile(SimvaneApp& app, const std::string& fileName) {
    const simvane::KeptFile kept = simvane::KeepOutputFile(app.runs, app.md, app.results, fileName);
    ShowKeptRun(app, kept.kept);
    // Start states, when the kept file has them, become the shown run and carry the new run's
    // number.
    if (kept.startStates)
        app.setShownRun(SimvaneApp::ShownRunInfo{*kept.startStates, kept.kept.number});
}

void ListKeptRuns(SimvaneApp& app) {
    const std::string folder = simvane::RunFolderOf(app.md.ParamFilename);
    // The library is reopened only when the parameter file's run folder differs from the open one,
    // so a repeat call for the same file does nothing.
    if (folder == app.runs.Folder()) return;
    const std::vector<std::string> skipped = app.runs.Open(folder, app.md);
    // The run shown is not among those listed now (its number may name another).
    if (const auto& shown = app.shownRun())
        app.setShownRun(SimvaneApp::ShownRunInfo{shown->states, 0});
    if (RunsPanel* panel = app.FmDisplayOutput->runsPanel) panel->refill();
    if (skipped.empty()) return;
    QStringList lines;
    // The names of skipped files are gathered into one warning, one per line, after the panel has
    // been refilled.
    for (const std::string& line : skipped) lines << QStr(line);
    app.prompts.Warn(
        QStringLiteral("These files of the run folder %1 could not be read and are skipped:\n%2")
            .arg(QStr(folder), lines.join('\n')));
}

RunsPanel::RunsPanel(const WindowContext& context, std::function<FileDialogSpec()> exportDialog,
                     QWidget* parent)
    : QDialog(parent), context_(context), exportDialog_(std::move(exportDialog)) {
    setWindowTitle("Runs");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Tick the runs to draw with the chart's series at Update Chart.", this));
    list = new QListWidget(this);
    layout->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    pinButton = new QPushButton("&Pin", this);
    deleteButton = new QPushButton("&Delete", this);
    exportButton = new QPushButton("&Export...", this);
    buttons->addWidget(pinButton);
    buttons->addWidget(deleteButton);
    buttons->addWidget(exportButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto* difference = new QHBoxLayout;
    differenceCheckBox = new QCheckBox("Draw as the &difference from", this);
    referenceCombo = new QComboBox(this);
    difference->addWidget(differenceCheckBox);
    difference->addWidget(referenceCombo, 1);
    layout->addLayout(difference);
    unmatchedLabel = new QLabel(this);
    layout->addWidget(unmatchedLabel);

    connect(pinButton, &QPushButton::clicked,
            context_.handlers.guarded([this] { onPinClicked(); }));
    connect(deleteButton, &QPushButton::clicked,
            context_.handlers.guarded([this] { onDeleteClicked(); }));
    connect(exportButton, &QPushButton::clicked,
            context_.handlers.guarded([this] { onExportClicked(); }));
    connect(list, &QListWidget::currentItemChanged, this, [this] { showPinState(); });
    // itemChanged is emitted for tick changes as well as edits, so a tick also reaches
    // onRenameEdited with the item's current text.
    connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int number = item->data(NumberRole).toInt();
        const QString text = item->text();
        context_.handlers.guard([this, number, text] { onRenameEdited(number, text); });
    });
    refill();
}

void RunsPanel::refill() {
    // Ticks and the chosen reference are saved by run number before the list is cleared, so they
    // survive a refill even when rows move; runs that are gone simply drop out.
    std::set<int> wasTicked;
    for (int n : ticked()) wasTicked.insert(n);
    const int chosenReference = referenceCombo->currentData().toInt();
    // Blocking the list's signals keeps clear() and the new items from emitting itemChanged into
    // the rename handling.
    const QSignalBlocker quiet(list);
    list->clear();
    referenceCombo->clear();
    const auto& runs = context_.runs.Runs();
    // Items go in the reverse of the library's order, and the combo follows the same order as the
    // list.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const simvane::KeptRun& run = **it;
        const simvane::RunDescription& d = run.description;
        auto* item = new QListWidgetItem(QStr(d.name), list);
        item->setData(NumberRole, run.number);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(wasTicked.count(run.number) ? Qt::Checked : Qt::Unchecked);
        QString tip = QStr(d.created);
        if (!d.label.empty()) tip += "\n" + QStr(d.label);
        if (d.pinned) {
            tip += "\npinned";
            item->setIcon(PinMark());
        }
        if (!run.file.empty()) tip += "\n" + QStr(run.file);
        item->setToolTip(tip);
        item->setStatusTip(QStr(d.label));
        referenceCombo->addItem(QStr(d.name), run.number);
    }
    // findData gives -1 when the former reference run is gone; the combo then stays on its first
    // item.
    const int at = referenceCombo->findData(chosenReference);
    if (at >= 0) referenceCombo->setCurrentIndex(at);
    showPinState();
}

void RunsPanel::showPinState() {
    const simvane::KeptRun* run = context_.runs.Find(selected());
    // selected() gives 0 when there is no current item; the button reads Pin unless a pinned run
    // is found.
    pinButton->setText(run != nullptr && run->description.pinned ? "Un&pin" : "&Pin");
}

std::vector<int> RunsPanel::ticked() const {
    std::vector<int> numbers;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            numbers.push_back(list->item(i)->data(NumberRole).toInt());
    return numbers;
}

int RunsPanel::reference() const {
    // 0 means no difference view; drawRuns takes any other value as the reference's run number.
    return differenceCheckBox->isChecked() ? referenceCombo->currentData().toInt() : 0;
}

int RunsPanel::selected() const {
    const QListWidgetItem* item = list->currentItem();
    return item != nullptr ? item->data(NumberRole).toInt() : 0;
}

void RunsPanel::onPinClicked() {
    const simvane::KeptRun* run = context_.runs.Find(selected());
    if (run == nullptr) return;
    const int number = run->number;
    // The new state is the opposite of the run's current pinned flag, so one button both pins and
    // unpins.
    context_.runs.Pin(number, !run->description.pinned);
    refill();
    // The run stays selected, so its button says what a second press does.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(NumberRole).toInt() == number) list->setCurrentRow(i);
}

void RunsPanel::onDeleteClicked() {
    const simvane::KeptRun* run = context_.runs.Find(selected());
    if (run == nullptr) return;
    QString question = QStringLiteral("Delete \"%1\"?").arg(QStr(run->description.name));
    // A run with a file is stored in the run folder, so the question warns that its files go as
    // well.
    if (!run->file.empty())
        question += QStringLiteral(" Its files in the run folder are removed too.");
    if (!context_.prompts.AskYesNo(question)) return;
    // Refilled also when a file could not be removed.
    try {
        context_.runs.Remove(run->number);
    } catch (...) {
        refill();
        throw;
    }
    refill();
}

void RunsPanel::onExportClicked() {
    const simvane::KeptRun* run = context_.runs.Find(selected());
    if (run == nullptr) return;
    // The owner supplies the output-file dialog's spec; the run's name plus ".out" is proposed,
    // and an existing file is always confirmed before it is overwritten.
    FileDialogSpec dialog = exportDialog_();
    dialog.title = "Export run";
    dialog.fileName = QStr(run->description.name) + ".out";
    dialog.overwritePrompt = true;
    const std::optional<QString> name = context_.prompts.SaveFile(dialog);
    if (!name || name->isEmpty()) return;
    // As at Run: results never replace an input.
    if (const std::string refusal = simvane::SaveRefusal(context_.md, StdStr(*name));
        !refusal.empty()) {
        context_.prompts.Warn(QStr(refusal));
        return;
    }
    context_.runs.Export(run->number, StdStr(*name), context_.md);
}

void RunsPanel::onRenameEdited(int number, const QString& text) {
    // An empty name, or one whose description could not be written, keeps the old one.
    bool renamed = false;
    try {
        // A false result, or an exception, refills the list so the item shows the library's name
        // again.
        renamed = context_.runs.Rename(number, StdStr(text.trimmed()));
    } catch (...) {
        refill();
        throw;
    }
    if (!renamed) {
        refill();
        return;
    }
    // On success only the reference combo's text changes; the list item already holds the edited
    // text, so no refill is needed.
    const int at = referenceCombo->findData(number);
    if (at >= 0) referenceCombo->setItemText(at, text.trimmed());
}

// ---------------------------------------------------------------------------
// The output window's part.

void TFmDisplayOutput::onRunsPanelTriggered() {
    // Created once, with the output window as its Qt parent, and reused afterwards; it gets the
    // main window's output-file dialog spec for its exports.
    if (runsPanel == nullptr)
        runsPanel = new RunsPanel(
            app_.windowContext(), [this] { return app_.FmShellMain->DlgOpenOutputSpec(); }, this);
    runsPanel->refill();
    runsPanel->show();
    runsPanel->raise();
}

void TFmDisplayOutput::clearRunGraphs() {
    // Only the graphs added for runs are removed; the table's own series stay on the chart.
    for (QCPGraph* graph : runGraphs) ChOutput->removeGraph(graph);
    runGraphs.clear();
}

void TFmDisplayOutput::drawRuns(int xColumn, PlotValues how) {
    clearRunGraphs();
    // Without the panel no run can be ticked, so nothing is drawn.
    if (runsPanel == nullptr) return;
    const std::vector<int> ticked = runsPanel->ticked();
    runsPanel->unmatchedLabel->clear();
    if (ticked.empty()) return;
    // A run whose rows are only in its file is read back; one that cannot be
    // read is named in one warning after the chart and not drawn.
    QStringList unreadable;
    // Reads a run's results back; a failure becomes nullptr plus one line for the warning shown
    // later.
    const auto rowsOf = [&](int number) -> std::shared_ptr<const simvane::ResultsStore> {
        try {
            return app_.runs.Results(number, app_.md);
        } catch (const std::exception& e) {
            const simvane::KeptRun* run = app_.runs.Find(number);
            unreadable << QStringLiteral("\"%1\": %2")
                              .arg(run != nullptr ? QStr(run->description.name) : QString(),
                                   QString::fromUtf8(e.what()));
            return nullptr;
        }
    };
    const auto warnUnreadable = [&] {
        if (!unreadable.isEmpty())
            app_.prompts.Warn(QStringLiteral("These kept runs could not be read back and are not "
                                             "drawn:\n%1")
                                  .arg(unreadable.join('\n')));
    };
    const int referenceNumber = runsPanel->reference();
    const std::shared_ptr<const simvane::ResultsStore> reference =
        referenceNumber != 0 ? rowsOf(referenceNumber) : nullptr;
    // A reference that cannot be read stops the whole drawing, since no difference can be formed;
    // nothing for runs is drawn then.
    if (referenceNumber != 0 && reference == nullptr) {
        warnUnreadable();
        return;
    }
    const std::string referenceName =
        reference != nullptr ? app_.runs.Find(referenceNumber)->description.name : std::string();
    const simvane::NumFormat& fmt = app_.md.numfmt;
    const bool lines = drawAsLinesAction->isChecked();
    std::vector<int> columns;
    // The chart's series are mapped to result columns once here, and the same column list is used
    // for every run.
    for (int j = 0; j < NumberOfSeries; ++j)
        columns.push_back(GetColumnNumber(SeriesToPlot[static_cast<std::size_t>(j)]));

    // The difference view shows differences only: the table's own series step aside.
    if (reference != nullptr)
        for (int j = 0; j < NumberOfSeries; ++j) {
            ChOutputLineSeries[static_cast<std::size_t>(j)]->setVisible(false);
            ChOutputLineSeries[static_cast<std::size_t>(j)]->removeFromLegend();
        }
    std::vector<double> referenceTimes;
    if (reference != nullptr)
        referenceTimes = RunColumnValues(*reference, 0, PlotValues::Actual, fmt);

    std::size_t unmatched = 0;
    std::size_t k = 0;
    for (const int number : ticked) {
        // A ticked reference is skipped: its difference from itself is not drawn.
        if (number == referenceNumber && reference != nullptr) continue;
        const simvane::KeptRun* run = app_.runs.Find(number);
        const std::shared_ptr<const simvane::ResultsStore> rows =
            run != nullptr ? rowsOf(number) : nullptr;
        // A run gone from the library, or one that cannot be read, is skipped without using up a
        // marker or dash style, since k grows only for drawn runs.
        if (rows == nullptr) continue;
        const simvane::ResultsStore& results = *rows;
        const std::vector<double> xs = RunColumnValues(results, xColumn, PlotValues::Actual, fmt);
        simvane::TimeMatch match;
        if (reference != nullptr) {
            match = simvane::MatchTimes(RunColumnValues(results, 0, PlotValues::Actual, fmt),
                                        referenceTimes);
            // Counts the times held by only one of the pair, summed over all runs for the label
            // below the list.
            unmatched += match.onlyInA + match.onlyInB;
        }
        for (int j = 0; j < NumberOfSeries; ++j) {
            const QCPGraph* own = ChOutputLineSeries[static_cast<std::size_t>(j)];
            const std::vector<double> ys =
                RunColumnValues(results, columns[static_cast<std::size_t>(j)], how, fmt);
            QVector<QCPGraphData> points;
            if (reference != nullptr) {
                const std::vector<double> ref =
                    RunColumnValues(*reference, columns[static_cast<std::size_t>(j)], how, fmt);
                for (const ChartXY& p : DifferencePoints(xs, ys, ref, match))
                    points.append({p.x, p.y});
            } else {
                for (std::size_t i = 0; i < ys.size(); ++i) points.append({xs[i], ys[i]});
            }
            const QCPScatterStyle marker = own->scatterStyle();
            // The colour comes from the series' pen when drawing lines or when its marker is
            // hollow, otherwise from its marker fill, so each run matches the series it goes with.
            const QColor colour = lines || marker.brush().style() == Qt::NoBrush
                                      ? own->pen().color()
                                      : marker.brush().color();
            QCPGraph* graph = new ChartGraph(ChOutput->xAxis, ChOutput->yAxis);
            if (lines) {
                graph->setLineStyle(QCPGraph::lsLine);
                graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
                // Lines use run k's dash style, so runs sharing a series colour stay apart.
                graph->setPen(QPen(colour, 1.5, RunLine(k)));
            } else {
                graph->setLineStyle(QCPGraph::lsNone);
                graph->setScatterStyle(
                    QCPScatterStyle(RunMarker(k), QPen(colour, 1.5), Qt::NoBrush, marker.size()));
                graph->setPen(QPen(colour, 1));
            }
            if (reference != nullptr)
                graph->setName(QStr(
                    DifferenceName(StdStr(own->name()), run->description.name, referenceName)));
            else
                graph->setName(own->name() + QString::fromUtf8(" \u2014 ") +
                               QStr(run->description.name));
            chartData->set(graph, std::move(points));
            runGraphs.push_back(graph);
        }
        // Runs drawn as differences are recorded by name, along with the reference below.
        if (reference != nullptr) plotted.differences.push_back(run->description.name);
        ++k;
    }
    plotted.runsDrawn = true;
    if (reference != nullptr) plotted.reference = referenceName;
    if (reference != nullptr)
        runsPanel->unmatchedLabel->setText(
            QString("%1 times held by one run only are left out.").arg(unmatched));
    // Runs that could not be read are reported in one warning after all graphs have been made.
    warnUnreadable();
}
