/*
 * Turns what the event and fixation passes feed it into data-quality warnings on a stdio stream.
 * In the event pass, record() hands each event to a TrialModel that sorts it into steps. Image
 * steps close the trial before them through trialDone(), and image and cross steps track the names
 * seen at each position. end() closes the still open trial and then runs every check. In the
 * fixation pass, begin(path, names) checks the FXD header labels and backwards() reports a time
 * stamp out of order. Every message goes through say().
 */
#include "quality/warnings.h"

#include <functional>
#include <string_view>

#include "reader/sweep.h"
#include "io/terminal_text.h"

namespace ob::quality {
namespace {

// Only exactly 1 takes the singular, so 0 takes the plural: plural(3, "key press comes", "key
// presses come") gives "3 key presses come".
std::string plural(std::int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A header value or image name for a message: on one line, at most 60 bytes.
// Built by appending: operator+ on a one-character literal sets off a
// false -Wrestrict in g++ 12.
std::string shown(std::string_view value) {
  std::string s(1, '\'');
  s += detail::visible(value.substr(0, 60));
  s += '\'';
  if (value.size() > 60) s += "...";
  return s;
}

}  // namespace

Warnings::Warnings(std::FILE* out, std::optional<std::int64_t> expectedTrials)
    : out_(out), expected_(expectedTrials) {}

// The count and the collected copy keep the text without the "Warning: " prefix. The stream gets
// it through forStream for out_, ended by a newline and written in one fwrite.
void Warnings::say(const std::string& text) {
  ++count_;
  const std::string line = "Warning: " + forStream(out_, text) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  if (collected_ != nullptr) collected_->push_back(text);
}

void Warnings::begin(const sinks::EventRun& run) {
  evdPath_ = std::string(run.path);
  model_ = trials::TrialModel(run.keys, run.viewTime);
}

void Warnings::record(EventKind kind, const EventRecord& rec, std::int64_t line) {
  const trials::Step step = model_.record(kind, rec);
  // Only the first early press keeps its line: the count is 1 just after it, and later presses
  // leave firstEarlyPressLine_ alone.
  if (step == trials::Step::earlyPress && model_.pressesBeforeFirstImage() == 1) firstEarlyPressLine_ = line;
  if (step == trials::Step::image) {
    // A new image closes the trial before it. trialDone must run before imageLine_ moves on, so
    // that it still sees the line of the image that opened that trial. A number of 0 means no
    // trial has been completed yet.
    if (model_.completed().number > 0) trialDone(model_.completed());
    imageLine_ = line;
  }
  if (step != trials::Step::image && step != trials::Step::cross) return;
  lastSlideLine_ = line;
  Position& p = step == trials::Step::image ? images_ : crosses_;
  const std::string_view name = rec.imgName.view();
  const std::size_t hash = std::hash<std::string_view>{}(name);
  if (p.count++ == 0) {
    p.firstHash = hash;
    p.first = shown(name);
    p.firstLine = line;
  } else if (!p.varies && hash != p.firstHash) {
    p.varies = true;
    p.other = shown(name);
    p.otherLine = line;
  }
}

void Warnings::checkLabels(const std::string& file, const HeaderNames& names) {
  struct Line {
    const std::string& label;
    const std::string& value;
    std::int64_t line;
    const char* expected;
    const char* taken;
  };
  // Each Line holds references into names, which outlives the loop, so no label or value string is
  // copied.
  for (const Line& l : {Line{names.subjectLabel, names.subject, names.subjectLine, "Subject", "subject"},
                        Line{names.recordingLabel, names.recording, names.recordingLine, "Recording", "recording"}}) {
    // A label that labelNames accepts for its expected word needs no warning; any other label
    // still has its value used.
    if (labelNames(l.label, l.expected)) continue;
    say(file + " line " + std::to_string(l.line) + ": labelled " + shown(l.label) + ", not '" + l.expected +
        ":'; its value " + shown(l.value) + " is taken as the " + l.taken +
        " name all the same (the header is read by position: line 6 the subject, line 7 the recording).");
  }
}

void Warnings::checkCrosses(const std::string& file) {
  if (!crosses_.varies) return;
  std::string text = file + ": the slides at fixation-cross positions (the 2nd, 4th, ...) are not one repeated name (" +
                     crosses_.first + " at line " + std::to_string(crosses_.firstLine) + ", " + crosses_.other +
                     " at line " + std::to_string(crosses_.otherLine) + ")";
  // The hint about a leading cross needs at least two test images to compare, all with one name.
  if (images_.count > 1 && !images_.varies) {
    text += ", while those at test-image positions all show " + images_.first + ": the experiment may begin with its cross";
  }
  say(text + ". The trials are formed by position all the same: every odd slide is taken as a test image and the slide "
             "after it as its fixation cross, whatever their names.");
}

void Warnings::trialDone(const trials::Trial& t) {
  // The post-increments record the line of only the first unanswered trial and only the first
  // repeated one. imageLine_ still points at t's image here.
  if (t.nKeys == 0 && unanswered_++ == 0) firstUnansweredLine_ = imageLine_;
  if (t.nKeys > 1 && repeated_++ == 0) firstRepeatedLine_ = imageLine_;
}

void Warnings::end(const HeaderNames& names) {
  // No later image closes the last trial, so it is counted here, before any check reads the
  // tallies.
  if (model_.current().number > 0) trialDone(model_.current());
  const std::string file = "EVD file '" + evdPath_ + "'";
  checkLabels(file, names);
  checkCrosses(file);
  const bool keyRegime = model_.perPress();
  if (model_.pressesBeforeFirstImage() > 0) {
    say(file + " line " + std::to_string(firstEarlyPressLine_) + ": " +
        plural(model_.pressesBeforeFirstImage(), "key press comes", "key presses come") +
        " before the first test image; the event summary file scores them against an onset of 0 "
        "and the tables leave them out.");
  }
  if (model_.lastImageWithoutCross()) {
    say(file + ": " + std::to_string(model_.slides()) +
        " slide records, an odd number: the last test image (line " + std::to_string(lastSlideLine_) +
        ") has no fixation cross after it" +
        (keyRegime ? "." : ", so the event summary file's last line has no duration and no line end."));
  }
  // The press-count warning is given only when the model counts per press.
  if (keyRegime && (unanswered_ > 0 || repeated_ > 0)) {
    std::string what;
    if (unanswered_ > 0) {
      what = plural(unanswered_, "test image has", "test images have") + " no key press (the first at line " +
             std::to_string(firstUnansweredLine_) + ")";
    }
    if (repeated_ > 0) {
      // " and " joins the two parts only when the unanswered part came first.
      what += (what.empty() ? "" : " and ") + plural(repeated_, "test image has", "test images have") +
              " several (the first at line " + std::to_string(firstRepeatedLine_) + ")";
    }
    say(file + ": of " + std::to_string(model_.trials()) + " test images, " + what +
        "; the event summary file has a line per key press, so its body lines are not the test images, "
        "and the fixation summary file follows those lines.");
  }
  // Compared only when --expected-trials was given.
  if (expected_ && model_.trials() != *expected_) {
    say(file + ": " + plural(model_.trials(), "test image", "test images") + ", but --expected-trials says " +
        std::to_string(*expected_) + ".");
  }
}

void Warnings::begin(std::string_view path, const HeaderNames& names) {
  fxdPath_ = std::string(path);
  checkLabels("FXD file '" + fxdPath_ + "'", names);
}

void Warnings::backwards(std::int64_t line, std::int32_t previous, std::int32_t time) {
  say("FXD file '" + fxdPath_ + "' line " + std::to_string(line) + ": the time stamp " + std::to_string(time) +
      " is earlier than the one before it (" + std::to_string(previous) +
      "); fixations are taken to come in time order (told for the first only).");
}

}  // namespace ob::quality
