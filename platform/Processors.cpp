// Processor counts from the C++ library and the kernel's load file.
#include "platform/Processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

namespace cc::sys {

// The processors the calling thread may run on (its affinity, which a
// taskset or a container's cpuset narrows and threads it starts inherit),
// never more than the machine's.
unsigned Processors() {
  const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return machine;
  const int allowed = CPU_COUNT(&set);
  return allowed > 0 ? std::min(machine, unsigned(allowed)) : machine;
}

unsigned IdleProcessorsOf(const char* text, unsigned processors) {
  processors = std::max(1u, processors);
  // The fourth field: runnable threads, a slash, all threads.
  const char* p = text;
  const char* end = text + std::strlen(text);
  for (int field = 0; field < 3; ++field) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
  }
  unsigned running = 0;
  const auto r = std::from_chars(p, end, running);
  // A count too large for a number: every processor is taken.
  if (r.ec == std::errc::result_out_of_range) return 1u;
  if (r.ec != std::errc() || r.ptr >= end || *r.ptr != '/') return processors;
  // The caller is one of the runnable threads.
  const unsigned others = running > 0 ? running - 1 : 0;
  return others >= processors ? 1u : processors - others;
}

unsigned IdleProcessors() {
  const unsigned n = Processors();
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return n;
  char buf[128];
  const ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return n;
  buf[got] = 0;
  return IdleProcessorsOf(buf, n);
}

}  // namespace cc::sys
