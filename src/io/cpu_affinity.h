// Whether a helper thread can run beside the caller: a thread reading ahead
// or writing behind only pays for its hand-overs when it can; on one CPU it
// would only take turns with the parsing.
#pragma once

#include <sched.h>

#include <atomic>

namespace ob {

namespace detail {
inline std::atomic<bool> cpusTaken{false};
}  // namespace detail

/// For a caller that already keeps every CPU busy with threads of its own
/// (a study's workers): a helper thread would only take turns with them.
inline void setCpusTaken(bool taken) { detail::cpusTaken.store(taken, std::memory_order_relaxed); }

/// Whether a helper thread can run beside the caller: this process may run
/// on more than one CPU (its affinity mask, asked each time) and they are
/// not all taken.
inline bool mayRunBeside() {
  if (detail::cpusTaken.load(std::memory_order_relaxed)) return false;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return ::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) > 1;
}

}  // namespace ob
