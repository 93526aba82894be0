#!/usr/bin/env bash
# Shows the tools window's TIFF page on a real elevation model, under a
# virtual display, and saves a screenshot: a surface triangulated by
# gdal_grid from scattered spot heights (two hills and a valley), turned
# into a 16-bit LZW GeoTIFF by gdal_translate, opened through "Abrir",
# coloured with "Colorir" on the "Elevação" scale, hill shading on.
#   bash scripts/tiff-demo.sh [screenshot.png]     (needs a build in ./build)
# Run inside xvfb-run -s "-screen 0 1280x1024x24" or it starts one itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$PWD/tiff-demo.png}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$out"
fi
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import math, sys
with open(sys.argv[1] + "/points.csv", "w") as f:
    f.write("x,y,z\n")
    for i in range(600):
        x = (i * 7919 % 1000) / 1000 * 4000
        y = (i * 104729 % 997) / 997 * 3000
        z = (200 + 700 * math.exp(-((x - 1200)**2 + (y - 1800)**2) / 6e5)
             + 500 * math.exp(-((x - 3000)**2 + (y - 900)**2) / 4e5)
             - 150 * math.exp(-((x - 2200)**2) / 1e5)
             + 40 * math.sin(x / 230) * math.cos(y / 190))
        f.write(f"{x:.2f},{y:.2f},{z:.2f}\n")
PY
cat > "$work/points.vrt" <<'VRT'
<OGRVRTDataSource><OGRVRTLayer name="points"><SrcDataSource>points.csv</SrcDataSource>
<GeometryType>wkbPoint</GeometryType>
<GeometryField encoding="PointFromColumns" x="x" y="y" z="z"/></OGRVRTLayer></OGRVRTDataSource>
VRT
(cd "$work" && gdal_grid -q -a linear -txe 0 4000 -tye 0 3000 \
   -outsize 400 300 -of GTiff -ot Float32 points.vrt surface.tif &&
 gdal_translate -q -ot Int16 -co COMPRESS=LZW -co PREDICTOR=2 surface.tif dem.tif)

exe="$root/build/app/ui/colony-counter"
(cd "$(dirname "$exe")" && exec "$exe") &
pid=$!
# Positions below are inside the windows (no window manager: no frames).
main=$(xdotool search --sync --onlyvisible --name "Contador de Col" | head -1)
sleep 1
# "Opções e Ferramentas": the fourth tool of the toolbar.
xdotool mousemove --window "$main" 307 50 click 1
tools=$(xdotool search --sync --onlyvisible --name "Configura" | head -1)
sleep 1
xdotool windowfocus --sync "$tools"
# The third page, "Arquivos TIF".
xdotool key ctrl+Tab ctrl+Tab
sleep 0.5
# "Abrir", then the path typed into the file dialog.
xdotool mousemove --window "$tools" 760 46 click 1
# The dialog is titled in the program's language.
xdotool search --sync --onlyvisible --name "^(Open|Abrir)" >/dev/null
sleep 1
xdotool type --delay 5 "$work/dem.tif"
xdotool key Return
sleep 2
# "Colorir".
xdotool mousemove --window "$tools" 760 110 click 1
sleep 2
import -window root "$out"
echo "screenshot: $out"
