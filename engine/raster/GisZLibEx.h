// The engine's door to zlib: buffer, text and stream forms of deflate and
// inflate, a compressing and a decompressing stream over another stream, and
// the errors raised on zlib failures. Every inflating form stops with an
// error once its output passes a size cap (cc::limits::MaxInflatedBytes
// unless the caller gives a smaller one), so a small damaged or hostile
// input cannot expand without bound.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/GisStreams.h"
#include "platform/Limits.h"

enum TZCompressionLevel : uint8_t { zcNone, zcFastest, zcDefault, zcMax };

// zlib's own stream record, as the installed <zlib.h> defines it.
using TZStreamRec = z_stream;

class EZLibError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EZCompressionError : public EZLibError {
public:
  using EZLibError::EZLibError;
};
class EZDecompressionError : public EZLibError {
public:
  using EZLibError::EZLibError;
};

// zlib's level for a compression level: 0, 1, -1, 9.
int ZLevel(TZCompressionLevel level);
// zlib's text for a result code ("data error" for -3); empty for others.
std::string ZErrorText(int code);

// Deflate with the zlib header.
void ZCompress(const void* in, int64_t inSize, std::vector<uint8_t>& out,
               TZCompressionLevel level = zcDefault);
// Inflate a zlib stream. The output starts at the estimate (or one step of
// the input size rounded up to 256 when it is 0) and grows by that step.
// Raises EZDecompressionError on damaged or truncated input and when the
// output would pass maxOut bytes.
void ZDecompress(const void* in, int64_t inSize, std::vector<uint8_t>& out,
                 int64_t outEstimate = 0, uint64_t maxOut = cc::limits::MaxInflatedBytes);

std::string ZCompressStr(const std::string& text, TZCompressionLevel level = zcDefault);
void ZFastCompressString(std::string& text, TZCompressionLevel level = zcDefault);
std::string ZDecompressStr(const std::string& text,
                           uint64_t maxOut = cc::limits::MaxInflatedBytes);
void ZFastDecompressString(std::string& text, uint64_t maxOut = cc::limits::MaxInflatedBytes);
// Raw deflate (no header, no checksum) at level 1, in place.
void ZSendToBrowser(std::string& text);

// Compresses the input stream from its position to its end into the output.
void ZCompressStream(TStream& in, TStream& out, TZCompressionLevel level = zcDefault);
// Decompresses a zlib stream from the input into the output. A damaged input
// raises EZCompressionError, as the compressing form does.
void ZDecompressStream(TStream& in, TStream& out,
                       uint64_t maxOut = cc::limits::MaxInflatedBytes);

// Base of the two stream classes: the underlying stream (not owned), the
// position last used in it, a progress event and a 64 KB buffer.
class TCustomZStream : public TStream {
public:
  static constexpr int BufferSize = 65536;
  std::function<void(TObject* sender)> OnProgress;

protected:
  explicit TCustomZStream(TStream& stream);
  void DoProgress() {
    if (OnProgress) OnProgress(this);
  }
  TStream& FStream;
  int64_t FStreamPos = 0;
  TZStreamRec FZRec{};
  uint8_t FBuffer[BufferSize];
};

// Write-only: what is written is deflated into the destination. The stream
// is completed (deflate finished, the rest written) by Finish or, failing
// that, by the destructor, which cannot report errors.
class TZCompressionStream : public TCustomZStream {
public:
  TZCompressionStream(TStream& destination, TZCompressionLevel level = zcDefault);
  ~TZCompressionStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Only Seek(0, soCurrent): the uncompressed bytes written so far.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // (1 - compressed / uncompressed) x 100; 0 before any write.
  float GetCompressionRate() const;
  // Finishes the zlib stream and writes what remains; raises on failure.
  void Finish();

private:
  bool finished_ = false;
};

// Read-only: inflates the zlib stream that starts at the source's position.
// Reading past maxOut uncompressed bytes raises EZDecompressionError.
class TZDecompressionStream : public TCustomZStream {
public:
  explicit TZDecompressionStream(TStream& source,
                                 uint64_t maxOut = cc::limits::MaxInflatedBytes);
  ~TZDecompressionStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Rewind to 0 (when the data starts at the source's start), forward skips
  // and the end; answers the uncompressed position. Backward seeks raise.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  int lastResult_ = Z_OK;
  uint64_t maxOut_;
};
