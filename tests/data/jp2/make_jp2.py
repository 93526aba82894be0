#!/usr/bin/python3
"""Writes the JPEG 2000 fixtures: rgb.jp2 (300 x 200, three 8-bit
components, lossless, six resolution levels) and grey.j2k (a raw
codestream of one 12-bit component, 130 x 90), each made by opj_compress
from a picture written here, and rgb.j2w placing rgb.jp2.

usage: make_jp2.py OUTDIR
"""
import os
import subprocess
import sys


def write_ppm(path, w, h):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for y in range(h):
            f.write(bytes(v for x in range(w) for v in ((x * 3 + y) % 256, (y * 5) % 256, ((x ^ y) * 7) % 256)))


def write_pgm16(path, w, h):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n4095\n" % (w, h))
        for y in range(h):
            f.write(b"".join(((x * 37 + y * 11) % 4096).to_bytes(2, "big") for x in range(w)))


def main(out):
    os.makedirs(out, exist_ok=True)
    ppm = os.path.join(out, "rgb_source.ppm")
    write_ppm(ppm, 300, 200)
    subprocess.run(["opj_compress", "-i", ppm, "-o", os.path.join(out, "rgb.jp2")], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(ppm)
    pgm = os.path.join(out, "grey_source.pgm")
    write_pgm16(pgm, 130, 90)
    subprocess.run(["opj_compress", "-i", pgm, "-o", os.path.join(out, "grey.j2k")], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(pgm)
    with open(os.path.join(out, "rgb.j2w"), "w") as f:
        f.write("0.5\n0\n0\n-0.25\n1000.25\n2099.875\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1])
