#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   --sanitizers  also runs the core tests built with AddressSanitizer and
#                 UndefinedBehaviorSanitizer (build-asan/)
#   --fuzz        also runs each fuzz harness for FUZZ_SECONDS (default 30; build-fuzz/)
#   --all         both; CI (CI=true) always runs both
# Any failing test, sanitizer report or fuzz finding makes it fail.
set -euo pipefail
cd "$(dirname "$0")"
sanitizers=false
fuzz=false
if [ "${CI:-}" = true ]; then sanitizers=true; fuzz=true; fi
for arg in "$@"; do
  case "$arg" in
    --sanitizers) sanitizers=true ;;
    --fuzz) fuzz=true ;;
    --all) sanitizers=true; fuzz=true ;;
    *) echo "usage: ./test.sh [--sanitizers] [--fuzz] [--all]" >&2; exit 2 ;;
  esac
done

stage() { echo "== $1 (at $SECONDS s)"; }

scripts/deps.sh
stage "Build"
scripts/build.sh
stage "Tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

if $sanitizers; then
  stage "Core build with AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
  scripts/build.sh asan
  stage "Core tests with the sanitizers"
  # One process for all of them: a sanitizer report ends it with a failure.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    build-asan/tests/core/core_tests --gtest_brief=1
fi
if $fuzz; then
  stage "Fuzz harnesses (clang)"
  scripts/build.sh fuzz
  stage "Fuzzing"
  fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi
