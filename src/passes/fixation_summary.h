// The fixation summary file: the test images' viewing windows, read back
// from the event summary file, each with the fixations that fell in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/output_file.h"
#include "passes/image_line.h"
#include "passes/viewing_windows.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace ob {

/// What the fixation pass hands the fixation summary, which sets how far the pass
/// reads: every read, in order, until it wants no more. Runs of plain lines have
/// their text copied by the reader's kernel straight into room the summary gives.
class SummarySink {
 public:
  virtual ~SummarySink() = default;
  /// Whether the pass should read on.
  virtual bool wantsMore() const = 0;
  /// Room for a run of plain lines read in one sweep, or none: read one line.
  virtual std::optional<FixationRun> runRoom() = 0;
  /// A run filled in the room given; `atEnd` whether the file has ended.
  virtual void tookRun(const FixationRun& run, bool atEnd) = 0;
  /// One line read: `f` is the pass's one set of fields as the read left
  /// them (it may have assigned none), `assigned` whether it read a time
  /// stamp, `atEnd` whether the file has ended.
  virtual void read(const Fixation& f, const FixationText& text, bool assigned, bool atEnd) = 0;
};

/// Writes "FXD__<recording>__<subject>.txt" from the fixation reads it is handed, one window at a time.
class FixationSummary final : public SummarySink {
 public:
  /// Takes the viewing windows, then opens the summary file and writes its head.
  FixationSummary(const HeaderNames& names, ViewingWindows windows);

  /// Until the last window is written.
  bool wantsMore() const override { return done_ < imgCount_; }
  /// Room in the current window's line, once a window has been read.
  std::optional<FixationRun> runRoom() override;
  void tookRun(const FixationRun& run, bool atEnd) override;
  /// A read that assigns no time stamp leaves the last fixation's values to serve on.
  void read(const Fixation& f, const FixationText& text, bool assigned, bool atEnd) override {
    haveFixation_ = haveFixation_ || assigned;
    const bool inTime = haveWindow_ && haveFixation_ && f.timeStamp <= end_;
    if (inTime && start_ <= f.timeStamp) line_.add(f, text);
    // The line that passed the window's end is not the next window's.
    if (!inTime || atEnd) closeWindow();
  }

  /// Fixations written so far.
  std::int64_t written() const { return written_; }
  /// The file's name.
  const std::string& name() const { return out_.name(); }
  /// Puts the complete file in place under its name.
  void commit() { out_.commit(); }

 private:
  void openWindow();
  void closeWindow();

  ViewingWindows windows_;
  std::int32_t imgCount_;
  OutputFile out_;
  detail::ImageLine line_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::int32_t done_ = 0;  // windows written
  bool haveWindow_ = false;
  bool haveFixation_ = false;
  std::int64_t written_ = 0;
};

}  // namespace ob
