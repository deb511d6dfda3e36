// The study's table of recordings (recordings.tsv) and the joining of the
// recordings' own tables into the study's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/registry.h"
#include "report/report.h"
#include "study/study_options.h"

namespace ob::study {

/// How a recording of the study ended.
enum class Status { ok, failed, interrupted, skipped };

/// One row of recordings.tsv.
struct RecordingRow {
  std::string evd, fxd;
  std::string recording = "n/a", subject = "n/a";
  Status status = Status::interrupted;
  std::string message = "n/a";  ///< the failure on one line
  std::optional<std::int64_t> nImages, nResponses;
  std::optional<double> avgObservationMs;
  std::optional<std::int64_t> nFixations, nFlaggedTrials;
  /// Rows this recording added to each merged table, by the table's base name ("trials").
  std::map<std::string, std::int64_t, std::less<>> mergedRows;
  std::int64_t ms = 0;
  std::optional<std::int64_t> nWarnings;  ///< warnings the run gave (arguments and data quality), once it ran
  std::optional<std::int64_t> nExcluded;  ///< trials the --exclude flags dropped, once its trials were made
  bool excluded = false;                  ///< ok, but more than --max-excluded of its trials dropped
  std::string keys, viewTime;             ///< the keys and viewTime this recording ran with, as given
  std::string hint;                       ///< after an open error: what a single run adds on standard error
  std::shared_ptr<report::OwnedSummary> report;  ///< with --report, until the study page has it
};

/// A row's status as recordings.tsv writes it: "excluded" for an ok run with too many trials dropped.
const char* statusText(const RecordingRow& r);
/// Marks `r` excluded when more than `maxExcluded` of its `trials` were dropped.
void judgeExclusion(RecordingRow& r, std::optional<std::int64_t> trials, std::optional<double> maxExcluded);

/// recordings.tsv's header line, LF-ended.
std::string recordingsHeader();
/// One row of recordings.tsv, LF-ended; tabs and line ends inside a cell become blanks.
std::string recordingsLine(const RecordingRow& r);
/// recordings.json: every column of recordings.tsv described, with its type.
std::string recordingsSidecar();

/// The file name of a study file: `base` + ".tsv" or, in a shard,
/// base + ".shard-K-of-N.tsv" (likewise for other extensions).
std::string studyFileName(const std::string& base, const std::string& ext, const std::optional<Shard>& shard);

/// Joins the recordings' own tables of a merged output into the study's
/// table (e.g. trials.tsv) with its sidecar, streaming them in the rows'
/// order; counts each recording's rows into its row's mergedRows (and its
/// flagged rows, for an output that counts them). Recordings that are not ok add nothing.
/// With `gzip`, a compressible output's tables are joined as their gzip members.
/// The study's sidecar is the output's own made from the first recording's, with `study`'s parameters.
void mergeRecordingTables(const outputs::Output& output, const std::optional<Shard>& shard,
                          std::vector<RecordingRow>& rows, bool gzip, const outputs::StudyParameters& study);

}  // namespace ob::study
