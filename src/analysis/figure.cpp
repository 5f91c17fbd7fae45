/*
 * Turns a figure description written as JSON into a checked Figure, writes a Figure back as JSON,
 * and loads the curves, observation points and bands that a Figure names. ReadFigure parses the
 * text, rejects unknown keys with AllowKeys, and reads each panel through ReadList and ReadPanel,
 * checking every variable symbol against the columns that Columns builds from the model. Each
 * failure is thrown as EFigureError and carries the dotted path of the field, such as
 * "panels[1].series[0].symbol". ReadFigureData walks the panels again, resolving each run through
 * a RunByName function and each file relative to a folder. It also derives each axis title from
 * the variables drawn on it.
 */
#include "figure.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string_view>

#include "bands.h"
#include "comparison.h"
#include "fileio.h"
#include "modeldata.h"
#include "observations.h"
#include "results.h"
#include "runlibrary.h"

namespace simvane {

namespace {

// Keys are written in the figure's own order, as a person would write them.
using Json = nlohmann::ordered_json;

// A figure is a few KB; a larger file is not one.
constexpr std::uintmax_t MaxFigureFileSize = 4 * 1024 * 1024;

// Every error leaves through here as "figure: field: what", or as "figure: what" when the field is
// empty, as for a text that is not JSON at all.
[[noreturn]] void Fail(const std::string& field, const std::string& what) {
    throw EFigureError("figure: " + (field.empty() ? what : field + ": " + what));
}

// Builds the dotted field path used in messages; an empty parent gives the key alone, so a
// top-level field reads "width_mm" and not ".width_mm", while Sub("panels[0]", "y") gives
// "panels[0].y".
std::string Sub(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}
// Item("panels", 2) gives "panels[2]".
std::string Item(const std::string& parent, std::size_t i) {
    return parent + "[" + std::to_string(i) + "]";
}
std::string Quoted(std::string_view s) {
    std::string out = "\"";
    out.append(s);
    out += '"';
    return out;
}

void NeedObject(const Json& v, const std::string& field) {
    if (!v.is_object()) Fail(field, "must be an object");
}

// Checks that the value is an object, then rejects any key outside the list, so a misspelt key
// fails loudly instead of being ignored.
void AllowKeys(const Json& object, const std::string& path,
               std::initializer_list<std::string_view> keys) {
    NeedObject(object, path);
    for (const auto& [key, value] : object.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            Fail(path, "unknown key " + Quoted(key));
}

std::string Text(const Json& v, const std::string& field) {
    if (!v.is_string()) Fail(field, "must be a text");
    return v.get<std::string>();
}
bool Flag(const Json& v, const std::string& field) {
    if (!v.is_boolean()) Fail(field, "must be true or false");
    return v.get<bool>();
}
// Accepts integer and floating JSON numbers alike; NaN and infinity fail the isfinite test, and
// both bounds are inclusive, so a width of 0.05 fails with "must be from 0.1 to 10".
double NumberIn(const Json& v, const std::string& field, double min, double max) {
    if (!v.is_number()) Fail(field, "must be a number");
    const double x = v.get<double>();
    if (!std::isfinite(x) || x < min || x > max) {
        std::ostringstream rule;
        rule << "must be from " << min << " to " << max;
        Fail(field, rule.str());
    }
    return x;
}
// Only JSON integers pass, so 300.0 written with a decimal point is refused; the bounds are
// compared as 64-bit values before narrowing, so a huge number cannot wrap into range.
int WholeIn(const Json& v, const std::string& field, int min, int max) {
    if (!v.is_number_integer() || v.get<std::int64_t>() < min || v.get<std::int64_t>() > max)
        Fail(field,
             "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return static_cast<int>(v.get<std::int64_t>());
}
template <std::size_t N>
std::string OneOf(const Json& v, const std::string& field, const char* const (&choices)[N]) {
    const std::string text = Text(v, field);
    for (const char* c : choices)
        if (text == c) return text;
    std::string list;
    for (std::size_t i = 0; i < N; ++i)
        list += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + Quoted(choices[i]);
    Fail(field, "must be " + list);
}
// An empty text is allowed and means no colour; otherwise exactly '#' and six hex digits. The
// result is lowercased, so "#FF8800" is stored and written back as "#ff8800".
std::string Colour(const Json& v, const std::string& field) {
    const std::string text = Text(v, field);
    const bool ok = text.empty() || (text.size() == 7 && text[0] == '#' &&
                                     std::all_of(text.begin() + 1, text.end(), [](char c) {
                                         return std::isxdigit(static_cast<unsigned char>(c));
                                     }));
    if (!ok) Fail(field, "must be a colour written #rrggbb");
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}
// True only for "right"; any text other than "left" or "right" fails.
bool RightAxis(const Json& v, const std::string& field) {
    static constexpr const char* axes[] = {"left", "right"};
    return OneOf(v, field, axes) == "right";
}

// The columns a figure may draw: drivers, states and model processes.
struct Column {
    // Drivers take columns 1..numdrive, and states and processes follow on from them.
    int index;  // in the results table; 0 is the time
    const std::string* name;
    const std::string* symbol;
    const std::string* units;
};

// Lists drivers, then states, then only the processes numbered above numstate, each at column
// numdrive + i. With numdrive 2, numstate 3 and numprocess 5: drivers at 1 and 2, states at 3 to
// 5, processes 4 and 5 at 6 and 7. The entries point into md, so the list holds only while md is
// unchanged.
std::vector<Column> Columns(const ModelData& md) {
    std::vector<Column> columns;
    const TModelDef& def = md.ModelDef;
    for (int i = 1; i <= def.numdrive; ++i)
        columns.push_back({i, &md.drive[i].name, &md.drive[i].symbol, &md.drive[i].units});
    for (int i = 1; i <= def.numstate; ++i)
        columns.push_back(
            {def.numdrive + i, &md.stat[i].name, &md.stat[i].symbol, &md.stat[i].units});
    for (int i = def.numstate + 1; i <= def.numprocess; ++i)
        columns.push_back(
            {def.numdrive + i, &md.proc[i].name, &md.proc[i].symbol, &md.proc[i].units});
    return columns;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Searches for an exact match on symbol or name, in column order. If none is found, a second,
// case-blind pass adds a hint; "bc" against symbol "BC" gives: unknown variable "bc"; names and
// symbols are case-sensitive: "BC". It throws whenever there is no exact match.
const Column& FindColumn(const std::vector<Column>& columns, const std::string& symbol,
                         const std::string& field) {
    for (const Column& c : columns)
        if (*c.symbol == symbol || *c.name == symbol) return c;
    std::string what = "unknown variable " + Quoted(symbol);
    for (const Column& c : columns) {
        if (Lower(*c.symbol) == Lower(symbol))
            Fail(field, what + msg::CaseHint + Quoted(*c.symbol));
        if (Lower(*c.name) == Lower(symbol)) Fail(field, what + msg::CaseHint + Quoted(*c.name));
    }
    Fail(field, what);
}

// Starts from the given style and overrides only the keys present; unknown keys are left for the
// caller's AllowKeys to catch.
FigureStyle ReadStyle(const Json& v, const std::string& path, FigureStyle style) {
    if (const auto it = v.find("colour"); it != v.end())
        style.colour = Colour(*it, Sub(path, "colour"));
    if (const auto it = v.find("line"); it != v.end())
        style.line = OneOf(*it, Sub(path, "line"), FigureLineStyles);
    if (const auto it = v.find("width"); it != v.end())
        style.width = NumberIn(*it, Sub(path, "width"), 0.1, 10);
    if (const auto it = v.find("marker"); it != v.end())
        style.marker = OneOf(*it, Sub(path, "marker"), FigureMarkers);
    if (const auto it = v.find("marker_size"); it != v.end())
        style.markerSize = NumberIn(*it, Sub(path, "marker_size"), 1, 30);
    return style;
}

// The symbol is checked now so that a bad name fails on reading; the text is kept as written
// (symbol or name) and resolved again by ReadFigureData.
std::string NeedSymbol(const Json& v, const std::string& path, const std::vector<Column>& columns) {
    const auto it = v.find("symbol");
    if (it == v.end()) Fail(path, "needs a \"symbol\"");
    const std::string symbol = Text(*it, Sub(path, "symbol"));
    FindColumn(columns, symbol, Sub(path, "symbol"));
    return symbol;
}

std::string NeedFile(const Json& v, const std::string& path) {
    const auto it = v.find("file");
    if (it == v.end()) Fail(path, "needs a \"file\"");
    const std::string file = Text(*it, Sub(path, "file"));
    if (file.empty()) Fail(Sub(path, "file"), "must name a file");
    return file;
}

// An absent key gives an empty text, and callers treat empty as not set, so an explicit "" reads
// the same as leaving the key out.
std::string OptionalText(const Json& v, const char* key, const std::string& path) {
    const auto it = v.find(key);
    return it == v.end() ? std::string() : Text(*it, Sub(path, key));
}

FigureSeries ReadSeries(const Json& v, const std::string& path,
                        const std::vector<Column>& columns) {
    AllowKeys(v, path,
              {"symbol", "run", "file", "label", "colour", "line", "width", "marker", "marker_size",
               "axis"});
    FigureSeries s;
    s.symbol = NeedSymbol(v, path, columns);
    s.run = OptionalText(v, "run", path);
    s.file = OptionalText(v, "file", path);
    // Exactly one source is allowed: giving both a run and a file fails here, and so does giving
    // neither.
    if (s.run.empty() == s.file.empty())
        Fail(path, "needs either a \"run\" (a kept run's name) or a \"file\" (an output file)");
    s.label = OptionalText(v, "label", path);
    s.style = ReadStyle(v, path, s.style);
    if (const auto it = v.find("axis"); it != v.end())
        s.rightAxis = RightAxis(*it, Sub(path, "axis"));
    return s;
}

FigureObservations ReadObservationsEntry(const Json& v, const std::string& path,
                                         const std::vector<Column>& columns) {
    AllowKeys(
        v, path,
        {"symbol", "file", "label", "colour", "line", "width", "marker", "marker_size", "axis"});
    FigureObservations o;
    o.symbol = NeedSymbol(v, path, columns);
    o.file = NeedFile(v, path);
    o.label = OptionalText(v, "label", path);
    o.style = ReadStyle(v, path, o.style);
    if (const auto it = v.find("axis"); it != v.end())
        o.rightAxis = RightAxis(*it, Sub(path, "axis"));
    return o;
}

// Bands take only a colour, with no line or marker keys.
FigureBands ReadBandsEntry(const Json& v, const std::string& path,
                           const std::vector<Column>& columns) {
    AllowKeys(v, path, {"symbol", "file", "label", "colour", "axis"});
    FigureBands b;
    b.symbol = NeedSymbol(v, path, columns);
    b.file = NeedFile(v, path);
    b.label = OptionalText(v, "label", path);
    if (const auto it = v.find("colour"); it != v.end())
        b.colour = Colour(*it, Sub(path, "colour"));
    if (const auto it = v.find("axis"); it != v.end())
        b.rightAxis = RightAxis(*it, Sub(path, "axis"));
    return b;
}

FigureAxis ReadAxis(const Json& v, const std::string& path) {
    AllowKeys(v, path, {"title", "log"});
    FigureAxis a;
    if (const auto it = v.find("title"); it != v.end()) a.title = Text(*it, Sub(path, "title"));
    if (const auto it = v.find("log"); it != v.end()) a.log = Flag(*it, Sub(path, "log"));
    return a;
}

// A missing key gives an empty list; every element is read with its own path, such as
// "panels[1].series[0]", so errors point at the exact entry.
template <class T, class Read>
std::vector<T> ReadList(const Json& object, const char* key, const std::string& path, Read read) {
    std::vector<T> list;
    const auto it = object.find(key);
    if (it == object.end()) return list;
    const std::string field = Sub(path, key);
    if (!it->is_array()) Fail(field, "must be a list");
    for (std::size_t i = 0; i < it->size(); ++i) list.push_back(read((*it)[i], Item(field, i)));
    return list;
}

FigurePanel ReadPanel(const Json& v, const std::string& path, const std::vector<Column>& columns) {
    AllowKeys(v, path, {"title", "y", "y2", "legend", "series", "observations", "bands"});
    FigurePanel p;
    p.title = OptionalText(v, "title", path);
    if (const auto it = v.find("y"); it != v.end()) p.y = ReadAxis(*it, Sub(path, "y"));
    if (const auto it = v.find("y2"); it != v.end()) p.y2 = ReadAxis(*it, Sub(path, "y2"));
    if (const auto it = v.find("legend"); it != v.end()) {
        const std::string legend = Sub(path, "legend");
        // The legend position and entries are read only when a "legend" object is given; otherwise
        // the panel keeps its defaults.
        AllowKeys(*it, legend, {"position", "entries"});
        if (const auto pos = it->find("position"); pos != it->end())
            p.legend = OneOf(*pos, Sub(legend, "position"), FigureLegendPositions);
        p.legendEntries = ReadList<std::string>(
            *it, "entries", legend,
            [](const Json& e, const std::string& field) { return Text(e, field); });
    }
    // Adapts a reader that also takes the columns into the two-argument form that ReadList calls;
    // the columns are captured by reference, which holds because they are used only within this
    // call.
    const auto with = [&columns](auto read) {
        return [&columns, read](const Json& e, const std::string& field) {
            return read(e, field, columns);
        };
    };
    p.series = ReadList<FigureSeries>(v, "series", path, with(ReadSeries));
    p.observations =
        ReadList<FigureObservations>(v, "observations", path, with(ReadObservationsEntry));
    p.bands = ReadList<FigureBands>(v, "bands", path, with(ReadBandsEntry));
    // A panel must draw at least one thing; an empty or missing list in all three kinds fails.
    if (p.series.empty() && p.observations.empty() && p.bands.empty())
        Fail(path, "draws nothing: give it series, observations or bands");
    return p;
}

// Writes every style field, defaults included, except an empty colour, so a written figure shows
// its full style.
Json StyleJson(const FigureStyle& s) {
    Json j = Json::object();
    if (!s.colour.empty()) j["colour"] = s.colour;
    j["line"] = s.line;
    j["width"] = s.width;
    j["marker"] = s.marker;
    j["marker_size"] = s.markerSize;
    return j;
}

Json AxisJson(const FigureAxis& a) {
    Json j = Json::object();
    if (a.title) j["title"] = *a.title;
    j["log"] = a.log;
    return j;
}

// Copies each key of one object into another, overwriting keys already there.
void Append(Json& to, const Json& from) {
    for (const auto& [key, value] : from.items()) to[key] = value;
}

// The y and y2 axes, the legend and the series list are always written, even when empty;
// observations and bands are written only when there are some. Each entry states its axis as
// "left" or "right".
Json PanelJson(const FigurePanel& p) {
    Json j = Json::object();
    if (!p.title.empty()) j["title"] = p.title;
    j["y"] = AxisJson(p.y);
    j["y2"] = AxisJson(p.y2);
    j["legend"] = {{"position", p.legend}, {"entries", p.legendEntries}};
    Json series = Json::array();
    for (const FigureSeries& s : p.series) {
        Json e = {{"symbol", s.symbol}};
        if (!s.run.empty()) e["run"] = s.run;
        if (!s.file.empty()) e["file"] = s.file;
        if (!s.label.empty()) e["label"] = s.label;
        Append(e, StyleJson(s.style));
        e["axis"] = s.rightAxis ? "right" : "left";
        series.push_back(e);
    }
    j["series"] = series;
    if (!p.observations.empty()) {
        Json list = Json::array();
        for (const FigureObservations& o : p.observations) {
            Json e = {{"symbol", o.symbol}, {"file", o.file}};
            if (!o.label.empty()) e["label"] = o.label;
            Append(e, StyleJson(o.style));
            e["axis"] = o.rightAxis ? "right" : "left";
            list.push_back(e);
        }
        j["observations"] = list;
    }
    if (!p.bands.empty()) {
        Json list = Json::array();
        for (const FigureBands& b : p.bands) {
            Json e = {{"symbol", b.symbol}, {"file", b.file}};
            if (!b.label.empty()) e["label"] = b.label;
            if (!b.colour.empty()) e["colour"] = b.colour;
            e["axis"] = b.rightAxis ? "right" : "left";
            list.push_back(e);
        }
        j["bands"] = list;
    }
    return j;
}

// A relative name is taken inside the folder; an absolute name, or an empty folder, leaves it
// unchanged, so folder "study" and name "runs/a.out" give "study/runs/a.out".
std::filesystem::path Beside(const std::string& folder, const std::string& name) {
    const std::filesystem::path path(name);
    return path.is_absolute() || folder.empty() ? path : std::filesystem::path(folder) / path;
}

}  // namespace

// Copies only the size, resolution and font size; the font family, title, layout and panels stay
// as they were.
void ApplyPreset(Figure& figure, const FigurePreset& preset) {
    figure.widthMm = preset.widthMm;
    figure.heightMm = preset.heightMm;
    figure.dpi = preset.dpi;
    figure.fontSize = preset.fontSize;
}

Figure ReadFigure(const std::string& text, const ModelData& md) {
    Json j;
    try {
        // A parse error becomes an EFigureError with no field path.
        j = Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        Fail("", std::string("not valid JSON: ") + e.what());
    }
    AllowKeys(j, "",
              {"title", "width_mm", "height_mm", "dpi", "font", "rows", "columns", "runs", "x",
               "panels"});
    Figure f;
    f.title = OptionalText(j, "title", "");
    if (const auto it = j.find("width_mm"); it != j.end())
        f.widthMm = NumberIn(*it, "width_mm", 20, 1000);
    if (const auto it = j.find("height_mm"); it != j.end())
        f.heightMm = NumberIn(*it, "height_mm", 20, 1000);
    if (const auto it = j.find("dpi"); it != j.end()) f.dpi = WholeIn(*it, "dpi", 50, 2400);
    if (const auto it = j.find("font"); it != j.end()) {
        AllowKeys(*it, "font", {"family", "size"});
        if (const auto family = it->find("family"); family != it->end()) {
            f.fontFamily = Text(*family, "font.family");
            if (f.fontFamily.empty()) Fail("font.family", "must name a font");
        }
        if (const auto size = it->find("size"); size != it->end())
            f.fontSize = NumberIn(*size, "font.size", 4, 36);
    }
    if (const auto it = j.find("rows"); it != j.end()) f.rows = WholeIn(*it, "rows", 1, 6);
    if (const auto it = j.find("columns"); it != j.end()) f.columns = WholeIn(*it, "columns", 1, 6);
    f.runs = OptionalText(j, "runs", "");
    if (const auto it = j.find("x"); it != j.end()) f.x = ReadAxis(*it, "x");
    // The column list is built once and passed to every panel reader.
    const std::vector<Column> columns = Columns(md);
    f.panels =
        ReadList<FigurePanel>(j, "panels", "", [&columns](const Json& e, const std::string& field) {
            return ReadPanel(e, field, columns);
        });
    // The grid size comes from rows and columns, read above or left at their defaults; rows 2 and
    // columns 3 allow at most 6 panels, and fewer are fine.
    const std::size_t places = static_cast<std::size_t>(f.rows * f.columns);
    if (f.panels.empty()) Fail("panels", "needs at least one panel");
    if (f.panels.size() > places)
        Fail("panels", "holds " + std::to_string(f.panels.size()) +
                           " panels, but rows x columns has " + std::to_string(places) + " places");
    // A series that names a kept run needs the figure-level "runs" folder; this is checked once
    // all panels are read, and the message points at a field such as "panels[0].series[2].run".
    for (std::size_t i = 0; i < f.panels.size(); ++i)
        for (std::size_t k = 0; k < f.panels[i].series.size(); ++k)
            if (!f.panels[i].series[k].run.empty() && f.runs.empty())
                Fail(Sub(Item(Item("panels", i) + ".series", k), "run"),
                     "names a kept run, but the figure names no \"runs\" folder");
    return f;
}

// Checks that the file is a regular file and measures it before reading; a missing file, a folder
// or an unreadable file fails as "cannot be read", and anything over 4 MB is refused before it is
// loaded.
Figure ReadFigureFile(const std::string& fileName, const ModelData& md) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(fileName, ec);
    const std::uintmax_t size = regular ? std::filesystem::file_size(fileName, ec) : 0;
    std::ifstream in(fileName, std::ios::binary);
    if (!regular || ec || !in) Fail(fileName, "cannot be read");
    if (size > MaxFigureFileSize) Fail(fileName, "is too large for a figure");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadFigure(text, md);
}

// Indents by two spaces and ends with a newline.
std::string WriteFigure(const Figure& f) {
    Json j = Json::object();
    if (!f.title.empty()) j["title"] = f.title;
    j["width_mm"] = f.widthMm;
    j["height_mm"] = f.heightMm;
    j["dpi"] = f.dpi;
    j["font"] = {{"family", f.fontFamily}, {"size", f.fontSize}};
    j["rows"] = f.rows;
    j["columns"] = f.columns;
    if (!f.runs.empty()) j["runs"] = f.runs;
    j["x"] = AxisJson(f.x);
    Json panels = Json::array();
    for (const FigurePanel& p : f.panels) panels.push_back(PanelJson(p));
    j["panels"] = panels;
    return j.dump(2) + "\n";
}

// Writes through SafeFileWriter in the order Create, Write, Commit; if WriteFigure or Write
// throws, Commit is never reached.
void WriteFigureFile(const std::string& fileName, const Figure& figure) {
    SafeFileWriter out;
    out.Create(fileName);
    out.Write(WriteFigure(figure));
    out.Commit();
}

// ---------------------------------------------------------------------------
// The data.

RunByName RunsInFolder(std::string folder, const ModelData& md) {
    // The library and the opened flag are shared, so every copy of the returned function uses one
    // library and opens it once. The folder is checked and opened on the first call, not when the
    // function is made, and md is captured by reference, so it must outlive the function.
    auto library = std::make_shared<RunLibrary>();
    auto opened = std::make_shared<bool>(false);
    return [library, opened, folder = std::move(folder),
            &md](const std::string& name) -> std::shared_ptr<const ResultsStore> {
        if (!*opened) {
            if (!std::filesystem::is_directory(folder))
                throw EInOutError("the run folder " + folder + " does not exist");
            library->Open(folder, md);
            *opened = true;
        }
        // Searches the runs by description name, and the first match wins; nullptr means that no
        // run has that name.
        for (const auto& run : library->Runs())
            if (run->description.name == name) return library->Results(run->number, md);
        return nullptr;
    };
}

namespace {

struct Names {
    std::string name;
    std::string units;
};

// "Vegetation C [g C m-2]" for one variable; "g C m-2" for several in the
// same units (the legend names them); "Vegetation C [g C m-2], Available N
// [g N m-2]" for several in different units.
std::string AxisTitle(const std::vector<Names>& shown) {
    // Drops repeats by name, keeping the first units seen for each.
    std::vector<Names> distinct;
    for (const Names& n : shown)
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&n](const Names& d) { return d.name == n.name; }))
            distinct.push_back(n);
    // An axis with nothing drawn on it gets an empty title.
    if (distinct.empty()) return {};
    if (distinct.size() == 1) return distinct.front().name + " [" + distinct.front().units + "]";
    const bool sameUnits = std::all_of(distinct.begin(), distinct.end(), [&](const Names& d) {
        return d.units == distinct.front().units;
    });
    if (sameUnits) return distinct.front().units;
    std::string title;
    for (const Names& d : distinct) {
        if (!title.empty()) title += ", ";
        title += d.name + " [" + d.units + "]";
    }
    return title;
}

std::string SourceName(const FigureSeries& s) {
    // Names a series by its run, or by the stem of its file: "out/base.csv" gives "base".
    return s.run.empty() ? std::filesystem::path(s.file).stem().string() : s.run;
}

}  // namespace

FigureData ReadFigureData(const Figure& figure, const ModelData& md, const std::string& folder,
                          const RunByName& givenRuns) {
    const std::vector<Column> columns = Columns(md);
    // Runs given by the caller take precedence; otherwise the figure's "runs" folder is opened
    // beside folder. With neither, any series naming a run fails below.
    RunByName runs = givenRuns;
    if (!runs && !figure.runs.empty())
        runs = RunsInFolder(Beside(folder, figure.runs).string(), md);
    FigureData data;
    // Without an x title, the default is "Time [unit]", using the model's time unit.
    data.xTitle = figure.x.title.value_or("Time [" + md.ModelDef.TimeUnit + "]");
    for (std::size_t i = 0; i < figure.panels.size(); ++i) {
        const FigurePanel& panel = figure.panels[i];
        const std::string path = Item("panels", i);
        FigurePanelData out;
        std::vector<Names> left, right;
        std::set<std::string> sources;
        // Collects the distinct run and file pairs of the panel, joined with a newline. With one
        // source, a curve is labelled by its variable's name alone; with several, it is labelled
        // "name — source".
        for (const FigureSeries& s : panel.series) sources.insert(s.run + "\n" + s.file);
        for (std::size_t k = 0; k < panel.series.size(); ++k) {
            const FigureSeries& s = panel.series[k];
            const std::string field = Item(Sub(path, "series"), k);
            const Column& c = FindColumn(columns, s.symbol, Sub(field, "symbol"));
            FigureCurve curve;
            curve.label = !s.label.empty()      ? s.label
                          : sources.size() == 1 ? *c.name
                                                : *c.name + " \u2014 " + SourceName(s);
            if (!s.run.empty()) {
                std::shared_ptr<const ResultsStore> rows;
                try {
                    // Errors raised while opening the run folder are reported against this series'
                    // run field.
                    rows = runs ? runs(s.run) : nullptr;
                } catch (const std::exception& e) {
                    Fail(Sub(field, "run"), e.what());
                }
                if (!rows) Fail(Sub(field, "run"), "no kept run is named " + Quoted(s.run));
                // Column 0 holds the times; rows are read from FirstRow up to the row count.
                for (int r = FirstRow; r < rows->RowCount(); ++r) {
                    curve.x.push_back(rows->CellDouble(0, r));
                    curve.y.push_back(rows->CellDouble(c.index, r));
                }
            } else {
                try {
                    // Asks for the one column needed, so the front of values is that column.
                    OutputColumns read =
                        ReadOutputColumns(md, Beside(folder, s.file).string(), {c.index});
                    curve.x = std::move(read.times);
                    curve.y = std::move(read.values.front());
                } catch (const std::exception& e) {
                    Fail(Sub(field, "file"), Quoted(s.file) + ": " + e.what());
                }
            }
            (s.rightAxis ? right : left).push_back({*c.name, *c.units});
            out.series.push_back(std::move(curve));
        }
        for (std::size_t k = 0; k < panel.observations.size(); ++k) {
            const FigureObservations& o = panel.observations[k];
            const std::string field = Item(Sub(path, "observations"), k);
            const Column& c = FindColumn(columns, o.symbol, Sub(field, "symbol"));
            ObservationSet set;
            try {
                set = ReadObservationsFile(md, Beside(folder, o.file).string());
            } catch (const std::exception& e) {
                Fail(Sub(field, "file"), Quoted(o.file) + ": " + e.what());
            }
            FigurePoints points;
            points.label = o.label.empty() ? *c.name + ", observed" : o.label;
            std::vector<Observation> chosen;
            // Keeps only the points whose variable maps to this column; each point's variable
            // indexes the set's variables list.
            for (const Observation& p : set.points)
                if (set.variables[static_cast<std::size_t>(p.variable)].column == c.index)
                    chosen.push_back(p);
            if (chosen.empty())
                Fail(Sub(field, "file"),
                     Quoted(o.file) + " holds no observations of " + Quoted(o.symbol));
            // A stable sort keeps the file's order among points with equal times.
            std::stable_sort(
                chosen.begin(), chosen.end(),
                [](const Observation& a, const Observation& b) { return a.time < b.time; });
            for (const Observation& p : chosen) {
                points.x.push_back(p.time);
                points.y.push_back(p.value);
                points.sd.push_back(p.sd);
            }
            (o.rightAxis ? right : left).push_back({*c.name, *c.units});
            out.observations.push_back(std::move(points));
        }
        for (std::size_t k = 0; k < panel.bands.size(); ++k) {
            const FigureBands& b = panel.bands[k];
            const std::string field = Item(Sub(path, "bands"), k);
            const Column& c = FindColumn(columns, b.symbol, Sub(field, "symbol"));
            FigureBand band;
            band.label = b.label.empty() ? *c.name + ", median and 50 %, 95 % bands" : b.label;
            try {
                // The bands file is searched by the variable's name, not its symbol.
                VariableBands read = ReadBands(Beside(folder, b.file).string(), *c.name);
                band.x = std::move(read.times);
                // Each row of quantiles holds five values for one time; they are turned into five
                // series, band.q[0] to band.q[4], each aligned with band.x.
                for (std::size_t q = 0; q < 5; ++q)
                    for (const auto& row : read.quantiles) band.q[q].push_back(row[q]);
            } catch (const std::exception& e) {
                Fail(Sub(field, "file"), Quoted(b.file) + ": " + e.what());
            }
            (b.rightAxis ? right : left).push_back({*c.name, *c.units});
            out.bands.push_back(std::move(band));
        }
        // A title given in the figure wins, even an empty one; otherwise it is derived from the
        // variables drawn on that side.
        out.yTitle = panel.y.title.value_or(AxisTitle(left));
        out.y2Title = panel.y2.title.value_or(AxisTitle(right));
        data.panels.push_back(std::move(out));
    }
    return data;
}

}  // namespace simvane
