#!/usr/bin/python3
"""OpenCV side of bench/gaussian_blur.sh: cv2.GaussianBlur of the image with
the given sigma in both directions (kernel size from the sigma, borders
replicated), single-threaded, `rounds` times on the same input, the best
kept.

Usage: gaussian_blur_opencv.py IMAGE ROUNDS SIGMA
Prints "blur <best ms> <width> <height>".
"""
import sys
import time

import cv2


def main():
    cv2.setNumThreads(1)
    img = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
    if img is None:
        sys.exit("cannot read " + sys.argv[1])
    rounds = max(1, int(sys.argv[2]))
    sigma = float(sys.argv[3])
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        cv2.GaussianBlur(img, (0, 0), sigmaX=sigma, sigmaY=sigma, borderType=cv2.BORDER_REPLICATE)
        best = min(best, (time.perf_counter() - t0) * 1000)
    print("blur %.1f %d %d" % (best, img.shape[1], img.shape[0]))


if __name__ == "__main__":
    main()
