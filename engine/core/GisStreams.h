// The stream base of the engine's readers and writers, a memory stream, and
// the file error classes that streams and files raise.
//
// Positions, sizes and counts are 64-bit throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisTypes.h"

namespace cc::files {
class FileSetReplace;
class InputFile;
class OpenInfo;
}  // namespace cc::files

// Failures of files and streams. EFOpenError: a file cannot be opened or
// created; EReadError / EWriteError: a read or write could not be done.
class EStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EFOpenError {
public:
  using EFOpenError::EFOpenError;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// Raisers shared by the file readers of the core, with the catalogue texts:
// a structure error in a text file at a line (EGIS_Exception), a file that
// cannot be opened or mapped (EFOpenError), a read past the end of a file
// (EGIS_Exception, bad format).
[[noreturn]] void GisRaiseFileStructure(const std::string& path, int32_t line);
[[noreturn]] void GisRaiseFileMapping(const std::string& path, int32_t code,
                                      const std::string& systemText);
[[noreturn]] void GisRaiseBadFormat(const std::string& path);
// A file that cannot be written (a full disk, a quota, an I/O error):
// EWriteError with the catalogue's write-error text, the file and the
// system's reason for error. A temporary file of the replace helpers
// ("<name>~tmp") is named by the file it stands in for.
[[noreturn]] void GisRaiseFileWrite(const std::string& path, int error);

// The engine's side of the platform's one way to read and replace files
// (platform/FileRead.h, platform/FileReplace.h), with the engine's errors.
//
// Reads a whole regular file of at most maxBytes (a cap from
// platform/Limits.h). A name that cannot be opened, is no regular file (a
// folder, a FIFO, a device) or is too large raises EFOpenError naming the
// file and the reason; a failed read raises EReadError with the catalogue's
// read-error text.
void GisReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out);
void GisReadWholeFile(const std::string& path, uint64_t maxBytes, std::string& out);
// The same, but nothing at the name (or a missing folder on the way) is no
// error: the answer is false and out is empty.
bool GisReadExistingFile(const std::string& path, uint64_t maxBytes, std::string& out);
// Replaces the file at path by the bytes, keeping the old file under backup
// when backup is not empty (a backup that cannot be made fails the
// replacement unless backupMayFail). A temporary file that cannot be created raises
// EFCreateError, any later failure EWriteError, both with the catalogue's
// write-error text; the old file stays as it was.
void GisReplaceFile(const std::string& path, const void* data, size_t size,
                    const std::string& backup = std::string(), bool backupMayFail = false);

// The files of a layer through its open-info record (platform/OpenInfo.h),
// with the engine's errors.
//
// The main file, taken over from the record. A record whose file could not
// be opened raises EFOpenError naming the path and the reason (missing, not
// a regular file, too large).
cc::files::InputFile GisTakeMainFile(cc::files::OpenInfo& info);
// The file beside the main one with the extension ext (".dbf"), its name
// matched without regard to case. None in the folder: false. One that is
// there but is no readable regular file of at most maxBytes (a folder, a
// FIFO, a device, a loop of links) raises EFOpenError naming it.
bool GisOpenSibling(const cc::files::OpenInfo& info, std::string_view ext, uint64_t maxBytes,
                    std::string& path, cc::files::InputFile& file);
// The same, read whole into text.
bool GisReadSibling(const cc::files::OpenInfo& info, std::string_view ext, uint64_t maxBytes,
                    std::string& path, std::string& text);
// A file named by path through the record's source; any failure (a
// missing file too) raises EFOpenError naming it.
cc::files::InputFile GisOpenThrough(const cc::files::OpenInfo& info, const std::string& path,
                                    uint64_t maxBytes);
// A layer made of several files (.shp, .shx and .dbf; .mif and .mid) is
// replaced as one set through platform/FileSetReplace.h: the writer writes
// each file under set.TemporaryPath(i) and commits; after a failure or a
// kill an open finds the whole old set or the whole new one.
//
// Begins the replacement of the set (an unfinished earlier one is undone
// first); with keepBackups each old file is kept under its GetBackupName.
// Failures raise EGIS_Exception (file write error) with the file's name and
// the system's error code.
std::unique_ptr<cc::files::FileSetReplace> GisBeginFileSet(const std::vector<std::string>& paths,
                                                           bool keepBackups = true);
void GisCommitFileSet(cc::files::FileSetReplace& set);
// What a layer's open calls before reading a set: paths are its files as
// its save names them (the first names the journal). An unfinished
// replacement of exactly this set is undone, so the old set is read (true
// when one was undone). A journal that cannot be read, is not ours or names
// anything else raises EFOpenError naming it, and nothing is touched.
bool GisRecoverFileSet(const std::vector<std::string>& paths);

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:
  virtual ~TStream() = default;
  // Reads up to count bytes; answers the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; answers the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; answers the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t getPosition() { return Seek(0, soCurrent); }
  void setPosition(int64_t pos) { Seek(pos, soBeginning); }
  virtual int64_t getSize();
  // Cuts or extends the stream to size bytes; the position stays where it
  // was unless it lies beyond the new end. Streams that cannot change
  // their size raise EStreamError.
  virtual void SetSize(int64_t size);

  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (all of it from its start when 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a growing block of memory.
class TMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t getSize() override { return int64_t(data_.size()); }
  void SetSize(int64_t size) override;
  void Clear() { data_.clear(); pos_ = 0; }
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  std::vector<uint8_t>& Data() { return data_; }

  // A regular file of at most cc::limits::MaxWholeFileBytes; errors as
  // GisReadWholeFile.
  void LoadFromFile(const std::string& path);
  // Replaces the file through GisReplaceFile: a failure or a kill leaves
  // the old file whole.
  void SaveToFile(const std::string& path) const;

private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};
