#include "report/stats.h"

#include <algorithm>
#include <cmath>

namespace ob::report {

void ValueCounts::add(std::int64_t value, std::int64_t times) {
  if (times <= 0) return;
  // Rounding towards minus infinity keeps negative values in their own step.
  counts_[shift_ == 0 ? value : (value >> shift_) << shift_] += times;
  n_ += times;
  sum_ += static_cast<long double>(value) * times;
  while (counts_.size() > cap_) coarsen();
}

void ValueCounts::merge(const ValueCounts& other) {
  while (shift_ < other.shift_) coarsen();
  for (const auto& [v, c] : other.counts_) {
    counts_[(v >> shift_) << shift_] += c;
  }
  n_ += other.n_;
  sum_ += other.sum_;
  while (counts_.size() > cap_) coarsen();
}

void ValueCounts::coarsen() {
  ++shift_;
  std::map<std::int64_t, std::int64_t> coarser;
  for (const auto& [v, c] : counts_) coarser[(v >> shift_) << shift_] += c;
  counts_.swap(coarser);
}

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
  for (const auto& [v, c] : counts_) {
    if (!haveLo && lo < seen + c) {
      vlo = static_cast<double>(v);
      haveLo = true;
    }
    if (haveLo && lo + 1 < seen + c) return vlo + frac * (static_cast<double>(v) - vlo);
    seen += c;
  }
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
  q.mean = static_cast<double>(sum_ / n_);
  return q;
}

bool DensityGrid::add(std::int32_t x, std::int32_t y, double weight, std::int32_t limitX, std::int32_t limitY) {
  if (x < 0 || y < 0 || x >= limitX || y >= limitY) return false;
  const int col = std::min(x / kCell, kMaxCells - 1);
  const int row = std::min(y / kCell, kMaxCells - 1);
  // Grown sixteen cells at a time, so that a sweep of new maxima does not
  // copy the grid for each.
  if (col >= cols_ || row >= rows_) {
    grow(std::max(cols_, std::min(kMaxCells, (col + 16) / 16 * 16)), std::max(rows_, std::min(kMaxCells, (row + 16) / 16 * 16)));
  }
  cells_[static_cast<std::size_t>(row) * cols_ + col] += static_cast<float>(weight);
  total_ += weight;
  return true;
}

void DensityGrid::merge(const DensityGrid& other) {
  grow(std::max(cols_, other.cols_), std::max(rows_, other.rows_));
  for (int r = 0; r < other.rows_; ++r) {
    for (int c = 0; c < other.cols_; ++c) cells_[static_cast<std::size_t>(r) * cols_ + c] += static_cast<float>(other.at(c, r));
  }
  total_ += other.total_;
}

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
