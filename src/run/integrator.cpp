#include "integrator.h"

#include <array>
#include <cmath>

namespace simvane {

void ModelSystem::Derivs(double t, double, const drivearray& tdrive, const YValueArray& y,
                         YValueArray& dydt) {
    ++evaluations_;
    DriverRow d;
    for (int i = 1; i <= NumDrive; ++i) d[static_cast<std::size_t>(i - 1)] = tdrive[i].value;
    eq_.Derivs(d.data(), y.data(), dydt.data(), t);
}

namespace {

// A state vector of the stepping code: entries 0 .. n-1 are used, the others
// are never read (and never initialised).
using Vec = std::array<double, MaxState>;

void Copy(const Vec& from, Vec& to, int n) {
    for (int i = 0; i < n; ++i) to[static_cast<std::size_t>(i)] = from[static_cast<std::size_t>(i)];
}
void Load(const YValueArray& from, Vec& to, int n) {
    if (n > MaxState) throw ERangeError();
    for (int i = 0; i < n; ++i) to[static_cast<std::size_t>(i)] = from.data()[i];
}
void Store(const Vec& from, YValueArray& to, int n) {
    for (int i = 0; i < n; ++i) to.data()[i] = from[static_cast<std::size_t>(i)];
}

// ---------------------------------------------------------------------------
// The systems as the stepping code sees them.

// Any system. Its evaluations may clear and test the fault flags themselves,
// so every pass is checked as it goes.
class AnySystem {
public:
    using Drivers = drivearray;
    static constexpr bool LeavesFlags = false;
    static constexpr int FixedCount = 0;  // the count of states is the caller's

    AnySystem(DerivativeSystem& sys, int n) : sys_(sys), n_(n) {}

    template <bool Checked>
    void Derivs(double t, double drt, const drivearray& d, const Vec& y, Vec& dydt) {
        YValueArray in;
        YValueArray out;
        for (int i = 0; i < n_; ++i) in.data()[i] = y[static_cast<std::size_t>(i)];
        sys_.Derivs(t, drt, d, in, out);
        for (int i = 0; i < n_; ++i) dydt[static_cast<std::size_t>(i)] = out.data()[i];
    }
    drivearray& StepDrivers(double drt, drivearray& TDrive) {
        sys_.DriversAt(drt, TDrive);
        return TDrive;
    }
    // Whether the halfway lookup at drt leaves the walk where it is: never
    // known here, and only the unchecked passes ask.
    bool HalfwayHeld(double) const { return false; }
    // The halfway table is a copy of the step's table set for its own time.
    void Halfway(const drivearray& step, drivearray& halfway, double drt) {
        halfway = step;
        sys_.DriversAt(drt, halfway);
    }
    std::string StateName(int index) const { return sys_.StateName(index); }

private:
    DerivativeSystem& sys_;
    int n_;
};

// The bound model. Its evaluations leave the fault flags to the stepping
// code, which tests them once per pass; its drivers travel as plain values.
template <int Count>
class BoundModel {
public:
    using Drivers = DriverRow;
    static constexpr bool LeavesFlags = true;
    // Known when it is the model's own (0: the caller's), so that the loops
    // over the states have a fixed length.
    static constexpr int FixedCount = Count;

    explicit BoundModel(ModelSystem& sys) : sys_(sys), eq_(sys.Equations()), md_(sys.Data()) {}

    template <bool Checked>
    void Derivs(double t, double, const DriverRow& d, const Vec& y, Vec& dydt) {
        sys_.CountEvaluation();
        if constexpr (Checked) {
            eq_.Derivs(d.data(), y.data(), dydt.data(), t);
        } else {
            eq_.DerivsUnchecked(d.data(), y.data(), dydt.data());
        }
    }
    // The walk sets the process-wide table, as for any system; the step's
    // evaluations read its values.
    DriverRow& StepDrivers(double drt, drivearray& TDrive) {
        GetCurrentDrivers(md_, drt, TDrive);
        const Tparamvariable* rows = TDrive.data();
#pragma GCC unroll 32
        for (int i = 0; i < NumDrive; ++i) current_[static_cast<std::size_t>(i)] = rows[i].value;
        const DriverWalk& walk = md_.walk;
        stepHeld_ = !(walk.next_time < 0 && std::fabs(walk.last_time) != std::fabs(walk.next_time));
        return current_;
    }
    // The walk sets every value the model reads, so the copy of the step's
    // values that the halfway table starts from would be overwritten whole.
    // While the step's drivers are a step's last row passed and the halfway
    // time is short of the next row, the walk would not move and would hand
    // out that same row: the step's values are taken as they are. Once a
    // lookup has walked on, the rest of the step's lookups walk too.
    bool HalfwayHeld(double drt) const {
        return stepHeld_ && drt < std::fabs(md_.walk.next_time);
    }
    void Halfway(const DriverRow& step, DriverRow& halfway, double drt) {
        if (HalfwayHeld(drt)) {
            const int numdrive = md_.ModelDef.numdrive;
            for (int i = 0; i < numdrive; ++i)
                halfway[static_cast<std::size_t>(i)] = step[static_cast<std::size_t>(i)];
            return;
        }
        stepHeld_ = false;
        GetCurrentDrivers(md_, drt, halfway);
    }
    std::string StateName(int index) const {
        return sys_.StateName(index);
    }

private:
    ModelSystem& sys_;
    const ModelEquations& eq_;
    ModelData& md_;
    DriverRow current_;
    bool stepHeld_ = false;  // the step's drivers hold up to the walk's next row
};

// ---------------------------------------------------------------------------
// The stepping code. Checked: every vector is tested for a fault as it is
// made, and every evaluation tests its own, so the first fault raises its
// exception. Unchecked (for systems that leave the flags): nothing is tested
// on the way and the caller tests the flags once at the end; a fault means
// the work is repeated checked. Both do the same arithmetic in the same order.

// Inlined into the pass, as the compiler would not do it alone: its vectors
// then stay in the pass's frame rather than passing through pointers.
template <bool Checked, class A>
[[gnu::always_inline]] inline void Rk4(A& a, int n, const Vec& Y, const Vec& DYDX, double X,
                                       double XStep, double DR, Vec& YOut,
                                       const typename A::Drivers& TDrive) {
    if constexpr (A::FixedCount > 0) n = A::FixedCount;
    const double h = XStep;
    const double hh = h * 0.5;
    const double h6 = h / 6;
    const double xh = X + hh;
    // The model reads all of its states, also any beyond n; nothing reads
    // further, so only those are cleared rather than the whole vector.
    Vec yt;
    for (int i = n; i < NumState; ++i) yt[static_cast<std::size_t>(i)] = 0;
    Vec k2;
    Vec k3;
    Vec k4;

    // Each vector is checked before the evaluation that reads it, so a system
    // that clears the flags cannot hide a fault of this step's arithmetic.
    if constexpr (Checked) FpClear();
    for (int i = 0; i < n; ++i) yt[i] = Y[i] + hh * DYDX[i];
    if constexpr (Checked) FpCheckAfter(yt);
    a.template Derivs<Checked>(xh, DR, TDrive, yt, k2);

    for (int i = 0; i < n; ++i) yt[i] = Y[i] + hh * k2[i];
    if constexpr (Checked) FpCheckAfter(yt);
    a.template Derivs<Checked>(xh, DR, TDrive, yt, k3);

    for (int i = 0; i < n; ++i) yt[i] = Y[i] + h * k3[i];
    if constexpr (Checked) FpCheckAfter(yt);
    a.template Derivs<Checked>(X + h, DR, TDrive, yt, k4);

    for (int i = 0; i < n; ++i) YOut[i] = Y[i] + h6 * (DYDX[i] + k4[i] + 2.0 * (k2[i] + k3[i]));
    if constexpr (Checked) FpCheckAfter(YOut);
}

// One pass of RKQualityControl with step h: Y, X and DYDX as the pass leaves
// them, the differences of the two half steps from the full step in e, and
// the largest scaled error divided by Eps in errmax. Returns false (unchecked
// only) when a fault flag was raised.
// The unchecked pass begins without clearing the flags: every way to it ends
// with a read that found them clear (the step's start, an earlier pass) or
// with a clearing, and a flag raised in between by arithmetic that is not
// checked only makes the pass repeat checked, with the same result. It also
// leaves in Y the states of its step as the step would once accepted, so
// that one read of the flags covers that arithmetic too.
template <bool Checked, class A>
bool Pass(A& a, int n, const Vec& y0, const Vec& d0, double x0, double DR, double h, double Eps,
          const Vec& YScale, Vec& Y, Vec& DYDX, double& X, const typename A::Drivers& TDrive,
          typename A::Drivers& halfway, Vec& e, int& Index, double& errmax) {
    if constexpr (A::FixedCount > 0) n = A::FixedCount;
    if constexpr (!Checked) FpOrderAfter(x0, DR, h, Eps);
    const double hh = 0.5 * h;
    const double halfwayDR = DR + hh;

    Vec y1;
    Rk4<Checked>(a, n, y0, d0, x0, hh, DR, y1, TDrive);
    // The driver walk tests its own arithmetic and clears the flags: what the
    // pass has raised so far is tested before it, unless the lookup keeps to
    // the step's drivers and does no arithmetic.
    if constexpr (!Checked) {
        if (!a.HalfwayHeld(halfwayDR) && FpFaults(y1)) return false;
    }
    X = x0 + hh;
    a.Halfway(TDrive, halfway, halfwayDR);
    a.template Derivs<Checked>(X, halfwayDR, halfway, y1, DYDX);
    Rk4<Checked>(a, n, y1, DYDX, X, hh, halfwayDR, Y, halfway);

    X = x0 + h;
    Vec yf;
    Rk4<Checked>(a, n, y0, d0, x0, h, DR, yf, TDrive);

    if constexpr (Checked) {
        // Checked state by state: the first fault in state order decides
        // whether the pass halves (a nonzero difference over a zero scale) or
        // the step fails (zero over zero).
        errmax = 0;
        FpClear(yf);
        for (int i = 0; i < n; ++i) {
            e[i] = Y[i] - yf[i];
            const double scaled = std::fabs(e[i] / YScale[i]);
            FpCheckAfter(scaled);
            // Strictly larger: ties keep the lower index.
            if (scaled > errmax) {
                errmax = scaled;
                Index = i + 1;
            }
        }
        errmax = errmax / Eps;
        FpCheckAfter(errmax);
        return true;
    } else {
        double err = 0;
        int index = Index;
        for (int i = 0; i < n; ++i) {
            e[i] = Y[i] - yf[i];
            const double scaled = std::fabs(e[i] / YScale[i]);
            if (scaled > err) {
                err = scaled;
                index = i + 1;
            }
        }
        err = err / Eps;
        for (int i = 0; i < n; ++i) Y[i] = Y[i] + e[i] * FCor;
        if (FpFaults(err, Y)) return false;
        errmax = err;
        Index = index;
        return true;
    }
}

// A checked pass, for a system that leaves the flags: it runs only after an
// unchecked pass saw a fault, so it is kept apart from the stepping code
// rather than taking room in its stream of instructions.
template <class A>
[[gnu::noinline, gnu::cold]] void CheckedPass(A& a, int n, const Vec& y0, const Vec& d0, double x0,
                                              double DR, double h, double Eps, const Vec& YScale,
                                              Vec& Y, Vec& DYDX, double& X,
                                              const typename A::Drivers& TDrive,
                                              typename A::Drivers& halfway, Vec& e, int& Index,
                                              double& errmax) {
    Pass<true>(a, n, y0, d0, x0, DR, h, Eps, YScale, Y, DYDX, X, TDrive, halfway, e, Index, errmax);
}

template <class A>
void QualityControl(A& a, int n, Vec& Y, Vec& DYDX, double& X, double DR, double StepTry,
                    double Eps, const Vec& YScale, double& StepDid, double& StepNext,
                    const typename A::Drivers& TDrive, int& Index, StepRecorder* recorder) {
    if constexpr (A::FixedCount > 0) n = A::FixedCount;
    const double x0 = X;
    Vec y0;
    Vec d0;
    Copy(Y, y0, n);
    Copy(DYDX, d0, n);
    double h = StepTry;
    Vec e;
    typename A::Drivers halfway;
    bool unchecked = false;  // the accepted pass ran unchecked and corrected Y

    for (;;) {
        if (x0 + h == x0) throw EIntStepTooSmall(msg::RKStepTooSmall);
        double errmax = 0;
        try {
            unchecked = false;
            if constexpr (A::LeavesFlags) {
                try {
                    unchecked = Pass<false>(a, n, y0, d0, x0, DR, h, Eps, YScale, Y, DYDX, X,
                                            TDrive, halfway, e, Index, errmax);
                } catch (const EInvalidArgument&) {
                    // A power of a negative number: an earlier formula may have faulted first.
                }
            }
            if constexpr (A::LeavesFlags) {
                if (!unchecked)
                    CheckedPass(a, n, y0, d0, x0, DR, h, Eps, YScale, Y, DYDX, X, TDrive, halfway,
                                e, Index, errmax);
            } else {
                Pass<true>(a, n, y0, d0, x0, DR, h, Eps, YScale, Y, DYDX, X, TDrive, halfway, e,
                           Index, errmax);
            }
        } catch (const EZeroDivide&) {
            if (recorder) recorder->PassRejected();
            h = 0.5 * h;
            continue;
        }
        if (errmax > One) {
            if (recorder) recorder->PassRejected();
            h = Safety * h * std::pow(errmax, PShrink);
            continue;
        }
        StepDid = h;
        StepNext = errmax > ErrCon ? Safety * h * std::pow(errmax, PGrow) : 4.0 * h;
        break;
    }

    if (!unchecked) {
        FpClear(e);
        for (int i = 0; i < n; ++i) Y[i] = Y[i] + e[i] * FCor;
        FpCheckAfter(Y);
    }
    if (recorder) recorder->StepAccepted(x0, StepDid);
}

// The derivatives at the start of a step and the error scales from them; h
// is the step before it is clipped at X2. Returns false (unchecked only) when
// a fault flag was raised.
template <bool Checked, class A>
bool StepStart(A& a, int n, double X, double DR, const typename A::Drivers& drivers, const Vec& y,
               Vec& dydx, double h, double Eps, int ErrorMult, Vec& yscale) {
    if constexpr (A::FixedCount > 0) n = A::FixedCount;
    if constexpr (!Checked) FpClear(X, DR, h, Eps);
    a.template Derivs<Checked>(X, DR, drivers, y, dydx);
    if constexpr (Checked) FpClear(h, Eps);
    for (int i = 0; i < n; ++i) {
        if (std::fabs(y[i]) > Eps) {
            yscale[i] = (std::fabs(y[i]) + std::fabs(h * dydx[i]) + Tiny) * ErrorMult;
        } else {
            yscale[i] = (std::fabs(h * dydx[i]) + std::fabs(Eps) + Tiny) * ErrorMult;
        }
        if constexpr (Checked) FpCheckAfter(yscale[i]);
    }
    if constexpr (!Checked) return FpFaults(yscale) == 0;
    return true;
}

template <class A>
void Integrate(A& a, YValueArray& YStart, int NVar, double X1, double X2, double DR, double Eps,
               double& StepGuess, double StepMin, int& NumOK, int& NumBad, drivearray& TDrive,
               int ErrorMult, StepRecorder* recorder) {
    if constexpr (A::FixedCount > 0) NVar = A::FixedCount;
    double X = X1;
    double h = X2 > X1 ? std::fabs(StepGuess) : -std::fabs(StepGuess);
    NumOK = 0;
    NumBad = 0;
    Vec y;
    Vec dydx;
    Vec yscale;
    Load(YStart, y, NVar);
    // When no pass of this call records a largest scaled error (every scaled
    // error zero), the step-size message names the first state.
    int index = 1;

    for (int step = 1; step <= MaxStep; ++step) {
        const typename A::Drivers& drivers = a.StepDrivers(DR, TDrive);
        bool done = false;
        if constexpr (A::LeavesFlags) {
            try {
                done =
                    StepStart<false>(a, NVar, X, DR, drivers, y, dydx, h, Eps, ErrorMult, yscale);
            } catch (const EInvalidArgument&) {
                // The checked evaluation below tells which fault came first.
            }
        }
        if (!done) StepStart<true>(a, NVar, X, DR, drivers, y, dydx, h, Eps, ErrorMult, yscale);
        if ((X + h - X2) * (X + h - X1) > 0) h = X2 - X;

        double stepDid = 0;
        double stepNext = 0;
        QualityControl(a, NVar, y, dydx, X, DR, h, Eps, yscale, stepDid, stepNext, drivers, index,
                       recorder);
        if (stepDid == h) {
            ++NumOK;
        } else {
            ++NumBad;
        }
        if ((X - X2) * (X2 - X1) >= 0) {
            Store(y, YStart, NVar);
            StepGuess = stepNext;
            return;
        }
        if (std::fabs(stepNext) < StepMin) {
            throw EIntStepTooSmall(msg::ODEStepTooSmall + a.StateName(index) + ".");
        }
        h = stepNext;
    }
    throw ETooManySteps(msg::TooManySteps);
}

}  // namespace

StageWeights AcceptedStepWeights(double h) {
    // Each half step adds (h/2)/6 times (k1 + k4 + 2(k2 + k3)), the full step
    // h/6 times the same of its own stages; the result is the two half steps
    // plus FCor times their difference from the full step.
    const double half = (0.5 * h) / 6;
    const double full = h / 6;
    const double kept = 1 + FCor;
    StageWeights w{};
    w[0] = kept * half - FCor * full;
    w[1] = w[2] = kept * 2 * half;
    w[3] = kept * half;
    w[4] = kept * half;
    w[5] = w[6] = kept * 2 * half;
    w[7] = kept * half;
    w[8] = w[9] = -FCor * 2 * full;
    w[10] = -FCor * full;
    return w;
}

void RungeKutta4(DerivativeSystem& sys, YValueArray Y, YValueArray DYDX, int N, double X,
                 double XStep, double DR, YValueArray& YOut, const drivearray& TDrive) {
    AnySystem a(sys, N);
    Vec y{};
    Vec dydx{};
    Vec out;
    Load(Y, y, N);
    Load(DYDX, dydx, N);
    Rk4<true>(a, N, y, dydx, X, XStep, DR, out, TDrive);
    Store(out, YOut, N);
}

void RKQualityControl(DerivativeSystem& sys, YValueArray& Y, YValueArray& DYDX, int N, double& X,
                      double DR, double StepTry, double Eps, YValueArray YScale, double& StepDid,
                      double& StepNext, drivearray& TDrive, int& Index, StepRecorder* recorder) {
    AnySystem a(sys, N);
    Vec y{};
    Vec dydx{};
    Vec scale{};
    Load(Y, y, N);
    Load(DYDX, dydx, N);
    Load(YScale, scale, N);
    double x = X;
    QualityControl(a, N, y, dydx, x, DR, StepTry, Eps, scale, StepDid, StepNext, TDrive, Index,
                   recorder);
    Store(y, Y, N);
    Store(dydx, DYDX, N);
    X = x;
}

void ODEIntegrator(DerivativeSystem& sys, YValueArray& YStart, int NVar, double X1, double X2,
                   double DR, double Eps, double& StepGuess, double StepMin, int& NumOK,
                   int& NumBad, drivearray& TDrive, int ErrorMult, StepRecorder* recorder) {
    AnySystem a(sys, NVar);
    Integrate(a, YStart, NVar, X1, X2, DR, Eps, StepGuess, StepMin, NumOK, NumBad, TDrive,
              ErrorMult, recorder);
}

void ODEIntegrator(ModelSystem& sys, YValueArray& YStart, int NVar, double X1, double X2, double DR,
                   double Eps, double& StepGuess, double StepMin, int& NumOK, int& NumBad,
                   drivearray& TDrive, int ErrorMult, StepRecorder* recorder) {
    if (NVar == NumState) {
        BoundModel<NumState> a(sys);
        Integrate(a, YStart, NVar, X1, X2, DR, Eps, StepGuess, StepMin, NumOK, NumBad, TDrive,
                  ErrorMult, recorder);
    } else {
        BoundModel<0> a(sys);
        Integrate(a, YStart, NVar, X1, X2, DR, Eps, StepGuess, StepMin, NumOK, NumBad, TDrive,
                  ErrorMult, recorder);
    }
}

}  // namespace simvane
