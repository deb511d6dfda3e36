// Rows handed in batches from the parsing thread to one consumer, which
// formats them (and feeds the sinks that may listen beside the parsing) on
// a thread of its own, so that both cores work. The batches go through a
// BufferRing: a few of them at most, whatever the rows' number.
//
// The first batches are consumed in the caller's thread, in turn with the
// parsing: a short table is done before a thread would pay for itself. On
// the plain path, on one CPU or where no thread can be had, every batch is
// consumed so. The consumer sees the same rows in the same order either
// way, so the bytes it writes do not depend on which thread it ran on.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>

#include "io/buffer_ring.h"

namespace ob::tables::detail {

/// Batches of `T` passed in order to one consumer, beside the caller once there are many.
template <class T>
class HandOff {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t kBatch = 4096;
  static constexpr std::size_t kBatches = 4;
  /// Batches consumed in the caller's thread before the thread starts.
  static constexpr int kHereFirst = 8;
  using Consume = std::function<void(std::span<const T>)>;

  explicit HandOff(Consume consume)
      : consume_(std::move(consume)),
        first_(std::make_unique_for_overwrite<char[]>(kBytes)),
        ring_(BufferRing::Filler::caller, kBatches, kBytes, first_.get()),
        batch_(slot(0)) {}
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;
  /// Stops the thread; rows not yet consumed are dropped (the run is given up).
  ~HandOff() { ring_.stop(); }

  /// The next row's place in the batch being filled.
  T& next() {
    if (count_ == kBatch) handOver();
    return batch_[count_++];
  }
  /// Consumes every row handed so far and ends the thread; throws what the consumer threw.
  void finish() {
    if (ring_.running()) {
      sizes_[filling_] = count_;
      ring_.finish();
      rethrow();
    } else {
      consume_(std::span<const T>(batch_, count_));
    }
    count_ = 0;
  }
  /// Ends the thread now, as the destructor does.
  void stop() { ring_.stop(); }

 private:
  static constexpr std::size_t kBytes = kBatch * sizeof(T);

  T* slot(std::size_t i) const { return reinterpret_cast<T*>(ring_.buffer(i)); }

  void handOver() {
    if (!ring_.running()) {
      if (here_ < kHereFirst || !ring_.start([this](std::size_t i) { return work(i); })) {
        ++here_;
        consume_(std::span<const T>(batch_, count_));
        count_ = 0;
        return;
      }
    }
    sizes_[filling_] = count_;
    filling_ = ring_.passOn();
    rethrow();
    batch_ = slot(filling_);
    count_ = 0;
  }

  // The thread's work on one batch. After a failure the rest is skipped
  // (the caller throws it at its next hand-over), but still handed back so
  // that the caller never waits for a thread that stopped.
  bool work(std::size_t i) {
    if (failed_.load(std::memory_order_acquire)) return true;
    try {
      consume_(std::span<const T>(slot(i), sizes_[i]));
    } catch (...) {
      error_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
    }
    return true;
  }

  void rethrow() {
    if (!failed_.load(std::memory_order_acquire)) return;
    ring_.stop();
    std::rethrow_exception(error_);
  }

  Consume consume_;
  std::unique_ptr<char[]> first_;
  BufferRing ring_;
  T* batch_;
  std::size_t count_ = 0;
  std::size_t filling_ = 0;
  int here_ = 0;
  std::size_t sizes_[kBatches] = {};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;  // set before failed_, read after it
};

}  // namespace ob::tables::detail
