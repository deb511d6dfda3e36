// The trials of an event export, followed record by record: slide records
// alternate test image and fixation cross, starting with a test image; a key
// press belongs to the latest test image before it (or to none, before the
// first); a press is scored by the position of its key in `keys` and the late
// rule. The event summary file, the console's statistics, the tables, the
// report and the data-quality warnings all read this one model. Its step is
// inline and its memory does not grow with the export.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "reader/export_reader.h"
#include "talloc/talloc.h"

namespace ob::trials {

/// The late rule's limit: a press more than this many ms after its image's
/// onset is late.
constexpr std::int64_t lateLimitMs(std::int32_t viewTime) { return std::int64_t{viewTime} * 1000; }

/// A test image and what belongs to it so far.
struct Trial {
  std::int64_t number = 0;  ///< from 1, in export order; 0 before the first test image
  std::int64_t onset = 0;   ///< 0 before the first test image
  std::int64_t crossOnset = 0;  ///< valid when hasCross
  std::int64_t nKeys = 0;
  std::int64_t firstPressAt = 0;  ///< time stamp of the first press; valid when nKeys > 0
  char firstKey = 0;              ///< valid when nKeys > 0
  bool hasCross = false;

  /// How long the image was shown: from its onset to its cross (when hasCross).
  std::int64_t shown() const { return crossOnset - onset; }
};

/// The value of a press: the last position of its key in `keys`, 10 more
/// when late; -1 for a key that is not a response key.
struct Score {
  std::int32_t value = -1;
  bool late = false;
};

/// A press as the model took it.
struct Press {
  std::int64_t onset = 0;     ///< of the latest test image before it; 0 before the first
  std::int64_t interval = 0;  ///< from that onset to the press
  Score score;
};

/// What one record was to the trials.
enum class Step : std::uint8_t {
  image,       ///< a slide that opens a test image (and completes the one before)
  cross,       ///< a slide that is the fixation cross of the open test image
  press,       ///< a key press belonging to the open test image
  earlyPress,  ///< a key press before the first test image
  other,       ///< no slide and no key press
};

/// Presses and late presses per position of `keys`, as the console gives them.
class KeyCounts {
 public:
  /// Counters for positions 0 to `keys`' length; throws Failure when the
  /// memory cannot be had.
  explicit KeyCounts(std::int32_t keys);
  KeyCounts(const KeyCounts&) = delete;
  KeyCounts& operator=(const KeyCounts&) = delete;
  ~KeyCounts();

  void count(std::int32_t at, bool late) {
    ++presses_[at];
    if (late) ++late_[at];
  }
  std::int32_t presses(std::int32_t at) const { return presses_[at]; }
  std::int32_t late(std::int32_t at) const { return late_[at]; }

 private:
  void release();
  std::int32_t high_;
  talloc::Vec<std::int32_t> presses_;
  talloc::Vec<std::int32_t> late_;
};

/// Follows the records of one event export through its trials.
class TrialModel {
 public:
  /// `keys` must outlive the model; a press later than `viewTime` * 1000 ms
  /// after its image's onset is late. With `countKeys`, every press is
  /// counted at every position of its key (throws Failure when the counters'
  /// memory cannot be had).
  TrialModel(std::string_view keys, std::int32_t viewTime, bool countKeys = false)
      : keys_(keys),
        limit_(lateLimitMs(viewTime)),
        counts_(countKeys ? std::make_unique<KeyCounts>(static_cast<std::int32_t>(keys.size())) : nullptr) {}

  /// One record, as the reader gave it.
  Step record(EventKind kind, const EventRecord& rec) {
    if (kind == EventKind::showSlide) return slide(rec.timeStamp);
    if (kind == EventKind::keyboard) {
      press(rec.key, rec.timeStamp);
      return current_.number == 0 ? Step::earlyPress : Step::press;
    }
    return Step::other;
  }

  /// A slide record: a test image or the fixation cross of the open one.
  Step slide(std::int64_t time) {
    ++slides_;
    if (onTestImage_) {
      onTestImage_ = false;
      current_.crossOnset = time;
      current_.hasCross = true;
      shownTime_ += current_.shown();
      return Step::cross;
    }
    onTestImage_ = true;
    completed_ = current_;
    current_ = Trial{};
    current_.number = completed_.number + 1;
    current_.onset = time;
    return Step::image;
  }

  /// A key press, given to the latest test image and scored against its onset.
  Press press(char key, std::int64_t time) {
    ++presses_;
    if (current_.number == 0) {
      ++early_;
    } else if (current_.nKeys++ == 0) {
      current_.firstKey = key;
      current_.firstPressAt = time;
    }
    Press p;
    p.onset = current_.onset;
    p.interval = time - current_.onset;
    const bool isLate = late(p.interval);
    KeyCounts* counts = counts_.get();
    p.score = scored(lastPosition(key, [counts, isLate](std::int32_t at) {
                       if (counts != nullptr) counts->count(at, isLate);
                     }),
                     isLate);
    pressTime_ += p.interval;
    return p;
  }

  /// The score of a press of `key` `interval` ms after its image's onset.
  Score score(char key, std::int64_t interval) const {
    return scored(lastPosition(key, [](std::int32_t) {}), late(interval));
  }
  /// The late rule: more than viewTime * 1000 ms after the image's onset.
  bool late(std::int64_t interval) const { return interval > limit_; }

  /// The open test image (number 0 before the first).
  const Trial& current() const { return current_; }
  /// The test image the latest Step::image completed (number 0 for none).
  const Trial& completed() const { return completed_; }

  std::int64_t slides() const { return slides_; }
  /// Whether the last test image has no fixation cross after it (an odd number of slides).
  bool lastImageWithoutCross() const { return current_.number > 0 && !current_.hasCross; }
  std::int64_t trials() const { return current_.number; }
  std::int64_t presses() const { return presses_; }
  std::int64_t pressesBeforeFirstImage() const { return early_; }
  /// Whether the trials are scored per key press (any press at all) rather
  /// than per test image.
  bool perPress() const { return presses_ > 0; }
  /// The time the console averages: every press's interval, and in the
  /// per-image regime every test image's time until its cross as well.
  std::int64_t observationTime(bool perImage) const { return pressTime_ + (perImage ? shownTime_ : 0); }
  std::string_view keys() const { return keys_; }
  /// The per-key counters, when the model counts them.
  const KeyCounts* counts() const { return counts_.get(); }

 private:
  // The last position of `key` in keys_, or -1; `each` sees every position
  // holding it. Every position holding the key counts a press; the last one
  // scores it.
  template <class Each>
  std::int32_t lastPosition(char key, Each&& each) const {
    std::int32_t last = -1;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != key) continue;
      last = static_cast<std::int32_t>(i);
      each(last);
    }
    return last;
  }
  static Score scored(std::int32_t position, bool late) { return {position >= 0 && late ? position + 10 : position, late}; }

  std::string_view keys_;
  std::int64_t limit_;
  std::unique_ptr<KeyCounts> counts_;
  Trial current_;
  Trial completed_;
  bool onTestImage_ = false;
  std::int64_t slides_ = 0;
  std::int64_t presses_ = 0;
  std::int64_t early_ = 0;
  std::int64_t pressTime_ = 0;
  std::int64_t shownTime_ = 0;
};

}  // namespace ob::trials
