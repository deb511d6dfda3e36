// The HTML report: one self-contained page per recording (statistics,
// data-quality flags, response and fixation plots, scanpaths and heatmaps
// over the stimuli) and one per study. The recording's rows are fed one at
// a time and only aggregates and a capped set of scanpaths are kept.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aoi/figures.h"
#include "report/stats.h"
#include "run/options.h"
#include "tables/rows.h"

namespace ob::aoi {
struct AreaFile;
}

namespace ob::report {

/// An input file as the page lists it.
struct InputFile {
  std::string path;
  std::uint64_t bytes = 0;
};

/// One per-key line of the console's statistics.
struct KeyLine {
  char key = 0;
  std::int64_t presses = 0;
  std::int64_t late = 0;
};

/// The experiment statistics exactly as the console prints them.
struct ConsoleStats {
  std::int64_t shownStimuli = 0;
  std::int64_t keyResponses = 0;
  std::string averageObservation;  ///< the console's text, "%5.1f"
  std::vector<KeyLine> keys;       ///< empty when the console prints no key lines
};

/// The screen's size in pixels.
struct Screen {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

/// A screen of `width` x `height` pixels, each side cut to the largest 32-bit value.
inline Screen clampedScreen(std::int64_t width, std::int64_t height) {
  constexpr std::int64_t kMax = INT32_MAX;
  return Screen{static_cast<std::int32_t>(width < kMax ? width : kMax),
                static_cast<std::int32_t>(height < kMax ? height : kMax)};
}

/// What the page's header says about the run.
struct RecordingInfo {
  std::string version;
  std::vector<std::string> commandLine;
  std::vector<InputFile> inputs;
  std::string recording;
  std::string subject;
  std::string keys;
  std::int32_t viewTime = 0;  ///< seconds; a press later than viewTime * 1000 ms is late
  std::optional<Screen> screen;
  std::string screenSource = "given with --screen";  ///< where `screen` comes from, for the page
  std::string stimuliDir;  ///< empty: no stimuli
  bool stimuliCentred = false;  ///< stimuli at their own size, centred; else stretched
  Rules rules;                                 ///< which fixations and trials the run keeps
  std::int64_t minRtMs = kDefaultMinRtMs;      ///< --min-rt
  std::shared_ptr<const aoi::AreaFile> areas;  ///< areas of interest, outlined on the plots; none when null
};

/// How much of a recording the page draws.
struct Limits {
  int scanpaths = 24;             ///< trials drawn as scanpaths
  int fixationsPerScanpath = 200; ///< fixations drawn in one scanpath
  int heatmaps = 24;              ///< image names with a heatmap
  int trialsPerFlag = 30;         ///< trial numbers listed per flag
  int areaRows = 1000;            ///< rows of the areas-of-interest table
};

/// "REPORT__<recording>__<subject>.html".
std::string reportName(const std::string& recording, const std::string& subject);

/// What a study's page needs of one recording (small: no rows).
struct RecordingSummary {
  std::string recording;
  std::string subject;
  std::string page;  ///< the recording page's file name
  std::int64_t trials = 0;
  std::int64_t fixations = 0;
  std::int64_t flaggedTrials = 0;
  std::array<std::int64_t, std::size(tables::kQcNames)> flagCounts{};
  Quantiles rt;                     ///< first-press response times, ms
  std::int64_t shownMs = 0;         ///< summed time the images were shown
  std::int64_t imageDwellMs = 0;    ///< of it, summed fixation durations
  std::int64_t noFixationTrials = 0;
  std::int64_t warnings = 0;        ///< warnings the run gave on standard error
  std::optional<std::int64_t> excludedTrials;  ///< trials --exclude drops; none without --exclude
  bool excluded = false;            ///< more of its trials excluded than --max-excluded allows
  std::optional<Screen> area;       ///< the plotting area used
  /// With areas of interest: per image name and area, the AOI table's values gathered (shared, not copied).
  std::shared_ptr<const std::vector<aoi::ImageFigures>> areas;
  const std::map<std::string, DensityGrid>* heatmaps = nullptr;  ///< valid while the report lives
};

/// A recording's summary that owns its heatmaps, for a study page that
/// adds it after the recording's report is gone.
struct OwnedSummary {
  RecordingSummary summary;
  std::map<std::string, DensityGrid> heatmaps;
};

namespace detail {
struct RecordingState;
}

/// Collects one recording's rows and renders its page.
class RecordingReport {
 public:
  explicit RecordingReport(RecordingInfo info, Limits limits = {});
  ~RecordingReport();
  RecordingReport(const RecordingReport&) = delete;
  RecordingReport& operator=(const RecordingReport&) = delete;

  /// The console's statistics, once the event pass has printed them.
  void setConsole(ConsoleStats stats);
  /// A data-quality warning as given on standard error.
  void addWarning(std::string text);
  /// Trials and fixations in export order; either may come first.
  void addTrial(const tables::TrialRow& row);
  void addFixation(const tables::FixationRow& row);
  /// With areas of interest: their figures per image name, once the AOI table is written.
  void setAreaFigures(std::vector<aoi::ImageFigures> figures);

  /// The whole page.
  std::string render() const;
  /// Writes the page as reportName(...) in the working directory, atomically.
  void write() const;
  RecordingSummary summary() const;
  /// Moves the heatmaps out, once the page is written (summary()'s
  /// pointer then sees none).
  std::map<std::string, DensityGrid> takeHeatmaps();
  /// Moves the areas' figures out, once the page is written (summary() leaves them out).
  std::optional<std::vector<aoi::ImageFigures>> takeAreaFigures();

 private:
  std::unique_ptr<detail::RecordingState> s_;
};

/// A study's run: what it says about the recordings on its page.
struct StudyInfo {
  std::string version;
  std::vector<std::string> commandLine;
  std::string keys;
  std::int32_t viewTime = 0;
  std::optional<Screen> screen;
  std::string stimuliDir;  ///< empty: no stimuli
  bool stimuliCentred = false;
};

namespace detail {
struct StudyState;
}

/// Collects recordings one at a time (pooling their heatmaps) and renders
/// the study's page.
class StudyReport {
 public:
  explicit StudyReport(StudyInfo info, Limits limits = {});
  ~StudyReport();
  StudyReport(const StudyReport&) = delete;
  StudyReport& operator=(const StudyReport&) = delete;

  /// A recording that was processed; `status` "ok" or what went wrong.
  void add(const RecordingSummary& summary, std::string status = "ok", std::string message = {});
  /// A recording that produced no summary (its exports could not be read).
  void addFailed(std::string name, std::string status, std::string message);

  std::string render() const;
  /// Writes "study_report.html" in the working directory, atomically.
  void write() const;

 private:
  std::unique_ptr<detail::StudyState> s_;
};

}  // namespace ob::report
