// For tests of the reading and writing threads, which start only where a
// second CPU can run them.
#pragma once

#include <sched.h>

#include <filesystem>

namespace obtest {

// The first of the CPUs in `all`, alone. False when `all` has only one.
inline bool firstCpuAlone(const cpu_set_t& all, cpu_set_t& one) {
  if (CPU_COUNT(&all) < 2) return false;
  CPU_ZERO(&one);
  for (int cpu = 0; !CPU_COUNT(&one); ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &one);
  }
  return true;
}

inline int threadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace obtest
