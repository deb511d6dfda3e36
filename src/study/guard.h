// What a study checks before it writes anything: that no file it will write
// is one of the files it reads, and that every recording's output names fit
// the file system.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "study/study_options.h"

namespace ob::study {

struct Pair;

/// Every file a study reads (manifest, exports, stimuli), by device and inode.
class StudyInputs {
 public:
  /// Adds the file at `path` (links followed), named in messages as `what` ("EVD file '...'").
  /// A file that cannot be found is left out: it gets its own error when it is read.
  void add(const std::string& path, const std::string& what);
  /// Adds every regular file directly in `dir` (the stimuli), if it is a folder.
  void addFolder(const std::string& dir, const std::string& kind);
  /// What the file at `path` is as an input ("manifest '...'"); nothing when it is none or missing.
  std::optional<std::string> as(const std::string& path) const;
  /// The paths and kinds, for ProtectedInputs.
  std::vector<std::pair<std::string, std::string>> pathsAndKinds() const;

 private:
  std::map<std::pair<dev_t, ino_t>, std::pair<std::string, std::string>> files_;  // path, kind
};

/// The inputs of a study: the manifest (when STUDY is one), both exports of every pair, the stimuli.
StudyInputs studyInputs(const StudyOptions& o, const std::string& manifest, const std::vector<Pair>& pairs);

/// The names of the files the study itself writes in --out (recordings.tsv, merged tables,
/// sidecars, the study page, a shard's description, the list of its own files).
std::vector<std::string> studyOutputNames(const std::optional<Shard>& shard);

/// The names of every file one recording writes with these options (summaries, log, and
/// with --tables the tables and sidecars, with --report the page).
std::vector<std::string> recordingOutputNames(const std::string& recording, const std::string& subject,
                                              const Options& options);

/// Why the study may not begin: one of its own outputs is an input. Empty when none is.
std::string studyOutputClash(const StudyInputs& inputs, const std::optional<Shard>& shard);

/// Why a recording may not run: an output name longer than the folder takes
/// (`nameMax`), or an output that is one of the study's inputs. Empty when it may.
std::string recordingOutputProblem(const std::string& recording, const std::string& subject, const Options& options,
                                   const StudyInputs& inputs, long nameMax);

}  // namespace ob::study
