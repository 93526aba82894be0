#!/usr/bin/python3
"""OpenCV side of bench/hough_circles.sh: cv2.HoughCircles (gradient
method, radii 4 .. 30) on the gray plate photograph, single-threaded, with
its Canny thresholds (param1 / 2 and param1) chosen so that Canny marks
about as many edge pixels as our edge map has.

The search for param1 is finer than canny_hough_opencv.py's (steps of
0.05, not whole numbers), so the edge counts match more closely.

Usage: hough_circles_opencv.py IMAGE.bmp RUNS EDGES
Prints "hough <median ms of RUNS runs>", "param1 <p>", "edges <n>" and
"circles <n>".
"""
import sys

import cv2

from canny_hough_opencv import count, hough, load, median_ms


def edges_of(gray, param1):
    # HoughCircles runs Canny with thresholds max(1, param1 / 2) and param1.
    return int((cv2.Canny(gray, max(1.0, param1 / 2), param1) > 0).sum())


def matched_param1(gray, target):
    lo, hi = 1.0, 255.0  # edge counts fall as the threshold rises
    while hi - lo > 0.05:
        mid = (lo + hi) / 2
        if edges_of(gray, mid) >= target:
            lo = mid
        else:
            hi = mid
    return min((lo, hi), key=lambda p: abs(edges_of(gray, p) - target))


def main():
    _, gray = load(sys.argv[1])
    runs, target = int(sys.argv[2]), int(sys.argv[3])
    p1 = matched_param1(gray, target)
    print("hough %.3f" % median_ms(lambda: hough(gray, p1), runs))
    print("param1 %.2f" % p1)
    print("edges %d" % edges_of(gray, p1))
    print("circles %d" % count(hough(gray, p1)))


if __name__ == "__main__":
    main()
