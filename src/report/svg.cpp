#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdio>

namespace ob::report {
namespace {

std::string num(double v) { return fixed(v, 1); }

// A step of 1, 2 or 5 times a power of ten near `range / bins`.
double niceStep(double range, int bins) {
  const double raw = std::max(range / bins, 1e-9);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

std::string text(double x, double y, std::string_view s, std::string_view extra = {}) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + (extra.empty() ? "" : " ") + std::string(extra) + ">" +
         escape(s) + "</text>";
}

// Axis frame with ticks: x from lo to hi, y from 0 to yMax, inside the
// plot rectangle (l, t, r, b).
std::string axes(double l, double t, double r, double b, double lo, double hi, double yMax, const std::string& xLabel,
                 const std::string& yLabel) {
  std::string out = "<g class=\"ax\"><path d=\"M" + num(l) + " " + num(t) + "V" + num(b) + "H" + num(r) + "\"/>";
  const double xs = niceStep(hi - lo, 8);
  for (double v = std::ceil(lo / xs) * xs; v <= hi + 1e-9; v += xs) {
    const double x = l + (v - lo) / (hi - lo) * (r - l);
    out += "<path d=\"M" + num(x) + " " + num(b) + "v4\"/>" + text(x, b + 15, fixed(v, xs < 1 ? 1 : 0), "text-anchor=\"middle\"");
  }
  const double ys = std::max(1.0, niceStep(yMax, 4));  // counts are whole
  for (double v = 0; v <= yMax + 1e-9; v += ys) {
    const double y = b - v / yMax * (b - t);
    out += "<path d=\"M" + num(l - 4) + " " + num(y) + "h4\"/>" + text(l - 6, y + 4, fixed(v, ys < 1 ? 1 : 0), "text-anchor=\"end\"");
  }
  out += text((l + r) / 2, b + 32, xLabel, "text-anchor=\"middle\"");
  out += text(12, (t + b) / 2, yLabel, "text-anchor=\"middle\" transform=\"rotate(-90 12 " + num((t + b) / 2) + ")\"");
  return out + "</g>";
}

std::string svgOpen(double w, double h, const std::string& label) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(w) + " " + num(h) + "\" role=\"img\" aria-label=\"" +
         escape(label) + "\">";
}

}  // namespace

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
  // which were a good part of drawing the scanpaths.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::string("0");
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string histogramSvg(const HistogramSpec& spec) {
  const double l = 58, t = 42, r = spec.width - 16, b = spec.height - 42;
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
  if (total == 0) return out + text((l + r) / 2, (t + b) / 2, "no values", "text-anchor=\"middle\"") + "</svg>";
  lo = std::min(lo, 0.0);
  // Far outliers would squeeze every other bar into one: beyond a range
  // about twice the 99.5% quantile's they share one last bar.
  const double top = std::max(cut * 2, spec.marker.value_or(0) * 1.1);
  const bool outliers = hi > top && top > lo;
  if (outliers) hi = top;
  if (spec.marker) hi = std::max(hi, *spec.marker * 1.05);
  double step = niceStep(hi - lo, 40);
  if (spec.integerBins) step = std::max(1.0, std::ceil(step));
  lo = std::floor(lo / step) * step;
  // Whole values sit in the middle of their bars, under their tick.
  if (spec.integerBins && step == 1.0) lo -= 0.5;
  const int bins = std::max(1, static_cast<int>(std::ceil((hi - lo) / step)));
  hi = lo + bins * step;
  std::vector<std::vector<std::int64_t>> counts(spec.series.size(), std::vector<std::int64_t>(bins + 1, 0));
  for (std::size_t k = 0; k < spec.series.size(); ++k) {
    if (!spec.series[k].values) continue;
    for (const auto& [v, c] : spec.series[k].values->counts()) {
      const int bin = static_cast<double>(v) >= hi ? bins : static_cast<int>(std::floor((static_cast<double>(v) - lo) / step));
      counts[k][static_cast<std::size_t>(std::clamp(bin, 0, bins))] += c;
    }
  }
  std::int64_t yMax = 1;
  for (int i = 0; i <= bins; ++i) {
    std::int64_t sum = 0;
    for (const auto& c : counts) sum += c[static_cast<std::size_t>(i)];
    yMax = std::max(yMax, sum);
  }
  const double rBars = outliers ? r - 40 : r;
  const double bw = (rBars - l) / bins;
  out += axes(l, t, rBars, b, lo, hi, static_cast<double>(yMax), spec.xLabel, "count");
  for (int i = 0; i <= bins; ++i) {
    if (i == bins && !outliers) break;
    const double x = i == bins ? r - 32 : l + i * bw;
    double y = b;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const std::int64_t c = counts[k][static_cast<std::size_t>(i)];
      if (c == 0) continue;
      const double h = static_cast<double>(c) / static_cast<double>(yMax) * (b - t);
      y -= h;
      out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(i == bins ? 28 : std::max(bw - 1, 0.5)) +
             "\" height=\"" + num(h) + "\" fill=\"" + spec.series[k].colour + "\"><title>" +
             escape(spec.series[k].name) + ": " + std::to_string(c) + "</title></rect>";
    }
  }
  if (outliers) out += text(r - 18, b + 15, "more", "text-anchor=\"middle\"");
  if (spec.marker) {
    const double x = l + (*spec.marker - lo) / (hi - lo) * (rBars - l);
    out += "<path class=\"mk\" d=\"M" + num(x) + " " + num(t - 4) + "V" + num(b) + "\"/>" +
           text(x + 4, t + 6, spec.markerLabel, "class=\"mkt\"");
  }
  double lx = r;
  for (std::size_t k = spec.series.size(); k-- > 0;) {
    if (spec.series.size() == 1) break;
    lx -= 14 + 7.0 * static_cast<double>(spec.series[k].name.size()) + 10;
    out += "<rect x=\"" + num(lx) + "\" y=\"24\" width=\"10\" height=\"10\" fill=\"" + spec.series[k].colour + "\"/>" +
           text(lx + 14, 33, spec.series[k].name);
  }
  return out + "</svg>";
}

std::string boxPlotSvg(const std::string& title, const std::string& yLabel, const std::vector<Box>& boxes,
                       std::optional<double> marker, const std::string& markerLabel) {
  const double w = 620, h = 280, l = 58, t = 30, r = w - 16, b = h - 60;
  std::string out = svgOpen(w, h, title) + text(l, 18, title, "class=\"ti\"");
  double yMax = marker.value_or(0) * 1.05;
  for (const Box& box : boxes) {
    if (box.q.n > 0) yMax = std::max(yMax, box.q.max);
  }
  if (yMax <= 0) yMax = 1;
  out += axes(l, t, r, b, 0, 1, yMax, "", yLabel);
  // The x ticks of axes() are meaningless here: hidden under a white band.
  out += "<rect x=\"" + num(l - 2) + "\" y=\"" + num(b + 1) + "\" width=\"" + num(r - l + 4) + "\" height=\"24\" fill=\"#fff\"/>";
  const double slot = (r - l) / static_cast<double>(std::max<std::size_t>(boxes.size(), 1));
  auto yOf = [&](double v) { return b - v / yMax * (b - t); };
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& box = boxes[i];
    const double cx = l + (static_cast<double>(i) + 0.5) * slot, half = std::min(slot * 0.3, 30.0);
    const double lx = cx + 3, ly = b + 12;
    out += text(lx, ly, box.label, "text-anchor=\"end\" transform=\"rotate(-40 " + num(lx) + " " + num(ly) + ")\"");
    if (box.q.n == 0) continue;
    out += "<g class=\"bx\"><title>" + escape(box.label) + ": n " + std::to_string(box.q.n) + ", median " +
           fixed(box.q.median, 1) + ", quartiles " + fixed(box.q.q1, 1) + " to " + fixed(box.q.q3, 1) + "</title>";
    out += "<path d=\"M" + num(cx) + " " + num(yOf(box.q.max)) + "V" + num(yOf(box.q.q3)) + "M" + num(cx) + " " +
           num(yOf(box.q.q1)) + "V" + num(yOf(box.q.min)) + "\"/>";
    out += "<rect x=\"" + num(cx - half) + "\" y=\"" + num(yOf(box.q.q3)) + "\" width=\"" + num(2 * half) +
           "\" height=\"" + num(std::max(yOf(box.q.q1) - yOf(box.q.q3), 0.5)) + "\"/>";
    out += "<path class=\"md\" d=\"M" + num(cx - half) + " " + num(yOf(box.q.median)) + "h" + num(2 * half) + "\"/></g>";
  }
  if (marker) {
    out += "<path class=\"mk\" d=\"M" + num(l) + " " + num(yOf(*marker)) + "H" + num(r) + "\"/>" +
           text(r - 4, yOf(*marker) - 4, markerLabel, "class=\"mkt\" text-anchor=\"end\"");
  }
  return out + "</svg>";
}

std::string scanpathSvg(const std::vector<PathPoint>& points, int width, int height, const std::string& label) {
  std::string out = svgOpen(width, height, label);
  // A 300 ms fixation gets a radius of a twenty-fifth of the area's width;
  // numbers are about 11 px high in a panel 300 px wide.
  const double k = width / 25.0 / std::sqrt(300.0);
  const double font = std::max(10.0, width / 27.0);
  std::string path, circles, numbers;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PathPoint& p = points[i];
    const bool off = p.x < 0 || p.y < 0 || p.x >= width || p.y >= height;
    const double x = std::clamp<double>(p.x, 0, width - 1), y = std::clamp<double>(p.y, 0, height - 1);
    path += i == 0 ? 'M' : 'L';
    path += num(x);
    path += ' ';
    path += num(y);
    const std::string tip = "<title>" + std::to_string(i + 1) + ": " + std::to_string(p.durationMs) + " ms at (" +
                            std::to_string(p.x) + ", " + std::to_string(p.y) + ")" + (off ? ", off the screen" : "") + "</title>";
    if (off) {
      // An arrow on the edge, pointing the way the fixation lies.
      const double s = font * 1.1;
      const double dx = p.x < 0 ? -1 : p.x >= width ? 1 : 0, dy = p.y < 0 ? -1 : p.y >= height ? 1 : 0;
      const double n = std::hypot(dx, dy), ux = dx / n, uy = dy / n;
      circles += "<path class=\"off\" d=\"M" + num(x + ux * s * 0.2) + " " + num(y + uy * s * 0.2) + "L" +
                 num(x - ux * s * 1.6 - uy * s * 0.8) + " " + num(y - uy * s * 1.6 + ux * s * 0.8) + "L" +
                 num(x - ux * s * 1.6 + uy * s * 0.8) + " " + num(y - uy * s * 1.6 - ux * s * 0.8) + "Z\">" + tip + "</path>";
    } else {
      circles += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" +
                 num(std::max(2.0, k * std::sqrt(std::max(p.durationMs, 0)))) + "\">" + tip + "</circle>";
    }
    numbers += text(x, y + font * 0.35, std::to_string(i + 1), "");
  }
  if (!path.empty()) out += "<path class=\"sl\" d=\"" + path + "\"/>";
  out += "<g class=\"fx\">" + circles + "</g><g class=\"fn\" font-size=\"" + num(font) + "\" stroke-width=\"" + num(font / 5) + "\">" + numbers + "</g>";
  return out + "</svg>";
}

std::string heatmapSvg(const std::string& heat, int width, int height, const std::string& label) {
  // One raster pixel per grid cell: the raster reaches up to a cell past
  // the area's edge, which the view box cuts off.
  const int w = (width + DensityGrid::kCell - 1) / DensityGrid::kCell * DensityGrid::kCell;
  const int h = (height + DensityGrid::kCell - 1) / DensityGrid::kCell * DensityGrid::kCell;
  return svgOpen(width, height, label) + "<image href=\"" + heat + "\" x=\"0\" y=\"0\" width=\"" + std::to_string(w) +
         "\" height=\"" + std::to_string(h) + "\" preserveAspectRatio=\"none\"/></svg>";
}

}  // namespace ob::report
