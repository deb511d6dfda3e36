// A file read in chunks, the next few read by a background thread while the
// caller parses the current one: the kernel's copying of the bytes then runs
// on another core than the parsing.
//
// The first megabyte is read in the caller's thread: a short file (a
// recording of an hour) is over before a thread, its hand-overs and its
// memory would pay for themselves. So is all of a file whose reads could
// block for long (a pipe or terminal), so that giving up early never waits
// on a writer.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace ob {
namespace fixrun {
struct ChunkLines;
}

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
    std::size_t size = 0;        // 0: the end of the file, or a failed read
    int error = 0;               // errno of a failed read
    const fixrun::ChunkLines* lines = nullptr;  // its lines, when the thread classified them
  };

  // Has the thread classify the lines of each chunk it reads as fixation
  // lines, with `classify` and `margin` (see fixrun::Kernel). Only before
  // the first next().
  using Classify = void (*)(const char* data, std::size_t size, std::size_t margin, fixrun::ChunkLines& out);
  void classifyLines(Classify classify, std::size_t margin);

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
  struct Slot {
    char* data = nullptr;
    std::size_t size = 0;
    int error = 0;
  };

  Chunk readHere();
  Chunk nextFromThread();
  void startThread();
  void produce();
  Chunk view(std::size_t slot) const;

  int fd_;
  bool mayReadAhead_;
  std::int64_t offset_;  // where the next read starts; -1 where the file has no offsets
  bool threaded_ = false;
  bool finished_ = false;  // the end or an error handed out
  Chunk last_;
  int fullReadsHere_ = 0;
  std::uint64_t handed_ = 0;  // chunks handed out from the ring (the caller's alone)
  std::uint64_t bytesHanded_ = 0;
  std::array<Slot, kSlots> slots_;
  std::array<std::unique_ptr<char[]>, kSlots - 1> more_;  // once the thread runs
  Classify classify_ = nullptr;
  std::size_t margin_ = 0;
  // One per slot (32 KiB each), once the thread runs and classifies.
  std::unique_ptr<fixrun::ChunkLines[]> lines_;

  std::mutex mutex_;
  std::condition_variable filledCv_;
  std::condition_variable freedCv_;
  // Guarded by mutex_ (filled_ is written by the thread alone).
  std::uint64_t filled_ = 0;    // chunks read into their slots
  std::uint64_t released_ = 0;  // chunks given back, their slots free again
  bool callerWaiting_ = false;
  bool threadWaiting_ = false;
  bool stop_ = false;
  std::thread thread_;

  // The first slot's memory, within the object: one allocation for a short
  // file, as large as a chunk, which the next file's reader then reuses
  // rather than fault in fresh pages.
  char first_[kCarry + kChunkSize + 1];
};

}  // namespace ob
