#include "write_behind.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cpu_affinity.h"
#include "plain.h"

namespace ob {
namespace {

// The thread sleeps once it has written all that was queued and is woken
// when half of the buffers are queued again: the caller, who pays for waking
// it, does so once in that many buffers.
constexpr std::uint64_t kWakeWhenQueued = WriteBehind::kBuffers / 2;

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
// The plain reference path writes every buffer here, in turn with the formatting.
WriteBehind::WriteBehind(int fd) : fd_(fd), mayWriteBehind_(!plainMode()) { buffers_[0] = first_; }

void WriteBehind::startThread() {
  for (std::size_t i = 1; i < kBuffers; ++i) {
    more_[i - 1] = std::make_unique_for_overwrite<char[]>(kCapacity);
    buffers_[i] = more_[i - 1].get();
  }
  try {
    thread_ = std::thread(&WriteBehind::consume, this);
  } catch (const std::system_error&) {
    // No thread to be had: the rest is written here too.
  }
}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  queuedCv_.notify_one();
  thread_.join();
}

WriteBehind::Handed WriteBehind::queue(std::size_t size) {
  if (!thread_.joinable()) {
    if (error_ == 0) error_ = writeAll(fd_, buffers_[0], size);
    if (error_ == 0 && ++writtenHere_ == kWriteHereFirst && mayWriteBehind_ && mayRunBeside()) startThread();
    return {buffers_[0], error_};
  }
  std::unique_lock lock(mutex_);
  sizes_[queued_ % kBuffers] = size;
  ++queued_;
  const bool wake = writerWaiting_ && queued_ - written_ >= kWakeWhenQueued;
  if (wake) writerWaiting_ = false;
  // The next buffer is free once the one queued kBuffers before it is out.
  if (queued_ - written_ < kBuffers) {
    const Handed h{buffers_[queued_ % kBuffers], error_};
    lock.unlock();
    if (wake) queuedCv_.notify_one();
    return h;
  }
  if (wake) queuedCv_.notify_one();
  while (queued_ - written_ >= kBuffers) {
    ownerWaiting_ = true;
    writtenCv_.wait(lock);
  }
  return {buffers_[queued_ % kBuffers], error_};
}

int WriteBehind::finish(std::size_t size) {
  if (!thread_.joinable()) {
    if (error_ == 0) error_ = writeAll(fd_, buffers_[0], size);
    return error_;
  }
  {
    std::lock_guard lock(mutex_);
    sizes_[queued_ % kBuffers] = size;
    ++queued_;
    draining_ = true;
    writerWaiting_ = false;
  }
  queuedCv_.notify_one();
  thread_.join();
  return error_;
}

// The thread: writes the queued buffers in order until told to end.
void WriteBehind::consume() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (written_ == queued_) {
      if (draining_) return;
      writerWaiting_ = true;
      queuedCv_.wait(lock, [this] { return stop_ || !writerWaiting_; });
      continue;
    }
    const char* data = buffers_[written_ % kBuffers];
    const std::size_t size = sizes_[written_ % kBuffers];
    const bool failed = error_ != 0;
    lock.unlock();
    const int err = failed ? 0 : writeAll(fd_, data, size);
    lock.lock();
    if (err != 0) error_ = err;
    ++written_;
    if (ownerWaiting_) {
      ownerWaiting_ = false;
      lock.unlock();
      writtenCv_.notify_one();
      lock.lock();
    }
  }
}

}  // namespace ob
