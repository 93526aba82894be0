// The machine's processors, for work that may be spread over threads: how
// many there are, and how many are idle at this moment, so that a pass
// split across threads does not crowd a machine that is busy already.
#pragma once

namespace cc::sys {

// Processors the calling thread may run on (its affinity mask), at least 1
// and never more than the machine has.
unsigned Processors();

// Processors that no runnable thread holds at this moment (the calling
// thread's own counted as free), between 1 and Processors(); Processors()
// where the system does not tell.
unsigned IdleProcessors();

// The same from the text of /proc/loadavg ("1.00 0.50 0.25 3/120 4567":
// the fourth field is runnable/all threads) on a machine of `processors`.
unsigned IdleProcessorsOf(const char* loadavg, unsigned processors);

}  // namespace cc::sys
