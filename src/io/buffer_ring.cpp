#include "io/buffer_ring.h"

#include <cassert>
#include <system_error>

#include "io/cpu_affinity.h"
#include "run/plain.h"

namespace ob {

// The plain reference path does every buffer in the caller's thread, in
// turn with the parsing or formatting.
BufferRing::BufferRing(Filler filler, std::size_t count, std::size_t bytes, char* first)
    : filler_(filler), count_(count), bytes_(bytes), mayStart_(!plainMode()) {
  assert(count >= 2 && count <= kMaxBuffers);
  buffers_[0] = first;
}

bool BufferRing::start(Work work) {
  if (!mayStart_ || running() || !mayRunBeside()) return false;
  for (std::size_t i = 1; i < count_; ++i) {
    more_[i] = std::make_unique_for_overwrite<char[]>(bytes_);
    buffers_[i] = more_[i].get();
  }
  // The caller holds the first buffer; where the thread fills, the caller
  // filled that one itself.
  filled_ = filler_ == Filler::thread ? 1 : 0;
  emptied_ = 0;
  work_ = std::move(work);
  try {
    thread_ = std::thread(&BufferRing::run, this);
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the caller goes on alone
  }
  return true;
}

std::uint64_t BufferRing::threadHas() const {
  return filler_ == Filler::thread ? count_ - (filled_ - emptied_) : filled_ - emptied_;
}

std::uint64_t BufferRing::callerHas() const {
  return filler_ == Filler::caller ? count_ - (filled_ - emptied_) : filled_ - emptied_;
}

bool BufferRing::callerShort() {
  std::lock_guard lock(mutex_);
  return callerWaiting_ || callerHas() <= 1;
}

// The thread sleeps once it has nothing to do and is woken when half of the
// ring is its again: the caller, who pays for waking it, does so once in
// that many buffers.
std::size_t BufferRing::passOn() {
  std::unique_lock lock(mutex_);
  std::uint64_t& mine = filler_ == Filler::caller ? filled_ : emptied_;
  ++mine;
  const bool wake = threadWaiting_ && threadHas() >= count_ / 2;
  if (wake) threadWaiting_ = false;
  if (callerHas() > 0) {
    // The usual case, the thread keeping up. The buffer is the caller's
    // until it is handed on, so it may be used unlocked.
    const std::size_t next = mine % count_;
    lock.unlock();
    if (wake) threadCv_.notify_one();
    return next;
  }
  if (wake) threadCv_.notify_one();
  do {
    callerWaiting_ = true;
    callerCv_.wait(lock);
  } while (callerHas() == 0);
  return mine % count_;
}

void BufferRing::finish() {
  {
    std::lock_guard lock(mutex_);
    ++filled_;
    draining_ = true;
    threadWaiting_ = false;
  }
  threadCv_.notify_one();
  thread_.join();
}

void BufferRing::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  threadCv_.notify_one();
  thread_.join();
}

// The thread: works on the buffers in order as they become its own, until
// its work says it was the last, everything handed over is done after
// finish(), or stop().
void BufferRing::run() {
  std::uint64_t& mine = filler_ == Filler::thread ? filled_ : emptied_;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (threadHas() == 0) {
      if (draining_) return;
      threadWaiting_ = true;
      threadCv_.wait(lock, [this] { return stop_ || !threadWaiting_; });
      continue;
    }
    const std::size_t i = mine % count_;
    lock.unlock();
    const bool more = work_(i);
    lock.lock();
    ++mine;
    if (callerWaiting_) {
      callerWaiting_ = false;
      lock.unlock();
      callerCv_.notify_one();
      lock.lock();
    }
    if (!more) return;
  }
}

}  // namespace ob
