#!/usr/bin/python3
"""Writes the DXF test drawings with ezdxf into a folder: one small drawing
per entity kind (and per case of block references, colours and hatches),
each saved as text (NAME.dxf) and as binary (NAME.bin.dxf) from the same
document, so the two forms carry the same groups.

usage: make_dxf_fixtures.py FOLDER
"""
import math
import os
import sys

import ezdxf


def doc(version="R2000"):
    d = ezdxf.new(version)
    d.layers.add("RED", color=1)
    d.layers.add("BLUE", color=5)
    d.layers.add("DASHED", color=3, linetype="DASHED")
    return d


def cases():
    out = {}

    d = doc()
    m = d.modelspace()
    m.add_point((1.5, 2.5, 3), dxfattribs={"layer": "RED"})
    out["point"] = d

    d = doc()
    m = d.modelspace()
    m.add_line((0, 0), (10, 5), dxfattribs={"layer": "BLUE", "color": 2})
    m.add_line((-3, 4), (7, -1), dxfattribs={"layer": "DASHED"})
    out["line"] = d

    d = doc("R12")
    m = d.modelspace()
    m.add_line((0, 0), (10, 5), dxfattribs={"layer": "BLUE", "color": 2})
    m.add_circle((5, 5), 2, dxfattribs={"layer": "RED"})
    out["r12"] = d

    d = doc()
    m = d.modelspace()
    m.add_arc((5, 5), 3, 30, 120, dxfattribs={"layer": "RED"})
    m.add_arc((0, 0), 2, 350, 10)
    m.add_circle((10, -4), 2.5, dxfattribs={"color": 4})
    out["arc"] = d

    d = doc()
    m = d.modelspace()
    m.add_ellipse((2, 3), major_axis=(3, 4), ratio=0.5)
    m.add_ellipse((20, 3), major_axis=(0, 5), ratio=0.3, start_param=0.5, end_param=2.5)
    out["ellipse"] = d

    d = doc()
    m = d.modelspace()
    m.add_lwpolyline([(0, 0, 0, 0, 0), (10, 0, 0, 0, 1), (10, 10, 0, 0, 0), (0, 10)],
                     format="xyseb", close=False, dxfattribs={"layer": "RED"})
    m.add_lwpolyline([(20, 0), (30, 0), (30, 10), (20, 10)], close=True)
    out["lwpolyline"] = d

    d = doc()
    m = d.modelspace()
    m.add_polyline2d([(0, 0), (5, 1), (7, 7)], dxfattribs={"layer": "BLUE"})
    m.add_polyline3d([(0, 0, 0), (1, 2, 3), (4, 5, 6)])
    out["polyline"] = d

    d = doc()
    m = d.modelspace()
    m.add_text("Hello", dxfattribs={"height": 2.5, "rotation": 30, "layer": "RED"}).set_placement((3, 4))
    m.add_mtext("Two\\Plines", dxfattribs={"char_height": 1.5, "insert": (10, 20)})
    out["text"] = d

    d = doc()
    m = d.modelspace()
    m.add_solid([(0, 0), (4, 0), (0, 3), (4, 3)])
    m.add_3dface([(10, 0, 0), (14, 0, 0), (14, 3, 1), (10, 3, 1)])
    out["solid"] = d

    d = doc()
    m = d.modelspace()
    m.add_spline_control_frame([(0, 0), (3, 5), (6, -2), (9, 4), (12, 0)])
    out["spline"] = d

    d = doc()
    m = d.modelspace()
    h = m.add_hatch(color=3)
    h.paths.add_polyline_path([(0, 0), (10, 0), (10, 10), (0, 10)], is_closed=True)
    h = m.add_hatch(color=6)
    p = h.paths.add_edge_path()
    p.add_line((20, 0), (30, 0))
    p.add_arc((30, 5), 5, -90, 90)
    p.add_line((30, 10), (20, 10))
    p.add_line((20, 10), (20, 0))
    # A clockwise arc edge and an elliptic one.
    h = m.add_hatch(color=2)
    p = h.paths.add_edge_path()
    p.add_line((40, 0), (50, 0))
    p.add_arc((50, 5), 5, 270, 90, ccw=False)
    p.add_line((50, 10), (40, 10))
    p.add_ellipse((40, 5), major_axis=(0, 5), ratio=0.4, start_angle=0, end_angle=180)
    out["hatch"] = d

    # Block references: rotated and non-uniformly scaled with a base point,
    # and nested two deep.
    d = doc()
    b = d.blocks.new("LEAF", base_point=(1, 1))
    b.add_line((1, 1), (3, 1))
    b.add_circle((2, 2), 1)
    b.add_arc((1, 1), 2, 0, 90)
    n = d.blocks.new("NEST")
    n.add_blockref("LEAF", (5, 0), dxfattribs={"rotation": 90})
    n.add_line((0, 0), (0, 1))
    m = d.modelspace()
    m.add_blockref("LEAF", (10, 10), dxfattribs={"rotation": 30, "xscale": 2, "yscale": 1})
    m.add_blockref("NEST", (100, 0), dxfattribs={"rotation": 45, "xscale": 2, "yscale": 2})
    m.add_blockref("LEAF", (0, 0), dxfattribs={"rotation": 90, "xscale": 2, "yscale": 2})
    out["insert"] = d

    # A reference repeated in rows and columns (MINSERT), turned and
    # unevenly scaled: the spacings are along the turned axes, unscaled.
    d = doc()
    b = d.blocks.new("CELL", base_point=(1, 0))
    b.add_line((1, 0), (2, 0))
    b.add_line((1, 0), (1, 1))
    m = d.modelspace()
    r = m.add_blockref("CELL", (10, 10), dxfattribs={"rotation": 30, "xscale": 2, "yscale": 3})
    r.grid(size=(2, 3), spacing=(5, 7))
    out["minsert"] = d

    # Colours: by layer (256), by block (0) inside a red reference, own.
    d = doc()
    b = d.blocks.new("COLS")
    b.add_line((0, 0), (1, 0), dxfattribs={"color": 0})
    b.add_line((0, 1), (1, 1), dxfattribs={"color": 256, "layer": "BLUE"})
    b.add_line((0, 2), (1, 2), dxfattribs={"color": 3})
    m = d.modelspace()
    m.add_line((0, 0), (1, 1), dxfattribs={"layer": "RED", "color": 256})
    m.add_line((0, 0), (1, 2), dxfattribs={"layer": "BLUE"})
    m.add_blockref("COLS", (5, 5), dxfattribs={"color": 1})
    out["colors"] = d

    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, d in cases().items():
        d.saveas(os.path.join(folder, name + ".dxf"))
        d.saveas(os.path.join(folder, name + ".bin.dxf"), fmt="bin")


if __name__ == "__main__":
    main()
