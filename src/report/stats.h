// Bounded aggregates the report keeps instead of the rows themselves: exact
// counts per distinct value (coarsened only if the values spread beyond a
// cap), summary quantiles, and a duration-weighted density on a coarse grid.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace ob::report {

/// Five-number summary plus mean and count of a set of integer values.
struct Quantiles {
  std::int64_t n = 0;
  double min = 0, q1 = 0, median = 0, q3 = 0, max = 0, mean = 0;
};

/// Counts per distinct value; exact while fewer than `cap` distinct values
/// were seen, else the values are rounded to a coarser step (power of two).
class ValueCounts {
 public:
  explicit ValueCounts(std::size_t cap = 8192) : cap_(cap) {}
  /// Counts `value` `times` times.
  void add(std::int64_t value, std::int64_t times = 1) {
    // Once the array is made, most values of a long series are ones seen before.
    if (times == 1 && shift_ == 0 && value >= 0 && value < kDense && !dense_.empty()) {
      std::int64_t& c = dense_[static_cast<std::size_t>(value)];
      std::int64_t total = 0;
      if (c != 0 && !__builtin_add_overflow(wholeSum_, value, &total)) {
        ++c;
        ++n_;
        wholeSum_ = total;
        return;
      }
    }
    addAny(value, times);
  }
  /// Adds every count of `other` (used to pool recordings).
  void merge(const ValueCounts& other);
  std::int64_t count() const { return n_; }
  bool empty() const { return n_ == 0; }
  /// Step the values were rounded to: 1 while exact.
  std::int64_t step() const { return std::int64_t{1} << shift_; }
  std::int64_t minValue() const { return counts().begin()->first; }
  std::int64_t maxValue() const { return counts().rbegin()->first; }
  const std::map<std::int64_t, std::int64_t>& counts() const {
    if (!touched_.empty()) flush();
    return counts_;
  }
  /// Linear-interpolated quantile (the usual default of R and pandas), p in [0, 1].
  double quantile(double p) const;
  Quantiles summary() const;

 private:
  // Small non-negative values of a long series (fixation durations) are
  // counted in an array first and moved into the map when it is read: a
  // map lookup per fixation would be a good part of the report's time.
  static constexpr std::int64_t kDense = 4096;
  static constexpr std::int64_t kDenseAfter = 2048;  ///< values added before the array is made
  void addAny(std::int64_t value, std::int64_t times);
  void flush() const;
  void coarsen();
  std::size_t cap_;
  int shift_ = 0;
  std::int64_t n_ = 0;
  // The sum, exact: whole values in an integer while they fit, the rest
  // in a long double (64-bit mantissa).
  std::int64_t wholeSum_ = 0;
  long double sum_ = 0;
  mutable std::map<std::int64_t, std::int64_t> counts_;
  mutable std::vector<std::int64_t> dense_;     ///< counts of 0 .. kDense-1 not yet in counts_
  mutable std::vector<std::uint16_t> touched_;  ///< the nonzero entries of dense_
};

/// Fixation durations summed on a grid of `kCell`-pixel cells anchored at
/// the screen's top-left corner, grown as the fixations need it.
class DensityGrid {
 public:
  static constexpr int kCell = 16;
  static constexpr int kMaxCells = 512;  ///< per axis: 8192 px
  /// Adds `weight` at pixel (x, y); false (nothing added) when it lies
  /// outside [0, limit) on either axis.
  bool add(std::int32_t x, std::int32_t y, double weight, std::int32_t limitX, std::int32_t limitY);
  void merge(const DensityGrid& other);
  /// Grows the grid at once to cover pixels [0, width) x [0, height).
  void fit(std::int32_t width, std::int32_t height);
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  /// The sum in a cell; 0 outside the grid.
  double at(int col, int row) const {
    return col < 0 || row < 0 || col >= cols_ || row >= rows_ ? 0.0 : cells_[static_cast<std::size_t>(row) * cols_ + col];
  }
  /// The cells of row `row` (0 <= row < rows()), cols() of them.
  const float* row(int row) const { return &cells_[static_cast<std::size_t>(row) * cols_]; }
  double total() const { return total_; }
  /// A grid of cols() x rows() cells (row after row) and total() as given, e.g. read back from a file.
  static DensityGrid restore(int cols, int rows, std::vector<float> cells, double total) {
    DensityGrid g;
    if (cols > 0 && rows > 0 && cols <= kMaxCells && rows <= kMaxCells &&
        cells.size() == static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows)) {
      g.cols_ = cols;
      g.rows_ = rows;
      g.cells_ = std::move(cells);
      g.total_ = total;
    }
    return g;
  }

 private:
  void grow(int cols, int rows);
  int cols_ = 0, rows_ = 0;
  double total_ = 0;
  std::vector<float> cells_;
};

}  // namespace ob::report
