"""Every way a call can fail raises the right exception with the system's
message, before anything runs where the arguments are at fault."""

import json

import numpy as np
import pytest

import simvane
from conftest import EXAMPLES, cli

CONSTANT = EXAMPLES / "constant.drr"


# Bad arguments: ValueError before anything runs, in the command line's words
# (or, for an option, the run options window's).
@pytest.mark.parametrize("kwargs, flags, text", [
    (dict(time_step=0), ["--time-step", "0"], None),
    (dict(time_step=2, discrete_step=1), ["--time-step", "2", "--discrete-step", "1"], None),
    (dict(error_mult=0), ["--error-mult", "0"], "--error-mult must be a whole number other than 0"),
    (dict(repeat_drivers=0), ["--repeat-drivers", "0"], None),
    (dict(steady_state=1), ["--steady-state", "1"],
     "--steady-state and --steady-state-time go together"),
    (dict(rtol=1e-6), ["--rtol", "1e-6"], "--rtol and --atol go with --solver cvode"),
    (dict(solver="euler"), ["--solver", "euler"], "--solver must be rk4 or cvode"),
    (dict(output_offset=2.5), ["--output-offset", "2.5"], None),
])
def test_a_refused_option_raises_value_error_with_the_command_lines_text(
        forest, tmp_path, kwargs, flags, text):
    done = cli("run", "--par", EXAMPLES / "forest.par", "--drivers", CONSTANT, "--start", 1,
               "--stop", 10, "--out", tmp_path / "x.out", *flags, check=False)
    said = done.stderr.splitlines()[0].removeprefix("simvane-cli: ").removesuffix(
        " (see simvane-cli --help)")
    if text:
        assert said == text
    with pytest.raises(ValueError) as raised:
        forest.run(CONSTANT, 1, 10, out=tmp_path / "y.out", **kwargs)
    assert str(raised.value) == said
    assert not (tmp_path / "y.out").exists()


@pytest.mark.parametrize("call, text", [
    (lambda m: m.with_values(XX=1.0), 'no parameter or initial state has the symbol or name "XX"'),
    (lambda m: m.with_values(cwto=1.0),
     'no parameter or initial state has the symbol or name "cwto"; names and symbols are '
     'case-sensitive: "CWto"'),
    (lambda m: m.with_values({"Vegetation C": 1.0}, BC=2.0), "BC is set twice"),
    (lambda m: m.run(CONSTANT, 10, 10), "the stop time must be after the start time"),
    (lambda m: m.run(CONSTANT, 1.5, 10), "start must be a whole number from 0 to 9999999"),
    (lambda m: m.run(CONSTANT, 1, 100000, output_step=1),
     "A run without an output file keeps its rows in memory, at most 99997; this run would "
     "store up to 100002. Choose a larger output step, a shorter run or an output file (out=)"),
    (lambda m: m.run(CONSTANT, 1, 10, write_every=5),
     "write_every writes the rows to the output file while the run goes on; name the file "
     "with out="),
    (lambda m: m.run(CONSTANT, 1, 10, solver="cvode", report=True),
     "The mass balance and flux budget need the RK4 solver: the stiff solver has no stage "
     "weights to integrate the fluxes with."),
    (lambda m: m.run(CONSTANT, 1, 10, report_period=(5, 2)), "period: T0 must come before T1"),
    (lambda m: m.run(np.zeros((2, 5)), 1, 10), None),
    (lambda m: m.run(np.array([[5.0] + [0] * 18, [2.0] + [0] * 18]), 1, 10),
     "drivers: the time of row 2 is earlier than the time of the row before it"),
    (lambda m: m.run(CONSTANT, 1, 10).budget(), "The run kept no mass balance; run it with "
     "report=True"),
    (lambda m: simvane.explore({"method": "oat"}, model=m, drivers=CONSTANT, start=1, stop=5,
                               jobs=0), "jobs must be a whole number from 1 to 9999"),
])
def test_bad_arguments_raise_value_error(forest, call, text):
    with pytest.raises(ValueError) as raised:
        call(forest)
    if text:
        assert str(raised.value) == text


def test_an_output_file_that_is_an_input_is_named_with_it(forest, tmp_path):
    par = tmp_path / "p.par"
    forest.save(par)
    before = par.read_bytes()
    said = cli("run", "--par", par, "--drivers", CONSTANT, "--start", 1, "--stop", 10,
               "--out", par, check=False).stderr.strip()
    with pytest.raises(ValueError) as raised:
        simvane.Model.from_file(par).run(CONSTANT, 1, 10, out=par)
    assert str(raised.value) == said
    assert par.read_bytes() == before


def test_unknown_option_is_a_type_error(forest):
    with pytest.raises(TypeError, match="unknown run option 'timestep'"):
        forest.run(CONSTANT, 1, 10, timestep=1)


def test_file_errors_carry_the_file_and_line(tmp_path):
    bad = tmp_path / "bad.par"
    lines = (EXAMPLES / "forest.par").read_text().splitlines()
    lines[3] = lines[3][:26] + "x" + lines[3][27:]
    bad.write_text("\r\n".join(lines) + "\r\n")
    with pytest.raises(simvane.FileError) as raised:
        simvane.Model.from_file(bad)
    assert raised.value.file == str(bad)
    said = cli("run", "--par", bad, "--drivers", CONSTANT, "--start", 1, "--stop", 2, "--out",
               tmp_path / "x.out", check=False).stderr.strip()
    assert raised.value.message == said

    with pytest.raises(simvane.FileError) as raised:
        simvane.Model.from_file(tmp_path / "none.par")
    assert raised.value.message == "File not found"

    obs = tmp_path / "obs.csv"
    obs.write_text("time,variable,value\n10,BC,1\n20,Nope,2\n")
    run = simvane.Model.from_file(EXAMPLES / "forest.par").run(CONSTANT, 1, 30)
    with pytest.raises(simvane.FileError) as raised:
        simvane.fit(run, obs)
    assert (raised.value.file, raised.value.line) == (str(obs), 3)
    assert raised.value.message.startswith("Observations file, line 3: unknown variable ")


def test_a_missing_driver_file_is_a_file_error(forest, tmp_path):
    with pytest.raises(simvane.FileError) as raised:
        forest.run(tmp_path / "none.drr", 1, 10)
    assert raised.value.message == "Cannot read driver file. File does not exist."
    assert raised.value.file == str(tmp_path / "none.drr")


def test_a_failed_run_is_a_run_error_with_time_and_formula(forest, tmp_path):
    broken = forest.with_values(BAmax=-1.0)
    done = cli("run", "--par", EXAMPLES / "forest.par", "--drivers", CONSTANT, "--start", 1,
               "--stop", 20, "--out", tmp_path / "c.out", "--set", "BAmax=-1", check=False)
    message, context = done.stderr.strip().splitlines()[-2:]
    for out in (tmp_path / "f.out", None):
        with pytest.raises(simvane.RunError) as raised:
            broken.run(CONSTANT, 1, 20, out=out)
        error = raised.value
        assert (error.message, error.context) == (message, context)
        assert (error.time, error.formula) == (3.2858012851434792, "PHI")
        assert str(error) == f"{message}\n{context}"
    # The rows before the failure are written whole, with a description that says how it ended.
    assert (tmp_path / "f.out").read_bytes() == (tmp_path / "c.out").read_bytes()
    assert json.loads((tmp_path / "f.out.json").read_text())["outcome"]["context"] == context


def test_plan_errors_are_plan_errors(forest):
    with pytest.raises(simvane.PlanError) as raised:
        simvane.explore({"method": "sideways", "parameters": "all", "outputs": []},
                        model=forest, drivers=CONSTANT, start=1, stop=5)
    assert raised.value.message.startswith("plan: method")
    with pytest.raises(simvane.PlanError) as raised:
        simvane.explore({"method": "oat", "parameters": {"CWto": None},
                         "outputs": [{"variable": "BC"}], "options": {"error_mult": 0}},
                        model=forest, drivers=CONSTANT, start=1, stop=5)
    assert raised.value.message == "plan: options.error_mult must be a whole number other than 0"


def test_errors_are_one_family():
    for kind in (simvane.FileError, simvane.RunError, simvane.PlanError):
        assert issubclass(kind, simvane.Error)


def test_a_file_that_cannot_be_written_is_a_file_error_and_leaves_the_old_one(forest, tmp_path):
    result = forest.run(CONSTANT, 1, 10)
    target = tmp_path / "missing" / "x.out"
    said = cli("run", "--par", EXAMPLES / "forest.par", "--drivers", CONSTANT, "--start", 1,
               "--stop", 10, "--out", target, check=False).stderr.strip()
    with pytest.raises(simvane.FileError) as raised:
        result.write(target)
    assert (raised.value.message, raised.value.file) == (said, str(target))
    with pytest.raises(simvane.FileError):
        forest.save(tmp_path / "missing" / "x.par")
