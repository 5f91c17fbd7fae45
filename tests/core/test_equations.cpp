// The model equations: Power, Processes and Derivs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "equations.h"
#include "modeldata.h"

namespace simvane {
namespace {

// ---------------------------------------------------------------------------
// Power

TEST(Power, Values) {
    const struct {
        double base, exponent, expected;
    } cases[] = {
        {2, 0, 1},
        {-8, 0, 1},
        {0, 0, 1},
        {0, 0.5, 0},
        {0, 3, 0},
        {-8, 1, -8},
        {-2, 3, -8},
        {2, 10, 1024},
        {2, -2, 0.25},
        {1e200, 1, 1e200},  // no square beyond the last bit, so no false overflow
        {-1, 2147483647, -1},
        {-1, -2147483647, -1},
        {0.5, 2147483648.0, 0},  // beyond the whole-number range: exp underflows, no fault
        // Repeated squaring: 1.1 * (1.1² · 1.1²), which differs from five plain products.
        {1.1, 5, 1.6105100000000006},
        {1.1, -5, 1 / 1.6105100000000006},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Power(c.base, c.exponent), c.expected) << c.base << " ^ " << c.exponent;
    }
    EXPECT_DOUBLE_EQ(Power(4, 0.5), 2);
    EXPECT_DOUBLE_EQ(Power(8, -1.0 / 3), 0.5);
}

template <class E>
void ExpectFault(const std::function<void()>& action, const char* message) {
    try {
        action();
        ADD_FAILURE() << "no fault, expected " << message;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong fault " << typeid(e).name() << ": " << e.what() << ", expected "
                      << message;
    }
}

TEST(Power, Faults) {
    ExpectFault<EInvalidArgument>([] { Power(-8, 0.5); }, "Invalid argument");
    ExpectFault<EInvalidArgument>([] { Power(0, -0.5); }, "Invalid argument");
    ExpectFault<EInvalidArgument>([] { Power(-1, -2147483648.0); }, "Invalid argument");
    ExpectFault<EZeroDivide>([] { Power(0, -2); }, "Division by zero");
    ExpectFault<EOverflow>([] { Power(1e200, 2); }, "Floating point overflow");
    ExpectFault<EOverflow>([] { Power(2, 2147483648.0); }, "Floating point overflow");
}

// Pending flags of the caller's earlier arithmetic do not make a later call fail.
void RaiseAllFlags() {
    volatile double zero = 0, big = 1e308;
    volatile double sink = 1 / zero;
    sink = zero / zero;
    sink = big * 10;
    (void)sink;
}

TEST(Power, IgnoresEarlierFlags) {
    RaiseAllFlags();
    EXPECT_EQ(Power(3, 2), 9);
}

// ---------------------------------------------------------------------------
// Processes and Derivs on a temperate forest.

template <class Table>
int IndexOf(const Table& table, int count, const std::string& symbol) {
    for (int i = 1; i <= count; ++i) {
        if (table[i].symbol == symbol) return i;
    }
    throw std::invalid_argument("no symbol " + symbol);
}

// Helpers are public so that the table-driven cases can reach them.
class Equations : public ::testing::Test {
public:
    // Also called within a test to start a case afresh.
    void SetUp() override {
        md.stat = {};
        md.drive = {};
        md.par = {};
        md.proc = {};
        InitModelData(md);
        const struct {
            const char* symbol;
            double value;
        } params[] = {
            {"qC", 0.5},      {"BAmax", 1000},   {"gamma", 0.3},   {"qNL", 0.02},
            {"qNW", 0.002},   {"qNR", 0.01},     {"qPL", 0.002},   {"qPW", 0.0002},
            {"qPR", 0.001},   {"ScC", 31536000}, {"Pmax", 1.2e-4}, {"E0", 6e-7},
            {"kI", 0.5},      {"LMA", 100},      {"UNmax", 0.1},   {"kN", 1},
            {"UPmax", 0.01},  {"kP", 0.1},       {"rm", 15},       {"CtoW", 0.01},
            {"STr", 0.02},    {"STe", 1e-8},     {"STB", 20000},   {"toL", 0.5},
            {"toW", 0.01},    {"toR", 0.5},      {"LqNL", 0.01},   {"LqNW", 0.001},
            {"LqNR", 0.008},  {"LqPL", 0.001},   {"LqPW", 0.0001}, {"LqPR", 0.0008},
            {"rgr", 0.25},    {"eta", 1},        {"Cg", 1},        {"Ng", 1},
            {"Pg", 1},        {"a", 1},          {"CWto", 0.05},   {"CWCN", 200},
            {"CWCP", 2000},   {"alphaN", 0.01},  {"kmN", 0.5},     {"CNm", 10},
            {"alphaP", 0.01}, {"kmP", 0.05},     {"CPm", 100},     {"PsiC1", 0.1},
            {"rPDOC", 1e-4},  {"PsiN1", 0.05},   {"PsiP1", 0.05},  {"epsilonC", 0.5},
            {"aTII", 0.01},   {"aMII", 0.005},   {"rLNi", 0.1},    {"rLPi", 0.05},
            {"qDOM", 30},     {"rLDOC", 1e-5},   {"aMI", 1},       {"bMI", 1e-8},
        };
        for (const auto& p : params) Par(p.symbol) = p.value;
        const struct {
            const char* symbol;
            double value;
        } states[] = {{"BC", 10000}, {"BN", 60},     {"BP", 6},     {"VC", 0.4},  {"VN", 0.3},
                      {"VP", 0.3},   {"CWDC", 2000}, {"CWDN", 10},  {"CWDP", 1},  {"D1C", 8000},
                      {"D1N", 400},  {"D1P", 40},    {"D2C", 5000}, {"D2N", 500}, {"D2P", 50},
                      {"EN", 1},     {"EP", 0.1}};
        for (const auto& s : states) State(s.symbol) = s.value;
        Drive("I") = 400;
        Drive("Ndep") = 1;
        Drive("Pdep") = 0.05;
        Drive("DOMdep") = 2;
    }

    double& Par(const std::string& s) { return md.par[IndexOf(md.par, 60, s)].value; }
    double& State(const std::string& s) { return md.stat[IndexOf(md.stat, 17, s)].value; }
    double& Drive(const std::string& s) { return md.drive[IndexOf(md.drive, 18, s)].value; }
    double Proc(const std::string& s) const { return md.proc[IndexOf(md.proc, 72, s)].value; }
    Tstatevariable& StateEntry(const std::string& s) { return md.stat[IndexOf(md.stat, 17, s)]; }

    void Evaluate(bool HoldStatesConstant = false, bool CalculateDiscrete = false) {
        Processes(0, 1, md.drive, md.par, md.stat, md.proc, CalculateDiscrete, HoldStatesConstant);
    }

    YValueArray StateVector() const {
        YValueArray y;
        for (int i = 1; i <= NumState; ++i) y[i] = md.stat[i].value;
        return y;
    }

    ModelData md;
};

// Expected values worked out independently of the code for the forest above.
TEST_F(Equations, ForestByHand) {
    Evaluate();
    const struct {
        const char* symbol;
        double expected;
    } cases[] = {{"BT", 20000.0},
                 {"BA", 857.1428571428571},
                 {"BW", 19142.85714285714},
                 {"UC", 3480.5531962600744},
                 {"UN", 12.857142857142858},
                 {"Ra", 754.2857142857142},
                 {"NPP", 2181.0139855794882},
                 {"MI", 0.8788574944800378},
                 {"CWtC", 87.88574944800379}};
    for (const auto& c : cases) {
        EXPECT_NEAR(Proc(c.symbol), c.expected, 1e-12 * std::fabs(c.expected)) << c.symbol;
    }

    // Growth respiration carries single precision.
    const double product = Par("rgr") * Proc("NPP");
    EXPECT_EQ(Proc("Rg"), static_cast<double>(static_cast<float>(product)));
    EXPECT_NE(Proc("Rg"), product);

    EXPECT_EQ(md.proc[1].value, Proc("UC") - Proc("LitC") - Proc("CWLC") - Proc("Ra") - Proc("Rg"));
    EXPECT_EQ(md.proc[11].value, Drive("DOMdep") / Par("qDOM") + Proc("LitN") + Proc("CWtN") +
                                     Proc("UmN") - Proc("TIIN") - Proc("GNmin1") - Proc("LDON"));
    EXPECT_EQ(md.proc[NumProcess + 1].value, 0);  // beyond the model: untouched
}

TEST_F(Equations, DiscreteFlagChangesNothingAndMissingMarkersStay) {
    md.proc[IndexOf(md.proc, 72, "PsI")].value = 5;
    ModelData other;
    InitModelData(other);
    other.par = md.par;
    other.stat = md.stat;
    other.drive = md.drive;
    Evaluate(false, false);
    Processes(0, 1, other.drive, other.par, other.stat, other.proc, true, false);
    EXPECT_EQ(md.proc, other.proc);
    EXPECT_EQ(md.stat, other.stat);
    EXPECT_EQ(Proc("PsI"), -999);
    EXPECT_EQ(Proc("PsC"), -999);
}

TEST_F(Equations, ForcingReplacesStatesAboveZero) {
    const struct {
        const char* driver;
        const char* state;
    } cases[] = {{"DrEN", "EN"},   {"DrEP", "EP"},     {"DrBC", "BC"},   {"DrBN", "BN"},
                 {"DrBP", "BP"},   {"DrCWDC", "CWDC"}, {"DrD1C", "D1C"}, {"DrD1N", "D1N"},
                 {"DrD1P", "D1P"}, {"DrD2C", "D2C"}};
    for (const auto& c : cases) {
        for (const double value : {0.0, -1.0, 3000.0}) {
            SetUp();
            const double before = State(c.state);
            Drive(c.driver) = value;
            Evaluate();
            EXPECT_EQ(State(c.state), value > 0 ? value : before) << c.driver << " " << value;
        }
    }

    SetUp();
    Drive("DrCWDC") = 3000;
    Drive("DrD2C") = 6000;
    Drive("DrBC") = 12000;
    Evaluate();
    EXPECT_EQ(State("CWDN"), 3000 / Par("CWCN"));
    EXPECT_EQ(State("CWDP"), 3000 / Par("CWCP"));
    EXPECT_EQ(State("D2N"), 6000 / Par("CNm"));
    EXPECT_EQ(State("D2P"), 6000 / Par("CPm"));
    EXPECT_EQ(Proc("BT"), 12000 / Par("qC"));
    EXPECT_EQ(Proc("CWtC"), Par("CWto") * Proc("MI") * 3000);
    EXPECT_EQ(md.proc[7].value, Proc("CWLC") - Proc("CWtC"));  // its own derivative too
}

TEST_F(Equations, EffortsAreNormalised) {
    const struct {
        double VC, VN, VP, DrVC;
        double eVC, eVN, eVP;
    } cases[] = {
        {2, 1, 1, 0, 0.5, 0.25, 0.25},
        {-1, 1, 1, 0, 0, 0.5, 0.5},
        {0.1, 1, 1, 2, 0.5, 0.25, 0.25},  // forced before the scaling
    };
    for (const auto& c : cases) {
        SetUp();
        State("VC") = c.VC;
        State("VN") = c.VN;
        State("VP") = c.VP;
        Drive("DrVC") = c.DrVC;
        Evaluate();
        EXPECT_EQ(State("VC"), c.eVC);
        EXPECT_EQ(State("VN"), c.eVN);
        EXPECT_EQ(State("VP"), c.eVP);
    }
}

TEST_F(Equations, NegativePoolsAreZeroedOnlyWhereCorrected) {
    const struct {
        const char* state;
        double expected;
    } cases[] = {{"BC", 0},    {"BN", 0},   {"BP", 0},   {"D1C", 0},   {"D1N", 0},
                 {"D1P", 0},   {"EN", 0},   {"EP", 0},   {"CWDC", -5}, {"CWDN", -5},
                 {"CWDP", -5}, {"D2C", -5}, {"D2N", -5}, {"D2P", -5}};
    for (const auto& c : cases) {
        SetUp();
        State(c.state) = -5;
        Evaluate();
        EXPECT_EQ(State(c.state), c.expected) << c.state;
    }
}

TEST_F(Equations, HoldConstantZeroesExactlyTheFlaggedDerivativesWhenSwitchedOn) {
    State("VC") = 2;
    State("VN") = State("VP") = 1;
    State("BP") = -5;
    const statearray start = md.stat;
    Evaluate(true);
    const processarray free = md.proc;

    const char* heldStates[] = {"BC", "BP", "VC", "D1N", "EP"};
    for (const bool option : {false, true}) {
        md.stat = start;
        for (const char* s : heldStates) StateEntry(s).HoldConstant = true;
        Evaluate(option);
        for (int i = 1; i <= NumState; ++i) {
            const bool held = option && md.stat[i].HoldConstant;
            if (md.stat[i].HoldConstant) {
                EXPECT_NE(free[i].value, 0) << i;
            }
            EXPECT_EQ(md.proc[i].value, held ? 0.0 : free[i].value) << option << " " << i;
        }
        // Held states still take the corrections.
        EXPECT_EQ(State("VC"), 0.5);
        EXPECT_EQ(State("BP"), 0);
    }
}

TEST_F(Equations, NoBiomass) {
    for (const double bc : {0.0, -5.0}) {
        SetUp();
        State("BC") = bc;
        Evaluate();
        for (const char* s : {"BT", "BA", "BW", "UC", "UN", "UP", "Ra", "CWLC", "CWLN", "CWLP",
                              "LitC", "LitN", "LitP", "NPP", "Rg", "ReqC", "ReqN", "ReqP"}) {
            EXPECT_EQ(Proc(s), 0) << s;
        }
        EXPECT_EQ(Proc("aqN"), -999);
        EXPECT_EQ(Proc("aqP"), -999);
        EXPECT_EQ(Proc("qN"), Par("qNL"));
        EXPECT_EQ(Proc("qP"), Par("qPL"));
        for (const char* s : {"PsiC", "PsiN", "PsiP", "PHI"}) EXPECT_EQ(Proc(s), 1) << s;
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(md.proc[i].value, 0) << i;
    }
}

TEST_F(Equations, NoVegetationNutrient) {
    State("BN") = 0;
    State("BP") = 0;
    Evaluate();
    EXPECT_EQ(Proc("ReqN"), Proc("qN") * Proc("BT"));
    EXPECT_EQ(Proc("ReqP"), Proc("qP") * Proc("BT"));
    EXPECT_EQ(Proc("ReqC"), Proc("Ra"));  // base 0 raised to eta / 2
}

TEST_F(Equations, UptakeBelowRespirationHasNoGrowthRespiration) {
    Par("rm") = 100;
    Evaluate();
    EXPECT_LT(Proc("UC"), Proc("Ra"));
    EXPECT_LT(Proc("NPP"), 0);
    EXPECT_EQ(Proc("Rg"), 0);
}

TEST_F(Equations, CarbonUptakeWithoutLightOrLeaves) {
    Drive("I") = 0;
    Evaluate();
    EXPECT_EQ(Proc("UC"), 0);

    SetUp();
    State("VC") = 0;
    Evaluate();
    EXPECT_EQ(Proc("UC"), 0);
}

TEST_F(Equations, SoilEdgeCases) {
    State("D1N") = 0;
    State("D1P") = -1;
    Evaluate();
    const double MI = Proc("MI");
    EXPECT_EQ(Proc("UmN"),
              Par("alphaN") * MI * 1000 * State("D1C") * State("EN") / (State("EN") + Par("kmN")));
    EXPECT_EQ(Proc("UmP"),
              Par("alphaP") * MI * 1000 * State("D1C") * State("EP") / (State("EP") + Par("kmP")));

    // No carbon use and no P use: S = 0, so the microbes retain nothing.
    SetUp();
    State("D1C") = 0;
    Par("PsiP1") = 0;
    Evaluate();
    EXPECT_GT(Proc("M1N"), 0);
    for (const char* s : {"lambdaC", "lambdaN", "lambdaP"}) EXPECT_EQ(Proc(s), 0) << s;
    EXPECT_EQ(Proc("Rh1"), Proc("M1C"));
    EXPECT_EQ(Proc("GNmin1"), Proc("M1N"));
    EXPECT_EQ(Proc("GPmin1"), Proc("M1P"));

    SetUp();
    State("EN") = 0;
    Evaluate();
    EXPECT_EQ(Proc("UmN"), 0);
    EXPECT_EQ(Proc("LNi"), 0);

    // A large uptake turns the moisture index and every soil rate negative.
    SetUp();
    Par("bMI") = 1e-6;
    Evaluate();
    EXPECT_LT(Proc("MI"), 0);
    EXPECT_LT(Proc("CWtC"), 0);
    EXPECT_LT(Proc("TIIC"), 0);
}

// Each fault aborts the evaluation with its own class and leaves both tables as
// they were (BP -5 would have been corrected to 0).
TEST_F(Equations, FaultsAbortBeforeAnythingIsWritten) {
    const struct {
        const char* what;
        std::function<void(Equations&)> set;
        const std::type_info& type;
        const char* message;
        const char* formula;  // the context's first faulting formula
    } cases[] = {
        {"qC 0", [](Equations& t) { t.Par("qC") = 0; }, typeid(EZeroDivide), "Division by zero",
         "BT (total biomass)"},
        {"qDOM 0", [](Equations& t) { t.Par("qDOM") = 0; }, typeid(EZeroDivide), "Division by zero",
         "M1N"},
        {"kI 0", [](Equations& t) { t.Par("kI") = 0; }, typeid(EZeroDivide), "Division by zero",
         "UC"},
        {"1 + rgr 0", [](Equations& t) { t.Par("rgr") = -1; }, typeid(EZeroDivide),
         "Division by zero", "NPP"},
        {"CNm 0", [](Equations& t) { t.Par("CNm") = 0; }, typeid(EZeroDivide), "Division by zero",
         "UmN"},
        {"forced CWD with CWCN 0",
         [](Equations& t) {
             t.Drive("DrCWDC") = 100;
             t.Par("CWCN") = 0;
         },
         typeid(EZeroDivide), "Division by zero", "CWDN (CWD N)"},
        {"efforts 0 / 0", [](Equations& t) { t.State("VC") = t.State("VN") = t.State("VP") = 0; },
         typeid(EInvalidOp), "Invalid floating point operation", "VC (effort C)"},
        {"no light and no leaves",
         [](Equations& t) {
             t.Drive("I") = 0;
             t.State("VC") = 0;
         },
         typeid(EInvalidOp), "Invalid floating point operation", "UC"},
        {"BT overflows",
         [](Equations& t) {
             t.State("BC") = 1e308;
             t.Par("qC") = 0.1;
         },
         typeid(EOverflow), "Floating point overflow", "BT (total biomass)"},
        // An overflow whose infinity ends in a logarithm of 0 raises both flags
        // in one formula; the overflow came first.
        {"the light term overflows into a logarithm of 0", [](Equations& t) { t.Par("kI") = -1e6; },
         typeid(EOverflow), "Floating point overflow", "UC"},
        {"negative base, fractional exponent",
         [](Equations& t) {
             t.Par("qNW") = -1;
             t.Par("eta") = 0.5;
         },
         typeid(EInvalidArgument), "Invalid argument", "ReqN"},
        // The first fault is the one reported, not the weightier class of a later one.
        {"efforts 0 / 0 before BT's division by zero",
         [](Equations& t) {
             t.State("VC") = t.State("VN") = t.State("VP") = 0;
             t.Par("qC") = 0;
         },
         typeid(EInvalidOp), "Invalid floating point operation", "VC (effort C)"},
        {"LitP 0 / 0 before the invalid argument of ReqC",
         [](Equations& t) {
             t.State("BP") = 0;
             t.Par("qPL") = t.Par("qPW") = t.Par("qPR") = 0;
         },
         typeid(EInvalidOp), "Invalid floating point operation", "LitP"},
    };
    for (const auto& c : cases) {
        SetUp();
        Evaluate();
        State("BP") = -5;
        c.set(*this);
        const statearray stat = md.stat;
        const processarray proc = md.proc;
        RaiseAllFlags();  // must not leak into a successful evaluation either
        try {
            Evaluate();
            ADD_FAILURE() << c.what << ": no fault";
        } catch (const Exception& e) {
            EXPECT_EQ(typeid(e), c.type) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), c.message) << c.what;
            EXPECT_EQ(e.Context().rfind(std::string("at model time 0, computing ") + c.formula, 0),
                      0u)
                << c.what << ": " << e.Context();
        }
        EXPECT_EQ(md.stat, stat) << c.what;
        EXPECT_EQ(md.proc, proc) << c.what;
    }
}

// The fast evaluation, which reads the fault flags once at its end, sees
// every fault that the checked one, formula by formula, reports, and the
// fault reported is the first in each formula as it is written: a shortcut
// that needs no operand (a zeroth power) still computes the operand, and one
// formula's later fault of a weightier kind does not replace its first.
TEST_F(Equations, TheFastEvaluationFaultsWhereTheCheckedOneDoesAsWritten) {
    const struct {
        const char* what;
        std::function<void(Equations&)> set;
        const std::type_info& type;
        unsigned flag;        // the fault's flag, which the fast evaluation must see
        const char* context;  // the checked evaluation's first faulting formula
    } cases[] = {
        // Vegetation N over total biomass is 0: qN / aqN divides by zero
        // before the zeroth power makes it 1.
        {"Req exp 0 with a vanishing vegetation N",
         [](Equations& t) {
             t.Par("eta") = 0;
             t.State("BN") = 1e-320;
         },
         typeid(EZeroDivide), fpdetail::DivZero, "ReqN (requirement N)"},
        {"Req exp 0 with a vanishing vegetation P",
         [](Equations& t) {
             t.Par("eta") = 0;
             t.State("BP") = 1e-320;
         },
         typeid(EZeroDivide), fpdetail::DivZero, "ReqP (requirement P)"},
        // M1N = rPDOC MI D1C D1N / qDOM + PsiN1 MI D1N + UmN: the first term
        // divides by zero, the second overflows.
        {"a division by zero before an overflow in one formula",
         [](Equations& t) {
             t.Par("qDOM") = 0;
             t.Par("PsiN1") = 1e308;
         },
         typeid(EZeroDivide), fpdetail::DivZero, "M1N"},
        {"0 / 0 before an overflow in one formula",
         [](Equations& t) {
             t.Par("qDOM") = 0;
             t.Par("rPDOC") = 0;
             t.Par("PsiN1") = 1e308;
         },
         typeid(EInvalidOp), fpdetail::Invalid, "M1N"},
        // The light term overflows, and its infinity ends in a logarithm of 0.
        {"an overflow that leads to a division by zero", [](Equations& t) { t.Par("kI") = -1e6; },
         typeid(EOverflow), fpdetail::Overflow, "UC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.set(*this);
        const ModelEquations eq(md.par, md.stat, false);
        double d[NumDrive];
        double y[NumState];
        for (int i = 0; i < NumDrive; ++i) d[i] = md.drive[i + 1].value;
        for (int i = 0; i < NumState; ++i) y[i] = md.stat[i + 1].value;
        double dydt[NumState];

        // A fractional power of a negative number (or of NaN) is where the
        // fast evaluation cannot go on: it leaves the rest to the checked one.
        FpClear();
        try {
            eq.DerivsUnchecked(d, y, dydt);
            EXPECT_NE(FpFaults(dydt) & c.flag, 0u) << "the fast evaluation sees no such fault";
        } catch (const EInvalidArgument&) {
        }

        const std::string context = std::string("at model time 3, computing ") + c.context;
        for (const bool derivs : {false, true}) {
            try {
                if (derivs)
                    eq.Derivs(d, y, dydt, 3);
                else
                    eq.Processes(md.drive, md.stat, md.proc, 3);
                ADD_FAILURE() << (derivs ? "Derivs" : "Processes") << ": no fault";
            } catch (const Exception& e) {
                EXPECT_EQ(typeid(e), c.type) << e.what();
                EXPECT_EQ(e.Context().rfind(context, 0), 0u) << e.Context();
            }
        }
    }
}

// The context of a fault: the evaluation's time and the first faulting formula
// with its name, for a process, a state and a derivative, in both entry points.
TEST_F(Equations, FaultContextNamesTimeAndFormula) {
    const struct {
        const char* what;
        std::function<void(Equations&)> set;
        const char* context;
    } cases[] = {
        {"kN = -EN", [](Equations& t) { t.Par("kN") = -t.State("EN"); },
         "at model time 189.5, computing UN (plant N uptake)"},
        {"forced SOM2 with CPm 0",
         [](Equations& t) {
             t.Drive("DrD2C") = 100;
             t.Par("CPm") = 0;
         },
         "at model time 189.5, computing D2P (SOM2 P)"},
        // Transfer in and mineralisation out, each finite, sum past the largest double.
        {"SOM2 C's rate overflows",
         [](Equations& t) {
             t.Par("aTII") = 2e304;
             t.Par("aMII") = -1e304;
         },
         "at model time 189.5, computing dD2Cdt (rate of change of SOM2 C)"},
    };
    for (const auto& c : cases) {
        SetUp();
        c.set(*this);
        YValueArray dydt;
        for (const bool derivs : {false, true}) {
            try {
                if (derivs)
                    Derivs(189.5, 189, md.drive, md.par, md.stat, false, StateVector(), dydt);
                else
                    Processes(189.5, 189, md.drive, md.par, md.stat, md.proc, false, false);
                ADD_FAILURE() << c.what << ": no fault";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Context(), c.context) << c.what << (derivs ? " in Derivs" : "");
            }
        }
    }
}

TEST_F(Equations, EarlierFlagsDoNotLeakIn) {
    RaiseAllFlags();
    EXPECT_NO_THROW(Evaluate());
    YValueArray dydt;
    RaiseAllFlags();
    EXPECT_NO_THROW(Derivs(0, 1, md.drive, md.par, md.stat, false, StateVector(), dydt));
}

// Derivs is Processes on a copy of the state table, corrections discarded.
TEST_F(Equations, DerivsEqualsProcessesOnACopy) {
    State("VC") = 2;  // normalised in the copy only
    State("EN") = -1;
    Drive("DrCWDC") = 3000;
    StateEntry("BN").HoldConstant = true;
    StateEntry("D2C").HoldConstant = true;
    for (const bool hold : {false, true}) {
        const statearray stat = md.stat;
        const YValueArray y = StateVector();
        YValueArray dydt;
        dydt[NumState + 1] = 42;
        Derivs(7, 0.5, md.drive, md.par, md.stat, hold, y, dydt);
        EXPECT_EQ(md.stat, stat);
        EXPECT_EQ(dydt[NumState + 1], 42);

        statearray copy = md.stat;
        processarray scratch;
        Processes(7, 0.5, md.drive, md.par, copy, scratch, false, hold);
        for (int i = 1; i <= NumState; ++i) EXPECT_EQ(dydt[i], scratch[i].value) << i;
        EXPECT_EQ(dydt[2] == 0, hold);
    }

    // A failed Derivs leaves its result as it was.
    Par("qC") = 0;
    YValueArray dydt;
    dydt[1] = 5;
    EXPECT_THROW(Derivs(0, 1, md.drive, md.par, md.stat, false, StateVector(), dydt), EZeroDivide);
    EXPECT_EQ(dydt[1], 5);
}

}  // namespace
}  // namespace simvane
