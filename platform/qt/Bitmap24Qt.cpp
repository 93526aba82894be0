/*
 * Copies pixels between a 24-bit BGR bitmap and QImage row by row, since a QImage pads each row to
 * four bytes and so cannot take the bitmap in one copy. Going to a QImage, the rows are copied as
 * Format_BGR888. Coming back, any QImage is first painted over white into a BGR888 image, so alpha
 * is flattened and every source format ends up in the bitmap's byte layout.
 */
#include "platform/qt/Bitmap24Qt.h"

#include <QPainter>
#include <cstring>

QImage Bitmap24ToQImage(const Bitmap24& bmp) {
  if (bmp.Empty()) return QImage();
  QImage img(bmp.Width(), bmp.Height(), QImage::Format_BGR888);
  const size_t row = size_t(bmp.Width()) * 3;
  for (int y = 0; y < bmp.Height(); ++y)
    std::memcpy(img.scanLine(y), bmp.ScanLine(y), row);
  return img;
}

Bitmap24 QImageToBitmap24(const QImage& image) {
  Bitmap24 bmp;
  if (image.isNull()) return bmp;
  QImage flat(image.size(), QImage::Format_BGR888);
  flat.fill(Qt::white);
  {
    QPainter p(&flat);
    p.drawImage(0, 0, image);
  }
  bmp.SetSize(flat.width(), flat.height());
  const size_t row = size_t(bmp.Width()) * 3;
  for (int y = 0; y < bmp.Height(); ++y)
    std::memcpy(bmp.ScanLine(y), flat.constScanLine(y), row);
  return bmp;
}
