"""Runs in Python threads give what one thread gives, and Ctrl-C stops a long
run or study cleanly."""

import json
import os
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import simvane
from conftest import EXAMPLES

CONSTANT = EXAMPLES / "constant.drr"


def test_runs_in_threads_give_the_results_of_one_thread(forest):
    values = [0.03, 0.04, 0.05, 0.06, 0.07, 0.08]

    def one(cwto):
        return forest.with_values(CWto=cwto).run(EXAMPLES / "step.drr", 1, 600).to_numpy()

    alone = [one(v) for v in values]
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(one, values))
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)


def test_threads_run_at_once_without_the_interpreter_lock(forest):
    # A thread that only runs Python code keeps going while a run is under way.
    ticks = 0
    done = threading.Event()

    def count():
        nonlocal ticks
        while not done.is_set():
            ticks += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        forest.run(CONSTANT, 1, 3000, time_step=0.25, output_step=10)
    finally:
        done.set()
        counter.join()
    assert ticks > 1000


def interrupt_after(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_stops_a_run_after_its_step_and_leaves_whole_files(forest, tmp_path):
    out = tmp_path / "long.out"
    timer = interrupt_after(0.3)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        forest.run(CONSTANT, 0, 9_000_000, out=out, output_step=1000)
    timer.join()
    assert time.monotonic() - started < 20
    lines = out.read_bytes().split(b"\r\n")
    assert lines[-1] == b"" and len(lines) > 3
    assert all(len(l.split(b",")) == 91 for l in lines[2:-1])

    assert json.loads((tmp_path / "long.out.json").read_text())["outcome"]["ended"] == "cancelled"
    # The process goes on as before.
    assert forest.run(CONSTANT, 1, 5).ended == "completed"


def test_ctrl_c_stops_a_study(forest):
    plan = {"method": "lhs", "samples": 400, "parameters": {"CWto": None},
            "outputs": [{"variable": "BC"}], "options": {"time_step": 0.1}}
    timer = interrupt_after(0.5)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        simvane.explore(plan, model=forest, drivers=CONSTANT, start=1, stop=5000, jobs=2)
    timer.join()
    assert time.monotonic() - started < 20


def test_ctrl_c_stops_a_calibration(forest):
    plan = {"method": "multistart", "samples": 400, "starts": 3, "max_evaluations": 2000,
            "parameters": {"CWto": {"range": [0.01, 0.25], "scale": "log"}, "toL": [0.1, 1.5]}}
    timer = interrupt_after(0.5)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        simvane.calibrate(plan, model=forest, drivers=CONSTANT, start=1, stop=1000,
                          observations=EXAMPLES / "forest-obs.csv", jobs=2)
    timer.join()
    assert time.monotonic() - started < 20
