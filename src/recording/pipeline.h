// What the outputs of one run of one recording attach to: the fan-outs the
// two passes feed, the builder of the trial and fixation rows, the run's
// data-quality warnings, and the steps that write once both passes are done.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "passes/event_pass.h"
#include "run/options.h"
#include "sinks/sinks.h"

namespace ob::quality {
class Warnings;
}
namespace ob::tables {
class TableBuilder;
}

namespace ob::recording {

struct RecordingRun;

/// The sinks of one run, in the order they hear the passes.
class Pipeline {
 public:
  /// `warnings`, when the run has them, hear both passes before any output.
  Pipeline(const Options& options, quality::Warnings* warnings, std::string evd = {}, std::string fxd = {});
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline();

  const Options& options() const { return options_; }
  /// The two exports as given.
  const std::string& evdPath() const { return evd_; }
  const std::string& fxdPath() const { return fxd_; }
  /// The keys and viewTime arguments as given (empty until set).
  void setArguments(std::string keys, std::string viewTime) {
    keys_ = std::move(keys);
    viewTime_ = std::move(viewTime);
  }
  const std::string& keysArgument() const { return keys_; }
  const std::string& viewTimeArgument() const { return viewTime_; }

  /// Makes a `T` that lives as long as the run (parts made later end first).
  template <typename T, typename... Args>
  T& make(Args&&... args) {
    auto part = std::make_shared<T>(std::forward<Args>(args)...);
    parts_.push_back(part);
    return *part;
  }
  /// The run's one `T`, made on first use: what one output hands another
  /// (both ask for it, in either order).
  template <typename T>
  std::shared_ptr<T> shared() {
    for (const auto& [type, part] : shared_) {
      if (*type == typeid(T)) return std::static_pointer_cast<T>(part);
    }
    auto part = std::make_shared<T>();
    shared_.emplace_back(&typeid(T), part);
    return part;
  }
  /// `sink` hears the event pass's records after the sinks added before it.
  void addEvents(sinks::EventSink* sink) { events_.add(sink); }
  /// `sink` hears the fixation pass's lines after the sinks added before it.
  void addFixations(sinks::FixationSink* sink) { fixations_.add(sink); }

  /// The builder of the trial and fixation rows, made (and added to both
  /// passes) on first use; it writes its tables when that first use asks
  /// for them, so the outputs that write them come before those that only read rows.
  tables::TableBuilder& rows(bool writeTables);

  /// The warnings told from here on, also kept for a page (none without warnings).
  const std::vector<std::string>& keepWarnings();

  /// Whether the run tells warnings on standard error.
  bool tellsWarnings() const { return warnings_ != nullptr; }
  /// Tells a warning (`text` without "Warning: ") as the run's own; nothing when the run keeps none.
  void warn(const std::string& text);
  /// Adds a step run once both passes completed, after the steps added before it.
  void atEnd(std::function<void(const EventOutcome&, RecordingRun&)> step) { atEnd_.push_back(std::move(step)); }

  /// The event pass's sink, or none when nothing listens.
  sinks::EventSink* events() { return events_.empty() ? nullptr : &events_; }
  /// The fixation pass's sink, or none when nothing listens.
  sinks::FixationSink* fixations() { return fixations_.empty() ? nullptr : &fixations_; }
  /// Runs the steps added with atEnd, in order.
  void finish(const EventOutcome& events, RecordingRun& run);

 private:
  const Options& options_;
  quality::Warnings* warnings_;
  std::string evd_, fxd_;
  std::string keys_, viewTime_;
  sinks::EventFanOut events_;
  sinks::FixationFanOut fixations_;
  tables::TableBuilder* rows_ = nullptr;
  bool rowsWriteTables_ = false;
  std::vector<std::string> told_;
  std::vector<std::shared_ptr<void>> parts_;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> shared_;
  std::vector<std::function<void(const EventOutcome&, RecordingRun&)>> atEnd_;
};

}  // namespace ob::recording
