// The run options window: three tabs of run, output and time step options,
// every change going straight into the current run options, and a fourth
// with the solver of a run.
#pragma once

#include <QDialog>

#include "runoptions.h"

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class SimvaneApp;

namespace simvane {
struct FieldEntryResult;
}

class TFmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TFmOptions(SimvaneApp& app, QWidget* parent = nullptr);

    QTabWidget* PcOptions = nullptr;
    QWidget* TsRunOptions = nullptr;
    QWidget* TsOutputOptions = nullptr;
    QWidget* TsTimeSteps = nullptr;
    QPushButton* BtnDefaults = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;

    // Run Options tab.
    QRadioButton* RbNormalRun = nullptr;
    QRadioButton* RbSpecialRun = nullptr;
    QCheckBox* CbRepeatDrivers = nullptr;
    QLineEdit* EdRepeatDriveTime = nullptr;
    QLabel* LblTimeUnit2 = nullptr;
    QCheckBox* CbResetStates = nullptr;
    QLineEdit* EdResetStateTime = nullptr;
    QLabel* LblTimeUnit1 = nullptr;
    QPushButton* BtnOpenStates = nullptr;
    QCheckBox* CbHoldStatesConstant = nullptr;
    QCheckBox* CbRuntoSS = nullptr;
    QLabel* LblSSCriteria = nullptr;
    QLineEdit* EdSSCriteria = nullptr;
    QLabel* LblSSTime = nullptr;
    QLineEdit* EdSSTime = nullptr;

    // Output Options tab.
    QGroupBox* PnlOutput = nullptr;
    QRadioButton* RbOutputIntervals = nullptr;
    QLineEdit* EdOutputTimeStep = nullptr;
    QLabel* LblTimeUnit3 = nullptr;
    QLineEdit* EdOutputOffset = nullptr;
    QRadioButton* RbOutEndofRunOnly = nullptr;
    QRadioButton* RbOutputIntervalsAnnual = nullptr;
    QLineEdit* EdOutputDayofYear = nullptr;
    QLabel* LblYearlyCaution = nullptr;
    QCheckBox* CbxWriteEvery = nullptr;
    QLineEdit* EdWriteEvery = nullptr;
    QLabel* LblTimeUnit6 = nullptr;
    QCheckBox* CbNoOutputFile = nullptr;
    QCheckBox* CbAppendOutput = nullptr;

    // Time Steps tab.
    QLabel* LblTimeStep = nullptr;
    QLineEdit* METimeStep = nullptr;
    QLabel* LblTimeUnit4 = nullptr;
    QLabel* LblDiscreteStep = nullptr;
    QLineEdit* MEDiscreteStep = nullptr;
    QLabel* LblErrorMult = nullptr;
    QLineEdit* MeErrorMult = nullptr;
    QLabel* LblErrorMult2 = nullptr;

    // Solver, after the other tabs: the integrator of a run and the
    // stiff solver's tolerances (which apply to it alone).
    QWidget* solverTab = nullptr;
    QRadioButton* rk4Radio = nullptr;
    QRadioButton* cvodeRadio = nullptr;
    QLineEdit* rtolEdit = nullptr;
    QLineEdit* atolEdit = nullptr;

    // The refresh from the current run options; also sets the main window's
    // "Time Steps" and "Output Options ..." check marks.
    void UpdateFmRunOptions();

    // Shows the window modally (tab chosen from the main window's LastItem).
    int exec() override;

    void BtnOKClick();
    void BtnCancelClick();
    void BtnDefaultsClick();
    void RbNormalRunClick();
    void CbRepeatDriversClick();
    void CbResetStatesClick();
    void CbHoldStatesConstantClick();
    void CbRuntoSSClick();
    void RbOutputIntervalsClick();
    void CbNoOutputFileClick();
    void CbAppendOutputClick();
    void CbxWriteEveryClick();
    void BtnOpenStatesClick();

    // The field entry rules, run when a field loses the focus or Enter is pressed.
    void METimeStepExit();
    void MEDiscreteStepExit();
    void EdOutputTimeStepExit();
    void EdOutputOffsetExit();
    void EdRepeatDriveTimeExit();
    void EdResetStateTimeExit();
    void EdSSCriteriaExit();
    void EdSSTimeExit();
    void EdWriteEveryExit();
    void MeErrorMultExit();
    void EdOutputDayofYearExit();
    void onSolverClicked();
    void onRtolEdited();
    void onAtolEdited();

protected:
    void reject() override;                        // Escape and the Cancel button
    void closeEvent(QCloseEvent* event) override;  // the title bar's close button

private:
    void FormCreate();
    void FormShow();
    void BuildRunTab();
    void BuildOutputTab();
    void BuildTimeStepsTab();
    void buildSolverTab();
    void updateSolverTab();
    void enterTolerance(QLineEdit* field, double& value);
    // Wires a field: its rule runs on leaving it and on Enter.
    void OnExit(QLineEdit* field, void (TFmOptions::*rule)());
    // Sets a check box or radio button from code and, when its state changes,
    // runs its click handler as a user's click would.
    void SetChecked(QAbstractButton* control, bool checked);
    // Shows the outcome of a field entry rule. `corrected` is the field of the
    // step that the rule checks and `value` that step: the field shows the
    // value in force before the warning comes up.
    void Apply(const simvane::FieldEntryResult& result, QLineEdit* corrected = nullptr,
               const double* value = nullptr);

    SimvaneApp& app;
    bool closingByTitleBar_ = false;
    simvane::SolverOptions solverOnShow_;  // what Cancel restores
};
