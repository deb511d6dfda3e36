// What a study page needs of each recording of a shard, kept beside the
// shard's files (one JSON line per recording) so that the merge can write
// the study's page without running any recording again.
#pragma once

#include <string>
#include <vector>

#include "report/report.h"
#include "study/recordings.h"

namespace ob::study {

/// One recording as the study page takes it: its summary (heatmaps
/// included) or, without one, its name, status and message; one line, LF-ended.
std::string pageLine(const RecordingRow& row);

/// Writes every row's pageLine() as pages.shard-K-of-N.jsonl.
void writeShardPages(const Shard& shard, const std::vector<RecordingRow>& rows);

/// Hands the recording of one pageLine() to `page`; false when the line is malformed.
bool addPageLine(const std::string& line, report::StudyReport& page);

}  // namespace ob::study
