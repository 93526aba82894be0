// Display-only views of a Bitmap24 as a QImage. The QImage shares nothing
// with the bitmap: it is a copy, so the bitmap can change freely afterwards.
#pragma once

#include <QImage>

#include "platform/Bitmap24.h"

QImage Bitmap24ToQImage(const Bitmap24& bmp);
// Converts any QImage to a 24-bit bitmap (alpha blended over white).
Bitmap24 QImageToBitmap24(const QImage& image);
