#!/usr/bin/env bash
# Makes the data of the example figures with the program itself and draws each
# figure as PDF, SVG and PNG, all in FOLDER (made when missing; the examples
# are left as they are):
#   forest.out   forest.par with constant.drr, years 1 to 100
#   fitted.out   the same with the three parameters the observations came
#                from (CWto 0.065, aTII 0.008, toL 0.6; see make-forest-obs.sh)
#   step.out     forest.par with step.drr, years 1 to 1000, every 10 years
#   bands.csv    predictive bands over a Latin hypercube of toL and CWto
#                (bands-plan.json), 40 runs of years 1 to 100
#
#   examples/figures/render.sh FOLDER [SIMVANE-CLI]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
examples=$(dirname "$here")
out=${1:?"usage: render.sh FOLDER [SIMVANE-CLI]"}
cli=${2:-"$examples/../build/src/cli/simvane-cli"}
mkdir -p "$out"

run() { "$cli" run --par "$examples/forest.par" --quiet "$@"; }
run --drivers "$examples/constant.drr" --start 1 --stop 100 --out "$out/forest.out"
run --drivers "$examples/constant.drr" --start 1 --stop 100 --out "$out/fitted.out" \
  --set CWto=0.065 --set aTII=0.008 --set toL=0.6
run --drivers "$examples/step.drr" --start 1 --stop 1000 --output-step 10 --out "$out/step.out"
"$cli" predict --par "$examples/forest.par" --drivers "$examples/constant.drr" --start 1 \
  --stop 100 --plan "$here/bands-plan.json" --out "$out/bands.csv" --jobs 2 2>/dev/null
cp "$examples/forest-obs.csv" "$out/"

for figure in "$here"/*.json; do
  name=$(basename "$figure" .json)
  [ "$name" = bands-plan ] && continue
  cp "$figure" "$out/"
  for format in pdf svg png; do
    "$cli" plot "$out/$name.json" --out "$out/$name.$format"
  done
done
