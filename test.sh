#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   --sanitizers  also runs the core tests built with AddressSanitizer and
#                 UndefinedBehaviorSanitizer (build-asan/)
#   --fuzz        also runs each fuzz harness for FUZZ_SECONDS (default 30; build-fuzz/)
#   --checks      also checks the layout (clang-format) and clang-tidy's findings
#   --all         all three; CI (CI=true) always runs all three
# Any failing test, sanitizer report, fuzz finding, layout difference or
# clang-tidy finding makes it fail; under CI any compiler warning does too.
set -euo pipefail
cd "$(dirname "$0")"
sanitizers=false
fuzz=false
checks=false
if [ "${CI:-}" = true ]; then sanitizers=true; fuzz=true; checks=true; fi
for arg in "$@"; do
  case "$arg" in
    --sanitizers) sanitizers=true ;;
    --fuzz) fuzz=true ;;
    --checks) checks=true ;;
    --all) sanitizers=true; fuzz=true; checks=true ;;
    *) echo "usage: ./test.sh [--sanitizers] [--fuzz] [--checks] [--all]" >&2; exit 2 ;;
  esac
done

stage() { echo "== $1 (at $SECONDS s)"; }

scripts/deps.sh
stage "Build"
scripts/build.sh
stage "Tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

if $checks; then
  stage "Layout and clang-tidy"
  scripts/checks.sh
fi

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
