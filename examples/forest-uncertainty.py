#!/usr/bin/python3
"""The forest check of the Bayesian step, on the synthetic observations.

Splits forest-obs.csv (made from a run with CWto 0.065, aTII 0.008 and toL
0.6, with Gaussian noise of a 2 % sd) into observations to fit (the 1st,
3rd, ... of each variable) and observations held out (the 2nd, 4th, ...),
samples the posterior of five factors from the fitted half (the factors and
bounds of forest-fit.json, ensemble sampler, chains started from a
calibration), runs predict for 200 posterior draws, and reports:

- for each factor, whether its 95 % interval covers the value the
  observations came from (Pmax and E0 are those of forest.par);
- the correlation of Pmax and E0 over the draws;
- the share of held-out observations that the 95 % band of the model
  covers, and the share that the band widened by the observations' noise
  covers (the band's 2.5 and 97.5 % points taken as a normal spread, added
  in quadrature to the observation's sd: an approximation of the predictive
  distribution of a new observation).

    examples/forest-uncertainty.py [SIMVANE-CLI] [ITERATIONS]

Standard library only; takes a few minutes on two cores.
"""
import csv
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "src", "cli",
                                                          "simvane-cli")
ITERATIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
TRUTH = {"CWto": 0.065, "aTII": 0.008, "toL": 0.6}
NAMES = {"BC": "Vegetation C", "NPP": "Net Primary Prod", "CWDC": "CWD C", "D1C": "SOM1 C",
         "EN": "Available N"}
SETUP = ["--par", os.path.join(HERE, "forest.par"), "--drivers", os.path.join(HERE, "constant.drr"),
         "--start", "1", "--stop", "100"]


def par_value(symbol):
    """A parameter's value in forest.par, found by its name in the catalogue."""
    catalogue = subprocess.run([CLI, "catalogue", "--format", "csv"], check=True,
                               capture_output=True, text=True).stdout
    name = next(r[2] for r in csv.reader(catalogue.splitlines()) if r[:2] == ["parameter", symbol])
    with open(os.path.join(HERE, "forest.par")) as f:
        for line in f:
            if line[:26].strip() == name:
                return float(line[26:52])
    raise KeyError(symbol)


def main():
    work = tempfile.mkdtemp()
    with open(os.path.join(HERE, "forest-obs.csv")) as f:
        rows = [r for r in csv.reader(line for line in f if not line.startswith("#"))]
    header, points = rows[0], rows[1:]
    seen, fit, held = {}, [], []
    for p in points:
        seen[p[1]] = seen.get(p[1], 0) + 1
        (fit if seen[p[1]] % 2 else held).append(p)
    fit_file = os.path.join(work, "fit.csv")
    with open(fit_file, "w", newline="") as f:
        csv.writer(f).writerows([header] + fit)

    plan = {"sampler": "ensemble", "walkers": 20, "iterations": ITERATIONS,
            "burn_in": ITERATIONS // 3, "seed": 1,
            "parameters": {"CWto": {"range": [0.01, 0.25], "scale": "log"},
                           "aTII": {"range": [0.002, 0.05], "scale": "log"},
                           "toL": [0.1, 1.5], "Pmax": {"change_percent": 50},
                           "E0": {"change_percent": 50}}}
    plan_file = os.path.join(work, "plan.json")
    with open(plan_file, "w") as f:
        json.dump(plan, f)
    chains = os.path.join(work, "chains.csv")
    subprocess.run([CLI, "mcmc", *SETUP, "--obs", fit_file, "--plan", plan_file, "--out", chains,
                    "--calibrate-first"], check=True)

    truth = dict(TRUTH, Pmax=par_value("Pmax"), E0=par_value("E0"))
    with open(os.path.join(work, "chains.summary.csv")) as f:
        summary = list(csv.DictReader(f))
    print("\nfactor  truth  95 % interval  covered")
    for s in summary:
        low, high, t = float(s["q2.5"]), float(s["q97.5"]), truth[s["factor"]]
        print(f"{s['factor']:6} {t:.6g}  {low:.6g} .. {high:.6g}  {low <= t <= high}")

    with open(chains) as f:
        draws = list(csv.DictReader(f))
    pmax = [float(d["Pmax"]) for d in draws]
    e0 = [float(d["E0"]) for d in draws]
    mp, me = sum(pmax) / len(pmax), sum(e0) / len(e0)
    cov = sum((a - mp) * (b - me) for a, b in zip(pmax, e0))
    r = cov / math.sqrt(sum((a - mp) ** 2 for a in pmax) * sum((b - me) ** 2 for b in e0))
    print(f"\ncorrelation of Pmax and E0 over {len(draws)} draws: {r:.3f}")

    bands_file = os.path.join(work, "bands.csv")
    subprocess.run([CLI, "predict", *SETUP, "--chains", chains, "--draws", "200", "--out",
                    bands_file], check=True)
    bands = {}
    with open(bands_file) as f:
        for b in csv.DictReader(f):
            bands[(float(b["time"]), b["variable"])] = b
    inside = widened = 0
    for time, symbol, value, sd in held:
        # An observation at model time t meets the row labelled t - 1.
        b = bands[(float(time) - 1, NAMES[symbol])]
        low, high, v, s = float(b["q2.5"]), float(b["q97.5"]), float(value), float(sd)
        inside += low <= v <= high
        centre, spread = (low + high) / 2, (high - low) / (2 * 1.96)
        half = 1.96 * math.sqrt(spread ** 2 + s ** 2)
        widened += centre - half <= v <= centre + half
    n = len(held)
    print(f"\nheld-out observations: {n}; within the model's 95 % band: {inside} "
          f"({100 * inside / n:.0f} %); within it widened by their noise: {widened} "
          f"({100 * widened / n:.0f} %)")


main()
