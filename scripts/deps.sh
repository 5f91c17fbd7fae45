#!/usr/bin/env bash
# Installs the Debian packages Simvane needs to build, test and run, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  libgtest-dev googletest libbenchmark-dev libcli11-dev nlohmann-json3-dev libnlopt-cxx-dev nettle-dev
  libsundials-dev
  qt6-base-dev qt6-svg-dev libqcustomplot-dev libgl-dev
  xvfb xauth fonts-dejavu-core fonts-liberation poppler-utils
  libopenmpi-dev openmpi-bin
  python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest
  python3-nbclient python3-nbformat python3-ipykernel python3-matplotlib python3-scipy
  python3-pip python3-venv python3-setuptools python3-wheel python3-emcee
  r-base-dev r-cran-rcpp r-cran-testthat
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
