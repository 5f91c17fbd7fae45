// Chart → Figure…: the editor prefilled from the chart, its round trip
// through JSON, the presets, refusals through the prompts, the export at the
// figure's size, and the chart's own look untouched by it.
#include <qcustomplot.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <memory>

#include "display.h"
#include "figure.h"
#include "figureeditor.h"
#include "modeldata.h"
#include "results.h"
#include "shellfixture.h"
#include "testmain.h"

// Qt Test runs init before each test slot and cleanup after it, so every test gets a fresh app,
// prompt script and temporary directory. The cleanup check that no answers are pending means each
// test must queue exactly the answers its clicks use up.
class TestFigure : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<SimvaneApp> app;
    std::unique_ptr<QTemporaryDir> dir;
    // Non-owning pointer to the app's display output form, reset in init; it is not valid once
    // cleanup has reset the app.
    TFmDisplayOutput* out = nullptr;

    // Rows at times 0, 10, 20: Vegetation C 5, 6, 7 and Available N 1, 2, 3,
    // written to an output file whose name is returned.
    QString RowsInFile() {
        simvane::ModelData& md = app->md;
        for (int i = 0; i < 3; ++i) {
            // A copy of md.stat, so setting values for each row leaves the model's own values
            // alone.
            auto stat = md.stat;
            stat[1].value = 5 + i;
            stat[16].value = 1 + i;
            // The last pass stores time 20 with Vegetation C 7 and Available N 3.
            app->results.StoreResults(md, 10.0 * i, md.drive, stat, md.proc);
        }
        md.OutFilename = dir->filePath("rows.out").toStdString();
        app->results.WriteOutputFromMem(md);
        // The rows shown are those of the file, as after Load from File.
        app->results.LoadOutputFile(md, md.OutFilename);
        return dir->filePath("rows.out");
    }
    // A fixed 600 × 400 render lets two images be compared pixel by pixel, whatever the window
    // size is.
    QImage ChartImage() const { return out->ChOutput->toPixmap(600, 400).toImage(); }
    void PlotBothSeries() {
        for (const QString name : {"Vegetation C", "Available N"})
            out->LbxSeriesSelect->findItems(name, Qt::MatchExactly).first()->setSelected(true);
        out->BtnUpdateChart->click();
    }
    std::unique_ptr<FigureEditor> Editor() {
        // Each call builds a new, parentless editor that is owned only by the returned pointer.
        return std::make_unique<FigureEditor>(app->windowContext(), nullptr);
    }

private slots:
    void init() {
        prompts = std::make_unique<ScriptedPrompts>();
        FailOnUnexpectedPrompts(*prompts);
        app = std::make_unique<SimvaneApp>(*prompts);
        dir = std::make_unique<QTemporaryDir>();
        out = app->FmDisplayOutput;
    }
    void cleanup() {
        QCOMPARE(prompts->Pending(), 0);
        // The app is reset before the prompts it was built from.
        app.reset();
        prompts.reset();
        dir.reset();
    }

    void theChartKeepsItsLookWhenNoFigureIsUsed() {
        RowsInFile();
        PlotBothSeries();
        const QImage before = ChartImage();
        const QString menuText = out->figureAction->text();
        QCOMPARE(menuText, QString("&Figure..."));

        // The editor opens over what the chart shows, and is closed unused.
        simvane::Figure shown;
        bool opened = false;
        // The trigger is deferred to the event loop that QTRY_VERIFY spins, so the poll below can
        // still find and close the editor even if triggering blocks while it is shown.
        QTimer::singleShot(0, out, [&] { out->figureAction->trigger(); });
        // The editor is made on first use; watch for it once it exists.
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [&] {
            // The editor pointer stays null until first use, so each 5 ms tick waits for it to
            // exist and be visible. Then it copies the shown figure once and closes the editor
            // unused.
            if (out->figureEditor == nullptr || !out->figureEditor->isVisible()) return;
            poll.stop();
            opened = true;
            shown = out->figureEditor->figure();
            out->figureEditor->closeButton->click();
        });
        poll.start();
        QTRY_VERIFY(opened);

        // Series in the chart's order, from the file the rows were written to.
        QCOMPARE(shown.panels.size(), std::size_t{1});
        QCOMPARE(shown.panels[0].series.size(), std::size_t{2});
        // Available N (stat[16]) comes before Vegetation C (stat[1]), which is the order the chart
        // shows them in.
        QCOMPARE(shown.panels[0].series[0].symbol, app->md.stat[16].symbol);
        QCOMPARE(shown.panels[0].series[1].symbol, app->md.stat[1].symbol);
        QCOMPARE(QString::fromStdString(shown.panels[0].series[0].file), dir->filePath("rows.out"));

        // The chart must match its earlier render both as it is and after a fresh update. The
        // legend must be hidden or list exactly the two series.
        QCOMPARE(ChartImage(), before);
        out->BtnUpdateChart->click();
        QCOMPARE(ChartImage(), before);
        QVERIFY(!out->ChOutput->legend->visible() || out->ChOutput->legend->itemCount() == 2);
    }

    void theEditorRoundTripsThroughJson() {
        const QString rows = RowsInFile();
        auto editor = Editor();
        simvane::Figure f;
        f.title = "Carbon";
        f.rows = 2;
        simvane::FigurePanel top;
        top.title = "Vegetation";
        top.y = {"Vegetation C [g C m-2]", true};
        top.legend = "bottom left";
        top.legendEntries = {"veg"};
        top.series.push_back(
            {"BC", "", rows.toStdString(), "veg", {"#112233", "dash", 1.5, "square", 5}, false});
        simvane::FigurePanel bottom;
        bottom.series.push_back({"EN", "", "rows.out", "", {}, true});
        f.panels = {top, bottom};
        editor->setFigure(f, dir->path());
        QCOMPARE(editor->panelCombo->count(), 2);
        QCOMPARE(editor->seriesTable->item(0, 5)->text(), QString("dash"));

        // Edited in the fields: the title, a cell, the second panel's axis.
        editor->titleEdit->setText("Carbon and nitrogen");
        editor->seriesTable->item(0, 6)->setText("2.25");
        editor->panelCombo->setCurrentIndex(1);
        // Switching the panel refills the table with that panel's series, so row 0 now holds EN.
        QCOMPARE(editor->seriesTable->item(0, 0)->text(), QString("EN"));
        editor->y2Axis.automatic->setChecked(false);
        editor->y2Axis.title->setText("Available N");
        editor->y2Axis.log->setChecked(true);
        // The expected figure gets the same three edits by hand, so equality proves that figure()
        // reads every edited field back.
        f.title = "Carbon and nitrogen";
        f.panels[0].series[0].style.width = 2.25;
        f.panels[1].y2 = {"Available N", true};
        QCOMPARE(editor->figure(), f);

        const QString json = dir->filePath("figure.json");
        // The save dialog is answered with this path, and the saved bytes must equal
        // WriteFigure(f) exactly.
        prompts->AnswerFile(json);
        editor->saveButton->click();
        QCOMPARE(QString::fromUtf8(shell::ReadAll(json)),
                 QString::fromStdString(simvane::WriteFigure(f)));

        auto again = Editor();
        prompts->AnswerFile(json);
        again->loadButton->click();  // and previewed: every file is found
        QCOMPARE(again->figure(), f);
        QCOMPARE(again->panelCombo->count(), 2);
        QCOMPARE(again->titleEdit->text(), QString("Carbon and nitrogen"));
        // A loaded figure whose data is found gets a non-null preview.
        QVERIFY(!again->preview->pixmap().isNull());
    }

    void presetsSetTheSize_data() {
        QTest::addColumn<int>("preset");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("pixels");
        // The pixel counts match 85 mm / 25.4 × 300 dpi = 1003.9, rounded to 1004, and 175 / 25.4
        // × 300 = 2066.9, rounded to 2067. The heights come from FigurePresets, not from this
        // table.
        QTest::newRow("single column") << 0 << 85.0 << "PNG 1004 \u00d7 768 px";
        QTest::newRow("double column") << 1 << 175.0 << "PNG 2067 \u00d7 1181 px";
    }
    void presetsSetTheSize() {
        QFETCH(int, preset);
        QFETCH(double, width);
        QFETCH(QString, pixels);
        auto editor = Editor();
        // The width is set away from both preset widths first, so the check proves that the preset
        // button wrote it.
        editor->widthBox->setValue(300);
        editor->presetCombo->setCurrentIndex(preset);
        QCOMPARE(editor->presetCombo->currentText(), QString(simvane::FigurePresets[preset].name));
        // Choosing an entry in the combo alone is not enough; only the button applies it.
        editor->presetButton->click();
        QCOMPARE(editor->widthBox->value(), width);
        QCOMPARE(editor->heightBox->value(), simvane::FigurePresets[preset].heightMm);
        QCOMPARE(editor->dpiBox->value(), 300);
        QCOMPARE(editor->pixelsLabel->text(), pixels);
    }

    void refusalsGoThroughThePrompts() {
        auto editor = Editor();
        editor->titleEdit->setText("kept");
        // A refused file changes nothing.
        const QString bad = dir->filePath("bad.json");
        // Each refused action uses up one file answer and one Ok for its warning. The refused load
        // must leave the title it found untouched.
        shell::WriteAll(bad, "{\"colour\": \"#000000\", \"panels\": []}");
        prompts->AnswerFile(bad);
        prompts->AnswerMessage(PromptButton::Ok);
        editor->loadButton->click();
        QCOMPARE(prompts->calls.last().kind, PromptKind::Warning);
        QCOMPARE(prompts->calls.last().text, QString("figure: unknown key \"colour\""));
        QCOMPARE(editor->titleEdit->text(), QString("kept"));

        // A series that names no variable of the model is not saved.
        editor->addSeriesButton->click();
        // A new row starts with the solid line style.
        QCOMPARE(editor->seriesTable->item(0, 5)->text(), QString("solid"));
        editor->seriesTable->item(0, 0)->setText("Nope");
        editor->seriesTable->item(0, 2)->setText("rows.out");
        const QString json = dir->filePath("figure.json");
        prompts->AnswerFile(json);
        prompts->AnswerMessage(PromptButton::Ok);
        editor->saveButton->click();
        QVERIFY(prompts->calls.last().text.startsWith(
            "figure: panels[0].series[0].symbol: unknown variable \"Nope\""));
        // A figure that fails checking is not written at all.
        QVERIFY(!QFile::exists(json));

        // An export to a format it does not write, and one of data not found.
        editor->seriesTable->item(0, 0)->setText("BC");
        prompts->AnswerFile(dir->filePath("figure.jpg"));
        prompts->AnswerMessage(PromptButton::Ok);
        editor->exportButton->click();
        QCOMPARE(prompts->calls.last().text,
                 QString("Choose a file name ending in .png, .pdf or .svg"));
        prompts->AnswerFile(dir->filePath("figure.pdf"));
        prompts->AnswerMessage(PromptButton::Ok);
        editor->exportButton->click();
        QVERIFY2(prompts->calls.last().text.startsWith(
                     "figure: panels[0].series[0].file: \"rows.out\": "),
                 qPrintable(prompts->calls.last().text));
        // A failed export leaves no file behind.
        QVERIFY(!QFile::exists(dir->filePath("figure.pdf")));
    }

    void theExportHasTheFiguresSize() {
        const QString rows = RowsInFile();
        auto editor = Editor();
        simvane::Figure f;
        // The size is 50 × 40 mm at 200 dpi. The width works out to 50 / 25.4 × 200 = 393.7 px,
        // and the expected size is taken from FigurePixels rather than written out.
        f.widthMm = 50;
        f.heightMm = 40;
        f.dpi = 200;
        simvane::FigurePanel p;
        p.series.push_back({"BC", "", rows.toStdString(), "", {}, false});
        f.panels = {p};
        editor->setFigure(f, dir->path());
        const QString png = dir->filePath("figure.png");
        QVERIFY(editor->exportTo(png));
        const QImage image(png);
        QCOMPARE(image.size(),
                 QSize(simvane::FigurePixels(50, 200), simvane::FigurePixels(40, 200)));
        // 200 dpi / 0.0254 m per inch = 7874.0 dots per metre, as stored in the PNG.
        QCOMPARE(image.dotsPerMeterX(), qRound(200 / 0.0254));
        const QString svg = dir->filePath("figure.svg");
        QVERIFY(editor->exportTo(svg));
        // The panel sets no axis title, yet the SVG holds the variable's label, so the text comes
        // from the series itself.
        QVERIFY(shell::ReadAll(svg).contains("Vegetation C [g C m-2]"));
    }
};

SIMVANE_GUI_TEST_MAIN(TestFigure)
#include "tst_figure.moc"
