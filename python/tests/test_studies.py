"""Studies from Python against the command line: explore, fit, calibrate and
compare give the command line's results."""

import csv
import io
import json

import numpy as np
import pandas as pd
import pytest

import simvane
from conftest import EXAMPLES, cli

CONSTANT = EXAMPLES / "constant.drr"
OBS = EXAMPLES / "forest-obs.csv"
SETUP = ["--par", EXAMPLES / "forest.par", "--drivers", CONSTANT, "--start", 1, "--stop", 100]

MORRIS = {"method": "morris", "parameters": {"CWto": None, "toL": [0.3, 0.7], "aTII": None},
          "trajectories": 4, "levels": 4, "seed": 7,
          "outputs": [{"variable": "BC"}, {"variable": "NPP", "summary": "mean", "from": 50}],
          "options": {"output_step": 2}}
SOBOL = {"method": "sobol", "parameters": {"CWto": None, "toL": None}, "samples": 8,
         "resamples": 50, "outputs": [{"variable": "D1C", "summary": "max"}]}
CALIBRATION = {"method": "bobyqa", "max_evaluations": 40,
               "parameters": {"CWto": {"range": [0.01, 0.25], "scale": "log"},
                              "toL": [0.1, 1.5]}}


@pytest.mark.parametrize("plan", [MORRIS, SOBOL], ids=["morris", "sobol"])
def test_explore_gives_the_command_lines_tables(forest, tmp_path, plan):
    (tmp_path / "plan.json").write_text(json.dumps(plan))
    cli("explore", *SETUP, "--plan", tmp_path / "plan.json", "--out", tmp_path / "cli.csv",
        "--jobs", 2)
    study = simvane.explore(plan, model=forest, drivers=CONSTANT, start=1, stop=100, jobs=2,
                            out=tmp_path / "py.csv")
    for name in ("py.csv", "py.indices.csv"):
        assert (tmp_path / name).read_bytes() == \
            (tmp_path / name.replace("py", "cli")).read_bytes()
    table = pd.read_csv(tmp_path / "cli.csv", float_precision="round_trip",
                        keep_default_na=False).set_index("run")
    numbers = [c for c in table.columns if c not in ("status", "message")]
    np.testing.assert_array_equal(study.samples[numbers].to_numpy(),
                                  table[numbers].to_numpy(dtype=float))
    assert study.samples["status"].tolist() == table["status"].tolist()
    indices = pd.read_csv(tmp_path / "cli.indices.csv", float_precision="round_trip")
    assert list(study.indices.columns) == list(indices.columns)
    np.testing.assert_array_equal(study.indices.iloc[:, 2:].to_numpy(),
                                  indices.iloc[:, 2:].to_numpy())


def test_explore_from_a_plan_file_with_a_seed_and_progress(forest, tmp_path):
    plan = {**MORRIS, "method": "lhs", "samples": 6}
    del plan["trajectories"], plan["levels"]
    (tmp_path / "plan.json").write_text(json.dumps(plan))
    seen = []
    one = simvane.explore(tmp_path / "plan.json", model=forest, drivers=CONSTANT, start=1,
                          stop=100, seed=3, progress=lambda *p: seen.append(p))
    other = simvane.explore(plan, model=forest, drivers=CONSTANT, start=1, stop=100, seed=3,
                            jobs=1)
    pd.testing.assert_frame_equal(one.samples, other.samples)
    assert one.indices is None and one.method == "lhs"
    assert seen[-1] == (6, 6, 0)


def test_fit_gives_the_command_lines_table(forest):
    result = forest.run(CONSTANT, 1, 100)
    rows = list(csv.reader(io.StringIO(cli("fit", *SETUP, "--obs", OBS, "--format",
                                           "csv").stdout)))
    for observations in (OBS, pd.read_csv(OBS, comment="#")):
        table = simvane.fit(result, observations)
        assert ["variable", *table.columns[:6]] == rows[0]
        for row, (variable, stats) in zip(rows[1:], table.iterrows()):
            assert row[0] == variable and int(row[1]) == stats["n"]
            assert row[2:] == ["NaN" if np.isnan(v) else simvane.number_text(v)
                               for v in stats.iloc[1:6]]
    text = cli("fit", *SETUP, "--obs", OBS).stdout
    assert f"Objective (weighted sum of squared residuals): " \
           f"{simvane.number_text(table.attrs['objective'])} over" in text


def test_calibrate_gives_the_command_lines_best_values(forest, tmp_path):
    (tmp_path / "fit.json").write_text(json.dumps(CALIBRATION))
    printed = cli("calibrate", *SETUP, "--obs", OBS, "--fit", tmp_path / "fit.json", "--out",
                  tmp_path / "cli.par", "--jobs", 2).stdout
    seen = []
    result = simvane.calibrate(CALIBRATION, model=forest, drivers=CONSTANT, start=1, stop=100,
                               observations=OBS, jobs=2, out=tmp_path / "py.par",
                               progress=lambda n, best, values: seen.append((n, best)))
    assert (tmp_path / "py.par").read_bytes() == (tmp_path / "cli.par").read_bytes()
    assert f"Objective: {simvane.number_text(result.start_objective)} at the start, " \
           f"{simvane.number_text(result.objective)} at the best" in printed
    for factor, row in result.table.iterrows():
        line = next(l for l in printed.splitlines() if l.startswith(factor + " "))
        assert line.split()[1:4] == [simvane.number_text(row["start"]),
                                     simvane.number_text(row["best"]),
                                     simvane.number_text(row["std_error"])]
    assert len(result.trace) == result.evaluations == seen[-1][0]
    assert result.trace["best"].iloc[-1] == result.objective
    assert result.correlation.loc["CWto", "CWto"] == pytest.approx(1)
    best = forest.with_values(dict(result.best))
    fitted = simvane.fit(best.run(CONSTANT, 1, 100), OBS)
    assert fitted.attrs["objective"] == pytest.approx(result.objective, rel=1e-12)


def test_a_progress_callback_that_raises_ends_the_search(forest):
    def stop(n, best, values):
        raise RuntimeError("enough")
    with pytest.raises(RuntimeError, match="enough"):
        simvane.calibrate(CALIBRATION, model=forest, drivers=CONSTANT, start=1, stop=100,
                          observations=OBS, jobs=1, progress=stop)


def test_compare_gives_the_command_lines_differences(forest, tmp_path):
    forest.run(CONSTANT, 1, 200).write(tmp_path / "a.out")
    forest.with_values(CWto=0.06).run(CONSTANT, 1, 200).write(tmp_path / "b.out")
    rows = list(csv.reader(io.StringIO(cli("compare", tmp_path / "a.out", tmp_path / "b.out",
                                           "--rtol", "1e-6", "--format", "csv",
                                           check=False).stdout)))
    found = simvane.compare(tmp_path / "a.out", tmp_path / "b.out", rtol=1e-6)
    assert not found.same
    names = simvane.read_output(tmp_path / "a.out").columns
    assert len(rows) - 1 == len(found.table) == len(names)
    for row, (_, d) in zip(rows[1:], found.table.iterrows()):
        assert row[1:3] == [simvane.number_text(d["max_abs"]), simvane.number_text(d["max_rel"])]
        assert row[3] == ("" if np.isnan(d["time"]) else simvane.number_text(d["time"], 17))
    same = forest.run(CONSTANT, 1, 200)
    assert simvane.compare(same, forest.run(CONSTANT, 1, 200)).same
    shorter = simvane.compare(same, forest.run(CONSTANT, 1, 150))
    assert (shorter.only_in_a, shorter.only_in_b) == (50, 0) and not shorter.same
