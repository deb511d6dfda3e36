// The rows of the tidy per-recording tables: one per test image (trial) and
// one per fixation line of the fixation export. The tables writer, the
// study's merged tables and the report all consume these, so they are
// plain values with missing data spelled out as std::nullopt (written "n/a").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ob::aoi {
class AreaSet;
}

namespace ob::tables {

/// Data-quality flags of one trial, joined by ';' in the `qc` column ("ok" when none).
enum QcFlag : std::uint32_t {
  kNoResponse = 1u << 0,         ///< key-press regime, no press in the trial
  kMultipleResponses = 1u << 1,  ///< more than one press in the trial
  kUnknownKey = 1u << 2,         ///< the first press is not one of the keys
  kLate = 1u << 3,               ///< the first press came after viewTime
  kAnticipatory = 1u << 4,       ///< the first press came before --min-rt
  kNoFixation = 1u << 5,         ///< no fixation began while the image was shown
  kOffscreen = 1u << 6,          ///< some dwell time off the screen (needs --screen)
  kNoCross = 1u << 7,            ///< the last image, with no cross after it
  kSlow = 1u << 8,               ///< the first press came after --rt-max
  kRtOutlier = 1u << 9,          ///< the first press's time is an outlier for its key (--rt-outliers)
  kNoCenterFixation = 1u << 10,  ///< no long enough fixation near the centre during the cross before
  kLowCoverage = 1u << 11,       ///< fixations covered less of the shown time than --min-coverage
};

/// The flags in column order, with the names the tables and the report use.
inline constexpr struct {
  QcFlag flag;
  const char* name;
} kQcNames[] = {
    {kNoResponse, "no_response"}, {kMultipleResponses, "multiple_responses"},
    {kUnknownKey, "unknown_key"}, {kLate, "late"},
    {kAnticipatory, "anticipatory"}, {kNoFixation, "no_fixation"},
    {kOffscreen, "offscreen"},     {kNoCross, "no_cross"},
    {kSlow, "slow"},               {kRtOutlier, "rt_outlier"},
    {kNoCenterFixation, "no_center_fixation"}, {kLowCoverage, "low_coverage"},
};

/// The names of the flags in `qc` joined by ';' in column order; `none` when no flag is set.
inline std::string qcNames(std::uint32_t qc, const char* none) {
  if (qc == 0) return none;
  std::string text;
  for (const auto& q : kQcNames) {
    if ((qc & q.flag) == 0) continue;
    if (!text.empty()) text += ';';
    text += q.name;
  }
  return text;
}

/// Why a trial is dropped: the flags of `qc` among `excludeFlags`, joined by ';'; "n/a" when it is kept.
inline std::string excludeReason(std::uint32_t qc, std::uint32_t excludeFlags) {
  return qcNames(qc & excludeFlags, "n/a");
}

/// Whether a trial with flags `qc` is kept under `excludeFlags`.
constexpr bool keptTrial(std::uint32_t qc, std::uint32_t excludeFlags) { return (qc & excludeFlags) == 0; }

/// One test image of a recording and what was answered and looked at.
struct TrialRow {
  std::int64_t trial = 0;                 ///< from 1, in export order
  std::string image;                      ///< the image name as the export holds it
  std::int64_t onsetMs = 0;               ///< the image's onset on the export's clock
  std::optional<std::int64_t> shownMs;    ///< cross onset minus image onset; none without a cross
  std::int64_t nKeys = 0;                 ///< key presses that belong to this image
  std::optional<char> key;                ///< the first press's key
  std::optional<std::int32_t> value;      ///< scored as the event summary file scores it
  std::optional<std::int64_t> rtMs;       ///< first press minus image onset
  std::optional<bool> late;               ///< rtMs > viewTime * 1000
  std::int64_t nFix = 0;                  ///< fixations with onset in [image onset, cross onset)
  std::int64_t dwellMs = 0;               ///< their summed durations
  std::uint32_t qc = 0;                   ///< QcFlag bits
  /// Whether a long enough fixation near the centre came during the cross
  /// before the image; none for the first trial or without --center-check.
  std::optional<bool> centerFix;
};

/// Why a fixation is left out of the trials' and areas' metrics.
enum class Drop : std::uint8_t {
  none,      ///< kept
  tooShort,  ///< shorter than --fix-min (`short`)
  tooLong,   ///< longer than --fix-max (`long`)
};

/// Where a fixation fell relative to the trials.
enum class Phase { before, image, cross };

/// One fixation line of the fixation export, in export order.
struct FixationRow {
  std::int64_t fixNo = 0;                 ///< counted from 1 in export order
  std::int32_t onsetMs = 0;
  std::int32_t durationMs = 0;
  std::int32_t x = 0;                     ///< pixels, top-left origin
  std::int32_t y = 0;
  std::optional<std::int64_t> trial;      ///< none in the `before` phase
  Phase phase = Phase::before;
  std::optional<std::int64_t> tRelMs;     ///< onset minus the trial's image onset
  std::optional<bool> afterResponse;      ///< the trial's first press has happened
  std::optional<bool> onScreen;           ///< needs --screen
  Drop drop = Drop::none;                 ///< left out of every metric unless none
  /// With areas of interest, in the image phase: the trial's areas (null
  /// when it has none) and the indices of those holding the fixation, in
  /// file order (the first alone when overlaps count once). Valid during the call.
  const aoi::AreaSet* areaSet = nullptr;
  std::span<const std::uint32_t> inAreas;
};

}  // namespace ob::tables
