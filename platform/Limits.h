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
// Most pixels a picture may claim per byte of its file, for formats whose
// best compression has no useful bound (run-length bitmaps with jumps, the
// codecs inside TIFF, PNG): the pixels are allocated only when the file is
// at least pixels / MaxPicturePixelsPerByte bytes long (and as many bytes of
// decoded samples, where they are wider than a byte a pixel). At 512, a file
// under 10 KB decodes to at most 5 megapixels (15 MB as a 24-bit bitmap).
inline constexpr int64_t MaxPicturePixelsPerByte = 512;
// A JPEG codes every 8 x 8 block of every component in at least one bit
// (one Huffman code for its DC value), so a file of n bytes holds at most
// 8 n blocks; a header claiming more is refused before any decoding.
inline constexpr int64_t MaxJpegBlocksPerByte = 8;
// More scans than any encoder writes; a JPEG with more is refused.
inline constexpr int MaxJpegScans = 1000;
// Bytes read from the start of a file to find a picture's size without
// decoding it (the whole file is read when the header lies further in).
inline constexpr uint64_t PictureHeaderBytes = 64 * 1024;

// ---- Files and streams ----------------------------------------------------
// Largest stream inside a compound (OLE2) file.
inline constexpr uint64_t MaxCompoundStreamBytes = 0x7FFFFFFFu;
// Largest compound file read whole into memory: two streams of the largest
// size with room for their tables.
inline constexpr uint64_t MaxCompoundFileBytes = uint64_t(4) << 30;
// Largest file read whole into a memory stream, and largest old file copied
// to its backup where the file system has no hard links.
inline constexpr uint64_t MaxWholeFileBytes = uint64_t(2) << 30;
// Largest journal of an unfinished file set replacement (a few names).
inline constexpr uint64_t MaxFileSetJournalBytes = uint64_t(64) << 10;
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
// Largest output of one zlib decompression (buffer, text or stream), so a
// small compressed input cannot expand without bound.
inline constexpr uint64_t MaxInflatedBytes = uint64_t(1) << 30;

// ---- Layer files -----------------------------------------------------------
// Largest file a layer opens and reads by position (shapefile, table, map
// and index files, TIFF pictures); nothing is read whole at this size.
inline constexpr uint64_t MaxLayerFileBytes = uint64_t(1) << 40;
// Largest text file a layer reads whole: a MapInfo header (.tab).
inline constexpr uint64_t MaxLayerHeaderBytes = uint64_t(16) << 20;
// Largest small file read beside a layer's main file: a world file (six
// short lines), a code page name (.cpg).
inline constexpr uint64_t MaxSidecarBytes = 64 * 1024;
// Largest file of a raster product data set (a table of contents or one
// frame file, about 250 KB each) read whole.
inline constexpr uint64_t MaxCadrgFileBytes = uint64_t(64) << 20;
// Largest shapefile record body; a larger one is a corrupted file.
inline constexpr int32_t MaxShpRecordBytes = 32 * 1024 * 1024;

// Design files: largest inflated element stream of a version 8 file, and
// highest B-spline order (samples per pole) its curves may claim.
inline constexpr uint64_t MaxDgnStreamBytes = uint64_t(256) << 20;
inline constexpr int64_t MaxDgnSplineOrder = 64;

// ---- XML and HTTP ---------------------------------------------------------
// Longest run of character data one XML element may hand over at once.
inline constexpr uint64_t MaxXmlTextBytes = uint64_t(64) << 20;
// Entity expansion a document may make before the parser's amplification
// bound applies (expat's own default is 8 MB): a document whose entities
// make more than this, over a hundred times its own size, is refused.
inline constexpr uint64_t XmlEntityExpansionBytes = uint64_t(1) << 20;
// Largest document read from a web address, and the time allowed for it.
inline constexpr uint64_t MaxHttpBodyBytes = uint64_t(256) << 20;
inline constexpr long HttpTimeoutSeconds = 120;
inline constexpr long HttpConnectTimeoutSeconds = 20;
inline constexpr long HttpMaxRedirects = 5;
// Largest capabilities document and largest GetMap answer of a map service.
inline constexpr uint64_t MaxWmsCapabilitiesBytes = uint64_t(16) << 20;
inline constexpr uint64_t MaxWmsAnswerBytes = uint64_t(32) << 20;

// ---- Geometry encodings ---------------------------------------------------
// Deepest nesting of length-prefixed items in a GDO geometry blob (a
// collection inside a boundary inside a collection needs three).
inline constexpr int MaxGdoNesting = 32;

// ---- Symbols --------------------------------------------------------------
// Largest symbol file (a picture or a CGM drawing) read for a map symbol.
inline constexpr uint64_t MaxSymbolFileBytes = uint64_t(64) << 20;
// Largest picture of a picture symbol, in pixels (a marker, not a map).
inline constexpr int64_t MaxSymbolPicturePixels = int64_t(4096) * 4096;
// Most points a CGM drawing may hold once circles and arcs are flattened
// (each takes 8 bytes; the cap keeps a hostile file near 64 MB).
inline constexpr uint64_t MaxCgmPoints = uint64_t(8) << 20;
// Largest number in a line symbol's pattern (twips or line widths); longer
// digit runs saturate here.
inline constexpr int32_t MaxLinePatternValue = 1000000;

// ---- CAD drawings -----------------------------------------------------------
// Deepest nesting of block references in a DXF drawing (a block inserting a
// block ...): deeper nesting is a damaged or hostile file.
inline constexpr int32_t MaxDxfBlockNesting = 64;
// Most shapes one DXF drawing may make, block references expanded (nested
// references multiply: a small file could otherwise ask for billions).
inline constexpr int64_t MaxDxfShapes = int64_t(50) * 1000 * 1000;
// Most block references one DXF drawing may expand (each re-reads its
// block; references to empty blocks make no shape but still cost a read).
inline constexpr int64_t MaxDxfBlockExpansions = int64_t(5) * 1000 * 1000;
// Most shapes and vertices the block references of one DXF drawing may
// make, counted from the blocks' entities before any is expanded: a
// reference repeated in rows and columns (or nested references) multiplies
// its block, and a few hundred bytes could otherwise ask for gigabytes
// (a shape read from a drawing takes about 1.7 KB: the cap is near 3.4 GB,
// room for real drawings of many references, such as 10,000 insertions of
// a symbol of 60 lines).
inline constexpr int64_t MaxDxfBlockShapes = int64_t(2) * 1000 * 1000;
inline constexpr int64_t MaxDxfBlockVertices = int64_t(32) * 1000 * 1000;
// Most vertices one DXF drawing may make in all: arcs and bulges of a huge
// radius stroke into up to 1,024 chords a half turn, and a few megabytes of
// them could otherwise ask for tens of gigabytes. A vertex read costs about
// 60 bytes with its shape's share: the cap is near 1.2 GB, about ten times
// what a drawing of half a million entities holds.
inline constexpr int64_t MaxDxfVertices = int64_t(20) * 1000 * 1000;
// A small drawing cannot mean much: what its block references make (shapes,
// vertices, references) and the vertices of the whole drawing are bounded
// as well by the file's size, each at least the floor given (a few seconds
// of reading at most), else so many per byte of the file. A real drawing of
// 10,000 insertions of a 60-line symbol (about a megabyte) makes some 0.6
// shapes and 1.2 vertices per byte.
inline constexpr int64_t MinDxfBlockShapes = 100 * 1000;
inline constexpr int64_t MaxDxfBlockShapesPerByte = 8;
inline constexpr int64_t MinDxfBlockVertices = int64_t(1600) * 1000;
inline constexpr int64_t MaxDxfBlockVerticesPerByte = 128;
inline constexpr int64_t MinDxfBlockExpansions = 100 * 1000;
inline constexpr int64_t MaxDxfBlockExpansionsPerByte = 8;
inline constexpr int64_t MinDxfVertices = int64_t(2) * 1000 * 1000;
inline constexpr int64_t MaxDxfVerticesPerByte = 64;

// ---- Foreign projects (MapInfo workspaces, ArcView and ArcExplorer) ------
// Largest project file read; longest line kept (the rest is cut off); most
// layers one project may name.
inline constexpr uint64_t MaxImportProjectBytes = uint64_t(16) << 20;
inline constexpr uint32_t MaxImportLineChars = 8192;
inline constexpr int32_t MaxImportLayers = 4096;

// ---- Tile stores -------------------------------------------------------------
// Most cells one walk of a tile store (a draw, a locate, a copy) visits
// place by place. A view needs far fewer: the level it picks has cells of
// at least a quarter of a view's width. A walk over more (a master row
// whose extent is absurd for its pixel size and levels) visits only the
// cells the table holds, and no more of them than this.
inline constexpr int64_t MaxTileStoreWalkCells = 4096;

// ---- Database layers --------------------------------------------------------
// Largest text or blob value, and row, a SQLite database hands over or
// stores: a longer one (a stored text of hundreds of megabytes, a view
// that makes a blob of any size) is an error instead of that much memory.
// Geometries, cells of tile stores and texts of real tables stay far below.
inline constexpr int64_t MaxSqlValueBytes = int64_t(128) << 20;
// Most virtual-machine instructions SQLite may run for one statement
// before it hands over its next row (or ends), about a minute's work: a
// statement that would never end (a recursive view in place of a table)
// fails instead of hanging. A busy viewer's Esc stops it sooner.
inline constexpr int64_t MaxSqlStepInstructions = int64_t(8) << 30;
// Bytes of a SQLite page of a walk read ahead into memory, so that the
// statement ends and the database is free for writers while the walk
// steps; a page larger than this is read on as it stands.
inline constexpr uint64_t MaxSqlPageAheadBytes = uint64_t(64) << 20;

}  // namespace cc::limits
