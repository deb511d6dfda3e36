#include "study/recordings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "io/output_file.h"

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
  return "n/a";
}

std::string cell(std::string s) {
  if (s.empty()) return "n/a";
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

template <typename T>
std::string cell(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "n/a";
}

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

}  // namespace

void mergeRecordingTables(const std::string& kind, const std::string& merged, const std::optional<Shard>& shard,
                          std::vector<RecordingRow>& rows, std::optional<std::int64_t> RecordingRow::*rowCount,
                          const std::function<std::string(const std::string&)>& sidecarOf) {
  std::unique_ptr<OutputFile> out;
  std::string sidecar;
  std::string header;
  for (RecordingRow& r : rows) {
    if (r.status != Status::ok) continue;
    const std::string base = kind + "__" + r.recording + "__" + r.subject;
    std::ifstream in(base + ".tsv", std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    if (!out) {
      out = std::make_unique<OutputFile>(studyFileName(merged, ".tsv", shard));
      header = line;
      out->put(header);
      out->put('\n');
      sidecar = sidecarOf(readAll(base + ".json"));
    }
    std::int64_t count = 0, flagged = 0;
    while (std::getline(in, line)) {
      out->put(line);
      out->put('\n');
      ++count;
      // The trial table's last column is its data-quality flags.
      flagged += line.size() < 3 || line.compare(line.size() - 3, 3, "\tok") != 0;
    }
    r.*rowCount = count;
    if (kind == "TRIALS") r.nFlaggedTrials = flagged;
  }
  if (!out) return;
  out->commit();
  // Every recording's sidecar describes the same columns; the parameters are the study's.
  OutputFile json(studyFileName(merged, ".json", shard));
  json.put(sidecar);
  json.commit();
}

std::string recordingsHeader() {
  return "evd\tfxd\trecording\tsubject\tstatus\tmessage\tn_images\tn_responses\tavg_observation_ms\tn_fixations\t"
         "n_flagged_trials\tms\tn_warnings\tkeys\tview_time\n";
}

std::string recordingsLine(const RecordingRow& r) {
  std::string s;
  for (const std::string& c : {cell(r.evd), cell(r.fxd), cell(r.recording), cell(r.subject),
                               std::string(statusName(r.status)), cell(r.message), cell(r.nImages),
                               cell(r.nResponses), cell(r.avgObservationMs), cell(r.nFixations),
                               cell(r.nFlaggedTrials), std::to_string(r.ms), cell(r.nWarnings), cell(r.keys),
                               cell(r.viewTime)}) {
    s += c;
    s += '\t';
  }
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
                      {"skipped", "a file named like an export, not run (see message)"}};
  j["status"] = status;
  column("message", "string", "The error or the reason for skipping, on one line; n/a for ok");
  column("n_images", "integer", "Test images, as the run's console statistics count them");
  column("n_responses", "integer", "Responses, as the run's console statistics count them");
  column("avg_observation_ms", "number", "Average observation time, as the run's console statistics give it", "ms");
  column("n_fixations", "integer", "Fixations in the fixation summary file");
  column("n_flagged_trials", "integer", "Rows of the recording's trial table with a qc flag (with --tables)");
  column("ms", "integer", "Wall time of the recording's run", "ms");
  column("n_warnings", "integer", "Warnings the run gave on the arguments and the data's quality");
  column("keys", "string", "The keys the recording ran with (the manifest's, else the study's); n/a when empty");
  column("view_time", "string", "The viewTime argument the recording ran with, as written (the manifest's, else the "
                                "study's)", "s");
  j["GeneratedBy"] = {{"Name", "OBparser"}, {"Version", OBPARSER_VERSION}};
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string studyFileName(const std::string& base, const std::string& ext, const std::optional<Shard>& shard) {
  if (!shard) return base + ext;
  return base + ".shard-" + std::to_string(shard->k) + "-of-" + std::to_string(shard->n) + ext;
}

}  // namespace ob::study
