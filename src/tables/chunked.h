// A growing sequence kept in blocks, each twice as large as the one before:
// no element is ever moved or copied as it grows, and there are a few dozen
// allocations at most. The large blocks ask for huge pages, so that filling
// them takes a page fault per 2 MiB rather than per 4 KiB (a long recording
// has hundreds of thousands of trials); a short one stays in the first,
// small block.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "io/huge_pages.h"

namespace ob::tables::detail {

/// Elements in blocks of `kFirst`, 2 `kFirst`, 4 `kFirst`..., appended at the end and reached by index.
/// A block is raw memory until its elements are appended: constructing them
/// all up front would touch every page before the huge pages are asked for.
template <class T, std::size_t kFirst = 4096>
class Chunked {
  static_assert(std::has_single_bit(kFirst));
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  void push_back(const T& v) {
    if (size_ == capacity_) grow();
    std::construct_at(at(size_), v);
    ++size_;
  }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return *at(i); }
  const T& operator[](std::size_t i) const { return *at(i); }

 private:
  // Block b holds the elements from kFirst (2^b - 1) on.
  static std::size_t block(std::size_t i) { return static_cast<std::size_t>(std::bit_width(i / kFirst + 1)) - 1; }
  static std::size_t start(std::size_t b) { return kFirst * ((std::size_t{1} << b) - 1); }

  T* at(std::size_t i) const {
    const std::size_t b = block(i);
    return std::launder(reinterpret_cast<T*>(blocks_[b].get())) + (i - start(b));
  }

  void grow() {
    const std::size_t bytes = (kFirst << blocks_.size()) * sizeof(T);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    preferHugePages(blocks_.back().get(), bytes);
    capacity_ += kFirst << (blocks_.size() - 1);
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ob::tables::detail
