"""What the Python package adds to the core: a 1,000-year run of the example
forest from Python against the same run in C++ (bench_memory_run), and the
copies a table of 99,996 rows (the most a run kept in memory stores) takes on its
way to NumPy and pandas.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_overhead.py build

The C++ figure comes from build/bench/bench_memory_run (Google Benchmark); both
take the whole run: reading the parameter file's values into a fresh model data
object, the run with its rows kept in memory, and the table.
"""

import json
import statistics
import subprocess
import sys
import time
import tracemalloc
from pathlib import Path

import simvane

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def python_run_ms(rounds=9, runs=40):
    """The median CPU time of a run made from Python: the set-up, the run and
    the result object (the processor's time, which other work on a busy
    machine disturbs less than the clock's)."""
    forest = simvane.Model.from_file(EXAMPLES / "forest.par")
    drivers = EXAMPLES / "constant.drr"
    forest.run(drivers, 1, 1000)  # warm caches
    figures = []
    for _ in range(rounds):
        started = time.process_time()
        for _ in range(runs):
            forest.run(drivers, 1, 1000)
        figures.append((time.process_time() - started) / runs * 1000)
    return statistics.median(figures)


def cpp_run_ms(build):
    """The median CPU time of the same run in C++."""
    binary = Path(build) / "bench" / "bench_memory_run"
    out = subprocess.run([str(binary), "--benchmark_format=json",
                          "--benchmark_repetitions=9"], capture_output=True, text=True,
                         check=True).stdout
    runs = json.loads(out)["benchmarks"]
    return next(b["cpu_time"] for b in runs if b.get("aggregate_name") == "median")


def copies_to_numpy():
    forest = simvane.Model.from_file(EXAMPLES / "forest.par")
    result = forest.run(EXAMPLES / "constant.drr", 1, 99995)
    tracemalloc.start()
    started = time.perf_counter()
    array = result.to_numpy()
    seconds = time.perf_counter() - started
    _, peak = tracemalloc.get_traced_memory()
    # What the next call allocates beyond the array that is still held.
    held, _ = tracemalloc.get_traced_memory()
    tracemalloc.reset_peak()
    frame = result.to_pandas()
    _, frame_peak = tracemalloc.get_traced_memory()
    frame_peak -= held
    tracemalloc.stop()
    started = time.perf_counter()
    array.copy()
    copy_seconds = time.perf_counter() - started
    return array, seconds, copy_seconds, peak, frame_peak, frame


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build")
    py = python_run_ms()
    cpp = cpp_run_ms(build)
    print(f"1,000-year run (CPU time, median): Python {py:.3f} ms, C++ {cpp:.3f} ms, "
          f"overhead {100 * (py - cpp) / cpp:+.1f} %")
    array, seconds, copy_seconds, peak, frame_peak, frame = copies_to_numpy()
    print(f"to_numpy: {array.shape[0]} rows x {array.shape[1]} columns, {array.nbytes / 1e6:.1f} MB "
          f"in {seconds * 1000:.1f} ms (a copy of the array itself: {copy_seconds * 1000:.1f} ms); "
          f"memory allocated at most {peak / array.nbytes:.3f} times the array; owns its data: "
          f"{array.base is None}, C-contiguous: {array.flags['C_CONTIGUOUS']}")
    print(f"to_pandas: {frame.shape[0]} rows, memory allocated at most "
          f"{frame_peak / array.nbytes:.3f} times the array")


if __name__ == "__main__":
    main()
