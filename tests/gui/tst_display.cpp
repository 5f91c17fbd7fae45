// The output window: series and colours, the values plotted, the series and
// scale dialogs, the parameter panel and its chooser, the rerun, load and
// save, and the table view.
#include <qcustomplot.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "calculate.h"
#include "display.h"
#include "equations.h"
#include "frontend.h"
#include "numtext.h"
#include "paramlist.h"
#include "progressbar.h"
#include "reloaddlg.h"
#include "scaledlg.h"
#include "seriesform.h"
#include "shellfixture.h"
#include "testmain.h"

using simvane::TAxis;
using simvane::TDisplayStyle;

namespace {

// Runs `f` on the modal window that the next exec() opens.
void OnNextModal(std::function<void(QWidget*)> f) {
    // The zero-delay timer fires only once the event loop runs, and the next exec() starts that
    // loop, so the callback finds the dialog open. Call this before the action that opens the
    // modal. A failing QVERIFY here returns from the lambda only; the failure is still recorded
    // for the test.
    QTimer::singleShot(0, [f = std::move(f)] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal != nullptr);
        f(modal);
    });
}

// Matches the whole text, case included. Returns the first match when several items share the
// text, and nullptr when none does.
QListWidgetItem* Entry(QListWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// Types `text` into an edit as a user would and leaves it with Tab.
void TypeAndLeave(QLineEdit* edit, const QString& text) {
    // Focus events reach the edit only in the active window, so a hidden window is shown and
    // activated first. The Tab at the end moves focus away, which runs the edit's leave handling
    // that several tests depend on.
    QWidget* window = edit->window();
    if (!window->isVisible()) window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    edit->setFocus(Qt::MouseFocusReason);
    // Selecting everything first makes the typed text replace the box's contents instead of being
    // inserted into them.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Tab);
}

// State columns come after the driver columns. The table test finds Vegetation C, state 1, at
// column 19, which fits 18 drivers: 18 + 1 = 19.
int StateColumn(const simvane::ModelData& md, int state) {
    return md.ModelDef.numdrive + state;
}

}  // namespace

// Each test slot gets a fresh application from init() and must use up every scripted prompt answer
// before cleanup() checks for leftovers.
class TestDisplay : public QObject {
    Q_OBJECT

private:
    // Queued answers for message boxes and file dialogs. Each prompt the code under test raises
    // consumes the next answer and is logged in calls.
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<SimvaneApp> app;
    // The output window of the current app, refreshed by init(); it is not owned here.
    TFmDisplayOutput* out = nullptr;

    // Stores one data row per entry of `vegC`: time 10*i, Vegetation C and
    // Available N from the lists, every other value i.
    void StoreRows(const QList<double>& vegC, const QList<double>& availN) {
        // Each row starts from copies of the model's arrays, so md itself keeps its values. The
        // arrays are 1-based, hence the loops from 1. For example, StoreRows({5, 6, 7}, {1, 2, 3})
        // stores times 0, 10 and 20, with Vegetation C 5, 6, 7 and Available N 1, 2, 3.
        simvane::ModelData& md = app->md;
        for (int i = 0; i < vegC.size(); ++i) {
            auto drive = md.drive;
            auto stat = md.stat;
            auto proc = md.proc;
            for (int k = 1; k <= md.ModelDef.numdrive; ++k) drive[k].value = i;
            for (int k = 1; k <= md.ModelDef.numstate; ++k) stat[k].value = i;
            for (int k = 1; k <= md.ModelDef.numprocess; ++k) proc[k].value = i;
            stat[1].value = vegC[i];
            // QList::value returns the default i when availN is shorter than vegC. StoreRows(x,
            // {}) therefore gives Available N the row's number, like every other column.
            stat[16].value = availN.value(i, i);
            app->results.StoreResults(md, 10.0 * i, drive, stat, proc);
        }
    }
    // Selects entries in the main series list by exact text. A name that is not found fails the
    // test with that name in the message.
    void Select(const QStringList& names) {
        for (const QString& n : names) {
            QListWidgetItem* item = Entry(out->LbxSeriesSelect, n);
            QVERIFY2(item != nullptr, qPrintable(n));
            item->setSelected(true);
        }
    }
    // Reads the plotted points straight from the graph's data container. That container is ordered
    // by key, so Ys lists the values in x order, not storage order.
    QList<double> Ys(int series) const {
        QList<double> ys;
        for (const auto& p : *out->ChOutputLineSeries[series]->data()) ys << p.value;
        return ys;
    }
    QList<double> Xs(int series) const {
        QList<double> xs;
        for (const auto& p : *out->ChOutputLineSeries[series]->data()) xs << p.key;
        return xs;
    }
    // A parameter file, a driver file and an output name in `dir`, chosen in
    // the main window with the times 1 to 5, ready to run.
    void PrepareRun(const QTemporaryDir& dir) {
        const QString par = dir.filePath("forest.par");
        const QString drr = dir.filePath("constant.drr");
        QVERIFY(QFile::copy(SIMVANE_EXAMPLES "/forest.par", par));
        QVERIFY(QFile::copy(SIMVANE_EXAMPLES "/constant.drr", drr));
        TFmShellMain* main = app->FmShellMain;
        main->ParamBox->setText(par);
        main->ChooseParamFile(true);
        main->DriverBox->setText(drr);
        main->ChooseDriver(true);
        main->OutputBox->setText(dir.filePath("forest.out"));
        main->ChooseOutputFile(true);
        main->MEStartTime->setText("1");
        main->MeStartTimeExit();
        main->MEStopTime->setText("5");
        main->MeStopTimeExit();
        QVERIFY(app->md.ReadyToRun);
    }

private slots:
    // The chart is not shown automatically in any test. Tests that need the window visible show it
    // themselves.
    void init() {
        prompts = std::make_unique<ScriptedPrompts>();
        FailOnUnexpectedPrompts(*prompts);
        app = std::make_unique<SimvaneApp>(*prompts);
        out = app->FmDisplayOutput;
        out->AutoShowChart = false;
    }
    // A queued answer left unused means an expected prompt never came. The app is destroyed before
    // the prompts object it was built with.
    void cleanup() {
        QCOMPARE(prompts->Pending(), 0);
        app.reset();
        prompts.reset();
    }

    // Tooltips read "name [units] (symbol)". Time has no symbol, so it is only "Time [years]".
    void seriesListTooltipsGiveUnitsAndSymbols() {
        const simvane::ModelData& md = app->md;
        const QString vegetation = QStr(md.stat[1].name);
        QListWidgetItem* item = Entry(out->LbxSeriesSelect, vegetation);
        QVERIFY(item != nullptr);
        QCOMPARE(item->toolTip(), vegetation + " [" + QStr(md.stat[1].units) + "] (BC)");
        // The index is confirmed through its symbol before use. If the process order changes, the
        // test stops here with a clear mismatch.
        const int uptake = simvane::NumState + 9;  // UN, a process
        QCOMPARE(QStr(md.proc[uptake].symbol), QString("UN"));
        item = Entry(out->LbxSeriesSelect, QStr(md.proc[uptake].name));
        QVERIFY(item != nullptr);
        QCOMPARE(item->toolTip(),
                 QStr(md.proc[uptake].name) + " [" + QStr(md.proc[uptake].units) + "] (UN)");
        QCOMPARE(Entry(out->LbxSeriesSelect, "Time")->toolTip(), QString("Time [years]"));
        // Every entry in the list must carry a tooltip. A failure names the entry.
        for (int i = 0; i < out->LbxSeriesSelect->count(); ++i)
            QVERIFY2(!out->LbxSeriesSelect->item(i)->toolTip().isEmpty(),
                     qPrintable(out->LbxSeriesSelect->item(i)->text()));
    }

    // Series are numbered in the list's alphabetical order, not in the order they were selected.
    // Available N therefore becomes series 0, with the circle marker, and Vegetation C becomes
    // series 1, with the square.
    void seriesFollowListOrderWithTheirMarkers() {
        StoreRows({5, 6, 7}, {1, 2, 3});
        Select({"Vegetation C", "Available N"});
        out->BtnUpdateChart->click();
        QCOMPARE(out->NumberOfSeries, 2);
        QCOMPARE(out->ChOutputLineSeries[0]->name(), QString("Available N"));
        QCOMPARE(out->ChOutputLineSeries[1]->name(), QString("Vegetation C"));
        QCOMPARE(out->ChOutput->xAxis->label(), QString("Time"));
        QCOMPARE(Xs(0), (QList<double>{0, 10, 20}));
        QCOMPARE(Ys(0), (QList<double>{1, 2, 3}));
        QCOMPARE(Ys(1), (QList<double>{5, 6, 7}));

        // Marker 0 is an unfilled black circle, so its colour lives in the pen. Marker 1 is
        // filled, so its colour lives in the brush.
        const QCPScatterStyle first = out->ChOutputLineSeries[0]->scatterStyle();
        QCOMPARE(first.shape(), QCPScatterStyle::ssCircle);
        QCOMPARE(first.brush().style(), Qt::NoBrush);
        QCOMPARE(first.pen().color(), QColor(Qt::black));
        const QCPScatterStyle second = out->ChOutputLineSeries[1]->scatterStyle();
        QCOMPARE(second.shape(), QCPScatterStyle::ssSquare);
        QCOMPARE(second.brush().color(), QColor(Qt::red));
        QVERIFY(out->ChOutputLineSeries[1]->visible());
        // All ten graphs exist from the start. Unused ones are hidden, and the legend counts only
        // the two that are shown.
        QVERIFY(!out->ChOutputLineSeries[2]->visible());
        QCOMPARE(out->ChOutput->legend->itemCount(), 2);

        // Clearing the selection leaves the chart until the next update.
        out->BtnClearSeries->click();
        QVERIFY(out->LbxSeriesSelect->selectedItems().isEmpty());
        QCOMPARE(out->ChOutput->legend->itemCount(), 2);
        out->MIUpdate->trigger();  // the menu's Update does nothing
        QCOMPARE(out->ChOutput->legend->itemCount(), 2);
        out->BtnUpdateChart->click();
        QCOMPARE(out->ChOutput->legend->itemCount(), 0);
        // After an update with nothing selected, even graph 0 is hidden.
        QVERIFY(!out->ChOutputLineSeries[0]->visible());
    }

    // The View, Runs and Diagnostics menus, after Window and Chart, take
    // access keys that nothing else in the window uses, so Alt plus the key
    // of any other control or menu acts as it did before they were added.
    void addedMenusTakeAccessKeysOfTheirOwn() {
        // Maps each access key to the texts that use it. Buttons count only if they have a key,
        // while every menu title is recorded. A title whose list holds anything besides itself
        // shares its key.
        QMap<QKeySequence, QStringList> owners;
        for (const QAbstractButton* b : out->findChildren<QAbstractButton*>())
            if (!QKeySequence::mnemonic(b->text()).isEmpty())
                owners[QKeySequence::mnemonic(b->text())] << b->text();
        for (const QAction* a : out->MainMenu->actions())
            owners[QKeySequence::mnemonic(a->text())] << a->text();
        // Each added menu's key must belong to that menu alone. A failure lists every text that
        // shares the key.
        for (const QString title : {"&View", "Ru&ns", "&Diagnostics"}) {
            const QStringList& users = owners.value(QKeySequence::mnemonic(title));
            QVERIFY2(users == QStringList{title}, qPrintable(users.join(", ")));
        }
    }

    // The toggle is tried after an update, so it must restyle graphs that already hold data.
    void drawAsLinesIsOffByDefaultAndDrawsEverySeriesAsALine() {
        QVERIFY(!out->drawAsLinesAction->isChecked());
        StoreRows({5, 6, 7}, {1, 2, 3});
        Select({"Vegetation C", "Available N"});
        out->BtnUpdateChart->click();
        out->drawAsLinesAction->trigger();
        // In line mode every graph, used or not, loses its marker and draws a line.
        for (QCPGraph* series : out->ChOutputLineSeries) {
            QCOMPARE(series->lineStyle(), QCPGraph::lsLine);
            QVERIFY(series->scatterStyle().isNone());
        }
        // The series colour moves to the pen, so red stays red.
        QCOMPARE(out->ChOutputLineSeries[1]->pen().color(), QColor(Qt::red));
        // The same points, now joined.
        QCOMPARE(Ys(0), (QList<double>{1, 2, 3}));
        // Toggling again brings back the scatter style, markers included.
        out->drawAsLinesAction->trigger();
        QCOMPARE(out->ChOutputLineSeries[1]->lineStyle(), QCPGraph::lsNone);
        QCOMPARE(out->ChOutputLineSeries[1]->scatterStyle().shape(), QCPScatterStyle::ssSquare);
    }

    // The expected marker and colour for each of the ten series slots, in slot order. A square
    // appears twice, in red and in maroon.
    void theTenMarkersAndTheirColours() {
        const QList<QPair<QCPScatterStyle::ScatterShape, QColor>> expected = {
            {QCPScatterStyle::ssCircle, Qt::black},
            {QCPScatterStyle::ssSquare, Qt::red},
            {QCPScatterStyle::ssPlus, Qt::blue},
            {QCPScatterStyle::ssCross, QColor(0, 128, 0)},
            {QCPScatterStyle::ssTriangle, Qt::yellow},
            {QCPScatterStyle::ssSquare, QColor(128, 0, 0)},
            {QCPScatterStyle::ssDiamond, QColor(192, 192, 192)},
            {QCPScatterStyle::ssCustom, QColor()},  // the "[" in aqua, checked below
            {QCPScatterStyle::ssStar, QColor(128, 0, 128)},
            {QCPScatterStyle::ssDisc, QColor(0, 255, 0)}};
        for (int i = 0; i < 10; ++i) {
            const QCPScatterStyle s = out->ChOutputLineSeries[i]->scatterStyle();
            QCOMPARE(s.shape(), expected[i].first);
            if (i == 7) continue;
            // A filled marker shows its brush colour and an unfilled one its pen colour, so the
            // colour is read from whichever one draws.
            const QColor shown =
                s.brush().style() == Qt::NoBrush ? s.pen().color() : s.brush().color();
            QCOMPARE(shown, expected[i].second);
        }
        const QCPScatterStyle bracket = out->ChOutputLineSeries[7]->scatterStyle();
        // The custom bracket is checked by hue only, together with its four-element path.
        QCOMPARE(bracket.pen().color().hue(), QColor(0, 255, 255).hue());
        QCOMPARE(bracket.customPath().elementCount(), 4);
    }

    // Selecting twelve entries is two over the limit of ten, so two errors are expected, one for
    // each entry refused. The first ten entries in list order are the ones kept.
    void moreThanTenSeriesAreRefusedOncePerExtraEntry() {
        StoreRows({1, 2}, {});
        for (int i = 0; i < 12; ++i) out->LbxSeriesSelect->item(i)->setSelected(true);
        prompts->AnswerMessage(PromptButton::Ok);
        prompts->AnswerMessage(PromptButton::Ok);
        out->BtnUpdateChart->click();
        QCOMPARE(prompts->Texts(), QStringList(2, "Cannot display series. Maximum is 10 series."));
        QCOMPARE(prompts->calls[0].kind, PromptKind::Error);
        QCOMPARE(out->NumberOfSeries, 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(QStr(out->SeriesToPlot[i]), out->LbxSeriesSelect->item(i)->text());
            QVERIFY(out->ChOutputLineSeries[i]->visible());
        }
    }

    // Mode is the index of the value-mode radio button. Worked for 2, 3, 5: actual gives 2, 3, 5;
    // relative divides by the first value, giving 1, 1.5, 2.5; cumulative subtracts the first
    // value, giving 0, 1, 3.
    void plottedValues_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<double>>("stored");
        QTest::addColumn<QList<double>>("plotted");
        QTest::newRow("actual") << 0 << QList<double>{2, 3, 5} << QList<double>{2, 3, 5};
        QTest::newRow("relative") << 1 << QList<double>{2, 3, 5} << QList<double>{1, 1.5, 2.5};
        QTest::newRow("cumulative") << 2 << QList<double>{2, 3, 5} << QList<double>{0, 1, 3};
        // The chart reads the table's text: 8 significant digits.
        QTest::newRow("eight digits")
            << 0 << QList<double>{12.345678912} << QList<double>{12.345679};
        // Relative mode divides by the first value, sign included, so -4 and -2 become 1 and 0.5.
        QTest::newRow("relative of negatives")
            << 1 << QList<double>{-4, -2} << QList<double>{1, 0.5};
    }
    // Each row stores its values as Vegetation C and plots that series alone in the chosen mode.
    void plottedValues() {
        QFETCH(int, mode);
        QFETCH(QList<double>, stored);
        QFETCH(QList<double>, plotted);
        StoreRows(stored, {});
        out->RbChartValues[mode]->setChecked(true);
        Select({"Vegetation C"});
        out->BtnUpdateChart->click();
        QCOMPARE(Ys(0), plotted);
    }

    void aZeroFirstValueStopsTheRelativeChange() {
        // Available N plots; Vegetation C, next in the list, divides 0 by 0 at
        // its first point and stops the update: it keeps no points, Vegetation N
        // after it stays empty though active, and the boxes are not refreshed.
        StoreRows({0, 1}, {4, 8});
        // The parameter boxes get a known text, so the test can tell whether the failed update
        // refreshed them.
        out->LblPar[0]->setText("qC");
        out->LblEdPar[0]->setText("old");
        // Relative mode: Available N 4, 8 plots as 1, 2, while Vegetation C's first point is 0/0.
        out->RbChartValues[1]->setChecked(true);
        Select({"Vegetation C", "Available N", "Vegetation N"});
        prompts->AnswerMessage(PromptButton::Ok);
        out->BtnUpdateChart->click();
        QCOMPARE(prompts->Texts(), QStringList{"Invalid floating point operation"});
        QCOMPARE(Ys(0), (QList<double>{1, 2}));
        QCOMPARE(out->ChOutputLineSeries[1]->name(), QString("Vegetation C"));
        QVERIFY(out->ChOutputLineSeries[1]->data()->isEmpty());
        // The third graph stays visible with no points: it was set up before the error stopped the
        // update.
        QVERIFY(out->ChOutputLineSeries[2]->visible());
        QVERIFY(out->ChOutputLineSeries[2]->data()->isEmpty());
        QCOMPARE(out->LblEdPar[0]->text(), QString("old"));
    }

    void chartValueIsTheValueOfTheCellText_data() {
        QTest::addColumn<char>("separator");
        QTest::newRow("full stop") << '.';
        QTest::newRow("comma") << ',';
    }
    void chartValueIsTheValueOfTheCellText() {
        QFETCH(char, separator);
        // The two separators are always opposite, so each row tests a format in which the other
        // character groups thousands.
        app->md.numfmt.DecimalSeparator = separator;
        app->md.numfmt.ThousandSeparator = separator == '.' ? ',' : '.';
        // The stored text is laid out again for the new number format before any rows are added.
        app->results.Layout(app->md);
        // Values near rounding ties, powers of ten, extremes and random ones.
        QList<double> values{
            0.1,     1.0 / 3,         12.345678912, 99999999.5, 123456789,     1e-6,
            0.00001, -0.000123456789, 1.00000005,   2.50000015, 9.99999995e-5, DBL_MAX,
            DBL_MIN, 5e-320,          -0.0,         0,          1e300,         7.0000000500000001};
        // The fixed seed makes the 2000 random values the same on every run, so a failure can be
        // repeated.
        std::mt19937_64 gen(42);
        std::uniform_real_distribution<double> exponent(-40, 40), mantissa(1, 10);
        // Values from about 1e-40 to 1e41, on top of the hand-picked rounding ties and extremes
        // above.
        for (int i = 0; i < 2000; ++i) values << mantissa(gen) * std::pow(10, exponent(gen));
        simvane::ModelData& md = app->md;
        auto drive = md.drive;
        // The value is stored as both the time and driver 1, so columns 0 and 1 hold the same
        // number. That checks the time column's formatting as well.
        for (double v : values) {
            drive[1].value = v;
            app->results.StoreResults(md, v, drive, md.stat, md.proc);
        }
        // Starts at FirstRow because the rows above it hold header text, not values.
        for (int r = simvane::FirstRow; r < app->results.RowCount(); ++r) {
            for (int c : {0, 1}) {
                const double viaText = simvane::StrToFloat(app->results.Cell(c, r), app->md.numfmt);
                const double chart = ChartValue(app->results, c, r, app->md.numfmt);
                // A bitwise comparison, so 0.0 and -0.0, or two values that differ only in the
                // last bit, count as different. == would treat some of these as equal.
                QVERIFY2(std::memcmp(&viaText, &chart, sizeof chart) == 0,
                         qPrintable(QStr(app->results.Cell(c, r))));
            }
        }
    }

    // The x axis takes one series. Selecting a second entry replaces the first, and the clear
    // button is hidden. Time is preselected.
    void xAxisChosenInTheSeriesDialog() {
        StoreRows({30, 10, 20}, {3, 1, 2});
        Select({"Available N"});
        OnNextModal([this](QWidget* w) {
            QCOMPARE(w, static_cast<QWidget*>(app->FmSeries));
            QCOMPARE(w->windowTitle(), QString("Independent Axis - Choose one series."));
            QListWidget* list = app->FmSeries->LbxChooseSeries;
            QCOMPARE(list->selectedItems().size(), 1);
            QCOMPARE(list->selectedItems().first()->text(), QString("Time"));
            QVERIFY(app->FmSeries->BtnClearSelection->isHidden());
            Entry(list, "Vegetation C")->setSelected(true);
            QCOMPARE(list->selectedItems().size(), 1);
            app->FmSeries->OKBtn->click();
        });
        out->MIXSelect->trigger();
        // OK stores the chosen name. The chart changes only at the next update.
        QCOMPARE(out->XAxis, std::string("Vegetation C"));
        out->BtnUpdateChart->click();
        QCOMPARE(out->ChOutput->xAxis->label(), QString("Vegetation C"));
        // Points are kept sorted by x.
        QCOMPARE(Xs(0), (QList<double>{10, 20, 30}));
        // Available N 3, 1, 2 against Vegetation C 30, 10, 20 pairs up as (10, 1), (20, 2), (30,
        // 3) once sorted by x.
        QCOMPARE(Ys(0), (QList<double>{1, 2, 3}));
    }

    void yAxisSeriesDialog_data() {
        QTest::addColumn<bool>("clear");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("change, cancel") << false << false << QStringList{"Available N"};
        QTest::newRow("change, OK") << false << true << QStringList{"Available N", "Vegetation C"};
        QTest::newRow("clear, OK") << true << true << QStringList{};
    }
    // The dialog opens with the main list's selection. Only OK copies its selection back. Cancel
    // leaves the main list as it was, and Clear followed by OK empties it.
    void yAxisSeriesDialog() {
        QFETCH(bool, clear);
        QFETCH(bool, ok);
        QFETCH(QStringList, after);
        Select({"Available N"});
        // Capturing by reference is valid because the callback runs inside the trigger() below,
        // while this frame's locals still exist.
        OnNextModal([&](QWidget* w) {
            QCOMPARE(w->windowTitle(), QString("Dependent Axis - Choose a maximum of 10 series."));
            TColumnListBox* list = app->FmSeries->LbxChooseSeries;
            // The dialog's column count follows its list's width, and is more than one at the
            // default size.
            QCOMPARE(list->Columns(), ListColumnsForWidth(list->viewport()->width()));
            QVERIFY(list->Columns() > 1);
            QCOMPARE(list->selectedItems().size(), 1);
            QCOMPARE(list->selectedItems().first()->text(), QString("Available N"));
            if (clear) {
                app->FmSeries->BtnClearSelection->click();
                QVERIFY(list->selectedItems().isEmpty());
                // Only OK passes the change on.
                QCOMPARE(out->LbxSeriesSelect->selectedItems().size(), 1);
            } else {
                Entry(list, "Vegetation C")->setSelected(true);
            }
            (ok ? app->FmSeries->OKBtn : app->FmSeries->CancelBtn)->click();
        });
        // The selection is read back from the main list after the dialog closes, in list order.
        out->MIYSelect->trigger();
        QStringList selected;
        for (int i = 0; i < out->LbxSeriesSelect->count(); ++i)
            if (out->LbxSeriesSelect->item(i)->isSelected())
                selected << out->LbxSeriesSelect->item(i)->text();
        QCOMPARE(selected, after);
    }

    // OK by its access key, or Enter on the default button, acts only after
    // the typed range has been taken (leaving a field unticks Auto Scale).
    void scaleDialogTakesTheTypedRangeBeforeOk_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifier");
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier);
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    }
    // The key follows the typed text without a Tab, so Auto Scale can only be unticked by OK's own
    // handling. The watch checks that this happens while the dialog is still open with no result
    // set.
    void scaleDialogTakesTheTypedRangeBeforeOk() {
        QFETCH(int, key);
        QFETCH(int, modifier);
        TDlgScale* dlg = app->DlgScale;
        // Auto Scale is unticked by the field's rule; OK has not acted then
        // (it sets the dialog's result first).
        bool untickedBeforeOk = false;
        // The connection captures locals by reference and is dropped below, so it does not outlive
        // them.
        const QMetaObject::Connection watch =
            connect(dlg->CBAuto, &QCheckBox::toggled, [&](bool on) {
                // result() is 0 until the dialog is accepted or rejected, so a zero result here
                // means OK has not yet done its work.
                if (!on) untickedBeforeOk = dlg->isVisible() && dlg->result() == 0;
            });
        OnNextModal([&](QWidget*) {
            QVERIFY(dlg->CBAuto->isChecked());
            QApplication::setActiveWindow(dlg);
            QVERIFY(QTest::qWaitForWindowActive(dlg));
            dlg->EdMaxValue->setFocus(Qt::MouseFocusReason);
            dlg->EdMaxValue->selectAll();
            QTest::keyClicks(dlg->EdMaxValue, "100");
            QTest::keyClick(dlg->EdMaxValue, Qt::Key(key), Qt::KeyboardModifiers(modifier));
        });
        out->MIYScale->trigger();
        // Polls until the dialog has actually closed after the key press.
        QTRY_VERIFY(!dlg->isVisible());
        disconnect(watch);
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(untickedBeforeOk);
        QVERIFY(out->YRange.UseMin && out->YRange.UseMax);
        // The minimum is the field's starting value, 0, since only the maximum was typed.
        QCOMPARE(out->YRange.Min, 0.0);
        QCOMPARE(out->YRange.Max, 100.0);
    }

    // Four openings in a row: fix the y range, free it again, type a bad maximum, then open the x
    // axis. Each opening starts from the values the previous one left.
    void scaleDialogFixesAndFreesTheAxis() {
        TDlgScale* dlg = app->DlgScale;
        QCPAxis* y = out->ChOutput->yAxis;
        OnNextModal([&](QWidget* w) {
            QCOMPARE(w->windowTitle(), QString("Dependent Axis"));
            QCOMPARE(dlg->EdMinValue->text(), QString("0"));
            QCOMPARE(dlg->EdMaxValue->text(), QString("0"));
            QVERIFY(dlg->CBAuto->isChecked());
            // Leaving a range field after an edit unticks Auto Scale.
            TypeAndLeave(dlg->EdMinValue, "10");
            QVERIFY(!dlg->CBAuto->isChecked());
            TypeAndLeave(dlg->EdMaxValue, "100");
            dlg->OKBtn->click();
        });
        out->MIYScale->trigger();
        QCOMPARE(y->range().lower, 10.0);
        QCOMPARE(y->range().upper, 100.0);

        OnNextModal([&](QWidget*) {
            QCOMPARE(dlg->EdMinValue->text(), QString("10"));
            QCOMPARE(dlg->EdMaxValue->text(), QString("100"));
            QVERIFY(!dlg->CBAuto->isChecked());
            dlg->CBAuto->setChecked(true);
            dlg->OKBtn->click();
        });
        out->MIYScale->trigger();
        QVERIFY(!out->YRange.UseMin && !out->YRange.UseMax);
        // With Auto Scale and no series plotted, the axis falls back to 0 to 1.
        QCOMPARE(y->range().lower, 0.0);  // no series: the empty extent
        QCOMPARE(y->range().upper, 1.0);

        OnNextModal([&](QWidget*) {
            QCOMPARE(dlg->EdMinValue->text(), QString("10"));
            QCOMPARE(dlg->EdMaxValue->text(), QString("100"));
            QVERIFY(dlg->CBAuto->isChecked());
            // Leaving the minimum unticks Auto again. Then "abc" is entered for the maximum.
            TypeAndLeave(dlg->EdMinValue, "20");
            TypeAndLeave(dlg->EdMaxValue, "abc");
            prompts->AnswerMessage(PromptButton::Ok);
            dlg->OKBtn->click();
        });
        out->MIYScale->trigger();
        QCOMPARE(prompts->Texts(), QStringList{"\"abc\" is an invalid float"});
        QVERIFY(!dlg->isVisible());
        // The bad maximum raises an error but the dialog still closes. The range is fixed at the
        // typed minimum, 20, and the earlier maximum, 100.
        QVERIFY(out->YRange.UseMin && out->YRange.UseMax);
        QCOMPARE(out->YRange.Min, 20.0);
        QCOMPARE(out->YRange.Max, 100.0);
        QCOMPARE(y->range().lower, 20.0);

        // The x axis has its own range and caption.
        OnNextModal([&](QWidget* w) {
            QCOMPARE(w->windowTitle(), QString("Independent Axis"));
            QVERIFY(dlg->CBAuto->isChecked());
            // The x axis kept Auto Scale on, since only the y axis was changed.
            dlg->CancelBtn->click();
        });
        out->MIXScale->trigger();
    }

    void chooserAssignsAParameterOnce() {
        // Parameters are 1-based while the chooser's list rows start at 0, hence qC - 1 below.
        const int qC = GetArrayIndex(app->md, simvane::TVarType::vtParameter, "qC");
        app->md.par[qC].value = 0.125;
        TFmParamList* chooser = app->FmParamList;
        // By name: the names list points at the same parameter as the symbols.
        OnNextModal([&](QWidget* w) {
            QCOMPARE(w->windowTitle(), QString("Choose a parameter to display"));
            // The double-click was on box index 1, which the chooser records as box number 2.
            QCOMPARE(chooser->WhichEdParSelected, 2);
            chooser->rbParameterName->setChecked(true);
            QVERIFY(chooser->lbParamSymbols->isHidden());
            // With names shown, the symbols list is hidden but follows the current row, so either
            // list selects the same parameter.
            chooser->lbParamNames->setCurrentRow(qC - 1);
            QCOMPARE(chooser->lbParamSymbols->currentRow(), qC - 1);
            chooser->btnSelect->click();
        });
        // Double-clicking a value box opens the chooser for that box.
        QTest::mouseDClick(out->LblEdPar[1], Qt::LeftButton);
        QCOMPARE(out->LblPar[1]->text(), QString("qC"));
        QCOMPARE(out->LblEdPar[1]->text(), QString("0.125"));

        // The same parameter for box 3 is refused; the chooser stays open.
        OnNextModal([&](QWidget*) {
            prompts->AnswerMessage(PromptButton::Ok);
            chooser->btnSelect->click();
            QVERIFY(chooser->isVisible());
            QCOMPARE(prompts->Texts(), QStringList{"That parameter is already displayed"});
            chooser->btnCancel->click();
        });
        // Opens the chooser for box 3. Picking qC there is refused, and Cancel leaves the box's
        // default caption.
        out->lblParClick(3);
        QCOMPARE(out->LblPar[2]->text(), QString("Parameter &3"));
    }

    void typedValuesGoIntoTheParameterTable_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("message");
        QTest::newRow("number") << "0.5" << 0.5 << "";
        QTest::newRow("exponent") << "2.5E-3" << 0.0025 << "";
        // A value that cannot be read keeps the parameter at 0.25 and brings up a prompt.
        QTest::newRow("not a number") << "abc" << 0.25 << "Please choose a number";
    }
    void typedValuesGoIntoTheParameterTable() {
        QFETCH(QString, typed);
        QFETCH(double, stored);
        QFETCH(QString, message);
        const int qC = GetArrayIndex(app->md, simvane::TVarType::vtParameter, "qC");
        app->md.par[qC].value = 0.25;
        out->LblPar[0]->setText("qC");
        // Fills the box from the parameter table, so the typed value replaces a known text.
        out->RefreshLblEdPar();
        QCOMPARE(out->LblEdPar[0]->text(), QString("0.25"));
        if (!message.isEmpty()) prompts->AnswerMessage(PromptButton::Ok);
        TypeAndLeave(out->LblEdPar[0], typed);
        QCOMPARE(app->md.par[qC].value, stored);
        QCOMPARE(prompts->Texts(), message.isEmpty() ? QStringList{} : QStringList{message});
        // After it is taken, the box shows the stored value reformatted, not the typed text.
        // "2.5E-3" is shown as the formatted 0.0025.
        QCOMPARE(out->LblEdPar[0]->text(),
                 QStr(simvane::FormatGeneral(stored, simvane::DriverDigits, app->md.numfmt)));
    }

    // The box has no parameter, so its default caption "Parameter &1" is looked up as a symbol and
    // not found. No parameter changes, and the typed text stays in the box.
    void typingIntoAnUnassignedBoxFindsNoSymbol() {
        const simvane::paramarray before = app->md.par;
        prompts->AnswerMessage(PromptButton::Ok);
        TypeAndLeave(out->LblEdPar[0], "3");
        QCOMPARE(prompts->Texts(), QStringList{"Could not find symbol, Parameter &1 in array."});
        QVERIFY(app->md.par == before);
        QCOMPARE(out->LblEdPar[0]->text(), QString("3"));
    }

    void rerun_data() {
        QTest::addColumn<bool>("params");
        QTest::newRow("states only") << false;
        QTest::newRow("states and parameters") << true;
    }
    // The parameters box decides whether the rerun reloads parameters from the file. The edited qC
    // should survive only when it does not.
    void rerun() {
        QFETCH(bool, params);
        QTemporaryDir dir;
        PrepareRun(dir);
        simvane::ModelData& md = app->md;
        const int qC = GetArrayIndex(md, simvane::TVarType::vtParameter, "qC");
        const double fileValue = md.par[qC].value;
        // Initial state 1 is edited in memory. The first result row shows the file's 10000,
        // proving the states were reloaded.
        md.stat[1].value = 1;  // an edited initial state, replaced by the file's
        out->show();
        out->LblPar[0]->setText("qC");
        QVERIFY(!md.NeedToSavePar);
        TypeAndLeave(out->LblEdPar[0], "0.45");
        QCOMPARE(md.par[qC].value, 0.45);
        // Typing a value marks the parameters as unsaved.
        QVERIFY(md.NeedToSavePar);  // unsaved work: the exit asks about it
        // The box writes through to the reload dialog at once, not only when the window closes.
        out->CbxParameters->setChecked(params);
        QCOMPARE(app->DlgReload->ReloadParams, params);

        // While the run goes on, nothing in the window may start another or
        // change the table; painting of the grid waits.
        bool seenDuringRun = false;
        // The timer fires only while the rerun processes events. If the run has already finished,
        // the callback does nothing and seenDuringRun stays false, which the check below reports.
        QTimer::singleShot(0, [&] {
            if (!out->RerunInProgress()) return;
            seenDuringRun = true;
            QVERIFY(!out->BtnRun->isEnabled());
            QVERIFY(!out->MILoadFile->isEnabled());
            QVERIFY(!out->MIYSelect->isEnabled());
            QVERIFY(!out->LblEdPar[0]->isEnabled());
            QVERIFY(!out->SgModelOutput->updatesEnabled());
            // Closing during the run is refused, so the window stays visible.
            out->close();  // refused while the run goes on
            QVERIFY(out->isVisible());
        });
        prompts->AnswerMessage(PromptButton::Yes);
        out->BtnRun->click();
        QCOMPARE(prompts->Texts(), QStringList{"Rerun model using current run options?"});
        QVERIFY(seenDuringRun);
        // Once the run ends, the buttons, the load item and the grid's painting all come back.
        QVERIFY(out->BtnRun->isEnabled() && out->MILoadFile->isEnabled());
        QVERIFY(out->SgModelOutput->updatesEnabled());

        // The run started from the file's initial states, with the typed or the file's qC.
        const simvane::ResultsStore& results = app->results;
        QCOMPARE(results.RowCount(), simvane::FirstRow + 6);
        QCOMPARE(results.Cell(StateColumn(md, 1), simvane::FirstRow), std::string("10000"));
        // Reloading parameters restores the file's qC. Otherwise the typed 0.45 is kept and was
        // used for the run.
        QCOMPARE(md.par[qC].value, params ? fileValue : 0.45);
        // The box shows the value in force; the typed value, still in memory
        // only, keeps the parameters marked unsaved.
        QCOMPARE(out->LblEdPar[0]->text(),
                 QStr(simvane::FormatGeneral(md.par[qC].value, 15, md.numfmt)));
        // Unsaved is cleared only when the reload replaced the typed value.
        QCOMPARE(md.NeedToSavePar, !params);
        QCOMPARE(out->OutputModel->rowCount(), results.RowCount() - 1);
        // Updating the chart refreshes the boxes again. They must still show the value in force,
        // with 15 digits.
        out->BtnUpdateChartClick();
        QCOMPARE(out->LblEdPar[0]->text(),
                 QStr(simvane::FormatGeneral(md.par[qC].value, 15, md.numfmt)));
        out->close();
    }

    // Nested timers: the outer one runs inside the output window's modal loop started by
    // ShowOutput. It queues the answer, arms the inner check, starts the rerun and then closes the
    // window.
    void progressWindowIsNotBlockedDuringARerun() {
        // The output window is modal; the progress window of its rerun must
        // still take the Cancel click.
        QTemporaryDir dir;
        PrepareRun(dir);
        // Qt sends WindowBlocked when another modal window blocks this one, and WindowUnblocked
        // when the block ends. The filter records the state and lets every event through.
        struct BlockSpy : QObject {
            bool blocked = false;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::WindowBlocked) blocked = true;
                if (e->type() == QEvent::WindowUnblocked) blocked = false;
                return false;
            }
        } spy;
        app->FmProgress->installEventFilter(&spy);
        bool seenDuringRun = false;
        QTimer::singleShot(0, [&] {
            prompts->AnswerMessage(PromptButton::Yes);
            QTimer::singleShot(0, [&] {
                if (!out->RerunInProgress()) return;
                seenDuringRun = true;
                QVERIFY(app->FmProgress->isVisible());
                QVERIFY(!spy.blocked);
            });
            out->BtnRun->click();
            out->BtnCloseDisplay->click();
        });
        // Returns only after the close button ends the modal session started here.
        out->ShowOutput(TDisplayStyle::dsChart);
        QVERIFY(seenDuringRun);
        QVERIFY(!out->isVisible());
    }

    void rerunRefusedOrFailingLeavesTheWindowUsable() {
        // Answering No to the rerun question means no run happens and no rows are added.
        prompts->AnswerMessage(PromptButton::No);
        out->BtnRun->click();
        QCOMPARE(app->results.RowCount(), simvane::FirstRow);

        // No parameter file to reload from: the reload fails, no run happens.
        app->md.ParamFilename = QDir::temp().filePath("no-such-folder/none.par").toStdString();
        prompts->AnswerMessage(PromptButton::Yes);
        prompts->AnswerMessage(PromptButton::Ok);
        out->BtnRun->click();
        // The rerun question, answered No, then the one answered Yes, then the reload error.
        QCOMPARE(prompts->calls.size(), 3);
        QCOMPARE(prompts->calls[2].kind, PromptKind::Error);
        QVERIFY(!out->RerunInProgress());
        QVERIFY(out->BtnRun->isEnabled() && out->MILoadFile->isEnabled());
        QVERIFY(out->SgModelOutput->updatesEnabled());
    }

    // Showing the window copies the reload dialog's two flags into the boxes. Closing it copies
    // the boxes back.
    void closingCopiesTheRerunBoxesToTheReloadDialog() {
        app->DlgReload->ReloadParams = true;
        app->DlgReload->ReloadStates = false;
        out->show();
        QVERIFY(out->CbxParameters->isChecked());
        QVERIFY(!out->CbxStates->isChecked());
        out->CbxStates->setChecked(true);
        out->CbxParameters->setChecked(false);
        out->BtnCloseDisplay->click();
        QVERIFY(!out->isVisible());
        QVERIFY(app->DlgReload->ReloadStates);
        QVERIFY(!app->DlgReload->ReloadParams);
    }

    void loadAndSave() {
        QTemporaryDir dir;
        StoreRows({1.5, 2.25, 1234.56789}, {});
        simvane::ResultsStore& results = app->results;
        // The third stored row holds 1234.56789, which the table keeps as 8 significant digits.
        const std::string firstRow = results.Cell(StateColumn(app->md, 1), simvane::FirstRow + 2);
        QCOMPARE(firstRow, std::string("1234.5679"));

        // Results only in memory: the output file is asked for, then written.
        const QString name = dir.filePath("saved.out");
        // Results held only in memory make Save ask for a file name.
        prompts->AnswerFile(name);
        out->MISaveOutput->trigger();
        QCOMPARE(QStr(results.DisplayFilename), name);
        QVERIFY(QFile::exists(name));
        // Once the results are written, a second Save only reports that they are already saved.
        prompts->AnswerMessage(PromptButton::Ok);
        out->MISaveOutput->trigger();
        QCOMPARE(prompts->Texts().last(), "Data already saved in file " + name);

        // Cancelling the load keeps the table: its rows may exist nowhere else.
        prompts->AnswerFile(std::nullopt);
        out->MILoadFile->trigger();
        QCOMPARE(results.RowCount(), simvane::FirstRow + 3);
        QCOMPARE(results.Cell(StateColumn(app->md, 1), simvane::FirstRow + 2), firstRow);

        // Loading the file just written gives the same rows and cell text back.
        prompts->AnswerFile(name);
        out->MILoadFile->trigger();
        QCOMPARE(results.RowCount(), simvane::FirstRow + 3);
        QCOMPARE(results.Cell(StateColumn(app->md, 1), simvane::FirstRow + 2), firstRow);
        // The table model has one row fewer than the store, here as after the rerun.
        QCOMPARE(out->OutputModel->rowCount(), 5);

        // A file that fails part-way keeps the rows read before, and names the file.
        QFile bad(dir.filePath("bad.out"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        QFile good(name);
        QVERIFY(good.open(QIODevice::ReadOnly));
        bad.write(good.readAll());
        // One extra empty line after the good rows. Reading it fails on the empty field, after the
        // three good rows have been read.
        bad.write("\r\n");
        bad.close();
        prompts->AnswerFile(bad.fileName());
        prompts->AnswerMessage(PromptButton::Ok);
        out->MILoadFile->trigger();
        QCOMPARE(prompts->Texts().last(), QString("\"\" is an invalid float"));
        QCOMPARE(results.RowCount(), simvane::FirstRow + 3);
        QCOMPARE(out->OutputModel->rowCount(), 5);
        // The failed file is still named as the results' source.
        QCOMPARE(QStr(results.DisplayFilename), bad.fileName());
        // The caption changes only when the window is shown again.
        out->show();
        QCOMPARE(out->windowTitle(), "Model Output - File: " + bad.fileName());
        out->close();
    }

    void saveAfterARunWithoutOutputFileAsksForAFile() {
        QTemporaryDir dir;
        PrepareRun(dir);
        const QString named = dir.filePath("forest.out");
        // With no output file for the run, the results stay in memory only.
        app->md.options.RunOptions.OutputFile = false;
        app->FmShellMain->BtnRun->click();
        QVERIFY(!QFile::exists(named));
        QCOMPARE(app->results.DisplayFilename, std::string("Memory"));

        // Save asks for the file and writes the results there.
        prompts->AnswerFile(named);
        out->MISaveOutput->trigger();
        // Save opened the save-file dialog, not a message.
        QCOMPARE(prompts->calls.last().type, ScriptedPrompts::CallType::SaveFile);
        QVERIFY(QFile::exists(named));
        QCOMPARE(QStr(app->results.DisplayFilename), named);

        // A run that writes its file names it.
        app->md.options.RunOptions.OutputFile = true;
        app->FmShellMain->BtnRun->click();
        // A run that writes its file also names it as the source, the same path here.
        QCOMPARE(QStr(app->results.DisplayFilename), named);
    }

    void cancellingTheOutputFileForSaveLeavesTheResultsInMemory() {
        StoreRows({1}, {});
        prompts->AnswerFile(std::nullopt);
        out->MISaveOutput->trigger();
        // Cancelling the file dialog does not name any file.
        QCOMPARE(app->results.DisplayFilename, std::string("Memory"));
    }

    // Escape in the save dialog, with an earlier output file named: the
    // earlier file keeps its rows and the results are still only in memory.
    void cancellingSaveWritesNothingOverTheEarlierOutputFile() {
        QTemporaryDir dir;
        PrepareRun(dir);
        const QString earlier = dir.filePath("forest.out");
        {
            QFile file(earlier);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The earlier output file holds known bytes, so the test can tell whether they were
            // overwritten.
            file.write("the earlier rows\r\n");
        }
        app->md.options.RunOptions.OutputFile = false;
        app->FmShellMain->BtnRun->click();
        QCOMPARE(app->results.DisplayFilename, std::string("Memory"));

        prompts->AnswerFile(std::nullopt);
        out->MISaveOutput->trigger();
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the earlier rows\r\n"));
        QCOMPARE(app->results.DisplayFilename, std::string("Memory"));

        // The next Save asks again rather than saying the data are saved.
        prompts->AnswerFile(std::nullopt);
        // The cancelled Save recorded nothing as saved, so the next one asks again and raises no
        // message.
        out->MISaveOutput->trigger();
        QCOMPARE(prompts->calls.last().type, ScriptedPrompts::CallType::SaveFile);
        QVERIFY(prompts->Texts().isEmpty());
    }

    // The guard of Run holds for every save of the results: an input file is
    // never replaced by them, whatever the spelling.
    void savingTheResultsOverAnInputIsRefused_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("role");
        QTest::newRow("parameter file") << "forest.par"
                                        << "forest.par"
                                        << "parameter file";
        // "sub/../" names the same file as the input in another spelling. The test creates "sub"
        // so that path exists.
        QTest::newRow("driver file in another spelling") << "constant.drr"
                                                         << "sub/../constant.drr"
                                                         << "driver file";
    }
    void savingTheResultsOverAnInputIsRefused() {
        QFETCH(QString, input);
        QFETCH(QString, answer);
        QFETCH(QString, role);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        PrepareRun(dir);
        app->md.options.RunOptions.OutputFile = false;
        app->FmShellMain->BtnRun->click();
        // The input's bytes before any save, compared after each refused save.
        const QByteArray before = shell::ReadAll(dir.filePath(input));
        const QString named = dir.filePath("forest.out");

        // The output window's Save output to file.
        prompts->AnswerFile(dir.filePath(answer));
        prompts->AnswerMessage(PromptButton::Ok);
        out->MISaveOutput->trigger();
        QCOMPARE(prompts->calls.last().kind, PromptKind::Warning);
        // The message names the input file as the model knows it, whichever role this row tests.
        const std::string& inputName =
            role == "parameter file" ? app->md.ParamFilename : app->md.DriverFilename;
        const auto message = [&](const QString& output) {
            return QStringLiteral(
                       "The output file \"%1\" is the %2 \"%3\". Choose another name "
                       "for the output file.")
                .arg(output, role, QStr(inputName));
        };
        QCOMPARE(prompts->calls.last().text, message(dir.filePath(answer)));
        QCOMPARE(shell::ReadAll(dir.filePath(input)), before);
        // The refused name is not taken: the output file named before stays.
        QCOMPARE(QStr(app->md.OutFilename), named);
        QCOMPARE(app->FmShellMain->OutputBox->text(), named);
        QCOMPARE(app->results.DisplayFilename, std::string("Memory"));

        // The main window's Save output in memory to file, with the input typed as output.
        app->FmShellMain->OutputBox->setText(dir.filePath(answer));
        // This time the input's path is typed as the output and chosen in the main window,
        // reaching the guard of the main window's save.
        app->FmShellMain->ChooseOutputFile(true);
        // The save from memory needs a completed run, so the flag is set directly here.
        app->md.RunComplete = true;
        prompts->AnswerMessage(PromptButton::Ok);
        app->FmShellMain->MISaveMemOutputClick();
        QCOMPARE(prompts->calls.last().kind, PromptKind::Warning);
        QCOMPARE(prompts->calls.last().text, message(QStr(app->md.OutFilename)));
        QCOMPARE(shell::ReadAll(dir.filePath(input)), before);
    }

    void aFailedSaveIsNotReportedAsSavedLater() {
        QTemporaryDir dir;
        StoreRows({1}, {});
        // A folder of that name: the file cannot be written over it.
        QVERIFY(QDir().mkpath(dir.filePath("taken.out")));
        prompts->AnswerFile(dir.filePath("taken.out"));
        prompts->AnswerMessage(PromptButton::Ok);
        out->MISaveOutput->trigger();
        QCOMPARE(prompts->calls.last().kind, PromptKind::Error);
        // A failed save leaves the results marked as held in memory.
        QCOMPARE(app->results.DisplayFilename, std::string("Memory"));

        // The next Save asks for the file again and writes it.
        const QString name = dir.filePath("saved.out");
        prompts->AnswerFile(name);
        out->MISaveOutput->trigger();
        QVERIFY(QFile::exists(name));
        QCOMPARE(QStr(app->results.DisplayFilename), name);
    }

    // The table view hides the chart, the series list, the boxes and the Update button, and keeps
    // Close. The splitter's lower pane is three button heights tall.
    void tableViewShowsHeaderNamesUnitsAndData() {
        StoreRows({0.5, 2}, {});
        out->DisplayStyle = TDisplayStyle::dsChart;
        out->show();
        out->MIShowTable->trigger();
        QVERIFY(out->SgModelOutput->isVisible());
        QVERIFY(!out->ChOutput->isVisible());
        QVERIFY(!out->LbxSeriesSelect->isVisible());
        QVERIFY(!out->LblEdPar[0]->isVisible());
        QVERIFY(!out->BtnUpdateChart->isVisible() && !out->BtnUpdateChart->isEnabled());
        QVERIFY(out->BtnCloseDisplay->isVisible());
        QCOMPARE(out->Splitter->sizes().at(1), 3 * out->BtnCloseDisplay->sizeHint().height());

        const ResultsTableModel* model = out->OutputModel;
        // 91 columns, headed 0 to 90. Row 0 holds names, row 1 units, then one row per stored
        // result: 0.5 under Vegetation C at column 19, and time 10 in the second result row.
        QCOMPARE(model->columnCount(), 91);
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("0"));
        QCOMPARE(model->headerData(90, Qt::Horizontal).toString(), QString("90"));
        QCOMPARE(model->index(0, 0).data().toString(), QString("Time"));
        QCOMPARE(model->index(1, 0).data().toString(), QString("years"));
        QCOMPARE(model->index(0, 19).data().toString(), QString("Vegetation C"));
        QCOMPARE(model->index(2, 19).data().toString(), QString("0.5"));
        QCOMPARE(model->index(3, 0).data().toString(), QString("10"));
        // The table is read-only.
        QVERIFY(!(model->flags(model->index(2, 19)) & Qt::ItemIsEditable));

        out->MIShowChart->trigger();
        QVERIFY(out->ChOutput->isVisible());
        QVERIFY(!out->SgModelOutput->isVisible());
        out->close();
    }

    // The first showing sizes the window to 80% of the screen, at the top, with the lower pane at
    // least 250 pixels. Later showings keep the size that was set.
    void firstShowingTakesEightyPercentOfTheScreen() {
        const QSize screen = out->screen()->size();
        out->show();
        QCOMPARE(out->width(), qRound(screen.width() * 0.8));
        QCOMPARE(out->height(), qRound(screen.height() * 0.8));
        QCOMPARE(out->y(), 0);
        // Integer division comes first: a height of 864 gives 864 / 5 = 172, times 2 = 344, above
        // the 250 floor.
        QCOMPARE(out->Splitter->sizes().at(1), std::max(250, out->height() / 5 * 2));
        out->close();
        out->resize(620, 560);
        out->show();
        // A size set between showings is kept, not reset to 80% of the screen.
        QCOMPARE(out->size(), QSize(620, 560));
        out->close();
    }

    // The rows fit 200 pixels per column, with at least one column. 950 gives 4.75, which rounds
    // to 5. 500 and 700 fall exactly halfway, at 2.5 and 3.5, and go to the even 2 and 4.
    void listColumns_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("950") << 950 << 5;
        QTest::newRow("299") << 299 << 1;
        QTest::newRow("100") << 100 << 1;
        QTest::newRow("500, half to even") << 500 << 2;
        QTest::newRow("700, half to even") << 700 << 4;
    }
    void listColumns() {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(ListColumnsForWidth(width), columns);
    }

    // One entry per column, 91 in all, sorted without regard to case. Each name maps back to a
    // column, and an unknown name gives -1.
    void seriesListIsSortedAndHasEveryColumn() {
        QListWidget* list = out->LbxSeriesSelect;
        QCOMPARE(list->count(), 91);
        for (int i = 1; i < list->count(); ++i)
            QVERIFY(QString::compare(list->item(i - 1)->text(), list->item(i)->text(),
                                     Qt::CaseInsensitive) <= 0);
        QCOMPARE(list->selectionMode(), QAbstractItemView::MultiSelection);
        for (int i = 0; i < list->count(); ++i)
            QVERIFY(out->GetColumnNumber(StdStr(list->item(i)->text())) >= 0);
        QCOMPARE(out->GetColumnNumber("no such column"), -1);
    }

    // Each file type is identified by the bytes it must start with.
    void chartImages_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("png") << "chart.png" << QByteArray("\x89PNG");
        QTest::newRow("pdf") << "chart.pdf" << QByteArray("%PDF");
        QTest::newRow("svg") << "chart.svg" << QByteArray("<?xml");
    }
    void chartImages() {
        QFETCH(QString, file);
        QFETCH(QByteArray, start);
        QTemporaryDir dir;
        StoreRows({1, 2, 3}, {3, 2, 1});
        Select({"Vegetation C", "Available N"});
        out->show();
        out->BtnUpdateChart->click();
        const QString name = dir.filePath(file);
        prompts->AnswerFile(name);
        // Accepts whichever dialog the save opens after the file name is chosen, keeping its
        // defaults.
        OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
        out->saveChartImageAction->trigger();
        QFile saved(name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.read(start.size()) == start);
        if (file.endsWith(".png")) {
            QImage image(name);
            // The default image is three times the chart's on-screen size. An explicit size is
            // used exactly.
            QCOMPARE(image.size(), out->ChOutput->size() * 3);
            out->saveChartImage(name, 1200, 800);
            QCOMPARE(QImage(name).size(), QSize(1200, 800));
        }
        out->close();
    }

    void aFailedImageWriteKeepsThePreviousFile() {
        QTemporaryDir dir;
        out->show();
        prompts->AnswerMessage(PromptButton::Ok);
        // The missing folder makes the write fail. The guard turns that failure into the error
        // prompt checked below.
        app->guard([&] { out->saveChartImage(dir.filePath("missing/chart.png"), 400, 300); });
        QCOMPARE(prompts->Texts(), QStringList{"Path not found"});
        out->close();
    }
};

// The macro defines main() for a GUI test. The moc file supplies the Q_OBJECT code of this class.
SIMVANE_GUI_TEST_MAIN(TestDisplay)
#include "tst_display.moc"
