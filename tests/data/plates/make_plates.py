#!/usr/bin/python3
"""Makes the plate photographs the window tests open: four of the 2448 x 2448
plate photographs, downscaled to 612 x 612 (area averaging) and saved as
JPEG at quality 90, so that the tests need nothing beside the checkout.
Run with Debian's Python and the folder of the full-size photographs:

  /usr/bin/python3 tests/data/plates/make_plates.py ../shared/plates
"""
import os
import sys

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 612

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../../../shared/plates")
for name in ("plate2", "plate3", "plate4", "plate21"):
    img = cv2.imread(os.path.join(src, name + ".jpg"), cv2.IMREAD_COLOR)
    if img is None:
        sys.exit("cannot read %s.jpg in %s" % (name, src))
    small = cv2.resize(img, (SIDE, SIDE), interpolation=cv2.INTER_AREA)
    cv2.imwrite(os.path.join(HERE, name + ".jpg"), small, [cv2.IMWRITE_JPEG_QUALITY, 90])
