#!/usr/bin/env bash
# Writes what simvane-cli makes of the examples into a folder: the output file,
# the run description (its clock fields blanked), the report and the messages of
# each example under a set of run options, and of a few refused and failing
# runs. Two builds agree when `diff -r` finds their folders equal:
#   scripts/outputs.sh build/src/cli/simvane-cli /tmp/after
#   diff -r /tmp/before /tmp/after
set -euo pipefail
cli=$(realpath "$1")
out=$2
examples=$(realpath "$(dirname "$0")/../examples")
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Each run: its name, then its flags after the files and times.
options=(
  "plain|"
  "step10|--output-step 10"
  "dt01|--time-step 0.1 --output-step 1"
  "dt05off|--time-step 0.5 --output-step 5 --output-offset 100"
  "eor|--end-of-run-only"
  "repeat|--repeat-drivers 50 --output-step 5"
  "reset|--reset-states 100 --output-step 5"
  "hold|--hold-constant --output-step 5"
  "steady|--steady-state 0.01 --steady-state-time 50 --output-step 5"
  "every|--write-every 100 --output-step 1"
  "mult3|--error-mult 3 --output-step 5"
  "cvode|--solver cvode --output-step 5"
  "cvodetight|--solver cvode --rtol 1e-9 --atol 1e-12 --output-step 5"
  "report|--report --output-step 10"
  "period|--report-period 200,400 --output-step 10"
  "set|--set qC=0.45 --set BC=9000 --output-step 5"
)
blank_clock() {
  sed -E 's/"(created|wall_time_seconds)": [^,}]*/"\1": ""/g' "$1" > "$1.tmp" && mv "$1.tmp" "$1"
}
for drivers in constant forcing ramp step; do
  for entry in "${options[@]}"; do
    name=${entry%%|*}
    flags=${entry#*|}
    base="${drivers}-${name}"
    # shellcheck disable=SC2086
    "$cli" run --par "$examples/forest.par" --drivers "$examples/$drivers.drr" \
      --out "$base.out" --start 1 --stop 1000 $flags > "$base.stdout" 2> "$base.stderr" \
      && echo 0 > "$base.status" || echo $? > "$base.status"
    [ -f "$base.out.json" ] && blank_clock "$base.out.json"
    sed -i "s|$examples|EXAMPLES|g; s|$out|OUT|g" "$base".* 2>/dev/null || true
  done
done
# The processes at a few times, and runs the checks refuse or the model fails.
for t in 0 1 500; do
  "$cli" processes --par "$examples/forest.par" --drivers "$examples/forcing.drr" --time $t \
    > "processes-$t.txt" 2>&1 || true
done
refusals=(
  "time-step-0|--time-step 0"
  "output-step-half|--time-step 1 --output-step 0.5"
  "repeat-0|--repeat-drivers 0"
  "errmult0|--error-mult 0"
  "set-unknown|--set nothing=1"
  "fails|--set UNmax=1000000 --output-step 5"
)
for entry in "${refusals[@]}"; do
  name=${entry%%|*}
  flags=${entry#*|}
  # shellcheck disable=SC2086
  "$cli" run --par "$examples/forest.par" --drivers "$examples/constant.drr" --out "r-$name.out" \
    --start 1 --stop 100 $flags > "r-$name.txt" 2>&1 && echo 0 >> "r-$name.txt" || echo "status $?" >> "r-$name.txt"
  [ -f "r-$name.out.json" ] && blank_clock "r-$name.out.json"
  sed -i "s|$examples|EXAMPLES|g; s|$out|OUT|g" "r-$name".* 2>/dev/null || true
done
echo "$(ls | wc -l) files in $out"
