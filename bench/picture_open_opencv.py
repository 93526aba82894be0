#!/usr/bin/python3
"""OpenCV side of bench/picture_open.sh: imread (colour, BGR) of each file,
single-threaded, `rounds` times, the best round kept per file.

Usage: picture_open_opencv.py ROUNDS FILE...
Prints one line per file: "image <name> <best ms> <width> <height>", then
"total <sum of best ms>".
"""
import os
import sys
import time

import cv2


def main():
    cv2.setNumThreads(1)
    rounds = max(1, int(sys.argv[1]))
    total = 0.0
    for path in sys.argv[2:]:
        best = float("inf")
        for _ in range(rounds):
            t0 = time.perf_counter()
            img = cv2.imread(path, cv2.IMREAD_COLOR)
            best = min(best, (time.perf_counter() - t0) * 1000)
            if img is None:
                sys.exit("cannot read " + path)
        print("image %s %.2f %d %d" % (os.path.basename(path), best, img.shape[1], img.shape[0]))
        total += best
    print("total %.2f" % total)


if __name__ == "__main__":
    main()
