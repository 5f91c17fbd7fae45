// The floor of a run: the same step-doubling fourth-order Runge-Kutta over the
// same equations, written as plain C++ on plain arrays, with no tables, no
// fault checks, no driver walk and no results store. The benchmarks compare
// whole runs against it; it must give the run's numbers bit for bit, or the
// comparison would be with other arithmetic, so the drivers check that too.
//
// Only the compiled-in model's equations and the integrator's constants are
// written again here; nothing is shared with the program's own code.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace floorrun {

// The sizes of the compiled-in model: NS sets the length of Vec, NP is checked against Params
// below, and NR is the length of the process list that Model writes.
inline constexpr int NS = 17;  // states
inline constexpr int ND = 18;  // drivers
inline constexpr int NP = 60;  // parameters
inline constexpr int NR = 55;  // model processes

using Vec = std::array<double, NS>;

// The parameters in catalogue order.
struct Params {
    double qC, BAmax, gamma, qNL, qNW, qNR, qPL, qPW, qPR, ScC, Pmax, E0, kI, LMA, UNmax, kN, UPmax,
        kP, rm, CtoW, STr, STe, STB, toL, toW, toR, LqNL, LqNW, LqNR, LqPL, LqPW, LqPR, rgr, eta,
        Cg, Ng, Pg, a, CWto, CWCN, CWCP, alphaN, kmN, CNm, alphaP, kmP, CPm, PsiC1, rPDOC, PsiN1,
        PsiP1, epsilonC, aTII, aMII, rLNi, rLPi, qDOM, rLDOC, aMI, bMI;
};
// Every field is a double with no padding, so a Params is exactly NP doubles in the order of its
// fields.
static_assert(sizeof(Params) == NP * sizeof(double));

// An exponent of zero gives 1 for any base, and a zero base with a positive exponent gives 0. A
// whole exponent within the 32-bit range is done by repeated squaring: for 5 (binary 101) the
// result takes base, then base to the fourth. A negative whole exponent returns the reciprocal,
// and any other exponent goes through exp and log.
inline double Pow(double base, double exponent) {
    if (exponent == 0) return 1;
    if (base == 0 && exponent > 0) return 0;
    if (std::fabs(exponent) <= 2147483647.0 && std::trunc(exponent) == exponent) {
        auto n = static_cast<std::int64_t>(exponent);
        const bool reciprocal = n < 0;
        if (reciprocal) n = -n;
        double result = 1;
        double square = base;
        for (;;) {
            if (n & 1) result *= square;
            n >>= 1;
            if (n == 0) break;
            square *= square;
        }
        return reciprocal ? 1 / result : result;
    }
    return std::exp(exponent * std::log(base));
}

// One evaluation: states s in, the corrected states x, the 55 model processes
// r (catalogue order) and the derivatives dy out. Drivers dr in catalogue order.
inline void Model(const Params& p, const double* dr, const double* s, double* x, double* r,
                  double* dy) {
    // Indices 0 to 3 feed the fluxes; the later drivers replace states.
    const double I = dr[0], Ndep = dr[1], Pdep = dr[2], DOMdep = dr[3];
    double BC = s[0], BN = s[1], BP = s[2], VC = s[3], VN = s[4], VP = s[5], CWDC = s[6],
           CWDN = s[7], CWDP = s[8], D1C = s[9], D1N = s[10], D1P = s[11], D2C = s[12], D2N = s[13],
           D2P = s[14], EN = s[15], EP = s[16];
    // A positive driver replaces the state for this evaluation only, and zero or below leaves it
    // as it is; the CWDC and D2C drivers also set their N and P from C through the parameter
    // ratios.
    if (dr[4] > 0) EN = dr[4];
    if (dr[5] > 0) EP = dr[5];
    if (dr[7] > 0) BC = dr[7];
    if (dr[8] > 0) BN = dr[8];
    if (dr[9] > 0) BP = dr[9];
    if (dr[10] > 0) VC = dr[10];
    if (dr[11] > 0) VN = dr[11];
    if (dr[12] > 0) VP = dr[12];
    if (dr[13] > 0) {
        CWDC = dr[13];
        CWDN = CWDC / p.CWCN;
        CWDP = CWDC / p.CWCP;
    }
    if (dr[14] > 0) D1C = dr[14];
    if (dr[15] > 0) D1N = dr[15];
    if (dr[16] > 0) D1P = dr[16];
    if (dr[17] > 0) {
        D2C = dr[17];
        D2N = D2C / p.CNm;
        D2P = D2C / p.CPm;
    }
    // The test !(v >= 0) catches NaN as well as negatives. The three V shares are then scaled to
    // sum to 1: VC 2, VN 1 and VP 1 become 0.5, 0.25 and 0.25.
    if (!(VC >= 0)) VC = 0;
    if (!(VN >= 0)) VN = 0;
    if (!(VP >= 0)) VP = 0;
    const double sum = VN + VC + VP;
    VC = VC / sum;
    VN = VN / sum;
    VP = VP / sum;
    if (!(BC >= 0)) BC = 0;
    if (!(BN >= 0)) BN = 0;
    if (!(BP >= 0)) BP = 0;
    if (!(D1C >= 0)) D1C = 0;
    if (!(D1N >= 0)) D1N = 0;
    if (!(D1P >= 0)) D1P = 0;
    if (!(EN >= 0)) EN = 0;
    if (!(EP >= 0)) EP = 0;

    // M marks values with no meaning: aqN and aqP keep it when BT is not positive, and two slots
    // of the process list always hold it.
    constexpr double M = -999.0;
    double aqN = M, aqP = M, qN, qP, UC, UN, UP, Ra, CWLC, CWLN, CWLP, LitC, LitN, LitP, NPP, Rg,
           ReqC, ReqN, ReqP;
    const double BT = BC / p.qC;
    // BA saturates towards BAmax as BT grows: with gamma 1, BAmax 10 and BT 10, BA is 100 / 20 = 5
    // and BW is 5.
    const double BA = p.gamma * p.BAmax * BT / (BT * p.gamma + p.BAmax);
    const double BW = BT - BA;
    if (BT > 0) {
        aqN = BN / BT;
        aqP = BP / BT;
        qN = (VC * p.qNL * BA + BW * p.qNW + (VP + VN) * p.qNR * BA) / BT;
        qP = (VC * p.qPL * BA + BW * p.qPW + (VP + VN) * p.qPR * BA) / BT;
        UC = (VC * p.Pmax / p.kI) * p.ScC *
             std::log((VC * p.Pmax + I * p.E0) /
                      (VC * p.Pmax + I * p.E0 * std::exp(-p.kI * BA * VC / p.LMA)));
        UN = BA * p.UNmax * VN * EN / (EN + p.kN);
        UP = BA * p.UPmax * VP * EP / (EP + p.kP);
        Ra = (BA * VC * p.qNL + p.qNW * BW + (VP + VN) * BA * p.qNR) * p.rm;
        const double thin = BW - p.STB;
        CWLC = (p.CtoW + p.STr * std::exp(-p.STe * (thin * thin))) * BC * BW / BT;
        CWLN = CWLC / p.CWCN;
        CWLP = CWLC / p.CWCP;
        LitC = (VC * p.toL * BA + BW * p.toW + (VP + VN) * p.toR * BA) * BC / BT;
        LitN = (VC * p.toL * BA * p.LqNL + BW * p.toW * p.LqNW + (VP + VN) * p.toR * BA * p.LqNR) *
               BN / (BT * qN);
        LitP = (VC * p.toL * BA * p.LqPL + BW * p.toW * p.LqPW + (VP + VN) * p.toR * BA * p.LqPR) *
               BP / (BT * qP);
        NPP = (UC - Ra) / (1 + p.rgr);
        // The product is rounded to single precision and back before Rg takes it, and a negative
        // growth gives Rg zero.
        const double growth = static_cast<double>(static_cast<float>(p.rgr * NPP));
        Rg = growth > 0 ? growth : 0.0;
        ReqC = Pow((aqP * aqN / qN) / qP, p.eta / 2) * (CWLC + LitC) * p.Cg * (1 + p.rgr) + Ra;
        // With BN or BP at zero, aqN or aqP is zero and the ratio is not formed; the requirement
        // is then the full stock, qN * BT or qP * BT.
        ReqN = BN > 0 ? Pow(qN / aqN, p.eta) * (CWLN + LitN) * p.Ng : qN * BT;
        ReqP = BP > 0 ? Pow(qP / aqP, p.eta) * (CWLP + LitP) * p.Pg : qP * BT;
    } else {
        qN = p.qNL;
        qP = p.qPL;
        UC = UN = UP = Ra = 0;
        CWLC = CWLN = CWLP = LitC = LitN = LitP = 0;
        NPP = Rg = ReqC = ReqN = ReqP = 0;
    }
    // Each Psi is 1 when demand equals uptake, and moves towards 10 as demand outweighs uptake and
    // towards 0.1 the other way; the 1e-6 terms give exactly 1 when both are zero.
    const double PsiC = (10 * ReqC + UC + 1e-6) / (10 * UC + ReqC + 1e-6);
    const double PsiN = (10 * ReqN + UN + 1e-6) / (10 * UN + ReqN + 1e-6);
    const double PsiP = (10 * ReqP + UP + 1e-6) / (10 * UP + ReqP + 1e-6);
    // PHI is the geometric mean of the 1 / Psi values weighted by the V shares, which sum to 1
    // after the scaling above.
    const double PHI = Pow(1 / PsiC, VC) * Pow(1 / PsiN, VN) * Pow(1 / PsiP, VP);

    const double MI = p.aMI - p.bMI * (UC * UC);
    const double CWtC = p.CWto * MI * CWDC;
    const double CWtN = p.CWto * MI * CWDN;
    const double CWtP = p.CWto * MI * CWDP;
    // With D1N or D1P at zero, the ratio term is replaced by the fixed factor 1000, so no division
    // by zero occurs.
    const double UmN = D1N > 0 ? (D1C / (D1N * p.CNm)) * p.alphaN * MI * D1C * EN / (EN + p.kmN)
                               : p.alphaN * MI * 1000 * D1C * EN / (EN + p.kmN);
    const double UmP = D1P > 0 ? (D1C / (D1P * p.CPm)) * p.alphaP * MI * D1C * EP / (EP + p.kmP)
                               : p.alphaP * MI * 1000 * D1C * EP / (EP + p.kmP);
    const double M1C = (D1C * p.rPDOC * D1N + D1C * p.PsiC1) * MI;
    const double M1N = p.rPDOC * MI * D1C * D1N / p.qDOM + p.PsiN1 * MI * D1N + UmN;
    const double M1P = p.PsiP1 * MI * D1P + UmP;
    const double S =
        M1C * M1N * p.CNm * p.epsilonC + M1C * M1P * p.CPm * p.epsilonC + M1P * M1N * p.CNm * p.CPm;
    const double scale = S > 0 ? p.epsilonC / S : 0;
    const double lambdaC = M1P * M1N * p.CNm * p.CPm * scale;
    const double lambdaN = M1P * M1C * p.CPm * scale;
    const double lambdaP = M1N * M1C * p.CNm * scale;
    const double Rh1 = (1 - lambdaC) * M1C;
    const double GNmin1 = (1 - lambdaN) * M1N;
    const double GPmin1 = (1 - lambdaP) * M1P;
    const double TIIC = p.aTII * MI * D1C;
    const double TIIN = TIIC / p.CNm;
    const double TIIP = TIIC / p.CPm;
    const double LDOC = p.rLDOC * MI * D1C * D1N;
    const double LDON = LDOC / p.qDOM;
    const double MIIC = p.aMII * MI * D2C;
    const double MIIN = MIIC / p.CNm;
    const double MIIP = MIIC / p.CPm;
    const double LNi = p.rLNi * MI * EN;
    const double LPi = p.rLPi * MI * EP;

    dy[0] = UC - LitC - CWLC - Ra - Rg;
    dy[1] = UN - LitN - CWLN;
    dy[2] = UP - LitP - CWLP;
    dy[3] = std::log(PsiC * PHI) * p.a * VC;
    dy[4] = std::log(PsiN * PHI) * p.a * VN;
    dy[5] = std::log(PsiP * PHI) * p.a * VP;
    dy[6] = CWLC - CWtC;
    dy[7] = CWLN - CWtN;
    dy[8] = CWLP - CWtP;
    dy[9] = LitC + DOMdep + CWtC - TIIC - Rh1 - LDOC;
    dy[10] = DOMdep / p.qDOM + LitN + CWtN + UmN - TIIN - GNmin1 - LDON;
    dy[11] = CWtP + LitP + UmP - TIIP - GPmin1;
    dy[12] = TIIC - MIIC;
    dy[13] = TIIN - MIIN;
    dy[14] = TIIP - MIIP;
    dy[15] = GNmin1 + Ndep + MIIN - UmN - UN - LNi;
    dy[16] = GPmin1 + Pdep + MIIP - UmP - UP - LPi;

    // x and r are optional; Derivs passes null for both and asks only for dy.
    if (x) {
        const double xs[NS] = {BC,  BN,  BP,  VC,  VN,  VP,  CWDC, CWDN, CWDP,
                               D1C, D1N, D1P, D2C, D2N, D2P, EN,   EP};
        for (int i = 0; i < NS; ++i) x[i] = xs[i];
    }
    if (r) {
        // The processes in catalogue order; the last two are the net mineral flows GNmin1 - UmN
        // and GPmin1 - UmP.
        const double rs[NR] = {
            BT,   BA,   BW,   qN,           aqN,         qP,      aqP,     UC,   UN,     UP,
            Ra,   CWLC, CWLN, CWLP,         LitC,        LitN,    LitP,    NPP,  Rg,     ReqC,
            ReqN, ReqP, PsiC, PsiN,         PsiP,        PHI,     CWtC,    CWtN, CWtP,   UmN,
            UmP,  M1C,  M1N,  M1P,          lambdaC,     lambdaN, lambdaP, Rh1,  GNmin1, GPmin1,
            TIIC, TIIN, TIIP, MIIC,         MIIN,        MIIP,    LNi,     LPi,  LDOC,   MI,
            M,    M,    LDON, GNmin1 - UmN, GPmin1 - UmP};
        for (int i = 0; i < NR; ++i) r[i] = rs[i];
    }
}

inline void Derivs(const Params& p, const double* dr, const Vec& y, Vec& dy) {
    Model(p, dr, y.data(), nullptr, nullptr, dy.data());
}

// One classical step of size h.
inline void Rk4(const Params& p, const double* dr, const Vec& y, const Vec& d, double h, Vec& out) {
    // d must be the derivative at y, supplied by the caller, so a step costs three evaluations;
    // the output is y plus h/6 times (d + 2 k2 + 2 k3 + k4).
    const double hh = h * 0.5;
    const double h6 = h / 6;
    Vec yt, k2, k3, k4;
    for (int i = 0; i < NS; ++i) yt[i] = y[i] + hh * d[i];
    Derivs(p, dr, yt, k2);
    for (int i = 0; i < NS; ++i) yt[i] = y[i] + hh * k2[i];
    Derivs(p, dr, yt, k3);
    for (int i = 0; i < NS; ++i) yt[i] = y[i] + h * k3[i];
    Derivs(p, dr, yt, k4);
    for (int i = 0; i < NS; ++i) out[i] = y[i] + h6 * (d[i] + k4[i] + 2.0 * (k2[i] + k3[i]));
}

// The integrator over [x1, x2] with constant drivers: step doubling, local
// extrapolation, the step guess carried in `guess`.
inline void Interval(const Params& p, const double* dr, Vec& y, double x1, double x2,
                     double& guess) {
    // Eps is both the error tolerance and the floor of the error scale, and FCor is about 1/15.
    // ErrCon is where the growth factor reaches its cap: 0.9 * 0.0006^-0.2 is about 3.97, so below
    // it the step simply grows fourfold.
    constexpr double Eps = 1e-4, Tiny = 1e-30, Safety = 0.9, PGrow = -0.2, PShrink = -0.25,
                     ErrCon = 0.0006, FCor = 0.06666666;
    double x = x1;
    double h = x2 > x1 ? std::fabs(guess) : -std::fabs(guess);
    Vec d, scale, y1, dm, yh, yf, e;
    for (;;) {
        Derivs(p, dr, y, d);
        // Above Eps the scale is relative to the value; near zero it falls back to Eps, so the
        // error is absolute there.
        for (int i = 0; i < NS; ++i)
            scale[i] = std::fabs(y[i]) > Eps ? (std::fabs(y[i]) + std::fabs(h * d[i]) + Tiny) * 1
                                             : (std::fabs(h * d[i]) + std::fabs(Eps) + Tiny) * 1;
        // A step that would leave the interval is cut to end at x2: with x1 0, x2 1, x 0.8 and h
        // 0.5, the product is 0.3 * 1.3 > 0 and h becomes 0.2.
        if ((x + h - x2) * (x + h - x1) > 0) h = x2 - x;
        const double x0 = x;
        double next;
        for (;;) {
            const double hh = 0.5 * h;
            Rk4(p, dr, y, d, hh, y1);
            Derivs(p, dr, y1, dm);
            Rk4(p, dr, y1, dm, hh, yh);
            Rk4(p, dr, y, d, h, yf);
            double err = 0;
            for (int i = 0; i < NS; ++i) {
                e[i] = yh[i] - yf[i];
                err = std::max(err, std::fabs(e[i] / scale[i]));
            }
            // Normalised by Eps, an err above 1 shrinks h and retries: err 16 gives h * 0.9 *
            // 16^-0.25 = 0.45 h.
            err = err / Eps;
            if (err > 1) {
                h = Safety * h * std::pow(err, PShrink);
                continue;
            }
            next = err > ErrCon ? Safety * h * std::pow(err, PGrow) : 4.0 * h;
            break;
        }
        x = x0 + h;
        // Local extrapolation: the two half steps' result plus FCor times their difference from
        // the full step.
        for (int i = 0; i < NS; ++i) y[i] = yh[i] + e[i] * FCor;
        // The loop ends once x reaches or passes x2 in the step's direction, and the next step
        // size is left in guess for the following interval, even when the last step was cut short.
        if ((x - x2) * (x2 - x1) >= 0) {
            guess = next;
            return;
        }
        h = next;
    }
}

}  // namespace floorrun
