#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the program, the tests and
# the cross-checks use. Safe to run again: it does nothing when all is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  clang-14 libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev
  libjpeg62-turbo-dev libtiff-dev zlib1g-dev libexpat1-dev libfmt-dev
  libcurl4-openssl-dev libsqlite3-dev libpq-dev unixodbc-dev
  odbc-postgresql libsqliteodbc libopenjp2-7-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth fonts-dejavu-core fonts-liberation2
  # peer tools used as oracles
  libjpeg-turbo-progs libtiff-tools imagemagick python3 python3-numpy
  python3-opencv python3-xlrd gdal-bin proj-bin
  # writer of CGM files for the symbol reader tests
  plotutils
  # cairo: the polygon coverage check and the drawing benchmark's peer
  python3-cairo
  # PROJ as a library, for the transverse Mercator benchmark (bench only)
  libproj-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
