"""The exceptions of simvane: every failure of the model, its files, runs and
studies, carrying the system's own message unchanged."""

from __future__ import annotations

import re
from typing import Optional

__all__ = ["Error", "FileError", "RunError", "PlanError"]


class Error(Exception):
    """A failure of Simvane, with the system's message.

    Attributes:
        message: the message, as the desktop program and the command line say it.
        context: where a run was when it failed ("at model time 189.5,
            computing UN (plant N uptake)"), or an empty string.
    """

    def __init__(self, message: str, context: str = "") -> None:
        super().__init__(message)
        self.message = message
        self.context = context

    def __str__(self) -> str:
        return self.message if not self.context else f"{self.message}\n{self.context}"


class FileError(Error):
    """A file that cannot be read or written: a parameter, driver, output,
    observations or plan file.

    Attributes:
        file: the file's name as given (for a table handed over in memory, what
            it stands for, such as "observations").
        line: the line the message is about, or None when it concerns the
            whole file.
    """

    def __init__(self, message: str, file: str = "", line: Optional[int] = None,
                 context: str = "") -> None:
        super().__init__(message, context)
        self.file = file
        self.line = line


class RunError(Error):
    """A run that failed: an arithmetic fault of the model's equations, an
    integrator whose step became too small, a driver row out of order.

    Attributes:
        time: the model time at which it failed (of the evaluation that
            faulted, which may lie between two whole times), or None.
        formula: the symbol of the formula whose arithmetic faulted first
            ("UN"), or None for a failure outside the equations.
    """

    def __init__(self, message: str, context: str = "", formula: Optional[str] = None) -> None:
        super().__init__(message, context)
        match = re.search(r"at model time ([^,\s]+)", context)
        self.time: Optional[float] = float(match.group(1)) if match else None
        self.formula = formula or None


class PlanError(Error):
    """A study plan or calibration plan that is refused, with the field it
    concerns in the message ("plan: outputs[0].variable: ...").

    Attributes:
        file: the plan file, or an empty string for a plan given as a dict.
    """

    def __init__(self, message: str, file: str = "") -> None:
        super().__init__(message)
        self.file = file


def _from_core(kind: str, message: str, context: str, formula: str, file: str,
               line: int) -> Exception:
    """Builds the exception the compiled module raises for a failure of the core."""
    if kind == "value":
        return ValueError(message)
    if kind == "file":
        found = re.search(r"\bline (\d+)", message)
        number = line or (int(found.group(1)) if found else None)
        return FileError(message, file, number, context)
    if kind == "run":
        return RunError(message, context, formula)
    if kind == "plan":
        return PlanError(message, file)
    return Error(message, context)
