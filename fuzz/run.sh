#!/usr/bin/env bash
# Runs each fuzz harness of build-fuzz for a number of seconds (default 30),
# as many at a time as there are processors, starting from the seed corpora
# in fuzz/corpus. Inputs that reach new code are kept in build-fuzz/corpus, so
# later runs go on from them. A crash, a sanitizer report, a hang or a broken
# check leaves its input in build-fuzz/findings and makes this script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
names=(numtext paramfile driverwalk outputfile)

# Longest input tried: a little above the largest seed of each harness.
declare -A maxlen=([numtext]=96 [paramfile]=12288 [driverwalk]=4096 [outputfile]=16384)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_one() {
  local name=$1
  mkdir -p "build-fuzz/corpus/$name" build-fuzz/findings
  build-fuzz/fuzz/"fuzz_$name" -max_total_time="$seconds" -max_len="${maxlen[$name]}" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$name-" \
    "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"build-fuzz/fuzz_$name.log" 2>&1
}

passed=0
failed=0
at_once=$(nproc)
for ((first = 0; first < ${#names[@]}; first += at_once)); do
  batch=("${names[@]:first:at_once}")
  pids=()
  for name in "${batch[@]}"; do
    run_one "$name" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    name=${batch[$i]}
    log="build-fuzz/fuzz_$name.log"
    if wait "${pids[$i]}"; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
      echo "fuzz_$name: ${runs:-?} inputs in $seconds s, no finding"
      passed=$((passed + 1))
    else
      echo "fuzz_$name: FINDING (log $log, input in build-fuzz/findings/)"
      tail -n 40 "$log"
      failed=$((failed + 1))
    fi
  done
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
