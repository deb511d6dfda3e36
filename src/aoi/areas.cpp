#include "aoi/areas.h"

#include <algorithm>
#include <cmath>

#include "run/plain.h"

namespace ob::aoi {
namespace {

using Wide = long double;

bool inBox(const Area& a, double px, double py) { return a.x0 <= px && px < a.x1 && a.y0 <= py && py < a.y1; }

bool inEllipse(const Area& a, double px, double py) {
  const Wide w = Wide{a.x1} - a.x0, h = Wide{a.y1} - a.y0;
  const Wide dx = 2 * Wide{px} - 2 * Wide{a.x0} - w, dy = 2 * Wide{py} - 2 * Wide{a.y0} - h;
  return dx * dx * h * h + dy * dy * w * w <= w * w * h * h;
}

bool inPolygon(const std::vector<double>& v, double px, double py) {
  const std::size_t n = v.size() / 2;
  bool in = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Wide ax = v[2 * j], ay = v[2 * j + 1], bx = v[2 * i], by = v[2 * i + 1];
    if ((ay > py) == (by > py)) continue;
    // px < the edge's x at py, multiplied out by (by - ay) to stay exact.
    const Wide lhs = (px - ax) * (by - ay), rhs = (py - ay) * (bx - ax);
    if (by > ay ? lhs < rhs : lhs > rhs) in = !in;
  }
  return in;
}

}  // namespace

// Every v here lies at or right of the origin: truncation is the floor, without a call.
std::int64_t AreaSet::cell(double v, double origin, double per, std::int64_t count) {
  return std::min(static_cast<std::int64_t>((v - origin) * per), count - 1);
}

bool contains(const Area& a, double px, double py) {
  if (!inBox(a, px, py)) return false;
  switch (a.shape) {
    case Shape::rect:
      return true;
    case Shape::ellipse:
      return inEllipse(a, px, py);
    case Shape::polygon:
      return inPolygon(a.points, px, py);
  }
  return false;
}

AreaSet::AreaSet(std::vector<Area> areas) : areas_(std::move(areas)), plain_(plainMode()) {
  const std::size_t n = areas_.size();
  all_.resize(n);
  for (std::size_t i = 0; i < n; ++i) all_[i] = static_cast<std::uint32_t>(i);
  if (n == 0) return;
  double x0 = areas_[0].x0, y0 = areas_[0].y0, x1 = areas_[0].x1, y1 = areas_[0].y1;
  for (const Area& a : areas_) {
    x0 = std::min(x0, a.x0);
    y0 = std::min(y0, a.y0);
    x1 = std::max(x1, a.x1);
    y1 = std::max(y1, a.y1);
  }
  // About four cells per area, at most 256 a side: a bucket then holds the
  // few areas that reach into it.
  const auto side = static_cast<std::int64_t>(std::clamp(std::ceil(2 * std::sqrt(static_cast<double>(n))), 1.0, 256.0));
  nx_ = ny_ = side;
  gx0_ = x0;
  gy0_ = y0;
  gx1_ = x1;
  gy1_ = y1;
  // A polygon on one line has no width: all its cells are one.
  perCellX_ = x1 > x0 ? static_cast<double>(side) / (x1 - x0) : 0;
  perCellY_ = y1 > y0 ? static_cast<double>(side) / (y1 - y0) : 0;
  // Counted, then filled: each cell's areas in ascending order.
  std::vector<std::uint32_t> count(static_cast<std::size_t>(nx_ * ny_) + 1, 0);
  const auto each = [&](auto&& visit) {
    for (std::size_t i = 0; i < n; ++i) {
      const Area& a = areas_[i];
      const std::int64_t cx0 = cellX(a.x0), cx1 = cellX(a.x1), cy0 = cellY(a.y0), cy1 = cellY(a.y1);
      for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
        for (std::int64_t cx = cx0; cx <= cx1; ++cx) visit(static_cast<std::size_t>(cy * nx_ + cx), i);
      }
    }
  };
  each([&](std::size_t c, std::size_t) { ++count[c + 1]; });
  for (std::size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
  cellStart_ = count;
  cellAreas_.resize(count.back());
  each([&](std::size_t c, std::size_t i) { cellAreas_[count[c]++] = static_cast<std::uint32_t>(i); });
}

std::pair<const std::uint32_t*, const std::uint32_t*> AreaSet::candidates(std::int32_t px, std::int32_t py) const {
  if (plain_) return {all_.data(), all_.data() + all_.size()};
  // Outside every bounding box, or in the cell that the same rounding as
  // the areas' edges gives: the cells of an area's edges enclose its points.
  if (areas_.empty() || !(gx0_ <= px && px < gx1_ && gy0_ <= py && py < gy1_)) return {nullptr, nullptr};
  const auto c = static_cast<std::size_t>(cellY(py) * nx_ + cellX(px));
  return {cellAreas_.data() + cellStart_[c], cellAreas_.data() + cellStart_[c + 1]};
}

}  // namespace ob::aoi
