#include "reader/classified_lines.h"

#include "reader/sweep.h"

namespace ob::detail {

// A slot's lines are the thread's until its chunk is handed out, and the
// reader's until it is given back: the ring orders the two.
void ClassifiedLines::classify(std::size_t slot, const char* data, std::size_t size) {
  std::unique_ptr<fixrun::ChunkLines>& lines = slots_[slot];
  if (!lines) lines = std::make_unique_for_overwrite<fixrun::ChunkLines>();
  kernel_.classify(data, size, static_cast<std::size_t>(kSweepMargin), fields_, *lines);
}

void ClassifiedLines::turnTo(const ReadAhead::Chunk& c) {
  const fixrun::ChunkLines* lines = c.hooked ? slots_[c.slot].get() : nullptr;
  current_ = lines != nullptr && lines->count > 0 ? lines : nullptr;
  next_ = 0;
  if (current_ != nullptr) nextAt_ = c.data + current_->first;
}

ClassifiedLines::Ahead ClassifiedLines::at(const char* cursor) {
  if (current_ == nullptr) return {};
  while (next_ < current_->count && nextAt_ < cursor) nextAt_ += current_->line[next_++].lineFeed + 1;
  if (next_ == current_->count || nextAt_ != cursor) return {};
  return {current_->line + next_, current_->haveFields ? current_->fields + next_ : nullptr, current_->count - next_};
}

void ClassifiedLines::read(std::int32_t n, const char* next) {
  next_ += n;
  nextAt_ = next;
}

}  // namespace ob::detail
