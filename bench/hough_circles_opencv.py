#!/usr/bin/python3
"""OpenCV side of bench/hough_circles.sh: cv2.HoughCircles (gradient
method, radii 4 .. 30) on the gray plate photograph, single-threaded, with
its Canny thresholds (param1 / 2 and param1) chosen so that Canny marks
about as many edge pixels as our edge map has.

Usage: hough_circles_opencv.py IMAGE.bmp RUNS EDGES
Prints "hough <median ms of RUNS runs>", "param1 <p>", "edges <n>" and
"circles <n>".
"""
import statistics
import sys
import time

import cv2

MIN_RADIUS, MAX_RADIUS = 4, 30
HOUGH_ACC = 20


def hough(gray, param1):
    return cv2.HoughCircles(gray, cv2.HOUGH_GRADIENT, dp=1, minDist=8,
                            param1=param1, param2=HOUGH_ACC,
                            minRadius=MIN_RADIUS, maxRadius=MAX_RADIUS)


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
    cv2.setNumThreads(1)
    img = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
    if img is None:
        sys.exit("cannot read " + sys.argv[1])
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    runs, target = int(sys.argv[2]), int(sys.argv[3])
    p1 = matched_param1(gray, target)
    times, found = [], None
    for _ in range(runs):
        t0 = time.perf_counter()
        found = hough(gray, p1)
        times.append((time.perf_counter() - t0) * 1000.0)
    print("hough %.3f" % statistics.median(times))
    print("param1 %.2f" % p1)
    print("edges %d" % edges_of(gray, p1))
    print("circles %d" % (0 if found is None else found.shape[1]))


if __name__ == "__main__":
    main()
