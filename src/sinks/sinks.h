// The seam between the passes and their outputs. The passes hand what they
// read to sinks: the event pass every record of its counting reading (which
// reads each record exactly once, whether or not a scoring reading follows),
// the fixation pass the fixation lines. The two summary files are written by
// sinks; tables, data-quality checks and reports plug in here as well,
// without touching the reading code. With no further sink attached a pass
// runs exactly as it would without them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace ob::sinks {

/// What the event pass was given to work with.
struct EventRun {
  std::string_view path;  ///< the event export as named on the command line
  std::string_view keys;
  std::int32_t viewTime = 0;
};

/// Receives the event export's records as the counting reading reads them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// Whether record() must be called (asked once, when the sink is added to
  /// a fan-out): a sink that says no hears only of the run's begin and end.
  virtual bool wantsRecords() const { return true; }
  /// Before the first record.
  virtual void begin(const EventRun&) {}
  /// One record in export order: `rec` is the pass's one set of fields, as
  /// the reading left them; `line` is the line the record ended on.
  virtual void record(EventKind /*kind*/, const EventRecord& /*rec*/, std::int64_t /*line*/) {}
  /// After a complete event pass, with the names its summary file carries.
  virtual void end(const HeaderNames&) {}
};

/// Receives the fixation export's lines.
class FixationSink {
 public:
  virtual ~FixationSink() = default;
  /// Whether every fixation line of the export must be handed over (asked
  /// once, before the pass). A sink that says no hears only of time stamps
  /// that go backwards, and the pass stops reading where the summary's
  /// windows end.
  virtual bool wantsEveryFixation() const { return true; }
  /// Once the export's header is read, with its names.
  virtual void begin(std::string_view /*path*/, const HeaderNames&) {}
  /// One fixation line in export order, with the line it stands on.
  virtual void fixation(const Fixation&, std::int64_t) {}
  /// Fixation lines that follow each other, the first on `firstLine`: one by one unless
  /// the sink takes them at once.
  virtual void fixations(std::span<const Fixation> run, std::int64_t firstLine) {
    for (std::size_t i = 0; i < run.size(); ++i) fixation(run[i], firstLine + static_cast<std::int64_t>(i));
  }
  /// The first time stamp that is earlier than the one read before it.
  virtual void backwards(std::int64_t /*line*/, std::int32_t /*previous*/, std::int32_t /*time*/) {}
  /// After a complete fixation pass.
  virtual void end() {}
};

/// Hands each event to several sinks, in the order added.
class EventFanOut final : public EventSink {
 public:
  /// A sink, asked once here whether it wants the records.
  void add(EventSink* s) {
    if (s == nullptr) return;
    sinks_.push_back(s);
    if (s->wantsRecords()) records_.push_back(s);
  }
  bool empty() const { return sinks_.empty(); }
  void begin(const EventRun& run) override {
    for (EventSink* s : sinks_) s->begin(run);
  }
  void record(EventKind kind, const EventRecord& rec, std::int64_t line) override {
    for (EventSink* s : records_) s->record(kind, rec, line);
  }
  void end(const HeaderNames& names) override {
    for (EventSink* s : sinks_) s->end(names);
  }

 private:
  std::vector<EventSink*> sinks_;
  std::vector<EventSink*> records_;  // those that want the records
};

/// Hands each fixation to several sinks, in the order added.
class FixationFanOut final : public FixationSink {
 public:
  /// A sink, asked once here whether it wants every fixation.
  void add(FixationSink* s) {
    if (s == nullptr) return;
    sinks_.push_back(s);
    if (s->wantsEveryFixation()) every_.push_back(s);
  }
  bool empty() const { return sinks_.empty(); }
  bool wantsEveryFixation() const override { return !every_.empty(); }
  void begin(std::string_view path, const HeaderNames& names) override {
    for (FixationSink* s : sinks_) s->begin(path, names);
  }
  void fixation(const Fixation& f, std::int64_t line) override {
    for (FixationSink* s : every_) s->fixation(f, line);
  }
  void fixations(std::span<const Fixation> run, std::int64_t firstLine) override {
    for (FixationSink* s : every_) s->fixations(run, firstLine);
  }
  void backwards(std::int64_t line, std::int32_t previous, std::int32_t time) override {
    for (FixationSink* s : sinks_) s->backwards(line, previous, time);
  }
  void end() override {
    for (FixationSink* s : sinks_) s->end();
  }

 private:
  std::vector<FixationSink*> sinks_;
  std::vector<FixationSink*> every_;  // those that want every fixation
};

}  // namespace ob::sinks
