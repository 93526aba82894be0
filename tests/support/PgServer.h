// A PostgreSQL server of the test's own: initdb into a temporary folder,
// started with pg_ctl on 127.0.0.1 and a free port, as the unprivileged
// user "postgres" when the test runs as root (the server refuses root).
//
// Stopping does not rely on the test ending well: a watchdog process, in a
// session of its own, waits on a pipe whose only writer is this process;
// when the pipe closes (normal exit, crash or kill) it stops the server
// and removes the folder. The shared instance lives until the program ends.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

class PgServer {
public:
  // The server every test of the program shares, started on first use.
  // Null when it cannot start; Why() then says why.
  static PgServer* Shared() {
    static std::unique_ptr<PgServer> server = [] {
      auto s = std::unique_ptr<PgServer>(new PgServer());
      s->start();
      return s;
    }();
    return server->ok_ ? server.get() : nullptr;
  }
  static const std::string& Why() {
    Shared();
    return why_();
  }
  // True when a missing server must fail the test rather than skip it.
  static bool Required() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
  }

  ~PgServer() {
    if (pipeWrite_ >= 0) ::close(pipeWrite_);  // the watchdog stops the server
    if (watchdog_ > 0) {
      int st = 0;
      ::waitpid(watchdog_, &st, 0);
    }
  }

  int Port() const { return port_; }
  // The temporary folder of the server's data (removed when it stops).
  const std::string& Dir() const { return dir_; }
  const std::string& Host() const { return host_; }
  const std::string& User() const { return user_; }
  const std::string& Database() const { return db_; }

  // The name of a locale the server can take as its lc_messages to speak
  // German (compiled on first use into a folder the server finds locales
  // in, where the system has none installed); empty, with why, when there
  // is none.
  std::string GermanMessages(std::string* why = nullptr) {
    namespace fs = std::filesystem;
    static const std::string kName = "de_DE.UTF-8";
    if (germanTried_) {
      if (why) *why = germanWhy_;
      return germanOk_ ? kName : std::string();
    }
    germanTried_ = true;
    std::error_code ec;
    const fs::path folder = fs::path(dir_) / "locales";
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0755);
    if (!fs::exists("/usr/bin/localedef", ec) || !fs::exists("/usr/share/i18n/locales/de_DE", ec)) {
      germanWhy_ = "no localedef or no German locale source to compile";
    } else {
      const std::string log = dir_ + "/localedef.log";
      std::vector<std::string> args = {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (folder / kName).string()};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
          ::dup2(fd, 1);
          ::dup2(fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      int st = 0;
      if (pid > 0) ::waitpid(pid, &st, 0);
      // localedef answers 1 for warnings with the locale written.
      germanOk_ = pid > 0 && WIFEXITED(st) && WEXITSTATUS(st) <= 1 && fs::exists(folder / kName / "LC_MESSAGES", ec);
      if (!germanOk_) germanWhy_ = "localedef failed: " + tail(log);
    }
    if (why) *why = germanWhy_;
    return germanOk_ ? kName : std::string();
  }

private:
  PgServer() = default;

  static std::string& why_() {
    static std::string w;
    return w;
  }

  static std::string binDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // CC_PG_BINDIR names the folder of initdb and pg_ctl instead (the test
    // of the fixture's own failure points it at a folder without them).
    if (const char* dir = std::getenv("CC_PG_BINDIR"))
      return fs::exists(fs::path(dir) / "initdb", ec) && fs::exists(fs::path(dir) / "pg_ctl", ec)
                 ? std::string(dir)
                 : std::string();
    std::string best;
    for (auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      const auto bin = e.path() / "bin";
      if (fs::exists(bin / "initdb", ec) && fs::exists(bin / "pg_ctl", ec))
        if (best.empty() || e.path().filename().string() > fs::path(best).parent_path().filename().string())
          best = bin.string();
    }
    return best;
  }

  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  // Runs a program (as the server user when we are root), its output to a
  // file; answers its exit code.
  int run(std::vector<std::string> args, const std::string& out) const {
    if (asOther_) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", user_, "--"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      const int nul = ::open("/dev/null", O_RDONLY);
      if (nul >= 0) ::dup2(nul, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid < 0) return -1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  static std::string tail(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    std::string t = s.str();
    if (t.size() > 400) t = t.substr(t.size() - 400);
    for (char& c : t)
      if (c == '\n') c = ' ';
    return t;
  }

  void start() {
    const std::string bin = binDir();
    if (bin.empty()) {
      why_() = std::getenv("CC_PG_BINDIR")
                   ? std::string("no initdb/pg_ctl in CC_PG_BINDIR ") + std::getenv("CC_PG_BINDIR")
                   : std::string("no initdb/pg_ctl under /usr/lib/postgresql");
      return;
    }
    asOther_ = ::geteuid() == 0;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (asOther_) {
      const passwd* pw = ::getpwnam("postgres");
      if (!pw) {
        why_() = "running as root and there is no user postgres to run the server";
        return;
      }
      user_ = "postgres";
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    } else {
      const passwd* pw = ::getpwuid(uid);
      user_ = pw ? pw->pw_name : "postgres";
    }
    char tmpl[] = "/tmp/cc-pg-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      why_() = "cannot make a temporary folder";
      return;
    }
    dir_ = tmpl;
    if (asOther_ && ::chown(dir_.c_str(), uid, gid) != 0) {
      why_() = "cannot hand the temporary folder to postgres";
      std::filesystem::remove_all(dir_);
      return;
    }
    ::chmod(dir_.c_str(), 0700);
    const std::string data = dir_ + "/data";
    const std::string log = dir_ + "/out.log";
    // The watchdog first, so that a crash from here on still cleans up.
    int fds[2];
    if (::pipe(fds) != 0) {
      why_() = "cannot make the watchdog's pipe";
      std::filesystem::remove_all(dir_);
      return;
    }
    const std::string pgctl = bin + "/pg_ctl";
    const std::string stop =
        (asOther_ ? "/usr/sbin/runuser -u " + user_ + " -- " : std::string()) + "'" + pgctl +
        "' -D '" + data + "' stop -m immediate -w >/dev/null 2>&1; rm -rf '" + dir_ + "'";
    const std::string script = "cat >/dev/null; " + stop;
    watchdog_ = ::fork();
    if (watchdog_ == 0) {
      ::setsid();
      ::dup2(fds[0], 0);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    pipeWrite_ = fds[1];
    ::fcntl(pipeWrite_, F_SETFD, FD_CLOEXEC);
    if (watchdog_ < 0) {
      why_() = "cannot start the watchdog";
      return;
    }
    if (run({bin + "/initdb", "-D", data, "-A", "trust", "-U", user_, "-E", "UTF8", "--locale=C",
             "--no-sync"},
            log) != 0) {
      why_() = "initdb failed: " + tail(log);
      return;
    }
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      port_ = freePort();
      if (port_ <= 0) continue;
      const std::string opts = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) +
                               " -k '" + dir_ + "' -c fsync=off -c full_page_writes=off";
      // Locales are found in a folder of the server's own first (one the
      // test compiles, GermanMessages), then where the system keeps them.
      ok_ = run({"/usr/bin/env", "LOCPATH=" + dir_ + "/locales:/usr/lib/locale", pgctl, "-D", data, "-l", dir_ + "/server.log", "-o", opts, "-w", "-t", "60", "start"},
                log) == 0;
    }
    if (!ok_) why_() = "pg_ctl start failed: " + tail(dir_ + "/server.log");
  }

  bool ok_ = false;
  bool asOther_ = false;
  bool germanTried_ = false, germanOk_ = false;
  std::string germanWhy_;
  int port_ = 0;
  int pipeWrite_ = -1;
  pid_t watchdog_ = -1;
  std::string dir_;
  std::string host_ = "127.0.0.1";
  std::string user_;
  std::string db_ = "postgres";
};

}  // namespace test_support

// In a test's body or SetUp: the shared server into var, or one visible
// line saying why there is none and a skip (a failure when CI=true).
#define CC_PG_SERVER_OR_SKIP(var)                                                              \
  do {                                                                                         \
    var = test_support::PgServer::Shared();                                                    \
    if (!var) {                                                                                \
      const std::string why_ = "PostgreSQL cannot start here: " + test_support::PgServer::Why(); \
      if (test_support::PgServer::Required()) FAIL() << why_;                                  \
      GTEST_SKIP() << why_;                                                                    \
    }                                                                                          \
  } while (0)
