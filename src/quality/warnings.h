// Data-quality warnings on standard error: problems of the exports that make
// the summary files misleading. Told once each, naming the file and line
// where one applies, in every run; they change no status and no file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "reader/header_names.h"
#include "sinks/sinks.h"
#include "trials/trial_model.h"

namespace ob::quality {

/// Watches both passes and prints what it finds on `out`.
class Warnings final : public sinks::EventSink, public sinks::FixationSink {
 public:
  Warnings(std::FILE* out, std::optional<std::int64_t> expectedTrials);

  void begin(const sinks::EventRun& run) override;
  void record(EventKind kind, const EventRecord& rec, std::int64_t line) override;
  void end(const HeaderNames& names) override;
  using sinks::FixationSink::end;  // not hidden: both passes end

  bool wantsEveryFixation() const override { return false; }
  void begin(std::string_view path, const HeaderNames& names) override;
  void backwards(std::int64_t line, std::int32_t previous, std::int32_t time) override;

  /// Tells another output's warning (`text` without "Warning: ") as its own.
  void tell(const std::string& text) { say(text); }
  /// The warnings told so far.
  std::int64_t told() const { return count_; }
  /// Every warning also goes into `told` (without "Warning: "), for the page.
  void collectInto(std::vector<std::string>* told) { collected_ = told; }

 private:
  // A test image the model completed, opened on imageLine_.
  void trialDone(const trials::Trial& t);
  void say(const std::string& text);
  void checkLabels(const std::string& file, const HeaderNames& names);
  void checkCrosses(const std::string& file);

  // The slides by their position: the names at cross positions (2nd, 4th,
  // ...) should be one repeated name. Names are compared by a hash and
  // kept shortened for the message, whatever their length.
  struct Position {
    std::int64_t count = 0;
    std::size_t firstHash = 0;
    std::string first;
    std::int64_t firstLine = 0;
    std::string other;  ///< the first name unlike the first, if any
    std::int64_t otherLine = 0;
    bool varies = false;
  };
  Position images_, crosses_;

  std::FILE* out_;
  std::vector<std::string>* collected_ = nullptr;
  std::optional<std::int64_t> expected_;
  std::string evdPath_;
  std::string fxdPath_;
  trials::TrialModel model_{{}, 0};
  std::int64_t imageLine_ = 0;  // where the model's open test image stands
  std::int64_t lastSlideLine_ = 0;
  std::int64_t firstEarlyPressLine_ = 0;
  std::int64_t unanswered_ = 0;
  std::int64_t firstUnansweredLine_ = 0;
  std::int64_t repeated_ = 0;
  std::int64_t firstRepeatedLine_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace ob::quality
