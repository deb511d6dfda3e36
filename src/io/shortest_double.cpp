#include "io/shortest_double.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "io/decimal.h"

// fmt is used for its shortest-digits search alone, from its headers.
#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY
#endif
#include <fmt/format.h>

namespace ob::detail {
namespace {

// Writes the n digits of m (n its decimal length) at `to`, from the right:
// a share has 15 to 17 of them, which 8 at a time in 32-bit arithmetic take
// far fewer steps than a division of the 64-bit value per digit pair.
char* writeDigits(char* to, std::uint64_t m, int n) {
  char* const end = to + n;
  char* p = end;
  for (; n >= 8; n -= 8) {
    auto low = static_cast<std::uint32_t>(m % 100000000);
    m /= 100000000;
    const std::uint32_t hi = low / 10000, lo = low % 10000;
    digitPair(p - 8, hi / 100);
    digitPair(p - 6, hi % 100);
    digitPair(p - 4, lo / 100);
    digitPair(p - 2, lo % 100);
    p -= 8;
  }
  auto rest = static_cast<std::uint32_t>(m);
  for (; n > 1; n -= 2) {
    p -= 2;
    digitPair(p, rest % 100);
    rest /= 100;
  }
  if (n == 1) p[-1] = static_cast<char>('0' + rest);
  return end;
}

}  // namespace

char* shortestDoublePlain(char* to, double v) { return std::to_chars(to, to + kShortestDoubleRoom, v).ptr; }

// With v = m * 10^e, m of n digits (no trailing zero), the fixed form of a
// value below 1 is "0.", -e - n zeros and the digits: 1 - x + n bytes for
// x = e + n - 1, the exponent of the first digit. The exponent form is the
// digits, a point after the first when there are more, "e-" and x's digits
// (two at least). std::to_chars writes the shorter of the two, fixed on a tie.
char* shortestDouble(char* to, double v) {
  if (!(v > 0 && v < 1)) {
    if (v == 0 && !std::signbit(v)) {
      *to = '0';
      return to + 1;
    }
    if (v == 1) {
      *to = '1';
      return to + 1;
    }
    return shortestDoublePlain(to, v);
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(v);
  const std::uint64_t m = decimal.significand;
  const int n = decimalLength(m);
  const int x = decimal.exponent + n - 1;  // below 0: v < 1
  const int exponentDigits = x <= -100 ? 3 : 2;
  if (1 - x + n <= n + (n > 1 ? 1 : 0) + 2 + exponentDigits) {
    // At most four places before the digits: "0.000".
    std::memcpy(to, "0.000", 5);
    return writeDigits(to + 1 - x, m, n);
  }
  if (n == 1) {
    *to++ = static_cast<char>('0' + m);
  } else {
    char* const end = writeDigits(to + 1, m, n);
    to[0] = to[1];
    to[1] = '.';
    to = end;
  }
  *to++ = 'e';
  *to++ = '-';
  auto e = static_cast<unsigned>(-x);
  if (e >= 100) {
    *to++ = static_cast<char>('0' + e / 100);
    e %= 100;
  }
  return digitPair(to, e);
}

}  // namespace ob::detail
