// The places of the fields of recent event-record shapes, kept by each reader
// for its whole-record reads, and the fixed-size copy of a short text field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reader/export_reader.h"

namespace ob::detail {

// Where the fields of a record's line stand, as its byte masks give them.
// The same masks give the same places, and the lines of an export repeat a
// few shapes over and over, so the places of recent ones are looked up
// rather than worked out again. The entry depends on the masks alone, never
// on the buffer, so it cannot go stale.
struct LineShape {
  std::uint64_t text = 0, more = 0;  // the masks of the fields' bytes
  int stop = -1;                     // where the split ends
  bool plain = false;                // five fields and the start of a sixth in the first window
  bool oneMore = false;              // exactly one field after the fifth
  bool images = false;               // exactly two fields after the fifth
  std::uint8_t at[5] = {}, length[5] = {};
  std::uint8_t last = 0, lastLength = 0;  // the sixth field
  std::uint8_t imageLength = 0;           // the sixth field when two follow the fifth
  std::uint8_t name = 0, nameLength = 0;  // the seventh, from the sixth
};

struct ShapeCache {
  LineShape slot[8];
};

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
