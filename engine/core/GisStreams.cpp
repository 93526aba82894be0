/*
 * Implements the stream base, an in-memory stream over a byte vector, and the engine's wrappers
 * around the platform's whole-file reading, atomic file replacement and file-set replacement. The
 * base class builds size, exact reads and writes, and copying on top of the three virtuals Read,
 * Write and Seek. Platform read outcomes and ReplaceError exceptions become engine exceptions:
 * EFOpenError for an open that fails or a file too large, EReadError for a failed read,
 * EFCreateError or EWriteError for a failed write, and EGIS_Exception for file sets. The main-file
 * and sibling helpers open everything through one OpenInfo record.
 */
#include "engine/core/GisStreams.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "platform/FileRead.h"
#include "platform/OpenInfo.h"
#include "platform/FileReplace.h"
#include "platform/FileSetReplace.h"
#include "platform/Limits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

// The size comes from seeking to the end, and the saved position is then restored. A derived
// stream therefore only needs a Seek that reports the end correctly.
int64_t TStream::getSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A count of 0 never calls Read. A short read throws: asking for 4 bytes and getting 3 raises
  // EReadError.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its start, so the source is rewound before its size
  // is taken.
  if (count == 0) {
    source.setPosition(0);
    count = source.getSize();
  }
  // The buffer holds at least 1 byte and at most 1 MiB. For count 3,000,000 the loop moves
  // 1,048,576, then 1,048,576, then 902,848 bytes.
  std::vector<uint8_t> buf(size_t(std::min<int64_t>(std::max<int64_t>(count, 1), 1 << 20)));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, int64_t(buf.size()));
    // ReadBuffer throws if the source runs out before count bytes, so done is never short on a
    // normal return.
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A negative position, or one at or past the end, reads nothing and returns 0.
  if (count <= 0 || pos_ < 0 || pos_ >= int64_t(data_.size())) return 0;
  int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - pos_);
  std::memcpy(buffer, data_.data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || pos_ < 0) return 0;
  // Writing past the end grows the vector, and the gap is zero-filled. With size 4, position 10
  // and count 2, the size becomes 12 and bytes 4 to 9 are 0.
  if (pos_ + count > int64_t(data_.size())) data_.resize(size_t(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, size_t(count));
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    // Seek never clamps, so any position is accepted. Read and Write handle positions that lie out
    // of range.
    case soBeginning: pos_ = offset; break;
    case soCurrent: pos_ += offset; break;
    case soEnd: pos_ = int64_t(data_.size()) + offset; break;
  }
  return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(size_t(std::max<int64_t>(size, 0)));
  // The position moves back only when it lies beyond the new end.
  if (pos_ > size) pos_ = size;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  std::vector<uint8_t> d;
  // The file is read into a local vector first, so a throwing read leaves data_ and pos_ as they
  // were.
  GisReadWholeFile(path, cc::limits::MaxWholeFileBytes, d);
  data_ = std::move(d);
  pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  GisReplaceFile(path, data_.data(), data_.size());
}

namespace {

// False (out empty) for a missing file when the caller takes that as empty.
template <class Buffer>
bool readWhole(const std::string& path, uint64_t maxBytes, Buffer& out, bool missingIsEmpty) {
  cc::files::InputFile f;
  if (const cc::files::ReadOutcome r = f.Open(path, maxBytes); !r) {
    // out is emptied on every open failure. Only a Missing status, and only when the caller asked
    // for it, returns false instead of throwing.
    out.clear();
    if (missingIsEmpty && r.status == cc::files::ReadStatus::Missing) return false;
    throw EFOpenError("Cannot open file \"" + path + "\": " + r.Reason());
  }
  if (const cc::files::ReadOutcome r = f.ReadAll(out); !r) {
    // A file found too large while reading is reported like one refused at open, with EFOpenError
    // rather than EReadError.
    if (r.status == cc::files::ReadStatus::TooLarge)
      throw EFOpenError("Cannot open file \"" + path + "\": " + r.Reason());
    throw EReadError(EGIS_Exception(GIS_RS_ERR_FILEREAD, path, r.error, ", " + r.Reason()).Message());
  }
  return true;
}

}  // namespace

void GisReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out) {
  readWhole(path, maxBytes, out, false);
}

void GisReadWholeFile(const std::string& path, uint64_t maxBytes, std::string& out) {
  readWhole(path, maxBytes, out, false);
}

bool GisReadExistingFile(const std::string& path, uint64_t maxBytes, std::string& out) {
  return readWhole(path, maxBytes, out, true);
}

void GisReplaceFile(const std::string& path, const void* data, size_t size,
                    const std::string& backup, bool backupMayFail) {
  try {
    cc::files::ReplaceFile(path, data, size, backup,
                           backupMayFail ? cc::files::BackupFailure::Ignored
                                         : cc::files::BackupFailure::Fails);
  } catch (const cc::files::ReplaceError& e) {
    const std::string text =
        EGIS_Exception(GIS_RS_ERR_FILEWRITE, path, e.error(), std::string(", ") + e.what()).Message();
    // Only a failure at the create step raises EFCreateError; failures at every other step raise
    // EWriteError.
    if (e.step() == cc::files::ReplaceError::Step::Create) throw EFCreateError(text);
    throw EWriteError(text);
  }
}

std::unique_ptr<cc::files::FileSetReplace> GisBeginFileSet(const std::vector<std::string>& paths,
                                                           bool keepBackups) {
  std::vector<std::string> backups;
  // An empty backup name means no backup is kept for that file. Backups line up with paths one for
  // one.
  for (const std::string& p : paths) backups.push_back(keepBackups ? GetBackupName(p) : std::string());
  try {
    return std::make_unique<cc::files::FileSetReplace>(paths, backups);
  } catch (const cc::files::ReplaceError& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, e.path(), e.error(), ", " + e.Reason());
  } catch (const std::invalid_argument&) {
    // The invalid argument is reported against the last path, or an empty name when there are no
    // paths, with EINVAL.
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, paths.empty() ? std::string() : paths.back(), EINVAL);
  }
}

void GisCommitFileSet(cc::files::FileSetReplace& set) {
  try {
    set.Commit();
  } catch (const cc::files::ReplaceError& e) {
    // The file and the system's reason (no space left, a read-only folder),
    // named as the user knows it, not by the temporary it was written to.
    std::string named = cc::files::ReplacedName(e.path());
    // The "~set" suffix is stripped, so "roads.shp~set" is reported as "roads.shp".
    if (named.size() > 4 && named.compare(named.size() - 4, 4, "~set") == 0) named.resize(named.size() - 4);
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, named, e.error(), ", " + e.Reason());
  }
}

bool GisRecoverFileSet(const std::vector<std::string>& paths) {
  std::vector<std::string> backups;
  for (const std::string& p : paths) backups.push_back(GetBackupName(p));
  try {
    return cc::files::RecoverFileSet(paths, backups);
  } catch (const cc::files::ReplaceError& e) {
    // GisRaiseFileMapping always throws EFOpenError, so control never falls off the end of this
    // function.
    GisRaiseFileMapping(e.path(), e.error(), e.Reason());
  }
}

void GisRaiseFileStructure(const std::string& path, int32_t line) {
  throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, line);
}

void GisRaiseFileMapping(const std::string& path, int32_t code, const std::string& systemText) {
  EGIS_Exception e(GIS_RS_ERR_FILEMAPPING, path, code,
                   systemText.empty() ? std::string() : ", " + systemText);
  throw EFOpenError(e.Message());
}

void GisRaiseBadFormat(const std::string& path) {
  throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path, 0);
}

void GisRaiseFileWrite(const std::string& path, int error) {
  // ReplacedName reports a temporary under the name of the file it stands in for.
  throw EWriteError(EGIS_Exception(GIS_RS_ERR_FILEWRITE, cc::files::ReplacedName(path), error,
                                   ", " + std::generic_category().message(error))
                        .Message());
}

namespace {

[[noreturn]] void raiseOpen(const std::string& path, const cc::files::ReadOutcome& r) {
  throw EFOpenError("Cannot open file \"" + path + "\": " + r.Reason());
}

}  // namespace

cc::files::InputFile GisTakeMainFile(cc::files::OpenInfo& info) {
  if (!info.Outcome()) raiseOpen(info.Path(), info.Outcome());
  cc::files::InputFile f = info.TakeFile();
  // A success outcome can still hand over a closed file. That case is reported as a failed open
  // with EBADF.
  if (!f.IsOpen()) raiseOpen(info.Path(), {cc::files::ReadStatus::Failed, EBADF});
  return f;
}

bool GisOpenSibling(const cc::files::OpenInfo& info, std::string_view ext, uint64_t maxBytes,
                    std::string& path, cc::files::InputFile& file) {
  // The file is closed first, so any false return leaves it closed.
  file.Close();
  const std::optional<std::string> found = info.Sibling(ext);
  if (!found) return false;
  path = *found;
  const cc::files::ReadOutcome r = info.OpenPath(path, maxBytes, file);
  // Listed a moment ago and gone now: as if it had never been there.
  if (r.status == cc::files::ReadStatus::Missing && r.error == ENOENT) return false;
  if (!r) raiseOpen(path, r);
  return true;
}

bool GisReadSibling(const cc::files::OpenInfo& info, std::string_view ext, uint64_t maxBytes,
                    std::string& path, std::string& text) {
  // text is cleared first, so a false return leaves it empty.
  text.clear();
  cc::files::InputFile f;
  if (!GisOpenSibling(info, ext, maxBytes, path, f)) return false;
  if (const cc::files::ReadOutcome r = f.ReadAll(text); !r) {
    if (r.status == cc::files::ReadStatus::TooLarge) raiseOpen(path, r);
    throw EReadError(EGIS_Exception(GIS_RS_ERR_FILEREAD, path, r.error, ", " + r.Reason()).Message());
  }
  return true;
}

cc::files::InputFile GisOpenThrough(const cc::files::OpenInfo& info, const std::string& path,
                                    uint64_t maxBytes) {
  cc::files::InputFile f;
  // Unlike GisOpenSibling, a missing file here is an error.
  if (const cc::files::ReadOutcome r = info.OpenPath(path, maxBytes, f); !r) raiseOpen(path, r);
  return f;
}
