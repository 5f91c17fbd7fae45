// Where the windows open: centred at their real size, kept on the screen near
// its corners, the process viewer clear of the parameter editor's buttons,
// and every window with all its buttons in view on an 800 x 600 screen (the
// offscreen platform's screen, set by this test's environment).
#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "aboutbox.h"
#include "data.h"
#include "display.h"
#include "note.h"
#include "options.h"
#include "parameter.h"
#include "paramlist.h"
#include "placement.h"
#include "reloaddlg.h"
#include "scaledlg.h"
#include "seriesform.h"
#include "shellfixture.h"
#include "trouble.h"

using namespace shell;

namespace {

// The primary screen's available area, without the room the platform keeps for panels; every
// on-screen check below measures against it, and under this test's environment it is the 800 x 600
// offscreen screen.
QRect Available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A widget's own rectangle in global coordinates, so that buttons can be compared with the screen
// and with another window's frame, which are both global.
QRect GlobalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The window lies on the screen and every button it shows can be seen whole:
// not cut off by the screen's edge, nor by a panel or scroll area around it.
void CheckInView(const QWidget* window, const QString& name) {
    QCoreApplication::processEvents();  // the layouts settle
    // frameGeometry includes the window's decorations, so the title bar must lie on the screen
    // too.
    QVERIFY2(Available().contains(window->frameGeometry()),
             qPrintable(name + ": window off the screen"));
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // Buttons not visible within this window, such as those on a hidden page, and buttons
        // without text are skipped.
        if (!b->isVisibleTo(window) || b->text().isEmpty()) continue;
        const QString what = name + ": " + b->text();
        QVERIFY2(Available().contains(GlobalRect(b)), qPrintable(what + " off the screen"));
        // A visible region equal to the button's whole rectangle means no parent, scroll area or
        // sibling clips any part of it.
        QVERIFY2(b->visibleRegion() == QRegion(b->rect()), qPrintable(what + " hidden"));
    }
}

}  // namespace

// Each test gets a fresh application from the fixture, started in init and stopped in cleanup, so
// windows moved by one test do not affect the next.
class TestPlacement : public QObject {
    Q_OBJECT
    Fixture f;

private slots:
    void init() { f.Start(); }
    void cleanup() { f.Stop(); }

    // Each row gives the screen, the owner window, the owner's strip of buttons and the expected
    // rectangle for a 620 x 560 viewer. For the right side the owner ends at 400 + 700 = 1100, and
    // 1100 + 620 fits in 1920. With the owner ending at 1800 only the left fits, 1100 - 620 = 480.
    // On 1366 x 768 neither side fits, so the viewer goes at y 155, which is 129 + 26, the bottom
    // of the buttons, and at x 372, the owner's QRect centre 682 less 310.
    void besideTheOwnerWhereItFitsElseBelowItsButtons_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("owner");
        QTest::addColumn<QRect>("buttons");
        QTest::addColumn<QRect>("placed");
        const QSize viewer(620, 560);
        QTest::newRow("room at the right")
            << QRect(0, 0, 1920, 1040) << QRect(400, 200, 700, 500) << QRect(416, 215, 668, 26)
            << QRect(QPoint(1100, 200), viewer);
        QTest::newRow("room at the left only")
            << QRect(0, 0, 1920, 1040) << QRect(1100, 200, 700, 500) << QRect(1116, 215, 668, 26)
            << QRect(QPoint(480, 200), viewer);
        QTest::newRow("1366 x 768: below the buttons")
            << QRect(0, 0, 1366, 728) << QRect(323, 114, 720, 500) << QRect(339, 129, 688, 26)
            << QRect(QPoint(372, 155), viewer);
        // The height is cut to 499, the 600 screen less the buttons' bottom at 75 + 26 = 101; x 89
        // is the owner's centre 399 less 310.
        QTest::newRow("800 x 600: below the buttons, as tall as the screen leaves")
            << QRect(0, 0, 800, 600) << QRect(40, 60, 720, 480) << QRect(56, 75, 688, 26)
            << QRect(89, 101, 620, 499);
    }
    void besideTheOwnerWhereItFitsElseBelowItsButtons() {
        QFETCH(QRect, screen);
        QFETCH(QRect, owner);
        QFETCH(QRect, buttons);
        QFETCH(QRect, placed);
        const QRect got = PlacedBeside(QSize(620, 560), owner, buttons, screen);
        QCOMPARE(got, placed);
        // Beyond the exact rectangle, every row must also stay on the screen and leave the button
        // strip uncovered.
        QVERIFY(screen.contains(got));
        QVERIFY(!got.intersects(buttons));
    }

    // A frame past an edge is moved back by its overhang: 700 + 300 ends 200 past 800, so x
    // becomes 500, and y likewise becomes 400. A frame larger than the screen keeps its size, with
    // its top left put on the screen's.
    void keptOnScreen_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("kept");
        const QRect screen(0, 0, 800, 600);
        QTest::newRow("inside stays") << QRect(10, 20, 300, 200) << QRect(10, 20, 300, 200);
        QTest::newRow("past the bottom right")
            << QRect(700, 500, 300, 200) << QRect(500, 400, 300, 200);
        QTest::newRow("past the top left") << QRect(-50, -10, 300, 200) << QRect(0, 0, 300, 200);
        QTest::newRow("larger than the screen: top left on it")
            << QRect(100, 100, 900, 700) << QRect(0, 0, 900, 700);
    }
    void keptOnScreen() {
        QFETCH(QRect, frame);
        QFETCH(QRect, kept);
        QCOMPARE(KeptOnScreen(frame, QRect(0, 0, 800, 600)), kept);
    }

    void mainWindowStartsCentredAtItsFixedSize() {
        // As the program starts it: centred before it is first shown.
        CenterOn(f.main, nullptr);
        f.main->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.main));
        // A tolerance of 2 in the sum of both offsets leaves room for rounding of the two centres.
        const QPoint offset = f.main->frameGeometry().center() - Available().center();
        QVERIFY2(
            offset.manhattanLength() <= 2,
            qPrintable(QStringLiteral("off the centre by %1, %2").arg(offset.x()).arg(offset.y())));
    }

    void parameterChooserStaysOnTheScreenBesideACornerWindow() {
        f.main->show();
        const QRect screen = Available();
        // QRect::right and bottom are the last pixel inside, so the frame ends one pixel short of
        // the corner.
        f.main->move(screen.right() - f.main->frameGeometry().width(),
                     screen.bottom() - f.main->frameGeometry().height());
        WhileOpen(
            f.app->FmParamList, [&] { f.app->FmDisplayOutput->lblParClick(1); },
            [&] { CheckInView(f.app->FmParamList, "parameter chooser"); });
    }

    // Time 1 to 2 is enough for the parameter editor to open on a loaded file.
    void processViewerLeavesTheEditorsButtonsInView() {
        f.main->show();
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("run.out"), 1,
                2);
        TFmParameter* editor = f.app->FmParameter;
        WhileOpen(
            editor, [&] { f.main->MIEditParam->trigger(); },
            [&] {
                editor->BtnProcessVar->click();
                TDataForm* viewer = f.app->DataForm;
                QVERIFY(viewer->isVisible());
                CheckInView(viewer, "process viewer");
                // Compared in global coordinates, the viewer's frame, decorations included, must
                // miss each of the three editor buttons.
                for (const QPushButton* b :
                     {editor->BtnProcessVar, editor->BtnOK, editor->BtnCancel})
                    QVERIFY2(!viewer->frameGeometry().intersects(GlobalRect(b)),
                             qPrintable(b->text() + " covered"));
                editor->BtnCancel->click();
                // Cancelling the editor must take the viewer down with it.
                QVERIFY(!viewer->isVisible());
            });
    }

    void everyWindowAndItsButtonsFitTheScreen() {
        f.main->show();
        f.SetUp(f.CopyExample("forest.par"), f.CopyExample("constant.drr"), f.Path("run.out"), 1,
                2);
        CenterOn(f.main, nullptr);
        CheckInView(f.main, "main window");
        SimvaneApp& app = *f.app;
        // Each dialog is opened by its own action and checked while it is open.
        auto check = [&](QDialog* dialog, const QString& name, const std::function<void()>& open) {
            WhileOpen(dialog, open, [&] { CheckInView(dialog, name); });
        };
        check(app.FmOptions, "run options", [&] { f.main->MITimeSteps->trigger(); });
        check(app.FmNote, "driver editor", [&] { f.main->MIEditDrv->trigger(); });
        check(app.FmParameter, "parameter editor", [&] { f.main->MIEditParam->trigger(); });
        check(app.DataForm, "state editor", [&] { f.main->MIEditStates->trigger(); });
        check(app.DlgReload, "reload dialog", [&] { f.main->BtnReload->click(); });
        check(app.FmAbout, "about", [&] { f.main->MIAbout->trigger(); });
        check(app.FmTrouble, "error window", [&] { app.FmTrouble->ShowError("x"); });
        // The output window is checked once per view, because the chart and the table each show
        // their own buttons.
        for (QAction* view : {f.main->MIShowChart, f.main->MIShowTable})
            check(app.FmDisplayOutput, "output window, " + view->text(), [&] { view->trigger(); });
        // The output window stays shown while the chooser, series and scale dialogs are opened
        // from it, and is hidden afterwards.
        app.FmDisplayOutput->show();
        check(app.FmParamList, "parameter chooser", [&] { app.FmDisplayOutput->lblParClick(1); });
        check(app.FmSeries, "series dialog", [&] { app.FmDisplayOutput->MIYSelect->trigger(); });
        check(app.DlgScale, "scale dialog", [&] { app.FmDisplayOutput->MIYScale->trigger(); });
        app.FmDisplayOutput->hide();
    }
};

SIMVANE_GUI_TEST_MAIN(TestPlacement)
#include "tst_placement.moc"
