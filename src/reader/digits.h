// Decimal digits converted eight at a time, for the reader's fast paths and
// the fixation-run kernels. Internal linkage on purpose: the kernel units are
// compiled for wider instruction sets, and no function they compile may stand
// in for the one the other units call.
#pragma once

#include <cstdint>
#include <cstring>

namespace ob::detail {
namespace {

// The value of eight digits, the first in the lowest byte (bytes read as
// their low four bits; zero bytes count as leading zeros).
inline std::uint64_t eightDigits(std::uint64_t t) {
  t &= 0x0F0F0F0F0F0F0F0Fu;
  t = (t * 2561) >> 8;
  t = ((t & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((t & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

// A number of one to ten digits at p (ten only when it fits 32 bits).
inline std::uint64_t digitsValue(const char* p, int n) {
  std::uint64_t bytes;
  if (n <= 8) {
    std::memcpy(&bytes, p, 8);
    return eightDigits(bytes << (64 - 8 * n));
  }
  std::memcpy(&bytes, p + n - 8, 8);
  const auto first = static_cast<std::uint64_t>(p[0] - '0');
  const std::uint64_t head = n == 10 ? first * 10 + static_cast<std::uint64_t>(p[1] - '0') : first;
  return head * 100000000 + eightDigits(bytes);
}

}  // namespace
}  // namespace ob::detail
