// The plot module: draws a figure without a display for `simvane-cli plot`,
// which loads it only for that command. It makes its own application on the
// offscreen platform unless a platform is named.
#include "plotmodule.h"

#include <QApplication>
#include <QHashFunctions>
#include <QString>
#include <cstdlib>
#include <exception>
#include <memory>

#include "figuredraw.h"

namespace {

// The command says what went wrong in its own words; Qt's notes about its
// surroundings (a runtime folder not set, fonts) are not for its users.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void StartApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    qInstallMessageHandler(Quiet);
    // A PDF lists its fonts in the order of a hash table: with hashing seeded
    // at random, two drawings of one figure would differ.
    QHashSeed::setDeterministicGlobalSeed();
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "simvane-cli";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: the module is never unloaded.
    static QApplication* const application = new QApplication(argc, argv);
    (void)application;
}

bool Render(const simvane::Figure& figure, const simvane::FigureData& data,
            const std::string& fileName, std::string& error) {
    try {
        StartApplication();
        ExportFigure(figure, data, QString::fromStdString(fileName));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

constexpr simvane::PlotModule Module{simvane::PlotModuleVersion, Render};

}  // namespace

extern "C" __attribute__((visibility("default"))) const simvane::PlotModule* simvane_plot_module() {
    return &Module;
}
