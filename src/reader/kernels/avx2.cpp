// The kernel for processors with AVX2 but not AVX-512: two loads
// classify 64 bytes of fixation lines; records and lines are split by the
// SSE2 routines, compiled here for AVX2. This unit is compiled for that
// instruction set and is only entered after a run-time check.
#include <immintrin.h>

#include "reader/kernels/run_loop.h"
#include "reader/kernels/sse2_lines.h"

namespace ob::fixrun::avx2 {
namespace {

struct Avx2 : Sse2Lines {
  static std::uint64_t bits(__m256i lo, __m256i hi) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
  }
  static Masks masks(const char* p) {
    __m256i digit[2], separator[2], lineFeed[2], zero[2], minus[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
      digit[k] = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
      separator[k] =
          _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
      lineFeed[k] = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
      zero[k] = _mm256_cmpeq_epi8(d, _mm256_setzero_si256());
      minus[k] = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
    }
    return Masks{bits(digit[0], digit[1]), bits(separator[0], separator[1]), bits(lineFeed[0], lineFeed[1]),
                 bits(zero[0], zero[1]), bits(minus[0], minus[1])};
  }
  // Tabs become blanks: max(tab, blank) is a blank, every other byte stays.
  static void copy(char* to, const char* from) {
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * k));
      const __m256i blanks = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), _mm256_set1_epi8(' '));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * k), _mm256_max_epu8(v, blanks));
    }
  }
};

}  // namespace

Kernel kernel() {
  Kernel k = kernelOf<Avx2>("avx2");
  k.sse2Splits = true;
  return k;
}

}  // namespace ob::fixrun::avx2
