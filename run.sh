#!/usr/bin/env bash
# Installs what is missing, builds, and starts Simvane.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
if [ -x build/src/app/simvane ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec build/src/app/simvane "$@"
fi
echo "No desktop display here: running the example through the command line instead." >&2
exec build/src/cli/simvane-cli run --par examples/forest.par --drivers examples/constant.drr \
  --out build/forest.out --start 1 --stop 1000
