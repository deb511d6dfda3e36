/*
 * Flags first presses whose response time lies far from the typical time for their key within one
 * recording. Presses are binned by their key's byte into 256 lists, and each list with at least
 * two times gets a centre and a deviation, by mean and sample SD or by median and scaled MAD. A
 * second pass compares each press with its own key's spread. A key with one press keeps the zero
 * `Spread`, so the deviation check skips it. The output vector lines up index for index with
 * `presses`.
 */
#include "tables/rt_outliers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ob::tables {
namespace {

// Takes the vector by value because `nth_element` reorders it. For an even size, the lower middle
// is the largest element left of `mid`. Example: {4,1,3,2} gives mid=2, upper 3, lower 2, median
// 2.5.
double median(std::vector<double> v) {
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2 == 1) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

struct Spread {
  double centre = 0;
  double deviation = 0;
};

Spread spreadOf(const std::vector<double>& times, RtOutlierRule::Spread kind) {
  Spread s;
  if (kind == RtOutlierRule::Spread::sd) {
    double sum = 0;
    for (const double t : times) sum += t;
    s.centre = sum / static_cast<double>(times.size());
    double squares = 0;
    for (const double t : times) squares += (t - s.centre) * (t - s.centre);
    // Sample SD divides by n-1. The caller passes only lists of two or more, so the divisor is
    // never zero.
    s.deviation = std::sqrt(squares / static_cast<double>(times.size() - 1));
    return s;
  }
  s.centre = median(times);
  std::vector<double> away;
  away.reserve(times.size());
  for (const double t : times) away.push_back(std::fabs(t - s.centre));
  s.deviation = median(std::move(away)) * kMadScale;
  return s;
}

}  // namespace

std::vector<bool> rtOutliers(const std::vector<TimedPress>& presses, const RtOutlierRule& rule) {
  std::vector<bool> out(presses.size(), false);
  std::array<std::vector<double>, 256> byKey;
  for (const TimedPress& p : presses) byKey[static_cast<unsigned char>(p.key)].push_back(static_cast<double>(p.rtMs));
  std::array<Spread, 256> spreads{};
  for (std::size_t k = 0; k < byKey.size(); ++k) {
    if (byKey[k].size() >= 2) spreads[k] = spreadOf(byKey[k], rule.spread);
  }
  for (std::size_t i = 0; i < presses.size(); ++i) {
    const Spread& s = spreads[static_cast<unsigned char>(presses[i].key)];
    // A zero deviation, from all times equal or from a key with under two presses, flags nothing
    // rather than flagging every differing time.
    if (s.deviation <= 0) continue;
    out[i] = std::fabs(static_cast<double>(presses[i].rtMs) - s.centre) > rule.k * s.deviation;
  }
  return out;
}

}  // namespace ob::tables
