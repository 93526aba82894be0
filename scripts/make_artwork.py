#!/usr/bin/python3
"""Draws the colony counter's artwork into app/resources/.

Run with Debian's Python (numpy and OpenCV): /usr/bin/python3 scripts/make_artwork.py
Everything is drawn at four times the final size and reduced with area
averaging, on premultiplied colour, so edges are smooth and transparent
borders keep no dark fringe. The output is deterministic; the PNG files are
committed, this script is how they were made.

  images/Components/*.png   the ten pieces of the picture frame (9-slice of
                            one 192 x 192 frame, plus the whole "Frame")
  images/Toolbar/*.png      ten 48 x 48 toolbar icons
  images/Flags/*.png        language flags, 36 x 24
  images/Tree/*.png         step tree icons, 16 x 16
  images/Icons/ProjIcon.png the 27 x 27 icon of every image list item
  images/Presentation/*.png decorative pictures of the presentation page
  sample.bmp                a 400 x 400 copy of plate photograph plate2.jpg
                            (57 colonies) from the shared plate set
"""
import os
import sys

import cv2
import numpy as np

SS = 4  # supersampling factor
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "resources")
PLATES = os.environ.get("CC_PLATES", "/work/shared/plates")

BLUE = (43, 108, 176)      # toolbar badges (RGB)
RED = (176, 58, 46)        # close badge
WHITE = (255, 255, 255)
GRAY = (120, 128, 138)


class Canvas:
    """A premultiplied BGRA canvas drawn at SS times the final size."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.a = np.zeros((h * SS, w * SS, 4), np.float32)

    def _layer(self):
        return np.zeros((self.h * SS, self.w * SS), np.uint8)

    def paint(self, mask, rgb, alpha=1.0):
        """Composites a colour through a 0..255 coverage mask (over)."""
        m = (mask.astype(np.float32) / 255.0) * alpha
        src = np.empty_like(self.a)
        src[..., 0] = rgb[2] * m
        src[..., 1] = rgb[1] * m
        src[..., 2] = rgb[0] * m
        src[..., 3] = 255.0 * m
        self.a = src + self.a * (1.0 - m[..., None])

    # Shapes, in final-size coordinates (floats allowed).
    def s(self, v):
        return int(round(v * SS))

    def pts(self, points):
        return np.array([[self.s(x), self.s(y)] for x, y in points], np.int32)

    def rounded_rect(self, x0, y0, x1, y1, r, rgb, alpha=1.0):
        m = self._layer()
        X0, Y0, X1, Y1, R = self.s(x0), self.s(y0), self.s(x1), self.s(y1), self.s(r)
        cv2.rectangle(m, (X0 + R, Y0), (X1 - R, Y1), 255, -1)
        cv2.rectangle(m, (X0, Y0 + R), (X1, Y1 - R), 255, -1)
        for cx, cy in ((X0 + R, Y0 + R), (X1 - R, Y0 + R), (X0 + R, Y1 - R), (X1 - R, Y1 - R)):
            cv2.circle(m, (cx, cy), R, 255, -1, cv2.LINE_AA)
        self.paint(m, rgb, alpha)

    def rect(self, x0, y0, x1, y1, rgb, alpha=1.0):
        m = self._layer()
        cv2.rectangle(m, (self.s(x0), self.s(y0)), (self.s(x1) - 1, self.s(y1) - 1), 255, -1)
        self.paint(m, rgb, alpha)

    def circle(self, cx, cy, r, rgb, alpha=1.0, width=None):
        m = self._layer()
        t = -1 if width is None else max(1, self.s(width))
        cv2.circle(m, (self.s(cx), self.s(cy)), self.s(r), 255, t, cv2.LINE_AA)
        self.paint(m, rgb, alpha)

    def arc(self, cx, cy, r, a0, a1, width, rgb, alpha=1.0):
        m = self._layer()
        cv2.ellipse(m, (self.s(cx), self.s(cy)), (self.s(r), self.s(r)), 0, a0, a1, 255,
                    self.s(width), cv2.LINE_AA)
        self.paint(m, rgb, alpha)

    def line(self, x0, y0, x1, y1, width, rgb, alpha=1.0):
        m = self._layer()
        cv2.line(m, (self.s(x0), self.s(y0)), (self.s(x1), self.s(y1)), 255, self.s(width),
                 cv2.LINE_AA)
        self.paint(m, rgb, alpha)

    def poly(self, points, rgb, alpha=1.0):
        m = self._layer()
        cv2.fillPoly(m, [self.pts(points)], 255, cv2.LINE_AA)
        self.paint(m, rgb, alpha)

    def text(self, s, x, y, scale, thick, rgb):
        m = self._layer()
        cv2.putText(m, s, (self.s(x), self.s(y)), cv2.FONT_HERSHEY_DUPLEX, scale * SS, 255,
                    max(1, int(thick * SS)), cv2.LINE_AA)
        self.paint(m, rgb)

    def image(self):
        """Final-size straight-alpha BGRA uint8."""
        small = cv2.resize(self.a, (self.w, self.h), interpolation=cv2.INTER_AREA)
        a = small[..., 3:4]
        rgb = np.where(a > 0, small[..., :3] * 255.0 / np.maximum(a, 1e-6), 0)
        out = np.concatenate([rgb, a], axis=2)
        return np.clip(np.round(out), 0, 255).astype(np.uint8)


def save(img, rel):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if not cv2.imwrite(path, img, [cv2.IMWRITE_PNG_COMPRESSION, 9]):
        sys.exit("cannot write " + path)


# ---- Frame ---------------------------------------------------------------------
# The picture sits inside the frame 31 pixels from its left edge, 38 from the
# top, 35 from the right and 44 from the bottom (the window places the pieces
# with those offsets); the extra right and bottom room holds a soft shadow.

def frame():
    n = 192
    c = Canvas(n, n)
    # Shadow: a blurred dark rounded rectangle, offset down and right.
    sh = np.zeros((n * SS, n * SS), np.uint8)
    cv2.rectangle(sh, (c.s(16), c.s(20)), (c.s(n - 14), c.s(n - 12)), 255, -1)
    sh = cv2.GaussianBlur(sh, (0, 0), 5 * SS)
    c.paint(sh, (40, 50, 60), 0.35)
    # Mat and its edge.
    c.rounded_rect(9, 12, n - 21, n - 24, 9, (214, 220, 226))
    c.rounded_rect(10, 13, n - 22, n - 25, 8, (250, 251, 252))
    # Groove around the picture.
    c.rect(31 - 4, 38 - 4, n - 35 + 4, n - 44 + 4, (196, 204, 212))
    c.rect(31 - 3, 38 - 3, n - 35 + 3, n - 44 + 3, (236, 240, 244))
    c.rect(31 - 1, 38 - 1, n - 35 + 1, n - 44 + 1, (150, 160, 170))
    c.rect(31, 38, n - 35, n - 44, (255, 255, 255))
    img = c.image()
    save(img, "images/Components/Frame.png")
    k = 64
    parts = {
        "TopLeft": (0, 0), "TopCenter": (k, 0), "TopRight": (n - k, 0),
        "CenterLeft": (0, k), "CenterAll": (k, k), "CenterRight": (n - k, k),
        "BottomLeft": (0, n - k), "BottomCenter": (k, n - k), "BottomRight": (n - k, n - k),
    }
    for name, (x, y) in parts.items():
        save(img[y:y + k, x:x + k].copy(), "images/Components/%s.png" % name)


# ---- Toolbar icons ----------------------------------------------------------------

def badge(colour=BLUE):
    c = Canvas(48, 48)
    c.rounded_rect(3, 4, 46, 47, 9, (0, 0, 0), 0.18)  # shadow
    c.rounded_rect(2, 2, 45, 45, 9, colour)
    c.rounded_rect(2, 2, 45, 20, 9, (255, 255, 255), 0.10)
    return c


def icon_open():
    c = badge()
    c.poly([(10, 15), (20, 15), (23, 18), (37, 18), (37, 34), (10, 34)], WHITE, 0.85)
    c.poly([(13, 22), (40, 22), (35, 35), (9, 35)], WHITE)
    return c


def icon_process():
    c = badge()
    for y, knob in ((14, 30), (24, 17), (34, 26)):
        c.line(11, y, 37, y, 2.5, WHITE)
        c.circle(knob, y, 4.2, WHITE)
        c.circle(knob, y, 1.8, BLUE)
    return c


def icon_identify():
    c = badge()
    c.circle(21, 21, 10, WHITE, width=3.2)
    for x, y, r in ((18, 18, 2.2), (24, 20, 1.6), (20, 25, 1.8)):
        c.circle(x, y, r, WHITE)
    c.line(28.5, 28.5, 37, 37, 5, WHITE)
    return c


def icon_tools():
    c = badge()
    c.circle(24, 24, 10.5, WHITE)
    for i in range(8):
        a = i * np.pi / 4
        x, y = 24 + 12 * np.cos(a), 24 + 12 * np.sin(a)
        c.line(24 + 8 * np.cos(a), 24 + 8 * np.sin(a), x, y, 5, WHITE)
    c.circle(24, 24, 4.5, BLUE)
    return c


def icon_replay():
    c = badge()
    c.arc(24, 24, 11, 200, 340, 3.5, WHITE)
    c.arc(24, 24, 11, 20, 160, 3.5, WHITE)
    # Arrow heads at the end of each arc.
    c.poly([(34.5, 13), (36.5, 22), (28, 20)], WHITE)
    c.poly([(13.5, 35), (11.5, 26), (20, 28)], WHITE)
    return c


def icon_export():
    c = badge()
    c.rect(11, 10, 31, 38, WHITE)
    for y in (17, 23, 29):
        c.line(14, y, 28, y, 1.4, BLUE)
    c.line(21, 14, 21, 35, 1.4, BLUE)
    c.line(27, 26, 38, 26, 3.5, WHITE)
    c.poly([(36, 20), (42, 26), (36, 32)], WHITE)
    return c


def icon_restore():
    c = badge()
    c.arc(25, 25, 11, 180, 450, 3.5, WHITE)
    c.poly([(8, 22), (20, 22), (14, 15)], WHITE)
    return c


def icon_save():
    c = badge()
    c.poly([(11, 11), (32, 11), (37, 16), (37, 37), (11, 37)], WHITE)
    c.rect(16, 11, 29, 19, BLUE)
    c.rect(25, 12.5, 27.5, 17.5, WHITE)
    c.rect(15, 25, 33, 37, BLUE)
    c.rect(17, 27, 31, 35, (230, 236, 244))
    return c


def icon_help():
    c = badge()
    c.text("?", 14.5, 36, 1.05, 2.6, WHITE)
    return c


def icon_close():
    c = badge(RED)
    c.line(15, 15, 33, 33, 4.5, WHITE)
    c.line(33, 15, 15, 33, 4.5, WHITE)
    return c


# ---- Flags ----------------------------------------------------------------------

def flag_pt_br():
    c = Canvas(36, 24)
    c.rect(0, 0, 36, 24, (0, 151, 57))
    c.poly([(18, 3), (33, 12), (18, 21), (3, 12)], (254, 221, 0))
    c.circle(18, 12, 5.6, (1, 33, 105))
    c.arc(18, 15.5, 7.5, 215, 325, 1.0, WHITE)
    c.rect(0, 0, 36, 24, (0, 0, 0), 0.0)
    return c


def flag_en():
    c = Canvas(36, 24)
    blue, red = (1, 33, 105), (200, 16, 46)
    c.rect(0, 0, 36, 24, blue)
    c.line(0, 0, 36, 24, 5, WHITE)
    c.line(36, 0, 0, 24, 5, WHITE)
    c.line(0, 0, 36, 24, 1.6, red)
    c.line(36, 0, 0, 24, 1.6, red)
    c.rect(14.5, 0, 21.5, 24, WHITE)
    c.rect(0, 8.5, 36, 15.5, WHITE)
    c.rect(16, 0, 20, 24, red)
    c.rect(0, 10, 36, 14, red)
    return c


# ---- Tree and list icons ---------------------------------------------------------------

def tree_step():
    c = Canvas(16, 16)
    c.circle(8, 8, 4.5, BLUE)
    c.circle(8, 8, 1.8, WHITE)
    return c


def tree_algorithm():
    c = Canvas(16, 16)
    c.circle(8, 8, 4.6, (90, 98, 110))
    for i in range(6):
        a = i * np.pi / 3
        c.line(8 + 3 * np.cos(a), 8 + 3 * np.sin(a), 8 + 6.8 * np.cos(a), 8 + 6.8 * np.sin(a),
               2.4, (90, 98, 110))
    c.circle(8, 8, 1.8, WHITE)
    return c


def tree_group():
    c = Canvas(16, 16)
    c.poly([(1.5, 3), (6, 3), (7.5, 4.5), (14.5, 4.5), (14.5, 13), (1.5, 13)], (214, 160, 40))
    c.poly([(2.5, 6.5), (15.5, 6.5), (13.5, 13), (1.5, 13)], (244, 196, 76))
    return c


def plate(c, cx, cy, r, seed, colonies):
    """A culture plate seen from above: rim, agar and colonies."""
    rng = np.random.default_rng(seed)
    c.circle(cx + r * 0.04, cy + r * 0.06, r, (0, 0, 0), 0.18)
    c.circle(cx, cy, r, (206, 212, 218))
    c.circle(cx, cy, r * 0.93, (232, 214, 160))
    c.circle(cx, cy, r * 0.93, (255, 255, 255), 0.0)
    for _ in range(colonies):
        a = rng.uniform(0, 2 * np.pi)
        d = r * 0.8 * np.sqrt(rng.uniform(0, 1))
        cr = rng.uniform(0.035, 0.07) * r
        x, y = cx + d * np.cos(a), cy + d * np.sin(a)
        c.circle(x, y, cr, (247, 243, 226))
        c.circle(x, y, cr, (180, 150, 90), width=max(0.4, cr * 0.25))
    c.arc(cx, cy, r * 0.82, 200, 250, r * 0.05, WHITE, 0.55)


def proj_icon():
    c = Canvas(27, 27)
    plate(c, 13, 13, 11.5, 7, 9)
    return c


# ---- Presentation page --------------------------------------------------------------------

def background(w, h, top):
    c = Canvas(w, h)
    y = np.linspace(0, 1, h * SS, dtype=np.float32)[:, None]
    fade = (1 - y) if top else y
    mask = np.repeat((fade * 255 * 0.9).astype(np.uint8), w * SS, axis=1)
    c.paint(mask, (226, 238, 250))
    rng = np.random.default_rng(11 if top else 12)
    for _ in range(18):
        x = rng.uniform(w * 0.45, w)
        yy = rng.uniform(0, h)
        r = rng.uniform(4, 16)
        c.circle(x, yy, r, (180, 205, 232), 0.35, width=1.2)
    return c


def presentation_plate():
    c = Canvas(140, 140)
    plate(c, 70, 70, 62, 3, 38)
    return c


def presentation_steps():
    c = Canvas(140, 140)
    # Photograph -> filtered -> counted, as three small cards.
    cards = [(8, 10, (232, 214, 160)), (8, 56, (200, 200, 200)), (8, 102, (40, 40, 40))]
    for i, (x, y, colour) in enumerate(cards):
        c.rounded_rect(x, y, x + 52, y + 30, 4, (214, 220, 226))
        c.rounded_rect(x + 2, y + 2, x + 50, y + 28, 3, colour)
        for dx, dy in ((12, 9), (26, 18), (38, 10), (20, 22)):
            dot = (250, 250, 250) if i == 2 else (247, 243, 226)
            c.circle(x + dx, y + dy, 3, dot)
            if i == 2:
                c.circle(x + dx, y + dy, 5, (220, 40, 40), width=1.2)
        if i < 2:
            c.line(x + 26, y + 33, x + 26, y + 43, 2.2, BLUE)
            c.poly([(x + 21, y + 42), (x + 31, y + 42), (x + 26, y + 48)], BLUE)
    c.rounded_rect(74, 98, 132, 134, 6, BLUE)
    c.text("4", 94, 126, 0.9, 2.0, WHITE)
    return c


def sample():
    src = cv2.imread(os.path.join(PLATES, "plate2.jpg"), cv2.IMREAD_COLOR)
    if src is None:
        print("plate photograph not found; sample.bmp left as it is", file=sys.stderr)
        return
    small = cv2.resize(src, (400, 400), interpolation=cv2.INTER_AREA)
    if not cv2.imwrite(os.path.join(ROOT, "sample.bmp"), small):
        sys.exit("cannot write sample.bmp")


def main():
    frame()
    icons = {
        "open": icon_open, "process": icon_process, "identify": icon_identify,
        "tools": icon_tools, "replay": icon_replay, "export": icon_export,
        "restore": icon_restore, "save": icon_save, "help": icon_help, "close": icon_close,
    }
    for name, draw in icons.items():
        save(draw().image(), "images/Toolbar/%s.png" % name)
    save(flag_pt_br().image(), "images/Flags/pt-br.png")
    save(flag_en().image(), "images/Flags/en.png")
    save(tree_step().image(), "images/Tree/step.png")
    save(tree_algorithm().image(), "images/Tree/algorithm.png")
    save(tree_group().image(), "images/Tree/group.png")
    save(proj_icon().image(), "images/Icons/ProjIcon.png")
    save(background(761, 120, True).image(), "images/Presentation/background-top.png")
    save(background(761, 80, False).image(), "images/Presentation/background-bottom.png")
    save(presentation_plate().image(), "images/Presentation/plate.png")
    save(presentation_steps().image(), "images/Presentation/steps.png")
    sample()


if __name__ == "__main__":
    main()
