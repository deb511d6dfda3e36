// A study split across cluster tasks: each shard's description beside its
// files, and the merge that joins a complete, consistent set of shards into
// the files an unsharded run writes, or writes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "study/recordings.h"
#include "study/study_options.h"

namespace ob::study {

/// Writes the shard's description (pairs in the whole study, their
/// fingerprint, the options, this shard's rows per recording) beside its files.
void writeShardInfo(const StudyOptions& options, std::size_t totalPairs, const std::string& fingerprint,
                    const std::vector<RecordingRow>& rows);

/// A fingerprint of the sorted pair list, the same in every shard of one study.
std::string pairsFingerprint(const std::vector<std::string>& evdPaths);

/// What a merge tells its caller.
struct MergeResult {
  std::string error;           ///< non-empty: nothing written
  std::size_t recordings = 0;  ///< rows of the joined recordings.tsv
  std::size_t notOk = 0;       ///< of them, failed ones (with keepFailed)
  int shards = 0;              ///< N, the shards joined
};

/// How the merge is asked to run.
struct MergeOptions {
  bool keepFailed = false;               ///< join shards with failed recordings
  bool report = false;                   ///< write the study page from the shards' page data
  std::vector<std::string> commandLine;  ///< the merge's, for the study page
};

/// Joins the shards in the working directory (or, when it holds none, in its
/// `shards` folder) into recordings.tsv, the merged tables and (with
/// `report`) study_report.html, then moves the shard files into `shards`.
/// Every shard is checked first; a shard with a failed recording is refused
/// unless `keepFailed`.
MergeResult mergeShards(const MergeOptions& options);

/// Bytes outside printable ASCII, and '%', as %XX: any name survives JSON.
std::string encodeBytes(const std::string& s);
/// The inverse of encodeBytes; false on a malformed escape.
bool decodeBytes(const std::string& s, std::string& out);

}  // namespace ob::study
