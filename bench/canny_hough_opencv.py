#!/usr/bin/python3
"""OpenCV side of bench/canny_hough.sh: Canny and HoughCircles on the same
plate photograph, single-threaded.

Usage: canny_hough_opencv.py IMAGE.bmp RUNS EDGES
           prints best-of-RUNS times in ms:
             canny           cv2.Canny on the gray image
             canny_pipeline  gray conversion, 5 x 5 Gaussian blur, cv2.Canny
             hough_matched   cv2.HoughCircles, radii 4..30, with the upper Canny
                             threshold (param1) chosen so that its edge map has
                             about EDGES edge pixels (as many as ours)
             hough_30        the same with param1 = 30
           and the circles found and edge counts.
       canny_hough_opencv.py IMAGE.bmp --only canny|hough|load
           runs one stage once (for peak memory measurements)
       canny_hough_opencv.py IMAGE.bmp --canny RUNS
           prints the median of RUNS times in ms of canny and canny_pipeline
"""
import sys
import time

import cv2

MIN_RADIUS, MAX_RADIUS = 4, 30
CANNY_LOW, CANNY_HIGH = 60, 120
HOUGH_ACC = 20


def canny(gray):
    return cv2.Canny(gray, CANNY_LOW, CANNY_HIGH)


def canny_pipeline(img):
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    return cv2.Canny(cv2.GaussianBlur(gray, (5, 5), 0), CANNY_LOW, CANNY_HIGH)


def hough(gray, param1):
    return cv2.HoughCircles(gray, cv2.HOUGH_GRADIENT, dp=1, minDist=8,
                            param1=param1, param2=HOUGH_ACC,
                            minRadius=MIN_RADIUS, maxRadius=MAX_RADIUS)


def edges_of(gray, param1):
    # HoughCircles runs Canny with thresholds param1 / 2 and param1.
    return int((cv2.Canny(gray, max(1, param1 // 2), param1) > 0).sum())


def matched_param1(gray, target):
    lo, hi = 1, 255  # edge counts fall as the threshold rises
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if edges_of(gray, mid) >= target:
            lo = mid
        else:
            hi = mid
    return min((lo, hi), key=lambda p: abs(edges_of(gray, p) - target))


def best_ms(fn, runs):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        ms = (time.perf_counter() - t0) * 1000.0
        best = ms if best is None or ms < best else best
    return best


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000.0)
    times.sort()
    mid = len(times) // 2
    return times[mid] if len(times) % 2 else (times[mid - 1] + times[mid]) / 2


def count(c):
    return 0 if c is None else c.shape[1]


def load(path):
    """The photograph and its gray image, OpenCV held to one thread."""
    cv2.setNumThreads(1)
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        sys.exit("cannot read " + path)
    return img, cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)


def main():
    img, gray = load(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "--canny":
        runs = int(sys.argv[3])
        print("canny %.3f" % median_ms(lambda: canny(gray), runs))
        print("canny_pipeline %.3f" % median_ms(lambda: canny_pipeline(img), runs))
        return
    if len(sys.argv) > 3 and sys.argv[2] == "--only":
        stage = sys.argv[3]
        if stage == "canny":
            print("edges", int((canny_pipeline(img) > 0).sum()))
        elif stage == "hough":
            print("circles", count(hough(gray, 30)))
        return
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    target = int(float(sys.argv[3])) if len(sys.argv) > 3 else 0
    print("canny %.3f" % best_ms(lambda: canny(gray), runs))
    print("canny_pipeline %.3f" % best_ms(lambda: canny_pipeline(img), runs))
    p1 = matched_param1(gray, target) if target > 0 else 30
    print("hough_matched %.3f" % best_ms(lambda: hough(gray, p1), runs))
    print("hough_matched_param1 %d" % p1)
    print("hough_matched_edges %d" % edges_of(gray, p1))
    print("hough_matched_circles %d" % count(hough(gray, p1)))
    print("hough_30 %.3f" % best_ms(lambda: hough(gray, 30), runs))
    print("hough_30_edges %d" % edges_of(gray, 30))
    print("hough_30_circles %d" % count(hough(gray, 30)))


if __name__ == "__main__":
    main()
