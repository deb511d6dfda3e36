// Response-time outliers per key: a first press whose time lies more than K
// deviations from its key's centre in the same recording.
#pragma once

#include <cstdint>
#include <vector>

#include "run/options.h"

namespace ob::tables {

/// One first press: its key and its response time.
struct TimedPress {
  char key = 0;
  std::int64_t rtMs = 0;
};

/// The scale that makes the median absolute deviation estimate the standard
/// deviation of normally distributed times.
inline constexpr double kMadScale = 1.4826;

/// For each press, whether |rt - centre| > K x spread among the presses of
/// its key: the mean and the sample standard deviation (sd), or the median
/// and the scaled median absolute deviation (mad). A key with fewer than two
/// presses, or a spread of 0, flags none.
std::vector<bool> rtOutliers(const std::vector<TimedPress>& presses, const RtOutlierRule& rule);

}  // namespace ob::tables
