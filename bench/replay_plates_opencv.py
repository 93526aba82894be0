#!/usr/bin/python3
"""OpenCV side of bench/replay_plates.sh: for each plate photograph, read it,
convert it to gray, threshold it and count circles with HoughCircles on the
thresholded image, single-threaded, as our replay does with its recipe.

Usage: replay_plates_opencv.py THRESHOLD MIN_RADIUS MAX_RADIUS FILE...
Prints one line per file: "image <name> <ms> <circles>", then
"total <ms>".
"""
import os
import sys
import time

import cv2

HOUGH_ACC = 20


def main():
    cv2.setNumThreads(1)
    threshold, rmin, rmax = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    total = 0.0
    for path in sys.argv[4:]:
        t0 = time.perf_counter()
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None:
            sys.exit("cannot read " + path)
        gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
        _, binary = cv2.threshold(gray, threshold, 255, cv2.THRESH_BINARY)
        circles = cv2.HoughCircles(binary, cv2.HOUGH_GRADIENT, dp=1, minDist=8,
                                   param1=120, param2=HOUGH_ACC,
                                   minRadius=rmin, maxRadius=rmax)
        ms = (time.perf_counter() - t0) * 1000.0
        total += ms
        n = 0 if circles is None else circles.shape[1]
        print("image %s %.1f %d" % (os.path.basename(path), ms, n))
    print("total %.1f" % total)


if __name__ == "__main__":
    main()
