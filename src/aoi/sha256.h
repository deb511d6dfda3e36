// SHA-256 (FIPS 180-4) of a byte string, for recording which areas-of-interest
// file a table was made from.
#pragma once

#include <string>
#include <string_view>

namespace ob::aoi {

/// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace ob::aoi
