#include "integrator.h"

#include <cmath>

namespace simvane {

void RungeKutta4(DerivativeSystem& sys, YValueArray Y, YValueArray DYDX, int N, double X,
                 double XStep, double DR, YValueArray& YOut, const drivearray& TDrive) {
    const double h = XStep;
    const double hh = h * 0.5;
    const double h6 = h / 6;
    const double xh = X + hh;
    YValueArray yt;
    YValueArray k2;
    YValueArray k3;
    YValueArray k4;

    // Each vector is checked before the evaluation that reads it, so a system
    // that clears the flags cannot hide a fault of this step's arithmetic.
    FpClear(Y, DYDX);
    for (int i = 1; i <= N; ++i) yt[i] = Y[i] + hh * DYDX[i];
    FpCheckAfter(yt);
    sys.Derivs(xh, DR, TDrive, yt, k2);

    for (int i = 1; i <= N; ++i) yt[i] = Y[i] + hh * k2[i];
    FpCheckAfter(yt);
    sys.Derivs(xh, DR, TDrive, yt, k3);

    for (int i = 1; i <= N; ++i) yt[i] = Y[i] + h * k3[i];
    FpCheckAfter(yt);
    sys.Derivs(X + h, DR, TDrive, yt, k4);

    for (int i = 1; i <= N; ++i) YOut[i] = Y[i] + h6 * (DYDX[i] + k4[i] + 2.0 * (k2[i] + k3[i]));
    FpCheckAfter(YOut);
}

namespace {

// One pass of RKQualityControl with step h: Y, X and DYDX as the pass leaves
// them, the differences of the two half steps from the full step in e, and
// the largest scaled error divided by Eps as the result.
double QualityPass(DerivativeSystem& sys, const YValueArray& y0, const YValueArray& d0, int N,
                   double x0, double DR, double h, double Eps, const YValueArray& YScale,
                   YValueArray& Y, YValueArray& DYDX, double& X, const drivearray& TDrive,
                   YValueArray& e, int& Index) {
    const double hh = 0.5 * h;
    const double halfwayDR = DR + hh;

    YValueArray y1;
    RungeKutta4(sys, y0, d0, N, x0, hh, DR, y1, TDrive);
    X = x0 + hh;
    drivearray halfway = TDrive;
    sys.DriversAt(halfwayDR, halfway);
    sys.Derivs(X, halfwayDR, halfway, y1, DYDX);
    RungeKutta4(sys, y1, DYDX, N, X, hh, halfwayDR, Y, halfway);

    X = x0 + h;
    YValueArray yf;
    RungeKutta4(sys, y0, d0, N, x0, h, DR, yf, TDrive);

    // Checked state by state: the first fault in state order decides whether
    // the pass halves (a nonzero difference over a zero scale) or the step
    // fails (zero over zero).
    double errmax = 0;
    FpClear(yf);
    for (int i = 1; i <= N; ++i) {
        e[i] = Y[i] - yf[i];
        const double scaled = std::fabs(e[i] / YScale[i]);
        FpCheckAfter(scaled);
        // Strictly larger: ties keep the lower index.
        if (scaled > errmax) {
            errmax = scaled;
            Index = i;
        }
    }
    errmax = errmax / Eps;
    FpCheckAfter(errmax);
    return errmax;
}

}  // namespace

void RKQualityControl(DerivativeSystem& sys, YValueArray& Y, YValueArray& DYDX, int N, double& X,
                      double DR, double StepTry, double Eps, YValueArray YScale, double& StepDid,
                      double& StepNext, drivearray& TDrive, int& Index, StepRecorder* recorder) {
    const double x0 = X;
    const YValueArray y0 = Y;
    const YValueArray d0 = DYDX;
    double h = StepTry;
    YValueArray e;

    for (;;) {
        if (x0 + h == x0) throw EIntStepTooSmall(msg::RKStepTooSmall);
        double errmax;
        try {
            errmax =
                QualityPass(sys, y0, d0, N, x0, DR, h, Eps, YScale, Y, DYDX, X, TDrive, e, Index);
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

    FpClear(e);
    for (int i = 1; i <= N; ++i) Y[i] = Y[i] + e[i] * FCor;
    FpCheckAfter(Y);
    if (recorder) recorder->StepAccepted(x0, StepDid);
}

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

namespace {

// Error scales of one step; h is the step before it is clipped at X2.
void ErrorScales(const YValueArray& y, const YValueArray& dydx, int NVar, double h, double Eps,
                 int ErrorMult, YValueArray& yscale) {
    FpClear(h, Eps);
    for (int i = 1; i <= NVar; ++i) {
        if (std::fabs(y[i]) > Eps) {
            yscale[i] = (std::fabs(y[i]) + std::fabs(h * dydx[i]) + Tiny) * ErrorMult;
        } else {
            yscale[i] = (std::fabs(h * dydx[i]) + std::fabs(Eps) + Tiny) * ErrorMult;
        }
        FpCheckAfter(yscale[i]);
    }
}

}  // namespace

void ODEIntegrator(DerivativeSystem& sys, YValueArray& YStart, int NVar, double X1, double X2,
                   double DR, double Eps, double& StepGuess, double StepMin, int& NumOK,
                   int& NumBad, drivearray& TDrive, int ErrorMult, StepRecorder* recorder) {
    double X = X1;
    double h = X2 > X1 ? std::fabs(StepGuess) : -std::fabs(StepGuess);
    NumOK = 0;
    NumBad = 0;
    YValueArray y = YStart;
    YValueArray dydx;
    YValueArray yscale;
    // When no pass of this call records a largest scaled error (every scaled
    // error zero), the step-size message names the first state.
    int index = 1;

    for (int step = 1; step <= MaxStep; ++step) {
        sys.DriversAt(DR, TDrive);
        sys.Derivs(X, DR, TDrive, y, dydx);
        ErrorScales(y, dydx, NVar, h, Eps, ErrorMult, yscale);
        if ((X + h - X2) * (X + h - X1) > 0) h = X2 - X;

        double stepDid = 0;
        double stepNext = 0;
        RKQualityControl(sys, y, dydx, NVar, X, DR, h, Eps, yscale, stepDid, stepNext, TDrive,
                         index, recorder);
        if (stepDid == h) {
            ++NumOK;
        } else {
            ++NumBad;
        }
        if ((X - X2) * (X2 - X1) >= 0) {
            YStart = y;
            StepGuess = stepNext;
            return;
        }
        if (std::fabs(stepNext) < StepMin) {
            throw EIntStepTooSmall(msg::ODEStepTooSmall + sys.StateName(index) + ".");
        }
        h = stepNext;
    }
    throw ETooManySteps(msg::TooManySteps);
}

}  // namespace simvane
