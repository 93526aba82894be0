// Picture files for the engine's bitmaps, read and written under the bytes
// of their names (POSIX calls, no re-encoding of the path).
#include "platform/FileReplace.h"
#include "platform/Limits.h"
#include "platform/qt/GdiQt.h"
#include "platform/qt/GdiSurface.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdi {

namespace {

constexpr int kAllocationLimitMB = 1024;

bool decode(const QByteArray& data, Image& out) {
  QByteArray copy = data;
  QBuffer buf(&copy);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf);
  reader.setAllocationLimit(kAllocationLimitMB);
  reader.setAutoTransform(false);
  QImage img = reader.read();
  if (img.isNull()) return false;
  out = FromQImage(img);
  return true;
}

}  // namespace

bool LoadImageFile(const std::string& path, Image& out, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = "open";
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      uint64_t(st.st_size) > cc::limits::MaxPictureFileBytes) {
    ::close(fd);
    reason = "open";
    return false;
  }
  QByteArray data;
  data.resize(qsizetype(st.st_size));
  qsizetype got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  data.resize(got);
  if (!decode(data, out)) {
    reason = "format";
    return false;
  }
  return true;
}

bool LoadImageBytes(const std::string& bytes, Image& out) {
  return decode(QByteArray(bytes.data(), qsizetype(bytes.size())), out);
}

bool LoadImageResource(const std::string& name, Image& out) {
  QImage img(QString::fromStdString(":/" + name));
  if (img.isNull()) return false;
  out = FromQImage(img);
  return true;
}

bool SaveImageFile(const Image& img, const std::string& path, const std::string& format) {
  if (img.Empty()) return false;
  QByteArray data;
  // Room for the picture uncompressed (four bytes a pixel and a header):
  // the buffer is not grown and copied step by step while the writer fills
  // it, and what a compressed picture leaves unused is never touched.
  data.reserve(qsizetype(img.Width) * qsizetype(img.Height) * 4 + 4096);
  QBuffer buf(&data);
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, QByteArray::fromStdString(format));
  if (!writer.write(WrapImage(img))) return false;
  // Through the one replacement: a kill or a full disk leaves the old file.
  try {
    cc::files::ReplaceFile(path, data.constData(), size_t(data.size()));
  } catch (const cc::files::ReplaceError&) {
    return false;
  }
  return true;
}

}  // namespace gdi
