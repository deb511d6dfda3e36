#include "passes/event_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "run/plain.h"
#include "io/terminal_text.h"
#include "trials/trial_model.h"

namespace ob {
namespace {

// Working state shared by the census and the scoring. One set of record
// fields serves both readings of the export: the scoring reading starts with
// what the census left in them.
struct EventState {
  EventRecord rec;
  std::int64_t stimulusCount = 0;
  std::int64_t keyPressCount = 0;
};

// The event summary file's body, the first sink of the records, written as
// the trial model takes them: with key presses, a line for each press
// against the latest test image; without, a line for each test image,
// closed by the fixation cross that follows it. Either reading feeds it,
// the census's own or a second one.
class Scoring final : public sinks::EventSink {
 public:
  Scoring(bool keyRegime, trials::TrialModel& model, OutputFile& out)
      : keyRegime_(keyRegime), model_(model), out_(out) {}

  void record(EventKind kind, const EventRecord& rec, std::int64_t /*line*/) override {
    OutputFile& out = out_;
    if (kind == EventKind::showSlide) {
      const trials::Step step = model_.slide(rec.timeStamp);
      if (keyRegime_) return;
      if (step == trials::Step::cross) {
        // The fixation cross ends the test image: its interval closes the line.
        out.put(' ');
        out.putInt(model_.current().shown(), 6);
        out.put('\n');
      } else {
        out.putInt(model_.current().onset);
        out.put(' ');
        out.put(rec.imgName);
        out.put("\t -1");
      }
    } else if (kind == EventKind::keyboard) {
      const trials::Press p = model_.press(rec.key, rec.timeStamp);
      out.putInt(p.onset);
      out.put(' ');
      out.put(rec.imgName);
      out.put("\t ");
      out.putInt(p.score.value);
      out.put(' ');
      out.putInt(p.interval, 6);
      out.put('\n');
    }
  }

 private:
  bool keyRegime_;
  trials::TrialModel& model_;
  OutputFile& out_;
};

void scoreRecords(ExportReader& in, bool keyRegime, trials::TrialModel& model, OutputFile& out, EventState& s) {
  Scoring scoring(keyRegime, model, out);
  do {
    const EventKind kind = in.readEvent(s.rec, true);
    if (kind == EventKind::none) break;
    scoring.record(kind, s.rec, in.fieldLine());
  } while (!in.eof());
}

// Whether the bytes of `file` from `a` to `b` (either way) are all white
// space as the record reads pass it.
bool onlySpaceBetween(const InputFile& file, std::uint64_t a, std::uint64_t b) {
  if (a > b) std::swap(a, b);
  if (a == b) return true;
  if (b - a > 4096) return false;
  char bytes[4096];
  const int fd = file.reading();
  const ssize_t n = ::pread(fd, bytes, b - a, static_cast<off_t>(a));
  ::close(fd);
  if (n != static_cast<ssize_t>(b - a)) return false;
  return std::all_of(bytes, bytes + n, [](char c) { return std::strchr(" \t\n\v\f\r", c) != nullptr && c != '\0'; });
}

// The summary file's first three lines: the test image count, then the
// subject's and the recording's names.
std::string summaryHead(std::int64_t imageCount, const HeaderNames& names) {
  return std::to_string(imageCount) + "\n" + names.subject + "\n" + names.recording + "\n";
}

// What the scoring leaves for the console's statistics.
struct Scored {
  HeaderNames names;
  std::string summaryName;
  std::unique_ptr<trials::TrialModel> model;  // counts the keys
  bool keyRegime = true;
};

// The census: every record counted, a key press as a response and any
// other event as a stimulus (a test image and its fixation cross are two).
// `alongside` sees each record as it is read. Throws what the reads throw,
// and the zero-stimuli failure.
template <class Alongside>
void takeCensus(ExportReader& in, const std::string& path, EventState& s, Alongside&& alongside) {
  do {
    const EventKind kind = in.readEvent(s.rec, false);
    if (kind == EventKind::none) break;
    if (kind == EventKind::keyboard) {
      ++s.keyPressCount;
    } else {
      ++s.stimulusCount;
    }
    alongside(kind, s.rec);
  } while (!in.eof());
  if (s.stimulusCount == 0) {
    throw Failure(Error{.code = ErrorCode::zeroStimuli, .path = path});
  }
}

// Why the scoring could not be done in the census's reading and reads the
// export again: the one reading holds only where the census alone tells
// what the second reading would write.
enum class SecondReading {
  none,              // the one reading holds
  plainPath,         // the plain reference path always reads twice
  headersApart,      // the two readings' headers end apart, with more than white space between
  keysTooLong,       // the keys would overflow the counters' bounds
  noMemory,          // the counters could not be had
  otherEvent,        // an event of another name: the scoring passes its line over
  pressBeforeSlide,  // a key press before the first slide: the scoring reads it otherwise
  noKeyPress,        // no key press at all: the summary holds a line per test image instead
  headRoomTooLate,   // bytes went out before the room for the head could be left
  headWidthMissed,   // the image count is not as wide as the room left for it
};

// The scoring alongside the census, on the guess that the export has key
// presses (the summary then holds a line per press and nothing for the
// slides). The summary's first line, the image count, is known only at the
// end: room for it is left before the first bytes go out, from the count so
// far scaled to the whole export, or exactly at the end when all the lines
// fit the buffer. A failure of the summary file's own (its header names,
// its creation, a write) is kept and reported once the census is complete,
// so that the census's own messages come first.
class OneReading {
 public:
  OneReading(const InputFile& evd, std::uint64_t censusStart, double exportSize, std::int32_t viewTime,
             std::string_view keys, EventState& s)
      : exportSize_(exportSize), s_(s) {
    if (plainMode()) {
      why_ = SecondReading::plainPath;
      return;
    }
    try {
      ExportReader head(evd);
      done_.names = readHeaderNames(head, 7);
      // The scoring reads its header otherwise than the census: its records
      // are the census's only when no more than white space lies between
      // where the two headers end.
      if (!onlySpaceBetween(evd, censusStart, head.position())) {
        why_ = SecondReading::headersApart;
      } else if (keys.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        why_ = SecondReading::keysTooLong;
      } else {
        done_.summaryName = eventSummaryName(done_.names);
        out_ = std::make_unique<OutputFile>(done_.summaryName);
        done_.model = std::make_unique<trials::TrialModel>(keys, viewTime, true);
        scoring_.emplace(true, *done_.model, *out_);
      }
    } catch (const Failure& f) {
      keep(f);
    } catch (const std::bad_alloc&) {
      why_ = SecondReading::noMemory;
    }
  }

  // One record of the census.
  void record(EventKind kind, const EventRecord& rec, const ExportReader& in) {
    if (!scoring_) return;
    if (kind == EventKind::other) return stop(SecondReading::otherEvent);
    if (kind == EventKind::keyboard && !slideSeen_) return stop(SecondReading::pressBeforeSlide);
    slideSeen_ = slideSeen_ || kind == EventKind::showSlide;
    try {
      scoring_->record(kind, rec, in.fieldLine());
      if (!roomLeft_ && out_->buffered() >= kLeaveRoomAt) leaveRoom(estimate(in.position()));
    } catch (const Failure& f) {
      keep(f);
    }
  }

  // Once the census is complete: the scoring's results with the summary
  // committed, or why the scoring must read again.
  std::optional<Scored> finish() {
    if (failure_) throw *failure_;
    if (!scoring_) return std::nullopt;
    if (s_.keyPressCount == 0) return stopped(SecondReading::noKeyPress);
    const std::string head = summaryHead(s_.stimulusCount / 2, done_.names);
    if (!roomLeft_) leaveRoom(head.size());
    if (!scoring_) return std::nullopt;
    if (!out_->commit(head)) return stopped(SecondReading::headWidthMissed);
    return std::move(done_);
  }

 private:
  // The room is left once this much of the summary is buffered: enough
  // lines read for a fair estimate, none of them handed on yet.
  static constexpr std::size_t kLeaveRoomAt = std::size_t{1} << 15;

  // The head's width for the count so far, scaled to the whole export.
  std::size_t estimate(std::uint64_t bytesRead) const {
    const double read = static_cast<double>(bytesRead);
    const double guess = static_cast<double>(s_.stimulusCount / 2) * (read > 0 ? exportSize_ / read : 1.0);
    return summaryHead(static_cast<std::int64_t>(std::min(guess, 1e18)), done_.names).size();
  }

  void leaveRoom(std::size_t bytes) {
    roomLeft_ = true;
    if (!out_->leaveRoomForHead(bytes)) stop(SecondReading::headRoomTooLate);
  }

  void stop(SecondReading why) {
    why_ = why;
    scoring_.reset();
    out_.reset();
  }
  std::nullopt_t stopped(SecondReading why) {
    stop(why);
    return std::nullopt;
  }
  void keep(const Failure& f) {
    failure_.emplace(f);
    scoring_.reset();
    out_.reset();
  }

  double exportSize_;
  EventState& s_;
  Scored done_;
  std::unique_ptr<OutputFile> out_;
  std::optional<Scoring> scoring_;
  std::optional<Failure> failure_;
  SecondReading why_ = SecondReading::none;
  bool slideSeen_ = false;
  bool roomLeft_ = false;
};

// The census, with the scoring alongside where one reading can hold.
// Returns the scoring's results when the summary is committed; otherwise
// the census is complete in `s` and the scoring must read again.
// `sink`, if any, sees every record the census reads.
std::optional<Scored> countAndScore(const InputFile& evd, std::int32_t viewTime, std::string_view keys,
                                    EventState& s, sinks::EventSink* sink) {
  ExportReader in(evd);
  if (!in.skipLines(13)) throw headerEnds(in, 13, "13 header lines", std::to_string(in.line() - 1));
  testPause("EVD");
  OneReading one(evd, in.position(), static_cast<double>(evd.size()), viewTime, keys, s);
  takeCensus(in, evd.path(), s, [&](EventKind kind, const EventRecord& rec) {
    if (sink != nullptr) sink->record(kind, rec, in.fieldLine());
    one.record(kind, rec, in);
  });
  evd.checkUnchanged();
  return one.finish();
}

// The scoring's own reading, once the census is complete in `s`.
Scored scoreAgain(const InputFile& evd, std::int32_t viewTime, std::string_view keys, EventState& s) {
  testPause("EVD again");
  ExportReader in(evd);
  Scored done;
  done.names = readHeaderNames(in, 7);
  done.summaryName = eventSummaryName(done.names);
  OutputFile out(done.summaryName);
  out.put(summaryHead(s.stimulusCount / 2, done.names));
  if (keys.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Failure(Error::of(ErrorCode::keysTooLong));
  }
  done.keyRegime = s.keyPressCount >= 1;
  done.model = std::make_unique<trials::TrialModel>(keys, viewTime, true);
  scoreRecords(in, done.keyRegime, *done.model, out, s);
  evd.checkUnchanged();
  out.commit();
  return done;
}

// The outcome, with the console's key lines when it prints them.
EventOutcome outcome(const Scored& done, const EventState& s) {
  EventOutcome o{done.names, s.stimulusCount / 2, s.keyPressCount,
                 static_cast<double>(done.model->observationTime(!done.keyRegime)) /
                     static_cast<double>(s.stimulusCount),
                 {}};
  if (s.keyPressCount < 1) return o;
  const std::string_view keys = done.model->keys();
  const trials::KeyCounts& counts = *done.model->counts();
  o.keys.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto at = static_cast<std::int32_t>(i);
    o.keys.push_back({keys[i], counts.presses(at), counts.late(at)});
  }
  return o;
}

void report(std::FILE* console, const EventOutcome& o) {
  std::fprintf(console, "Experiment statistics:\n");
  std::fprintf(console, "  - Number of shown visual stimuli: %lld\n", static_cast<long long>(o.images));
  std::fprintf(console, "  - Number of keyboard responses  : %lld\n", static_cast<long long>(o.responses));
  std::fprintf(console, "  - Average observation time      : %5.1f\n", o.averageObservation);
  if (o.responses < 1) return;
  std::fprintf(console, "  - Keys statistics: \n");
  for (const KeyStatistic& k : o.keys) {
    std::fprintf(console, "       %c -\t %d\t ( %d overtimed)\n", k.key, k.presses, k.late);
  }
}

}  // namespace

EventOutcome parseEVD(const std::string& path, std::int32_t viewTime, std::string_view keys, std::FILE* console,
                      sinks::EventSink* sink) {
  std::fwrite(kSeparator.data(), 1, kSeparator.size(), console);
  std::fputs("Parsing EVD file...\n", console);
  std::fflush(console);

  // The export's header is read twice, and the whole export when the
  // scoring needs a reading of its own; a pipe would give its bytes to the
  // first reading only and leave the second an empty file to complain about.
  // (Told before it is opened: opening a pipe waits for its writer.)
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    throw Failure(Error{.code = ErrorCode::pipeReadTwice, .path = path});
  }
  // Opened once: both readings read the file that was there when the run
  // began, and a change to it while it is read stops the run (a message
  // about a record cut by the change would say less).
  const InputFile evd(path, "EVD file");
  EventState s;
  if (sink != nullptr) sink->begin(sinks::EventRun{path, keys, viewTime});
  std::optional<Scored> done;
  try {
    done = countAndScore(evd, viewTime, keys, s, sink);
    if (!done) {
      done = scoreAgain(evd, viewTime, keys, s);
    }
  } catch (const Failure&) {
    evd.checkUnchanged();
    throw;
  }
  std::fprintf(console, "Parsed event data (EVD) for recording '%s' and subject '%s' was saved to:\n'%s'\n",
               forStream(console, done->names.recording).c_str(), forStream(console, done->names.subject).c_str(),
               forStream(console, done->summaryName).c_str());
  EventOutcome o = outcome(*done, s);
  report(console, o);
  if (sink != nullptr) sink->end(done->names);
  return o;
}

}  // namespace ob
