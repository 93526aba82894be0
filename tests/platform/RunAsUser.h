// Runs a piece of a test as another user: in a forked child that drops to
// that user and hands back what it answered through a pipe. A save killed
// in the child answers "killed"; a user that cannot be taken (not root)
// answers "no user".
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace run_as_user {

inline std::string RunAs(uid_t uid, const std::function<std::string()>& fn) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(out[0]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(77);
    std::string said;
    try {
      said = fn();
    } catch (const std::exception& e) {
      said = std::string("error ") + e.what();
    }
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "killed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return "no user";
  return said;
}

}  // namespace run_as_user
