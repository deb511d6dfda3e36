// Which kernels this processor runs, and the best of them.
#include "reader/kernels/fixation_run.h"

namespace ob::fixrun {

bool haveAvx2() {
#if defined(OBPARSER_X86_KERNELS)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

bool haveAvx512() {
#if defined(OBPARSER_X86_KERNELS)
  return __builtin_cpu_supports("avx512bw") && haveAvx2();
#else
  return false;
#endif
}

std::vector<Kernel> kernels() {
  std::vector<Kernel> k{reference::kernel()};
#if defined(__SSE2__)
  k.push_back(sse2::kernel());
#endif
#if defined(OBPARSER_X86_KERNELS)
  if (haveAvx2()) k.push_back(avx2::kernel());
  if (haveAvx512()) k.push_back(avx512::kernel());
#endif
  return k;
}

const Kernel& best() {
  static const Kernel kBest = kernels().back();
  return kBest;
}

}  // namespace ob::fixrun
