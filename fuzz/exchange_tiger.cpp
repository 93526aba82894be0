// Fuzzes the TIGER/Line reader: the input split at NUL bytes gives the
// .rt1, .rt2, .rtc and .rtz files of one set (missing ones empty). Bad
// content must end in the engine's error, never a crash or hang.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"

namespace {

// A read-only stream over bytes of the input, read as a memory stream
// holding a copy of them would be: the reader reads the input in place.
class BytesStream final : public TStream {
public:
  BytesStream() = default;
  BytesStream(const uint8_t* data, size_t size) : data_(data), size_(int64_t(size)) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ < 0 || pos_ >= size_) return 0;
    const int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EStreamError("Stream is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    switch (origin) {
      case soBeginning: pos_ = offset; break;
      case soCurrent: pos_ += offset; break;
      case soEnd: pos_ = size_ + offset; break;
    }
    return pos_;
  }
  int64_t getSize() override { return size_; }

private:
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesStream files[4];
  size_t from = 0;
  for (int k = 0; k < 4; ++k) {
    const void* nul = from < size ? std::memchr(data + from, 0, size - from) : nullptr;
    const size_t to = nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    if (to > from) files[k] = BytesStream(data + from, to - from);
    from = to < size ? to + 1 : size;
  }
  TGIS_TigerFiles set;
  set.rt1 = &files[0];
  set.rt2 = &files[1];
  set.rtc = &files[2];
  set.rtz = &files[3];
  try {
    TGIS_TigerSet read = GisReadTiger(set);
    TGIS_LayerTiger layer;
    layer.LoadSet(std::move(read));
  } catch (const std::exception&) {
  }
  return 0;
}
