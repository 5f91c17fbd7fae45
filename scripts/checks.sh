#!/usr/bin/env bash
# The house habits: every C++ file as clang-format lays it out, and no
# clang-tidy finding (the checks in .clang-tidy) in the core, the command line
# and the Python binding. Needs build/compile_commands.json (scripts/build.sh).
# The build's gcc-only flags are not findings. The windows are left to the
# compiler's warnings: with the Qt headers a
# clang-tidy pass costs about 15 s of CPU a file.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format
command -v clang-format-14 >/dev/null && format=clang-format-14
tidy=clang-tidy
command -v clang-tidy-14 >/dev/null && tidy=clang-tidy-14

git ls-files '*.cpp' '*.h' | xargs "$format" --dry-run --Werror

mapfile -t sources < <(git ls-files 'src/model/*.cpp' 'src/run/*.cpp' 'src/analysis/*.cpp' \
  'src/analysis/*/*.cpp' 'src/cli/*.cpp' 'python/src/*.cpp')
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 "$tidy" -p build --quiet \
    --extra-arg=-Wno-unused-command-line-argument \
    --extra-arg=-Wno-ignored-optimization-argument \
    --extra-arg=-Wno-unknown-warning-option 2> >(grep -v "warnings generated" >&2)
