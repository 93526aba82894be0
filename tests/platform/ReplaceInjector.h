// A test's hand on the replace helpers' system calls: counts every call
// and, at call number `at`, makes it fail with a fitting error (no space
// for a write, an I/O error for a sync, a refusal for the rest) or kills
// the process there (in a forked child).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileReplace.h"

namespace replace_injector {

struct Injector {
  static inline int count = 0;
  static inline int at = 0;
  static inline bool kill = false;
  static inline bool refuseLinks = false;
  static bool hit(int err) {
    if (++count != at) return false;
    if (kill) ::raise(SIGKILL);
    errno = err;
    return true;
  }
};

inline int iOpen(const char* p, int f, mode_t m) { return Injector::hit(EACCES) ? -1 : ::open(p, f, m); }
inline ssize_t iWrite(int fd, const void* d, size_t n) { return Injector::hit(ENOSPC) ? -1 : ::write(fd, d, n); }
// A sync is counted (and may fail or kill) but not done: no power is cut
// here, and real syncs would only slow the hundreds of saves down.
inline int iFsync(int) { return Injector::hit(EIO) ? -1 : 0; }
inline int iClose(int fd) {
  if (Injector::hit(EIO)) {
    ::close(fd);  // close fails after releasing the descriptor, as on Linux
    return -1;
  }
  return ::close(fd);
}
inline int iFchmod(int fd, mode_t m) { return Injector::hit(EPERM) ? -1 : ::fchmod(fd, m); }
inline int iRename(const char* a, const char* b) { return Injector::hit(EACCES) ? -1 : ::rename(a, b); }
inline int iLink(const char* a, const char* b) {
  if (Injector::hit(EACCES)) return -1;
  if (Injector::refuseLinks) {
    errno = EPERM;
    return -1;
  }
  return ::link(a, b);
}
inline int iUnlink(const char* p) { return Injector::hit(EACCES) ? -1 : ::unlink(p); }

inline void Inject(int at, bool kill, bool refuseLinks) {
  Injector::count = 0;
  Injector::at = at;
  Injector::kill = kill;
  Injector::refuseLinks = refuseLinks;
  cc::files::ReplaceCalls() = cc::files::ReplaceSyscalls{iOpen, iWrite, iFsync, iClose, iFchmod, iRename, iLink, iUnlink};
}

inline void Restore() { cc::files::ReplaceCalls() = cc::files::SystemReplaceSyscalls(); }

}  // namespace replace_injector
