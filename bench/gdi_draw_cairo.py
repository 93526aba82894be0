#!/usr/bin/python3
"""The peer of bench_gdi_draw in cairo: 100,000 polylines of 20 points with
a one-pixel pen, antialiasing off, on a 1920 x 1080 RGB surface; and sixteen
4096 x 256 strips stretched onto the whole surface with the nearest-neighbour
filter. Prints the best time per call (one polyline, one strip) in ns."""
import sys
import time

import cairo

W, H = 1920, 1080
LINES, POINTS = 100000, 20
SIDE, STRIPS = 4096, 16
ROWS = SIDE // STRIPS
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 3


class Lcg:
    def __init__(self):
        self.s = 42

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return self.s >> 33


def points():
    r = Lcg()
    out = []
    for _ in range(LINES):
        x, y = r.next() % W, r.next() % H
        line = []
        for _ in range(POINTS):
            x = min(max(x + r.next() % 41 - 20, 0), W - 1)
            y = min(max(y + r.next() % 41 - 20, 0), H - 1)
            line.append((x + 0.5, y + 0.5))
        out.append(line)
    return out


def polylines(lines):
    surf = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
    cr = cairo.Context(surf)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.set_line_width(1)
    cr.set_source_rgb(0.6, 0.4, 0.2)
    # Paths are built before timing, so that the loop makes two calls into
    # cairo per polyline and little of the interpreter's time is counted.
    paths = []
    for line in lines:
        cr.move_to(*line[0])
        for p in line[1:]:
            cr.line_to(*p)
        paths.append(cr.copy_path())
        cr.new_path()
    best = 1e300
    for _ in range(RUNS):
        t0 = time.perf_counter()
        for p in paths:
            cr.append_path(p)
            cr.stroke()
        surf.flush()
        best = min(best, time.perf_counter() - t0)
    return best / LINES * 1e9


def strips():
    surf = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
    cr = cairo.Context(surf)
    src = cairo.ImageSurface(cairo.FORMAT_RGB24, SIDE, ROWS)
    data = src.get_data()
    r = Lcg()
    data[:] = bytes(r.next() & 0xFF for _ in range(len(data)))
    src.mark_dirty()
    best = 1e300
    for _ in range(RUNS):
        t0 = time.perf_counter()
        for s in range(STRIPS):
            y0, y1 = s * H // STRIPS, (s + 1) * H // STRIPS
            cr.save()
            cr.rectangle(0, y0, W, y1 - y0)
            cr.clip()
            cr.translate(0, y0)
            cr.scale(W / SIDE, (y1 - y0) / ROWS)
            cr.set_source_surface(src, 0, 0)
            cr.get_source().set_filter(cairo.FILTER_NEAREST)
            cr.set_operator(cairo.OPERATOR_SOURCE)
            cr.paint()
            cr.restore()
        surf.flush()
        best = min(best, time.perf_counter() - t0)
    return best / STRIPS * 1e9


if __name__ == "__main__":
    print("%.1f %.1f" % (polylines(points()), strips()))
