// Areas of interest: the shapes, the point-in-area rules and the per-trial
// lookup. A point (px, py) in screen pixels, top-left origin, lies in
//   rect     when x <= px < x + width and y <= py < y + height;
//   ellipse  when it lies in the half-open bounding box as for a rect and
//            (2px - 2x - w)^2 h^2 + (2py - 2y - h)^2 w^2 <= w^2 h^2, so the
//            left and top extremes are in, the right and bottom ones out;
//   polygon  by the even-odd rule, a ray cast towards +x crossing an edge
//            when the edge's ends lie on either side of py (one above or on,
//            one below) and the crossing lies right of px. A point on a
//            left or top edge is in, on a right or bottom edge out: two
//            polygons sharing an edge never both hold a point on it.
// The arithmetic is exact for whole-pixel coordinates below 2^20.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ob::aoi {

enum class Shape { rect, ellipse, polygon };

/// One area as the file gives it.
struct Area {
  std::string name;
  std::string field;  ///< the name as a table field: quoted when it holds '"'
  Shape shape = Shape::rect;
  // The bounding box, half-open: [x0, x1) x [y0, y1).
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<double> points;  ///< polygon vertices x1 y1 x2 y2 ...
  std::int64_t line = 0;       ///< the file line it came from
};

/// Whether the pixel lies in the area, by the rules above.
bool contains(const Area& a, double px, double py);

/// The areas one trial uses, in file order, with a grid of buckets over
/// their bounding boxes so that a lookup tests only the areas near the point.
class AreaSet {
 public:
  explicit AreaSet(std::vector<Area> areas);

  std::size_t size() const { return areas_.size(); }
  const Area& operator[](std::size_t i) const { return areas_[i]; }

  /// Calls hit(i) for every area holding the point, in file order; with
  /// `firstOnly` for the first of them only.
  template <class Hit>
  void find(std::int32_t px, std::int32_t py, bool firstOnly, Hit&& hit) const {
    const auto [from, to] = candidates(px, py);
    for (const std::uint32_t* c = from; c != to; ++c) {
      if (!contains(areas_[*c], px, py)) continue;
      hit(*c);
      if (firstOnly) return;
    }
  }

 private:
  // The areas to test for a point: one bucket, or every area on the plain path.
  std::pair<const std::uint32_t*, const std::uint32_t*> candidates(std::int32_t px, std::int32_t py) const;

  // The cell of a coordinate, clamped to the grid: never decreasing in v.
  static std::int64_t cell(double v, double origin, double per, std::int64_t count);
  std::int64_t cellX(double v) const { return cell(v, gx0_, perCellX_, nx_); }
  std::int64_t cellY(double v) const { return cell(v, gy0_, perCellY_, ny_); }

  std::vector<Area> areas_;
  std::vector<std::uint32_t> all_;  // 0..n-1, the plain path's candidates
  bool plain_ = false;
  double gx0_ = 0, gy0_ = 0, gx1_ = 0, gy1_ = 0, perCellX_ = 0, perCellY_ = 0;
  std::int64_t nx_ = 0, ny_ = 0;
  std::vector<std::uint32_t> cellStart_;  // nx*ny+1 offsets into cellAreas_
  std::vector<std::uint32_t> cellAreas_;  // per cell, ascending area indices
};

}  // namespace ob::aoi
