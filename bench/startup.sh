#!/usr/bin/env bash
# How long a short command-line run takes as a whole process, against a bare
# process: the median wall time of RUNS 2-year runs of the forest example and
# of RUNS starts of /bin/true, taken in turns.
#   bench/startup.sh [CLI] [RUNS]     (defaults: build/src/cli/simvane-cli, 31)
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/src/cli/simvane-cli}
runs=${2:-31}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
now() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for ((i = 0; i < runs; i++)); do
  t0=$(now); /bin/true; t1=$(now)
  "$cli" run --par examples/forest.par --drivers examples/forcing.drr --start 1 --stop 2 \
    --out "$out/a.out" >/dev/null 2>&1
  t2=$(now)
  echo "$(( (t1 - t0) / 1000 )) $(( (t2 - t1) / 1000 ))" >>"$out/times"
done
bare=$(cut -d' ' -f1 "$out/times" | median)
run=$(cut -d' ' -f2 "$out/times" | median)
printf 'bare process %.1f ms, 2-year run %.1f ms, difference %.1f ms (medians of %d)\n' \
  "$(echo "$bare / 1000" | bc -l)" "$(echo "$run / 1000" | bc -l)" \
  "$(echo "($run - $bare) / 1000" | bc -l)" "$runs"
