// A file read in chunks, the next few read by a background thread while the
// caller parses the current one (see BufferRing).
//
// The first megabyte is read in the caller's thread: a short file (a
// recording of an hour) is over before a thread, its hand-overs and its
// memory would pay for themselves. So is all of a file whose reads could
// block for long (a pipe or terminal), so that giving up early never waits
// on a writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "io/buffer_ring.h"

namespace ob {

class ReadAhead {
 public:
  // Small enough that a short export touches few pages (a page fault costs
  // more than a read call on virtual machines), large enough that the
  // hand-overs of a long one cost nothing that matters. Each chunk is
  // allocated alone (the first within this object), small enough to come
  // from the heap rather than fresh pages of its own, so that the next
  // file's chunks reuse this one's memory.
  static constexpr std::size_t kChunkSize = std::size_t{1} << 16;
  // One chunk being parsed, the others read ahead. 512 KiB in all.
  static constexpr std::size_t kSlots = 8;
  // Chunks read in the caller's thread before the thread takes over.
  static constexpr int kReadHereFirst = 16;

  // Bytes before each chunk that are the caller's to write: room to carry
  // the unread end of one chunk in front of the next.
  static constexpr std::size_t kCarry = 256;

  struct Chunk {
    char* data = nullptr;  // a NUL byte follows the last one; kCarry bytes of room before
    std::size_t size = 0;  // 0: the end of the file, or a failed read
    int error = 0;         // errno of a failed read
    std::size_t slot = 0;  // where it lies in the ring, below kSlots
    bool hooked = false;   // the hook ran on it
  };

  /// Work on a chunk just read, done by the reading thread: its slot, bytes and size (a NUL
  /// follows them).
  using Hook = std::function<void(std::size_t slot, const char* data, std::size_t size)>;
  /// Has the reading thread run `hook` on the chunks it reads, except where the caller waits
  /// for the chunk (it then has nothing else to do). Only before the first next().
  void onEachChunk(Hook hook) { hook_ = std::move(hook); }

  // Takes over `fd` and closes it in the end. Reads from its offset at the
  // time on, with pread, leaving that offset alone (a pipe: with read).
  // `mayReadAhead`: whether a read of it returns promptly (a regular
  // file), so that the thread may run.
  ReadAhead(int fd, bool mayReadAhead);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops and joins the thread wherever the file was left.
  ~ReadAhead();

  // Gives back the chunk returned before and returns the next one. Once the
  // end or a failed read has been returned, returns it again. The chunk
  // given back keeps its bytes when the next one is the end or an error.
  Chunk next();
  // The bytes of all chunks returned so far.
  std::uint64_t bytesHanded() const { return bytesHanded_; }

 private:
  bool readInto(std::size_t slot);
  Chunk readHere();
  Chunk view(std::size_t slot) const;

  int fd_;
  bool mayReadAhead_;
  std::int64_t offset_;  // where the next read starts; -1 where the file has no offsets
  bool finished_ = false;  // the end or an error handed out
  Chunk last_;
  int fullReadsHere_ = 0;
  std::uint64_t bytesHanded_ = 0;
  std::array<Chunk, kSlots> slots_;
  Hook hook_;
  BufferRing ring_;

  // The first slot's memory, within the object: one allocation for a short
  // file, as large as a chunk, which the next file's reader then reuses
  // rather than fault in fresh pages.
  char first_[kCarry + kChunkSize + 1];
};

}  // namespace ob
