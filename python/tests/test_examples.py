"""The tour notebook and the example scripts run without error."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import EXAMPLES

SCRIPTS = EXAMPLES / "python"


def test_the_tour_notebook_runs():
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    notebook = nbformat.read(SCRIPTS / "tour.ipynb", as_version=4)
    client = nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3",
                                     resources={"metadata": {"path": str(SCRIPTS)}})
    client.execute()
    errors = [o for cell in notebook.cells if cell.cell_type == "code"
              for o in cell.get("outputs", []) if o.get("output_type") == "error"]
    assert not errors
    images = [o for cell in notebook.cells for o in cell.get("outputs", [])
              if "image/png" in o.get("data", {})]
    assert len(images) == 3


@pytest.mark.parametrize("script", ["scenario_matrix.py", "scipy_calibration.py"])
def test_the_example_scripts_run(script):
    done = subprocess.run([sys.executable, str(SCRIPTS / script)], capture_output=True, text=True,
                          env=os.environ, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout
