/*
 * Builds the report's inline SVG markup as plain strings: stacked histograms, box plots with one
 * row per box, numbered scanpaths, heatmap frames, a colour-scale strip and outlines of areas of
 * interest. Numbers pass through fixed, which formats with std::to_chars and drops the sign of a
 * negative zero. User text passes through escape. The plots share private helpers: niceStep picks
 * tick and bin widths of 1, 2 or 5 times a power of ten, axes draws a framed pair of axes, and
 * svgOpen starts the root element with its view box and accessible label. Overlay strings such as
 * areaOutlines' are appended just before the closing tag, so they draw over everything else.
 */
#include "report/svg.h"

#include "aoi/areas.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdio>

namespace ob::report {
namespace {

// Coordinates and sizes are written with one decimal, which keeps the markup short.
std::string num(double v) { return fixed(v, 1); }

// A step of 1, 2 or 5 times a power of ten near `range / bins`.
double niceStep(double range, int bins) {
  // The floor of 1e-9 keeps log10 finite when the range is zero or negative. For example, range 37
  // over 8 bins gives raw 4.625 and power 1, and the loop returns 5.
  const double raw = std::max(range / bins, 1e-9);
  // This is the largest power of ten not above raw; for example, raw 46 gives 10.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Raw is below ten times power, so the list's last entry normally ends the loop, and the return
  // after it only covers rounding.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

// Only s is escaped. extra is raw attribute markup copied as given, preceded by a space only when
// it is non-empty.
std::string text(double x, double y, std::string_view s, std::string_view extra = {}) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + (extra.empty() ? "" : " ") + std::string(extra) + ">" +
         escape(s) + "</text>";
}

// Axis frame with ticks: x from lo to hi, y from 0 to yMax, inside the
// plot rectangle (l, t, r, b).
std::string axes(double l, double t, double r, double b, double lo, double hi, double yMax, const std::string& xLabel,
                 const std::string& yLabel) {
  // The frame is a single path: down the left side from top to bottom, then along the bottom to
  // the right.
  std::string out = "<g class=\"ax\"><path d=\"M" + num(l) + " " + num(t) + "V" + num(b) + "H" + num(r) + "\"/>";
  // This gives about eight ticks on x.
  const double xs = niceStep(hi - lo, 8);
  // The first tick is the first multiple of xs at or above lo. The 1e-9 slack keeps a tick that
  // lands exactly on hi despite rounding in the repeated additions. For example, lo -0.5 and hi
  // 39.5 give step 5 and ticks 0, 5 … 35.
  for (double v = std::ceil(lo / xs) * xs; v <= hi + 1e-9; v += xs) {
    // This maps a value linearly from [lo, hi] onto [l, r], so lo and hi must differ.
    const double x = l + (v - lo) / (hi - lo) * (r - l);
    // Labels show one decimal only when the step is below 1.
    out += "<path d=\"M" + num(x) + " " + num(b) + "v4\"/>" + text(x, b + 15, fixed(v, xs < 1 ? 1 : 0), "text-anchor=\"middle\"");
  }
  // There are about four ticks on y. For example, yMax 3 gives raw 0.75, which is raised to a step
  // of 1.
  const double ys = std::max(1.0, niceStep(yMax, 4));  // counts are whole
  for (double v = 0; v <= yMax + 1e-9; v += ys) {
    // SVG's y grows downward, so 0 sits at b and yMax at t. yMax must be positive, and the
    // histogram passes at least 1.
    const double y = b - v / yMax * (b - t);
    out += "<path d=\"M" + num(l - 4) + " " + num(y) + "h4\"/>" + text(l - 6, y + 4, fixed(v, ys < 1 ? 1 : 0), "text-anchor=\"end\"");
  }
  out += text((l + r) / 2, b + 32, xLabel, "text-anchor=\"middle\"");
  // The y label is rotated a quarter turn about its own anchor at x 12, so it reads from bottom to
  // top.
  out += text(12, (t + b) / 2, yLabel, "text-anchor=\"middle\" transform=\"rotate(-90 12 " + num((t + b) / 2) + ")\"");
  return out + "</g>";
}

// This returns only the opening tag, and every caller closes it itself.
std::string svgOpen(double w, double h, const std::string& label) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(w) + " " + num(h) + "\" role=\"img\" aria-label=\"" +
         escape(label) + "\">";
}

}  // namespace

// The five characters that could end text or a quoted attribute become entities, so the result
// fits both element content and attribute values. Bytes of 0x80 and above pass unchanged, so UTF-8
// sequences survive.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control bytes other than tab and line end would make the page invalid.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          // Each such byte, carriage return included, becomes one replacement character.
          out += "&#xFFFD;";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string fixed(double v, int decimals) {
  // to_chars gives printf's digits without its locale and format parsing,
  // which would cost a good part of drawing the scanpaths.
  char buf[400];
  // The 400-byte buffer holds the several hundred digits a large finite double has before its
  // point in fixed notation.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // When to_chars fails, the result is "0" rather than partial digits.
  std::string s = ec == std::errc() ? std::string(buf, end) : std::string("0");
  // A negative value that rounds to zero loses its sign. For example, -0.04 with one decimal gives
  // "-0.0", which becomes "0.0".
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string histogramSvg(const HistogramSpec& spec) {
  // The title, then a row for the legend and the marker's label above the bars.
  const double l = 58, t = 54, r = spec.width - 24, b = spec.height - 42;
  // One pass over the series totals the counts and takes the range. lo is the smallest minimum. hi
  // is the largest maximum plus that series' step. cut is the largest 99.5% quantile. Series with
  // no values are skipped.
  std::int64_t total = 0;
  double lo = 0, hi = 0, cut = 0;
  bool first = true;
  for (const Series& s : spec.series) {
    if (!s.values || s.values->empty()) continue;
    total += s.values->count();
    const double smin = static_cast<double>(s.values->minValue());
    const double scut = s.values->quantile(0.995);
    const double smax = static_cast<double>(s.values->maxValue() + s.values->step());
    lo = first ? smin : std::min(lo, smin);
    hi = first ? smax : std::max(hi, smax);
    cut = first ? scut : std::max(cut, scut);
    first = false;
  }
  std::string out = svgOpen(spec.width, spec.height, spec.title) + text(l, 18, spec.title, "class=\"ti\"");
  // With no values at all, the plot holds only its title and a centred note, with no axes.
  if (total == 0) return out + text((l + r) / 2, (t + b) / 2, "no values", "text-anchor=\"middle\"") + "</svg>";
  // The value axis always includes zero.
  lo = std::min(lo, 0.0);
  // Far outliers would squeeze every other bar into one: beyond a range
  // about twice the 99.5% quantile's they share one last bar.
  const double top = std::max(cut * 2, spec.marker.value_or(0) * 1.1);
  // Clipping happens only when the range passes top and top lies above lo.
  const bool outliers = hi > top && top > lo;
  if (outliers) hi = top;
  // The range reaches 5% past the marker, so its line does not sit on the edge.
  if (spec.marker) hi = std::max(hi, *spec.marker * 1.05);
  // This aims at about 40 bins. For example, a range of 0 to 1100 gives raw 27.5 and step 50.
  double step = niceStep(hi - lo, 40);
  // Integer bins are whole numbers of at least 1, so each bin spans whole values.
  if (spec.integerBins) step = std::max(1.0, std::ceil(step));
  // lo is aligned down to a multiple of the step, so bin edges fall on round values.
  lo = std::floor(lo / step) * step;
  // Whole values sit in the middle of their bars, under their tick.
  if (spec.integerBins && step == 1.0) lo -= 0.5;
  // There is at least one bin. hi is then moved to the last bin's edge. For example, lo -0.5 and
  // hi 10 give ceil(10.5) = 11 bins, and hi becomes 10.5.
  const int bins = std::max(1, static_cast<int>(std::ceil((hi - lo) / step)));
  hi = lo + bins * step;
  // Each series gets bins + 1 slots. The extra last slot collects the values at or above hi and
  // forms the "more" bar.
  std::vector<std::vector<std::int64_t>> counts(spec.series.size(), std::vector<std::int64_t>(bins + 1, 0));
  for (std::size_t k = 0; k < spec.series.size(); ++k) {
    if (!spec.series[k].values) continue;
    for (const auto& [v, c] : spec.series[k].values->counts()) {
      // Values below lo are clamped into bin 0.
      const int bin = static_cast<double>(v) >= hi ? bins : static_cast<int>(std::floor((static_cast<double>(v) - lo) / step));
      counts[k][static_cast<std::size_t>(std::clamp(bin, 0, bins))] += c;
    }
  }
  // yMax is the tallest stack, including the extra slot, and is at least 1, so bar heights never
  // divide by zero.
  std::int64_t yMax = 1;
  for (int i = 0; i <= bins; ++i) {
    std::int64_t sum = 0;
    for (const auto& c : counts) sum += c[static_cast<std::size_t>(i)];
    yMax = std::max(yMax, sum);
  }
  // With outliers, the regular bars end 40 units short of r. This leaves room for the separate bar
  // at r - 32, which is 28 wide.
  const double rBars = outliers ? r - 40 : r;
  const double bw = (rBars - l) / bins;
  out += axes(l, t, rBars, b, lo, hi, static_cast<double>(yMax), spec.xLabel, "count");
  for (int i = 0; i <= bins; ++i) {
    // Without outliers, the extra slot is not drawn.
    if (i == bins && !outliers) break;
    const double x = i == bins ? r - 32 : l + i * bw;
    double y = b;
    // Series stack bottom to top in their order. y tracks the top of the stack so far, and zero
    // counts add nothing.
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const std::int64_t c = counts[k][static_cast<std::size_t>(i)];
      if (c == 0) continue;
      const double h = static_cast<double>(c) / static_cast<double>(yMax) * (b - t);
      y -= h;
      // A bar is one unit narrower than its slot to leave a gap, but never narrower than 0.5. Its
      // tooltip gives the series' name and exact count.
      out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(i == bins ? 28 : std::max(bw - 1, 0.5)) +
             "\" height=\"" + num(h) + "\" fill=\"" + spec.series[k].colour + "\"><title>" +
             escape(spec.series[k].name) + ": " + std::to_string(c) + "</title></rect>";
    }
  }
  if (outliers) out += text(r - 18, b + 15, "more", "text-anchor=\"middle\"");
  double lx = r;
  // The legend is laid out from right to left, walking the series backwards so the entries read in
  // order. A single series gets no legend.
  for (std::size_t k = spec.series.size(); k-- > 0;) {
    if (spec.series.size() == 1) break;
    // An entry's width is estimated as 14 for the swatch, 7 per character and 10 of spacing. For
    // example, a 4-character name moves lx left by 52.
    lx -= 14 + 7.0 * static_cast<double>(spec.series[k].name.size()) + 10;
    out += "<rect x=\"" + num(lx) + "\" y=\"26\" width=\"10\" height=\"10\" fill=\"" + spec.series[k].colour + "\"/>" +
           text(lx + 14, 35, spec.series[k].name);
  }
  if (spec.marker) {
    // Its label above the bars, on the side of the line with room, left of the legend.
    const double x = l + (*spec.marker - lo) / (hi - lo) * (rBars - l);
    const double labelW = 6.2 * static_cast<double>(spec.markerLabel.size());
    // The label goes right of the line when it fits before the legend's left edge, or before r
    // with one series. It also goes right when it would cross l on the left. For example, x 500
    // with a 10-character label (62 wide) goes right only if 566 fits.
    const bool right = x + 4 + labelW <= (spec.series.size() == 1 ? r : lx - 6) || x - 4 - labelW < l;
    // The line starts 14 above the plot's top so that it reaches the label row.
    out += "<path class=\"mk\" d=\"M" + num(x) + " " + num(t - 14) + "V" + num(b) + "\"/>" +
           text(right ? x + 4 : x - 4, t - 4, spec.markerLabel, right ? "class=\"mkt\"" : "class=\"mkt\" text-anchor=\"end\"");
  }
  return out + "</svg>";
}

std::string boxPlotSvg(const std::string& title, const std::string& xLabel, const std::vector<Box>& boxes,
                       std::optional<double> marker, const std::string& markerLabel) {
  // One row per box, the labels on the left: any number of recordings
  // keeps its labels apart, and the marker's label sits above the rows.
  constexpr double w = 620, rowH = 16, charW = 6.2;
  std::size_t longest = 0;
  for (const Box& box : boxes) longest = std::max(longest, box.label.size());
  // The label column follows the longest label at 6.2 per character plus 8, clamped to 60–200. For
  // example, 20 characters give 132.
  const double labelW = std::clamp(charW * static_cast<double>(longest) + 8, 60.0, 200.0);
  const double l = labelW + 10, r = w - 24, t = 48;
  // Even with no boxes, the plot keeps one row's height. The 42 added below holds the tick labels
  // and the axis label.
  const double b = t + rowH * static_cast<double>(std::max<std::size_t>(boxes.size(), 1)), h = b + 42;
  std::string out = svgOpen(w, h, title) + text(8, 18, title, "class=\"ti\"");
  // The axis starts at 0 and reaches the largest maximum of the boxes with values, or 5% past the
  // marker. A result of zero or less becomes 1, so xOf never divides by zero.
  double xMax = marker.value_or(0) * 1.05;
  for (const Box& box : boxes) {
    if (box.q.n > 0) xMax = std::max(xMax, box.q.max);
  }
  if (xMax <= 0) xMax = 1;
  auto xOf = [&](double v) { return l + v / xMax * (r - l); };
  out += "<g class=\"ax\"><path d=\"M" + num(l) + " " + num(t) + "V" + num(b) + "H" + num(r) + "\"/>";
  const double step = niceStep(xMax, 6);
  for (double v = 0; v <= xMax + 1e-9; v += step) {
    out += "<path d=\"M" + num(xOf(v)) + " " + num(b) + "v4\"/>" +
           text(xOf(v), b + 15, fixed(v, step < 1 ? 1 : 0), v + step > xMax + 1e-9 && xOf(v) > r - 20 ? "text-anchor=\"end\"" : "text-anchor=\"middle\"");
  }
  out += text((l + r) / 2, b + 34, xLabel, "text-anchor=\"middle\"") + "</g>";
  // This is how many characters fit in the label column. Longer labels are cut to one fewer
  // character plus an ellipsis, and the full label stays in the tooltip. For example, a 200-wide
  // column fits 31.
  const std::size_t fits = static_cast<std::size_t>((labelW - 8) / charW);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& box = boxes[i];
    // cy is the row's centre. The box's half height is 30% of the row.
    const double cy = t + (static_cast<double>(i) + 0.5) * rowH, half = rowH * 0.3;
    const std::string shown = box.label.size() <= fits ? box.label : box.label.substr(0, fits - 1) + "…";
    out += "<text x=\"" + num(l - 6) + "\" y=\"" + num(cy + 4) + "\" text-anchor=\"end\"><title>" + escape(box.label) + "</title>" +
           escape(shown) + "</text>";
    // A box without values gets only the note and no shapes.
    if (box.q.n == 0) {
      out += text(l + 6, cy + 4, "no presses", "class=\"np\"");
      continue;
    }
    out += "<g class=\"bx\"><title>" + escape(box.label) + ": n " + std::to_string(box.q.n) + ", median " +
           fixed(box.q.median, 1) + ", quartiles " + fixed(box.q.q1, 1) + " to " + fixed(box.q.q3, 1) + "</title>";
    // Both whiskers are one path with two segments, min to q1 and q3 to max, so the line does not
    // cross the box.
    out += "<path d=\"M" + num(xOf(box.q.min)) + " " + num(cy) + "H" + num(xOf(box.q.q1)) + "M" + num(xOf(box.q.q3)) + " " +
           num(cy) + "H" + num(xOf(box.q.max)) + "\"/>";
    // A box is at least 0.5 wide, so equal quartiles still show.
    out += "<rect x=\"" + num(xOf(box.q.q1)) + "\" y=\"" + num(cy - half) + "\" width=\"" +
           num(std::max(xOf(box.q.q3) - xOf(box.q.q1), 0.5)) + "\" height=\"" + num(2 * half) + "\"/>";
    out += "<path class=\"md\" d=\"M" + num(xOf(box.q.median)) + " " + num(cy - half) + "v" + num(2 * half) + "\"/></g>";
  }
  if (marker) {
    const double x = xOf(*marker);
    const double labelHalf = charW * static_cast<double>(markerLabel.size()) / 2;
    out += "<path class=\"mk\" d=\"M" + num(x) + " " + num(t - 4) + "V" + num(b) + "\"/>" +
           text(std::clamp(x, labelHalf + 2, w - labelHalf - 2), t - 10, markerLabel, "class=\"mkt\" text-anchor=\"middle\"");
  }
  return out + "</svg>";
}

namespace {

// A label's extent in the area's units, for keeping labels apart and inside.
struct LabelBox {
  // (x0, y0) is the top-left corner and (x1, y1) the bottom-right.
  double x0, y0, x1, y1;
  // The inequalities are strict, so boxes that only share an edge do not overlap.
  bool overlaps(const LabelBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Moves the points by the least that brings them all into [0, w] x [0, h].
void intoArea(std::vector<std::pair<double, double>>& pts, double w, double h) {
  // One shift moves all the points, so the shape keeps its form. dx becomes at least -x for a
  // point left of 0 and at most w - x for one past w. For example, points at x -3 and 5 with w 100
  // give dx 3.
  double dx = 0, dy = 0;
  for (const auto& [x, y] : pts) {
    dx = std::max(dx, -x);
    dx = std::min(dx, w - x);
    dy = std::max(dy, -y);
    dy = std::min(dy, h - y);
  }
  for (auto& [x, y] : pts) {
    x += dx;
    y += dy;
  }
}

// An arrow on the area's edge at (x, y), pointing the way the fixation lies.
std::string offArrow(const PathPoint& p, double x, double y, double s, int width, int height, const std::string& tip) {
  // Each direction component is -1, 0 or 1, according to the side the fixation lies off. The
  // caller passes only off-area points, so n is 1, or √2 on a diagonal, and never zero.
  const double dx = p.x < 0 ? -1 : p.x >= width ? 1 : 0, dy = p.y < 0 ? -1 : p.y >= height ? 1 : 0;
  const double n = std::hypot(dx, dy), ux = dx / n, uy = dy / n;
  // The tip sits at (x, y). The two base corners lie 1.6 s back from the tip and 0.8 s to either
  // side, so the triangle points outward.
  std::vector<std::pair<double, double>> pts{{x, y},
                                             {x - ux * s * 1.6 - uy * s * 0.8, y - uy * s * 1.6 + ux * s * 0.8},
                                             {x - ux * s * 1.6 + uy * s * 0.8, y - uy * s * 1.6 - ux * s * 0.8}};
  // Near a corner, a base corner can fall outside the area, and the whole triangle is moved back
  // in.
  intoArea(pts, width, height);
  return "<path class=\"off\" d=\"M" + num(pts[0].first) + " " + num(pts[0].second) + "L" + num(pts[1].first) + " " +
         num(pts[1].second) + "L" + num(pts[2].first) + " " + num(pts[2].second) + "Z\">" + tip + "</path>";
}

// Where fixation `number`'s label goes: on its mark, else beside it, always
// inside the area and clear of the labels placed before; nowhere (false)
// when every place is taken.
bool placeLabel(double x, double y, double r, const std::string& number, double font, double width, double height,
                std::vector<LabelBox>& placed, double& lx, double& ly) {
  // The label's half extents are estimated from the font: 0.32 font per digit plus 0.1 font wide,
  // and 0.62 font high. For example, font 11 and "12" give hw 8.14 and hh 6.82.
  const double hw = 0.32 * font * static_cast<double>(number.size()) + 0.1 * font, hh = 0.62 * font;
  // Placements beside the mark start just past the circle's radius.
  const double gap = r + 0.15 * font;
  // The candidates are tried in order: on the mark, right, left, above, below.
  const double tries[][2] = {{0, 0}, {gap + hw, 0}, {-gap - hw, 0}, {0, -gap - hh}, {0, gap + hh}};
  for (const auto& d : tries) {
    // Each candidate centre is clamped so its box stays inside the area, so a candidate near an
    // edge can coincide with an earlier one.
    const double cx = std::clamp(x + d[0], hw, width - hw), cy = std::clamp(y + d[1], hh, height - hh);
    const LabelBox box{cx - hw, cy - hh, cx + hw, cy + hh};
    if (std::none_of(placed.begin(), placed.end(), [&](const LabelBox& o) { return o.overlaps(box); })) {
      placed.push_back(box);
      lx = cx;
      ly = cy;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string scanpathSvg(const std::vector<PathPoint>& points, int width, int height, const std::string& label,
                        const std::string& overlay) {
  std::string out = svgOpen(width, height, label);
  // A 300 ms fixation gets a radius of a twenty-fifth of the area's width;
  // numbers are about 11 px high in a panel 300 px wide.
  const double k = width / 25.0 / std::sqrt(300.0);
  // The font is at least 10. Width 300 gives 11.1.
  const double font = std::max(10.0, width / 27.0);
  std::string path, circles, numbers;
  std::vector<LabelBox> placed;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PathPoint& p = points[i];
    // off is judged on the raw coordinates. The drawn point is clamped to the last pixel inside
    // the area.
    const bool off = p.x < 0 || p.y < 0 || p.x >= width || p.y >= height;
    double x = std::clamp<double>(p.x, 0, width - 1), y = std::clamp<double>(p.y, 0, height - 1);
    // The tooltip keeps the raw coordinates, including those off the screen.
    const std::string tip = "<title>" + std::to_string(i + 1) + ": " + std::to_string(p.durationMs) + " ms at (" +
                            std::to_string(p.x) + ", " + std::to_string(p.y) + ")" + (off ? ", off the screen" : "") + "</title>";
    double r = 0;
    if (off) {
      // The arrow is 1.1 font in size. Off fixations keep r 0, so their label is tried close to
      // the arrow's point.
      circles += offArrow(p, x, y, font * 1.1, width, height, tip);
    } else {
      // A circle near the edge shrinks to fit inside the area (its
      // duration is in its tooltip); the smallest moves in by up to 2 units.
      constexpr double kSmallest = 2;
      // The centre is kept 2 from every edge, so the smallest circle fits.
      x = std::clamp(x, kSmallest, width - kSmallest);
      y = std::clamp(y, kSmallest, height - kSmallest);
      // The radius grows with the square root of the duration, so the circle's area is
      // proportional to it. A negative duration counts as 0 and gets the smallest radius.
      r = std::max(kSmallest, k * std::sqrt(std::max(p.durationMs, 0)));
      // The radius is capped by the distance to each edge. For example, x 5 with radius 12 gives
      // 5.
      r = std::max(kSmallest, std::min({r, x, width - x, y, height - y}));
      circles += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\">" + tip + "</circle>";
    }
    // The line joins the drawn positions in order, including the clamped positions of off-area
    // fixations.
    path += i == 0 ? 'M' : 'L';
    path += num(x);
    path += ' ';
    path += num(y);
    const std::string n = std::to_string(i + 1);
    double lx = 0, ly = 0;
    // The label's y is lowered by 0.35 font so the digits centre on the box. A label with no free
    // place is left out, and its number is still in the tooltip.
    if (placeLabel(x, y, r, n, font, width, height, placed, lx, ly)) numbers += text(lx, ly + font * 0.35, n, "");
  }
  // A dense path is drawn thinner and fainter, so that the fixations stay readable.
  constexpr std::size_t kDense = 12;
  if (!path.empty()) {
    std::string style;
    if (points.size() > kDense) {
      // For example, 24 points give f 0.5, stroke width 1 and opacity 0.4. The floors are 0.75 and
      // 0.25.
      const double f = static_cast<double>(kDense) / static_cast<double>(points.size());
      style = " style=\"stroke-width:" + fixed(std::max(0.75, 2 * f), 2) + ";stroke-opacity:" + fixed(std::max(0.25, 0.8 * f), 2) + "\"";
    }
    out += "<path class=\"sl\"" + style + " d=\"" + path + "\"/>";
  }
  // The circles come before the numbers, so the numbers draw on top. The numbers' group carries
  // the font size and a stroke width of a fifth of it.
  out += "<g class=\"fx\">" + circles + "</g><g class=\"fn\" font-size=\"" + num(font) + "\" stroke-width=\"" + num(font / 5) + "\">" + numbers + "</g>";
  return out + overlay + "</svg>";
}

std::string heatScaleSvg(const std::string& scale) {
  constexpr double w = 380, l = 10, r = w - 10, t = 22, b = 36;
  // svgOpen's tag is reused with its leading "<svg" cut off, so the class attribute can come
  // first.
  std::string out = "<svg class=\"scale\"" + svgOpen(w, 56, "colour scale of the heatmaps").substr(4) +
                    text(l, 14, "colour scale, per map:", "");
  // The grey strip lies behind the image and shows through where the image is transparent.
  out += "<rect x=\"" + num(l) + "\" y=\"" + num(t) + "\" width=\"" + num(r - l) + "\" height=\"" + num(b - t) + "\" fill=\"#e9e9e9\"/>";
  // The scale string becomes the image's href as given, and is stretched to the strip by
  // preserveAspectRatio none.
  out += "<image href=\"" + scale + "\" x=\"" + num(l) + "\" y=\"" + num(t) + "\" width=\"" + num(r - l) + "\" height=\"" +
         num(b - t) + "\" preserveAspectRatio=\"none\"/>";
  out += text(l, 50, "none") + text((l + r) / 2, 50, "half the largest", "text-anchor=\"middle\"") +
         text(r, 50, "the map's largest", "text-anchor=\"end\"");
  return out + "</svg>";
}

std::string heatmapSvg(const std::string& heat, int width, int height, const std::string& label,
                       const std::string& overlay) {
  // One raster pixel per grid cell: the raster reaches up to a cell past
  // the area's edge, which the view box cuts off.
  const int w = (width + DensityGrid::kCell - 1) / DensityGrid::kCell * DensityGrid::kCell;
  const int h = (height + DensityGrid::kCell - 1) / DensityGrid::kCell * DensityGrid::kCell;
  return svgOpen(width, height, label) + "<image href=\"" + heat + "\" x=\"0\" y=\"0\" width=\"" + std::to_string(w) +
         "\" height=\"" + std::to_string(h) + "\" preserveAspectRatio=\"none\"/>" + overlay + "</svg>";
}

std::string areaOutlines(const aoi::AreaSet* areas) {
  // A null or empty set gives an empty string, so callers can append the result without checking.
  if (areas == nullptr || areas->size() == 0) return {};
  // Styled in place: a page without areas keeps its style sheet.
  std::string out = "<g fill=\"none\" stroke=\"#0b7a5a\" stroke-width=\"2\" stroke-dasharray=\"6 3\">";
  for (std::size_t i = 0; i < areas->size(); ++i) {
    const aoi::Area& a = (*areas)[i];
    const std::string tip = "<title>area " + escape(a.name) + "</title>";
    switch (a.shape) {
      case aoi::Shape::rect:
        // The rectangle spans from corner (x0, y0) to corner (x1, y1).
        out += "<rect x=\"" + num(a.x0) + "\" y=\"" + num(a.y0) + "\" width=\"" + num(a.x1 - a.x0) + "\" height=\"" +
               num(a.y1 - a.y0) + "\">" + tip + "</rect>";
        break;
      case aoi::Shape::ellipse:
        // The ellipse is inscribed in the same bounding box.
        out += "<ellipse cx=\"" + num((a.x0 + a.x1) / 2) + "\" cy=\"" + num((a.y0 + a.y1) / 2) + "\" rx=\"" +
               num((a.x1 - a.x0) / 2) + "\" ry=\"" + num((a.y1 - a.y0) / 2) + "\">" + tip + "</ellipse>";
        break;
      case aoi::Shape::polygon: {
        std::string points;
        // points is a flat list of x, y pairs, written as "x,y x,y …".
        for (std::size_t k = 0; k < a.points.size(); k += 2) {
          if (k > 0) points += ' ';
          points += num(a.points[k]) + "," + num(a.points[k + 1]);
        }
        out += "<polygon points=\"" + points + "\">" + tip + "</polygon>";
        break;
      }
    }
  }
  return out + "</g>";
}

}  // namespace ob::report
