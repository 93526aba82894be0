// File streams of the format readers and writers: a stream base with line
// and token readers and read/write hooks, a buffered file stream, and a
// stream over a read-only file mapping shared by every stream of the
// process that opens the same file.
//
// Positions and sizes are 64-bit; the hooks get the 64-bit position too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"
#include "platform/FileRead.h"

class TGIS_StreamAbstract : public TStream {
public:
  // Longest line or token returned at once; longer ones come in pieces.
  static constexpr size_t MaxTextPiece = 1024;

  TGIS_StreamAbstract(const std::string& path, bool writable, TGIS_ReadWriteEvent readEvent,
                      TGIS_ReadWriteEvent writeEvent);

  // The next line: stops at the end, NUL, LF or Ctrl-Z (consumed, not
  // stored); CR is skipped; after 1024 stored bytes it stops.
  std::string ReadLine();
  // The next token separated by NUL, TAB, LF, CR or blank; at most 1024
  // bytes; empty at the end. Ctrl-Z ends the token at once and the text
  // with it: the stream moves to its end.
  std::string ReadToken();
  // Reads count bytes into the array (resized first when resize is set;
  // otherwise it must hold count bytes); answers the number read.
  int64_t ReadBytes(std::vector<uint8_t>& bytes, int64_t count, bool resize);
  virtual bool Eof() = 0;

  const std::string& getPath() const { return path_; }
  TGIS_ReadWriteEvent OnRead;
  TGIS_ReadWriteEvent OnWrite;

protected:
  // Next byte, or -1 at the end. Subclasses may read faster than Read.
  virtual int nextByte();

  std::string path_;
};

// A file read through a read-ahead buffer of 4096 bytes (or the file's
// size, when smaller) and written straight through. Read-only streams share the file with other readers and writers.
class TGIS_BufferedFileStream : public TGIS_StreamAbstract {
public:
  static constexpr int32_t BufferSize = 4096;

  // Writable creates the file (an existing one is emptied); otherwise the
  // file is opened for reading through platform/FileRead (a regular file
  // of at most cc::limits::MaxLayerFileBytes, opened without blocking).
  // Raises EFOpenError with the path and the reason.
  TGIS_BufferedFileStream(const std::string& path, bool writable = false,
                          TGIS_ReadWriteEvent readEvent = nullptr,
                          TGIS_ReadWriteEvent writeEvent = nullptr);
  // Reads a file already open (taken over); path names it in messages. A
  // file that is not open raises EFOpenError with the path.
  TGIS_BufferedFileStream(const std::string& path, cc::files::InputFile file,
                          TGIS_ReadWriteEvent readEvent = nullptr);
  ~TGIS_BufferedFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EWriteError on a read-only stream.
  int64_t Write(const void* buffer, int64_t count) override;
  // From the end, the target is the size minus the offset.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t getSize() override { return size_; }
  // Cuts or extends the file; raises EWriteError on a read-only stream or
  // when the file cannot be resized.
  void SetSize(int64_t size) override;
  bool Eof() override;
  // Goes back to the start with an empty buffer.
  virtual void FlushBuffer();
  // The file read (null for a written one). Its ReadAt reads at an offset
  // and moves nothing, so other threads may read through it meanwhile.
  const cc::files::InputFile* File() const { return in_.IsOpen() ? &in_ : nullptr; }

protected:
  int nextByte() override;

private:
  bool refill();
  int64_t readAt(void* buffer, int64_t count, int64_t offset);

  int fd_ = -1;              // a written file
  cc::files::InputFile in_;  // a read file
  bool writable_;
  int64_t filePos_ = 0;  // where the file stands: after the buffered bytes
  int64_t size_ = 0;
  int32_t bufPos_ = 0;
  int32_t bufCount_ = 0;
  int32_t bufSize_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
};

struct T_sharedView;

// A file read through the shared read-only view of the process, or (when
// created writable) a new file written straight through.
class TGIS_MappedStream : public TGIS_StreamAbstract {
public:
  TGIS_MappedStream(const std::string& path, bool writable = false,
                    TGIS_ReadWriteEvent readEvent = nullptr,
                    TGIS_ReadWriteEvent writeEvent = nullptr);
  ~TGIS_MappedStream() override;

  // At or beyond the end 0; a negative position or count, or more than
  // what remains, raises EGIS_Exception (bad format) with the path. Bytes
  // are read with pread from the shared file, so a file cut short by
  // another process gives the same error instead of a bus error.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t getSize() override { return size_; }
  // Writable streams only; as TGIS_BufferedFileStream::SetSize.
  void SetSize(int64_t size) override;
  bool Eof() override { return pos_ >= size_; }

  // Start of the shared view (null for an empty file or a writable
  // stream). Touching it after another process has cut the file short
  // faults; Read never does.
  const uint8_t* getMemory() const;

  // Releases the file (the shared view when this is its last user) now.
  // A failure to unmap or close raises EFOpenError with the path; the
  // destructor does the same silently when Close was not called.
  void Close();

protected:
  int nextByte() override;

private:
  int fd_ = -1;  // the written file (writable streams only)
  // A copy of the bytes around the position for line and token reading.
  std::vector<uint8_t> cache_;
  int64_t cacheStart_ = 0;
  int64_t pos_ = 0;
  int64_t size_ = 0;
  int64_t lastWriteEnd_ = 0;
  T_sharedView* view_ = nullptr;
};

// Number of shared views alive and the reference count of one path's view
// (0 when none); for tests and diagnostics.
int32_t GisSharedViewCount();
int32_t GisSharedViewRefCount(const std::string& path);
