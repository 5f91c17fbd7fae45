"""The model, its parameter and state values, runs and their results."""

from __future__ import annotations

import json
import os
from collections.abc import Iterator, Mapping
from typing import Any, Optional, Union

import numpy as np
import pandas as pd

from . import _simvane

__all__ = ["Model", "Result", "Values", "catalogue", "read_drivers", "read_output",
           "number_text", "RUN_OPTIONS"]

PathLike = Union[str, "os.PathLike[str]"]
Drivers = Union[PathLike, pd.DataFrame, np.ndarray]

# The run options, as keyword arguments named after the command line's flags.
# Each value is handed over as the text typed into its field of the run
# options window, and checked there.
RUN_OPTIONS = ("time_step", "discrete_step", "output_step", "output_offset", "end_of_run_only",
               "repeat_drivers", "reset_states", "hold_constant", "steady_state",
               "steady_state_time", "write_every", "no_output_file", "error_mult", "solver",
               "rtol", "atol")
_SWITCHES = ("end_of_run_only", "hold_constant", "no_output_file")

# What a run description names as the driver file of rows handed over in memory.
MEMORY_DRIVERS = "(drivers in memory)"


def catalogue() -> pd.DataFrame:
    """Every state, driver, parameter and process of the model.

    Returns:
        A DataFrame with the columns kind, symbol, name, units and meaning, in
        the order of `simvane-cli catalogue --format csv`.
    """
    return pd.DataFrame(_simvane.catalogue(),
                        columns=["kind", "symbol", "name", "units", "meaning"])


def number_text(value: float, digits: int = _simvane.VALUE_DIGITS) -> str:
    """A number as the program's files write it: `digits` significant digits
    (8 for values, 17 for times) and a full stop."""
    return _simvane.number_text(float(value), int(digits))


def _text(value: Any) -> str:
    """A value as the text typed into a field: whole numbers as they are,
    other numbers in the shortest text that reads back to the same double."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    return str(value)


def _fspath(path: PathLike) -> str:
    return os.fspath(path)


def _driver_table() -> list[tuple[str, str, str]]:
    return _simvane.driver_symbols()


def read_drivers(path: PathLike) -> pd.DataFrame:
    """Reads a driver file as a run reads it.

    Returns:
        A DataFrame indexed by the rows' times ("Time"; a negative time is a row
        reached by a ramp), one column per driver, named by symbol, in catalogue
        order; the driver's units in `attrs["units"]`.

    Raises:
        FileError: the file is missing or a row cannot be read.
    """
    times, values = _simvane.read_drivers(_fspath(path))
    table = _driver_table()
    frame = pd.DataFrame(values, index=pd.Index(times, name="Time"),
                         columns=[symbol for symbol, _, _ in table])
    frame.attrs["units"] = {symbol: units for symbol, _, units in table}
    return frame


def read_output(path: PathLike) -> pd.DataFrame:
    """Reads an output file (.out) as the command line's compare reads it.

    Returns:
        A DataFrame indexed by the rows' time labels ("Time"), one column per
        driver, state and model process, named by symbol.
    """
    times, values = _simvane.read_output(_fspath(path))
    columns = _result_columns()
    return pd.DataFrame(values, index=pd.Index(times, name="Time"),
                        columns=[symbol for symbol, _, _ in columns[1:]])


def _result_columns() -> list[tuple[str, str, str]]:
    """(symbol, name, units) of the results' columns: the time, then the
    drivers, states and model processes."""
    return [tuple(c) for c in _simvane.result_columns()]


def _driver_rows(drivers: Union[pd.DataFrame, np.ndarray]) -> Any:
    """Rows handed over in memory, as the core's driver rows: checked here as
    a driver file's rows are checked when read."""
    table = _driver_table()
    if isinstance(drivers, pd.DataFrame):
        frame = drivers
        if "Time" in frame.columns or "time" in frame.columns:
            key = "Time" if "Time" in frame.columns else "time"
            times = frame[key].to_numpy(dtype=float)
        else:
            times = frame.index.to_numpy(dtype=float)
        columns = []
        for symbol, name, _ in table:
            if symbol in frame.columns:
                columns.append(frame[symbol].to_numpy(dtype=float))
            elif name in frame.columns:
                columns.append(frame[name].to_numpy(dtype=float))
            else:
                raise ValueError(f'drivers: no column for the driver "{symbol}" ({name})')
        values = np.column_stack(columns) if columns else np.empty((len(times), 0))
    else:
        array = np.asarray(drivers, dtype=float)
        if array.ndim != 2 or array.shape[1] != len(table) + 1:
            raise ValueError(f"drivers: an array of rows needs {len(table) + 1} columns, the time "
                             f"and the {len(table)} drivers in catalogue order")
        times, values = array[:, 0], array[:, 1:]
    if len(times) == 0:
        raise ValueError("drivers: no rows")
    if not (np.all(np.isfinite(times)) and np.all(np.isfinite(values))):
        raise ValueError("drivers: every time and value must be a finite number")
    sizes = np.abs(times)
    for row in range(1, len(sizes)):
        if sizes[row] < sizes[row - 1]:
            raise ValueError(f"drivers: the time of row {row + 1} is earlier than the time of "
                             "the row before it")
    return _simvane.driver_rows(np.ascontiguousarray(times),
                                np.ascontiguousarray(values, dtype=float))


def _setup(drivers: Drivers, start: float, stop: float, options: Mapping[str, Any],
           allowed: tuple[str, ...] = RUN_OPTIONS) -> Any:
    """The core's set-up of a run: times, drivers and run options."""
    setup = _simvane.Setup()
    if isinstance(drivers, (str, os.PathLike)):
        setup.driver_file = _fspath(drivers)
    else:
        setup.driver_rows = _driver_rows(drivers)
        setup.driver_label = MEMORY_DRIVERS
    for name, value in (("start", start), ("stop", stop)):
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise ValueError(f"{name} must be a whole number from 0 to 9999999")
    setup.start = float(start)
    setup.stop = float(stop)
    for name, value in options.items():
        if name not in allowed:
            raise TypeError(f"unknown run option {name!r}; the run options are "
                            + ", ".join(allowed))
        if value is None:
            continue
        if name in _SWITCHES:
            if value:
                setup.set_option(name, "")
        else:
            setup.set_option(name, _text(value))
    return setup


class Values(Mapping[str, float]):
    """The parameters or the initial states of a model, by symbol.

    A key may also be the catalogue name ("plant N halfsat"); iteration gives
    the symbols in catalogue order. `to_pandas()` gives the whole table.
    """

    def __init__(self, entries: list[tuple], states: bool) -> None:
        self._entries = entries
        self._states = states
        self._by_key: dict[str, int] = {}
        for i, entry in enumerate(entries):
            self._by_key.setdefault(entry[0], i)
        for i, entry in enumerate(entries):
            self._by_key.setdefault(entry[1], i)

    def __getitem__(self, key: str) -> float:
        try:
            return float(self._entries[self._by_key[key]][3])
        except KeyError:
            kind = "initial state" if self._states else "parameter"
            raise KeyError(f'no {kind} has the symbol or name "{key}"') from None

    def __iter__(self) -> Iterator[str]:
        return (entry[0] for entry in self._entries)

    def __len__(self) -> int:
        return len(self._entries)

    def __repr__(self) -> str:
        return "{" + ", ".join(f"{e[0]!r}: {e[3]!r}" for e in self._entries) + "}"

    def to_pandas(self) -> pd.DataFrame:
        """The table indexed by symbol: name, units, value and, for states, the
        hold and reset flags."""
        columns = ["symbol", "name", "units", "value", "hold", "reset"]
        frame = pd.DataFrame(self._entries, columns=columns).set_index("symbol")
        return frame if self._states else frame.drop(columns=["hold", "reset"])


class Model:
    """The model's parameters and initial states, as a parameter file holds them.

    A Model does not change: `with_values` returns a changed copy, and every
    run starts from the model's own values.
    """

    def __init__(self, core: Any = None) -> None:
        self._core = core if core is not None else _simvane.Model.default()

    @classmethod
    def from_file(cls, path: PathLike) -> "Model":
        """Reads a parameter file (.par) whole; a file that fails to read
        raises FileError and gives no model."""
        return cls(_simvane.Model.from_file(_fspath(path)))

    @property
    def parameters(self) -> Values:
        """The parameters by symbol (or name)."""
        return Values(self._core.entries(False), states=False)

    @property
    def states(self) -> Values:
        """The initial states by symbol (or name)."""
        return Values(self._core.entries(True), states=True)

    @property
    def parameter_file(self) -> str:
        """The parameter file the values were read from ("" for the catalogue's)."""
        return self._core.parameter_file

    @property
    def total_residual(self) -> float:
        """The parameter file's Total Residual, which the model does not use."""
        return self._core.total_residual

    def with_values(self, values: Optional[Mapping[str, float]] = None, /,
                    **more: float) -> "Model":
        """A copy with parameters or initial states changed, as `run --set` changes them.

        Args:
            values: symbol or name to value (names may hold blanks).
            **more: more of them as keyword arguments (symbols).

        Raises:
            ValueError: a key names no parameter or initial state, or two keys
                name the same one.
        """
        pairs = list((values or {}).items()) + list(more.items())
        return Model(self._core.with_values([(str(k), float(v)) for k, v in pairs]))

    def save(self, path: PathLike) -> None:
        """Writes the values as a parameter file, the same bytes the program
        writes; a failed write leaves any file of that name as it was."""
        self._core.save(_fspath(path))

    def run(self, drivers: Drivers, start: float, stop: float, *, out: Optional[PathLike] = None,
            save_end_states: Optional[PathLike] = None, report: bool = False,
            report_period: Optional[tuple[float, float]] = None, **options: Any) -> "Result":
        """Runs the model as `simvane-cli run` does.

        Args:
            drivers: a driver file's name, or the rows in memory: a DataFrame
                (times as its index or a "Time" column, one column per driver
                by symbol or name) or an array of rows (the time, then the 18
                drivers in catalogue order). A negative time is reached by a
                ramp from the row before, as in a file.
            start, stop: whole model times, stop after start.
            out: the output file; with it the run writes its rows and the run
                description (OUT.json) as the command line does. Without it the
                rows stay in memory (`Result.write` writes them later).
            save_end_states: a parameter file to receive the end states and
                the run's parameters.
            report: keep the mass balance and flux budget (RK4 only).
            report_period: the budget's period (T0, T1) in model time; implies report.
            **options: the run options, named as the command line's flags:
                time_step, discrete_step, output_step, output_offset,
                end_of_run_only, repeat_drivers, reset_states, hold_constant,
                steady_state, steady_state_time, write_every, no_output_file,
                error_mult, solver ("rk4" or "cvode"), rtol, atol.

        Raises:
            ValueError: an option the run options window refuses, options that
                do not go together, or an output file that is one of the inputs;
                before anything runs.
            FileError: a file that cannot be read or written.
            RunError: the run failed (the message, model time and formula).
            KeyboardInterrupt: Ctrl-C stopped the run after its current step
                (an output file then holds the rows so far, as whole lines).
        """
        setup = _setup(drivers, start, stop, options)
        period = None
        if report_period is not None:
            t0, t1 = report_period
            period = (float(t0), float(t1))
        core = self._core.run(setup, None if out is None else _fspath(out),
                              None if save_end_states is None else _fspath(save_end_states),
                              bool(report), period)
        return Result(core)


class Result:
    """A run's results: the table of its rows, its end states, statistics,
    description and, with `report=True`, its mass balance and flux budget."""

    def __init__(self, core: Any) -> None:
        self._core = core
        self._columns = [tuple(c) for c in core.columns()]

    def to_numpy(self) -> np.ndarray:
        """The table as one C-contiguous float64 array, rows by columns: the
        time label first, then the drivers, states and model processes. Made in
        one copy of the stored values."""
        return self._core.values()

    def to_pandas(self) -> pd.DataFrame:
        """The table as a DataFrame indexed by the rows' time labels ("Time"),
        one column per driver, state and model process named by symbol; the
        names and units in `attrs["names"]` and `attrs["units"]`."""
        values = self.to_numpy()
        symbols = [symbol for symbol, _, _ in self._columns[1:]]
        frame = pd.DataFrame(values[:, 1:], index=pd.Index(values[:, 0], name="Time"),
                             columns=symbols, copy=False)
        frame.attrs["names"] = {symbol: name for symbol, name, _ in self._columns[1:]}
        frame.attrs["units"] = {symbol: units for symbol, _, units in self._columns[1:]}
        return frame

    @property
    def end_states(self) -> pd.Series:
        """The states as the run left them (states flagged Reset back at their
        start values), by symbol."""
        pairs = self._core.end_states()
        return pd.Series([v for _, v in pairs], index=[s for s, _ in pairs], name="value")

    @property
    def statistics(self) -> dict[str, float]:
        """What the integrator did: steps, rejected_steps, smallest_step,
        smallest_step_time, derivative_evaluations, restarts."""
        return self._core.statistics()

    @property
    def ended(self) -> str:
        """How the run ended: "completed" or "steady state"."""
        return self._core.ended

    @property
    def output_file(self) -> Optional[str]:
        """The output file the rows were written to, if any."""
        return self._core.output_file

    @property
    def description(self) -> dict[str, Any]:
        """The run description: the content of the `.out.json` sidecar that
        the command line writes beside its output file."""
        return json.loads(self._core.description())

    def write(self, path: PathLike) -> None:
        """Writes the rows as an output file and its run description
        (PATH.json) beside it: the same bytes as `simvane-cli run --out PATH`
        with the same set-up. A failed write leaves the previous file.

        Raises:
            ValueError: the file is one of the run's inputs.
            FileError: it cannot be written.
        """
        self._core.write(_fspath(path))

    def budget(self, period: Optional[tuple[float, float]] = None) -> dict[str, pd.DataFrame]:
        """The mass balance and flux budget of a period (model times), the
        whole run (or the run's report_period) by default. Needs report=True.

        Returns:
            "balance": per element (columns) the start and end totals, change,
            inputs, outputs, the terms outside the equations, the closure error
            and the relative error (rows); "pools": per pool its start, in, out,
            outside terms and end; "fluxes": every flux with its element, name,
            pools and amount. Each frame's attrs hold the period.
        """
        b = self._core.budget(None if period is None else (float(period[0]), float(period[1])))
        terms = list(b["outside_terms"])
        rows = ["start total", "end total", "change", "inputs", "outputs", *terms,
                "closure error", "relative error"]
        balance = pd.DataFrame(np.array(b["balance"], dtype=float).T, index=rows,
                               columns=list(b["elements"]))
        pools = pd.DataFrame(b["pools"], columns=["element", "pool", "start", "in", "out",
                                                  *terms, "end"]).set_index("pool")
        fluxes = pd.DataFrame(b["fluxes"], columns=["element", "flux", "name", "from", "to",
                                                    "amount"]).set_index("flux")
        out = {"balance": balance, "pools": pools, "fluxes": fluxes}
        for frame in out.values():
            frame.attrs["period"] = (b["start"], b["end"])
        return out
