#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fuzz targets need, skipping those
# already installed. With --bench also the benchmarks' peer (OpenCV) and the profiler (perf); the
# library and its tests never need them. Runs as root on a Debian machine.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libstb-dev libxbyak-dev libsquish-dev
  libjpeg62-turbo-dev libturbojpeg0-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libopencv-dev linux-perf)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
