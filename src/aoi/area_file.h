// The areas-of-interest file: tab-separated (.tsv) or comma-separated (.csv),
// a header row naming the columns image, aoi, shape, x, y, width, height,
// points and optionally trial, then one area per row. Read whole and checked
// before a run writes anything: any fault stops the run with a message that
// names the file, the line and the column.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "aoi/areas.h"

namespace ob::aoi {

/// Every area of the file, grouped into the sets the trials use.
struct AreaFile {
  std::string path;    ///< as given
  std::string sha256;  ///< of the file's bytes
  std::vector<AreaSet> sets;
  /// An image's set: its own rows after the `*` rows, in file order.
  std::unordered_map<std::string, std::uint32_t> imageSets;
  std::optional<std::uint32_t> starSet;  ///< the `*` rows, for images without rows of their own
  /// A trial's own rows, which replace its image's.
  std::map<std::int64_t, std::uint32_t> trialSets;
  /// The image column (a name or `*`) of a trial's first row, with its line.
  std::map<std::int64_t, std::pair<std::string, std::int64_t>> trialImages;
  /// The images the file names, with the first line naming each.
  std::vector<std::pair<std::string, std::int64_t>> imageLines;

  /// The set of trial `trial` showing `image`, or none.
  const AreaSet* setFor(std::int64_t trial, std::string_view image) const;
};

/// Parses `text` as the file at `path`; throws Failure on any fault.
std::shared_ptr<const AreaFile> parseAreaFile(const std::string& path, std::string_view text);
/// Reads and parses the file at `path`; throws Failure on any fault.
std::shared_ptr<const AreaFile> loadAreaFile(const std::string& path);

}  // namespace ob::aoi
