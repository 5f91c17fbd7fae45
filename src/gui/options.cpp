/*
 * Builds the run and output options dialog over the options held in app.md, and keeps its controls
 * and those options in step. The constructor builds four tabs, then FormCreate sets the time-unit
 * labels and run-option defaults. exec runs FormShow, which picks a tab from the main window's
 * last menu item, refreshes the controls and records the solver options so Cancel can restore
 * them. Each box click writes its option and calls UpdateFmRunOptions, which sets every control
 * from the options and, through SetChecked, runs the click handlers of boxes it changes. Each
 * field is checked when focus leaves it, by a rule from the core whose result Apply shows.
 */
#include "options.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "application.h"
#include "data.h"
#include "frontend.h"
#include "numtext.h"
#include "placement.h"
#include "runoptions.h"

using namespace simvane;

namespace {

// Pixel size rather than point size, so the text keeps the same pixel height on any screen, to
// match the fixed pixel geometry of the window.
QFont ArialFont(int pixels) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    return font;
}

QLineEdit* NumberField(QWidget* parent, int width = 70) {
    auto* field = new QLineEdit(parent);
    field->setFixedWidth(width);
    return field;
}

}  // namespace

TFmOptions::TFmOptions(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {
    setWindowTitle(QStringLiteral("Run and Output Options"));
    // No minimize, maximize or help buttons: just a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(ArialFont(11));
    // The tab widget takes the top 257 px; the buttons sit below it at y 276.
    setFixedSize(740, 330);

    PcOptions = new QTabWidget(this);
    PcOptions->setGeometry(0, 0, 740, 257);
    TsRunOptions = new QWidget;
    TsOutputOptions = new QWidget;
    TsTimeSteps = new QWidget;
    PcOptions->addTab(TsRunOptions, QStringLiteral("Run Options"));
    PcOptions->addTab(TsOutputOptions, QStringLiteral("Output Options"));
    PcOptions->addTab(TsTimeSteps, QStringLiteral("Time Steps"));
    solverTab = new QWidget;
    PcOptions->addTab(solverTab, QStringLiteral("Solver"));
    BuildRunTab();
    BuildOutputTab();
    BuildTimeStepsTab();
    buildSolverTab();

    // No button is the dialog's default: Enter in a field applies the field.
    auto button = [&](const QString& caption, int x) {
        auto* b = new QPushButton(caption, this);
        b->setAutoDefault(false);
        b->setGeometry(x, 276, 100, 32);
        return b;
    };
    BtnDefaults = button(QStringLiteral("De&faults"), 20);
    BtnOK = button(QStringLiteral("O&K"), 500);
    BtnCancel = button(QStringLiteral("&Cancel"), 620);
    connect(BtnDefaults, &QPushButton::clicked, this, app.guarded([this] { BtnDefaultsClick(); }));
    // The result is set before the handler runs: the window closes with it
    // even when the handler fails.
    connect(BtnOK, &QPushButton::clicked, this, [this] {
        setResult(Accepted);
        app.guard([this] { BtnOKClick(); });
        QDialog::done(Accepted);
    });
    // Cancel goes through reject, the same path as Escape, so the options are restored there.
    connect(BtnCancel, &QPushButton::clicked, this, [this] { reject(); });

    FormCreate();
}

void TFmOptions::BuildRunTab() {
    auto* grid = new QGridLayout(TsRunOptions);
    grid->setContentsMargins(16, 10, 16, 10);
    grid->setVerticalSpacing(4);
    RbNormalRun = new QRadioButton(QStringLiteral("&Normal Run"), TsRunOptions);
    RbNormalRun->setChecked(true);
    RbSpecialRun =
        new QRadioButton(QStringLiteral("&Special Run (Select options below)"), TsRunOptions);
    CbRepeatDrivers = new QCheckBox(QStringLiteral("Repeat &drivers every "), TsRunOptions);
    EdRepeatDriveTime = NumberField(TsRunOptions);
    LblTimeUnit2 = new QLabel(TsRunOptions);
    CbResetStates =
        new QCheckBox(QStringLiteral("&Reset selected state variables every "), TsRunOptions);
    EdResetStateTime = NumberField(TsRunOptions);
    LblTimeUnit1 = new QLabel(TsRunOptions);
    BtnOpenStates = new QPushButton(
        QStringLiteral("Ch&oose state variables to reset or hold constant..."), TsRunOptions);
    BtnOpenStates->setAutoDefault(false);
    CbHoldStatesConstant =
        new QCheckBox(QStringLiteral("&Hold selected state variables constant"), TsRunOptions);
    CbRuntoSS = new QCheckBox(QStringLiteral("Run to S&teady State."), TsRunOptions);
    LblSSCriteria = new QLabel(QStringLiteral("&Percent error at steady state"), TsRunOptions);
    EdSSCriteria = NumberField(TsRunOptions);
    LblSSCriteria->setBuddy(EdSSCriteria);
    LblSSTime = new QLabel(QStringLiteral("T&ime to check steady state"), TsRunOptions);
    EdSSTime = NumberField(TsRunOptions);
    LblSSTime->setBuddy(EdSSTime);

    // row moves on after the last widget placed in each grid row.
    int row = 0;
    grid->addWidget(RbNormalRun, row++, 0, 1, 3);
    grid->addWidget(RbSpecialRun, row++, 0, 1, 3);
    grid->addWidget(CbRepeatDrivers, row, 0);
    grid->addWidget(EdRepeatDriveTime, row, 1);
    grid->addWidget(LblTimeUnit2, row++, 2);
    grid->addWidget(CbResetStates, row, 0);
    grid->addWidget(EdResetStateTime, row, 1);
    grid->addWidget(LblTimeUnit1, row++, 2);
    grid->addWidget(BtnOpenStates, row++, 0, 1, 3, Qt::AlignLeft);
    grid->addWidget(CbHoldStatesConstant, row++, 0, 1, 3);
    grid->addWidget(CbRuntoSS, row++, 0, 1, 3);
    grid->addWidget(LblSSCriteria, row, 0);
    grid->addWidget(EdSSCriteria, row++, 1);
    grid->addWidget(LblSSTime, row, 0);
    grid->addWidget(EdSSTime, row++, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(row, 1);
    // The steady-state controls are built and wired but hidden; the grid gives hidden widgets no
    // room.
    for (QWidget* w : {static_cast<QWidget*>(CbRuntoSS), static_cast<QWidget*>(LblSSCriteria),
                       static_cast<QWidget*>(EdSSCriteria), static_cast<QWidget*>(LblSSTime),
                       static_cast<QWidget*>(EdSSTime)})
        w->hide();
    // Disabled at the start because Normal Run is checked; UpdateFmRunOptions enables them for a
    // special run.
    for (QWidget* w :
         {static_cast<QWidget*>(CbRepeatDrivers), static_cast<QWidget*>(EdRepeatDriveTime),
          static_cast<QWidget*>(CbResetStates), static_cast<QWidget*>(EdResetStateTime),
          static_cast<QWidget*>(CbHoldStatesConstant)})
        w->setEnabled(false);

    // Each handler runs through app.guarded; the member pointer lets one lambda serve every box.
    auto click = [this](QAbstractButton* b, void (TFmOptions::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                app.guarded([this, handler] { (this->*handler)(); }));
    };
    click(RbNormalRun, &TFmOptions::RbNormalRunClick);
    // Both radios share one handler that reads only RbNormalRun; as radios in one parent they are
    // auto-exclusive, so RbNormalRun's state tells which is chosen.
    click(RbSpecialRun, &TFmOptions::RbNormalRunClick);
    click(CbRepeatDrivers, &TFmOptions::CbRepeatDriversClick);
    click(CbResetStates, &TFmOptions::CbResetStatesClick);
    click(CbHoldStatesConstant, &TFmOptions::CbHoldStatesConstantClick);
    click(CbRuntoSS, &TFmOptions::CbRuntoSSClick);
    click(BtnOpenStates, &TFmOptions::BtnOpenStatesClick);
    // Field rules run when focus leaves the field, through WhenLeft, not on every keystroke.
    OnExit(EdRepeatDriveTime, &TFmOptions::EdRepeatDriveTimeExit);
    OnExit(EdResetStateTime, &TFmOptions::EdResetStateTimeExit);
    OnExit(EdSSCriteria, &TFmOptions::EdSSCriteriaExit);
    OnExit(EdSSTime, &TFmOptions::EdSSTimeExit);
}

void TFmOptions::BuildOutputTab() {
    auto* page = new QVBoxLayout(TsOutputOptions);
    page->setContentsMargins(16, 10, 16, 10);
    PnlOutput = new QGroupBox(TsOutputOptions);
    auto* panel = new QGridLayout(PnlOutput);
    RbOutputIntervals = new QRadioButton(QStringLiteral("O&utput every "), PnlOutput);
    RbOutputIntervals->setChecked(true);
    EdOutputTimeStep = NumberField(PnlOutput);
    LblTimeUnit3 = new QLabel(PnlOutput);
    EdOutputOffset = NumberField(PnlOutput);
    RbOutEndofRunOnly = new QRadioButton(QStringLiteral("Output &end of run only"), PnlOutput);
    RbOutputIntervalsAnnual = new QRadioButton(QStringLiteral("Output &yearly on day "), PnlOutput);
    EdOutputDayofYear = NumberField(PnlOutput);
    auto* every = new QHBoxLayout;
    every->addWidget(RbOutputIntervals);
    every->addWidget(EdOutputTimeStep);
    every->addWidget(LblTimeUnit3);
    every->addWidget(EdOutputOffset);
    every->addStretch(1);
    panel->addLayout(every, 0, 0, 1, 2);
    panel->addWidget(RbOutEndofRunOnly, 1, 0, 1, 2);
    panel->addWidget(RbOutputIntervalsAnnual, 2, 0);
    panel->addWidget(EdOutputDayofYear, 2, 1, Qt::AlignLeft);
    panel->setColumnStretch(1, 1);
    page->addWidget(PnlOutput);

    LblYearlyCaution = new QLabel(
        QStringLiteral("Only valid with daily models. Code must calculate the day of the year and "
                       "store it in variable dayofyear."),
        TsOutputOptions);
    LblYearlyCaution->setWordWrap(true);
    page->addWidget(LblYearlyCaution);

    CbxWriteEvery = new QCheckBox(QStringLiteral("&Write output to file every"), TsOutputOptions);
    EdWriteEvery = NumberField(TsOutputOptions);
    // Starts at 0; UpdateFmRunOptions shows WriteEvery 0 as an unchecked box with "0".
    EdWriteEvery->setText(QStringLiteral("0"));
    LblTimeUnit6 = new QLabel(TsOutputOptions);
    auto* write = new QHBoxLayout;
    write->addWidget(CbxWriteEvery);
    write->addWidget(EdWriteEvery);
    write->addWidget(LblTimeUnit6);
    write->addStretch(1);
    page->addLayout(write);
    CbNoOutputFile = new QCheckBox(QStringLiteral("&No output file, output stored in memory only"),
                                   TsOutputOptions);
    page->addWidget(CbNoOutputFile);
    CbAppendOutput =
        new QCheckBox(QStringLiteral("&Append subsequent runs to output file"), TsOutputOptions);
    page->addWidget(CbAppendOutput);
    page->addStretch(1);
    // Yearly output, its caution and Append are built and wired but hidden.
    for (QWidget* w :
         {static_cast<QWidget*>(RbOutputIntervalsAnnual), static_cast<QWidget*>(EdOutputDayofYear),
          static_cast<QWidget*>(LblYearlyCaution), static_cast<QWidget*>(CbAppendOutput)})
        w->hide();

    auto click = [this](QAbstractButton* b, void (TFmOptions::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                app.guarded([this, handler] { (this->*handler)(); }));
    };
    // One handler serves all three radios and reads their states itself.
    click(RbOutputIntervals, &TFmOptions::RbOutputIntervalsClick);
    click(RbOutEndofRunOnly, &TFmOptions::RbOutputIntervalsClick);
    click(RbOutputIntervalsAnnual, &TFmOptions::RbOutputIntervalsClick);
    click(CbxWriteEvery, &TFmOptions::CbxWriteEveryClick);
    click(CbNoOutputFile, &TFmOptions::CbNoOutputFileClick);
    click(CbAppendOutput, &TFmOptions::CbAppendOutputClick);
    OnExit(EdOutputTimeStep, &TFmOptions::EdOutputTimeStepExit);
    OnExit(EdOutputOffset, &TFmOptions::EdOutputOffsetExit);
    OnExit(EdOutputDayofYear, &TFmOptions::EdOutputDayofYearExit);
    OnExit(EdWriteEvery, &TFmOptions::EdWriteEveryExit);
}

void TFmOptions::BuildTimeStepsTab() {
    auto* grid = new QGridLayout(TsTimeSteps);
    grid->setContentsMargins(16, 14, 16, 10);
    grid->setVerticalSpacing(10);
    LblTimeStep = new QLabel(QStringLiteral("&Integrator Time Step"), TsTimeSteps);
    METimeStep = NumberField(TsTimeSteps);
    METimeStep->setMaxLength(5);  // any five characters
    METimeStep->setText(QStringLiteral("1"));
    LblTimeStep->setBuddy(METimeStep);
    LblTimeUnit4 = new QLabel(TsTimeSteps);
    LblDiscreteStep = new QLabel(QStringLiteral("Discrete Time Step"), TsTimeSteps);
    MEDiscreteStep = NumberField(TsTimeSteps);
    MEDiscreteStep->setMaxLength(5);
    MEDiscreteStep->setText(QStringLiteral("1"));
    LblErrorMult = new QLabel(QStringLiteral("Error Multiplier"), TsTimeSteps);
    MeErrorMult = NumberField(TsTimeSteps);
    MeErrorMult->setText(QStringLiteral("1"));
    LblErrorMult2 =
        new QLabel(QStringLiteral("integer, larger values allow larger errors"), TsTimeSteps);
    grid->addWidget(LblTimeStep, 0, 0);
    grid->addWidget(METimeStep, 0, 1);
    grid->addWidget(LblTimeUnit4, 0, 2);
    grid->addWidget(LblDiscreteStep, 1, 0);
    grid->addWidget(MEDiscreteStep, 1, 1);
    grid->addWidget(LblErrorMult, 2, 0);
    grid->addWidget(MeErrorMult, 2, 1);
    grid->addWidget(LblErrorMult2, 2, 2);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);
    OnExit(METimeStep, &TFmOptions::METimeStepExit);
    OnExit(MEDiscreteStep, &TFmOptions::MEDiscreteStepExit);
    OnExit(MeErrorMult, &TFmOptions::MeErrorMultExit);
}

void TFmOptions::buildSolverTab() {
    auto* grid = new QGridLayout(solverTab);
    grid->setContentsMargins(16, 14, 16, 10);
    grid->setVerticalSpacing(10);
    rk4Radio = new QRadioButton(
        QStringLiteral("&Runge-Kutta with step doubling (the standard integrator)"), solverTab);
    cvodeRadio = new QRadioButton(
        QStringLiteral("C&VODE, a stiff solver for long runs (BDF, Newton iterations)"), solverTab);
    auto* group = new QButtonGroup(solverTab);
    group->addButton(rk4Radio);
    group->addButton(cvodeRadio);
    auto* lblRtol = new QLabel(QStringLiteral("Relative tolerance"), solverTab);
    // 90 px, wider than the default 70, for the 15-digit values updateSolverTab writes.
    rtolEdit = NumberField(solverTab, 90);
    lblRtol->setBuddy(rtolEdit);
    auto* lblAtol = new QLabel(QStringLiteral("Absolute tolerance"), solverTab);
    atolEdit = NumberField(solverTab, 90);
    lblAtol->setBuddy(atolEdit);
    auto* note = new QLabel(
        QStringLiteral("CVODE stores rows at the same times in the same files; the numbers "
                       "differ from the standard integrator's within the tolerances."),
        solverTab);
    note->setWordWrap(true);
    grid->addWidget(rk4Radio, 0, 0, 1, 3);
    grid->addWidget(cvodeRadio, 1, 0, 1, 3);
    grid->addWidget(lblRtol, 2, 0);
    grid->addWidget(rtolEdit, 2, 1);
    grid->addWidget(lblAtol, 3, 0);
    grid->addWidget(atolEdit, 3, 1);
    grid->addWidget(note, 4, 0, 1, 4);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(5, 1);
    for (QRadioButton* rb : {rk4Radio, cvodeRadio})
        connect(rb, &QRadioButton::clicked, this, app.guarded([this] { onSolverClicked(); }));
    OnExit(rtolEdit, &TFmOptions::onRtolEdited);
    OnExit(atolEdit, &TFmOptions::onAtolEdited);
}

void TFmOptions::updateSolverTab() {
    // The tolerances are always shown but can only be edited with CVODE chosen.
    const SolverOptions& so = app.md.options.Solver;
    const bool cvode = so.kind == SolverKind::CVODE;
    (cvode ? cvodeRadio : rk4Radio)->setChecked(true);
    rtolEdit->setText(QStr(FormatGeneral(so.rtol, 15, app.md.numfmt)));
    atolEdit->setText(QStr(FormatGeneral(so.atol, 15, app.md.numfmt)));
    rtolEdit->setEnabled(cvode);
    atolEdit->setEnabled(cvode);
}

void TFmOptions::onSolverClicked() {
    // The kind comes from the radio; the refresh then switches the tolerance fields on or off.
    app.md.options.Solver.kind = cvodeRadio->isChecked() ? SolverKind::CVODE : SolverKind::RK4;
    updateSolverTab();
}

// The core rule gets the text and the tolerance by reference; a non-empty return is the refusal
// shown as a warning. Either way the fields are rewritten from the options, so refused text is
// replaced by the value in force.
void TFmOptions::enterTolerance(QLineEdit* field, double& value) {
    const std::string refused =
        simvane::EnterTolerance(StdStr(field->text()), app.md.numfmt, value);
    if (!refused.empty()) app.prompts.Warn(QStr(refused));
    updateSolverTab();
}

void TFmOptions::onRtolEdited() {
    enterTolerance(rtolEdit, app.md.options.Solver.rtol);
}

void TFmOptions::onAtolEdited() {
    enterTolerance(atolEdit, app.md.options.Solver.atol);
}

// Binds the member rule to focus leaving the field, with WhenLeft given app.
void TFmOptions::OnExit(QLineEdit* field, void (TFmOptions::*rule)()) {
    WhenLeft(app, field, [this, rule] { (this->*rule)(); });
}

void TFmOptions::FormCreate() {
    // With a unit "day", the labels read "day." and "day(s), beginning at day".
    const QString u = QStr(app.md.ModelDef.TimeUnit);
    for (QLabel* l : {LblTimeUnit1, LblTimeUnit2, LblTimeUnit4, LblTimeUnit6})
        l->setText(u + QLatin1Char('.'));
    LblTimeUnit3->setText(u + QStringLiteral("(s), beginning at ") + u);
    // Defaults are set once, when the window is created, not on each showing.
    SetRunOptionDefaults(app.md.options);
}

int TFmOptions::exec() {
    // The tab and every value are set before centring and showing, so the window never appears
    // with stale controls.
    FormShow();
    CenterOn(this, app.FmShellMain);
    return QDialog::exec();
}

void TFmOptions::FormShow() {
    // The menu item that last opened the dialog picks the tab: time steps → Time Steps, special
    // run → Run Options, anything else or none → Output Options.
    const QAction* item = app.FmShellMain->LastItem;
    if (item && item == app.FmShellMain->MITimeSteps)
        PcOptions->setCurrentWidget(TsTimeSteps);
    else if (item && item == app.FmShellMain->MISpecialRun)
        PcOptions->setCurrentWidget(TsRunOptions);
    else
        PcOptions->setCurrentWidget(TsOutputOptions);
    UpdateFmRunOptions();
    TakeInitialRunOptions(app.md.options);
    // A copy of the solver options on show, which BtnCancelClick puts back.
    solverOnShow_ = app.md.options.Solver;
    updateSolverTab();
}

// ---------------------------------------------------------------------------
// Setting a box from code runs its click handler, as the user's click would.

void TFmOptions::SetChecked(QAbstractButton* control, bool checked) {
    // An unchanged box runs no handler. This also stops the recursion: handlers call
    // UpdateFmRunOptions, which calls SetChecked again, and on that pass every box already
    // matches.
    if (control->isChecked() == checked) return;
    control->setChecked(checked);
    // setChecked from code does not emit clicked, so the matching handler is called directly here.
    if (control == RbNormalRun || control == RbSpecialRun)
        RbNormalRunClick();
    else if (control == CbRepeatDrivers)
        CbRepeatDriversClick();
    else if (control == CbResetStates)
        CbResetStatesClick();
    else if (control == CbHoldStatesConstant)
        CbHoldStatesConstantClick();
    else if (control == CbRuntoSS)
        CbRuntoSSClick();
    else if (control == RbOutputIntervals || control == RbOutEndofRunOnly ||
             control == RbOutputIntervalsAnnual)
        RbOutputIntervalsClick();
    else if (control == CbNoOutputFile)
        CbNoOutputFileClick();
    else if (control == CbAppendOutput)
        CbAppendOutputClick();
    else if (control == CbxWriteEvery)
        CbxWriteEveryClick();
}

// ---------------------------------------------------------------------------
// The refresh.

void TFmOptions::UpdateFmRunOptions() {
    // Handlers run by the boxes set here change the options and refresh in
    // turn, so every value is read afresh where it is used.
    TRunOptions& ro = app.md.options.RunOptions;
    const TRunOptions& def = app.md.options.DefaultRunOptions;
    const NumFormat& fmt = app.md.numfmt;
    // Each shown number is formatted with DriverDigits significant digits in the model's number
    // format.
    auto plain = [&](double v) { return QStr(FormatGeneral(v, DriverDigits, fmt)); };
    TFmShellMain* main = app.FmShellMain;

    // Run kind.
    const std::initializer_list<QWidget*> special = {
        CbRepeatDrivers,  CbResetStates, CbHoldStatesConstant, CbRuntoSS,    EdRepeatDriveTime,
        EdResetStateTime, BtnOpenStates, LblSSCriteria,        EdSSCriteria, LblSSTime,
        EdSSTime};
    // A normal run unchecks every special box, each uncheck running its handler so its option
    // becomes false, then disables them; the fields still show the stored values.
    if (ro.NormalRun) {
        SetChecked(RbNormalRun, true);
        SetChecked(CbRepeatDrivers, false);
        SetChecked(CbResetStates, false);
        SetChecked(CbHoldStatesConstant, false);
        SetChecked(CbRuntoSS, false);
        for (QWidget* w : special) w->setEnabled(false);
        EdRepeatDriveTime->setText(plain(ro.RepeatDriveTime));
        EdResetStateTime->setText(plain(ro.ResetStateTime));
        EdSSTime->setText(plain(ro.SSTime));
    } else {
        SetChecked(RbSpecialRun, true);
        for (QWidget* w : special) w->setEnabled(true);
        SetChecked(CbRepeatDrivers, ro.RepeatDrivers);
        // An unchecked option's field shows its default rather than a value that is not in force.
        EdRepeatDriveTime->setText(
            plain(ro.RepeatDrivers ? ro.RepeatDriveTime : def.RepeatDriveTime));
        SetChecked(CbResetStates, ro.ResetStates);
        EdResetStateTime->setText(plain(ro.ResetStates ? ro.ResetStateTime : def.ResetStateTime));
        SetChecked(CbHoldStatesConstant, ro.HoldStatesConstant);
        SetChecked(CbRuntoSS, ro.RunToSS);
        // The criterion is stored as a fraction and shown as a percent: 0.01 shows as 1.
        EdSSCriteria->setText(plain(100 * (ro.RunToSS ? ro.SSCriteria : def.SSCriteria)));
        EdSSTime->setText(plain(ro.RunToSS ? ro.SSTime : def.SSTime));
    }

    // Output kind.
    EdOutputOffset->setText(plain(ro.OutputOffset));
    EdOutputTimeStep->setText(plain(ro.OutputStep));
    EdOutputDayofYear->setText(plain(ro.OutputAnnuallyDay));
    // The menu mark is cleared only in the intervals branch, when step and offset equal their
    // defaults; every later section can only set it.
    if (ro.OutputEORonly) {
        SetChecked(RbOutEndofRunOnly, true);
        EdOutputTimeStep->setEnabled(false);
        EdOutputOffset->setEnabled(false);
        EdOutputDayofYear->setEnabled(false);
        main->SetMenuChecked(main->MIOutOptions, true);
    } else if (!ro.OutputAnnually) {
        SetChecked(RbOutputIntervals, true);
        EdOutputTimeStep->setEnabled(true);
        EdOutputOffset->setEnabled(true);
        EdOutputDayofYear->setEnabled(false);
        main->SetMenuChecked(main->MIOutOptions, !(ro.OutputStep == def.OutputStep &&
                                                   ro.OutputOffset == def.OutputOffset));
    } else {
        SetChecked(RbOutputIntervalsAnnual, true);
        EdOutputDayofYear->setText(plain(ro.OutputAnnuallyDay));
        EdOutputDayofYear->setEnabled(true);
        EdOutputTimeStep->setEnabled(false);
        EdOutputOffset->setEnabled(false);
        main->SetMenuChecked(main->MIOutOptions, true);
    }

    // Append and output file.
    SetChecked(CbAppendOutput, ro.AppendOutputFile);
    if (ro.AppendOutputFile) main->SetMenuChecked(main->MIOutOptions, true);
    SetChecked(CbNoOutputFile, !ro.OutputFile);
    if (!ro.OutputFile) main->SetMenuChecked(main->MIOutOptions, true);

    // Write interval.
    if (ro.WriteEvery != 0) {
        SetChecked(CbxWriteEvery, true);
        main->SetMenuChecked(main->MIOutOptions, true);
        EdWriteEvery->setText(plain(ro.WriteEvery));
    } else {
        SetChecked(CbxWriteEvery, false);
        EdWriteEvery->setText(QStringLiteral("0"));
    }

    // Time steps.
    METimeStep->setText(plain(ro.Time_step));
    MEDiscreteStep->setText(plain(ro.DiscreteStep));
    // The time-steps menu item is marked when either step differs from its default.
    main->SetMenuChecked(main->MITimeSteps,
                         !(ro.Time_step == def.Time_step && ro.DiscreteStep == def.DiscreteStep));
    // The multiplier is shown with QString::number, not the number format, since it is an integer.
    MeErrorMult->setText(QString::number(ro.ErrorMult));
}

// ---------------------------------------------------------------------------
// Buttons.

void TFmOptions::BtnOKClick() {
    // Every edit is already written to the options, so OK only refreshes the main window.
    app.FmShellMain->UpdateFmShellMain();
}

// The run options are restored by the core and the solver options from the copy made on show; then
// both tabs are refreshed.
void TFmOptions::BtnCancelClick() {
    CancelRunOptions(app.md.options);
    app.md.options.Solver = solverOnShow_;
    UpdateFmRunOptions();
    updateSolverTab();
}

// The result is set first, as for OK. The options are restored before the dialog closes, and the
// main window is refreshed after it has closed.
void TFmOptions::reject() {
    setResult(Rejected);
    if (!closingByTitleBar_) app.guard([this] { BtnCancelClick(); });
    QDialog::done(Rejected);
    if (!closingByTitleBar_) app.guard([this] { app.FmShellMain->UpdateFmShellMain(); });
}

// QDialog::closeEvent calls reject, and the flag is what tells reject the close came from the
// title bar.
void TFmOptions::closeEvent(QCloseEvent* event) {
    // The title bar's close button keeps the options as edited and refreshes nothing.
    closingByTitleBar_ = true;
    QDialog::closeEvent(event);
    closingByTitleBar_ = false;
}

void TFmOptions::BtnDefaultsClick() {
    // Answering No leaves the options unchanged, but the refresh still runs.
    if (app.prompts.AskYesNo(
            QStringLiteral(
                "Reset ALL options (Run, Output and Time step options) to the default values?"),
            PromptKind::Warning))
        RestoreDefaultRunOptions(app.md.options);
    UpdateFmRunOptions();
}

// ---------------------------------------------------------------------------
// Boxes and radio buttons.

void TFmOptions::RbNormalRunClick() {
    app.md.options.RunOptions.NormalRun = RbNormalRun->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::CbRepeatDriversClick() {
    TRunOptions& ro = app.md.options.RunOptions;
    ro.RepeatDrivers = CbRepeatDrivers->isChecked();
    UpdateFmRunOptions();
    if (ro.RepeatDrivers) EdRepeatDriveTime->setFocus();
}

void TFmOptions::CbResetStatesClick() {
    ModelData& md = app.md;
    md.options.RunOptions.ResetStates = CbResetStates->isChecked();
    // Unchecking clears the Reset flag of every state, stat[1] through stat[numstate].
    if (!md.options.RunOptions.ResetStates)
        for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].Reset = false;
    UpdateFmRunOptions();
    // Focus is moved after the refresh, once the field has been enabled.
    if (md.options.RunOptions.ResetStates) EdResetStateTime->setFocus();
}

void TFmOptions::CbHoldStatesConstantClick() {
    app.md.options.RunOptions.HoldStatesConstant = CbHoldStatesConstant->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::CbRuntoSSClick() {
    app.md.options.RunOptions.RunToSS = CbRuntoSS->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::RbOutputIntervalsClick() {
    TRunOptions& ro = app.md.options.RunOptions;
    // Two flags describe all three radios: intervals is neither end-of-run nor yearly.
    ro.OutputEORonly = RbOutEndofRunOnly->isChecked();
    ro.OutputAnnually = RbOutputIntervalsAnnual->isChecked();
    UpdateFmRunOptions();
    if (ro.OutputAnnually)
        EdOutputDayofYear->setFocus();
    else if (!ro.OutputEORonly)
        EdOutputTimeStep->setFocus();
}

void TFmOptions::CbNoOutputFileClick() {
    app.md.options.RunOptions.OutputFile = !CbNoOutputFile->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::CbAppendOutputClick() {
    app.md.options.RunOptions.AppendOutputFile = CbAppendOutput->isChecked();
    UpdateFmRunOptions();
}

// The box only moves focus; WriteEvery itself is set by the field's rule when it is left.
void TFmOptions::CbxWriteEveryClick() {
    if (CbxWriteEvery->isChecked()) EdWriteEvery->setFocus();
}

void TFmOptions::BtnOpenStatesClick() {
    app.DataForm->ShowStates();
}

// ---------------------------------------------------------------------------
// The field entry rules: the rule itself is the core's; the window shows what
// it asks for, in the order it asks.

void TFmOptions::Apply(const FieldEntryResult& result, QLineEdit* corrected, const double* value) {
    // A rule that changes what the run depends on clears both run flags, and the main window is
    // refreshed to show it.
    if (result.invalidatesRun) {
        app.md.ReadyToRun = false;
        app.md.RunComplete = false;
        app.FmShellMain->UpdateFmShellMain();
    }
    if (!result.warning.empty()) {
        // The step field shows the value in force, a failed check's corrected
        // value, while the warning explains it.
        if (corrected) corrected->setText(QStr(FormatGeneral(*value, DriverDigits, app.md.numfmt)));
        app.prompts.Warn(QStr(result.warning));
    }
    // A rule can ask for one box to be checked; SetChecked runs that box's handler as a click
    // would.
    switch (result.check) {
        case RunCheckBox::RepeatDrivers:
            SetChecked(CbRepeatDrivers, true);
            break;
        case RunCheckBox::ResetStates:
            SetChecked(CbResetStates, true);
            break;
        case RunCheckBox::RunToSS:
            SetChecked(CbRuntoSS, true);
            break;
        case RunCheckBox::None:
            break;
    }
    // The refresh comes after the box change, and the general error last, once the window shows
    // the corrected state.
    if (result.refresh) UpdateFmRunOptions();
    if (!result.generalError.empty()) app.prompts.Error(QStr(result.generalError));
}

namespace {
std::string Text(const QLineEdit* field) {
    return StdStr(field->text());
}
}  // namespace

void TFmOptions::METimeStepExit() {
    TRunOptions& ro = app.md.options.RunOptions;
    // A warning from the time-step rule corrects the output step field, writing the ro.OutputStep
    // in force into it.
    Apply(EnterTimeStep(Text(METimeStep), ro, EntryContextOf(app.md)), EdOutputTimeStep,
          &ro.OutputStep);
}

void TFmOptions::MEDiscreteStepExit() {
    TRunOptions& ro = app.md.options.RunOptions;
    Apply(EnterDiscreteStep(Text(MEDiscreteStep), ro, EntryContextOf(app.md)), MEDiscreteStep,
          &ro.DiscreteStep);
}

void TFmOptions::EdOutputTimeStepExit() {
    TRunOptions& ro = app.md.options.RunOptions;
    Apply(EnterOutputStep(Text(EdOutputTimeStep), ro, EntryContextOf(app.md)), EdOutputTimeStep,
          &ro.OutputStep);
}

void TFmOptions::EdOutputOffsetExit() {
    // Called without a field or value, so a warning is shown but Apply rewrites no field's text.
    Apply(
        EnterOutputOffset(Text(EdOutputOffset), app.md.options.RunOptions, EntryContextOf(app.md)));
}

void TFmOptions::EdRepeatDriveTimeExit() {
    Apply(EnterRepeatDriveTime(Text(EdRepeatDriveTime), app.md.options.RunOptions));
}

void TFmOptions::EdResetStateTimeExit() {
    Apply(EnterResetStateTime(Text(EdResetStateTime), app.md.options.RunOptions, app.md.numfmt));
}

void TFmOptions::EdSSCriteriaExit() {
    Apply(EnterSSCriteria(Text(EdSSCriteria), app.md.options.RunOptions, app.md.numfmt));
    // When running to steady state, the time field is next after the criterion.
    if (app.md.options.RunOptions.RunToSS) EdSSTime->setFocus();
}

void TFmOptions::EdSSTimeExit() {
    Apply(EnterSSTime(Text(EdSSTime), app.md.options.RunOptions));
}

void TFmOptions::EdWriteEveryExit() {
    Apply(EnterWriteEvery(Text(EdWriteEvery), app.md.options.RunOptions, app.md.numfmt));
}

void TFmOptions::MeErrorMultExit() {
    Apply(EnterErrorMult(Text(MeErrorMult), app.md.options.RunOptions));
}

void TFmOptions::EdOutputDayofYearExit() {
    Apply(
        EnterOutputAnnuallyDay(Text(EdOutputDayofYear), app.md.options.RunOptions, app.md.numfmt));
}
