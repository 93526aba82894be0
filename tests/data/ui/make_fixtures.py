#!/usr/bin/python3
"""Makes the small pictures the window tests open (run with Debian's Python:
/usr/bin/python3 tests/data/ui/make_fixtures.py). Drawn plates with a few
colonies; the files are committed, the test expects their exact sizes.

  plate-a.jpg      320 x 240 JPEG, quality 90
  plate-b.png      226 x 100 PNG (RGB)
  not-an-image.png a text file with an image's name
  truncated.jpg    the first 600 bytes of plate-a.jpg
"""
import os

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def plate(w, h, seed):
    rng = np.random.default_rng(seed)
    img = np.full((h, w, 3), (40, 40, 40), np.uint8)
    cv2.circle(img, (w // 2, h // 2), min(w, h) // 2 - 4, (150, 200, 225), -1, cv2.LINE_AA)
    for _ in range(12):
        x = int(rng.uniform(0.3, 0.7) * w)
        y = int(rng.uniform(0.3, 0.7) * h)
        cv2.circle(img, (x, y), int(rng.uniform(3, 8)), (230, 240, 245), -1, cv2.LINE_AA)
    return img


cv2.imwrite(os.path.join(HERE, "plate-a.jpg"), plate(320, 240, 1), [cv2.IMWRITE_JPEG_QUALITY, 90])
cv2.imwrite(os.path.join(HERE, "plate-b.png"), plate(226, 100, 2))
with open(os.path.join(HERE, "not-an-image.png"), "w") as f:
    f.write("This is a text file, not a picture.\n")
with open(os.path.join(HERE, "plate-a.jpg"), "rb") as f:
    head = f.read(600)
with open(os.path.join(HERE, "truncated.jpg"), "wb") as f:
    f.write(head)
