"""A scenario matrix: N deposition rising to three levels over three ramp
lengths, each for two leaf turnover rates, run on every core, without a
single driver file written. Prints the vegetation C and available P after
500 years as a table, one row per scenario.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/scenario_matrix.py
"""

import itertools
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pandas as pd

import simvane

HERE = Path(__file__).resolve().parent
EXAMPLES = HERE.parent

forest = simvane.Model.from_file(EXAMPLES / "forest.par")
base = simvane.read_drivers(EXAMPLES / "constant.drr").iloc[0]


def drivers(ndep, ramp_years):
    """Constant drivers, then N deposition ramping from 1 to `ndep` from year
    100 (a negative row time is reached by a ramp, as in a driver file)."""
    start = base.copy()
    end = base.copy()
    end["Ndep"] = ndep
    return pd.DataFrame([start, start, end], index=[0.0, 100.0, -(100.0 + ramp_years)])


def run(scenario):
    ndep, ramp, toL = scenario
    result = forest.with_values(toL=toL).run(drivers(ndep, ramp), 1, 500, output_step=10)
    end = result.end_states
    return {"Ndep": ndep, "ramp years": ramp, "toL": toL, "BC": end["BC"], "EP": end["EP"]}


scenarios = list(itertools.product([1.5, 2.0, 3.0], [50, 150, 300], [0.5, 0.6]))
with ThreadPoolExecutor() as pool:
    table = pd.DataFrame(pool.map(run, scenarios))
print(table.to_string(index=False, float_format=lambda v: f"{v:.6g}"))
assert np.isfinite(table[["BC", "EP"]].to_numpy()).all()
