#include "study/recordings.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <charconv>
#include <string_view>
#include <sstream>

#include "output_file.h"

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

// "study.shard-K-of-N.json": K and N.
bool shardOf(const std::string& f, int& k, int& n) {
  constexpr std::string_view head = "study.shard-", mid = "-of-", tail = ".json";
  std::string_view s(f);
  if (s.size() <= head.size() + tail.size() || s.substr(0, head.size()) != head ||
      s.substr(s.size() - tail.size()) != tail) {
    return false;
  }
  s = s.substr(head.size(), s.size() - head.size() - tail.size());
  const std::size_t at = s.find(mid);
  if (at == std::string_view::npos) return false;
  const auto number = [](std::string_view d, int& v) {
    const auto r = std::from_chars(d.data(), d.data() + d.size(), v);
    return !d.empty() && r.ec == std::errc{} && r.ptr == d.data() + d.size() && v > 0;
  };
  return number(s.substr(0, at), k) && number(s.substr(at + mid.size()), n);
}

// One shard as found in the folder: its description and its files.
struct ShardFiles {
  int k = 0;
  nlohmann::json info;
};

// Copies `count` lines from `in` (past its header) to `out`.
bool copyLines(std::istream& in, std::int64_t count, OutputFile& out) {
  std::string line;
  for (std::int64_t i = 0; i < count; ++i) {
    if (!std::getline(in, line)) return false;
    out.put(line);
    out.put('\n');
  }
  return true;
}

// Joins one kind of table ("recordings", "trials", "fixations") of the shards
// in the study's order: recording i of the whole study is recording i / N of
// shard i % N + 1.
std::string joinTable(const std::string& base, const std::vector<ShardFiles>& shards, std::size_t total,
                      const char* rowsKey) {
  const int n = static_cast<int>(shards.size());
  std::vector<std::ifstream> in;
  std::string header;
  for (const ShardFiles& s : shards) {
    const std::string name = studyFileName(base, ".tsv", Shard{s.k, n});
    in.emplace_back(name, std::ios::binary);
    std::string h;
    if (!in.back() || !std::getline(in.back(), h)) return "the shard file '" + name + "' is missing or empty";
    if (!header.empty() && h != header) return "the shard file '" + name + "' has other columns than the first shard's";
    header = h;
  }
  OutputFile out(studyFileName(base, ".tsv", std::nullopt));
  out.put(header);
  out.put('\n');
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t shard = i % static_cast<std::size_t>(n), j = i / static_cast<std::size_t>(n);
    const std::int64_t rows = rowsKey ? shards[shard].info["rows"][j][rowsKey].get<std::int64_t>() : 1;
    if (!copyLines(in[shard], rows, out)) {
      return "the shard file '" + studyFileName(base, ".tsv", Shard{shards[shard].k, n}) + "' ends early";
    }
  }
  // A shard file with rows left over belongs to another study.
  for (std::size_t s = 0; s < in.size(); ++s) {
    std::string extra;
    if (std::getline(in[s], extra)) {
      return "the shard file '" + studyFileName(base, ".tsv", Shard{shards[s].k, n}) + "' has more rows than its description";
    }
  }
  out.commit();
  return {};
}

}  // namespace

void mergeRecordingTables(const std::string& kind, const std::string& merged, const std::optional<Shard>& shard,
                          std::vector<RecordingRow>& rows, std::optional<std::int64_t> RecordingRow::*rowCount) {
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
      sidecar = readAll(base + ".json");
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
  // Every recording's sidecar describes the same columns.
  OutputFile json(studyFileName(merged, ".json", shard));
  json.put(sidecar);
  json.commit();
}

std::string recordingsHeader() {
  return "evd\tfxd\trecording\tsubject\tstatus\tmessage\tn_images\tn_responses\tavg_observation_ms\tn_fixations\t"
         "n_flagged_trials\tms\tn_warnings\n";
}

std::string recordingsLine(const RecordingRow& r) {
  std::string s;
  for (const std::string& c : {cell(r.evd), cell(r.fxd), cell(r.recording), cell(r.subject),
                               std::string(statusName(r.status)), cell(r.message), cell(r.nImages),
                               cell(r.nResponses), cell(r.avgObservationMs), cell(r.nFixations),
                               cell(r.nFlaggedTrials), std::to_string(r.ms), cell(r.nWarnings)}) {
    s += c;
    s += '\t';
  }
  s.back() = '\n';
  return s;
}

std::string studyFileName(const std::string& base, const std::string& ext, const std::optional<Shard>& shard) {
  if (!shard) return base + ext;
  return base + ".shard-" + std::to_string(shard->k) + "-of-" + std::to_string(shard->n) + ext;
}

std::string pairsFingerprint(const std::vector<std::string>& evdPaths) {
  // FNV-1a over the list: enough to tell two studies' shards apart.
  std::uint64_t h = 1469598103934665603ull;
  for (const std::string& p : evdPaths) {
    for (unsigned char c : p + '\n') h = (h ^ c) * 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

void writeShardInfo(const Shard& shard, std::size_t totalPairs, const std::string& fingerprint,
                    const std::vector<RecordingRow>& rows) {
  nlohmann::json j;
  j["shard"] = shard.k;
  j["shards"] = shard.n;
  j["pairs"] = totalPairs;
  j["fingerprint"] = fingerprint;
  j["rows"] = nlohmann::json::array();
  for (const RecordingRow& r : rows) {
    j["rows"].push_back({{"evd", r.evd}, {"trials", r.trialRows.value_or(0)}, {"fixations", r.fixationRows.value_or(0)}});
  }
  OutputFile out(studyFileName("study", ".json", shard));
  out.put(j.dump(2));
  out.put('\n');
  out.commit();
}

std::string mergeShards() {
  // Every study.shard-K-of-N.json in the folder, by K.
  std::map<int, ShardFiles> found;
  int n = 0;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string f = e.path().filename().string();
    int k = 0, of = 0;
    if (!shardOf(f, k, of)) continue;
    if (n != 0 && of != n) return "shards of different splits found (" + std::to_string(n) + " and " + std::to_string(of) + " shards): merge one split at a time";
    n = of;
    try {
      found[k] = {k, nlohmann::json::parse(readAll(e.path()))};
    } catch (const nlohmann::json::exception& ex) {
      return "the shard description '" + f + "' cannot be read: " + ex.what();
    }
  }
  if (n == 0) return "no shard found (study.shard-K-of-N.json)";
  std::vector<ShardFiles> shards;
  std::string missing;
  for (int k = 1; k <= n; ++k) {
    if (!found.count(k)) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(k);
      continue;
    }
    shards.push_back(found[k]);
  }
  if (!missing.empty()) return "incomplete set of " + std::to_string(n) + " shards: shard " + missing + " missing";
  const std::size_t total = shards[0].info["pairs"].get<std::size_t>();
  std::size_t rows = 0;
  for (const ShardFiles& s : shards) {
    if (s.info["pairs"].get<std::size_t>() != total || s.info["fingerprint"] != shards[0].info["fingerprint"]) {
      return "shard " + std::to_string(s.k) + " comes from another study (its list of pairs differs from shard 1's)";
    }
    rows += s.info["rows"].size();
  }
  if (rows != total) return "the shards hold " + std::to_string(rows) + " recordings of " + std::to_string(total);
  if (auto why = joinTable("recordings", shards, total, nullptr); !why.empty()) return why;
  if (fs::exists(studyFileName("trials", ".tsv", Shard{1, n}))) {
    if (auto why = joinTable("trials", shards, total, "trials"); !why.empty()) return why;
    if (auto why = joinTable("fixations", shards, total, "fixations"); !why.empty()) return why;
    for (const char* base : {"trials", "fixations"}) {
      OutputFile json(studyFileName(base, ".json", std::nullopt));
      json.put(readAll(studyFileName(base, ".json", Shard{1, n})));
      json.commit();
    }
  }
  return {};
}

}  // namespace ob::study
