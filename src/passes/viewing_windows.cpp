/*
 * Reads the event summary file back as viewing windows: the constructor takes the head's image
 * count, and each call to next turns one summary line into a window from its start to start plus
 * duration.
 */
#include "passes/viewing_windows.h"

#include <string>
#include <utility>

#include "io/commit_group.h"
#include "io/output_folder.h"

namespace ob {

ViewingWindows::ViewingWindows(ExportReader summary) : summary_(std::move(summary)) {
  std::string names;
  summary_.readSummaryHeader(count_, names);
}

bool ViewingWindows::next(std::int64_t& start, std::int64_t& end) {
  // The read comes before the `||`, so it runs on every call, while have_ stays true once any line
  // has given a start.
  have_ = summary_.readSummaryLine(line_) >= SummaryField::timeStart || have_;
  start = line_.timeStart;
  end = start + line_.imgDur;
  return have_;
}

ViewingWindows SummaryFileWindows::open(const HeaderNames& names) const {
  const std::string name = inOutputFolder(eventSummaryName(names));
  const int fd = waiting_ != nullptr ? waiting_->openHeld(name) : -1;
  return ViewingWindows(ExportReader(fd, name, "event summary file"));
}

}  // namespace ob
