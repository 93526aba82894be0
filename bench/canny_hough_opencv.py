#!/usr/bin/python3
"""OpenCV side of bench/canny_hough.sh: Canny and HoughCircles on the same
plate photograph, single-threaded.

Usage: canny_hough_opencv.py IMAGE.bmp [RUNS]   prints "canny <ms>" and
                                                 "hough <ms>" (best of RUNS)
       canny_hough_opencv.py IMAGE.bmp --only canny|hough|load
                                                 runs one stage once (for
                                                 peak memory measurements)
"""
import sys
import time

import cv2

# Radii 4 to 30 as in our run; the Canny thresholds are HoughCircles' own
# (param1 is its upper Canny threshold).
MIN_RADIUS, MAX_RADIUS = 4, 30
CANNY_LOW, CANNY_HIGH = 60, 120
HOUGH_ACC = 20


def canny(gray):
    return cv2.Canny(gray, CANNY_LOW, CANNY_HIGH)


def hough(gray):
    return cv2.HoughCircles(gray, cv2.HOUGH_GRADIENT, dp=1, minDist=8,
                            param1=CANNY_HIGH, param2=HOUGH_ACC,
                            minRadius=MIN_RADIUS, maxRadius=MAX_RADIUS)


def best_ms(fn, arg, runs):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        fn(arg)
        ms = (time.perf_counter() - t0) * 1000.0
        best = ms if best is None or ms < best else best
    return best


def main():
    cv2.setNumThreads(1)
    img = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
    if img is None:
        sys.exit("cannot read " + sys.argv[1])
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    if len(sys.argv) > 3 and sys.argv[2] == "--only":
        stage = sys.argv[3]
        if stage == "canny":
            print("edges", int((canny(gray) > 0).sum()))
        elif stage == "hough":
            c = hough(gray)
            print("circles", 0 if c is None else c.shape[1])
        return
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print("canny %.3f" % best_ms(canny, gray, runs))
    print("hough %.3f" % best_ms(hough, gray, runs))
    c = hough(gray)
    print("circles %d" % (0 if c is None else c.shape[1]))


if __name__ == "__main__":
    main()
