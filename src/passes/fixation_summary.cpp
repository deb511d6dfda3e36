#include "passes/fixation_summary.h"

#include <utility>

namespace ob {

FixationSummary::FixationSummary(const HeaderNames& names, ViewingWindows windows)
    : windows_(std::move(windows)), imgCount_(windows_.count()), out_(fixationSummaryName(names)) {
  out_.putInt(imgCount_);
  out_.put('\n');
  out_.put(names.subject);
  out_.put('\n');
  out_.put(names.recording);
  out_.put('\n');
  if (wantsMore()) openWindow();
}

// Before any window has been read there is none (see ViewingWindows::next).
void FixationSummary::openWindow() {
  haveWindow_ = windows_.next(start_, end_);
  line_.start();
}

// A window takes fixations while they fall inside it and the export goes
// on; then its line is written and the next window read.
void FixationSummary::closeWindow() {
  line_.write(out_);
  written_ += line_.count();
  if (++done_ < imgCount_) openWindow();
}

std::optional<FixationRun> FixationSummary::runRoom() {
  if (!haveWindow_) return std::nullopt;
  return line_.run(start_, end_);
}

void FixationSummary::tookRun(const FixationRun& run, bool atEnd) {
  haveFixation_ = true;
  line_.took(run);
  if (run.passed || atEnd) closeWindow();
}

}  // namespace ob
