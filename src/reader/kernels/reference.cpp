// The reference kernel: bytes classified one at a time. Every other kernel
// is checked against it, and it serves processors without SSE2.
#include "reader/kernels/run_loop.h"

namespace ob::fixrun::reference {
namespace {

struct Bytes {
  static Masks masks(const char* p) {
    Masks m{};
    for (int i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const char c = p[i];
      if (c >= '0' && c <= '9') m.digit |= bit;
      if (c == ' ' || c == '\t') m.separator |= bit;
      if (c == '\n') m.lineFeed |= bit;
      if (c == '0') m.zero |= bit;
      if (c == '-') m.minus |= bit;
    }
    return m;
  }
  // Tabs become blanks, every other byte stays.
  static void copy(char* to, const char* from) {
    for (int i = 0; i < 64; ++i) to[i] = from[i] == '\t' ? ' ' : from[i];
  }
};

}  // namespace

Kernel kernel() { return kernelOf<Bytes>("reference"); }

}  // namespace ob::fixrun::reference
