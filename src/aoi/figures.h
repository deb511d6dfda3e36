// Per image name and area, the AOI table's per-trial values gathered for the
// report: how many trials had the area, the mean of their dwell shares and the
// median of their times to first fixation. The AOI output hands over each
// trial's values as it writes that trial's rows, so the page and the table
// agree to the bit. What is kept grows with images x areas (a few dozen
// bytes each) and, for the medians, with the trials' fixated areas; never
// with the fixations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ob::aoi {

class AreaSet;

/// One area of one image name over the trials that had it (of one recording, or pooled).
struct AreaFigure {
  std::string area;
  std::int64_t recordings = 1;   ///< recordings pooled into it
  std::int64_t trials = 0;       ///< trials that had the area
  std::int64_t shareTrials = 0;  ///< of them, those with a dwell share (image-phase fixation time)
  double shareSum = 0;           ///< their dwell shares, summed in trial order
  /// (time to first fixation in ms, trials), ascending: the trials in which the area was fixated.
  std::vector<std::pair<std::int64_t, std::int64_t>> ttff;

  /// Trials in which the area was fixated.
  std::int64_t fixated() const;
  /// The mean dwell share over the trials with one; none without such trials.
  std::optional<double> meanShare() const;
  /// The median time to first fixation (an even count: the mean of the two
  /// middle values); none when the area was never fixated.
  std::optional<double> medianTtff() const;
  /// Adds another recording's figure of the same image and area.
  void pool(const AreaFigure& other);
};

/// An image name's areas, in the order first met (the file's order).
struct ImageFigures {
  std::string image;
  std::vector<AreaFigure> areas;
};

/// The dwell share as the AOI table writes it: none when the trial's
/// image-phase fixations sum to no time.
inline std::optional<double> dwellShare(std::int64_t dwell, std::int64_t trialDwell) {
  if (trialDwell == 0) return std::nullopt;
  return static_cast<double>(dwell) / static_cast<double>(trialDwell);
}

/// Gathers the figures trial by trial.
class AreaFigures {
 public:
  AreaFigures();
  ~AreaFigures();
  /// Starts a trial showing `image` with the areas of `set` (alive while
  /// this is), its image-phase fixations lasting `trialDwell` ms in all.
  void trial(const std::string& image, const AreaSet& set, std::int64_t trialDwell);
  /// The current trial's area `i` of its set: its dwell, and when it was
  /// fixated the time to its first fixation.
  void area(std::size_t i, std::int64_t dwell, std::optional<std::int64_t> ttff);
  /// The image names in the order first shown, with their figures; what was
  /// gathered is handed over, and gathering starts anew.
  std::vector<ImageFigures> take();

 private:
  struct Counts {
    std::int64_t trials = 0, shareTrials = 0;
    double shareSum = 0;
  };
  struct Image {
    std::string name;
    std::vector<Counts> counts;
    std::vector<const std::string*> names;  // of counts[i], in the sets
    const AreaSet* firstSet = nullptr;      // its areas are counts[0 .. size)
    const AreaSet* lastSet = nullptr;
    std::vector<std::uint32_t> lastMap;     // lastSet's area -> counts; empty for firstSet
    std::unique_ptr<std::unordered_map<std::string_view, std::uint32_t>> byName;  // made when a second set comes
  };
  struct FirstFixation {
    std::uint32_t image, area;
    std::int64_t ms;
  };
  std::vector<Image> images_;
  std::unordered_map<std::string, std::uint32_t> byImage_;
  std::vector<FirstFixation> firsts_;
  std::uint32_t at_ = 0;  // the current trial's image
  std::int64_t trialDwell_ = 0;
};

}  // namespace ob::aoi
