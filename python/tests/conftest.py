"""What every test of the package shares: the examples, the command line
built beside the package, and running it."""

import os
import subprocess
from pathlib import Path

import pytest

EXAMPLES = Path(os.environ.get("SIMVANE_EXAMPLES",
                               Path(__file__).resolve().parents[2] / "examples"))
CLI = os.environ.get("SIMVANE_CLI", "")
DRIVER_FILES = ["constant.drr", "step.drr", "ramp.drr", "forcing.drr"]


def cli(*args, check=True):
    """Runs simvane-cli; returns the completed process."""
    if not CLI:
        pytest.skip("SIMVANE_CLI names no command line to compare with")
    done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"simvane-cli {' '.join(map(str, args))} failed "
                             f"({done.returncode}): {done.stderr}")
    return done


@pytest.fixture(scope="session")
def examples():
    return EXAMPLES


@pytest.fixture(scope="session")
def forest():
    import simvane
    return simvane.Model.from_file(EXAMPLES / "forest.par")
