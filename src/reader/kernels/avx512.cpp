// The kernel for processors with AVX-512BW: one load and a few
// mask compares classify a whole fixation line; records and lines are split
// by the SSE2 routines, compiled here for AVX-512. This unit is compiled
// for that instruction set and is only entered after a run-time check.
#include <immintrin.h>

#include "reader/kernels/run_loop.h"
#include "reader/kernels/sse2_lines.h"

namespace ob::fixrun::avx512 {
namespace {

struct Avx512 : Sse2Lines {
  static Masks masks(const char* p) {
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i d = _mm512_sub_epi8(v, _mm512_set1_epi8('0'));
    return Masks{_mm512_cmple_epu8_mask(d, _mm512_set1_epi8(9)),
                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')),
                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), _mm512_cmpeq_epi8_mask(d, _mm512_setzero_si512()),
                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-'))};
  }
  static void copy(char* to, const char* from) {
    const __m512i v = _mm512_loadu_si512(from);
    const __mmask64 tabs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t'));
    _mm512_storeu_si512(to, _mm512_mask_blend_epi8(tabs, v, _mm512_set1_epi8(' ')));
  }
};

}  // namespace

Kernel kernel() {
  Kernel k = kernelOf<Avx512>("avx512");
  k.sse2Splits = true;
  return k;
}

}  // namespace ob::fixrun::avx512
