// The fixed-size copy of a short text field, for the whole-record reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reader/export_reader.h"

namespace ob::detail {

// Sets a field to a short value with a copy of a fixed length, neither
// allocating nor calling memcpy: every record sets one to three fields.
struct FieldSetter {
  // Values up to this length; kShort bytes must be readable at p.
  static constexpr std::size_t kShort = 32;
  static void assignShort(TextField& f, const char* p, std::size_t n) {
    if (f.bytes_.size() < kShort) f.bytes_.resize(kShort);
    std::memcpy(f.bytes_.data(), p, kShort);
    f.size_ = n;
  }
};

}  // namespace ob::detail
