// Figures: the description's reader and writer round-trip, bad files are
// refused naming what is wrong, and the data drawn is read from kept runs,
// output files, observations and bands files with its titles and units.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bands.h"
#include "figure.h"
#include "modeldata.h"
#include "results.h"
#include "runlibrary.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// Gives each test a freshly initialised ModelData, so the symbols, names and units the tests read
// come from the model's catalogue.
struct Model {
    ModelData md;
    Model() { InitModelData(md); }
    // The column of the results table that a state's symbol names.
    int StateColumn(int state) const { return md.ModelDef.numdrive + state; }
};

// Rows whose state i holds 100 i + the row's time, at times t0, t0 + 1, ...
ResultsStore Rows(ModelData& md, int rows, double t0) {
    ResultsStore results;
    // Layout has to run before any StoreResults call so that the store's columns match md.
    results.Layout(md);
    for (int r = 0; r < rows; ++r) {
        // The states are written into md before each StoreResults call because the row is copied
        // from md.stat. With t0 = 10 and r = 1, state 1 holds 111 and state 2 holds 211.
        for (int i = 1; i <= md.ModelDef.numstate; ++i) md.stat[i].value = 100.0 * i + t0 + r;
        results.StoreResults(md, t0 + r, md.drive, md.stat, md.proc);
    }
    return results;
}

void WriteText(const std::string& fileName, const std::string& text) {
    // Binary mode writes the text byte for byte. The temporary stream is destroyed at the end of
    // the statement, so the file is complete before anything reads it.
    std::ofstream(fileName, std::ios::binary) << text;
}

// Every field away from its default, so a field the writer forgets shows.
Figure EveryField(const ModelData& md) {
    Figure f;
    // The embedded quotes check that the writer escapes strings and the reader restores them.
    f.title = "Forest \"carbon\"";
    f.widthMm = 175;
    f.heightMm = 90.5;
    f.dpi = 600;
    f.fontFamily = "Liberation Serif";
    f.fontSize = 9.5;
    f.rows = 2;
    f.columns = 2;
    f.runs = "../forest.par.runs";
    f.x = {"Year", true};
    FigurePanel p;
    p.title = "a";
    p.y = {"Carbon", true};
    p.y2 = {std::string(), false};
    p.legend = "bottom left";
    p.legendEntries = {"Vegetation C", "x"};
    // This series names a kept run and no file. The series below names a file instead, and gives
    // the state's name rather than its symbol.
    p.series.push_back(
        {md.stat[1].symbol, "Run 2", "", "veg", {"#a0b1c2", "dashdot", 2.5, "diamond", 6}, true});
    p.series.push_back({md.stat[2].name, "", "forest.out", "", {}, false});
    p.observations.push_back(
        {md.stat[1].symbol, "obs.csv", "seen", {"#000000", "dot", 0.5, "cross", 3}, true});
    p.bands.push_back({md.stat[1].symbol, "bands.csv", "b", "#112233", true});
    f.panels.push_back(p);
    FigurePanel q;
    // A driver symbol is accepted where a parameter symbol is refused, as a case in the next test
    // shows.
    q.series.push_back({md.drive[1].symbol, "", "other.out", "", {}, false});
    f.panels.push_back(q);
    return f;
}

TEST(Figure, TheWriterAndTheReaderRoundTrip) {
    const Model m;
    const Figure f = EveryField(m.md);
    const std::string text = WriteFigure(f);
    // Reading the written text must give back every field.
    EXPECT_EQ(ReadFigure(text, m.md), f);
    // Writing what was read must reproduce the text exactly, so the writer's output is stable.
    EXPECT_EQ(WriteFigure(ReadFigure(text, m.md)), text);

    // The defaults: a figure of one series of one file.
    const Figure small = ReadFigure(R"({"panels": [{"series": [{"symbol": ")" +
                                        m.md.stat[1].symbol + R"(", "file": "a.out"}]}]})",
                                    m.md);
    // When the text names no size, the reader fills in 85 mm and 300 dpi.
    EXPECT_EQ(small.widthMm, 85);
    EXPECT_EQ(small.dpi, 300);
    EXPECT_FALSE(small.x.title.has_value());
    EXPECT_EQ(small.panels[0].series[0].style, FigureStyle{});
    EXPECT_EQ(ReadFigure(WriteFigure(small), m.md), small);
}

TEST(Figure, BadFiguresAreRefusedNamingTheField) {
    const Model m;
    const std::string bc = m.md.stat[1].symbol;
    const std::string series = R"({"symbol": ")" + bc + R"(", "file": "a.out"})";
    // Wraps the given keys into a figure of one panel, so each case states only what it breaks.
    const auto panel = [](const std::string& inside) {
        return R"({"panels": [{)" + inside + "}]}";
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // Each message is found as a substring of the error, so a case may give only the telling part
    // of it.
    const Case cases[] = {
        {"{", "figure: not valid JSON"},
        {R"({"colour": 1, "panels": []})", "figure: unknown key \"colour\""},
        {R"({"panels": []})", "figure: panels: needs at least one panel"},
        {panel(R"("series": [{"symbol": ")" + bc + R"(", "file": "a.out", "color": "#000000"}])"),
         "figure: panels[0].series[0]: unknown key \"color\""},
        {panel(R"("series": [{"symbol": "Nope", "file": "a.out"}])"),
         "figure: panels[0].series[0].symbol: unknown variable \"Nope\""},
        {panel(R"("series": [{"symbol": ")" + m.md.stat[1].name + "X" + R"(", "file": "a.out"}])"),
         "unknown variable"},
        {panel(R"("series": [{"symbol": "bc", "file": "a.out"}])"),
         "names and symbols are case-sensitive: \"" + bc + "\""},
        {panel(R"("series": [{"symbol": ")" + m.md.par[1].symbol + R"(", "file": "a.out"}])"),
         "panels[0].series[0].symbol: unknown variable"},
        {panel(R"("series": [{"symbol": ")" + bc + R"("}])"),
         "panels[0].series[0]: needs either a \"run\""},
        {panel(R"("series": [{"symbol": ")" + bc + R"(", "file": "a", "run": "Run 1"}])"),
         "panels[0].series[0]: needs either a \"run\""},
        {panel(R"("series": [{"symbol": ")" + bc + R"(", "run": "Run 1"}])"),
         "panels[0].series[0].run: names a kept run, but the figure names no \"runs\" folder"},
        {panel(R"("series": [{"symbol": ")" + bc + R"(", "file": "a", "colour": "red"}])"),
         "panels[0].series[0].colour: must be a colour written #rrggbb"},
        {panel(R"("series": [{"symbol": ")" + bc + R"(", "file": "a", "line": "wavy"}])"),
         "panels[0].series[0].line: must be \"solid\", \"dash\", \"dot\", \"dashdot\" or \"none\""},
        {panel(R"("series": [{"symbol": ")" + bc + R"(", "file": "a", "axis": "top"}])"),
         "panels[0].series[0].axis: must be \"left\" or \"right\""},
        {panel(R"("legend": {"position": "middle"}, "series": [)" + series + "]"),
         "panels[0].legend.position: must be"},
        {panel(R"("observations": [{"symbol": ")" + bc + R"("}])"),
         "panels[0].observations[0]: needs a \"file\""},
        {panel(R"("title": "empty")"), "panels[0]: draws nothing"},
        {R"({"width_mm": 5, "panels": []})", "figure: width_mm: must be from 20 to 1000"},
        {R"({"dpi": 300.5, "panels": []})", "figure: dpi: must be a whole number from 50 to 2400"},
        {R"({"rows": 1, "columns": 1, "panels": [{"series": [)" + series + "]}, {\"series\": [" +
             series + "]}]}",
         "figure: panels: holds 2 panels, but rows x columns has 1 places"},
        {R"({"font": {"size": "8"}, "panels": []})", "figure: font.size: must be a number"},
    };
    // Any text that is accepted fails the test. Only EFigureError is caught, so an exception of
    // any other type also fails it.
    for (const Case& c : cases) {
        try {
            ReadFigure(c.text, m.md);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EFigureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.text << "\n gave: " << e.what();
        }
    }
}

TEST(Figure, APngHasTheSizeItsMillimetresAndDpiGive) {
    // The size is rounded to the nearest pixel. 175 / 25.4 * 300 = 2066.9 gives 2067, and 25.4 mm
    // is one inch, so 72 dpi gives 72.
    EXPECT_EQ(FigurePixels(85, 300), 1004);   // 85 / 25.4 * 300 = 1003.9
    EXPECT_EQ(FigurePixels(175, 300), 2067);  // 2066.9
    EXPECT_EQ(FigurePixels(25.4, 72), 72);
}

TEST(Figure, TheDataComeFromRunsFilesObservationsAndBands) {
    Model m;
    TempFolder temp;
    const std::string bc = m.md.stat[1].symbol, bn = m.md.stat[2].symbol;
    const std::string bcName = m.md.stat[1].name, bnName = m.md.stat[2].name;

    // Run 1 kept in a run folder, and an output file of other rows.
    RunLibrary library;
    // The run folder is opened by its full path, while the figure names it relatively.
    // ReadFigureData resolves that name against the folder passed to it.
    library.Open(temp.File("forest.par.runs"), m.md);
    RunDescription described;
    // Run 1 holds times 0 to 3, with state 1 at 100 to 103.
    library.Add(described, Rows(m.md, 4, 0));
    // These rows have times 10 to 12, so the file's series cannot be confused with the kept run.
    ResultsStore fileRows = Rows(m.md, 3, 10);
    m.md.OutFilename = temp.File("later.out");
    fileRows.WriteOutputFromMem(m.md);
    // State 1 is seen at 12 with sd 3 and at 11 with no sd. The row at 5 is for another variable,
    // so the observation series drops it.
    WriteText(temp.File("obs.csv"),
              "time,variable,value,sd\n12," + bc + ",150,3\n11," + bc + ",140,\n5," + bn + ",1,\n");
    PredictiveBands bands;
    bands.times = {0, 1};
    bands.variables = {bcName, bnName};
    bands.quantiles = RunMatrix(4, 5);
    // The rows run time by time and, within a time, variable by variable. The second variable
    // therefore sits in rows 1 (time 0) and 3 (time 1), and quantile 2 gives 10 * 1 + 2 = 12 and
    // 10 * 3 + 2 = 32.
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t q = 0; q < 5; ++q) bands.quantiles.Row(r)[q] = 10.0 * r + q;
    // This blanks quantile 0 of the second variable at time 0, which the band's q[0][0] must then
    // show.
    bands.quantiles.Row(1)[0] = std::numeric_limits<double>::quiet_NaN();
    WriteBands(temp.File("bands.csv"), bands);

    Figure f;
    f.runs = "forest.par.runs";
    FigurePanel p;
    p.series.push_back({bc, "Run 1", "", "", {}, false});
    p.series.push_back({bc, "", "later.out", "", {}, false});
    p.observations.push_back({bc, "obs.csv", "", {}, false});
    // Only this entry sets its last field to true, and the panel's second y title names its
    // variable.
    p.bands.push_back({bn, "bands.csv", "", "", true});
    f.panels.push_back(p);

    const FigureData data = ReadFigureData(f, m.md, temp.Path().string());
    ASSERT_EQ(data.panels.size(), 1u);
    const FigurePanelData& d = data.panels[0];
    EXPECT_EQ(data.xTitle, "Time [" + m.md.ModelDef.TimeUnit + "]");
    ASSERT_EQ(d.series.size(), 2u);
    EXPECT_EQ(d.series[0].label, bcName + " \u2014 Run 1");
    // The label uses the output file's name without its extension.
    EXPECT_EQ(d.series[1].label, bcName + " \u2014 later");
    EXPECT_EQ(d.series[0].x, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(d.series[0].y, (std::vector<double>{100, 101, 102, 103}));
    EXPECT_EQ(d.series[1].x, (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(d.series[1].y, (std::vector<double>{110, 111, 112}));
    ASSERT_EQ(d.observations.size(), 1u);
    EXPECT_EQ(d.observations[0].label, bcName + ", observed");
    EXPECT_EQ(d.observations[0].x, (std::vector<double>{11, 12}));  // sorted by time
    // The missing sd is read as 0.
    EXPECT_EQ(d.observations[0].sd, (std::vector<double>{0, 3}));
    ASSERT_EQ(d.bands.size(), 1u);
    EXPECT_EQ(d.bands[0].x, (std::vector<double>{0, 1}));
    EXPECT_TRUE(std::isnan(d.bands[0].q[0][0]));  // no run gave a value there
    EXPECT_EQ(d.bands[0].q[2], (std::vector<double>{12, 32}));
    // Titles with the catalogue's units, each axis for what it shows.
    EXPECT_EQ(d.yTitle, bcName + " [" + m.md.stat[1].units + "]");
    EXPECT_EQ(d.y2Title, bnName + " [" + m.md.stat[2].units + "]");

    // What cannot be found is named with its field.
    struct Case {
        // The cases are captureless lambdas, so each one converts to a plain function pointer.
        void (*change)(Figure&);
        std::string message;
    };
    const Case cases[] = {
        {[](Figure& g) { g.panels[0].series[0].run = "Run 9"; },
         "figure: panels[0].series[0].run: no kept run is named \"Run 9\""},
        {[](Figure& g) { g.panels[0].series[1].file = "gone.out"; },
         "figure: panels[0].series[1].file: \"gone.out\": File not found"},
        {[](Figure& g) { g.panels[0].observations[0].symbol = g.panels[0].bands[0].symbol + "x"; },
         "panels[0].observations[0].symbol: unknown variable"},
        {[](Figure& g) { g.panels[0].bands[0].file = "obs.csv"; },
         "figure: panels[0].bands[0].file: \"obs.csv\": Bands file"},
        {[](Figure& g) { g.runs = "nowhere.runs"; }, "panels[0].series[0].run: the run folder"},
    };
    for (const Case& c : cases) {
        // Each case changes one field of a copy, so the other entries stay valid and the error
        // names only that field.
        Figure g = f;
        c.change(g);
        try {
            ReadFigureData(g, m.md, temp.Path().string());
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const EFigureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace simvane
