// The `study` command's arguments: a folder or manifest of export pairs, the
// keys and viewing time, and how to run them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/options.h"

namespace ob::study {

/// One shard of a study split across cluster tasks: pairs K, K+N, ... (from 1).
struct Shard {
  int k = 1;
  int n = 1;
};

/// Everything `OBparser study ...` was asked to do.
struct StudyOptions {
  std::string study;    ///< folder searched for pairs, or a manifest file
  std::string keys;     ///< default keys (a manifest may give its own)
  std::string viewTime; ///< default viewing time, as written
  std::string out = ".";
  int jobs = 0;         ///< 0: the CPUs this process may use
  bool quiet = false;
  std::optional<Shard> shard;
  std::string mergeDir; ///< non-empty: join the shards found there
  bool keepFailed = false;  ///< the merge joins shards with failed recordings
  Options recording;    ///< what each recording's run is asked for (--tables, ...)
  bool helpShown = false; ///< --help was given and its text printed: nothing else to do
};

/// Parses the words after `study`. On a usage error returns nullopt after
/// printing the message on `err`; on --help prints the help on standard output.
std::optional<StudyOptions> parseStudyOptions(const std::vector<std::string>& words, std::FILE* err);

}  // namespace ob::study
