// A ring of buffers passed in turn between the caller and one helper thread,
// so that the kernel's copying of bytes runs on another core than the
// caller's parsing or formatting. The thread either fills the buffers for
// the caller (reading ahead) or empties those the caller filled (writing
// behind); the ring only moves buffers, what is done with them is its
// owner's (see ReadAhead, WriteBehind).
//
// The owner does the first buffers alone, in its own first buffer, and
// starts the thread only once a file proves long: a short one is over
// before a thread, its hand-overs and its memory would pay for themselves.
// No thread starts on the plain reference path, nor where it could not run
// beside the caller (see mayRunBeside).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ob {

/// Buffers handed in order between the caller and one helper thread.
class BufferRing {
 public:
  /// Who fills each buffer first: the thread (reading ahead) or the caller (writing behind).
  enum class Filler { thread, caller };
  static constexpr std::size_t kMaxBuffers = 8;
  /// The thread's work on one buffer; false when it was the last (the thread then ends).
  using Work = std::function<bool(std::size_t buffer)>;

  /// `count` buffers (2 to kMaxBuffers) of `bytes` bytes, the first of them `first` (the
  /// owner's); the others are allocated when the thread starts.
  BufferRing(Filler filler, std::size_t count, std::size_t bytes, char* first);
  BufferRing(const BufferRing&) = delete;
  BufferRing& operator=(const BufferRing&) = delete;
  /// Stops the thread, as stop() does.
  ~BufferRing() { stop(); }

  /// Buffer `i`'s memory (the others only once the thread started).
  char* buffer(std::size_t i) const { return buffers_[i]; }
  /// Whether the thread runs (or ran): the buffers then go through passOn().
  bool running() const { return thread_.joinable(); }

  /// Starts the thread with `work`; the caller holds buffer 0 (already filled where the thread
  /// fills). False, and no thread, on the plain path, on a single CPU or when none can be had.
  bool start(Work work);
  /// Hands the buffer the caller holds to the thread and returns the next one, once it is the
  /// caller's (filled for it, or free to fill).
  std::size_t passOn();
  /// Where the caller fills: hands over the buffer it holds, waits until the thread has done
  /// all it was handed, and ends it.
  void finish();
  /// Ends the thread now, leaving what it was not yet handed or had not done; joins it.
  void stop();

  /// For the thread's work: whether the caller is waiting for it or will be once done with
  /// the buffer it holds.
  bool callerShort();

 private:
  // Buffers that are the thread's to work on, and the caller's to take.
  std::uint64_t threadHas() const;
  std::uint64_t callerHas() const;
  void run();

  Filler filler_;
  std::size_t count_;
  std::size_t bytes_;
  bool mayStart_;
  std::array<char*, kMaxBuffers> buffers_{};
  std::array<std::unique_ptr<char[]>, kMaxBuffers> more_;
  Work work_;

  std::mutex mutex_;
  std::condition_variable threadCv_;
  std::condition_variable callerCv_;
  // Guarded by mutex_: buffers handed on by the one who fills them, and
  // handed back by the one who empties them.
  std::uint64_t filled_ = 0;
  std::uint64_t emptied_ = 0;
  bool threadWaiting_ = false;
  bool callerWaiting_ = false;
  bool draining_ = false;  // do what was handed over, then end
  bool stop_ = false;      // end now
  std::thread thread_;
};

}  // namespace ob
