#include "study/flush_behind.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ob::study {
namespace {
// Files gathered before a flush: enough that a study of thousands of
// recordings pays for few flushes, few enough that the disk starts early.
// A quarter of those allowed to wait, so that a batch is always reached.
constexpr std::size_t kBatchFiles = FlushBehind::kMaxWaiting / 4;
}  // namespace

FlushBehind::FlushBehind(std::function<void(std::size_t, const Error&)> failed, std::size_t maxWaiting)
    : failed_(std::move(failed)),
      maxWaiting_(std::max<std::size_t>(1, maxWaiting)),
      batch_(std::clamp<std::size_t>(maxWaiting_ / 4, 1, kBatchFiles)),
      thread_([this] { run(); }) {}

FlushBehind::~FlushBehind() {
  finish();
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FlushBehind::hand(CommitGroup& group) {
  {
    std::unique_lock lock(m_);
    done_.wait(lock, [&] { return handed_ - flushed_ < maxWaiting_; });
    handed_ += group.pending();
    waiting_.absorb(group);
  }
  wake_.notify_all();
}

void FlushBehind::finish() {
  std::unique_lock lock(m_);
  finishing_ = true;
  wake_.notify_all();
  done_.wait(lock, [&] { return flushed_ == handed_; });
  finishing_ = false;
}

void FlushBehind::run() {
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || waiting_.pending() >= batch_ || (finishing_ && waiting_.pending() > 0); });
    if (waiting_.pending() == 0) {
      if (stop_) return;
      continue;
    }
    CommitGroup batch{CommitGroup::Holder{}};
    batch.absorb(waiting_);
    const std::size_t n = batch.pending();
    lock.unlock();
    const std::vector<std::size_t> tags = batch.tags();
    for (const CommitGroup::Failed& f : batch.flush()) {
      if (f.tag != static_cast<std::size_t>(-1)) {
        failed_(f.tag, f.error);
        continue;
      }
      for (const std::size_t t : tags) failed_(t, f.error);  // a folder's names: the whole batch
    }
    lock.lock();
    flushed_ += n;
    done_.notify_all();
  }
}

}  // namespace ob::study
