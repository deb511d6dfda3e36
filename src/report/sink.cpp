/*
 * Adapts the run's two passes to one RecordingReport. The event pass's begin() and end() keep the
 * event export's path, keys, view time and header names, and the fixation pass's begin() then
 * builds the RecordingInfo from them and from the RunInfo and creates the report, so it has to
 * come after both. Rows reach the report through fixation() and trial(), which drop them while no
 * report exists. write() adds the console's statistics, the warnings and the area figures and
 * writes the page, and summary() afterwards moves the heatmaps and figures into a shared
 * OwnedSummary.
 */
#include "report/sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace ob::report {
namespace {

// A file stat() cannot read is listed with 0 bytes rather than failing the page.
std::uint64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

ReportSink::ReportSink(RunInfo run) : run_(std::move(run)) {}

ReportSink::~ReportSink() = default;

void ReportSink::begin(const sinks::EventRun& run) {
  evdPath_ = std::string(run.path);
  keys_ = std::string(run.keys);
  viewTime_ = run.viewTime;
}

void ReportSink::end(const HeaderNames& names) { names_ = names; }

void ReportSink::begin(std::string_view path, const HeaderNames&) {
  RecordingInfo info;
  info.version = run_.version;
  info.commandLine = run_.commandLine;
  // The event export comes first, then the fixation export at `path`, each with its size as read
  // now.
  info.inputs = {{evdPath_, sizeOf(evdPath_)}, {std::string(path), sizeOf(std::string(path))}};
  // Named like the summary files, from the event export's names.
  info.recording = names_.recording;
  info.subject = names_.subject;
  info.keys = keys_;
  info.viewTime = viewTime_;
  info.screen = run_.screen;
  // --screen wins; otherwise the header's Screen line is used when its width is positive;
  // otherwise the screen stays unset and the plotting area falls back to the fixations' extent.
  if (info.screen) {
    info.screenSource = "given with --screen";
  } else if (names_.screenWidth > 0) {
    info.screen = clampedScreen(names_.screenWidth, names_.screenHeight);
    info.screenSource = "from the event export's Screen header line";
  }
  info.stimuliDir = run_.stimuliDir;
  info.stimuliCentred = run_.stimuliCentred;
  info.rules = run_.rules;
  info.minRtMs = run_.minRtMs;
  info.areas = run_.areas;
  report_ = std::make_unique<RecordingReport>(std::move(info));
}

void ReportSink::fixation(const tables::FixationRow& row) {
  if (report_) report_->addFixation(row);
}

void ReportSink::trial(const tables::TrialRow& row) {
  if (report_) report_->addTrial(row);
}

void ReportSink::write(const EventOutcome& events) {
  if (!report_) return;
  ConsoleStats c;
  c.shownStimuli = events.images;
  c.keyResponses = events.responses;
  char average[64];
  // Matches the console's own text: 3.14159 becomes "  3.1", padded to five characters.
  std::snprintf(average, sizeof average, "%5.1f", events.averageObservation);
  c.averageObservation = average;
  c.keys.reserve(events.keys.size());
  for (const KeyStatistic& k : events.keys) c.keys.push_back({k.key, k.presses, k.late});
  report_->setConsole(std::move(c));
  for (const std::string& w : warnings_) report_->addWarning(w);
  // The figures are handed over before the page is written, so the page can show them.
  if (run_.figures) report_->setAreaFigures(run_.figures->take());
  report_->write();
}

std::shared_ptr<OwnedSummary> ReportSink::summary() {
  if (!report_) return nullptr;
  auto owned = std::make_shared<OwnedSummary>();
  owned->summary = report_->summary();
  // Moved, not copied: the page is written, and a study of many
  // recordings would copy every heatmap of each for nothing.
  owned->heatmaps = report_->takeHeatmaps();
  // The pointer has to target the copy that now owns the heatmaps; OwnedSummary lives on the heap,
  // so this address holds as long as `owned` does.
  owned->summary.heatmaps = &owned->heatmaps;
  // Without areas of interest nothing comes back and summary.areas stays null.
  if (auto areas = report_->takeAreaFigures()) {
    owned->summary.areas = std::make_shared<const std::vector<aoi::ImageFigures>>(std::move(*areas));
  }
  return owned;
}

}  // namespace ob::report
