// Runs a piece of work in a forked child bounded in address space and time,
// so that a test can show hostile input neither exhausts memory nor hangs.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct ChildResult {
  int Code = -1;        // what the body returned (0 to 255); -1 when killed
  int Signal = 0;       // the signal that ended the child, or 0
  std::string Message;  // what the body put in its message
};

// Runs body in a child whose address space may grow extraBytes beyond what
// it has (not under AddressSanitizer, whose shadow memory counts) and which
// SIGALRM ends after alarmSeconds. The body returns the child's exit code and
// may fill the message handed back to the parent.
inline ChildResult RunBoundedChild(uint64_t extraBytes, unsigned alarmSeconds,
                                   const std::function<int(std::string&)>& body) {
  ChildResult result;
  int fds[2];
  if (::pipe(fds) != 0) {
    result.Message = "no pipe";
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!kSanitized) {
      long pages = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(extraBytes);
      const rlimit rl{limit, limit};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    ::alarm(alarmSeconds);
    std::string what;
    int code = body(what);
    if (::write(fds[1], what.data(), what.size()) < 0) code = 255;
    ::_exit(code);
  }
  ::close(fds[1]);
  char buf[512];
  ssize_t got;
  while ((got = ::read(fds[0], buf, sizeof buf)) > 0) result.Message.append(buf, size_t(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.Code = WEXITSTATUS(status);
  else
    result.Signal = WTERMSIG(status);
  return result;
}

}  // namespace test_support
