// A growing sequence kept in large fixed-size blocks: no element is ever
// moved or copied as it grows, and a block is one allocation, where a deque
// makes one for every few elements.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ob::tables::detail {

/// Elements in blocks of `kBlock`, appended at the end and reached by index.
template <class T, std::size_t kBlock = 4096>
class Chunked {
 public:
  void push_back(const T& v) {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    blocks_.back()[size_ % kBlock] = v;
    ++size_;
  }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace ob::tables::detail
