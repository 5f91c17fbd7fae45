"""Studies over many runs: sensitivity plans, the fit to observations,
calibration, and comparing two runs."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Any, Callable, Mapping, Optional, Union

import numpy as np
import pandas as pd

from . import _simvane
from .model import Drivers, Model, PathLike, Result, _fspath, _setup, read_output

__all__ = ["Study", "Calibration", "Comparison", "explore", "fit", "calibrate", "compare"]

Plan = Union[PathLike, Mapping[str, Any]]
Observations = Union[PathLike, pd.DataFrame]


def _plan(plan: Plan) -> tuple[Optional[str], Optional[str]]:
    """A plan file's name, or a plan given as a dict as its JSON text."""
    if isinstance(plan, (str, os.PathLike)):
        return _fspath(plan), None
    return None, json.dumps(plan)


def _observations(observations: Observations) -> tuple[Optional[str], Optional[str]]:
    """An observations file's name, or a table as the CSV text of such a file
    (numbers in the shortest text that reads back to the same double)."""
    if isinstance(observations, pd.DataFrame):
        return None, observations.to_csv(index=False, lineterminator="\n")
    return _fspath(observations), None


@dataclass
class Study:
    """The results of a study plan.

    Attributes:
        samples: one row per variant ("run" from 1): the factor values, the
            outputs, "status" ("done", "failed" or "not run") and "message";
            the table `simvane-cli explore` writes.
        indices: Morris (mu, mu_star, sigma) or Sobol (S1, S1_low, S1_high, ST,
            ST_low, ST_high) indices per parameter and output; None for the
            other methods.
        method: "oat", "grid", "lhs", "morris" or "sobol".
    """

    samples: pd.DataFrame
    indices: Optional[pd.DataFrame]
    method: str


def explore(plan: Plan, *, model: Model, drivers: Drivers, start: float, stop: float,
            jobs: Optional[int] = None, seed: Optional[int] = None,
            out: Optional[PathLike] = None,
            progress: Optional[Callable[[int, int, int], Any]] = None) -> Study:
    """Runs every variant of a study plan, as `simvane-cli explore` does.

    Args:
        plan: a plan file (JSON) or the plan as a dict of the same keys.
        model: the values the variants start from.
        drivers, start, stop: the set-up, as for `Model.run`; the run options
            come from the plan.
        jobs: worker threads (1 to 9999; default one per core).
        seed: replaces the plan's seed.
        out: also write the results table and, for Morris and Sobol,
            OUT.indices.csv, the same bytes as the command line writes.
        progress: called now and then with (finished, total, failed).

    Raises:
        PlanError: the plan is refused. ValueError: a bad argument.
        KeyboardInterrupt: Ctrl-C stopped the study.
    """
    plan_file, plan_text = _plan(plan)
    setup = _setup(drivers, start, stop, {})
    d = _simvane.explore(model._core, setup, plan_file, plan_text, seed, jobs,
                         None if out is None else _fspath(out), progress)
    factors, outputs = list(d["factors"]), list(d["outputs"])
    samples = pd.DataFrame(np.asarray(d["variants"]), columns=factors)
    samples = pd.concat([samples, pd.DataFrame(np.asarray(d["values"]), columns=outputs)], axis=1)
    samples["status"] = list(d["status"])
    samples["message"] = list(d["messages"])
    samples.index = pd.RangeIndex(1, len(samples) + 1, name="run")
    indices = None
    if "index_columns" in d:
        indices = pd.DataFrame(d["indices"],
                               columns=["parameter", "output", *d["index_columns"]])
    return Study(samples=samples, indices=indices, method=d["method"])


def fit(result: Result, observations: Observations) -> pd.DataFrame:
    """How well a run meets observations, as `simvane-cli fit` reports it.

    Args:
        result: a run (its rows in memory).
        observations: an observations file (CSV), or a DataFrame of the same
            columns (time, variable, value[, sd], or time and one column per
            variable).

    Returns:
        One row per observed variable (index "variable"): n, bias, rmse, nrmse,
        nse, r2 (NaN where undefined) and the observations left out (outside,
        not_computed). `attrs["objective"]` holds the weighted sum of squared
        residuals a calibration would start from (None when it has none, with
        the reason in `attrs["objective_refusal"]`).

    Raises:
        FileError: the observations are refused, with the line and reason.
    """
    obs_file, obs_text = _observations(observations)
    d = result._core.fit(obs_file, obs_text)
    table = pd.DataFrame(d["rows"], columns=["variable", "n", "bias", "rmse", "nrmse", "nse",
                                             "r2", "outside", "not_computed"]).set_index("variable")
    table.attrs["objective"] = d["objective"]
    if "used" in d:
        table.attrs["used"] = d["used"]
    if "objective_refusal" in d:
        table.attrs["objective_refusal"] = d["objective_refusal"]
    return table


@dataclass
class Calibration:
    """The outcome of a calibration.

    Attributes:
        table: per factor (index) its start, best value, std_error, low, high,
            scale and at_bound ("lower", "upper" or "").
        best: the best values by factor.
        standard_errors: their approximate standard errors (NaN when not estimated).
        correlation: the correlation matrix of the factors.
        flagged: the pairs the data cannot tell apart, (first, second, r).
        trace: every evaluation's objective (NaN when it failed) and the best so far.
        objective, start_objective: the objective at the best and at the start.
        evaluations, failures: the search's evaluations, and how many failed.
        warning: a plan tolerance below what the solver resolves, or "".
    """

    table: pd.DataFrame
    best: pd.Series
    standard_errors: pd.Series
    correlation: pd.DataFrame
    flagged: list[tuple[str, str, float]]
    trace: pd.DataFrame
    objective: float
    start_objective: float
    evaluations: int
    failures: int
    warning: str = ""
    used: int = 0


def calibrate(plan: Plan, *, model: Model, drivers: Drivers, start: float, stop: float,
              observations: Observations, jobs: Optional[int] = None,
              progress: Optional[Callable[[int, float, list[float]], Any]] = None,
              out: Optional[PathLike] = None, **options: Any) -> Calibration:
    """Fits the factors of a calibration plan to observations, as
    `simvane-cli calibrate` does.

    Args:
        plan: a calibration plan file (JSON) or the plan as a dict.
        model, drivers, start, stop, **options: the set-up of the runs, as for
            `Model.run` (write_every is refused: the runs keep their rows in memory).
        observations: an observations file or a DataFrame (see `fit`).
        jobs: worker threads (default one per core).
        progress: called after each evaluation with (evaluations, best
            objective, best values); an exception it raises ends the search.
        out: a new parameter file with the best values and the objective as its
            Total Residual, as the command line's `--out` (replaced if it exists).

    Raises:
        PlanError, FileError, ValueError, Error; KeyboardInterrupt for Ctrl-C.
    """
    plan_file, plan_text = _plan(plan)
    obs_file, obs_text = _observations(observations)
    setup = _setup(drivers, start, stop, options)
    d = _simvane.calibrate(model._core, setup, plan_file, plan_text, obs_file, obs_text, jobs,
                           None if out is None else _fspath(out), progress)
    table = pd.DataFrame(d["factors"], columns=["factor", "start", "best", "std_error", "low",
                                                "high", "scale", "at_bound"]).set_index("factor")
    names = list(table.index)
    k = len(names)
    correlation = pd.DataFrame(np.asarray(d["correlation"], dtype=float).reshape(k, k)
                               if len(d["correlation"]) == k * k else np.full((k, k), np.nan),
                               index=names, columns=names)
    trace = pd.DataFrame(d["trace"], columns=["objective", "best"])
    trace.index = pd.RangeIndex(1, len(trace) + 1, name="evaluation")
    return Calibration(table=table, best=table["best"].rename("best"),
                       standard_errors=table["std_error"].rename("std_error"),
                       correlation=correlation, flagged=[tuple(p) for p in d["flagged"]],
                       trace=trace, objective=d["objective"],
                       start_objective=d["start_objective"], evaluations=d["evaluations"],
                       failures=d["failures"], warning=d["warning"], used=d["used"])


@dataclass
class Comparison:
    """Two runs compared column by column, rows matched by time.

    Attributes:
        table: per column (index, by symbol) max_abs, max_rel, time (of the
            largest absolute difference; NaN where equal) and within.
        only_in_a, only_in_b: rows whose time only one of them has.
        same: every column within the tolerances and every row matched.
    """

    table: pd.DataFrame
    only_in_a: int
    only_in_b: int

    @property
    def same(self) -> bool:
        return bool(self.table["within"].all()) and self.only_in_a == 0 and self.only_in_b == 0


def _table(x: Union[Result, PathLike, pd.DataFrame]) -> pd.DataFrame:
    if isinstance(x, Result):
        return x.to_pandas()
    if isinstance(x, pd.DataFrame):
        return x
    return read_output(x)


def compare(a: Union[Result, PathLike, pd.DataFrame], b: Union[Result, PathLike, pd.DataFrame],
            *, rtol: float = 0.0, atol: float = 0.0) -> Comparison:
    """Compares two runs as `simvane-cli compare` does: each an output file, a
    Result or a DataFrame of the same columns. Two values agree when
    |a - b| <= atol + rtol * max(|a|, |b|)."""
    ta, tb = _table(a), _table(b)
    if list(ta.columns) != list(tb.columns):
        raise ValueError("the two tables must have the same columns")
    rows, only_a, only_b = _simvane.compare_tables(
        ta.index.to_numpy(dtype=float).tolist(), ta.to_numpy(dtype=float),
        tb.index.to_numpy(dtype=float).tolist(), tb.to_numpy(dtype=float), float(rtol),
        float(atol))
    table = pd.DataFrame(
        [(m_abs, m_rel, np.nan if t is None else t, within) for m_abs, m_rel, t, within in rows],
        index=pd.Index(list(ta.columns), name="column"),
        columns=["max_abs", "max_rel", "time", "within"])
    return Comparison(table=table, only_in_a=int(only_a), only_in_b=int(only_b))
