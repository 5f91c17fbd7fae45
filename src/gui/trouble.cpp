/*
 * Builds a fixed-size, always-on-top error dialog: a painted picture that acts as a button, a
 * read-only prompt text, a grey message box and one OK button. ShowError fills the message box,
 * centres the window on the main shell window and runs it modally. Closing the window in any way
 * counts as accepting it.
 */
#include "trouble.h"

#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>

#include "application.h"
#include "frontend.h"
#include "placement.h"
#include "prompts.h"

namespace {

// The error window's picture: a steaming mug on a sky gradient, 151 x 128 in
// 24-bit colour, drawn here rather than carried as a file.
QImage TroublePicture() {
    // The picture is painted with a QPainter onto an RGB888 image. The painter is ended before the
    // image is returned.
    QImage image(151, 128, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 128);
    sky.setColorAt(0, QColor(120, 190, 235));
    sky.setColorAt(1, QColor(225, 242, 250));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(2, 157, 21));
    p.drawRect(0, 104, 151, 24);  // the table

    // Steam.
    QPen steam(QColor(255, 255, 255, 220), 4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(steam);
    p.setBrush(Qt::NoBrush);
    // Draws three wisps, each a cubic curve rising from y 44 to y 12, with control points 8 px to
    // either side of its x.
    for (int x : {55, 72, 89}) {
        QPainterPath path(QPointF(x, 44));
        path.cubicTo(x - 8, 34, x + 8, 26, x, 12);
        p.drawPath(path);
    }
    // Mug and handle.
    p.setPen(QPen(QColor(120, 40, 20), 3));
    p.setBrush(QColor(205, 70, 40));
    p.drawRoundedRect(QRectF(42, 50, 62, 58), 8, 8);
    p.setBrush(Qt::NoBrush);
    // The handle is stroked twice along the same arc: first 7 px dark, then 3 px in the mug's
    // colour on top, which leaves a dark outline. Angles are in sixteenths of a degree, so a start
    // of -90 with a span of 180 sweeps the right half from bottom to top.
    p.setPen(QPen(QColor(120, 40, 20), 7));
    p.drawArc(QRectF(94, 60, 28, 32), -90 * 16, 180 * 16);
    p.setPen(QPen(QColor(205, 70, 40), 3));
    p.drawArc(QRectF(94, 60, 28, 32), -90 * 16, 180 * 16);
    // The drink.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 50, 25));
    // A flat ellipse along the mug's top edge at y 50 forms the drink's surface.
    p.drawEllipse(QRectF(46, 50, 54, 10));
    // A biscuit beside it.
    p.setBrush(QColor(222, 170, 90));
    p.setPen(QPen(QColor(160, 110, 50), 2));
    p.drawEllipse(QRectF(108, 96, 34, 14));
    p.end();
    return image;
}

// Sets the size in pixels rather than points, so the text height does not follow the screen's DPI.
QFont Font(const QString& family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

TFmTrouble::TFmTrouble(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {
    setWindowTitle(QStringLiteral("Error"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Every child below is placed with absolute setGeometry coordinates, so the window keeps this
    // one size.
    setFixedSize(453, 220);

    Image1 = new QLabel(this);
    Image1->setGeometry(8, 9, 212, 201);
    // Scaled contents stretch the 151 x 128 picture to fill the 212 x 201 label.
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap::fromImage(TroublePicture()));
    Image1->setCursor(Qt::PointingHandCursor);
    // A click on the picture runs Image1Click, which shows a confirmation message.
    WhenClicked(app, Image1, [this] { Image1Click(); });

    MoContact = new QPlainTextEdit(this);
    MoContact->setGeometry(232, 9, 213, 76);
    MoContact->setReadOnly(true);
    MoContact->setFrameShape(QFrame::NoFrame);
    MoContact->setFont(Font(QStringLiteral("Arial"), 16));
    MoContact->setFocusPolicy(Qt::NoFocus);
    MoContact->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MoContact->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = MoContact->palette();
    // Setting Base to the window colour makes this text box look like a plain label.
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    MoContact->setPalette(pal);
    MoContact->setPlainText(
        QStringLiteral("Having trouble \nparameterizing?\nClick the icon on the left."));

    MmError = new QPlainTextEdit(this);
    MmError->setGeometry(240, 92, 190, 72);
    MmError->setReadOnly(true);
    MmError->setFont(Font(QStringLiteral("Sans Serif"), 15));
    QPalette errPal = MmError->palette();
    errPal.setColor(QPalette::Base, QColor(200, 200, 200));  // the scroll-bar colour
    MmError->setPalette(errPal);

    BtnOK = new QPushButton(QStringLiteral("&OK"), this);
    BtnOK->setGeometry(298, 176, 90, 32);
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, [this] { accept(); });
}

void TFmTrouble::ShowError(const QString& message, const QString& context) {
    MmError->clear();
    MmError->appendPlainText(message);
    // An empty context adds no second line.
    if (!context.isEmpty()) MmError->appendPlainText(context);
    CenterOn(this, app.FmShellMain);
    exec();
}

void TFmTrouble::Image1Click() {
    app.prompts.Message(PromptKind::Confirmation, QStringLiteral("Take a break, go get a snack."),
                        {PromptButton::Ok});
}

// Escape and the title-bar close both go through reject, so forwarding them to accept makes exec()
// report Accepted every time.
void TFmTrouble::reject() {
    accept();
}  // OK is also the cancel button
