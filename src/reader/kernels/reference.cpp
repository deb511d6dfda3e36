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

  template <int Chunks>
  static RecordMasks recordMasks(const char* p) {
    RecordMasks m{};
    for (int i = 0; i < 16 * Chunks; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const auto c = static_cast<unsigned char>(p[i]);
      if (c == ' ' || c == '\t') {
        m.separator |= bit;
      } else if (c <= '\r') {
        m.control |= bit;
      }
    }
    return m;
  }
  // Each of the four numbers digit by digit.
  static bool recordNumbers(const char* p, const int (&at)[5], const int (&length)[5], std::uint64_t (&out)[4]) {
    if (length[0] > 16 || length[2] > 8 || length[3] > 8 || length[4] > 8) return false;
    constexpr int kField[4] = {0, 2, 3, 4};  // the event name is the second field
    for (int k = 0; k < 4; ++k) {
      const char* const s = p + at[kField[k]];
      std::uint64_t value = 0;
      for (int i = 0; i < length[kField[k]]; ++i) {
        const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
        if (d > 9) return false;
        value = value * 10 + d;
      }
      out[k] = value;
    }
    return (out[0] | out[2] | out[3]) <= 2147483647u;
  }
  static DigitMasks digitMasks(const char* p) {
    DigitMasks m{};
    for (int i = 0; i < 48; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const char c = p[i];
      if (c >= '0' && c <= '9') m.digit |= bit;
      if (c == ' ' || c == '\t') m.separator |= bit;
      if (c == '\n') m.lineFeed |= bit;
    }
    return m;
  }
  // The token's byte loop takes every byte.
  static const char* tokenSkip(const char* p, const char*) { return p; }
};

}  // namespace

Kernel kernel() { return kernelOf<Bytes>("reference"); }

}  // namespace ob::fixrun::reference
