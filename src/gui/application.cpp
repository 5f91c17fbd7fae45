#include "application.h"

#include <QLocale>

#include "aboutbox.h"
#include "frontend.h"
#include "options.h"
#include "progressbar.h"
#include "prompts.h"
#include "trouble.h"

SimvaneApp* SimvaneQApplication::current = nullptr;

SimvaneApp::SimvaneApp(Prompts& p) : prompts(p) {
    simvane::InitModelData(md);
    md.numfmt = SystemNumFormat();
    results.Layout(md);
    FmShellMain = new TFmShellMain(*this);
    FmOptions = new TFmOptions(*this, FmShellMain);
    FmAbout = new TFmAbout(*this, FmShellMain);
    FmTrouble = new TFmTrouble(*this, FmShellMain);
    FmProgress = new TFmProgress(*this, FmShellMain);
}

SimvaneApp::~SimvaneApp() {
    delete FmShellMain;
}

void SimvaneApp::ReportException(const std::exception& e) {
    prompts.Error(QString::fromUtf8(e.what()));
}

void SimvaneApp::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ReportException(e);
    }
}

SimvaneQApplication::SimvaneQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool SimvaneQApplication::notify(QObject* receiver, QEvent* event) {
    return QApplication::notify(receiver, event);
}

simvane::NumFormat SystemNumFormat() {
    return {};
}

int RunSimvane(int argc, char** argv) {
    SimvaneQApplication qapp(argc, argv);
    QtPrompts prompts;
    SimvaneApp app(prompts);
    return qapp.exec();
}
