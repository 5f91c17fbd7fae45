#!/usr/bin/env python3
"""The forest model under SciPy's LSODA, for the speed comparison only.

A transcription of the compiled-in model's equations (states, drivers and
parameters read from the same files), integrated with LSODA through
scipy.integrate.odeint and solve_ivp at the tolerances our stiff solver uses
by default. It is not part of the build or the tests.

    forest_lsoda.py check PAR DRR OUT
        compares the model's 55 processes, computed here at the states of every
        row of OUT (an output file of simvane-cli on PAR and DRR), with the
        processes in that row, and the states of an LSODA run at tight
        tolerances with the states of every row
    forest_lsoda.py time PAR DRR [--years 10000 100000] [--rounds 9]
        the median process CPU time of each solve from year 1, a row every
        100 years, relative 1e-6 and absolute 1e-8 tolerances

Like our solver, the integration restarts at every driver row inside the run
(the right-hand side may jump there): under a step a row's values hold until
the next row, towards a row with a negative time they ramp linearly. Beyond
the last row its values hold. The states start as the run's do: corrected by
the processes once at the start (forcing, efforts summing to 1, pools that
cannot be negative set to 0).
"""
import math
import statistics
import sys
import time

import numpy as np
from scipy.integrate import odeint, solve_ivp

NS, ND, NP, NR = 17, 18, 60, 55

PARAMS = (
    "qC BAmax gamma qNL qNW qNR qPL qPW qPR ScC Pmax E0 kI LMA UNmax kN UPmax kP rm CtoW STr "
    "STe STB toL toW toR LqNL LqNW LqNR LqPL LqPW LqPR rgr eta Cg Ng Pg a CWto CWCN CWCP "
    "alphaN kmN CNm alphaP kmP CPm PsiC1 rPDOC PsiN1 PsiP1 epsilonC aTII aMII rLNi rLPi qDOM "
    "rLDOC aMI bMI"
).split()
assert len(PARAMS) == NP


class P:
    """The parameters by their symbols."""

    def __init__(self, values):
        for name, value in zip(PARAMS, values):
            setattr(self, name, value)


def read_par(path):
    """Initial states and parameters of a parameter file (a value from column 27)."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    values = [float(line[26:52]) for line in lines[1 : 1 + NS + NP]]
    return np.array(values[:NS]), P(values[NS:])


def read_drivers(path):
    """The driver rows: (time as written, values)."""
    rows = []
    with open(path, encoding="latin-1") as f:
        for line in f.read().splitlines()[2:]:
            if line.strip():
                cells = [float(c) for c in line.split(",")]
                rows.append((cells[0], cells[1 : 1 + ND]))
    return rows


def power(base, exponent):
    """The model's power: whole exponents by repeated squaring."""
    if exponent == 0:
        return 1.0
    if base == 0 and exponent > 0:
        return 0.0
    if abs(exponent) <= 2147483647.0 and math.trunc(exponent) == exponent:
        n = int(exponent)
        reciprocal = n < 0
        n = abs(n)
        result, square = 1.0, base
        while True:
            if n & 1:
                result *= square
            n >>= 1
            if n == 0:
                break
            square *= square
        return 1 / result if reciprocal else result
    return math.exp(exponent * math.log(base))


def single(x):
    """x through single precision."""
    return float(np.float32(x))


def model(p, dr, s, want=False):
    """The derivatives at states s with drivers dr; with want, also the
    corrected states and the 55 processes in catalogue order."""
    I, Ndep, Pdep, DOMdep = dr[0], dr[1], dr[2], dr[3]
    BC, BN, BP, VC, VN, VP, CWDC, CWDN, CWDP, D1C, D1N, D1P, D2C, D2N, D2P, EN, EP = s
    if dr[4] > 0: EN = dr[4]
    if dr[5] > 0: EP = dr[5]
    if dr[7] > 0: BC = dr[7]
    if dr[8] > 0: BN = dr[8]
    if dr[9] > 0: BP = dr[9]
    if dr[10] > 0: VC = dr[10]
    if dr[11] > 0: VN = dr[11]
    if dr[12] > 0: VP = dr[12]
    if dr[13] > 0:
        CWDC = dr[13]
        CWDN = CWDC / p.CWCN
        CWDP = CWDC / p.CWCP
    if dr[14] > 0: D1C = dr[14]
    if dr[15] > 0: D1N = dr[15]
    if dr[16] > 0: D1P = dr[16]
    if dr[17] > 0:
        D2C = dr[17]
        D2N = D2C / p.CNm
        D2P = D2C / p.CPm
    if not VC >= 0: VC = 0.0
    if not VN >= 0: VN = 0.0
    if not VP >= 0: VP = 0.0
    total = VN + VC + VP
    VC, VN, VP = VC / total, VN / total, VP / total
    if not BC >= 0: BC = 0.0
    if not BN >= 0: BN = 0.0
    if not BP >= 0: BP = 0.0
    if not D1C >= 0: D1C = 0.0
    if not D1N >= 0: D1N = 0.0
    if not D1P >= 0: D1P = 0.0
    if not EN >= 0: EN = 0.0
    if not EP >= 0: EP = 0.0

    M = -999.0
    aqN = aqP = M
    BT = BC / p.qC
    BA = p.gamma * p.BAmax * BT / (BT * p.gamma + p.BAmax)
    BW = BT - BA
    if BT > 0:
        aqN = BN / BT
        aqP = BP / BT
        qN = (VC * p.qNL * BA + BW * p.qNW + (VP + VN) * p.qNR * BA) / BT
        qP = (VC * p.qPL * BA + BW * p.qPW + (VP + VN) * p.qPR * BA) / BT
        UC = (VC * p.Pmax / p.kI) * p.ScC * math.log(
            (VC * p.Pmax + I * p.E0)
            / (VC * p.Pmax + I * p.E0 * math.exp(-p.kI * BA * VC / p.LMA))
        )
        UN = BA * p.UNmax * VN * EN / (EN + p.kN)
        UP = BA * p.UPmax * VP * EP / (EP + p.kP)
        Ra = (BA * VC * p.qNL + p.qNW * BW + (VP + VN) * BA * p.qNR) * p.rm
        thin = BW - p.STB
        CWLC = (p.CtoW + p.STr * math.exp(-p.STe * (thin * thin))) * BC * BW / BT
        CWLN = CWLC / p.CWCN
        CWLP = CWLC / p.CWCP
        LitC = (VC * p.toL * BA + BW * p.toW + (VP + VN) * p.toR * BA) * BC / BT
        LitN = ((VC * p.toL * BA * p.LqNL + BW * p.toW * p.LqNW + (VP + VN) * p.toR * BA * p.LqNR)
                * BN / (BT * qN))
        LitP = ((VC * p.toL * BA * p.LqPL + BW * p.toW * p.LqPW + (VP + VN) * p.toR * BA * p.LqPR)
                * BP / (BT * qP))
        NPP = (UC - Ra) / (1 + p.rgr)
        growth = single(p.rgr * NPP)
        Rg = growth if growth > 0 else 0.0
        ReqC = power((aqP * aqN / qN) / qP, p.eta / 2) * (CWLC + LitC) * p.Cg * (1 + p.rgr) + Ra
        ReqN = power(qN / aqN, p.eta) * (CWLN + LitN) * p.Ng if BN > 0 else qN * BT
        ReqP = power(qP / aqP, p.eta) * (CWLP + LitP) * p.Pg if BP > 0 else qP * BT
    else:
        qN, qP = p.qNL, p.qPL
        UC = UN = UP = Ra = CWLC = CWLN = CWLP = LitC = LitN = LitP = 0.0
        NPP = Rg = ReqC = ReqN = ReqP = 0.0
    PsiC = (10 * ReqC + UC + 1e-6) / (10 * UC + ReqC + 1e-6)
    PsiN = (10 * ReqN + UN + 1e-6) / (10 * UN + ReqN + 1e-6)
    PsiP = (10 * ReqP + UP + 1e-6) / (10 * UP + ReqP + 1e-6)
    PHI = power(1 / PsiC, VC) * power(1 / PsiN, VN) * power(1 / PsiP, VP)

    MI = p.aMI - p.bMI * (UC * UC)
    CWtC = p.CWto * MI * CWDC
    CWtN = p.CWto * MI * CWDN
    CWtP = p.CWto * MI * CWDP
    if D1N > 0:
        UmN = (D1C / (D1N * p.CNm)) * p.alphaN * MI * D1C * EN / (EN + p.kmN)
    else:
        UmN = p.alphaN * MI * 1000 * D1C * EN / (EN + p.kmN)
    if D1P > 0:
        UmP = (D1C / (D1P * p.CPm)) * p.alphaP * MI * D1C * EP / (EP + p.kmP)
    else:
        UmP = p.alphaP * MI * 1000 * D1C * EP / (EP + p.kmP)
    M1C = (D1C * p.rPDOC * D1N + D1C * p.PsiC1) * MI
    M1N = p.rPDOC * MI * D1C * D1N / p.qDOM + p.PsiN1 * MI * D1N + UmN
    M1P = p.PsiP1 * MI * D1P + UmP
    S = (M1C * M1N * p.CNm * p.epsilonC + M1C * M1P * p.CPm * p.epsilonC
         + M1P * M1N * p.CNm * p.CPm)
    scale = p.epsilonC / S if S > 0 else 0.0
    lambdaC = M1P * M1N * p.CNm * p.CPm * scale
    lambdaN = M1P * M1C * p.CPm * scale
    lambdaP = M1N * M1C * p.CNm * scale
    Rh1 = (1 - lambdaC) * M1C
    GNmin1 = (1 - lambdaN) * M1N
    GPmin1 = (1 - lambdaP) * M1P
    TIIC = p.aTII * MI * D1C
    TIIN = TIIC / p.CNm
    TIIP = TIIC / p.CPm
    LDOC = p.rLDOC * MI * D1C * D1N
    LDON = LDOC / p.qDOM
    MIIC = p.aMII * MI * D2C
    MIIN = MIIC / p.CNm
    MIIP = MIIC / p.CPm
    LNi = p.rLNi * MI * EN
    LPi = p.rLPi * MI * EP

    dy = [
        UC - LitC - CWLC - Ra - Rg,
        UN - LitN - CWLN,
        UP - LitP - CWLP,
        math.log(PsiC * PHI) * p.a * VC,
        math.log(PsiN * PHI) * p.a * VN,
        math.log(PsiP * PHI) * p.a * VP,
        CWLC - CWtC,
        CWLN - CWtN,
        CWLP - CWtP,
        LitC + DOMdep + CWtC - TIIC - Rh1 - LDOC,
        DOMdep / p.qDOM + LitN + CWtN + UmN - TIIN - GNmin1 - LDON,
        CWtP + LitP + UmP - TIIP - GPmin1,
        TIIC - MIIC,
        TIIN - MIIN,
        TIIP - MIIP,
        GNmin1 + Ndep + MIIN - UmN - UN - LNi,
        GPmin1 + Pdep + MIIP - UmP - UP - LPi,
    ]
    if not want:
        return dy
    x = [BC, BN, BP, VC, VN, VP, CWDC, CWDN, CWDP, D1C, D1N, D1P, D2C, D2N, D2P, EN, EP]
    r = [BT, BA, BW, qN, aqN, qP, aqP, UC, UN, UP, Ra, CWLC, CWLN, CWLP, LitC, LitN, LitP, NPP,
         Rg, ReqC, ReqN, ReqP, PsiC, PsiN, PsiP, PHI, CWtC, CWtN, CWtP, UmN, UmP, M1C, M1N, M1P,
         lambdaC, lambdaN, lambdaP, Rh1, GNmin1, GPmin1, TIIC, TIIN, TIIP, MIIC, MIIN, MIIP, LNi,
         LPi, LDOC, MI, M, M, LDON, GNmin1 - UmN, GPmin1 - UmP]
    return dy, x, r


def forced(dr):
    """Which states the drivers force: their derivatives are held at 0, as in our solver."""
    f = [False] * NS
    for state, driver in ((15, 4), (16, 5), (0, 7), (1, 8), (2, 9), (3, 10), (4, 11), (5, 12),
                          (9, 14), (10, 15), (11, 16)):
        f[state] = dr[driver] > 0
    for states, driver in (((6, 7, 8), 13), ((12, 13, 14), 17)):
        for state in states:
            f[state] = dr[driver] > 0
    return f


def pieces(rows, t0, t1):
    """The spans between driver rows inside [t0, t1], each with its drivers as a function of t."""
    def at(t):
        last = rows[0]
        for row in rows[1:]:
            if t < abs(row[0]):
                if row[0] < 0 and abs(last[0]) != abs(row[0]):
                    return lambda u, a=last, b=row: [x + (y - x) * (u - abs(a[0])) /
                                                     (abs(b[0]) - abs(a[0]))
                                                     for x, y in zip(a[1], b[1])]
                return lambda u, v=list(last[1]): v
            last = row
        return lambda u, v=list(last[1]): v

    cuts = sorted({abs(t) for t, _ in rows if t0 < abs(t) < t1})
    bounds = [t0] + cuts + [t1]
    return [(a, b, at(a)) for a, b in zip(bounds[:-1], bounds[1:])]


def solve(p, y0, rows, t0, t1, every, rtol, atol, how, counts=None):
    """States at t0, t0 + every, ..., t1; a fresh solve between driver rows.
    With odeint, counts gets the steps and evaluations added."""
    times = np.arange(t0, t1 + every / 2, every)
    counts = counts if counts is not None else [0, 0]
    out = [np.array(y0)]
    y = np.array(y0)
    for a, b, drivers in pieces(rows, t0, t1):
        ts = [a] + [t for t in times if a < t <= b]
        if ts[-1] != b:
            ts.append(b)

        def rhs(t, s):
            dr = drivers(t)
            dy = model(p, dr, s)
            for i, held in enumerate(forced(dr)):
                if held:
                    dy[i] = 0.0
            return dy

        if how == "odeint":
            ys, info = odeint(rhs, y, ts, rtol=rtol, atol=atol, tfirst=True, mxstep=100000,
                              full_output=True)
            counts[0] += int(info["nst"][-1])
            counts[1] += int(info["nfe"][-1])
        else:
            sol = solve_ivp(rhs, (a, b), y, method="LSODA", t_eval=ts, rtol=rtol, atol=atol)
            if not sol.success:
                raise RuntimeError(sol.message)
            ys = sol.y.T
        for t, s in zip(ts[1:], ys[1:]):
            if t in times:
                out.append(s)
        # The run corrects the states after every step, so a forced state
        # leaves a span at its forced value.
        y = np.array(model(p, drivers(b), list(ys[-1]), want=True)[1])
    return times, np.array(out)


def start(par, drr, t0):
    y0, p = read_par(par)
    rows = read_drivers(drr)
    dr = pieces(rows, t0, t0 + 1)[0][2](t0)
    _, x, _ = model(p, dr, list(y0), want=True)
    return p, np.array(x), rows


def check(par, drr, outfile):
    """Our output file against this transcription, state by state and process by process."""
    with open(outfile, encoding="latin-1", newline="") as f:
        lines = [l for l in f.read().splitlines()[2:] if l.strip()]
    table = np.array([[float(c) for c in l.split(",")] for l in lines])
    t0 = 1.0
    p, y0, rows = start(par, drr, t0)
    # The net mineralisations (the last two) are differences of nearly equal
    # terms: the file's rounding of the states shows in them many times over.
    worst = [0.0, 0.0]
    for row in table:
        dr = list(row[1 : 1 + ND])
        s = list(row[1 + ND : 1 + ND + NS])
        _, _, r = model(p, dr, s, want=True)
        for k, (mine, theirs) in enumerate(zip(r, row[1 + ND + NS :])):
            kind = 1 if k >= NR - 2 else 0
            worst[kind] = max(worst[kind], abs(mine - theirs) / max(abs(theirs), 1e-12))
    print(f"processes at the file's states (8 significant digits): largest relative "
          f"difference {worst[0]:.2e}, {worst[1]:.2e} in the net mineralisations")
    labels = table[:, 0]
    every = labels[2] - labels[1]
    stop = labels[-1] + every
    _, states = solve(p, y0, rows, t0, stop, every, 1e-10, 1e-12, "odeint")
    ours = table[1:, 1 + ND : 1 + ND + NS]
    # Forced states as the run shows them: corrected with the row's drivers.
    theirs = np.array([model(p, list(row[1 : 1 + ND]), list(y), want=True)[1]
                       for row, y in zip(table[1:], states[1 : 1 + len(ours)])])
    rel = np.max(np.abs(ours - theirs) / np.maximum(np.abs(ours), 1e-6))
    print(f"states of LSODA at tolerances 1e-10/1e-12 against the file: largest relative "
          f"difference {rel:.2e} over {len(ours)} rows")
    return 0


def timed(par, drr, years_list, rounds):
    p, y0, rows = start(par, drr, 1.0)
    print(f"forest, a row every 100 years, rtol 1e-6 atol 1e-8; process CPU seconds, "
          f"median of {rounds}")
    for years in years_list:
        for how in ("odeint", "solve_ivp"):
            cpu = []
            for _ in range(rounds):
                a = time.process_time()
                solve(p, y0, rows, 1.0, years, 100.0, 1e-6, 1e-8, how)
                cpu.append(time.process_time() - a)
            line = f"{years:>8.0f} years  LSODA via {how:<9}  {statistics.median(cpu):.4f} s"
            if how == "odeint":
                counts = [0, 0]
                solve(p, y0, rows, 1.0, years, 100.0, 1e-6, 1e-8, how, counts)
                line += f"  ({counts[0]} steps, {counts[1]} evaluations)"
            print(line)
    return 0


def main(argv):
    if len(argv) >= 5 and argv[1] == "check":
        return check(argv[2], argv[3], argv[4])
    if len(argv) >= 4 and argv[1] == "time":
        years, rounds = [10000.0, 100000.0], 9
        rest = argv[4:]
        if "--rounds" in rest:
            rounds = int(rest[rest.index("--rounds") + 1])
        if "--years" in rest:
            i = rest.index("--years") + 1
            years = []
            while i < len(rest) and not rest[i].startswith("--"):
                years.append(float(rest[i]))
                i += 1
        return timed(argv[2], argv[3], years, rounds)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
