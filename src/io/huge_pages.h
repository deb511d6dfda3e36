// Large blocks of memory filled once from start to end (a table's column)
// are faulted in by the kernel a page at a time; asking for huge pages on
// them makes that a fault per 2 MiB instead of per 4 KiB, which matters most
// in a virtual machine, where every fault is an exit to the hypervisor.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace ob {

/// Asks the kernel to back the whole 2 MiB stretches of [p, p + bytes) with
/// huge pages when it first touches them. Only a hint: nothing changes
/// where the kernel offers none, and blocks under 4 MiB are left alone.
inline void preferHugePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (p == nullptr || bytes < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace ob
