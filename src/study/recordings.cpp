/*
 * Builds the study's per-recording table (recordings.tsv lines and their JSON sidecar) and joins
 * each ok recording's output table into one merged table per output, storing row and flagged-trial
 * counts in each RecordingRow. Plain tables are joined line by line under the first file's header.
 * Gzip tables are joined by copying stored gzip members. Both commit the merged table and then a
 * sidecar made from the first joined recording's. studyFileName gives every study-level name, with
 * a shard suffix when sharded.
 */
#include "study/recordings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/failure.h"
#include "io/gzip_output.h"
#include "io/output_file.h"
#include "run/version.h"

namespace fs = std::filesystem;

namespace ob::study {
namespace {

const char* statusName(Status s) {
  switch (s) {
    case Status::ok: return "ok";
    case Status::failed: return "failed";
    case Status::interrupted: return "interrupted";
    case Status::skipped: return "skipped";
  }
  // Reached only by a value outside the four enumerators.
  return "n/a";
}

std::string cell(std::string s) {
  if (s.empty()) return "n/a";
  for (char& c : s) {
    // Tabs and line breaks would split a TSV cell or row, so they become spaces.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

template <typename T>
std::string cell(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "n/a";
}

// This non-template overload wins for optional<double> and gives one decimal: 1234.56 gives
// "1234.6".
std::string cell(const std::optional<double>& v) {
  if (!v) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", *v);
  return buf;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the lines of a table's body as it arrives in pieces, and those
// whose last column (the trial table's quality flags) is not "ok".
class LineCount {
 public:
  void add(std::string_view text) {
    while (!text.empty()) {
      const std::size_t eol = text.find('\n');
      const std::string_view part = text.substr(0, eol);
      // Only up to the last three bytes of each piece are kept, so a line split across pieces is
      // judged by its true end. Pieces "a\to" and then "k\n" give "\tok", which is not flagged.
      tail_.append(part.substr(part.size() > 3 ? part.size() - 3 : 0));
      if (tail_.size() > 3) tail_.erase(0, tail_.size() - 3);
      if (eol == std::string_view::npos) return;
      ++lines_;
      // A line under three bytes, or ending in anything but "\tok", is flagged. A final piece with
      // no newline is never counted.
      flagged_ += tail_ != "\tok";
      tail_.clear();
      text.remove_prefix(eol + 1);
    }
  }
  std::int64_t lines() const { return lines_; }
  std::int64_t flagged() const { return flagged_; }

 private:
  std::string tail_;  // the current line's last three bytes so far
  std::int64_t lines_ = 0, flagged_ = 0;
};

// Commits a study table, then its sidecar: every recording's describes
// the same columns, so the first one's (as the study makes it) stands for all.
void commitJoined(OutputFile& out, const outputs::Output& output, const std::optional<Shard>& shard,
                  const std::string& sidecar) {
  // The table is committed before its sidecar, and no sidecar is written for an output without
  // one.
  out.commit();
  if (output.sidecar.empty()) return;
  OutputFile json(studyFileName(std::string(output.merged), std::string(output.sidecar), shard));
  json.put(sidecar);
  json.commit();
}

// The study's sidecar of a merged output, from its first recording's.
std::string studySidecar(const outputs::Output& output, const std::string& recording,
                         const outputs::StudyParameters& study) {
  // Without a studySidecar function, the first recording's sidecar text is used as it is.
  return output.studySidecar != nullptr ? output.studySidecar(recording, study) : recording;
}

// The compressed tables' join: each recording's file is gzip members, the
// first its header alone. The merged file takes the first file's header
// member and every file's other members as they are stored; only their
// lines are counted, on the way.
void mergeGzipTables(const outputs::Output& output, const std::optional<Shard>& shard,
                     std::vector<RecordingRow>& rows, const outputs::StudyParameters& study) {
  const std::string merged(output.merged);
  const std::string extension = outputs::extension(output, true);
  std::unique_ptr<OutputFile> out;
  std::string sidecar;
  for (RecordingRow& r : rows) {
    // Only ok rows are joined. A missing file, or one with no first member, is skipped, and its
    // row gets no merged count.
    if (r.status != Status::ok) continue;
    const std::string name = outputs::fileName(output, r.recording, r.subject, true);
    std::ifstream in(name, std::ios::binary);
    if (!in) continue;
    GzipMemberReader members(in);
    GzipMemberReader::Member m;
    try {
      if (!members.next(m)) continue;
      // The first readable recording supplies both the header member and the sidecar.
      if (!out) {
        out = std::make_unique<OutputFile>(studyFileName(merged, extension, shard));
        out->put(m.stored);
        if (!output.sidecar.empty()) sidecar = studySidecar(output, readAll(outputs::sidecarName(output, r.recording, r.subject)), study);
      }
      LineCount count;
      while (members.next(m)) {
        // Members are copied as stored, without recompressing; only their decoded text passes
        // through LineCount.
        out->put(m.stored);
        count.add(m.text);
      }
      r.mergedRows[merged] = count.lines();
      if (output.countsFlagged) r.nFlaggedTrials = count.flagged();
    } catch (const GzipError&) {
      // Any gzip error becomes a Failure naming the file, before the merged file is committed.
      throw Failure(Error::inputContent("table", name, 0, 0, "it is not complete gzip"));
    }
  }
  if (out) commitJoined(*out, output, shard, sidecar);
}

}  // namespace

void mergeRecordingTables(const outputs::Output& output, const std::optional<Shard>& shard,
                          std::vector<RecordingRow>& rows, bool gzip, const outputs::StudyParameters& study) {
  // Gzip joining needs both the flag and a compressible output; otherwise the plain join runs.
  if (gzip && output.compressible) {
    mergeGzipTables(output, shard, rows, study);
    return;
  }
  const std::string merged(output.merged);
  std::unique_ptr<OutputFile> out;
  std::string sidecar;
  std::string header;
  for (RecordingRow& r : rows) {
    if (r.status != Status::ok) continue;
    std::ifstream in(outputs::fileName(output, r.recording, r.subject), std::ios::binary);
    std::string line;
    // A missing or empty file is skipped and its row gets no merged count.
    if (!in || !std::getline(in, line)) continue;
    if (!out) {
      out = std::make_unique<OutputFile>(studyFileName(merged, std::string(output.extension), shard));
      // Only the first file's header is kept; each later file's header is read at the line above
      // and dropped.
      header = line;
      out->put(header);
      out->put('\n');
      if (!output.sidecar.empty()) sidecar = studySidecar(output, readAll(outputs::sidecarName(output, r.recording, r.subject)), study);
    }
    std::int64_t count = 0, flagged = 0;
    // getline strips '\n' and every line is written back with one, so the merged table always ends
    // in a newline.
    while (std::getline(in, line)) {
      out->put(line);
      out->put('\n');
      ++count;
      // A flagged table's last column is its data-quality flags.
      if (output.countsFlagged) flagged += line.size() < 3 || line.compare(line.size() - 3, 3, "\tok") != 0;
    }
    r.mergedRows[merged] = count;
    if (output.countsFlagged) r.nFlaggedTrials = flagged;
  }
  if (out) commitJoined(*out, output, shard, sidecar);
}

const char* statusText(const RecordingRow& r) {
  // The excluded flag shows only on an ok row.
  return r.status == Status::ok && r.excluded ? "excluded" : statusName(r.status);
}

void judgeExclusion(RecordingRow& r, std::optional<std::int64_t> trials, std::optional<double> maxExcluded) {
  // Returns unchanged when a value is missing or trials is not positive, which also avoids
  // dividing by zero. With a bound of 0.3 and 10 trials, 3 dropped is not excluded and 4 dropped
  // is.
  if (!maxExcluded || !trials || !r.nExcluded || *trials <= 0) return;
  // Exact at the bound: the ratio and the share round alike when they are equal.
  r.excluded = static_cast<double>(*r.nExcluded) / static_cast<double>(*trials) > *maxExcluded;
}

std::string recordingsHeader() {
  // These 16 columns must stay in the order recordingsLine writes its cells.
  return "evd\tfxd\trecording\tsubject\tstatus\tmessage\tn_images\tn_responses\tavg_observation_ms\tn_fixations\t"
         "n_flagged_trials\tms\tn_warnings\tn_excluded\tkeys\tview_time\n";
}

std::string recordingsLine(const RecordingRow& r) {
  std::string s;
  for (const std::string& c : {cell(r.evd), cell(r.fxd), cell(r.recording), cell(r.subject),
                               std::string(statusText(r)), cell(r.message), cell(r.nImages),
                               cell(r.nResponses), cell(r.avgObservationMs), cell(r.nFixations),
                               cell(r.nFlaggedTrials), std::to_string(r.ms), cell(r.nWarnings), cell(r.nExcluded), cell(r.keys),
                               cell(r.viewTime)}) {
    s += c;
    s += '\t';
  }
  // The list is never empty, so the last tab always exists and becomes the row's newline.
  s.back() = '\n';
  return s;
}

std::string recordingsSidecar() {
  using Json = nlohmann::ordered_json;
  Json j;
  const auto column = [&](const char* name, const char* type, const char* description, const char* units = nullptr) {
    Json c;
    c["Description"] = description;
    if (units != nullptr) c["Units"] = units;
    c["Type"] = type;
    j[name] = std::move(c);
  };
  column("evd", "string", "The event export, as the study found or the manifest named it");
  column("fxd", "string", "The fixation export, as the study found or the manifest named it");
  column("recording", "string", "Recording name from the exports' header; n/a when it could not be read");
  column("subject", "string", "Subject name from the exports' header; n/a when it could not be read");
  Json status;
  status["Description"] = "How the recording's run ended";
  status["Type"] = "string";
  status["Levels"] = {{"ok", "its run completed and its files were written"},
                      {"failed", "its run stopped with the error in message"},
                      {"interrupted", "the study was stopped before it completed"},
                      {"skipped", "a file named like an export, not run (see message)"},
                      {"excluded", "its run completed and its files were written, but more than --max-excluded of "
                                   "its trials were dropped by --exclude"}};
  j["status"] = status;
  column("message", "string", "The error or the reason for skipping, on one line; n/a for ok");
  column("n_images", "integer", "Test images, as the run's console statistics count them");
  column("n_responses", "integer", "Responses, as the run's console statistics count them");
  column("avg_observation_ms", "number", "Average observation time, as the run's console statistics give it", "ms");
  column("n_fixations", "integer", "Fixations in the fixation summary file");
  column("n_flagged_trials", "integer", "Rows of the recording's trial table with a qc flag (with --tables)");
  column("ms", "integer", "Wall time of the recording's run", "ms");
  column("n_warnings", "integer", "Warnings the run gave on the arguments and the data's quality");
  column("n_excluded", "integer", "Trials the --exclude flags dropped (keep 0 in the trial table); n/a when the run "
                                  "made no trial rows");
  column("keys", "string", "The keys the recording ran with (the manifest's, else the study's); n/a when empty");
  column("view_time", "string", "The viewTime argument the recording ran with, as written (the manifest's, else the "
                                "study's)", "s");
  j["GeneratedBy"] = {{"Name", "OBparser"}, {"Version", version()}};
  // The replace handler writes invalid UTF-8 as a replacement character instead of throwing.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string studyFileName(const std::string& base, const std::string& ext, const std::optional<Shard>& shard) {
  if (!shard) return base + ext;
  // Base "study_files", extension ".json" and shard 2 of 5 give "study_files.shard-2-of-5.json".
  return base + ".shard-" + std::to_string(shard->k) + "-of-" + std::to_string(shard->n) + ext;
}

}  // namespace ob::study
