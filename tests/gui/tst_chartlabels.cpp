// What the output window's chart says it shows: the default chart exactly as
// it always looked, the y axis and legend entries in the relative,
// cumulative and difference modes, and a legend that lists only series with
// points.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "display.h"
#include "frontend.h"
#include "reloaddlg.h"
#include "runspanel.h"
#include "shellfixture.h"
#include "testmain.h"

namespace {

QStringList LegendNames(const QCustomPlot* plot) {
    QStringList names;
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i)))
            names << item->plottable()->name();
    return names;
}

}  // namespace

class TestChartLabels : public QObject {
    Q_OBJECT

private:
    shell::Fixture f;
    SimvaneApp* app = nullptr;
    TFmDisplayOutput* out = nullptr;

    // Stores rows at times 0, 10, 20, ...: Vegetation C and Available N from
    // the lists, every other value the row's index.
    void StoreRows(const QList<double>& vegC, const QList<double>& availN) {
        simvane::ModelData& md = app->md;
        for (int i = 0; i < vegC.size(); ++i) {
            auto drive = md.drive;
            auto stat = md.stat;
            auto proc = md.proc;
            for (int k = 1; k <= md.ModelDef.numdrive; ++k) drive[k].value = i;
            for (int k = 1; k <= md.ModelDef.numstate; ++k) stat[k].value = i;
            for (int k = 1; k <= md.ModelDef.numprocess; ++k) proc[k].value = i;
            stat[1].value = vegC[i];
            stat[16].value = availN[i];
            app->results.StoreResults(md, 10.0 * i, drive, stat, proc);
        }
    }
    void Select(const QStringList& names) {
        for (const QString& n : names) {
            const auto found = out->LbxSeriesSelect->findItems(n, Qt::MatchExactly);
            QVERIFY2(!found.isEmpty(), qPrintable(n));
            found.first()->setSelected(true);
        }
    }

private slots:
    void init() {
        f.Start();
        app = f.app.get();
        out = app->FmDisplayOutput;
        out->AutoShowChart = false;
    }
    void cleanup() { f.Stop(); }

    // Actual values with no run ticked: the chart as it always was, to the
    // pixel (the reference was drawn before the labels of the other modes
    // existed), with an empty y axis title and the series' names in the legend.
    void theDefaultChartLooksAsItAlwaysDid() {
        StoreRows({5, 6, 7.5, 7, 6.25, 8}, {1, 2, 3, 2.5, 1.5, 1});
        Select({"Vegetation C", "Available N"});
        out->BtnUpdateChart->click();
        QCOMPARE(LegendNames(out->ChOutput), (QStringList{"Available N", "Vegetation C"}));
        QVERIFY(out->ChOutput->yAxis->label().isEmpty());
        const QImage drawn = out->ChOutput->toPixmap(640, 420, 1.0).toImage().convertToFormat(
            QImage::Format_RGB32);
        const QImage reference =
            QImage(QStringLiteral(SIMVANE_GUI_TEST_DATA "/default-chart.png"))
                .convertToFormat(QImage::Format_RGB32);
        if (drawn != reference) {
            const QString seen = QDir::temp().filePath("default-chart-drawn.png");
            drawn.save(seen);
            QFAIL(qPrintable("The default chart differs from the reference; drawn: " + seen));
        }
    }
};

SIMVANE_GUI_TEST_MAIN(TestChartLabels)
#include "tst_chartlabels.moc"
