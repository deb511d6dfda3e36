#include <algorithm>
#include <utility>

#include "io/output_file.h"
#include "report/report.h"
#include "report/state.h"

namespace ob::report {
namespace detail {
namespace {

// Fixations waiting for their trial's row, at most; past it they are
// counted as not drawn.
constexpr std::int64_t kMaxWaitingPoints = std::int64_t{1} << 17;
constexpr std::size_t kMaxRecentTrials = 4096;
constexpr std::size_t kMaxWarnings = 200;

// The heatmap of `image`, made if the cap allows; null past the cap. A
// grid is never removed, so the answer stays the same for the trial.
DensityGrid* heatmapOf(RecordingState& s, const std::string& image) {
  auto it = s.heatmaps.find(image);
  if (it == s.heatmaps.end()) {
    if (s.heatmaps.size() >= static_cast<std::size_t>(s.limits.heatmaps)) return nullptr;
    it = s.heatmaps.emplace(image, DensityGrid{}).first;
    // Sized once to the fixations seen so far, usually all of them: grown
    // fixation by fixation it would be copied a few times over.
    it->second.fit(s.maxX + 1, s.maxY + 1);
  }
  return &it->second;
}

void place(RecordingState& s, TrialBrief& t, const PathPoint& p) {
  if (t.heatState == 0) {
    t.heat = heatmapOf(s, t.image);
    t.heatState = t.heat ? 1 : 2;
  }
  if (t.heat) {
    t.heat->add(p.x, p.y, p.durationMs, s.limitX(), s.limitY());
  } else {
    ++s.heatmapFixationsNotDrawn;
  }
  if (t.kept < 0) return;
  Scanpath& path = s.scanpaths[static_cast<std::size_t>(t.kept)];
  if (path.points.size() < static_cast<std::size_t>(s.limits.fixationsPerScanpath)) {
    path.points.push_back(p);
  } else {
    ++path.notDrawn;
  }
}

// Flagged trials are kept first, up to the cap each of flagged and plain
// ones; the page shows the flagged ones and fills up with the plain ones.
void chooseScanpath(RecordingState& s, TrialBrief& t) {
  const bool flagged = t.qc != 0;
  int& kept = flagged ? s.flaggedKept : s.plainKept;
  if (kept >= s.limits.scanpaths) {
    ++s.scanpathsNotKept;
    if (flagged) ++s.flaggedNotKept;
    return;
  }
  ++kept;
  t.kept = static_cast<int>(s.scanpaths.size());
  s.scanpaths.push_back(Scanpath{t, {}, 0});
}

void countTrial(RecordingState& s, const tables::TrialRow& row) {
  ++s.trials;
  if (row.key && row.rtMs) {
    const bool known = s.info.keys.find(*row.key) != std::string::npos;
    const char group = known ? *row.key : '\0';
    s.rtByKey[group].add(*row.rtMs);
    if (row.late.value_or(false)) ++s.lateByKey[group];
    s.rtAll.add(*row.rtMs);
  }
  s.fixPerTrial.add(row.nFix);
  if (row.shownMs) {
    s.shownMs += *row.shownMs;
    s.imageDwellMs += row.dwellMs;
  }
  if (row.qc != 0) ++s.flaggedTrials;
  if (const std::uint32_t drop = row.qc & s.info.rules.excludeFlags; drop != 0) {
    ++s.excludedTrials;
    for (std::size_t bit = 0; bit < s.excludedBy.size(); ++bit) s.excludedBy[bit] += (drop >> bit) & 1u;
  }
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    if ((row.qc & tables::kQcNames[i].flag) == 0) continue;
    ++s.flagCounts[i];
    if (s.flagTrials[i].size() < static_cast<std::size_t>(s.limits.trialsPerFlag)) s.flagTrials[i].push_back(row.trial);
  }
}

}  // namespace

Screen RecordingState::area() const {
  if (info.screen) return *info.screen;
  // Whole cells, so that the heatmap raster and the area agree.
  const auto round = [](std::int32_t v) { return std::max<std::int32_t>(DensityGrid::kCell, (v / DensityGrid::kCell + 1) * DensityGrid::kCell); };
  return Screen{round(maxX), round(maxY)};
}

}  // namespace detail

std::string reportName(const std::string& recording, const std::string& subject) {
  return "REPORT__" + recording + "__" + subject + ".html";
}

RecordingReport::RecordingReport(RecordingInfo info, Limits limits) : s_(std::make_unique<detail::RecordingState>()) {
  s_->info = std::move(info);
  s_->limits = limits;
}

RecordingReport::~RecordingReport() = default;

void RecordingReport::setConsole(ConsoleStats stats) { s_->console = std::move(stats); }

void RecordingReport::addWarning(std::string text) {
  if (s_->warnings.size() < detail::kMaxWarnings) {
    s_->warnings.push_back(std::move(text));
  } else {
    ++s_->warningsNotListed;
  }
}

void RecordingReport::setAreaFigures(std::vector<aoi::ImageFigures> figures) { s_->areaFigures = std::move(figures); }

void RecordingReport::addTrial(const tables::TrialRow& row) {
  detail::RecordingState& s = *s_;
  detail::countTrial(s, row);
  detail::TrialBrief t{row.trial, row.image, row.qc, row.key, row.rtMs, row.shownMs, -1};
  detail::chooseScanpath(s, t);
  if (auto w = s.waiting.find(row.trial); w != s.waiting.end()) {
    for (const PathPoint& p : w->second) detail::place(s, t, p);
    s.waitingPoints -= static_cast<std::int64_t>(w->second.size());
    if (&w->second == s.lastWaiting) s.lastWaiting = nullptr;
    s.waiting.erase(w);
  }
  s.highestTrialRow = std::max(s.highestTrialRow, row.trial);
  // Rows of trials behind the fixations are of no more use (when every
  // fixation came first, as from the tables' builder, none is kept).
  while (!s.recent.empty() && (s.recent.size() >= detail::kMaxRecentTrials ||
                               s.recent.begin()->first < s.highestFixationTrial)) {
    s.recent.erase(s.recent.begin());
  }
  if (row.trial >= s.highestFixationTrial) s.recent.insert_or_assign(row.trial, std::move(t));
}

void RecordingReport::addFixation(const tables::FixationRow& row) {
  detail::RecordingState& s = *s_;
  ++s.fixations;
  ++s.fixationsByPhase[static_cast<std::size_t>(row.phase)];
  s.fixDurations.add(row.durationMs);
  const bool on = row.x >= 0 && row.y >= 0 && row.x < s.limitX() && row.y < s.limitY();
  if (on) {
    s.maxX = std::max(s.maxX, row.x);
    s.maxY = std::max(s.maxY, row.y);
  } else {
    ++s.offscreen;
  }
  if (row.phase != tables::Phase::image || !row.trial) return;
  const std::int64_t trial = *row.trial;
  s.highestFixationTrial = std::max(s.highestFixationTrial, trial);
  const PathPoint p{row.x, row.y, row.durationMs};
  if (auto r = s.recent.find(trial); r != s.recent.end()) {
    detail::place(s, r->second, p);
  } else if (trial <= s.highestTrialRow || s.waitingPoints >= detail::kMaxWaitingPoints) {
    ++s.unplaced;
  } else {
    if (s.lastWaiting == nullptr || s.lastWaitingTrial != trial) {
      s.lastWaiting = &s.waiting[trial];
      s.lastWaitingTrial = trial;
      if (s.lastWaiting->empty()) s.lastWaiting->reserve(16);
    }
    s.lastWaiting->push_back(p);
    ++s.waitingPoints;
  }
}

std::string RecordingReport::render() const {
  std::string head, body;
  detail::renderRecording(*s_, head, body);
  return head + body;
}

void RecordingReport::write() const {
  // The body's buffer is kept for the thread's next page: a study renders
  // hundreds, and a fresh buffer of this size is fresh pages each time.
  thread_local std::string body;
  body.clear();
  std::string head;
  detail::renderRecording(*s_, head, body);
  OutputFile out(reportName(s_->info.recording, s_->info.subject));
  out.put(head);
  out.put(body);
  out.commit();
  // A page far larger than usual gives its memory back.
  if (body.capacity() > (std::size_t{8} << 20)) std::string().swap(body);
}

RecordingSummary RecordingReport::summary() const {
  const detail::RecordingState& s = *s_;
  RecordingSummary r;
  r.recording = s.info.recording;
  r.subject = s.info.subject;
  r.page = reportName(s.info.recording, s.info.subject);
  r.trials = s.trials;
  r.fixations = s.fixations;
  r.flaggedTrials = s.flaggedTrials;
  r.flagCounts = s.flagCounts;
  r.rt = s.rtAll.summary();
  r.shownMs = s.shownMs;
  r.imageDwellMs = s.imageDwellMs;
  for (std::size_t i = 0; i < detail::kFlagCount; ++i) {
    if (tables::kQcNames[i].flag == tables::kNoFixation) r.noFixationTrials = s.flagCounts[i];
  }
  r.area = s.area();
  r.warnings = static_cast<std::int64_t>(s.warnings.size()) + s.warningsNotListed;
  if (s.info.rules.excludeFlags != 0) r.excludedTrials = s.excludedTrials;
  r.excluded = s.recordingExcluded();
  r.heatmaps = &s.heatmaps;
  return r;
}

std::map<std::string, DensityGrid> RecordingReport::takeHeatmaps() { return std::move(s_->heatmaps); }

std::optional<std::vector<aoi::ImageFigures>> RecordingReport::takeAreaFigures() {
  return std::exchange(s_->areaFigures, std::nullopt);
}

}  // namespace ob::report
