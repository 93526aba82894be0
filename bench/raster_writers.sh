#!/usr/bin/env bash
# LZW TIFF encoding of an 8192 x 8192 RGB picture, ours (the TIFF writer,
# horizontal predictor, in the 1024 x 1024 tiles an export of that size
# writes) against tiffcp -c lzw:2 writing the same tiles from the same
# pixels stored uncompressed (its time includes reading them); and GIF
# decoding of a 4096 x 4096 picture, ours (the GIF layer's open) against
# GDAL's (ReadRaster through the python bindings). Processor time, best of
# RUNS; ratio ours/peer (below 1: ours is faster). Needs tiffcp and
# /usr/bin/python3 with osgeo and numpy.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_raster_writers
RUNS=${RUNS:-3}
bench_tmp

/usr/bin/python3 - "$tmp" <<'PYEOF'
import sys
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
out = sys.argv[1]
n = 8192
y, x = np.mgrid[0:n, 0:n].astype(np.int64)
r = (x * 7 + y) & 255
g = ((x * y) >> 3) & 255
b = (y * 5 + (x >> 4) + ((x * 131 + y * 71) % 17)) & 255
ds = gdal.GetDriverByName("GTiff").Create(out + "/plain.tif", n, n, 3, gdal.GDT_Byte)
for i, a in enumerate((r, g, b)):
    ds.GetRasterBand(i + 1).WriteArray(a.astype(np.uint8))
ds = None
m = 4096
y, x = np.mgrid[0:m, 0:m].astype(np.int64)
idx = ((x // 5 + y // 7) ^ (x * y // 97)) & 255
mem = gdal.GetDriverByName("MEM").Create("", m, m, 1, gdal.GDT_Byte)
mem.GetRasterBand(1).WriteArray(idx.astype(np.uint8))
ct = gdal.ColorTable()
for i in range(256):
    ct.SetColorEntry(i, (i, 255 - i, (i * 7) & 255, 255))
mem.GetRasterBand(1).SetRasterColorTable(ct)
gdal.GetDriverByName("GIF").CreateCopy(out + "/big.gif", mem)
PYEOF

RASTER_BENCH_DIR="$tmp" bench_run_ours
enc=$(bench_ours TiffLzwEncodeRgb 4)
dec=$(bench_ours GifDecode 4)

best_cpu() {  # best processor time (ms) of RUNS runs of a command, children's CPU
  /usr/bin/python3 - "$RUNS" "$@" <<'PYEOF'
import resource, subprocess, sys
best = 1e300
for _ in range(int(sys.argv[1])):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(sys.argv[2:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    best = min(best, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
print("%.1f" % (best * 1000))
PYEOF
}
peer_enc=$(best_cpu tiffcp -c lzw:2 -t -w 1024 -l 1024 "$tmp/plain.tif" "$tmp/peer.tif")
# The same pixels in tiffcp's strips of one row (each row a code stream of
# its own, which suits this picture): the size only, for comparison.
tiffcp -c lzw:2 "$tmp/plain.tif" "$tmp/peer_strips.tif"
peer_dec=$(/usr/bin/python3 - "$tmp/big.gif" "$RUNS" <<'PYEOF'
import sys, time
from osgeo import gdal
best = 1e300
for _ in range(int(sys.argv[2])):
    t0 = time.process_time()
    ds = gdal.Open(sys.argv[1])
    ds.GetRasterBand(1).ReadRaster()
    ds = None
    best = min(best, time.process_time() - t0)
print("%.1f" % (best * 1000))
PYEOF
)
printf "%-40s %10s %10s %8s\n" "" "ours ms" "peer ms" ratio
printf "%-40s %10.1f %10.1f %8s\n" "LZW TIFF encode 8192 x 8192 RGB (tiffcp)" "$enc" "$peer_enc" "$(ratio "$enc" "$peer_enc")"
printf "%-40s %10.1f %10.1f %8s\n" "GIF decode 4096 x 4096 (GDAL)" "$dec" "$peer_dec" "$(ratio "$dec" "$peer_dec")"
ours_bytes=$(stat -c %s "$tmp/ours.tif")
peer_bytes=$(stat -c %s "$tmp/peer.tif")
echo "bytes: ours $ours_bytes, tiffcp in the same tiles $peer_bytes (ratio $(ratio "$ours_bytes" "$peer_bytes")),"
echo " tiffcp in strips of one row $(stat -c %s "$tmp/peer_strips.tif")"
same_work "TIFF: the same pixels encoded LZW with the predictor in the same 1024 x 1024 tiles, but"
echo " tiffcp's time includes reading them; GIF: the same file decoded whole, GDAL through its"
echo " Python bindings (one call, so little of Python in the time); processor times, one thread"
