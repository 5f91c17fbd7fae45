"""Simvane from Python: the KAPO model, its runs, studies and calibration.

The same core as the desktop program and `simvane-cli`: the same numbers, the
same files byte for byte, the same messages.

    import simvane
    forest = simvane.Model.from_file("examples/forest.par")
    result = forest.run("examples/constant.drr", start=1, stop=1000)
    table = result.to_pandas()
"""

from . import _simvane
from .errors import Error, FileError, PlanError, RunError, _from_core
from .model import (RUN_OPTIONS, Model, Result, Values, catalogue, number_text, read_drivers,
                    read_output)
from .studies import Calibration, Comparison, Study, calibrate, compare, explore, fit

_simvane._set_error_factory(_from_core)

__all__ = ["Model", "Result", "Values", "Study", "Calibration", "Comparison", "Error",
           "FileError", "RunError", "PlanError", "catalogue", "read_drivers", "read_output",
           "number_text", "explore", "fit", "calibrate", "compare", "RUN_OPTIONS"]
__version__ = "1.0.0"
