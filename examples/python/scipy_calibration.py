"""A calibration with an objective of one's own: the relative squared error of
vegetation C and SOM1 C against the example observations, with a penalty that
keeps the CW turnover rate near its literature value, minimised by
scipy.optimize's Nelder-Mead over two parameters. Each evaluation is a
100-year run kept in memory.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/scipy_calibration.py
"""

from pathlib import Path

import numpy as np
import pandas as pd
from scipy.optimize import minimize

import simvane

EXAMPLES = Path(__file__).resolve().parent.parent
forest = simvane.Model.from_file(EXAMPLES / "forest.par")
drivers = simvane.read_drivers(EXAMPLES / "constant.drr")  # read once, reused in memory
observed = pd.read_csv(EXAMPLES / "forest-obs.csv", comment="#")
wanted = observed[observed["variable"].isin(["BC", "D1C"])]


def model_at(result, symbol, times):
    """The model at observation times (model times): a row labelled t holds
    the states at t plus the time step of 1."""
    column = result.to_pandas()[symbol]
    return np.interp(np.asarray(times) - 1.0, column.index.to_numpy(), column.to_numpy())


def objective(x):
    cwto, tol = np.exp(x)
    try:
        result = forest.with_values(CWto=cwto, toL=tol).run(drivers, 1, 100)
    except simvane.RunError:
        return 1e6
    error = 0.0
    for variable, rows in wanted.groupby("variable"):
        modelled = model_at(result, variable, rows["time"])
        error += np.sum(((modelled - rows["value"]) / rows["value"]) ** 2)
    return error + 0.01 * (np.log(cwto / 0.05)) ** 2


start = np.log([forest.parameters["CWto"], forest.parameters["toL"]])
found = minimize(objective, start, method="Nelder-Mead",
                 options={"xatol": 1e-4, "fatol": 1e-9, "maxiter": 400})
cwto, tol = np.exp(found.x)
print(f"CWto {cwto:.5g}, toL {tol:.5g}: objective {found.fun:.6g} "
      f"(from {objective(start):.6g}) after {found.nfev} runs")
assert found.fun < objective(start)
