// The report as an output of the single run: it listens to both passes for
// what the page's header and the console's statistics need, takes the trial
// and fixation rows from the tables' builder, and writes its page once the
// run is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "passes/event_pass.h"
#include "report/report.h"
#include "sinks/sinks.h"
#include "tables/tables.h"

namespace ob::report {

/// What the run tells the report beyond what the passes read.
struct RunInfo {
  std::string version;
  std::vector<std::string> commandLine;
  std::optional<Screen> screen;
  std::string stimuliDir;
  bool stimuliCentred = false;
  Rules rules;
  std::int64_t minRtMs = kDefaultMinRtMs;
  std::shared_ptr<const aoi::AreaFile> areas;  ///< outlined on the scanpaths and heatmaps, when given
  std::shared_ptr<aoi::AreaFigures> figures;  ///< with areas: their per-trial values, complete after the passes
};

/// Watches both passes and receives the rows; write() makes
/// REPORT__<recording>__<subject>.html.
class ReportSink final : public sinks::EventSink, public sinks::FixationSink, public tables::RowSink {
 public:
  explicit ReportSink(RunInfo run);
  ~ReportSink() override;

  /// The records are the trial model's business: the console's numbers come with write().
  bool wantsRecords() const override { return false; }
  void begin(const sinks::EventRun& run) override;
  void end(const HeaderNames& names) override;
  // Not hidden by the overloads above and below: both bases' members stay callable.
  using sinks::FixationSink::end;
  using sinks::FixationSink::fixation;

  /// The rows come from the tables' builder, not from here.
  bool wantsEveryFixation() const override { return false; }
  void begin(std::string_view path, const HeaderNames& names) override;

  void fixation(const tables::FixationRow& row) override;
  void trial(const tables::TrialRow& row) override;
  /// The rows go into the page's own state alone, which nothing else touches during the passes.
  bool besideParsing() const override { return true; }

  /// After both passes: the console's statistics as the event pass printed
  /// them (`events`), then the page.
  void write(const EventOutcome& events);
  /// The run's warnings on standard error, for the page; before write().
  void addWarnings(const std::vector<std::string>& warnings) { warnings_ = warnings; }
  /// After write(): what a study's page needs of this recording (the
  /// heatmaps move into it, so call it once).
  std::shared_ptr<OwnedSummary> summary();

 private:
  RunInfo run_;
  std::string evdPath_;
  HeaderNames names_;
  std::string keys_;
  std::int32_t viewTime_ = 0;
  std::vector<std::string> warnings_;
  std::unique_ptr<RecordingReport> report_;
};

}  // namespace ob::report
