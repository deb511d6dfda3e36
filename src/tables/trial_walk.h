// Test images and their key presses, followed record by record through the
// event export as the scoring sees it: slide records alternate test image
// and fixation cross, starting with a test image; a key press belongs to the
// latest test image before it. Memory does not grow with the export.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace ob::tables {

/// One test image, complete once the next test image or the end has come.
struct TrialDraft {
  std::int64_t trial = 0;  ///< from 1, in export order
  std::int64_t onset = 0;
  std::string image;
  std::int64_t imageLine = 0;
  std::optional<std::int64_t> crossOnset;
  std::int64_t nKeys = 0;
  char firstKey = 0;              ///< valid when nKeys > 0
  std::int64_t firstPressAt = 0;  ///< time stamp of the first press
  std::int64_t firstPressLine = 0;
};

/// Follows the records; hands each test image over when it is complete.
class TrialWalk {
 public:
  explicit TrialWalk(std::function<void(const TrialDraft&)> done) : done_(std::move(done)) {}

  void record(EventKind kind, const EventRecord& rec, std::int64_t line);
  /// After the last record: hands over the last test image.
  void finish();

  std::int64_t slides() const { return slides_; }
  std::int64_t keyPresses() const { return keyPresses_; }
  std::int64_t trials() const { return current_.trial; }
  std::int64_t pressesBeforeFirstImage() const { return early_; }
  std::int64_t firstEarlyPressLine() const { return earlyLine_; }
  std::int64_t lastSlideLine() const { return lastSlideLine_; }

 private:
  std::function<void(const TrialDraft&)> done_;
  TrialDraft current_;
  bool open_ = false;  // current_ is a test image not yet handed over
  bool onTestImage_ = false;
  std::int64_t slides_ = 0;
  std::int64_t keyPresses_ = 0;
  std::int64_t early_ = 0;
  std::int64_t earlyLine_ = 0;
  std::int64_t lastSlideLine_ = 0;
};

}  // namespace ob::tables
