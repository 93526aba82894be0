#!/usr/bin/env bash
# Installs the Debian 12 packages the project uses. Safe to run again: it
# does nothing when all is present.
#   bash scripts/install-deps.sh          what building and running the program needs
#   bash scripts/install-deps.sh --tests  that, and what the tests, the
#                                         cross-checks, the benchmarks and the
#                                         fuzz targets need
set -euo pipefail

PROGRAM=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev
  libjpeg62-turbo-dev libtiff-dev zlib1g-dev libexpat1-dev libfmt-dev
  libcurl4-openssl-dev libsqlite3-dev libpq-dev unixodbc-dev
  odbc-postgresql libsqliteodbc libopenjp2-7-dev
  # fonts the program substitutes for the original's faces
  fonts-dejavu-core fonts-liberation2
  # the window library's own dialog texts in the program's languages
  qt6-translations-l10n
)

TESTS=(
  git
  # fuzz targets
  clang-14 libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth
  # xdotool: drives the real program under a virtual display (scripts/tiff-demo.sh)
  xdotool
  # peer tools used as oracles
  libjpeg-turbo-progs libtiff-tools imagemagick python3 python3-numpy
  python3-opencv python3-xlrd gdal-bin proj-bin libxml2-utils
  # OpenCV's C++ library: the replay benchmark's peer program
  libopencv-dev
  # PNG codec cross-checks: libpng reads our files and decodes the fixtures,
  # pngcheck validates what we write, python3-png made the fixtures
  libpng-dev pngcheck python3-png
  # writer of CGM files for the symbol reader tests
  plotutils
  # cairo: the polygon coverage check and the drawing benchmark's peer
  python3-cairo
  # poppler: renders the printed PDF pages of the viewer's print test
  poppler-utils
  # PROJ as a library: the projection tests and the transverse Mercator benchmark
  libproj-dev
  # GEOS C API for the shape geometry oracle test; libspatialindex's R*-tree
  # (python3-rtree) beside GEOS's STRtree for the R-tree benchmark
  libgeos-dev python3-rtree libspatialindex-dev
  # OGR's Python bindings: the WKT and WKB round trips of the geometry
  # encodings and the exchange formats' dump oracle
  python3-gdal
  # OGR's C API: the shapefile reading benchmark
  libgdal-dev
  # a PostgreSQL server the database tests start on the loopback interface,
  # the sqlite3 and isql command lines beside the data-access tests
  postgresql sqlite3 unixodbc
  # time: seconds and peak memory of ogr2ogr in the database layer benchmark
  time
  # drawings for the CAD readers, JPEG 2000 encoder and decoder,
  # the compound-file lister beside our own reader
  python3-ezdxf libopenjp2-tools libgsf-bin
)

PACKAGES=("${PROGRAM[@]}")
case "${1:-}" in
  --tests) PACKAGES+=("${TESTS[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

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
