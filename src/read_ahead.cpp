#include "read_ahead.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cpu_affinity.h"
#include "plain.h"
#include "reader/kernels/fixation_run.h"

namespace ob {
namespace {

// Once every slot is full the thread sleeps until half of them are free
// again: each wake-up then reads several chunks, and the caller, who pays for
// waking it, does so once in that many chunks.
constexpr std::uint64_t kWakeWhenFree = ReadAhead::kSlots / 2;

// One read of up to a chunk, retried when a signal interrupts it, and a NUL
// after the bytes read. The end of the file writes nothing, so that a chunk
// read before into the same memory keeps its bytes. At `offset` and past
// what is read, where the file has offsets (-1: a pipe).
void readChunk(int fd, std::int64_t& offset, char* data, std::size_t& size, int& error) {
  ssize_t n;
  do {
    n = offset < 0 ? ::read(fd, data, ReadAhead::kChunkSize)
                   : ::pread(fd, data, ReadAhead::kChunkSize, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n > 0 && offset >= 0) offset += n;
  error = n < 0 ? errno : 0;
  size = n < 0 ? 0 : static_cast<std::size_t>(n);
  if (size > 0) data[size] = '\0';
}

}  // namespace

// first_ is left as it is: only what read() writes there is ever looked at.
// The plain reference path reads every chunk here, in turn with the parsing.
// A file with offsets is read at an offset of this reading's own, so that
// several readings may share one open file.
ReadAhead::ReadAhead(int fd, bool mayReadAhead)
    : fd_(fd), mayReadAhead_(mayReadAhead && !plainMode()), offset_(::lseek(fd, 0, SEEK_CUR)) {
  slots_[0].data = first_ + kCarry;
}

ReadAhead::~ReadAhead() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    freedCv_.notify_one();
    thread_.join();
  }
  ::close(fd_);
}

void ReadAhead::classifyLines(Classify classify, std::size_t margin) {
  classify_ = classify;
  margin_ = margin;
}

ReadAhead::Chunk ReadAhead::view(std::size_t slot) const {
  const Slot& s = slots_[slot];
  return {s.data, s.size, s.error, lines_ ? &lines_[slot] : nullptr};
}

ReadAhead::Chunk ReadAhead::next() {
  if (finished_) return last_;
  const Chunk c = threaded_ ? nextFromThread() : readHere();
  bytesHanded_ += c.size;
  if (c.size == 0) {
    finished_ = true;
    last_ = c;
  }
  return c;
}

// Into the first slot, again and again; the chunk read before is given back
// by then.
ReadAhead::Chunk ReadAhead::readHere() {
  Slot& s = slots_[0];
  readChunk(fd_, offset_, s.data, s.size, s.error);
  if (mayReadAhead_ && s.size == kChunkSize && ++fullReadsHere_ == kReadHereFirst && mayRunBeside()) {
    startThread();
  }
  return view(0);
}

void ReadAhead::startThread() {
  for (std::size_t i = 1; i < kSlots; ++i) {
    more_[i - 1] = std::make_unique_for_overwrite<char[]>(kCarry + kChunkSize + 1);
    slots_[i].data = more_[i - 1].get() + kCarry;
  }
  if (classify_ != nullptr) {
    lines_ = std::make_unique_for_overwrite<fixrun::ChunkLines[]>(kSlots);
    for (std::size_t i = 0; i < kSlots; ++i) lines_[i].count = 0;
  }
  // The chunk just read, in the first slot, is the ring's first.
  filled_ = 1;
  handed_ = 1;
  try {
    thread_ = std::thread(&ReadAhead::produce, this);
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the rest is read here too.
  }
}

ReadAhead::Chunk ReadAhead::nextFromThread() {
  std::unique_lock lock(mutex_);
  released_ = handed_;
  bool wake = false;
  if (threadWaiting_ && released_ + kSlots - filled_ >= kWakeWhenFree) {
    threadWaiting_ = false;
    wake = true;
  }
  if (filled_ > handed_) {
    // The usual case, the thread being ahead. The chunk is ours until it is
    // given back, so it may be looked at unlocked.
    lock.unlock();
    if (wake) freedCv_.notify_one();
    return view(handed_++ % kSlots);
  }
  if (wake) freedCv_.notify_one();
  while (filled_ <= handed_) {
    callerWaiting_ = true;
    filledCv_.wait(lock);
  }
  return view(handed_++ % kSlots);
}

// The thread: reads chunk after chunk into the free slots until the end of
// the file, a failed read or the owner's stop.
void ReadAhead::produce() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (filled_ == released_ + kSlots) {
      threadWaiting_ = true;
      freedCv_.wait(lock, [this] { return stop_ || !threadWaiting_; });
    }
    if (stop_) return;
    const std::size_t slot = filled_ % kSlots;
    Slot& s = slots_[slot];
    lock.unlock();
    readChunk(fd_, offset_, s.data, s.size, s.error);
    if (lines_) {
      // Classified here, where the bytes just arrived, rather than on the
      // parsing core; but not when the caller has nothing else to parse
      // and would wait for it: it then classifies as it goes, and the two
      // share the work.
      lock.lock();
      const bool callerShort = callerWaiting_ || filled_ == released_ + 1;
      lock.unlock();
      if (callerShort) {
        lines_[slot].count = 0;
      } else {
        classify_(s.data, s.size, margin_, lines_[slot]);
      }
    }
    const bool last = s.size == 0;
    lock.lock();
    ++filled_;
    const bool wake = callerWaiting_;
    callerWaiting_ = false;
    lock.unlock();
    if (wake) filledCv_.notify_one();
    if (last) return;
    lock.lock();
  }
}

}  // namespace ob
