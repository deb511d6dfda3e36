#include "passes/fixation_summary.h"

#include <string>

namespace ob {
namespace {

std::int32_t readImageCount(ExportReader& windows) {
  std::int32_t imgCount = 0;
  std::string auxString;
  windows.readSummaryHeader(imgCount, auxString);
  return imgCount;
}

}  // namespace

FixationSummary::FixationSummary(const HeaderNames& names)
    : windows_(eventSummaryName(names), "event summary file"),
      imgCount_(readImageCount(windows_)),
      out_(fixationSummaryName(names)) {
  out_.putInt(imgCount_);
  out_.put('\n');
  out_.put(names.subject);
  out_.put('\n');
  out_.put(names.recording);
  out_.put('\n');
  if (wantsMore()) openWindow();
}

// A read of the event summary that meets the end of its file assigns
// nothing, so the last window read serves on; before any, there is none.
void FixationSummary::openWindow() {
  haveWindow_ = windows_.readSummaryLine(window_) >= SummaryField::timeStart || haveWindow_;
  start_ = window_.timeStart;
  end_ = start_ + window_.imgDur;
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
