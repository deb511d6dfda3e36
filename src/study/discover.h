// Finding a study's export pairs: a folder searched for <name>EVD.txt and
// <name>FXD.txt, or a manifest that lists them.
#pragma once

#include <string>
#include <vector>

namespace ob::study {

/// One recording to run, in the study's sorted order.
struct Pair {
  std::string evd;       ///< absolute path of the event export ("n/a" for an unpaired FXD)
  std::string fxd;       ///< absolute path of the fixation export ("n/a" for an unpaired EVD)
  std::string keys;      ///< this recording's keys
  std::string viewTime;  ///< this recording's viewing time, as written
  std::string problem;   ///< non-empty: the pair cannot run (unpaired export, ...)
};

/// The pairs of `study` (a folder or a manifest), sorted by EVD path; an
/// export without its partner becomes a pair with a problem. Throws
/// std::runtime_error with a one-line message when `study` cannot be read.
std::vector<Pair> discoverPairs(const std::string& study, const std::string& keys, const std::string& viewTime);

}  // namespace ob::study
