// The model reference: its entries against the catalogue, the catalogue
// command's CSV, and docs/model.md kept equal to the command's output.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "clirunner.h"
#include "equations.h"
#include "modeldata.h"

namespace simvane {
namespace {

// The cells of one CSV line (quoted cells with doubled quotes).
std::vector<std::string> CsvCells(const std::string& line) {
    // The vector starts with one empty cell, so a line without commas gives one cell and an empty
    // line gives {""}. A quote opens quoting anywhere in a cell. For example, a,"b""c", gives
    // {"a", "b\"c", ""}.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cells.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// Only text that ends in '\n' becomes a line. "a\nb\n" gives {"a","b"}, but "a\nb" gives {"a"}, so
// output without a final newline loses its last row. A '\r' stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Every entry is the catalogue's own symbol, name and units, in table order,
// and says something.
TEST(ModelReference, ListsTheCatalogueInTableOrderWithAMeaningEach) {
    ModelData md;
    Counts(md);
    // The expected list is built in the reference's order: states, then drivers, parameters and
    // processes. Each catalogue array is read from index 1.
    std::vector<CatalogueEntry> expected;
    for (int i = 1; i <= md.ModelDef.numstate; ++i)
        expected.push_back(
            {CatalogueKind::State, md.stat[i].symbol, md.stat[i].name, md.stat[i].units, ""});
    for (int i = 1; i <= md.ModelDef.numdrive; ++i)
        expected.push_back(
            {CatalogueKind::Driver, md.drive[i].symbol, md.drive[i].name, md.drive[i].units, ""});
    for (int i = 1; i <= md.ModelDef.numparam; ++i)
        expected.push_back(
            {CatalogueKind::Parameter, md.par[i].symbol, md.par[i].name, md.par[i].units, ""});
    // Process indices up to numstate are not listed, so the first process entry is proc[numstate +
    // 1].
    for (int i = md.ModelDef.numstate + 1; i <= md.ModelDef.numprocess; ++i)
        expected.push_back(
            {CatalogueKind::Process, md.proc[i].symbol, md.proc[i].name, md.proc[i].units, ""});

    const std::vector<CatalogueEntry> entries = ModelReference();
    ASSERT_EQ(entries.size(), expected.size());
    // The fixed total of 17 states, 18 drivers, 60 parameters and 55 processes is 150 entries. Any
    // change to the catalogue's counts must change this number too.
    ASSERT_EQ(entries.size(), 17u + 18u + 60u + 55u);
    std::set<std::string> meanings;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].symbol);
        EXPECT_EQ(entries[i].kind, expected[i].kind);
        EXPECT_EQ(entries[i].symbol, expected[i].symbol);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].units, expected[i].units);
        // A meaning that held a newline would split its CSV or Markdown row, and the row count
        // checked in CatalogueCsvHasOneRowPerEntry would fail.
        EXPECT_GT(entries[i].meaning.size(), 10u);
        EXPECT_EQ(entries[i].meaning.find('\n'), std::string::npos);
        meanings.insert(entries[i].meaning);
    }
    // Written one by one, not copied down a table.
    EXPECT_EQ(meanings.size(), entries.size());
}

TEST(ModelReference, CatalogueCsvHasOneRowPerEntry) {
    const Outcome o = RunCli("catalogue --format csv");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::vector<std::string> lines = Lines(o.out);
    const std::vector<CatalogueEntry> entries = ModelReference();
    // Expects one header line plus one row per entry, each ended by '\n', since Lines drops
    // unterminated text.
    ASSERT_EQ(lines.size(), entries.size() + 1);
    EXPECT_EQ(lines[0], "kind,symbol,name,units,meaning");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CatalogueEntry& e = entries[i];
        // CsvCells strips the quoting, so any name or meaning that holds a comma or a quote must
        // reach the command's output quoted with doubled quotes.
        const std::vector<std::string> expected = {CatalogueKindText(e.kind), e.symbol, e.name,
                                                   e.units, e.meaning};
        EXPECT_EQ(CsvCells(lines[i + 1]), expected) << lines[i + 1];
    }
}

TEST(ModelReference, CatalogueRefusesAnUnknownFormat) {
    const Outcome o = RunCli("catalogue --format html");
    // Exit status 2 marks a refused option. The error text is looked for in the captured out
    // stream.
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.out.find("--format must be markdown or csv"), std::string::npos) << o.out;
}

// docs/model.md is the command's Markdown; regenerate it with
//   simvane-cli catalogue > docs/model.md
TEST(ModelReference, DocsModelIsTheCataloguesMarkdown) {
    const Outcome o = RunCli("catalogue");
    ASSERT_EQ(o.status, 0) << o.out;
    // The file must equal the command's output byte for byte, trailing newline included.
    EXPECT_EQ(ReadAll(std::string(SIMVANE_DOCS) + "/model.md"), o.out)
        << "docs/model.md is out of date: run simvane-cli catalogue > docs/model.md";
    for (const CatalogueEntry& e : ModelReference())
        EXPECT_NE(o.out.find("| " + e.symbol + " | "), std::string::npos) << e.symbol;
}

}  // namespace
}  // namespace simvane
