// Table rows held in memory until what they lack is known, then read back
// once, in order: the text sits in large blocks, so that growing never
// moves or copies what is held, and a row never spans two blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace ob::aoi::detail {

/// Rows of text, each ended by '\n', kept in blocks and read back in order.
class HeldRows {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  /// Where a row begins, for reading them back.
  struct Place {
    std::size_t block = 0;
    std::size_t at = 0;
  };

  /// Room for a row of at most `n` bytes at the returned cursor; advance() past what was written.
  char* room(std::size_t n) {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
      const std::size_t size = std::max(n, kBlock);
      blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    return blocks_.back().data.get() + blocks_.back().used;
  }
  void advance(const char* end) { blocks_.back().used = static_cast<std::size_t>(end - blocks_.back().data.get()); }

  /// Reads the rows back in order, once: the row at `at` with its newline,
  /// `at` moved past it; a block read to its end is let go. Only as many rows as were held.
  std::string_view next(Place& at) {
    while (at.at == blocks_[at.block].used) {
      blocks_[at.block].data.reset();
      at = {at.block + 1, 0};
    }
    const Block& b = blocks_[at.block];
    const char* from = b.data.get() + at.at;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', b.used - at.at));
    at.at = static_cast<std::size_t>(newline + 1 - b.data.get());
    return {from, static_cast<std::size_t>(newline + 1 - from)};
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
};

}  // namespace ob::aoi::detail
