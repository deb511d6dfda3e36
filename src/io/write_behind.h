// Writing a file on a background thread: the caller fills one buffer while
// the thread writes out those filled before (see BufferRing).
//
// The first megabyte is written in the caller's thread: a short file is
// done before a thread, its hand-overs and its memory would pay for
// themselves.
//
// Compressed output (gzip) makes every buffer one gzip member, compressed
// by the thread as it writes; while the thread is behind, the caller
// compresses the buffer it hands over itself, so that both cores compress
// and neither waits. Which thread compresses a buffer changes no byte.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/buffer_ring.h"
#include "io/gzip_output.h"

namespace ob {

class WriteBehind {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;
  // One being filled, the others queued or being written.
  static constexpr std::size_t kBuffers = 8;
  // Buffers written in the caller's thread before the thread takes over.
  static constexpr int kWriteHereFirst = 16;

  // Writes to `fd`, which stays the caller's and must stay open until this
  // is destroyed, from buffers of kCapacity bytes.
  explicit WriteBehind(int fd, bool gzip = false);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Stops the thread; what was queued but not yet written is dropped.
  ~WriteBehind() { ring_.stop(); }

  // The buffer to fill first.
  char* first() { return first_; }

  struct Handed {
    char* buffer;  // the next one to fill, empty
    int error;     // errno of a failed write so far, 0 when none failed
  };
  // Queues the first `size` bytes of the buffer being filled and hands out
  // the next one, waiting while all are queued. After a failed write, what
  // is queued is dropped: the file is given up anyway.
  Handed queue(std::size_t size);
  // Queues the first `size` bytes of the buffer being filled, waits until
  // everything is written and ends the thread. Returns the errno of the
  // first failed write, 0 when all went out.
  int finish(std::size_t size);
  /// Bytes written to the file so far (compressed ones where compressing).
  std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }

 private:
  bool writeOut(std::size_t buffer);
  void compressHere(std::size_t buffer);

  int fd_;
  int writtenHere_ = 0;
  std::size_t filling_ = 0;  // the buffer the caller fills
  std::array<std::size_t, kBuffers> sizes_{};
  std::atomic<int> error_{0};  // set by whichever thread writes
  std::atomic<std::uint64_t> written_{0};
  // The writer's compressor (the caller's thread until the thread starts),
  // and the caller's own for the buffers it compresses itself.
  std::unique_ptr<GzipMembers> gzip_;
  std::unique_ptr<GzipMembers> callerGzip_;
  std::array<bool, kBuffers> compressed_{};  // the buffer holds a member already
  BufferRing ring_;

  // The first buffer, within the object: one allocation for a short file,
  // which the next file's writer then reuses rather than fault in fresh
  // pages.
  char first_[kCapacity];
};

}  // namespace ob
