// The SSE2 kernel: four loads classify 64 bytes. SSE2 is part of x86-64, so
// this kernel needs no run-time check.
#include <emmintrin.h>

#include "reader/kernels/run_loop.h"
#include "reader/kernels/sse2_lines.h"

namespace ob::fixrun::sse2 {
namespace {

struct Sixteen : Sse2Lines {
  static std::uint64_t bits(__m128i a, int k) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(a))} << (16 * k);
  }
  static Masks masks(const char* p) {
    Masks m{};
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      m.digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d), k);
      m.separator |=
          bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))), k);
      m.lineFeed |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), k);
      m.zero |= bits(_mm_cmpeq_epi8(d, _mm_setzero_si128()), k);
      m.minus |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), k);
    }
    return m;
  }
  // Tabs become blanks: max(tab, blank) is a blank, every other byte stays.
  static void copy(char* to, const char* from) {
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
      const __m128i blanks = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_set1_epi8(' '));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k), _mm_max_epu8(v, blanks));
    }
  }
};

}  // namespace

Kernel kernel() {
  Kernel k = kernelOf<Sixteen>("sse2");
  k.sse2Splits = true;
  return k;
}

}  // namespace ob::fixrun::sse2
