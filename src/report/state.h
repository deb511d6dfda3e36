// What a recording's report keeps between its rows and its page.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"
#include "report/svg.h"

namespace ob::report::detail {

inline constexpr std::size_t kFlagCount = std::size(tables::kQcNames);

/// A trial as the scanpaths and heatmaps need it.
struct TrialBrief {
  std::int64_t trial = 0;
  std::string image;
  std::uint32_t qc = 0;
  std::optional<char> key;
  std::optional<std::int64_t> rtMs;
  std::optional<std::int64_t> shownMs;
  int kept = -1;  ///< index into RecordingState::scanpaths, or -1
  // The heatmap of `image`, looked up at the trial's first fixation
  // placed rather than at each: 0 not yet, 1 `heat`, 2 none (past the cap).
  int heatState = 0;
  DensityGrid* heat = nullptr;
};

/// A trial drawn as a scanpath.
struct Scanpath {
  TrialBrief trial;
  std::vector<PathPoint> points;
  std::int64_t notDrawn = 0;  ///< fixations past the cap
};

struct RecordingState {
  RecordingInfo info;
  Limits limits;
  std::optional<ConsoleStats> console;
  std::vector<std::string> warnings;
  std::int64_t warningsNotListed = 0;

  std::int64_t trials = 0;
  std::int64_t fixations = 0;
  std::array<std::int64_t, 3> fixationsByPhase{};  ///< before, image, cross
  std::int64_t offscreen = 0;                       ///< fixations outside the area
  std::int32_t maxX = -1, maxY = -1;                ///< extent of the on-screen fixations
  std::map<char, ValueCounts> rtByKey;              ///< first-press times per key; '\0': not a response key
  std::map<char, std::int64_t> lateByKey;
  ValueCounts rtAll;
  ValueCounts fixDurations;
  ValueCounts fixPerTrial;
  std::int64_t shownMs = 0, imageDwellMs = 0;
  std::array<std::int64_t, kFlagCount> flagCounts{};
  std::array<std::vector<std::int64_t>, kFlagCount> flagTrials;
  std::int64_t flaggedTrials = 0;
  std::array<std::int64_t, 32> excludedBy{};  ///< per QcFlag bit in rules.excludeFlags, trials it drops
  std::int64_t excludedTrials = 0;             ///< trials with any flag in rules.excludeFlags

  /// Whether more of the trials are excluded than --max-excluded allows.
  bool recordingExcluded() const {
    const Rules& r = info.rules;
    return r.excludeFlags != 0 && r.maxExcluded && trials > 0 &&
           static_cast<double>(excludedTrials) / static_cast<double>(trials) > *r.maxExcluded;
  }

  // Fixations of the image phase wait here for their trial's row (the
  // image name, the flags); once it has come, later ones are placed at once.
  std::map<std::int64_t, std::vector<PathPoint>> waiting;
  std::int64_t waitingPoints = 0;
  // The list the latest waiting fixation went to: fixations come in trial
  // order, so most go to the same list as the one before.
  std::vector<PathPoint>* lastWaiting = nullptr;
  std::int64_t lastWaitingTrial = 0;
  std::int64_t unplaced = 0;  ///< fixations dropped from heatmaps and scanpaths
  std::map<std::int64_t, TrialBrief> recent;  ///< rows of trials whose fixations may still come
  std::int64_t highestTrialRow = 0;
  std::int64_t highestFixationTrial = 0;

  std::vector<Scanpath> scanpaths;
  int flaggedKept = 0, plainKept = 0;
  std::int64_t scanpathsNotKept = 0, flaggedNotKept = 0;

  std::map<std::string, DensityGrid> heatmaps;
  std::int64_t heatmapFixationsNotDrawn = 0;

  std::optional<std::vector<aoi::ImageFigures>> areaFigures;  ///< with areas of interest

  std::int32_t limitX() const { return info.screen ? info.screen->width : DensityGrid::kMaxCells * DensityGrid::kCell; }
  std::int32_t limitY() const { return info.screen ? info.screen->height : DensityGrid::kMaxCells * DensityGrid::kCell; }
  /// The plotting area: the screen, else the on-screen fixations' extent.
  Screen area() const;
};

/// The name of the QcFlag at `bit` ("late").
std::string flagName(std::size_t bit);
/// The rules the run applied, each as its option would be given.
std::string rulesSection(const RecordingState& s);
/// Per exclusion reason the trials it drops, then the trials kept.
std::string exclusionSection(const RecordingState& s);

/// The page of a recording: its head is set, its body appended to `body`.
void renderRecording(const RecordingState& s, std::string& head, std::string& body);

}  // namespace ob::report::detail
