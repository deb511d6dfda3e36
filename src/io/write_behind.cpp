#include "io/write_behind.h"

#include <unistd.h>

#include <cerrno>

namespace ob {
namespace {

// Writes all `size` bytes, again after a signal or a short write. Returns
// the errno of a failed write, 0 when all went out.
int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// first_ is left as it is: only what the caller writes there is ever read.
WriteBehind::WriteBehind(int fd) : fd_(fd), ring_(BufferRing::Filler::caller, kBuffers, kCapacity, first_) {}

// The bytes queued in `buffer`, unless a write failed before: the file is
// given up then. Done by the thread, or here before it runs.
bool WriteBehind::writeOut(std::size_t buffer) {
  if (error_.load(std::memory_order_relaxed) == 0) {
    const int err = writeAll(fd_, ring_.buffer(buffer), sizes_[buffer]);
    if (err != 0) error_.store(err, std::memory_order_relaxed);
  }
  return true;
}

WriteBehind::Handed WriteBehind::queue(std::size_t size) {
  sizes_[filling_] = size;
  if (!ring_.running()) {
    writeOut(0);
    if (error_ == 0 && ++writtenHere_ == kWriteHereFirst) {
      ring_.start([this](std::size_t buffer) { return writeOut(buffer); });
    }
    return {ring_.buffer(0), error_};
  }
  filling_ = ring_.passOn();
  return {ring_.buffer(filling_), error_};
}

int WriteBehind::finish(std::size_t size) {
  sizes_[filling_] = size;
  if (!ring_.running()) {
    writeOut(0);
  } else {
    ring_.finish();
  }
  return error_;
}

}  // namespace ob

