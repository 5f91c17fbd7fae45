#!/usr/bin/env bash
# Makes forest-obs.csv, the synthetic observations of the example forest, with
# the program itself: a run of forest.par with constant.drr from 1 to 100 in
# which three parameters differ (CWto 0.065, aTII 0.008, toL 0.6), its states
# at model times 10, 20, ..., 100 (vegetation C, coarse woody debris C, SOM1 C)
# and 5, 10, ..., 100 (net primary production, available N), and Gaussian
# noise with an sd of 2 % of each value. An observation at time t is the
# model's value at t, which the row labelled t - 1 holds (the time step is 1).
#
# The noise comes from the minimal standard generator (x <- 16807 x mod
# 2^31 - 1, seed 1) through Box-Muller, two draws per observation in the
# file's order, so any awk gives the same file. Values are written with 5
# significant digits, sds with 3.
#
#   examples/make-forest-obs.sh [SIMVANE-CLI] > examples/forest-obs.csv
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-"$here/../build/src/cli/simvane-cli"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" run --par "$here/forest.par" --drivers "$here/constant.drr" --start 1 --stop 100 \
  --out "$work/truth.out" --quiet --set CWto=0.065 --set aTII=0.008 --set toL=0.6

echo "# Synthetic observations of the example forest (forest.par with constant.drr),"
echo "# made by the program itself from a run with three parameters changed, with 2 % noise"
echo "# (make-forest-obs.sh). A time is the model time whose states are observed."
echo "time,variable,value,sd"
awk -F', ' '
  BEGIN { x = 1; pi = atan2(0, -1) }
  function uniform() { x = (16807 * x) % 2147483647; return x / 2147483647 }
  function observe(symbol, name, every,    c, t, truth, sd, u1, u2, z) {
    for (c = 1; c <= NF1; ++c) if (names[c] == name) break
    for (t = every; t <= 100; t += every) {
      truth = row[t - 1, c]
      sd = 0.02 * (truth < 0 ? -truth : truth)
      u1 = uniform(); u2 = uniform()
      z = sqrt(-2 * log(u1)) * cos(2 * pi * u2)
      printf "%d,%s,%.5g,%.3g\n", t, symbol, truth + z * sd, sd
    }
  }
  NR == 1 { NF1 = NF; for (c = 1; c <= NF; ++c) names[c] = $c; next }
  NR == 2 { next }
  { for (c = 1; c <= NF; ++c) row[$1 + 0, c] = $c + 0 }
  END {
    observe("BC", "Vegetation C", 10)
    observe("NPP", "Net Primary Prod", 5)
    observe("CWDC", "CWD C", 10)
    observe("D1C", "SOM1 C", 10)
    observe("EN", "Available N", 5)
  }
' "$work/truth.out"
