#include "io/read_ahead.h"

#include <unistd.h>

#include <cerrno>

namespace ob {
namespace {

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
// A file with offsets is read at an offset of this reading's own, so that
// several readings may share one open file.
ReadAhead::ReadAhead(int fd, bool mayReadAhead)
    : fd_(fd),
      mayReadAhead_(mayReadAhead),
      offset_(::lseek(fd, 0, SEEK_CUR)),
      ring_(BufferRing::Filler::thread, kSlots, kCarry + kChunkSize + 1, first_) {
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i].slot = i;
}

ReadAhead::~ReadAhead() {
  ring_.stop();
  ::close(fd_);
}

ReadAhead::Chunk ReadAhead::view(std::size_t slot) const {
  Chunk c = slots_[slot];
  c.data = ring_.buffer(slot) + kCarry;
  return c;
}

ReadAhead::Chunk ReadAhead::next() {
  if (finished_) return last_;
  const Chunk c = ring_.running() ? view(ring_.passOn()) : readHere();
  bytesHanded_ += c.size;
  if (c.size == 0) {
    finished_ = true;
    last_ = c;
  }
  return c;
}

// Into the first slot, again and again; the chunk read before is given back
// by then. The thread takes over after the first full chunks, from the one
// after the chunk just read, which is the ring's first.
ReadAhead::Chunk ReadAhead::readHere() {
  Chunk& s = slots_[0];
  readChunk(fd_, offset_, ring_.buffer(0) + kCarry, s.size, s.error);
  if (mayReadAhead_ && s.size == kChunkSize && ++fullReadsHere_ == kReadHereFirst) {
    ring_.start([this](std::size_t slot) { return readInto(slot); });
  }
  return view(0);
}

// The thread's work: a chunk into `slot`, and the hook run on it, where the
// bytes just arrived rather than on the parsing core; but not when the
// caller has nothing else to parse and would wait for it: it then does the
// work itself as it goes, and the two share it. False after the end or a
// failed read.
bool ReadAhead::readInto(std::size_t slot) {
  Chunk& s = slots_[slot];
  char* const data = ring_.buffer(slot) + kCarry;
  readChunk(fd_, offset_, data, s.size, s.error);
  s.hooked = hook_ && s.size > 0 && !ring_.callerShort();
  if (s.hooked) hook_(slot, data, s.size);
  return s.size > 0;
}

}  // namespace ob
