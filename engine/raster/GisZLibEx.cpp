/*
 * Compresses and decompresses with zlib in three forms: whole buffers or strings, copies from one
 * TStream to another, and stream objects that deflate on write or inflate on read over another
 * stream. The buffer forms share RunStream, which feeds input in pieces that fit zlib's 32-bit
 * counters and grows the output vector whenever it fills. Every inflating path compares zlib's
 * running output total with a caller's cap and throws once it is passed. Failures become
 * exceptions through Check, and the buffer forms empty their output before rethrowing.
 */
#include "engine/raster/GisZLibEx.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kInvalidOperation = "Invalid ZStream operation!";
const char* const kTooLarge = "decompressed data exceeds the size limit";

// Turns any negative zlib result into an exception of type E carrying ZErrorText's wording; zero
// and positive results (Z_OK, Z_STREAM_END, Z_NEED_DICT) pass through unchanged.
template <class E>
int Check(int code) {
  if (code < 0) throw E(ZErrorText(code));
  return code;
}

// The result of inflate: a stream that asks for a preset dictionary cannot
// be inflated here (and asking again would never end), so it is bad data.
template <class E>
int CheckInflate(int code) {
  if (code == Z_NEED_DICT) throw E(ZErrorText(Z_DATA_ERROR));
  return Check<E>(code);
}

// Ends a deflate or inflate stream whatever happens in between.
struct DeflateGuard {
  z_stream& zs;
  ~DeflateGuard() { deflateEnd(&zs); }
};
struct InflateGuard {
  z_stream& zs;
  ~InflateGuard() { inflateEnd(&zs); }
};

// Caps a 64-bit count at 0x7FFFFFFF so it fits the stream's avail_in and avail_out fields; larger
// buffers are handed over in several pieces.
uInt ClampAvail(uint64_t n) { return uInt(std::min<uint64_t>(n, 0x7FFFFFFFu)); }

// Runs a deflate or inflate stream over a whole buffer into out (already
// sized for a first try). The input goes in pieces that fit the stream's
// 32-bit counters; step(finish) runs the codec once, finish telling that no
// input is left; room(used) says how many bytes to add when the output is
// full.
template <class Step, class Room>
void RunStream(z_stream& zs, const void* in, int64_t inSize, std::vector<uint8_t>& out, Step step,
               Room room) {
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  zs.avail_in = ClampAvail(uint64_t(inSize));
  uint64_t inLeft = uint64_t(inSize) - zs.avail_in;
  zs.next_out = out.data();
  zs.avail_out = ClampAvail(out.size());
  for (;;) {
    // Refills the input window only once zlib has used all of the previous piece, so next_in
    // simply keeps advancing through the caller's buffer.
    if (zs.avail_in == 0 && inLeft) {
      zs.avail_in = ClampAvail(inLeft);
      inLeft -= zs.avail_in;
    }
    if (step(inLeft == 0) == Z_STREAM_END) break;
    // Output is grown only when it is completely full; the new window starts at the old end,
    // because resize may move the vector's storage.
    if (zs.avail_out == 0) {
      const uint64_t used = out.size();
      const uint64_t grow = room(used);
      out.resize(size_t(used + grow));
      zs.next_out = out.data() + used;
      zs.avail_out = ClampAvail(grow);
    }
  }
  // total_out counts every byte produced, so the slack left after the last grow is trimmed away
  // here.
  out.resize(size_t(zs.total_out));
}

// Deflate of a whole buffer with the given stream set-up; the output grows
// by 256 bytes while deflate has not finished.
void DeflateBuffer(z_stream& zs, const void* in, int64_t inSize, std::vector<uint8_t>& out) {
  DeflateGuard guard{zs};
  // First guess is the input plus a tenth plus 12, rounded up to a multiple of 256; for 1000 input
  // bytes that is 1112, rounded to 1280.
  uint64_t size = (uint64_t(inSize) + uint64_t(inSize) / 10 + 12 + 255) & ~uint64_t(255);
  out.assign(size_t(size), 0);
  RunStream(
      zs, in, inSize, out,
      [&](bool finish) { return Check<EZCompressionError>(deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH)); },
      [](uint64_t) { return uint64_t(256); });
}

void InflateBuffer(const void* in, int64_t inSize, std::vector<uint8_t>& out, int64_t estimate,
                   uint64_t maxOut) {
  if (inSize < 0) throw EZDecompressionError(ZErrorText(Z_STREAM_ERROR));
  z_stream zs{};
  Check<EZDecompressionError>(inflateInit(&zs));
  InflateGuard guard{zs};
  // The growth step is the input size rounded up to 256, and at least 256; 300 input bytes give a
  // step of 512.
  const uint64_t step = std::max<uint64_t>((uint64_t(inSize) + 255) & ~uint64_t(255), 256);
  uint64_t size = estimate > 0 ? uint64_t(estimate) : step;
  // The first allocation never exceeds the cap, even when the caller's estimate does.
  size = std::min(size, maxOut);
  out.assign(size_t(size), 0);
  RunStream(
      zs, in, inSize, out, [&](bool) { return CheckInflate<EZDecompressionError>(inflate(&zs, Z_NO_FLUSH)); },
      [&](uint64_t used) {
        // Output may reach exactly maxOut bytes; needing room after that throws. With maxOut 1000
        // and step 512 the buffer goes 512, then 1000, and a third fill raises.
        if (used >= maxOut) throw EZDecompressionError(kTooLarge);
        return std::min(step, maxOut - used);
      });
}

}  // namespace

// zcDefault, like any other value, maps to -1, zlib's default level.
int ZLevel(TZCompressionLevel level) {
  switch (level) {
    case zcNone: return 0;
    case zcFastest: return 1;
    case zcMax: return 9;
    default: return -1;
  }
}

std::string ZErrorText(int code) {
  switch (code) {
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    // Codes with no entry here, including the non-negative ones, give an empty message.
    default: return {};
  }
}

void ZCompress(const void* in, int64_t inSize, std::vector<uint8_t>& out,
               TZCompressionLevel level) {
  if (inSize < 0) throw EZCompressionError(ZErrorText(Z_STREAM_ERROR));
  z_stream zs{};
  Check<EZCompressionError>(deflateInit(&zs, ZLevel(level)));
  // A failure after deflateInit still ends the stream, because DeflateBuffer's guard is built
  // before anything in it can throw.
  try {
    DeflateBuffer(zs, in, inSize, out);
  } catch (...) {
    out.clear();
    throw;
  }
}

void ZDecompress(const void* in, int64_t inSize, std::vector<uint8_t>& out, int64_t outEstimate,
                 uint64_t maxOut) {
  try {
    InflateBuffer(in, inSize, out, outEstimate, maxOut);
  } catch (...) {
    out.clear();
    throw;
  }
}

std::string ZCompressStr(const std::string& text, TZCompressionLevel level) {
  std::vector<uint8_t> out;
  ZCompress(text.data(), int64_t(text.size()), out, level);
  return std::string(out.begin(), out.end());
}

void ZFastCompressString(std::string& text, TZCompressionLevel level) {
  text = ZCompressStr(text, level);
}

std::string ZDecompressStr(const std::string& text, uint64_t maxOut) {
  std::vector<uint8_t> out;
  ZDecompress(text.data(), int64_t(text.size()), out, 0, maxOut);
  return std::string(out.begin(), out.end());
}

void ZFastDecompressString(std::string& text, uint64_t maxOut) {
  text = ZDecompressStr(text, maxOut);
}

void ZSendToBrowser(std::string& text) {
  z_stream zs{};
  // Window bits of -15 select raw deflate with no zlib header or checksum; level 1 and memory
  // level 9 are passed as given.
  Check<EZCompressionError>(deflateInit2(&zs, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY));
  std::vector<uint8_t> out;
  DeflateBuffer(zs, text.data(), int64_t(text.size()), out);
  text.assign(out.begin(), out.end());
}

void ZCompressStream(TStream& in, TStream& out, TZCompressionLevel level) {
  constexpr int kBlock = 32768;
  std::vector<uint8_t> inBuf(kBlock), outBuf(kBlock);
  z_stream zs{};
  Check<EZCompressionError>(deflateInit(&zs, ZLevel(level)));
  DeflateGuard guard{zs};
  for (;;) {
    const int64_t got = in.Read(inBuf.data(), kBlock);
    if (got <= 0) break;
    zs.next_in = inBuf.data();
    zs.avail_in = uInt(got);
    // Deflate is called again while this block's input is unconsumed or the last call filled the
    // output, so no pending output is left behind before the next read.
    do {
      zs.next_out = outBuf.data();
      zs.avail_out = kBlock;
      Check<EZCompressionError>(deflate(&zs, Z_NO_FLUSH));
      out.WriteBuffer(outBuf.data(), kBlock - zs.avail_out);
    } while (zs.avail_in > 0 || zs.avail_out == 0);
  }
  int r;
  // Z_FINISH is repeated until zlib reports the end with room to spare in the block, and each pass
  // writes whatever it produced.
  do {
    zs.next_out = outBuf.data();
    zs.avail_out = kBlock;
    r = Check<EZCompressionError>(deflate(&zs, Z_FINISH));
    out.WriteBuffer(outBuf.data(), kBlock - zs.avail_out);
  } while (r != Z_STREAM_END || zs.avail_out == 0);
}

void ZDecompressStream(TStream& in, TStream& out, uint64_t maxOut) {
  constexpr int kBlock = 32768;
  std::vector<uint8_t> inBuf(kBlock), outBuf(kBlock);
  z_stream zs{};
  Check<EZCompressionError>(inflateInit(&zs));
  InflateGuard guard{zs};
  int r = Z_OK;
  // Checks the running total before writing, so the output stream never receives a block that
  // takes it past maxOut.
  auto emit = [&](uInt n) {
    if (zs.total_out > maxOut) throw EZCompressionError(kTooLarge);
    out.WriteBuffer(outBuf.data(), n);
  };
  while (r != Z_STREAM_END) {
    const int64_t got = in.Read(inBuf.data(), kBlock);
    if (got <= 0) break;
    zs.next_in = inBuf.data();
    zs.avail_in = uInt(got);
    do {
      zs.next_out = outBuf.data();
      zs.avail_out = kBlock;
      r = CheckInflate<EZCompressionError>(inflate(&zs, Z_NO_FLUSH));
      emit(kBlock - zs.avail_out);
    } while (r != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
  }
  while (r != Z_STREAM_END) {
    zs.next_out = outBuf.data();
    zs.avail_out = kBlock;
    // With no input left a stream that has not ended reports a buffer error.
    r = CheckInflate<EZCompressionError>(inflate(&zs, Z_FINISH));
    emit(kBlock - zs.avail_out);
  }
}

// ---------------------------------------------------------------- streams

TCustomZStream::TCustomZStream(TStream& stream) : FStream(stream) {
  FStreamPos = stream.getPosition();
}

TZCompressionStream::TZCompressionStream(TStream& destination, TZCompressionLevel level)
    : TCustomZStream(destination) {
  // The member buffer is the output window from the start; Write flushes it to the destination
  // only when it is full, and Finish writes the rest.
  FZRec.next_out = FBuffer;
  FZRec.avail_out = BufferSize;
  Check<EZCompressionError>(deflateInit(&FZRec, ZLevel(level)));
}

TZCompressionStream::~TZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // Nothing can be reported from here; Finish is the way to see errors.
  }
  if (!finished_) deflateEnd(&FZRec);
}

void TZCompressionStream::Finish() {
  if (finished_) return;
  // Whether Finish returns or throws, this guard marks the stream finished and ends deflate, so it
  // is never run twice and Write refuses more input afterwards.
  struct End {
    TZCompressionStream& s;
    ~End() {
      s.finished_ = true;
      deflateEnd(&s.FZRec);
    }
  } end{*this};
  FZRec.next_in = nullptr;
  FZRec.avail_in = 0;
  // Another user of the destination may have moved it; writing resumes where this stream last left
  // off.
  if (FStream.getPosition() != FStreamPos) FStream.setPosition(FStreamPos);
  while (Check<EZCompressionError>(deflate(&FZRec, Z_FINISH)) != Z_STREAM_END) {
    FStream.WriteBuffer(FBuffer, BufferSize - FZRec.avail_out);
    FZRec.next_out = FBuffer;
    FZRec.avail_out = BufferSize;
  }
  if (FZRec.avail_out < uInt(BufferSize))
    FStream.WriteBuffer(FBuffer, BufferSize - FZRec.avail_out);
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EZCompressionError(kInvalidOperation); }

int64_t TZCompressionStream::Write(const void* buffer, int64_t count) {
  if (finished_ || count < 0) throw EZCompressionError(kInvalidOperation);
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  int64_t left = count;
  // Same reposition as in Finish, done before any block is written.
  if (FStream.getPosition() != FStreamPos) FStream.setPosition(FStreamPos);
  while (left > 0) {
    // Input larger than 0x7FFFFFFF bytes is handed to zlib in several pieces, each one consumed
    // completely before the next.
    const uInt n = ClampAvail(uint64_t(left));
    FZRec.next_in = const_cast<Bytef*>(p);
    FZRec.avail_in = n;
    p += n;
    left -= n;
    while (FZRec.avail_in > 0) {
      Check<EZCompressionError>(deflate(&FZRec, Z_NO_FLUSH));
      if (FZRec.avail_out == 0) {
        FStream.WriteBuffer(FBuffer, BufferSize);
        FZRec.next_out = FBuffer;
        FZRec.avail_out = BufferSize;
        // FStreamPos follows each flushed block, and the progress event fires once per full
        // buffer, not once per call.
        FStreamPos = FStream.getPosition();
        DoProgress();
      }
    }
  }
  return count;
}

int64_t TZCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Reports uncompressed bytes taken in; no other seek is possible on a write-only deflate.
  if (offset == 0 && origin == soCurrent) return int64_t(FZRec.total_in);
  throw EZCompressionError(kInvalidOperation);
}

float TZCompressionStream::GetCompressionRate() const {
  // Rate is the share of input saved: 1000 bytes in and 250 out give 75.
  if (FZRec.total_in == 0) return 0;
  return float((1.0 - double(FZRec.total_out) / double(FZRec.total_in)) * 100.0);
}

TZDecompressionStream::TZDecompressionStream(TStream& source, uint64_t maxOut)
    : TCustomZStream(source), maxOut_(maxOut) {
  // An empty input window makes the first Read fill FBuffer from the source before calling
  // inflate.
  FZRec.next_in = FBuffer;
  FZRec.avail_in = 0;
  Check<EZDecompressionError>(inflateInit(&FZRec));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&FZRec); }

int64_t TZDecompressionStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // One call delivers at most 0x7FFFFFFF bytes, and the count returned is measured against this
  // clamped request.
  const uInt want = ClampAvail(uint64_t(count));
  FZRec.next_out = static_cast<Bytef*>(buffer);
  FZRec.avail_out = want;
  if (FStream.getPosition() != FStreamPos) FStream.setPosition(FStreamPos);
  // lastResult_ keeps Z_STREAM_END across calls, so every read after the end returns 0 without
  // touching the source.
  while (FZRec.avail_out > 0 && lastResult_ != Z_STREAM_END) {
    if (FZRec.avail_in == 0) {
      const int64_t got = FStream.Read(FBuffer, BufferSize);
      // When the source runs dry before the stream ends, the loop stops and the call returns
      // however many bytes it has, possibly none.
      if (got <= 0) break;
      FZRec.next_in = FBuffer;
      FZRec.avail_in = uInt(got);
      FStreamPos = FStream.getPosition();
      DoProgress();
    }
    lastResult_ = CheckInflate<EZDecompressionError>(inflate(&FZRec, Z_NO_FLUSH));
    // The cap is tested after each inflate call, so the bytes already in the caller's buffer can
    // exceed maxOut by up to one call's output before this throws.
    if (FZRec.total_out > maxOut_) throw EZDecompressionError(kTooLarge);
  }
  if (lastResult_ == Z_STREAM_END && FZRec.avail_in > 0) {
    // Leave the source just after the compressed data.
    FStream.Seek(-int64_t(FZRec.avail_in), soCurrent);
    FStreamPos = FStream.getPosition();
    FZRec.avail_in = 0;
  }
  return int64_t(want - FZRec.avail_out);
}

int64_t TZDecompressionStream::Write(const void*, int64_t) {
  throw EZDecompressionError(kInvalidOperation);
}

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Rewinding resets inflate and moves the source to its own start, which matches the data only
  // when the compressed stream begins at offset 0.
  if (offset == 0 && origin == soBeginning) {
    Check<EZDecompressionError>(inflateReset(&FZRec));
    FZRec.next_in = FBuffer;
    FZRec.avail_in = 0;
    lastResult_ = Z_OK;
    FStream.setPosition(0);
    FStreamPos = 0;
    return int64_t(FZRec.total_out);
  }
  const int64_t pos = int64_t(FZRec.total_out);
  int64_t forward = -1;
  if (origin == soCurrent && offset >= 0) forward = offset;
  else if (origin == soBeginning && offset - pos > 0) forward = offset - pos;
  uint8_t skip[8192];
  if (forward >= 0) {
    while (forward > 0) {
      const int64_t n = std::min<int64_t>(forward, sizeof skip);
      // Skipped bytes are inflated into a stack buffer in 8 KB pieces, so the cap and progress
      // events still apply.
      ReadBuffer(skip, n);
      forward -= n;
    }
    return int64_t(FZRec.total_out);
  }
  if (offset == 0 && origin == soEnd) {
    // Seeking to the end inflates everything that remains; the result is the total uncompressed
    // size.
    while (Read(skip, sizeof skip) > 0) {
    }
    return int64_t(FZRec.total_out);
  }
  throw EZDecompressionError(kInvalidOperation);
}
