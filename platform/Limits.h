#pragma once
// Every size cap the readers and writers apply, in one place. A reader that
// needs a new kind of cap adds a named value here instead of a local number.
#include <cstdint>

namespace cc::limits {

// ---- Pictures -------------------------------------------------------------
// Largest picture any decoder builds, in pixels (24-bit bitmap: ~1.2 GB).
inline constexpr int64_t MaxPicturePixels = int64_t(400) * 1000 * 1000;
// Largest picture file read whole into memory.
inline constexpr uint64_t MaxPictureFileBytes =
    uint64_t(MaxPicturePixels) * 4 + (uint64_t(1) << 20);
// PNG: everything one decoded image holds (bitmap rows, alpha plane and the
// low bytes of 16-bit samples), computed in 64 bits from the header before
// anything is allocated; also at most MaxPicturePixels pixels.
inline constexpr uint64_t MaxPngImageBytes = uint64_t(2) << 30;
// PNG: the largest text one compressed text chunk may inflate to.
inline constexpr uint64_t MaxPngTextBytes = uint64_t(8) << 20;

// ---- Files and streams ----------------------------------------------------
// Largest stream inside a compound (OLE2) file.
inline constexpr uint64_t MaxCompoundStreamBytes = 0x7FFFFFFFu;
// Largest output of one zlib decompression (buffer, text or stream), so a
// small compressed input cannot expand without bound.
inline constexpr uint64_t MaxInflatedBytes = uint64_t(1) << 30;

}  // namespace cc::limits
