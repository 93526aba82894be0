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
// Largest compound file read whole into memory: two streams of the largest
// size with room for their tables.
inline constexpr uint64_t MaxCompoundFileBytes = uint64_t(4) << 30;
// Largest file read whole into a memory stream, and largest old file copied
// to its backup where the file system has no hard links.
inline constexpr uint64_t MaxWholeFileBytes = uint64_t(2) << 30;
// Largest ini text (settings, layer and project files, the message
// catalogue). Parsed, an ini takes several times its size in memory (about
// seven times for short lines), so the cap keeps a hostile file near 100 MB.
inline constexpr uint64_t MaxIniFileBytes = uint64_t(16) << 20;
// The program's language files: largest file, and longest line (longer
// lines are skipped).
inline constexpr uint64_t MaxLanguageFileBytes = uint64_t(16) << 20;
inline constexpr uint64_t MaxLanguageLineBytes = uint64_t(64) << 10;
// Largest item of the engine's shared files folder (symbols, definitions).
inline constexpr uint64_t MaxCommonFileItemBytes = uint64_t(64) << 20;

// ---- Symbols --------------------------------------------------------------
// Largest symbol file (a picture or a CGM drawing) read for a map symbol.
inline constexpr uint64_t MaxSymbolFileBytes = uint64_t(64) << 20;
// Most points a CGM drawing may hold once circles and arcs are flattened
// (each takes 8 bytes; the cap keeps a hostile file near 64 MB).
inline constexpr uint64_t MaxCgmPoints = uint64_t(8) << 20;
// Largest number in a line symbol's pattern (twips or line widths); longer
// digit runs saturate here.
inline constexpr int32_t MaxLinePatternValue = 1000000;

}  // namespace cc::limits
