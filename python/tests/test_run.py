"""Runs from Python against the command line: the same files byte for byte,
the same values in the tables, drivers in memory and changed values."""

import json

import numpy as np
import pytest

import simvane
from conftest import DRIVER_FILES, EXAMPLES, cli

# Set-ups that reach the different parts of a run: the output schedule, the
# periodic write, the steady-state end and the stiff solver.
OPTIONS = {
    "constant.drr": dict(output_step=10),
    "step.drr": dict(time_step=0.5, output_step=5, write_every=200),
    "ramp.drr": dict(steady_state=0.001, steady_state_time=50, reset_states=0),
    "forcing.drr": dict(solver="cvode", rtol=1e-7),
}


def flags(options):
    out = []
    for name, value in options.items():
        if name == "reset_states":
            continue
        out += ["--" + name.replace("_", "-"), str(value)]
    return out


def without_run_facts(text):
    """A run description without what differs between two makings of one run."""
    d = json.loads(text)
    d.pop("created")
    d.pop("wall_time_seconds")
    d["files"].pop("output")
    return d


@pytest.mark.parametrize("drivers", DRIVER_FILES)
def test_run_writes_the_command_lines_bytes(drivers, forest, tmp_path):
    options = {k: v for k, v in OPTIONS[drivers].items() if k != "reset_states"}
    cli("run", "--par", EXAMPLES / "forest.par", "--drivers", EXAMPLES / drivers, "--start", 1,
        "--stop", 1000, "--out", tmp_path / "cli.out", "--quiet", *flags(options))
    expected = (tmp_path / "cli.out").read_bytes()
    sidecar = without_run_facts((tmp_path / "cli.out.json").read_text())

    # Written as the run goes, and written afterwards from memory.
    r = forest.run(EXAMPLES / drivers, 1, 1000, out=tmp_path / "during.out", **options)
    assert (tmp_path / "during.out").read_bytes() == expected
    assert without_run_facts((tmp_path / "during.out.json").read_text()) == sidecar
    if "write_every" not in options:
        r = forest.run(EXAMPLES / drivers, 1, 1000, **options)
        r.write(tmp_path / "after.out")
        assert (tmp_path / "after.out").read_bytes() == expected
        assert without_run_facts((tmp_path / "after.out.json").read_text()) == sidecar
        assert without_run_facts(json.dumps(r.description)) == sidecar


def test_the_tables_hold_the_files_values_to_the_last_digit(forest, tmp_path):
    r = forest.run(EXAMPLES / "step.drr", 1, 600, output_step=3)
    r.write(tmp_path / "a.out")
    lines = (tmp_path / "a.out").read_text().splitlines()
    frame = r.to_pandas()
    array = r.to_numpy()
    assert array.flags["C_CONTIGUOUS"] and array.dtype == np.float64
    assert len(lines) - 2 == len(frame) == array.shape[0]
    names = lines[0].split(", ")
    assert [frame.attrs["names"][s] for s in frame.columns] == names[1:]
    assert list(frame.attrs["units"].values()) == lines[1].split(", ")[1:]
    for line, (time, row) in zip(lines[2:], frame.iterrows()):
        cells = line.split(", ")
        assert cells[0] == simvane.number_text(time, 17)
        assert cells[1:] == [simvane.number_text(v) for v in row.to_numpy()]
    # The same numbers the output file reader takes from the file.
    read = simvane.read_output(tmp_path / "a.out")
    np.testing.assert_array_equal(read.index.to_numpy(), frame.index.to_numpy())


def test_drivers_in_memory_run_as_the_same_drivers_from_a_file(forest, tmp_path):
    for drivers in ("ramp.drr", "forcing.drr"):
        from_file = forest.run(EXAMPLES / drivers, 1, 700, output_step=7)
        table = simvane.read_drivers(EXAMPLES / drivers)
        # A DataFrame by symbol, one by name with a Time column, an array of rows.
        cat = simvane.catalogue()
        names = dict(zip(cat["symbol"], cat["name"]))
        by_name = table.rename(columns=names).reset_index()
        rows = np.column_stack([table.index.to_numpy(), table.to_numpy()])
        for given in (table, by_name, rows):
            in_memory = forest.run(given, 1, 700, output_step=7)
            np.testing.assert_array_equal(in_memory.to_numpy(), from_file.to_numpy())
        in_memory.write(tmp_path / "m.out")
        from_file.write(tmp_path / "f.out")
        assert (tmp_path / "m.out").read_bytes() == (tmp_path / "f.out").read_bytes()
        assert in_memory.description["files"]["drivers"]["path"] == "(drivers in memory)"


def test_a_scenario_made_in_python_steps_and_ramps_as_a_file_does(forest):
    table = simvane.read_drivers(EXAMPLES / "constant.drr")
    row = table.iloc[0].to_numpy()
    later = row.copy()
    later[1] = 3.0  # N deposition
    rows = np.array([[0, *row], [-400, *later]])  # a ramp to year 400
    r = forest.run(rows, 1, 500, output_step=100).to_pandas()
    # A row holds the drivers at the start of its step: 1 + 2 t / 400 up to year 400.
    assert r["Ndep"].tolist() == pytest.approx([1.005, 1.5, 2.0, 2.5, 3.0, 3.0], rel=1e-12)


def test_with_values_runs_as_run_set(forest, tmp_path):
    changed = forest.with_values({"plant N halfsat": 2.0}, CWto=0.065, BC=9000.0)
    assert changed.parameters["CWto"] == 0.065 and forest.parameters["CWto"] == 0.05
    assert changed.states["Vegetation C"] == 9000.0
    cli("run", "--par", EXAMPLES / "forest.par", "--drivers", EXAMPLES / "constant.drr",
        "--start", 1, "--stop", 300, "--out", tmp_path / "cli.out", "--quiet", "--set",
        "plant N halfsat=2", "--set", "CWto=0.065", "--set", "BC=9000")
    changed.run(EXAMPLES / "constant.drr", 1, 300).write(tmp_path / "py.out")
    assert (tmp_path / "py.out").read_bytes() == (tmp_path / "cli.out").read_bytes()
    assert without_run_facts((tmp_path / "py.out.json").read_text()) == \
        without_run_facts((tmp_path / "cli.out.json").read_text())


def test_save_writes_the_programs_parameter_file(forest, tmp_path):
    # The example's Total Residual is written 0, which reads back as 999.
    forest.save(tmp_path / "saved.par")
    simvane.Model.from_file(tmp_path / "saved.par").save(tmp_path / "again.par")
    saved = (tmp_path / "saved.par").read_bytes()
    assert saved == (tmp_path / "again.par").read_bytes()
    original = (EXAMPLES / "forest.par").read_bytes().split(b"\r\n")
    assert saved.split(b"\r\n")[:-2] == original[:-2]
    cli("run", "--par", EXAMPLES / "forest.par", "--drivers", EXAMPLES / "constant.drr",
        "--start", 1, "--stop", 50, "--out", tmp_path / "x.out", "--quiet",
        "--save-end-states", tmp_path / "cli-end.par")
    forest.run(EXAMPLES / "constant.drr", 1, 50, save_end_states=tmp_path / "py-end.par")
    assert (tmp_path / "py-end.par").read_bytes() == (tmp_path / "cli-end.par").read_bytes()
    continued = simvane.Model.from_file(tmp_path / "py-end.par")
    assert continued.states["BC"] == forest.run(EXAMPLES / "constant.drr", 1, 50).end_states["BC"]


def test_the_report_gives_the_budget_the_command_line_prints(forest, tmp_path):
    r = forest.run(EXAMPLES / "step.drr", 1, 400, report=True, report_period=(100, 300))
    printed = cli("run", "--par", EXAMPLES / "forest.par", "--drivers", EXAMPLES / "step.drr",
                  "--start", 1, "--stop", 400, "--out", tmp_path / "c.out", "--quiet",
                  "--report-period", "100,300").stdout
    budget = r.budget()
    assert budget["balance"].attrs["period"] == (100.0, 300.0)
    closure = budget["balance"].loc["closure error"]
    line = next(l for l in printed.splitlines() if l.startswith("closure error"))
    assert line.split()[2:] == [simvane.number_text(v) for v in closure]
    assert r.description["budget"] == json.loads((tmp_path / "c.out.json").read_text())["budget"]
    stats = r.statistics
    assert stats["steps"] > 0 and stats["derivative_evaluations"] > stats["steps"]
    assert set(budget["fluxes"]["element"]) == {"carbon", "nitrogen", "phosphorus"}
    whole = r.budget(period=(1, 401))
    assert whole["balance"].attrs["period"] == (1.0, 401.0)


def test_catalogue_is_the_command_lines(examples):
    import csv
    import io
    frame = simvane.catalogue()
    rows = list(csv.reader(io.StringIO(cli("catalogue", "--format", "csv").stdout)))
    assert list(frame.columns) == rows[0]
    assert frame.values.tolist() == rows[1:]
