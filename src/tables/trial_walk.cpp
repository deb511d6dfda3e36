/*
 * Follows event records one at a time, handing each test image with its key presses to the
 * callback once the next test image or finish() arrives.
 */
#include "tables/trial_walk.h"

namespace ob::tables {

void TrialWalk::record(EventKind kind, const EventRecord& rec, std::int64_t line) {
  if (kind == EventKind::showSlide) {
    ++slides_;
    lastSlideLine_ = line;
    // Slides alternate, so a slide following a test image is its cross.
    if (onTestImage_) {
      current_.crossOnset = rec.timeStamp;
    } else {
      // The previous image goes out before current_ is reset for the next.
      if (open_) done_(current_);
      const std::int64_t next = current_.trial + 1;
      current_.trial = next;
      current_.onset = rec.timeStamp;
      current_.image.assign(rec.imgName.view());
      current_.imageLine = line;
      current_.crossOnset.reset();
      current_.nKeys = 0;
      open_ = true;
    }
    onTestImage_ = !onTestImage_;
  } else if (kind == EventKind::keyboard) {
    ++keyPresses_;
    if (!open_) {
      // Presses before any image are counted apart, keeping the first one's line.
      if (early_++ == 0) earlyLine_ = line;
      return;
    }
    // Later presses only raise the count.
    if (current_.nKeys++ == 0) {
      current_.firstKey = rec.key;
      current_.firstPressAt = rec.timeStamp;
      current_.firstPressLine = line;
    }
  }
}

void TrialWalk::finish() {
  if (open_) done_(current_);
  open_ = false;
}

}  // namespace ob::tables
