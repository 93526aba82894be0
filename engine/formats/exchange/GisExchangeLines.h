// Text lines of an exchange file read from any stream through a read-ahead
// buffer: a line ends at LF (CR before it is dropped); a line longer than
// the limit is cut and the rest of it skipped, so that a file without line
// ends cannot make one huge line.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisStreams.h"

// A whole field of a fixed-column record as an integer: blanks around it
// allowed, an optional sign; empty text is 0. False when it is no integer
// (or does not fit).
template <class Int>
bool GisExchangeInt(std::string_view field, Int& value) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  value = 0;
  if (field.empty()) return true;
  if (field.front() == '+') field.remove_prefix(1);
  const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
  return !field.empty() && r.ec == std::errc() && r.ptr == field.data() + field.size();
}

// The read-ahead buffer is no larger than the rest of the stream (up to
// 64 KB): a small file (most of a set's files, every fuzz input) costs one
// small block, a large one is read in large steps all the same. A stream
// that holds more than it said is read on with the buffer doubling. The
// buffer is never cleared: a refill writes every byte read from it.
class TGIS_ExchangeLines {
public:
  static constexpr size_t LargestBuffer = 64 * 1024;

  explicit TGIS_ExchangeLines(TStream& stream, size_t maxLine = 1024)
      : stream_(stream), maxLine_(maxLine) {}

  // The next line; false at the end of the stream. CRs are dropped
  // wherever they lie. The line is taken a run of the buffer at a time.
  bool ReadLine(std::string& line) {
    line.clear();
    if (!fill()) return false;
    bool ended = false;
    do {
      const uint8_t* p = buffer_.get() + pos_;
      const size_t avail = len_ - pos_;
      const void* nl = std::memchr(p, '\n', avail);
      const size_t take = nl ? size_t(static_cast<const uint8_t*>(nl) - p) : avail;
      appendWithoutCR(line, p, take);
      pos_ += take;
      if (nl) {
        ++pos_;
        ended = true;
        break;
      }
    } while (fill());
    ended_ = ended;
    ++count_;
    return true;
  }
  // Whether the last line read ended with a line end (false: the stream
  // ended inside it).
  bool Ended() const { return ended_; }
  // The next byte, or -1 at the end.
  int NextByte() {
    if (pos_ == len_ && !fill()) return -1;
    return buffer_[pos_++];
  }
  // The bytes read ahead from the next one on (refilled when none are
  // left; empty at the end of the stream), and the taking of n of them.
  std::string_view Ahead() {
    if (pos_ == len_ && !fill()) return {};
    return {reinterpret_cast<const char*>(buffer_.get() + pos_), len_ - pos_};
  }
  void Skip(size_t n) { pos_ += std::min(n, len_ - pos_); }

  // Lines read so far.
  int32_t Count() const { return count_; }
  // Bytes not read yet: those in the buffer and what the stream says it
  // still holds.
  int64_t BytesLeft() {
    return int64_t(len_ - pos_) + (eof_ ? 0 : std::max<int64_t>(stream_.getSize() - stream_.getPosition(), 0));
  }

private:
  // Bytes in the buffer: true when some are left or a refill brought some.
  bool fill() {
    if (pos_ < len_) return true;
    if (eof_) return false;
    if (size_ < LargestBuffer) {
      if (size_ == 0) {
        // What is left of the stream, when it says, up to the largest.
        const int64_t rest = stream_.getSize() - stream_.getPosition();
        size_ = size_t(std::clamp<int64_t>(rest, 1, int64_t(LargestBuffer)));
      } else {
        size_ = std::min(size_ * 2, LargestBuffer);
      }
      buffer_.reset(new uint8_t[size_]);
    }
    const int64_t n = stream_.Read(buffer_.get(), int64_t(size_));
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = size_t(n);
    return true;
  }
  // Appends the n bytes at p but their CRs, up to the line limit.
  void appendWithoutCR(std::string& line, const uint8_t* p, size_t n) const {
    while (n > 0 && line.size() < maxLine_) {
      const void* cr = std::memchr(p, '\r', n);
      const size_t k = cr ? size_t(static_cast<const uint8_t*>(cr) - p) : n;
      line.append(reinterpret_cast<const char*>(p), std::min(k, maxLine_ - line.size()));
      if (!cr) break;
      p += k + 1;
      n -= k + 1;
    }
  }

  TStream& stream_;
  size_t maxLine_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool ended_ = false;
  int32_t count_ = 0;
};

#include "engine/core/GisCodePages.h"

// A text value of an exchange file in the layer's code page, for the
// engine: converted to the output code page; text said to be UTF-8 that
// is not is read in the legacy code page 1252, so that no malformed text
// reaches the engine.
inline std::string GisExchangeText(const std::string& text, int32_t codePage, int32_t outCodePage) {
  if (codePage != outCodePage) return ConvertStr2StrCP(text, codePage, outCodePage);
  if (outCodePage == 65001 && !GisIsValidUtf8(text)) return ConvertStr2StrCP(text, 1252, 65001);
  return text;
}
