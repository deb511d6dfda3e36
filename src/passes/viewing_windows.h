// The hand-over from the event pass to the fixation pass: the test images'
// viewing windows, read back from the event summary file the event pass
// wrote. The fixation pass is given where to find that file by its caller.
#pragma once

#include <cstdint>

#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace ob {

class CommitGroup;

/// The test images' viewing windows, read one at a time from the event summary file.
class ViewingWindows {
 public:
  /// Reads the head of the event summary file `summary` (its image count).
  explicit ViewingWindows(ExportReader summary);

  /// How many windows the file's head announces.
  std::int32_t count() const { return count_; }
  /// Reads the next window, [start, end]. A read that meets the end of the file assigns
  /// nothing, so the last window read serves on; false while no window has been read.
  bool next(std::int64_t& start, std::int64_t& end);

 private:
  ExportReader summary_;
  std::int32_t count_ = 0;
  SummaryLine line_;
  bool have_ = false;
};

/// Where the fixation pass finds the viewing windows, once its export's names are known.
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  /// The windows of the event summary file named after `names`; throws the open error.
  virtual ViewingWindows open(const HeaderNames& names) const = 0;
};

/// The event summary files as a run leaves them: one that waits unnamed in `waiting`
/// (or a group it nests in) is read from there, any other from the disk.
class SummaryFileWindows final : public WindowSource {
 public:
  explicit SummaryFileWindows(const CommitGroup* waiting) : waiting_(waiting) {}
  ViewingWindows open(const HeaderNames& names) const override;

 private:
  const CommitGroup* waiting_;
};

}  // namespace ob
