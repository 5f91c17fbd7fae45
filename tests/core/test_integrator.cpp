#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "integrator.h"
#include "stypes.h"

namespace simvane {
namespace {

// A system given by a derivative function of the model time and the state.
// Its driver 1 holds the driver time the table was set for, so every
// evaluation shows which drivers it received; every request is recorded.
class TestSystem : public DerivativeSystem {
public:
    using Rhs = std::function<void(double t, const YValueArray& y, YValueArray& dydt)>;
    struct Evaluation {
        double t;
        double drt;
        double driver;
    };

    explicit TestSystem(Rhs rhs) : rhs_(std::move(rhs)) {}

    void Derivs(double t, double drt, const drivearray& tdrive, const YValueArray& y,
                YValueArray& dydt) override {
        evaluations.push_back({t, drt, tdrive[1].value});
        rhs_(t, y, dydt);
    }
    void DriversAt(double drt, drivearray& table) override {
        driverRequests.push_back(drt);
        table[1].value = drt;
    }
    std::string StateName(int index) const override {
        const char* names[] = {"Alpha", "Beta", "Gamma"};
        return names[index - 1];
    }

    std::vector<Evaluation> evaluations;
    std::vector<double> driverRequests;

private:
    Rhs rhs_;
};

void Decay(double, const YValueArray& y, YValueArray& dydt) {
    dydt[1] = -y[1];
}

YValueArray Vector(std::initializer_list<double> values) {
    YValueArray y;
    int i = 1;
    for (double v : values) y[i++] = v;
    return y;
}

TEST(RungeKutta4, OneStepMatchesTheFourthOrderPolynomial) {
    TestSystem sys(Decay);
    drivearray drive;
    drive[1].value = 7;
    const double h = 0.1;
    YValueArray y = Vector({1});
    YValueArray dydx = Vector({-1});

    RungeKutta4(sys, y, dydx, 1, 2.0, h, 7, y, drive);  // the result may replace the input

    const double expected = 1 - h + h * h / 2 - h * h * h / 6 + h * h * h * h / 24;
    EXPECT_NEAR(y[1], expected, 1e-15);
    // Three evaluations, at the midpoint twice and the end; all with the
    // drivers and driver time given.
    ASSERT_EQ(sys.evaluations.size(), 3u);
    const double times[] = {2.05, 2.05, 2.1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(sys.evaluations[k].t, times[k]);
        EXPECT_EQ(sys.evaluations[k].drt, 7);
        EXPECT_EQ(sys.evaluations[k].driver, 7);
    }
    EXPECT_TRUE(sys.driverRequests.empty());
}

TEST(RungeKutta4, CombinesTheStagesInTheDocumentedOrder) {
    // k1 + k4 first, then twice k2 + k3: the big terms cancel before the small
    // ones are added. Summed from k1 to k4 instead, the result would be 4.
    const double k[] = {0.75, 0.75, -1e16};
    int call = 0;
    TestSystem sys([&](double, const YValueArray&, YValueArray& dydt) { dydt[1] = k[call++]; });
    drivearray drive;
    YValueArray yout;
    RungeKutta4(sys, Vector({0}), Vector({1e16}), 1, 0, 6, 0, yout, drive);
    EXPECT_EQ(yout[1], 3);
}

TEST(RungeKutta4, OverflowInItsOwnArithmeticRaises) {
    TestSystem sys([](double, const YValueArray&, YValueArray& dydt) { dydt[1] = 0; });
    drivearray drive;
    YValueArray yout;
    EXPECT_THROW(RungeKutta4(sys, Vector({1e308}), Vector({1e308}), 1, 0, 10, 0, yout, drive),
                 EOverflow);
}

// dy/dt = 4 from t = 3 on, 0 before: from 0 with a trial step of 3 the two
// half steps give 1 and the full step 2, an error of exactly 1.
void StepAtThree(double t, const YValueArray&, YValueArray& dydt) {
    dydt[1] = t < 3 ? 0 : 4;
}

TEST(RKQualityControl, ScaledErrorOfOneIsAcceptedAndAboveOneRejected) {
    struct Case {
        double eps;
        double stepDid;
        double stepNext;
        double y;
    };
    const double shrunk = Safety * 3 * std::pow(2.0, PShrink);
    const Case cases[] = {
        // errmax 1/1: accepted, extrapolated by FCor.
        {1.0, 3, Safety * 3 * std::pow(1.0, PGrow), 1 - FCor},
        // errmax 1/0.5 = 2: rejected; the shrunk step ends before t = 3, so
        // the retry has no error and the next step is four times as large.
        {0.5, shrunk, 4 * shrunk, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eps);
        TestSystem sys(StepAtThree);
        drivearray drive;
        YValueArray y = Vector({0});
        YValueArray dydx = Vector({0});
        double x = 0;
        double stepDid = 0;
        double stepNext = 0;
        int index = 0;
        RKQualityControl(sys, y, dydx, 1, x, 0, 3, c.eps, Vector({1}), stepDid, stepNext, drive,
                         index);
        EXPECT_EQ(stepDid, c.stepDid);
        EXPECT_EQ(x, c.stepDid);
        EXPECT_DOUBLE_EQ(stepNext, c.stepNext);
        EXPECT_DOUBLE_EQ(y[1], c.y);
    }
}

struct Outcome {
    YValueArray y;
    double stepGuess;
    int numOK = -1;
    int numBad = -1;
};

Outcome Integrate(TestSystem& sys, YValueArray y, double x1, double x2, double stepGuess,
                  double dr = 0, int errorMult = 1, int n = 1, double stepMin = 1e-6) {
    drivearray drive;
    Outcome run{y, stepGuess};
    ODEIntegrator(sys, run.y, n, x1, x2, dr, 1e-4, run.stepGuess, stepMin, run.numOK, run.numBad,
                  drive, errorMult);
    return run;
}

TEST(ODEIntegrator, DecayOverOneTimeUnitTakesThreeStepsAndCarriesItsStep) {
    TestSystem sys(Decay);
    const Outcome first = Integrate(sys, Vector({1}), 0, 1, 1);
    EXPECT_EQ(first.numOK, 2);
    EXPECT_EQ(first.numBad, 1);
    EXPECT_NEAR(first.y[1], std::exp(-1.0), 1e-5 * std::exp(-1.0));
    EXPECT_NEAR(first.stepGuess, 0.405, 0.0005);

    const Outcome second = Integrate(sys, first.y, 1, 2, first.stepGuess);
    EXPECT_NEAR(second.y[1], std::exp(-2.0), 1e-5 * std::exp(-2.0));
}

TEST(ODEIntegrator, BackwardsIntegrationTakesNegativeSteps) {
    TestSystem sys(Decay);
    const Outcome run = Integrate(sys, Vector({std::exp(-1.0)}), 1, 0, 1);
    EXPECT_NEAR(run.y[1], 1.0, 1e-5);
    EXPECT_LT(run.stepGuess, 0);
    for (const auto& e : sys.evaluations) EXPECT_LE(e.t, 1.0);
}

TEST(ODEIntegrator, ErrorFreeStepsGrowFourfoldUntilClippedAndHalvesReadHalfwayDrivers) {
    TestSystem sys([](double, const YValueArray&, YValueArray& dydt) { dydt[1] = 1; });
    const double DR = 1000;
    const Outcome run = Integrate(sys, Vector({0}), 0, 100, 1, DR);

    // Steps 1, 4, 16, 64, then the last 15 clipped at X2.
    EXPECT_EQ(run.numOK, 5);
    EXPECT_EQ(run.numBad, 0);
    EXPECT_NEAR(run.y[1], 100, 1e-9);
    EXPECT_EQ(run.stepGuess, 60);
    const std::vector<double> requests = {DR,     DR + 0.5, DR,      DR + 2, DR,
                                          DR + 8, DR,       DR + 32, DR,     DR + 7.5};
    EXPECT_EQ(sys.driverRequests, requests);
    // Every evaluation received the drivers of its own driver time.
    for (const auto& e : sys.evaluations) EXPECT_EQ(e.driver, e.drt);
}

TEST(ODEIntegrator, ZeroErrorMultiplierHalvesOnNonzeroErrorAndFailsOnZeroError) {
    // Nonzero derivative (with a nonzero step-doubling difference) only from
    // t = 0.1 on: the zero scales make the first steps divisions by zero until
    // the trial step ends before 0.1, where 0/0 is an invalid operation.
    TestSystem sys([](double t, const YValueArray&, YValueArray& dydt) {
        dydt[1] = t > 0.1 ? t * t * t * t : 0;
    });
    YValueArray y = Vector({0});
    double stepGuess = 1;
    int numOK = 0;
    int numBad = 0;
    drivearray drive;
    EXPECT_THROW(ODEIntegrator(sys, y, 1, 0, 1, 0, 1e-4, stepGuess, 1e-6, numOK, numBad, drive, 0),
                 EInvalidOp);
    const std::vector<double> requests = {0, 0.5, 0.25, 0.125, 0.0625, 0.03125};
    EXPECT_EQ(sys.driverRequests, requests);
    EXPECT_EQ(stepGuess, 1);
    EXPECT_EQ(y[1], 0);
}

TEST(ODEIntegrator, ZeroErrorMultiplierTakesTheFirstFaultInStateOrder) {
    // State 1 has no difference (0/0), state 2 a nonzero one (x/0): the pass
    // meets the invalid operation first and fails without halving.
    TestSystem sys([](double, const YValueArray& y, YValueArray& dydt) {
        dydt[1] = 0;
        dydt[2] = -y[2];
    });
    EXPECT_THROW(Integrate(sys, Vector({1, 1}), 0, 1, 1, 0, 0, 2), EInvalidOp);
    const std::vector<double> onePass = {0, 0.5};
    EXPECT_EQ(sys.driverRequests, onePass);
}

struct FailureCase {
    const char* name;
    TestSystem::Rhs rhs;
    int n;
    double x1;
    double x2;
    double stepGuess;
    double stepMin;
    int errorMult;
    std::type_index type;
    std::string message;
};

TEST(ODEIntegrator, FailuresRaiseTheirErrorsAndLeaveTheCallersStateAlone) {
    const auto zero = [](double, const YValueArray&, YValueArray& dydt) {
        dydt[1] = 0;
        dydt[2] = 0;
    };
    const FailureCase cases[] = {
        {"empty interval", Decay, 1, 2, 2, 1, 1e-6, 1, typeid(EIntStepTooSmall),
         msg::RKStepTooSmall},
        {"zero step guess", Decay, 1, 0, 1, 0, 1e-6, 1, typeid(EIntStepTooSmall),
         msg::RKStepTooSmall},
        {"division by zero at every step size",
         [](double t, const YValueArray&, YValueArray&) {
             if (t > 1) throw EZeroDivide();
         },
         1, 1, 2, 1, 1e-6, 1, typeid(EIntStepTooSmall), msg::RKStepTooSmall},
        // Beyond t = 1 one formula overflows and then takes the logarithm of
        // the resulting 0: an overflow, which must not be retried as a
        // division by zero.
        {"overflow into a logarithm of zero",
         [](double t, const YValueArray&, YValueArray& dydt) {
             FpClear(t);
             dydt[1] = t > 1 ? std::log(1 / std::exp(1000 * t)) : 0;
             FpCheckAfter(dydt[1]);
         },
         1, 1, 2, 1, 1e-6, 1, typeid(EOverflow), msg::Overflow},
        {"suggested step below the minimum",
         [](double, const YValueArray& y, YValueArray& dydt) {
             dydt[1] = 0;
             dydt[2] = -y[2];
         },
         2, 0, 10, 1, 10, 1, typeid(EIntStepTooSmall), std::string(msg::ODEStepTooSmall) + "Beta."},
        // Every scaled error is zero; the only accepted step is short because
        // longer ones divide by zero. No state had the largest error: the
        // message names the first.
        {"no largest error recorded",
         [](double t, const YValueArray&, YValueArray& dydt) {
             if (t > 1e-3) throw EZeroDivide();
             dydt[1] = 0;
             dydt[2] = 0;
         },
         2, 0, 1, 1, 0.01, 1, typeid(EIntStepTooSmall),
         std::string(msg::ODEStepTooSmall) + "Alpha."},
        {"too many steps",
         [](double, const YValueArray& y, YValueArray& dydt) {
             dydt[1] = y[2];
             dydt[2] = -y[1];
         },
         2, 0, 1e5, 1, 0, 1, typeid(ETooManySteps), msg::TooManySteps},
        {"zero error over zero scale", zero, 2, 0, 1, 1, 1e-6, 0, typeid(EInvalidOp),
         msg::InvalidOperation},
        {"overflow in the error scales",
         [](double, const YValueArray&, YValueArray& dydt) {
             dydt[1] = 1e308;
             dydt[2] = 0;
         },
         2, 0, 1000, 1000, 1e-6, 1, typeid(EOverflow), msg::Overflow},
        {"model error at the start of a step",
         [](double, const YValueArray&, YValueArray&) { throw EInvalidOp(); }, 1, 0, 1, 1, 1e-6, 1,
         typeid(EInvalidOp), msg::InvalidOperation},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSystem sys(c.rhs);
        drivearray drive;
        YValueArray y = Vector({0.5, 0.25});
        double stepGuess = c.stepGuess;
        int numOK = 0;
        int numBad = 0;
        try {
            ODEIntegrator(sys, y, c.n, c.x1, c.x2, 0, 1e-4, stepGuess, c.stepMin, numOK, numBad,
                          drive, c.errorMult);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(std::type_index(typeid(e)), c.type);
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(y[1], 0.5);
        EXPECT_EQ(y[2], 0.25);
        EXPECT_EQ(stepGuess, c.stepGuess);
    }
}

class SilentSink : public MessageSink {
public:
    void ErrorMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

// The forest example on a driver ramp, integrated at a driver time far from
// the model time: the drivers come from the driver time, and held states stay.
class ModelSystemTest : public testing::Test {
protected:
    void SetUp() override {
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, SIMVANE_EXAMPLES "/forest.par", resid);
        OpenDriverFile(md, SIMVANE_EXAMPLES "/ramp.drr", md.ModelDef.numdrive, md.drive,
                       TAction::flRead, sink);
        md.walk.last_time = 0;
        md.walk.next_time = 0;
        md.time_stop = 1000;
        for (int i = 1; i <= NumState; ++i) y[i] = md.stat[i].value;
    }
    void TearDown() override { CloseDriverFile(md); }

    ModelData md;
    SilentSink sink;
    YValueArray y;
    double stepGuess = 1;
    int numOK = 0;
    int numBad = 0;
};

// The bound model tests the fault flags once per pass and repeats a faulting
// pass checked, and takes the step's drivers for the halfway lookups the walk
// would not move for; it must end exactly where the plain interface ends: the
// same state bytes, suggested step and step counts, or the same exception.
struct BoundCase {
    const char* name;
    double x1, x2, drt, stepGuess;
    std::function<void(YValueArray&)> plant;
};

class BoundModelTest : public ModelSystemTest {
protected:
    std::string Outcome(DerivativeSystem& sys, bool bound, const BoundCase& c) {
        md.walk.last_time = 0;
        md.walk.next_time = 0;
        YValueArray v = y;
        c.plant(v);
        double guess = c.stepGuess;
        int ok = 0;
        int bad = 0;
        try {
            if (bound) {
                ODEIntegrator(static_cast<ModelSystem&>(sys), v, NumState, c.x1, c.x2, c.drt, 1e-4,
                              guess, 1e-12, ok, bad, md.drive, 1);
            } else {
                ODEIntegrator(sys, v, NumState, c.x1, c.x2, c.drt, 1e-4, guess, 1e-12, ok, bad,
                              md.drive, 1);
            }
        } catch (const Exception& e) {
            return std::string(typeid(e).name()) + ": " + e.Message();
        }
        std::string bytes;
        for (int i = 1; i <= NumState; ++i)
            bytes += std::to_string(std::bit_cast<std::uint64_t>(v[i])) + " ";
        return bytes + std::to_string(std::bit_cast<std::uint64_t>(guess)) + " " +
               std::to_string(ok) + " " + std::to_string(bad);
    }
    void ExpectSameEnds(const std::vector<BoundCase>& cases);
};

TEST_F(ModelSystemTest, ReadsDriversAtTheDriverTimeAndKeepsHeldStates) {
    md.options.RunOptions.HoldStatesConstant = true;
    md.stat[1].HoldConstant = true;
    ModelSystem sys(md);
    const YValueArray before = y;

    ODEIntegrator(sys, y, NumState, 1, 2, 400, 1e-4, stepGuess, 1e-6, numOK, numBad, md.drive, 1);

    // N deposition ramps from 1 at 200 to 3 at 600.
    EXPECT_EQ(md.drive[2].value, 2);
    EXPECT_EQ(y[1], before[1]);
    int moved = 0;
    for (int i = 2; i <= NumState; ++i) moved += y[i] != before[i];
    EXPECT_GT(moved, 0);
    EXPECT_GT(numOK + numBad, 0);
}

TEST_F(ModelSystemTest, StepSizeMessageNamesACatalogueState) {
    ModelSystem sys(md);
    try {
        ODEIntegrator(sys, y, NumState, 1, 2, 1, 1e-4, stepGuess, 1e9, numOK, numBad, md.drive, 1);
        ADD_FAILURE() << "no exception";
    } catch (const EIntStepTooSmall& e) {
        const std::string prefix = msg::ODEStepTooSmall;
        ASSERT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
        const std::string name = e.Message().substr(prefix.size());
        bool known = false;
        for (int i = 1; i <= NumState; ++i) known |= name == md.stat[i].name + ".";
        EXPECT_TRUE(known) << name;
    }
}

// The model through the plain derivative interface: every evaluation checks
// its own faults and reads the tables, as any system's does.
class TableModel final : public DerivativeSystem {
public:
    explicit TableModel(ModelData& md) : md_(md) {}
    void Derivs(double t, double drt, const drivearray& tdrive, const YValueArray& y,
                YValueArray& dydt) override {
        simvane::Derivs(t, drt, tdrive, md_.par, md_.stat,
                        md_.options.RunOptions.HoldStatesConstant, y, dydt);
    }
    void DriversAt(double drt, drivearray& table) override { GetCurrentDrivers(md_, drt, table); }
    std::string StateName(int index) const override { return md_.stat[index].name; }

private:
    ModelData& md_;
};

const auto none = [](YValueArray&) {};

TEST_F(BoundModelTest, TheBoundModelEndsWhereThePlainInterfaceEnds) {
    ExpectSameEnds({
        {"one step on the ramp", 1, 2, 400, 1, none},
        {"many steps across the ramp's start", 0, 300, 150, 0.01, none},
        {"no effort at all: zero over zero", 1, 2, 400, 1,
         [](YValueArray& ys) { ys[4] = ys[5] = ys[6] = 0; }},
        {"a pass that overflows", 0, 1e300, 400, 1e300, none},
        {"a negative pool, set to zero", 0, 1, 400, 1, [](YValueArray& ys) { ys[1] = -1e4; }},
        {"huge pools", 0, 10, 400, 1, [](YValueArray& ys) { ys[1] = ys[2] = ys[3] = 1e305; }},
    });
}

// Forcing steps in at the row of year 200 (forced available N): a pass whose
// halfway lookup passes that row and is then rejected leaves the walk beyond
// it, and the shorter passes after it read the row passed, as the walk hands
// it out, although their halfway times fall before it.
TEST_F(BoundModelTest, TheBoundModelReadsAStepFileAsTheWalkDoes) {
    CloseDriverFile(md);
    OpenDriverFile(md, SIMVANE_EXAMPLES "/forcing.drr", md.ModelDef.numdrive, md.drive,
                   TAction::flRead, sink);
    ExpectSameEnds({
        {"a halfway lookup past the row, then shorter passes", 0, 1, 199.7, 1, none},
        {"a long step guess over the row", 0, 8, 199.9, 8, none},
        {"steps inside one row's span", 0, 20, 120, 1, none},
        {"a step from the row itself", 0, 1, 200, 1, none},
    });
}

void BoundModelTest::ExpectSameEnds(const std::vector<BoundCase>& cases) {
    for (const BoundCase& c : cases) {
        ModelSystem bound(md);
        TableModel plain(md);
        EXPECT_EQ(Outcome(bound, true, c), Outcome(plain, false, c)) << c.name;
    }
}

}  // namespace
}  // namespace simvane
