#include "quality/warnings.h"

namespace ob::quality {
namespace {

std::string plural(std::int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Warnings::Warnings(std::FILE* out, std::optional<std::int64_t> expectedTrials)
    : out_(out), expected_(expectedTrials), walk_([this](const tables::TrialDraft& t) { trialDone(t); }) {}

void Warnings::say(const std::string& text) {
  ++told_;
  const std::string line = "Warning: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
}

void Warnings::begin(const sinks::EventRun& run) { evdPath_ = std::string(run.path); }

void Warnings::record(EventKind kind, const EventRecord& rec, std::int64_t line) { walk_.record(kind, rec, line); }

void Warnings::trialDone(const tables::TrialDraft& t) {
  if (t.nKeys == 0 && unanswered_++ == 0) firstUnansweredLine_ = t.imageLine;
  if (t.nKeys > 1 && repeated_++ == 0) firstRepeatedLine_ = t.imageLine;
}

void Warnings::end(const HeaderNames&) {
  walk_.finish();
  const std::string file = "EVD file '" + evdPath_ + "'";
  const bool keyRegime = walk_.keyPresses() > 0;
  if (walk_.pressesBeforeFirstImage() > 0) {
    say(file + " line " + std::to_string(walk_.firstEarlyPressLine()) + ": " +
        plural(walk_.pressesBeforeFirstImage(), "key press comes", "key presses come") +
        " before the first test image; the event summary file scores them against an onset of 0 "
        "and the tables leave them out.");
  }
  if (walk_.slides() % 2 != 0) {
    say(file + ": " + std::to_string(walk_.slides()) +
        " slide records, an odd number: the last test image (line " + std::to_string(walk_.lastSlideLine()) +
        ") has no fixation cross after it" +
        (keyRegime ? "." : ", so the event summary file's last line has no duration and no line end."));
  }
  if (keyRegime && (unanswered_ > 0 || repeated_ > 0)) {
    std::string what;
    if (unanswered_ > 0) {
      what = plural(unanswered_, "test image has", "test images have") + " no key press (the first at line " +
             std::to_string(firstUnansweredLine_) + ")";
    }
    if (repeated_ > 0) {
      what += (what.empty() ? "" : " and ") + plural(repeated_, "test image has", "test images have") +
              " several (the first at line " + std::to_string(firstRepeatedLine_) + ")";
    }
    say(file + ": of " + std::to_string(walk_.trials()) + " test images, " + what +
        "; the event summary file has a line per key press, so its body lines are not the test images, "
        "and the fixation summary file follows those lines.");
  }
  if (expected_ && walk_.trials() != *expected_) {
    say(file + ": " + plural(walk_.trials(), "test image", "test images") + ", but --expected-trials says " +
        std::to_string(*expected_) + ".");
  }
}

void Warnings::begin(std::string_view path, const HeaderNames&) { fxdPath_ = std::string(path); }

void Warnings::backwards(std::int64_t line, std::int32_t previous, std::int32_t time) {
  say("FXD file '" + fxdPath_ + "' line " + std::to_string(line) + ": the time stamp " + std::to_string(time) +
      " is earlier than the one before it (" + std::to_string(previous) +
      "); fixations are taken to come in time order (told for the first only).");
}

}  // namespace ob::quality
