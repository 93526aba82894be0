#include "engine/core/GisStreams.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int64_t TStream::getSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.setPosition(0);
    count = source.getSize();
  }
  std::vector<uint8_t> buf(size_t(std::min<int64_t>(std::max<int64_t>(count, 1), 1 << 20)));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, int64_t(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ < 0 || pos_ >= int64_t(data_.size())) return 0;
  int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - pos_);
  std::memcpy(buffer, data_.data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || pos_ < 0) return 0;
  if (pos_ + count > int64_t(data_.size())) data_.resize(size_t(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, size_t(count));
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: pos_ = offset; break;
    case soCurrent: pos_ += offset; break;
    case soEnd: pos_ = int64_t(data_.size()) + offset; break;
  }
  return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(size_t(std::max<int64_t>(size, 0)));
  if (pos_ > size) pos_ = size;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw EFOpenError("Cannot open file \"" + path + "\"");
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) throw EReadError("Cannot read file \"" + path + "\"");
  data_ = std::move(d);
  pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw EFCreateError("Cannot create file \"" + path + "\"");
  bool ok = std::fwrite(data_.data(), 1, data_.size(), f) == data_.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw EWriteError("Cannot write file \"" + path + "\"");
}

void GisRaiseFileStructure(const std::string& path, int32_t line) {
  throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, line);
}

void GisRaiseFileMapping(const std::string& path, int32_t code, const std::string& systemText) {
  EGIS_Exception e(GIS_RS_ERR_FILEMAPPING, path, code,
                   systemText.empty() ? std::string() : ", " + systemText);
  throw EFOpenError(e.Message());
}

void GisRaiseBadFormat(const std::string& path) {
  throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path, 0);
}
