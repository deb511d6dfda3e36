// The study's summary files go to the disk on a thread of their own. A
// worker hands over its finished recordings' files and goes on parsing; the
// flusher puts whatever has gathered on the disk with one flush of the file
// system, then names the files. Parsing and the disk's writing overlap, and
// the number of flushes stays small however many recordings there are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "io/commit_group.h"

namespace ob::study {

/// Flushes handed-over groups in the background, a batch at a time.
class FlushBehind {
 public:
  /// `failed(tag, error)` is called, on the flusher's thread, for each
  /// recording (by its tag) whose files could not be put under their names.
  /// At most about `maxWaiting` files wait for a flush (each holds two descriptors).
  explicit FlushBehind(std::function<void(std::size_t, const Error&)> failed,
                       std::size_t maxWaiting = kMaxWaiting);
  /// Files waiting at most by default: each holds descriptors, and a disk
  /// slower than the parsing must slow the workers, not exhaust them.
  static constexpr std::size_t kMaxWaiting = 240;
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;
  /// Flushes what is still waiting, then stops the thread.
  ~FlushBehind();

  /// Takes every file waiting in `group`; flushed once `batch` files gather or at finish().
  void hand(CommitGroup& group);
  /// Flushes everything handed so far and waits until it is done.
  void finish();

 private:
  void run();

  std::function<void(std::size_t, const Error&)> failed_;
  std::size_t maxWaiting_;
  std::size_t batch_;
  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable done_;
  CommitGroup waiting_{CommitGroup::Holder{}};  // the files handed and not yet taken for a flush
  std::size_t handed_ = 0;
  std::size_t flushed_ = 0;
  bool finishing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ob::study
