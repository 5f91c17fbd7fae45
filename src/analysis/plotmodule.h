// Drawing a figure without a display, as a table of plain functions. A module
// built from the windows' drawing code fills it in (src/gui/plotmodule.cpp);
// `simvane-cli plot` loads that module only when it draws, so no other
// command loads the windows' libraries and each starts as fast as before.
#pragma once

#include <string>

namespace simvane {

struct Figure;
struct FigureData;

inline constexpr int PlotModuleVersion = 1;

struct PlotModule {
    int version;  // PlotModuleVersion
    // Writes the figure to `fileName` (.pdf, .svg or .png); false with the
    // reason in `error` when it could not.
    bool (*render)(const Figure& figure, const FigureData& data, const std::string& fileName,
                   std::string& error);
};

}  // namespace simvane

// The module's one entry point.
extern "C" const simvane::PlotModule* simvane_plot_module();
