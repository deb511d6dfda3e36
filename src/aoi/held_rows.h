// Table rows held in memory until a field of theirs known only later can be
// set: the text sits in large blocks, so that growing never moves or copies
// what is held, and a row never spans two blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace ob::aoi::detail {

/// Rows of text, each ended by '\n', kept in blocks; a Place stays valid as they grow.
class HeldRows {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  /// Where a row begins.
  struct Place {
    std::size_t block = 0;
    std::size_t at = 0;
  };

  /// Where the next row will begin.
  Place end() const { return blocks_.empty() ? Place{} : Place{blocks_.size() - 1, blocks_.back().used}; }

  /// Room for a row of at most `n` bytes at the returned cursor; advance() past what was written.
  char* room(std::size_t n) {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
      const std::size_t size = std::max(n, kBlock);
      blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    return blocks_.back().data.get() + blocks_.back().used;
  }
  void advance(const char* end) { blocks_.back().used = static_cast<std::size_t>(end - blocks_.back().data.get()); }

  /// Sets the last byte before the newline of each of the `rows` rows from `from` to `c`.
  void setLast(Place from, std::size_t rows, char c) {
    for (Place p = from; rows > 0;) {
      Block& b = blocks_[p.block];
      if (p.at == b.used) {
        p = {p.block + 1, 0};
        continue;
      }
      char* newline = static_cast<char*>(std::memchr(b.data.get() + p.at, '\n', b.used - p.at));
      newline[-1] = c;
      p.at = static_cast<std::size_t>(newline + 1 - b.data.get());
      --rows;
    }
  }

  /// Hands every held byte, in order, to `put` (a block at a time), then lets them go.
  template <class Put>
  void drain(Put&& put) {
    for (Block& b : blocks_) {
      put(std::string_view(b.data.get(), b.used));
      b.data.reset();
    }
    blocks_.clear();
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
