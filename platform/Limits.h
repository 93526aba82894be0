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

// ---- Files and streams ----------------------------------------------------
// Largest stream inside a compound (OLE2) file.
inline constexpr uint64_t MaxCompoundStreamBytes = 0x7FFFFFFFu;

// ---- XML and HTTP ---------------------------------------------------------
// Longest run of character data one XML element may hand over at once.
inline constexpr uint64_t MaxXmlTextBytes = uint64_t(64) << 20;
// Largest document read from a web address, and the time allowed for it.
inline constexpr uint64_t MaxHttpBodyBytes = uint64_t(256) << 20;
inline constexpr long HttpTimeoutSeconds = 120;
inline constexpr long HttpConnectTimeoutSeconds = 20;
inline constexpr long HttpMaxRedirects = 5;

}  // namespace cc::limits
