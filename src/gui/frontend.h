// The main window: the three files, the start and stop times, the Run button
// and the menus that open every other window.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>

#include "prompts.h"
#include "runcontrol.h"

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class SimvaneApp;

class TFmShellMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFmShellMain(SimvaneApp& app, QWidget* parent = nullptr);
    ~TFmShellMain() override;

    // Controls.
    QLabel* ParamLabel = nullptr;
    QLineEdit* ParamBox = nullptr;
    QLabel* DriverLabel = nullptr;
    QLineEdit* DriverBox = nullptr;
    QLabel* OutputLabel = nullptr;
    QLineEdit* OutputBox = nullptr;
    QLabel* StartLabel = nullptr;
    QLineEdit* MEStartTime = nullptr;
    QLabel* StopLabel = nullptr;
    QLineEdit* MEStopTime = nullptr;
    QLabel* PresentLabel = nullptr;
    QLineEdit* PresentBox = nullptr;
    QPushButton* BtnRun = nullptr;
    QPushButton* BtnReload = nullptr;
    QPushButton* BtnCloseShell = nullptr;

    // Menu items.
    QAction* MIOpenParam = nullptr;
    QAction* MISaveParam = nullptr;
    QAction* MISaveAsParam = nullptr;
    QAction* MIOpenDriver = nullptr;
    QAction* MIEditDriverFile = nullptr;
    QAction* MIEnterOutput = nullptr;
    QAction* MISaveMemOutput = nullptr;
    QAction* MIExit = nullptr;
    QAction* MIEditParam = nullptr;
    QAction* MIEditStates = nullptr;
    QAction* MIEditDrv = nullptr;
    QAction* MITimeSteps = nullptr;
    QAction* MINormalRun = nullptr;
    QAction* MISpecialRun = nullptr;
    QAction* MIOutOptions = nullptr;
    QAction* MIShowChart = nullptr;
    QAction* MIShowTable = nullptr;
    QAction* MIViewOutFile = nullptr;
    QAction* MIAutoChart = nullptr;
    QAction* MIAbout = nullptr;
    QAction* modelReferenceAction = nullptr;  // Help, after About
    QAction* calibrationAction = nullptr;
    QAction* uncertaintyAction = nullptr;  // Analysis, after Calibration
    QAction* sensitivityAction = nullptr;

    // The current folder: the program's folder at creation, afterwards the
    // folder of the current parameter file; the file dialogs open in it.
    QString CurrentPath;
    // The options menu item that last opened the run options window.
    QAction* LastItem = nullptr;
    // The total residual carried to and from the parameter file.
    double CurrentResid = 0;
    bool RunningInteractive = true;
    // An interactive run is under way (the model data hold its present state).
    bool RunInProgress() const { return running_; }

    // The file dialogs, filled for their next showing.
    FileDialogSpec DlgOpenParamSpec() const;
    FileDialogSpec DlgSaveParamSpec() const;
    FileDialogSpec DlgOpenDriverSpec() const;
    FileDialogSpec DlgSaveDriverSpec() const;
    FileDialogSpec DlgSaveOutputSpec() const;
    FileDialogSpec DlgOpenOutputSpec() const;

    // The refresh: decides whether a run may start.
    void UpdateFmShellMain();

    // Choosing the three files, from the boxes (fromBox) or through the dialogs.
    // Errors of reading or writing a file are thrown to the caller.
    void ChooseParamFile(bool fromBox);
    void ChooseDriver(bool fromBox);
    // False when no name was taken (the dialog cancelled, a folder typed):
    // the name in force stays.
    bool ChooseOutputFile(bool fromBox);

    void MeStartTimeExit();
    void MeStopTimeExit();

    // The interactive run. An EFileError (and any failure to open the driver
    // file) is thrown to the caller; other errors that end the run are shown
    // in the error window.
    void BtnRunClick();
    // The progress window's Cancel, once confirmed.
    void CancelRun();

    // Menu commands.
    void MISaveParamClick();
    void MISaveAsParamClick();
    void MISaveMemOutputClick();
    void MIEditParamClick();
    void MIEditStatesClick();
    void MIEditDrvClick();
    void MIOpenOptionsClick(QAction* item);
    void MINormalRunClick();
    void DisplayOutput(QAction* item);
    void MIViewOutFileClick();
    void MIAutoChartClick();
    void MIAboutClick();
    void BtnReloadClick();
    // Exit (the Close button, Files -> Exit and the title bar's close button).
    void MIExitClick();

    // Checks or unchecks an item of the Options menu. Time Steps, Normal Run
    // and Special Run are one radio group: checking one unchecks the others.
    void SetMenuChecked(QAction* item, bool checked);

signals:
    // The main window has closed: the program ends.
    void Closed();
    // Help → Model Reference, Analysis → Sensitivity..., Analysis → Calibration...
    void modelReferenceRequested();
    void sensitivityRequested();
    void calibrationRequested();
    void uncertaintyRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // What the run reports to the windows.
    class RunView : public simvane::RunObserver {
    public:
        explicit RunView(TFmShellMain& main) : main_(main) {}
        bool RunningInteractive() const override { return main_.RunningInteractive; }
        void RunStarting(const simvane::ModelData& md) override;
        void Progress(std::int64_t position) override;
        void ProcessEvents(simvane::ModelData& md) override;
        void RunEnded(const simvane::ModelData& md, const simvane::ResultsSink& results) override;
        void ErrorMessage(const std::string& text) override;

    private:
        TFmShellMain& main_;
    };

    void FormCreate();
    void BuildControls();
    void BuildMenus();
    // CurrentPath := the folder of the parameter file; made the process's current folder.
    void SetCurrentPathFromParamFile();
    // Asks the exit question; true when the window may close.
    bool MayClose();
    void ShowProgressBar();
    // However a run ended: main and output windows enabled, progress hidden.
    void RestoreAfterRun();
    // A set-up that a run would fail on at once or that would destroy an
    // input: warns and returns true, before anything runs.
    bool RunRefused();

    SimvaneApp& app;
    RunView view_{*this};
    // The Options menu's radio group and the item of it that is marked.
    QActionGroup* radioGroup_ = nullptr;
    QAction* radioMark_ = nullptr;
    QString dlgOpenOutputFolder_;
    bool closeConfirmed_ = false;
    bool running_ = false;
    bool runStarted_ = false;
};
