#!/usr/bin/env bash
# Writes the shapefiles of shapes.csv with ogr2ogr (GDAL), one file per kind:
# the shape tests compare their record bodies with the geometry buffers the
# engine builds from the same coordinates. Rings are given clockwise outside
# and counter-clockwise for holes, the orientation the writer keeps.
#   bash tests/data/vector/make_shapes.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
mkdir -p "$out"
for kind in point multipoint arc polygon; do
  case $kind in
    point) nlt=POINT ;;
    multipoint) nlt=MULTIPOINT ;;
    arc) nlt=MULTILINESTRING ;;
    polygon) nlt=MULTIPOLYGON ;;
  esac
  rm -f "$out/$kind".{shp,shx,dbf,prj,cpg}
  ogr2ogr -q -f "ESRI Shapefile" "$out/$kind.shp" "$here/shapes.csv" \
    -where "kind = '$kind'" -nlt "$nlt" -oo GEOM_POSSIBLE_NAMES=wkt -oo KEEP_GEOM_COLUMNS=NO
  rm -f "$out/$kind".{dbf,prj,cpg,shx}
done
