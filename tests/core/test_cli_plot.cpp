// simvane-cli plot: the example figures drawn without a display, the same
// bytes each time, text kept as text, a PNG of the size asked for; bad input
// refused in the system's words; and no other command loading Qt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "clirunner.h"
#include "figure.h"
#include "modeldata.h"
#include "tempfolder.h"

namespace simvane {
namespace {

// The width and height a PNG's header gives.
std::pair<int, int> PngSize(const std::string& bytes) {
    // Reads four bytes from offset i as one big-endian unsigned value; PNG stores its integers in
    // this byte order.
    const auto at = [&bytes](std::size_t i) {
        return (static_cast<unsigned char>(bytes[i]) << 24) |
               (static_cast<unsigned char>(bytes[i + 1]) << 16) |
               (static_cast<unsigned char>(bytes[i + 2]) << 8) |
               static_cast<unsigned char>(bytes[i + 3]);
    };
    // A PNG signature has "PNG" at bytes 1 to 3, and the height field ends at byte 24. Shorter or
    // non-PNG input gives {0, 0}, which no figure's expected size matches, so the size check fails
    // instead of reading past the end.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    // The 8-byte signature comes first, then the first chunk's 4-byte length and 4-byte type. The
    // header data therefore starts at 16, with the width there and the height at 20.
    return {at(16), at(20)};
}

// Asks the shell whether pdftotext is on the path. Without it, the PDF text check is left out and
// the rest of the test still runs.
bool HavePdfToText() {
    return RunCommand("command -v pdftotext").status == 0;
}

// For each example figure and each format, the render script's drawing and a second CLI drawing
// must match byte for byte. The PNG must then have the figure's pixel size, and the SVG or PDF
// must hold its labels as text.
TEST(CliPlot, TheExampleFiguresAreDrawnStablyWithTheirTextAsText) {
#ifndef SIMVANE_PLOT_BUILT
    GTEST_SKIP() << "built without the desktop program, whose drawing plot uses";
#endif
    TempFolder temp;
    const std::string folder = temp.Path().string();
    // The script gets the folder and the CLI path. The test then expects it to have left each
    // figure's JSON and a first drawing per format in that folder.
    const Outcome made = RunCommand("'" SIMVANE_EXAMPLES "/figures/render.sh' '" + folder + "' '" +
                                    SIMVANE_CLI + "'");
    ASSERT_EQ(made.status, 0) << made.out;

    ModelData md;
    InitModelData(md);
    struct Case {
        const char* figure;
        std::string text;  // a label it must carry as text
    };
    const Case cases[] = {
        {"vegetation-carbon", "Vegetation C, fitted"},
        {"pools", "Nitrogen pools"},
        {"bands", "Prior: median, 50 % and 95 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figure);
        // The figure file supplies the width, height and dpi against which the PNG's size is
        // checked below.
        const Figure figure = ReadFigureFile(temp.File(std::string(c.figure) + ".json"), md);
        for (const char* format : {"pdf", "svg", "png"}) {
            SCOPED_TRACE(format);
            const std::string first = temp.File(std::string(c.figure) + "." + format);
            const std::string again = temp.File(std::string(c.figure) + "-again." + format);
            // Draws the same figure again, under an "-again" name, so that two separate drawings
            // can be compared byte for byte.
            const Outcome o = RunCli("plot '" + temp.File(std::string(c.figure) + ".json") +
                                     "' --out '" + again + "'");
            ASSERT_EQ(o.status, 0) << o.out;
            // A successful plot prints nothing.
            EXPECT_TRUE(o.out.empty()) << o.out;
            const std::string bytes = ReadAll(first);
            ASSERT_FALSE(bytes.empty());
            EXPECT_TRUE(bytes == ReadAll(again)) << "two drawings differ";
            if (std::string(format) == "png") {
                // The expected pixel counts come from the millimetre size and dpi through
                // FigurePixels, the same function for both sides.
                EXPECT_EQ(PngSize(bytes),
                          std::make_pair(FigurePixels(figure.widthMm, figure.dpi),
                                         FigurePixels(figure.heightMm, figure.dpi)));
            } else if (std::string(format) == "svg") {
                // A plain byte search finds the label only if the SVG keeps it as text rather than
                // as drawn outlines.
                EXPECT_NE(bytes.find(c.text), std::string::npos);
                EXPECT_NE(bytes.find("Time [years]"), std::string::npos);
            } else if (HavePdfToText()) {
                const Outcome text = RunCommand("pdftotext -raw '" + first + "' -");
                EXPECT_NE(text.out.find("Time [years]"), std::string::npos) << text.out;
            }
        }
    }
}

TEST(CliPlot, BadInputIsRefusedInTheSystemsWords) {
    TempFolder temp;
    const std::string bad = temp.File("bad.json");
    // This series carries an unknown key "size". The second file differs only by lacking that key,
    // so its first error is the missing data file x.out.
    std::ofstream(bad)
        << R"({"panels": [{"series": [{"symbol": "BC", "file": "x.out", "size": 1}]}]})";
    const std::string missingData = temp.File("missing.json");
    std::ofstream(missingData)
        << R"({"panels": [{"series": [{"symbol": "BC", "file": "x.out"}]}]})";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // A file name as the shell takes it.
    const auto arg = [](const std::string& path) {
        // Wraps the path in single quotes so that a temp path with spaces stays one shell
        // argument.
        std::string quoted = "'";
        quoted += path;
        quoted += '\'';
        return quoted;
    };
    // Status 2 marks usage errors found from the flags alone: a bad --out suffix or no --out at
    // all. Status 1 marks errors met while reading the figure: an unreadable file, an unknown key,
    // or a missing data file.
    const Case cases[] = {
        {arg(bad) + " --out " + arg(temp.File("a.jpg")), 2, "--out must end in .pdf, .svg or .png"},
        {arg(bad), 2, "missing --out"},
        {arg(temp.File("none.json")) + " --out " + arg(temp.File("a.pdf")), 1,
         "figure: " + temp.File("none.json") + ": cannot be read"},
        {arg(bad) + " --out " + arg(temp.File("a.pdf")), 1,
         "figure: panels[0].series[0]: unknown key \"size\""},
        {arg(missingData) + " --out " + arg(temp.File("a.pdf")), 1,
         "figure: panels[0].series[0].file: \"x.out\": File not found"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCli("plot " + c.args);
        EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.out;
        EXPECT_NE(o.out.find(c.message), std::string::npos) << o.out;
    }
    // Only bad.json and missing.json exist, so no refused case left an output file behind.
    EXPECT_EQ(temp.EntryCount(), 2);  // nothing written
}

TEST(CliPlot, OnlyThePlotCommandLoadsQt) {
    // ldd lists the shared libraries the executable is linked against. None of them may be named
    // libQt.
    const Outcome linked = RunCommand("ldd '" SIMVANE_CLI "'");
    ASSERT_EQ(linked.status, 0) << linked.out;
    EXPECT_EQ(linked.out.find("libQt"), std::string::npos) << linked.out;
}

}  // namespace
}  // namespace simvane
