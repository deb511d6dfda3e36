// Inline SVG plots of the report: stacked histograms, box plots and
// scanpaths, with text that needs no script to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/stats.h"

namespace ob::aoi {
class AreaSet;
}

namespace ob::report {

/// `text` with &, <, >, " and ' escaped for HTML and SVG.
std::string escape(std::string_view text);
/// `v` with `decimals` digits after the point ("-0" never shown).
std::string fixed(double v, int decimals);

/// One stacked series of a histogram.
struct Series {
  std::string name;
  std::string colour;
  const ValueCounts* values = nullptr;
};

/// What a histogram shows and how.
struct HistogramSpec {
  std::string title;
  std::string xLabel;
  std::vector<Series> series;
  std::optional<double> marker;  ///< a vertical line (the late limit)
  std::string markerLabel;
  bool integerBins = false;      ///< one bin per whole value where they fit
  double width = 620, height = 260;
};

/// A stacked histogram: nice bin widths over the values' range (outliers
/// beyond a high quantile gathered in a last bar marked "more").
std::string histogramSvg(const HistogramSpec& spec);

/// One box (quartiles, whiskers at min and max) of a box plot.
struct Box {
  std::string label;
  Quantiles q;
};

/// Boxes one above the other on one value axis, a recording per row;
/// a box without values is marked "no presses".
std::string boxPlotSvg(const std::string& title, const std::string& yLabel, const std::vector<Box>& boxes,
                       std::optional<double> marker, const std::string& markerLabel);

/// One fixation of a scanpath.
struct PathPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t durationMs = 0;
};

/// A scanpath over an area of `width` x `height` pixels: a circle per
/// fixation with its area proportional to the duration, numbered in order
/// and joined by lines; fixations off the area drawn as red arrows at its
/// edge. Transparent: the stimulus is the background of its container.
/// `overlay` (areaOutlines) is drawn over the fixations.
std::string scanpathSvg(const std::vector<PathPoint>& points, int width, int height, const std::string& label,
                        const std::string& overlay = {});

/// The heatmaps' colour scale (heatScaleDataUri's strip) with its ends named.
std::string heatScaleSvg(const std::string& scale);

/// A heatmap (a PNG data URI) stretched over an area; transparent around it.
std::string heatmapSvg(const std::string& heat, int width, int height, const std::string& label,
                       const std::string& overlay = {});

/// The outlines of a set of areas of interest in screen pixels, each named
/// in its tooltip; empty for none.
std::string areaOutlines(const aoi::AreaSet* areas);

}  // namespace ob::report
