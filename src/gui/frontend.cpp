#include "frontend.h"

#include "application.h"

TFmShellMain::TFmShellMain(SimvaneApp& a, QWidget* parent) : QMainWindow(parent), app(a) {}
TFmShellMain::~TFmShellMain() = default;
FileDialogSpec TFmShellMain::DlgOpenParamSpec() const {
    return {};
}
FileDialogSpec TFmShellMain::DlgSaveParamSpec() const {
    return {};
}
FileDialogSpec TFmShellMain::DlgOpenDriverSpec() const {
    return {};
}
FileDialogSpec TFmShellMain::DlgSaveDriverSpec() const {
    return {};
}
FileDialogSpec TFmShellMain::DlgSaveOutputSpec() const {
    return {};
}
FileDialogSpec TFmShellMain::DlgOpenOutputSpec() const {
    return {};
}
void TFmShellMain::UpdateFmShellMain() {}
void TFmShellMain::ChooseParamFile(bool) {}
void TFmShellMain::ChooseDriver(bool) {}
void TFmShellMain::ChooseOutputFile(bool) {}
void TFmShellMain::MeStartTimeExit() {}
void TFmShellMain::MeStopTimeExit() {}
void TFmShellMain::BtnRunClick() {}
void TFmShellMain::CancelRun() {}
void TFmShellMain::MISaveParamClick() {}
void TFmShellMain::MISaveAsParamClick() {}
void TFmShellMain::MISaveMemOutputClick() {}
void TFmShellMain::MIEditParamClick() {}
void TFmShellMain::MIEditStatesClick() {}
void TFmShellMain::MIEditDrvClick() {}
void TFmShellMain::MIOpenOptionsClick(QAction*) {}
void TFmShellMain::MINormalRunClick() {}
void TFmShellMain::DisplayOutput(QAction*) {}
void TFmShellMain::MIViewOutFileClick() {}
void TFmShellMain::MIAutoChartClick() {}
void TFmShellMain::MIAboutClick() {}
void TFmShellMain::BtnReloadClick() {}
void TFmShellMain::MIExitClick() {}
void TFmShellMain::closeEvent(QCloseEvent* e) {
    QMainWindow::closeEvent(e);
}
