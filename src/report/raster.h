// The report's rasters: stimulus images read from PNG or JPEG files and
// scaled down, duration-weighted heatmaps, both encoded (libpng, libjpeg)
// into data URIs so that the page needs no other file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/stats.h"

namespace ob::report {

/// An 8-bit RGBA image, rows top to bottom.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  ///< width * height * 4 bytes
};

/// Standard base64 of `bytes`.
std::string base64(std::string_view bytes);

/// The PNG file of `image`, or empty when libpng refuses it.
std::string encodePng(const Rgba& image);

/// The baseline JPEG file of `image` (alpha dropped), or empty on failure.
std::string encodeJpeg(const Rgba& image, int quality);

/// A stimulus made ready for the page: a data URI, or why there is none.
struct Stimulus {
  std::string dataUri;  ///< empty when the file could not be used
  int width = 0;        ///< of the embedded (scaled) image
  int height = 0;
  std::string problem;  ///< why there is no image ("not found", ...)
  bool refused = false; ///< the name leads outside the stimuli folder
  int nativeWidth = 0;  ///< of the file's image
  int nativeHeight = 0;
};

/// Images of more pixels than this are not decoded.
inline constexpr std::uint64_t kMaxStimulusPixels = 40'000'000;

/// Decodes the bytes of a PNG or JPEG file, a row at a time, scaled down
/// to at most `maxWidth` pixels wide; JPEG photographs are embedded as
/// JPEG, PNG images as PNG. Larger than kMaxStimulusPixels: refused.
Stimulus decodeStimulus(const std::string& bytes, int maxWidth);

/// The heatmap of `grid` over an area of `width` x `height` pixels: the
/// sums blurred with a Gaussian of `sigmaPx` pixels, scaled to the largest
/// value and coloured from transparent blue to half-opaque red. A PNG data
/// URI of one pixel per grid cell (the browser smooths it when scaling up).
std::string heatmapDataUri(const DensityGrid& grid, int width, int height, double sigmaPx);

/// The heatmaps' colours from nothing to the largest value, left to right:
/// a PNG data URI one pixel high.
std::string heatScaleDataUri();

}  // namespace ob::report
