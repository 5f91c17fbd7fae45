// plot: a figure described in JSON drawn to PDF, SVG or PNG without a
// display, through the plot module, which only this command loads.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli_common.h"
#include "figure.h"
#include "modeldata.h"
#include "moduleloader.h"
#include "plotmodule.h"

namespace simvane::cli {

namespace {

// figure is a required positional argument. --out stays optional until Plot demands it.
struct PlotArgs {
    std::string figure;
    std::optional<std::string> out;
};

// Without SIMVANE_PLOT_MODULE this always throws. With it, the named entry point is looked up and
// called, and its module is accepted only if its version equals PlotModuleVersion. On any other
// outcome it throws with a reason in why.
const PlotModule& LoadPlotModule() {
#ifdef SIMVANE_PLOT_MODULE
    std::string why;
    using Entry = const PlotModule* (*)();
    const auto entry = reinterpret_cast<Entry>(
        LoadModuleEntry(SIMVANE_PLOT_MODULE, "simvane_plot_module", false, why));
    const PlotModule* module = entry ? entry() : nullptr;
    if (module && module->version == PlotModuleVersion) return *module;
    // The entry was found but returned no module or a mismatched one. This replaces whatever
    // reason the loader gave.
    if (entry) why = "the plot module does not match this program";
    throw std::runtime_error("Cannot load the plot module (" + why + ")");
#else
    throw std::runtime_error(
        "This simvane-cli was built without the desktop program, which draws figures");
#endif
}

int Plot(const PlotArgs& a) {
    const std::string& out = Need(a.out, "--out");
    // The extension is compared case-sensitively, so an --out ending in ".PDF" is refused.
    const std::string suffix = std::filesystem::path(out).extension().string();
    if (suffix != ".pdf" && suffix != ".svg" && suffix != ".png")
        throw UsageError("--out must end in .pdf, .svg or .png");
    auto md = std::make_unique<ModelData>();
    InitCommandModelData(*md);
    const Figure figure = ReadFigureFile(a.figure, *md);
    // Files the figure names are looked up relative to its folder. For a bare "fig.json" that
    // folder is the empty path.
    const FigureData data =
        ReadFigureData(figure, *md, std::filesystem::path(a.figure).parent_path().string());
    // The module is loaded only after the figure and its data have been read, so errors in them
    // are reported first.
    const PlotModule& module = LoadPlotModule();
    std::string error;
    // render reports failure by returning false with its reason in error.
    if (!module.render(figure, data, out, error)) throw std::runtime_error(error);
    return ExitOk;
}

CommandAction AddPlot(CLI::App& sub) {
    auto a = std::make_shared<PlotArgs>();
    sub.add_option("figure", a->figure, "the figure's description (JSON)")
        ->type_name("FIGURE.json")
        ->required();
    AddValueFlag(sub, "--out", a->out, "FILE", "the figure file: .pdf, .svg or .png");
    sub.footer(
        "Draws the figure that FIGURE.json describes (see docs/figures.md) without a display:\n"
        "its panels, series of kept runs and output files, observations and bands, at its\n"
        "width_mm x height_mm. PDF and SVG keep text as text; a PNG has width_mm / 25.4 x dpi\n"
        "pixels across. Files the figure names are found relative to its folder. The same\n"
        "figure and data give the same bytes.");
    return [a] { return Plot(*a); };
}

const CommandRegistration registration{"plot", "draw a figure described in JSON to PDF, SVG or PNG",
                                       AddPlot};

}  // namespace

}  // namespace simvane::cli
