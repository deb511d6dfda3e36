// Fixation lines classified ahead: the reading thread works out the lines
// of each chunk as it reads it (a hook the reader gives ReadAhead), and
// the reader reads runs of them without classifying them again. Other reads
// move the reader's cursor without telling; the lines they passed are
// passed here when the next run asks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/read_ahead.h"
#include "reader/kernels/fixation_run.h"

namespace ob::detail {

/// Each chunk's fixation lines as the reading thread classified them, and the reader's place in them.
class ClassifiedLines {
 public:
  /// With `fields`, the hook also works out each run line's numbers; `kernel` classifies.
  ClassifiedLines(bool fields, const fixrun::Kernel& kernel) : fields_(fields), kernel_(kernel) {}
  /// The hook, on the reading thread: classifies the lines of the chunk just read into `slot`.
  void classify(std::size_t slot, const char* data, std::size_t size);
  /// The reader turned to chunk `c`: its classified lines, when the hook ran on it, are at hand.
  void turnTo(const ReadAhead::Chunk& c);

  /// Lines classified ahead, the first beginning at the cursor.
  struct Ahead {
    const fixrun::LineInfo* line = nullptr;
    const std::int32_t (*fields)[5] = nullptr;  // their numbers, when worked out
    std::int32_t count = 0;                     // 0: no classified line begins at the cursor
  };
  /// The lines at hand from `cursor` on.
  Ahead at(const char* cursor);
  /// The first `n` lines of those were read, the next one beginning at `next`.
  void read(std::int32_t n, const char* next);

 private:
  bool fields_;  // whether the hook works out the run lines' numbers too
  const fixrun::Kernel& kernel_;
  // One per slot, each allocated by the thread on its first use of the slot.
  std::array<std::unique_ptr<fixrun::ChunkLines>, ReadAhead::kSlots> slots_;
  const fixrun::ChunkLines* current_ = nullptr;  // the current chunk's, if classified
  std::int32_t next_ = 0;                        // its first line not yet passed
  const char* nextAt_ = nullptr;                 // where that line begins
};

}  // namespace ob::detail
