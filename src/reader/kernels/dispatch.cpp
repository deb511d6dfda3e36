// Which kernels this processor runs, and the one in use: the best of them,
// or the one OBPARSER_KERNEL names.
#include "reader/kernels/fixation_run.h"

#include "io/standard_streams.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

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
#if defined(OBPARSER_X86_KERNELS)
  k.push_back(sse2::kernel());
  if (haveAvx2()) k.push_back(avx2::kernel());
  if (haveAvx512()) k.push_back(avx512::kernel());
#endif
  return k;
}

Choice choose(const char* name) {
  const std::vector<Kernel> all = kernels();
  if (name == nullptr || *name == '\0') return {all.back(), ""};
  for (const Kernel& k : all) {
    if (std::string_view(k.name) == name) return {k, ""};
  }
  std::string runs;
  for (const Kernel& k : all) runs += std::string(runs.empty() ? "" : ", ") + k.name;
  return {all.back(), "Note: OBPARSER_KERNEL=" + std::string(name) + " is not a kernel this processor runs (" + runs +
                          "); using " + all.back().name + ".\n"};
}

namespace {

// The kernel forced by a test or fuzzer, if any.
const Kernel* forced = nullptr;

}  // namespace

// Chosen when the first reader on the fast paths is made, the note (if any)
// written then, once.
const Kernel& chosen() {
  if (forced != nullptr) return *forced;
  static const Kernel kChosen = [] {
    const Choice c = choose(std::getenv("OBPARSER_KERNEL"));
    if (!c.note.empty()) std::fputs(c.note.c_str(), standardError());
    return c.kernel;
  }();
  return kChosen;
}

void force(const Kernel* k) { forced = k; }

}  // namespace ob::fixrun
