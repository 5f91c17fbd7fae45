#!/usr/bin/env bash
# Runs each fuzz harness of build-fuzz for a number of seconds (default 30),
# starting from the seed corpora in fuzz/corpus. Inputs that reach new code
# are kept in build-fuzz/corpus, so later runs go on from them. A crash, a
# sanitizer report, a hang or a broken check leaves its input in
# build-fuzz/findings and makes this script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

# Longest input tried: a little above the largest seed of each harness.
declare -A maxlen=([numtext]=96 [paramfile]=12288 [driverwalk]=4096 [outputfile]=16384)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
passed=0
failed=0
for name in numtext paramfile driverwalk outputfile; do
  mkdir -p "build-fuzz/corpus/$name" build-fuzz/findings
  log="build-fuzz/fuzz_$name.log"
  if build-fuzz/fuzz/"fuzz_$name" -max_total_time="$seconds" -max_len="${maxlen[$name]}" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$name-" \
      "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: ${runs:-?} inputs in ${seconds} s, no finding"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz_$name: FINDING (log $log, input in build-fuzz/findings/)"
    tail -n 40 "$log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
