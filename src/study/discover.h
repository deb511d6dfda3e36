// Finding a study's export pairs: a folder searched for <name>EVD.txt and
// <name>FXD.txt, or a manifest that lists them.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace ob::study {

/// One recording to run, in the study's sorted order.
struct Pair {
  std::string evd;       ///< absolute path of the event export ("n/a" for an unpaired FXD)
  std::string fxd;       ///< absolute path of the fixation export ("n/a" for an unpaired EVD)
  std::string keys;      ///< this recording's keys
  std::string viewTime;  ///< this recording's viewing time, as written
  std::string aoi;       ///< absolute path of this recording's areas of interest (a manifest's aoi column), or empty
  std::string problem;   ///< non-empty: the pair cannot run (unpaired export, ...)
  bool skipped = false;  ///< a file named like an export but not as a pair's (in `evd`), with why in `problem`
};

/// The pairs of `study` (a folder or a manifest), sorted by EVD path; an
/// export without its partner becomes a pair with a problem, and in a
/// folder a file named like an export but not <name>EVD.txt or
/// <name>FXD.txt a skipped one. Throws std::runtime_error with a one-line
/// message when `study` cannot be read.
std::vector<Pair> discoverPairs(const std::string& study, const std::string& keys, const std::string& viewTime);

/// The pairs a manifest's text lists: a header row naming the columns evd
/// and fxd (keys, viewTime and aoi optional), then one tab-separated row per
/// pair; relative paths are taken from `base`. `name` names the manifest in
/// messages. Throws std::runtime_error naming the manifest and line.
std::vector<Pair> parseManifest(std::istream& in, const std::string& name, const std::string& base,
                                const std::string& keys, const std::string& viewTime);

}  // namespace ob::study
