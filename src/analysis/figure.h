// Figures for papers: a small JSON description of a chart (its size in
// millimetres and its resolution, its font, a grid of panels sharing the x
// axis, each with series of kept runs or output files, observations and
// predictive bands, and how each is drawn), its reader and writer, and the
// data it draws read from the files it names. The description and the data
// are plain values; the windows and `simvane-cli plot` draw them alike.
//
// The file, key by key (keys not listed here are refused):
//
//   title        text above the panels; none when absent
//   width_mm     width of the figure, 20 to 1000 mm; 85 when absent
//   height_mm    height, 20 to 1000 mm; 70 when absent
//   dpi          resolution of a PNG, 50 to 2400; 300 when absent
//   font         {"family": text, "size": points from 4 to 36}; DejaVu Sans 8
//   rows         panels down, 1 to 6; 1 when absent
//   columns      panels across, 1 to 6; 1 when absent
//   runs         the run folder that kept runs are found in by name
//   x            the shared time axis: {"title": text, "log": true|false}
//   panels       required, 1 to rows x columns of them, filling the grid row
//                by row; each:
//     title        text above the panel
//     y, y2        the left and right axes: {"title": text, "log": bool}
//     legend       {"position": "top right", "top left", "bottom right",
//                  "bottom left" or "none", "entries": [labels shown]}
//     series       [{"symbol", "run" or "file", "label", "colour", "line",
//                  "width", "marker", "marker_size", "axis"}]
//     observations [{"symbol", "file", "label", "colour", "marker",
//                  "marker_size", "axis"}]
//     bands        [{"symbol", "file", "label", "colour", "axis"}]
//
// A symbol is a driver, state or process of the output file, by symbol or
// name. Files are named relative to the figure's folder. A title left out is
// made from what the axis shows, with its units from the catalogue (the name
// and units of one variable, the units alone of several alike); an empty
// colour takes the next of the figure palette.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stypes.h"

namespace simvane {

struct ModelData;
class ResultsStore;

// A refused figure: "figure: <field>: <what is wrong>".
class EFigureError : public Exception {
    using Exception::Exception;
};

inline constexpr const char* FigureLineStyles[] = {"solid", "dash", "dot", "dashdot", "none"};
inline constexpr const char* FigureMarkers[] = {"none",    "circle",   "disc",  "square",
                                                "diamond", "triangle", "cross", "plus"};
inline constexpr const char* FigureLegendPositions[] = {"top right", "top left", "bottom right",
                                                        "bottom left", "none"};

// How a series, observations or a band is drawn.
struct FigureStyle {
    std::string colour;  // "#rrggbb"; empty: the palette's colour for its place
    std::string line = "solid";
    double width = 1;  // points
    std::string marker = "none";
    double markerSize = 4;  // points
    friend bool operator==(const FigureStyle&, const FigureStyle&) = default;
};

// One column of a kept run (by its name) or of an output file.
struct FigureSeries {
    std::string symbol;
    std::string run;
    std::string file;
    std::string label;  // the legend's text; empty: made from the name and the source
    FigureStyle style;
    bool rightAxis = false;
    friend bool operator==(const FigureSeries&, const FigureSeries&) = default;
};

// The observations of one variable in an observations file.
struct FigureObservations {
    std::string symbol;
    std::string file;
    std::string label;
    FigureStyle style{"", "none", 1, "circle", 4};
    bool rightAxis = false;
    friend bool operator==(const FigureObservations&, const FigureObservations&) = default;
};

// The 95 % and 50 % bands and the median of one variable in a bands file.
struct FigureBands {
    std::string symbol;
    std::string file;
    std::string label;
    std::string colour;
    bool rightAxis = false;
    friend bool operator==(const FigureBands&, const FigureBands&) = default;
};

struct FigureAxis {
    std::optional<std::string> title;  // none: made from what the axis shows
    bool log = false;
    friend bool operator==(const FigureAxis&, const FigureAxis&) = default;
};

struct FigurePanel {
    std::string title;
    FigureAxis y;
    FigureAxis y2;
    std::string legend = "top right";
    std::vector<std::string> legendEntries;  // empty: every entry
    std::vector<FigureSeries> series;
    std::vector<FigureObservations> observations;
    std::vector<FigureBands> bands;
    friend bool operator==(const FigurePanel&, const FigurePanel&) = default;
};

struct Figure {
    std::string title;
    double widthMm = 85;
    double heightMm = 70;
    int dpi = 300;
    std::string fontFamily = "DejaVu Sans";
    double fontSize = 8;
    int rows = 1;
    int columns = 1;
    std::string runs;
    FigureAxis x;
    std::vector<FigurePanel> panels;
    friend bool operator==(const Figure&, const Figure&) = default;
};

// Figure presets: a journal's single column (85 mm) and double column (175 mm).
struct FigurePreset {
    const char* name;
    double widthMm;
    double heightMm;
    int dpi;
    double fontSize;
};
inline constexpr FigurePreset FigurePresets[] = {
    {"Journal single column (85 mm)", 85, 65, 300, 8},
    {"Journal double column (175 mm)", 175, 100, 300, 9},
};
void ApplyPreset(Figure& figure, const FigurePreset& preset);

// The pixel size of the figure as a PNG: each side in mm / 25.4 x dpi, rounded.
inline int FigurePixels(double mm, int dpi) {
    return static_cast<int>(std::lround(mm / 25.4 * dpi));
}

// The palette colour for the n-th (0-based) drawing of a panel: told apart by
// readers with any colour vision, and in grey print by their lightness.
inline std::string PaletteColour(std::size_t n) {
    constexpr const char* palette[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                       "#e69f00", "#56b4e9", "#000000", "#f0e442"};
    return palette[n % std::size(palette)];
}

// Reads a figure's text, checking it against the model's columns. Refused
// with EFigureError naming the field (an unknown key, symbol or value).
Figure ReadFigure(const std::string& text, const ModelData& md);
// Reads a figure file (EFigureError "figure: <file>: <why>" when it cannot be read).
Figure ReadFigureFile(const std::string& fileName, const ModelData& md);
// The figure as JSON text that ReadFigure reads back to the same figure.
std::string WriteFigure(const Figure& figure);
// Writes it, replacing the file only once it is complete.
void WriteFigureFile(const std::string& fileName, const Figure& figure);

// ---------------------------------------------------------------------------
// What a figure draws, read from the files it names.

struct FigureCurve {
    std::string label;
    std::vector<double> x, y;
};
struct FigurePoints {
    std::string label;
    std::vector<double> x, y, sd;  // sd 0: no bar
};
struct FigureBand {
    std::string label;
    // The times and the 2.5, 25, 50, 75 and 97.5 % quantiles at each.
    std::vector<double> x;
    std::vector<double> q[5];
};
struct FigurePanelData {
    std::vector<FigureCurve> series;  // in the order of the panel's series
    std::vector<FigurePoints> observations;
    std::vector<FigureBand> bands;
    std::string yTitle, y2Title;  // the titles drawn
};
struct FigureData {
    std::string xTitle;
    std::vector<FigurePanelData> panels;
};

// The rows of a kept run by its name; null when no run has that name.
using RunByName = std::function<std::shared_ptr<const ResultsStore>(const std::string& name)>;
// The runs kept in `folder`, read when first asked for.
RunByName RunsInFolder(std::string folder, const ModelData& md);

// Reads what the figure draws. Files are named relative to `folder`; runs
// come from `runs`, or from the figure's run folder when `runs` is empty. A
// run or a file that cannot be found or read is refused with EFigureError
// naming it and the field.
FigureData ReadFigureData(const Figure& figure, const ModelData& md, const std::string& folder,
                          const RunByName& runs = {});

}  // namespace simvane
