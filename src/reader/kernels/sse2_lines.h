// The ways of classifying bytes that line_split.h needs, with SSE2: the SSE2
// kernel uses them, and so do the wider kernels, whose units compile them
// for their own instruction set. Internal linkage, as run_loop.h.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "reader/digits.h"
#include "reader/kernels/line_split.h"

namespace ob::fixrun {
namespace {

struct Sse2Lines {
  template <int Chunks>
  static RecordMasks recordMasks(const char* p) {
    std::uint64_t separator = 0, control = 0;
    for (int k = 0; k < Chunks; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i isSeparator =
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
      const __m128i isLow = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8('\r')), v);
      const __m128i isControl = _mm_andnot_si128(isSeparator, isLow);
      separator |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(isSeparator))} << (16 * k);
      control |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(isControl))} << (16 * k);
    }
    return {separator, control};
  }

  // "%d" on the four numbers of a record, fields of digits alone: the time
  // stamp (up to 16 digits, in the 32-bit range) and eventKey, data1 and data2
  // (up to 8 digits each). False for anything else, left to the careful path.
  static bool recordNumbers(const char* p, const int (&at)[5], const int (&length)[5], std::uint64_t (&out)[4]) {
    const int n = length[0];
    if (n > 16 || length[2] > 8 || length[3] > 8 || length[4] > 8) return false;
    // The time stamp's last eight digits go with eventKey, the ones before
    // them (if any) on their own. eventKey follows an event name of eight or
    // nine bytes, so the eight bytes that end it lie within the line; those
    // that end the time stamp do when it has eight digits or more.
    const __m128i time = n >= 8 ? endingRun(p + n - 8, 8) : _mm_cvtsi64_si128(static_cast<long long>(run(p, n)));
    std::uint64_t timeValue = 0;
    if (!twoRuns(_mm_unpacklo_epi64(time, endingRun(p + at[2], length[2])), timeValue, out[1])) return false;
    out[0] = (n <= 8 ? 0 : shortField(p, n - 8) * 100000000) + timeValue;
    out[2] = shortField(p + at[3], length[3]);
    out[3] = shortField(p + at[4], length[4]);
    return (out[0] | out[2] | out[3]) <= 2147483647u;
  }

  static DigitMasks digitMasks(const char* p) {
    std::uint64_t digit = 0, separator = 0, lineFeed = 0;
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
      const __m128i isSeparator =
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
      const int shift = 16 * k;
      digit |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isDigit))} << shift;
      separator |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isSeparator))} << shift;
      lineFeed |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))}
                  << shift;
    }
    return {digit, separator, lineFeed};
  }

  // Sixteen bytes at a time to the first byte at or below the blank (file
  // names are long; a loop ending on each byte costs more than they do).
  static const char* tokenSkip(const char* q, const char* end) {
    while (end - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(' ')), _mm_set1_epi8(' ')));
      if (low != 0) return q + std::countr_zero(static_cast<unsigned>(low));
      q += 16;
    }
    return q;
  }

 private:
  // The value of the 8 - skip digits at s; a value above the 32-bit range
  // when one of them is no digit.
  [[gnu::always_inline]] static std::uint64_t digitRun(const char* s, int skip) {
    const std::uint64_t t = load8(s) ^ 0x3030303030303030u;  // digits become 0 to 9
    // Bytes of 10 and more get their top bit set (a carry out of a byte at
    // or above 0x8a can only mark a later byte too).
    const std::uint64_t bad = (((t + 0x7676767676767676u) | t) & 0x8080808080808080u) << (8 * skip);
    // Shifted up, the other bytes fall out and the bytes shifted in read as
    // leading zeros.
    return detail::eightDigits(t << (8 * skip)) | std::uint64_t{bad != 0} << 35;
  }

  // Two runs of at most eight digits in the 64-bit lanes of x, each with its
  // last digit in the lane's top byte and zeros before its first (as leading
  // zeros), converted together in 16-bit lanes; false when a byte of either
  // run is no digit.
  static bool twoRuns(__m128i x, std::uint64_t& va, std::uint64_t& vb) {
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    if (_mm_movemask_epi8(_mm_or_si128(digit, _mm_cmpeq_epi8(x, _mm_setzero_si128()))) != 0xFFFF) return false;
    const __m128i v = _mm_and_si128(x, _mm_set1_epi8(0x0F));
    // Each step joins neighbours, the lower one the more significant.
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                        _mm_srli_epi16(v, 8));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 and 1
    const __m128i eights = _mm_add_epi64(_mm_mul_epu32(quads, _mm_set1_epi64x(10000)), _mm_srli_epi64(quads, 32));
    va = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    vb = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
    return true;
  }

  // The eight bytes that end at s + n (n from 1 to 8), those before s
  // cleared: a run as twoRuns takes it. At least 8 - n bytes before s must
  // be readable.
  static __m128i endingRun(const char* s, int n) {
    static constexpr std::uint64_t kKeep[9] = {0,
                                               0xFF00000000000000u,
                                               0xFFFF000000000000u,
                                               0xFFFFFF0000000000u,
                                               0xFFFFFFFF00000000u,
                                               0xFFFFFFFFFF000000u,
                                               0xFFFFFFFFFFFF0000u,
                                               0xFFFFFFFFFFFFFF00u,
                                               0xFFFFFFFFFFFFFFFFu};
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 8));
    return _mm_and_si128(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kKeep[n])));
  }

  // The n (1 to 8) bytes at s in a word as twoRuns takes them.
  [[gnu::always_inline]] static std::uint64_t run(const char* s, int n) { return load8(s) << (8 * (8 - n)); }

  // A field of 1 to 8 digits: its value, above the 32-bit range when a byte
  // is no digit. data1 and data2 mostly hold one digit, the first part of a
  // long time stamp one or two: these take a few instructions.
  [[gnu::always_inline]] static std::uint64_t shortField(const char* s, int n) {
    constexpr std::uint64_t kNoDigit = std::uint64_t{1} << 35;
    const std::uint64_t d0 = static_cast<unsigned char>(s[0]) - std::uint64_t{'0'};
    if (n == 1) return d0 < 10 ? d0 : kNoDigit;
    if (n > 2) return digitRun(s, 8 - n);
    const std::uint64_t d1 = static_cast<unsigned char>(s[1]) - std::uint64_t{'0'};
    return d0 < 10 && d1 < 10 ? d0 * 10 + d1 : kNoDigit;
  }
};

}  // namespace
}  // namespace ob::fixrun
