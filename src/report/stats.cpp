/*
 * Counts integer values exactly until their distinct values pass a cap, then rounds them down to
 * power-of-two steps; it also sums weights on a grid of pixel cells. In ValueCounts, values below
 * kDense go to a flat array once more than kDenseAfter values were added. flush moves that array's
 * counts into the map whenever counts() is read, and before coarsen or merge change the map, so
 * quantile and summary always see every value. The sum stays exact in an integer until it would
 * overflow, and the rest goes to a long double. DensityGrid keeps its cells row after row; grow
 * copies them when the row length changes.
 */
#include "report/stats.h"

#include <algorithm>
#include <cmath>

namespace ob::report {

// Slow path of add, also taken for repeated counts; a times of zero or less changes nothing.
void ValueCounts::addAny(std::int64_t value, std::int64_t times) {
  if (times <= 0) return;
  n_ += times;
  std::int64_t product = 0, total = 0;
  // When value*times or the new total overflows, the term goes to sum_ and wholeSum_ keeps its old
  // value; summary adds the two.
  if (!__builtin_mul_overflow(value, times, &product) && !__builtin_add_overflow(wholeSum_, product, &total)) {
    wholeSum_ = total;
  } else {
    sum_ += static_cast<long double>(value) * times;
  }
  if (shift_ == 0 && value >= 0 && value < kDense) {
    // The array is made once, after more than 2048 values; coarsen frees it and raises shift_ for
    // good, so it never comes back.
    if (dense_.empty() && n_ > kDenseAfter) dense_.assign(static_cast<std::size_t>(kDense), 0);
    if (!dense_.empty()) {
      std::int64_t& c = dense_[static_cast<std::size_t>(value)];
      // value < 4096 fits the uint16 index; only the first nonzero count of an entry records it,
      // so touched_ holds no duplicates.
      if (c == 0) touched_.push_back(static_cast<std::uint16_t>(value));
      c += times;
      // An upper bound of the distinct values; the map alone decides.
      if (counts_.size() + touched_.size() > cap_) {
        // After the flush the map size is exact, and coarsening happens only when that exact count
        // exceeds cap_.
        flush();
        while (counts_.size() > cap_) coarsen();
      }
      return;
    }
  }
  // Rounding towards minus infinity keeps negative values in their own step.
  counts_[shift_ == 0 ? value : (value >> shift_) << shift_] += times;
  while (counts_.size() > cap_) coarsen();
}

// Const so that counts() can call it; each moved entry is zeroed so the array can count afresh.
void ValueCounts::flush() const {
  for (const std::uint16_t v : touched_) {
    counts_[v] += dense_[v];
    dense_[v] = 0;
  }
  touched_.clear();
}

void ValueCounts::merge(const ValueCounts& other) {
  flush();
  while (shift_ < other.shift_) coarsen();
  for (const auto& [v, c] : other.counts()) {
    counts_[(v >> shift_) << shift_] += c;
  }
  n_ += other.n_;
  sum_ += other.sum_ + static_cast<long double>(other.wholeSum_);
  while (counts_.size() > cap_) coarsen();
}

// Doubles the step; the shift rounds towards minus infinity, so at shift 1 both 4 and 5 become 4
// and -3 becomes -4.
void ValueCounts::coarsen() {
  // Coarser steps go to the map alone.
  flush();
  dense_.clear();
  dense_.shrink_to_fit();
  ++shift_;
  std::map<std::int64_t, std::int64_t> coarser;
  for (const auto& [v, c] : counts_) coarser[(v >> shift_) << shift_] += c;
  counts_.swap(coarser);
}

// For 10,10,20,30,40 and p=0.5: h=2, lo=2, frac=0, and the walk returns 20 once the count passes
// index 3.
double ValueCounts::quantile(double p) const {
  if (n_ == 0) return 0;
  // Position h on the sorted values 0..n-1; interpolate between the values
  // at floor(h) and floor(h)+1.
  const double h = p * static_cast<double>(n_ - 1);
  const auto lo = static_cast<std::int64_t>(std::floor(h));
  const double frac = h - static_cast<double>(lo);
  std::int64_t seen = 0;
  double vlo = 0;
  bool haveLo = false;
  for (const auto& [v, c] : counts()) {
    if (!haveLo && lo < seen + c) {
      vlo = static_cast<double>(v);
      haveLo = true;
    }
    if (haveLo && lo + 1 < seen + c) return vlo + frac * (static_cast<double>(v) - vlo);
    seen += c;
  }
  // Reached when lo+1 lies past the last value (p=1), so the largest value is returned.
  return vlo;
}

Quantiles ValueCounts::summary() const {
  Quantiles q;
  q.n = n_;
  if (n_ == 0) return q;
  q.min = static_cast<double>(minValue());
  q.max = static_cast<double>(maxValue());
  q.q1 = quantile(0.25);
  q.median = quantile(0.5);
  q.q3 = quantile(0.75);
  q.mean = static_cast<double>((sum_ + static_cast<long double>(wholeSum_)) / n_);
  return q;
}

bool DensityGrid::add(std::int32_t x, std::int32_t y, double weight, std::int32_t limitX, std::int32_t limitY) {
  if (x < 0 || y < 0 || x >= limitX || y >= limitY) return false;
  // Pixels beyond 8192 inside the limit land in the last cell.
  const int col = std::min(x / kCell, kMaxCells - 1);
  const int row = std::min(y / kCell, kMaxCells - 1);
  // Grown to at least half as large again, in whole sixteens of cells, so
  // that a sweep of new maxima copies the grid only a few times.
  if (col >= cols_ || row >= rows_) {
    const auto size = [](int have, int need) {
      if (need < have) return have;
      // The result always exceeds need, which is an index: have 0, need 5 gives 16; have 16, need
      // 16 gives 32.
      return std::min(kMaxCells, (std::max(need, have + have / 2) + 16) / 16 * 16);
    };
    grow(size(cols_, col), size(rows_, row));
  }
  cells_[static_cast<std::size_t>(row) * cols_ + col] += static_cast<float>(weight);
  total_ += weight;
  return true;
}

void DensityGrid::fit(std::int32_t width, std::int32_t height) {
  // Rounds up: 1920 px gives 120 cells, 0 px gives 1.
  const auto cells = [](std::int32_t px) { return std::clamp((px + kCell - 1) / kCell, 1, kMaxCells); };
  grow(std::max(cols_, cells(width)), std::max(rows_, cells(height)));
}

void DensityGrid::merge(const DensityGrid& other) {
  grow(std::max(cols_, other.cols_), std::max(rows_, other.rows_));
  for (int r = 0; r < other.rows_; ++r) {
    for (int c = 0; c < other.cols_; ++c) cells_[static_cast<std::size_t>(r) * cols_ + c] += static_cast<float>(other.at(c, r));
  }
  total_ += other.total_;
}

// Callers here never pass sizes below the current ones; each old row is copied at the new row
// length.
void DensityGrid::grow(int cols, int rows) {
  if (cols == cols_ && rows == rows_) return;
  std::vector<float> bigger(static_cast<std::size_t>(cols) * rows, 0.0f);
  for (int r = 0; r < rows_; ++r) {
    std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(r) * cols_, cols_,
                bigger.begin() + static_cast<std::ptrdiff_t>(r) * cols);
  }
  cells_.swap(bigger);
  cols_ = cols;
  rows_ = rows;
}

}  // namespace ob::report
