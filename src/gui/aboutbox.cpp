/*
 * Builds a fixed-size About dialog with two raised panels side by side: the program's captions and
 * memos on the left, and the compiled-in model's on the right. ShowAbout fills the model's name,
 * version and contact lines from the model definition, then shows the dialog modally, centred on
 * the main window. The helpers give every text the same font family at pixel sizes, and make the
 * memos look like plain window text.
 */
#include "aboutbox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "application.h"
#include "frontend.h"
#include "placement.h"

namespace {

QFont Arial(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Arial"));
    // Sizes are set in pixels, not points.
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* Caption(const QString& text, int pixels, QWidget* parent, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setFont(Arial(pixels, bold));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// A memo that reads as part of the window: no border, no editing, the window's background.
QPlainTextEdit* Memo(const QString& text, QWidget* parent) {
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setFont(Arial(12));
    // With no focus, clicking or tabbing never puts a caret in the memo.
    memo->setFocusPolicy(Qt::NoFocus);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = memo->palette();
    // Painting the text area in the window colour makes the memo blend with the panel behind it.
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    memo->setPalette(pal);
    return memo;
}

QFrame* Panel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Raised);
    return panel;
}

}  // namespace

TFmAbout::TFmAbout(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About"));
    setFont(Arial(11));
    // The top frame takes 385 of the 472 pixels; the OK button is placed absolutely in the strip
    // below it, outside any layout.
    setFixedSize(756, 472);

    auto* top = new QFrame(this);
    top->setGeometry(0, 0, 756, 385);
    auto* sides = new QHBoxLayout(top);
    sides->setContentsMargins(8, 8, 8, 8);

    // The program.
    QFrame* left = Panel(top);
    auto* program = new QVBoxLayout(left);
    Label4 = Caption(QStringLiteral("Simvane"), 19, left, true);
    Label3 = Caption(QStringLiteral("Simvane Application"), 12, left);
    Label1 = Caption(QStringLiteral("Version 6.5.4"), 15, left);
    Label2 = Caption(QStringLiteral("The Simvane project"), 12, left, true);
    Memo2 = Memo(QStringLiteral("A desktop simulation shell\n"
                                "for one compiled-in ecosystem model.\n"
                                "Parameter, driver and output files\n"
                                "are plain text; see the README and\n"
                                "the examples that come with the program."),
                 left);
    Memo3 = Memo(QStringLiteral("Simvane loads a model's parameters and initial states, drives the "
                                "model with a time series of its drivers, integrates it with an "
                                "adaptive Runge-Kutta method and shows the results as charts and "
                                "tables. Our thanks go to everyone who tried it out and told us "
                                "what to mend."),
                 left);
    program->addWidget(Label4);
    program->addWidget(Label3);
    program->addWidget(Label1);
    program->addSpacing(12);
    program->addWidget(Label2);
    // Both memos get a stretch of 1, so they share any extra height equally.
    program->addWidget(Memo2, 1);
    program->addWidget(Memo3, 1);

    // The model.
    QFrame* right = Panel(top);
    auto* model = new QVBoxLayout(right);
    Label5 = Caption(QStringLiteral("Current Model"), 19, right, true);
    LblModel = Caption(QStringLiteral("A Model"), 15, right);
    LblVersion = Caption(QStringLiteral("Version 1.0.0"), 12, right);
    MoContact = Memo(QStringLiteral("For more information contact:"), right);
    Memo1 = Memo(QStringLiteral("Enter any additional information about your model here."), right);
    // Memo1 stays in the layout, but while it is hidden it takes no space.
    Memo1->hide();
    model->addWidget(Label5);
    model->addWidget(LblModel);
    model->addWidget(LblVersion);
    model->addSpacing(12);
    model->addWidget(MoContact, 1);
    model->addWidget(Memo1, 1);

    sides->addWidget(left, 1);
    sides->addWidget(right, 1);

    BtnOK = new QPushButton(QStringLiteral("&OK"), this);
    BtnOK->setGeometry(333, 412, 90, 34);
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, [this] { accept(); });
}

void TFmAbout::reject() {
    // Escape and the close button reach reject, so exec always ends as accepted.
    accept();
}  // OK is also the cancel button

void TFmAbout::ShowAbout() {
    const simvane::TModelDef& def = app.md.ModelDef;
    setWindowTitle(QStringLiteral("About ") + QStr(def.ModelName));
    LblModel->setText(QStr(def.ModelName));
    LblVersion->setText(QStr(def.VersionNumber));
    // appendPlainText adds to what is already there, so the contact lines go in only on the first
    // call; later changes to them are not shown. The name and version are set on every call.
    if (!contactFilled_) {
        for (const std::string* line :
             {&def.ContactPerson, &def.ContactAddress1, &def.ContactAddress2, &def.ContactAddress3})
            MoContact->appendPlainText(QStr(*line));
        contactFilled_ = true;
    }
    CenterOn(this, app.FmShellMain);
    // exec blocks until the dialog is closed.
    exec();
}
