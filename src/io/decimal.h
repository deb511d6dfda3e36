// Whole numbers in decimal for the summaries and the tables' rows: most
// fields are small numbers (durations, pixels, flags), which take a branch
// or two and a copy of a digit pair from a table here, where std::to_chars
// counts the digits of every number first.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ob::detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// Writes the two digits of `v` (below 100) at `to`; returns their end.
inline char* digitPair(char* to, unsigned v) {
  std::memcpy(to, kDigitPairs + 2 * v, 2);
  return to + 2;
}

/// The number of decimal digits of `m` (1 for 0).
inline int decimalLength(std::uint64_t m) {
  static constexpr std::uint64_t kPow10[] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000,
                                             10000000000000000,
                                             100000000000000000,
                                             1000000000000000000,
                                             10000000000000000000u};
  // Decimal digits from the binary length: log10(2) is about 1233/4096.
  // (m | 1 crosses no power of ten but 1, so 0 counts one digit.)
  const int digits = (std::bit_width(m | 1) * 1233) >> 12;
  return digits + ((m | 1) >= kPow10[digits]);
}

/// Writes `m` in decimal at `to` (20 bytes of room), no leading zeros; returns the end.
inline char* decimalDigits(char* to, std::uint64_t m) {
  if (m < 100) {
    if (m < 10) {
      *to = static_cast<char>('0' + m);
      return to + 1;
    }
    return digitPair(to, static_cast<unsigned>(m));
  }
  if (m < 10000) {
    const auto hi = static_cast<unsigned>(m / 100);
    to = hi < 10 ? (*to = static_cast<char>('0' + hi), to + 1) : digitPair(to, hi);
    return digitPair(to, static_cast<unsigned>(m % 100));
  }
  const int digits = decimalLength(m);
  char* const end = to + digits;
  char* p = end;
  for (; m > UINT32_MAX; m /= 100) {
    p -= 2;
    digitPair(p, static_cast<unsigned>(m % 100));
  }
  // The rest fits 32 bits, whose division by 100 is cheaper.
  auto n = static_cast<std::uint32_t>(m);
  for (; n >= 100; n /= 100) {
    p -= 2;
    digitPair(p, n % 100);
  }
  if (n >= 10) {
    digitPair(p - 2, n);
  } else {
    p[-1] = static_cast<char>('0' + n);
  }
  return end;
}

/// Writes `v` in decimal at `to` (21 bytes of room), '-' first when negative,
/// as std::to_chars writes it; returns the end.
template <std::integral T>
char* decimal(char* to, T v) {
  if constexpr (std::is_same_v<T, bool>) {
    *to = v ? '1' : '0';
    return to + 1;
  } else if constexpr (std::is_signed_v<T>) {
    using U = std::make_unsigned_t<T>;
    if (v < 0) {
      *to++ = '-';
      // The magnitude as unsigned, so that the lowest value has one.
      return decimalDigits(to, static_cast<U>(U{0} - static_cast<U>(v)));
    }
    return decimalDigits(to, static_cast<U>(v));
  } else {
    return decimalDigits(to, v);
  }
}

}  // namespace ob::detail
