// SHA-256 (FIPS 180-4), for recording which exports a table was made from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ob {

/// A digest fed in pieces of any size. It uses the processor's SHA
/// instructions where there are any, unless OBPARSER_PLAIN asks for the
/// plain rounds.
class Sha256 {
 public:
  Sha256();
  /// Whether this processor has the SHA instructions.
  static bool fastAvailable();
  /// Whether this digest uses them.
  bool fast() const { return fast_; }
  /// Adds `bytes` to the message.
  void update(std::string_view bytes);
  /// The digest of everything added, as 64 lower-case hexadecimal digits.
  std::string hex();

 private:
  std::array<std::uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t held_ = 0;        // bytes in block_
  std::uint64_t length_ = 0;    // bytes added in all
  bool fast_ = false;
  void blocks(std::array<std::uint32_t, 8>& h, const unsigned char* p, std::size_t n) const;
};

/// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace ob
