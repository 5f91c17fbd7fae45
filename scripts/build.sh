#!/usr/bin/env bash
# Configures (once) and builds Simvane. Without an argument: the program, the
# tests and the benchmarks in build/. With "asan": the core, the command line
# and the core tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/. With "fuzz": the fuzz harnesses in build-fuzz/. Both of those
# are built with clang and without MPI, whose library keeps memory to the end
# of the process that the leak check would report, and without the Python and
# R packages, which the sanitizers' runtime would have to be loaded before.
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-}
options=()
targets=()
case "$variant" in
  "") folder=build; options=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) folder=build-asan
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14
             -DSIMVANE_SANITIZE=ON -DSIMVANE_GUI=OFF -DSIMVANE_BENCH=OFF -DSIMVANE_MPI=OFF
             -DSIMVANE_PYTHON=OFF -DSIMVANE_R=OFF) ;;
  fuzz) folder=build-fuzz
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14
             -DSIMVANE_FUZZ=ON -DSIMVANE_GUI=OFF -DSIMVANE_TESTS=OFF -DSIMVANE_BENCH=OFF
             -DSIMVANE_MPI=OFF -DSIMVANE_PYTHON=OFF -DSIMVANE_R=OFF)
    targets=(--target fuzzers) ;;
  *) echo "usage: scripts/build.sh [asan|fuzz]" >&2; exit 2 ;;
esac
# CI fails on any warning of the main build.
if [ "${CI:-}" = true ] && [ -z "$variant" ]; then options+=(-DSIMVANE_WERROR=ON); fi
command -v ninja >/dev/null && options+=(-G Ninja)
command -v ccache >/dev/null && options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$folder/CMakeCache.txt" ]; then
  cmake -S . -B "$folder" "${options[@]}"
fi
cmake --build "$folder" -j "$(nproc)" "${targets[@]}"
