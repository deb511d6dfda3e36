// Whether a helper thread can run beside the caller: a thread reading ahead
// or writing behind only pays for its hand-overs when it can; on one CPU it
// would only take turns with the parsing.
#pragma once

#include <sched.h>

namespace ob {

/// Whether this process may run on more than one CPU (its affinity mask, asked each time).
inline bool mayRunBeside() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return ::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) > 1;
}

}  // namespace ob
