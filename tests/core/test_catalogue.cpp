// The model catalogue and the start-up of the model data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "equations.h"
#include "modeldata.h"

namespace simvane {
namespace {

// Fixture giving each test a fresh ModelData filled by Counts in SetUp, so every test reads the
// catalogue without loading a parameter file or running anything.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override { Counts(md); }
    // Default-constructed, then filled by Counts before each test body runs; the tests only read
    // it.
    ModelData md;
};

// Pins the definition's texts and the four counts; every 1-based loop below over stat, drive, proc
// and par runs up to these counts.
TEST_F(Catalogue, ModelDefinition) {
    const TModelDef& def = md.ModelDef;
    EXPECT_EQ(def.ModelName, "KAPO");
    EXPECT_EQ(def.VersionNumber, "1.0.0");
    EXPECT_EQ(def.TimeUnit, "years");
    EXPECT_EQ(def.ContactPerson, "Vennick");
    EXPECT_EQ(def.ContactAddress1, "Fernholm");
    EXPECT_EQ(def.ContactAddress2, "Ostrel");
    EXPECT_EQ(def.ContactAddress3, "Quarrendon");
    EXPECT_EQ(def.numstate, 17);
    EXPECT_EQ(def.numprocess, 72);
    EXPECT_EQ(def.numdrive, 18);
    EXPECT_EQ(def.numparam, 60);
}

// ParCount(md, p) is a prefix sum that leaves p itself out. For example, ParCount(md, 19) is 1
// because only process 18 (BT, one parameter) lies before 19. ParCount(md, 18) is 0 even though
// process 18 has a parameter. Indices at or below 18, negative ones included, give 0. Indices past
// numprocess stay at the full 60.
TEST_F(Catalogue, ParCountSumsTheParametersOfEarlierModelProcesses) {
    const struct {
        int process, expected;
    } cases[] = {{-3, 0}, {1, 0},   {17, 0},  {18, 0},  {19, 1},  {20, 3},  {21, 3},
                 {25, 9}, {43, 37}, {67, 58}, {72, 60}, {73, 60}, {500, 60}};
    for (const auto& c : cases) EXPECT_EQ(ParCount(md, c.process), c.expected) << c.process;

    // Cross-checks the table itself: the first numstate processes (the state derivatives) carry no
    // parameters, and all counts add up to numparam, so the last slice ends exactly at
    // par[numparam].
    int sum = 0;
    for (int i = 1; i <= md.ModelDef.numprocess; ++i) {
        if (i <= md.ModelDef.numstate) {
            EXPECT_EQ(md.proc[i].parameters, 0) << i;
        }
        sum += md.proc[i].parameters;
    }
    EXPECT_EQ(sum, md.ModelDef.numparam);
}

// Every process's parameters sit in the slice that ParCount gives it.
TEST_F(Catalogue, ParameterSlicesBelongToTheirProcesses) {
    // Each case names a process by symbol and the symbols of the first and last parameters in its
    // slice.
    const struct {
        const char* process;
        const char* first;
        const char* last;
    } cases[] = {{"BT", "qC", "qC"},        {"BA", "BAmax", "gamma"},
                 {"UC", "ScC", "LMA"},      {"PHI", "a", "a"},
                 {"UmN", "alphaN", "CNm"},  {"lambdaC", "epsilonC", "epsilonC"},
                 {"LDOC", "qDOM", "rLDOC"}, {"MI", "aMI", "bMI"}};
    for (const auto& c : cases) {
        // Linear search by symbol; the ASSERT ends the case when the symbol is missing, so proc is
        // never read past numprocess.
        int p = 1;
        while (p <= md.ModelDef.numprocess && md.proc[p].symbol != c.process) ++p;
        ASSERT_LE(p, md.ModelDef.numprocess) << c.process;
        // The slice of process p runs from par[base + 1] to par[base + parameters]. For BT,
        // process 18 with base 0 and one parameter, both ends are par[1], which is qC.
        const int base = ParCount(md, p);
        EXPECT_EQ(md.par[base + 1].symbol, c.first) << c.process;
        EXPECT_EQ(md.par[base + md.proc[p].parameters].symbol, c.last) << c.process;
    }
}

// Byte-for-byte checks of chosen entries, including the spacing inside unit texts such as the two
// spaces in the DOM C:N units.
TEST_F(Catalogue, SelectedEntriesExactly) {
    const struct {
        // A reference into the fixture's arrays, which outlive the test body, so the cases never
        // dangle.
        const Tparamvariable& entry;
        const char *name, *units, *symbol;
    } params[] = {
        {md.drive[1], "Average light", "umol m-2 sec-1", "I"},
        {md.drive[7], "Drive DOM", "g C m-2", "DrDOM"},
        {md.drive[18], "Drive SOM2 C", "g C m-2", "DrD2C"},
        {md.par[1], "Biomass C concentration", "g C g-1 DW", "qC"},
        {md.par[38], "acclimation rate", "year-1", "a"},
        {md.par[44], "Mocrob C:N", "g C g-1 N", "CNm"},
        {md.par[47], "Mocrob C:P", "g C g-1 P", "CPm"},
        {md.par[57], "DOM C:N", "g C  g-1 N", "qDOM"},
        {md.par[60], "quad slope", "yr2 m4 g-2 C", "bMI"},
    };
    for (const auto& c : params) {
        EXPECT_EQ(c.entry.name, c.name);
        EXPECT_EQ(c.entry.units, c.units) << c.name;
        EXPECT_EQ(c.entry.symbol, c.symbol) << c.name;
    }

    // Rows 1 to 17 are state derivatives (numstate is 17) and have no parameters. Rows 18 onward
    // carry their own counts and process types.
    const struct {
        int index;
        const char *name, *units, *symbol;
        int parameters;
        ProcessType ptype;
    } processes[] = {
        {1, "dVegetation Cdt", "g C m-2t-1", "dBCdt", 0, ProcessType::ptGroup1},
        {4, "dEffort Cdt", "fractiont-1", "dVCdt", 0, ProcessType::ptGroup1},
        {17, "dAvailable Pdt", "g P m-2t-1", "dEPdt", 0, ProcessType::ptGroup1},
        {18, "Total biomass", "g DW m-2", "BT", 1, ProcessType::ptGroup1},
        {25, "Plant C Uptake", "g C m-2 year-1", "UC", 5, ProcessType::ptGroup1},
        {29, "Coarse Litter C", "g C m-2 year-1", "CWLC", 4, ProcessType::ptGroup5},
        {43, "Geo mean req", "none", "PHI", 1, ProcessType::ptGroup4},
        {68, "Ps light", "g C m-2 yr-1", "PsI", 0, ProcessType::ptGroup1},
        {72, "Net P min", "g P m-2 yr-1", "NetPmin", 0, ProcessType::ptGroup4},
    };
    for (const auto& c : processes) {
        const Tprocessvariable& p = md.proc[c.index];
        EXPECT_EQ(p.name, c.name) << c.index;
        EXPECT_EQ(p.units, c.units) << c.index;
        EXPECT_EQ(p.symbol, c.symbol) << c.index;
        EXPECT_EQ(p.parameters, c.parameters) << c.index;
        EXPECT_EQ(p.ptype, c.ptype) << c.index;
    }

    EXPECT_EQ(md.stat[4].name, "Effort C");
    EXPECT_EQ(md.stat[4].units, "fraction");
    EXPECT_EQ(md.stat[16].symbol, "EN");
}

// Each derivative process i is built from state i. For example, state 4 "Effort C" in "fraction"
// gives "dEffort Cdt" in "fractiont-1", which matches process 4 in the previous test.
TEST_F(Catalogue, DerivativeTextsFollowTheStates) {
    for (int i = 1; i <= md.ModelDef.numstate; ++i) {
        EXPECT_EQ(md.proc[i].name, "d" + md.stat[i].name + "dt");
        EXPECT_EQ(md.proc[i].units, md.stat[i].units + "t-1");
        EXPECT_EQ(md.proc[i].symbol, "d" + md.stat[i].symbol + "dt");
    }
}

// States, drivers, processes and parameters share one symbol space, compared lower-cased, so "qC"
// and "qc" would collide. Each symbol must also be non-empty.
TEST_F(Catalogue, SymbolsAreUniqueIgnoringCase) {
    std::set<std::string> seen;
    const auto add = [&](const std::string& symbol) {
        std::string key = symbol;
        // Passing each byte as unsigned char keeps std::tolower defined for bytes above 127.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_FALSE(symbol.empty());
        EXPECT_TRUE(seen.insert(key).second) << symbol;
    };
    for (int i = 1; i <= md.ModelDef.numstate; ++i) add(md.stat[i].symbol);
    for (int i = 1; i <= md.ModelDef.numdrive; ++i) add(md.drive[i].symbol);
    for (int i = 1; i <= md.ModelDef.numprocess; ++i) add(md.proc[i].symbol);
    for (int i = 1; i <= md.ModelDef.numparam; ++i) add(md.par[i].symbol);
    // 17 + 18 + 72 + 60 is the sum of the four counts, so every insertion succeeded and no symbol
    // was skipped.
    EXPECT_EQ(seen.size(), 17u + 18u + 72u + 60u);
}

// The arrays have room past each count; the first slot past each must compare equal to a
// default-constructed entry, so Counts writes nothing beyond its counts.
TEST_F(Catalogue, UnusedEntriesStayEmpty) {
    EXPECT_EQ(md.stat[18], Tstatevariable{});
    EXPECT_EQ(md.drive[19], Tparamvariable{});
    EXPECT_EQ(md.proc[73], Tprocessvariable{});
    EXPECT_EQ(md.par[61], Tparamvariable{});
}

// Counts writes only catalogue texts and counts: values and the HoldConstant and Reset flags set
// beforehand survive it.
TEST(CatalogueValues, CountsTouchesNoValueOrFlagAndRepeatsItself) {
    ModelData md;
    md.stat[3].value = 7;
    md.stat[3].HoldConstant = true;
    md.stat[5].Reset = true;
    md.drive[2].value = 8;
    md.par[60].value = 9;
    md.proc[40].value = 10;
    Counts(md);
    EXPECT_EQ(md.stat[3].value, 7);
    EXPECT_TRUE(md.stat[3].HoldConstant);
    EXPECT_TRUE(md.stat[5].Reset);
    EXPECT_EQ(md.drive[2].value, 8);
    EXPECT_EQ(md.par[60].value, 9);
    EXPECT_EQ(md.proc[40].value, 10);

    // A second call on the same object must give what one call gives, with no entries appended or
    // shifted; md, filled once, is the reference.
    ModelData again;
    Counts(again);
    Counts(again);
    EXPECT_EQ(again.ModelDef, md.ModelDef);
    EXPECT_EQ(again.proc[40].name, md.proc[40].name);
    EXPECT_EQ(again.par[60].name, md.par[60].name);
    EXPECT_EQ(again.stat[3].name, md.stat[3].name);
}

// InitModelData fills the catalogue and points both ends of the driver walk at md.drive with times
// 0. It also sets the default run options and copies them into the default and initial option
// sets. It leaves time_start, time_stop and caltime as the caller set them. Parameter values stay
// 0 because no file is read.
TEST(ModelDataStart, FillsCatalogueDriverWalkAndDefaultOptionsButNotTimes) {
    ModelData md;
    md.time_start = 3;
    md.time_stop = 9;
    md.caltime = 3;
    InitModelData(md);

    EXPECT_EQ(md.ModelDef.numparam, 60);
    // last_drive and next_drive compare equal to the array md.drive, so indexing them by driver
    // number reads the drivers directly; index 18 is the last driver.
    EXPECT_EQ(md.walk.last_drive, md.drive);
    EXPECT_EQ(md.walk.next_drive, md.drive);
    EXPECT_EQ(md.walk.last_drive[18].symbol, "DrD2C");
    EXPECT_EQ(md.walk.last_time, 0);
    EXPECT_EQ(md.walk.next_time, 0);

    const TRunOptions& o = md.options.RunOptions;
    EXPECT_TRUE(o.NormalRun);
    EXPECT_EQ(o.Time_step, 1);
    EXPECT_EQ(o.DiscreteStep, 1);
    EXPECT_EQ(o.OutputStep, 1);
    EXPECT_EQ(o.OutputOffset, 0);
    EXPECT_FALSE(o.HoldStatesConstant);
    EXPECT_TRUE(o.OutputFile);
    EXPECT_EQ(o.ErrorMult, 1);
    EXPECT_EQ(o.stepcounter, 1);
    EXPECT_EQ(o.outcounter, 0);
    EXPECT_EQ(md.options.DefaultRunOptions, o);
    EXPECT_EQ(md.options.FIntialRunOptions, o);

    EXPECT_EQ(md.time_start, 3);
    EXPECT_EQ(md.time_stop, 9);
    EXPECT_EQ(md.caltime, 3);
    EXPECT_EQ(md.time, 0);
    for (int i = 1; i <= md.ModelDef.numparam; ++i) EXPECT_EQ(md.par[i].value, 0);
}

}  // namespace
}  // namespace simvane
