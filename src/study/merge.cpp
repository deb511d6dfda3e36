#include "study/merge.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "errors/failure.h"
#include "io/gzip_output.h"
#include "io/output_file.h"
#include "outputs/registry.h"
#include "report/report.h"
#include "run/version.h"
#include "run/view_time.h"
#include "study/shard_info.h"
#include "study/shard_pages.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ob::study {

// The shard descriptions' reading and checks.
using namespace detail;

namespace {

// Declared before its use: recordings.tsv's cells are found by column name.
int columnOf(const std::string& header, std::string_view name);
std::string_view field(std::string_view line, int index);

// A row's status as recordings.tsv writes it, so that the two always agree.
std::string statusName(const RecordingRow& r) {
  static const int column = columnOf(recordingsHeader(), "status");
  const std::string line = recordingsLine(r);
  std::string_view status = field(line, column);
  if (!status.empty() && status.back() == '\n') status.remove_suffix(1);
  return std::string(status);
}

// The recording options that change what a shard writes, each as text.
json optionsOf(const StudyOptions& o) {
  const Options& r = o.recording;
  const auto number = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
  json j{{"keys", encodeBytes(o.keys)},
          {"viewTime", encodeBytes(o.viewTime)},
          {"gzip", r.gzip ? "yes" : "no"},
          {"screen", r.screen ? std::to_string(r.screen->width) + "x" + std::to_string(r.screen->height) : "none"},
          {"min-rt", std::to_string(r.minRtMs)},
          {"expected-trials", number(r.expectedTrials)},
          {"stimuli", encodeBytes(r.stimuliDir)}};
  // Each option that turns outputs on: yes or no for a flag, else its value or none.
  for (const outputs::Switch* s : outputs::switches()) {
    const bool on = r.asks(s->name);
    const std::string key(s->name.substr(s->name.find_first_not_of('-')));
    if (s->value.empty()) {
      j[key] = on ? "yes" : "no";
    } else {
      j[key] = on ? encodeBytes(r.outputs.find(s->name)->second.value) : "none";
    }
  }
  return j;
}

// recordings.tsv's cell for a path, as recordingsLine writes it.
std::string asCell(std::string s) {
  if (s.empty()) return "n/a";
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// The index of column `name` in a tab-separated header, or -1.
int columnOf(const std::string& header, std::string_view name) {
  int i = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = header.find('\t', from);
    if (std::string_view(header).substr(from, tab - from) == name) return i;
    if (tab == std::string::npos) return -1;
    from = tab + 1;
    ++i;
  }
}

std::string_view field(std::string_view line, int index) {
  for (int i = 0; i < index; ++i) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return {};
    line.remove_prefix(tab + 1);
  }
  return line.substr(0, line.find('\t'));
}

// One kind of table of every shard, joined into one uncommitted file; with
// `gzip`, of compressed tables into a compressed one.
class TableJoin {
 public:
  // The shards' `base`+`ext` files; with `wrote`, only those of shards whose
  // description says they wrote them; with `gzip`, compressed tables joined into a compressed one.
  TableJoin(const std::string& base, const std::string& ext, const std::string& wrote, const std::vector<ShardInfo>& shards,
            bool gzip = false)
      : base_(base), ext_(ext), wrote_(wrote), shards_(shards), gzip_(gzip) {}

  // Opens every shard's file and checks that their headers agree.
  std::string open(const std::string& merged) {
    const int n = shards_[0].n;
    for (const ShardInfo& s : shards_) {
      const std::string name = studyFileName(base_, ext_, Shard{s.k, n});
      in_.emplace_back();
      names_.push_back(name);
      if (!wrote_.empty() && !s.wrote.at(wrote_)) continue;
      if (gzip_) {
        in_.back() = std::make_unique<GzipInput>(located(name).string());
      } else {
        in_.back() = std::make_unique<std::ifstream>(located(name), std::ios::binary);
      }
      std::string h;
      if (!*in_.back() || !std::getline(*in_.back(), h) || in_.back()->eof()) return "the shard file '" + name + "' is missing or empty";
      if (!header_.empty() && h != header_) return "the shard file '" + name + "' has other columns than '" + firstName_ + "'";
      if (header_.empty()) firstName_ = name;
      header_ = h;
    }
    if (header_.empty()) return {};
    out_ = std::make_unique<OutputFile>(merged, gzip_ ? OutputFile::Encoding::gzip : OutputFile::Encoding::none);
    out_->put(header_);
    out_->put('\n');
    out_->endMember();
    return {};
  }
  bool wanted() const { return out_ != nullptr; }
  const std::string& base() const { return base_; }
  const std::string& header() const { return header_; }

  // Copies `count` lines of shard s into the join; each is handed to `check` first.
  template <typename Check>
  std::string copy(std::size_t s, std::int64_t count, Check check) {
    std::string line;
    for (std::int64_t i = 0; i < count; ++i) {
      if (!std::getline(*in_[s], line) || in_[s]->eof()) return "the shard file '" + names_[s] + "' ends early (cut, or of another run)";
      if (std::string why = check(line); !why.empty()) return "the shard file '" + names_[s] + "': " + why;
      out_->put(line);
      out_->put('\n');
    }
    return {};
  }

  // Every shard file read to its end.
  std::string finish() {
    for (std::size_t s = 0; s < in_.size(); ++s) {
      std::string extra;
      if (in_[s] && std::getline(*in_[s], extra)) {
        return "the shard file '" + names_[s] + "' has more rows than its description (of another run)";
      }
    }
    return {};
  }
  void commit() {
    if (out_) out_->commit();
  }

 private:
  std::string base_, ext_, wrote_, header_, firstName_;
  const std::vector<ShardInfo>& shards_;
  bool gzip_;
  std::vector<std::unique_ptr<std::istream>> in_;  // none for a shard without tables
  std::vector<std::string> names_;
  std::unique_ptr<OutputFile> out_;
};

// A merge of many shards keeps three files of each open at once.
void raiseOpenFileLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
}

// Streams the three tables in the study's order: recording i of the whole
// study is recording i / N of shard i % N + 1.
std::string joinAll(const std::vector<ShardInfo>& shards, TableJoin& recordings, std::vector<TableJoin>& tables) {
  const std::size_t n = shards.size();
  const int evdColumn = columnOf(recordings.header(), "evd"), statusColumn = columnOf(recordings.header(), "status");
  if (evdColumn < 0 || statusColumn < 0) return "the shards' recordings tables lack an 'evd' or 'status' column";
  for (std::uint64_t i = 0; i < shards[0].pairs; ++i) {
    const std::size_t s = i % n;
    const ShardRow& row = shards[s].rows[i / n];
    std::string why = recordings.copy(s, 1, [&](const std::string& line) {
      return field(line, evdColumn) == asCell(row.evd) && field(line, statusColumn) == row.status
                 ? std::string()
                 : "its row of '" + row.evd + "' is not the one its description lists";
    });
    for (TableJoin& t : tables) {
      if (why.empty() && t.wanted()) why = t.copy(s, row.rows.at(t.base()), [](const std::string&) { return std::string(); });
    }
    if (!why.empty()) return why;
  }
  if (std::string why = recordings.finish(); !why.empty()) return why;
  for (TableJoin& t : tables) {
    if (std::string why = t.finish(); !why.empty()) return why;
  }
  return {};
}

// The study page's header as the shards' options give it.
report::StudyInfo pageInfo(const json& options, const std::vector<std::string>& commandLine) {
  report::StudyInfo info;
  info.version = version();
  info.commandLine = commandLine;
  const auto text = [&](const char* key) {
    std::string out;
    return options.contains(key) && options[key].is_string() && decodeBytes(options[key].get<std::string>(), out) ? out : "";
  };
  info.keys = text("keys");
  info.viewTime = readViewTime(text("viewTime")).value_or(0);
  long long w = 0, h = 0;
  if (std::sscanf(text("screen").c_str(), "%lldx%lld", &w, &h) == 2) {
    info.screen = report::clampedScreen(w, h);
  }
  info.stimuliDir = text("stimuli");
  return info;
}

// The study page from every shard's page data, in the study's order.
std::string studyPage(const std::vector<ShardInfo>& shards, const MergeOptions& mo, std::unique_ptr<report::StudyReport>& page) {
  if (shards[0].options.value("report", "") != "yes") {
    return "the shards were run without --report, so there are no recording pages for a study page";
  }
  page = std::make_unique<report::StudyReport>(pageInfo(shards[0].options, mo.commandLine));
  const std::size_t n = shards.size();
  std::vector<std::ifstream> in;
  std::vector<std::string> names;
  for (const ShardInfo& s : shards) {
    names.push_back(studyFileName("pages", ".jsonl", Shard{s.k, s.n}));
    in.emplace_back(located(names.back()), std::ios::binary);
    if (!in.back()) return "the shard file '" + names.back() + "' is missing";
  }
  std::string line;
  for (std::uint64_t i = 0; i < shards[0].pairs; ++i) {
    const std::size_t s = i % n;
    if (!std::getline(in[s], line) || in[s].eof()) return "the shard file '" + names[s] + "' ends early (cut, or of another run)";
    if (!addPageLine(line, *page)) return "the shard file '" + names[s] + "' is malformed at line " + std::to_string(i / n + 1);
  }
  for (std::size_t s = 0; s < n; ++s) {
    if (std::getline(in[s], line)) return "the shard file '" + names[s] + "' has more rows than its description (of another run)";
  }
  return {};
}

// Every shard of the split found, by K, or which are missing.
std::string completeSet(std::vector<ShardInfo>& shards) {
  std::map<int, ShardInfo> found;
  int n = 0;
  if (std::string why = findShards(found, n); !why.empty()) return why;
  std::string missing;
  for (int k = 1; k <= n; ++k) {
    const auto it = found.find(k);
    if (it == found.end()) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(k);
    } else {
      shards.push_back(std::move(it->second));
    }
  }
  if (missing.empty()) return {};
  return "incomplete set of " + std::to_string(n) + " shards: shard " + missing + " missing (no study.shard-K-of-" +
         std::to_string(n) + ".json)";
}

// The merged tables' sidecars, uncommitted. Every recording's sidecar
// describes the same columns: the first shard's with tables stands for all.
std::string tableSidecars(const std::vector<ShardInfo>& shards, std::vector<std::unique_ptr<OutputFile>>& out) {
  for (const outputs::Output* table : mergedTables()) {
    if (table->sidecar.empty()) continue;
    const std::string key = wroteKey(*table), base(table->merged), ext(table->sidecar);
    for (const ShardInfo& s : shards) {
      if (!s.wrote.at(key)) continue;
      const std::string name = studyFileName(base, ext, Shard{s.k, s.n});
      const fs::path from = located(name);
      if (!fs::exists(from)) return "the shard file '" + name + "' is missing";
      out.push_back(std::make_unique<OutputFile>(base + ext));
      out.back()->put(readAll(from));
      break;
    }
  }
  return {};
}

// Flushes a folder's entries to the disk.
void syncDir(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    throw Failure(Error{.code = ErrorCode::folderNotSynced, .path = dir});
  }
  ::close(fd);
}

// A shard's files, by base name and extension: its description first, then
// each merged output's, then its recordings table and the list of its files.
std::vector<std::pair<std::string, std::string>> shardFiles() {
  std::vector<std::pair<std::string, std::string>> files{{"study", ".json"}};
  for (const outputs::Output& output : outputs::all()) {
    const std::string base(output.merged);
    if (output.merge == outputs::Merge::rows) {
      files.emplace_back(base, std::string(output.extension));
      if (output.compressible) files.emplace_back(base, outputs::extension(output, true));
      if (!output.sidecar.empty()) files.emplace_back(base, std::string(output.sidecar));
    } else if (output.merge == outputs::Merge::studyPage) {
      files.emplace_back(base, ".jsonl");
    }
  }
  files.emplace_back("recordings", ".tsv");
  files.emplace_back("recordings", ".json");
  files.emplace_back("study_files", ".json");
  return files;
}

// Moves the set's files into `shards`, so that the folder's *.tsv hold the study once.
void moveShards(const std::vector<ShardInfo>& shards) {
  std::error_code ec;
  fs::create_directory(kShardsDir, ec);
  if (ec) throw Failure(Error{.code = ErrorCode::folderNotMade, .path = kShardsDir, .errnum = ec.value()});
  bool moved = false;
  for (const ShardInfo& s : shards) {
    const Shard shard{s.k, s.n};
    // The description first: while it is in the shards folder, its tables are
    // looked for in both, so a move cut short leaves a set that merges again.
    for (const auto& [base, ext] : shardFiles()) {
      const std::string name = studyFileName(base, ext, shard);
      if (!fs::exists(name)) continue;
      fs::rename(name, fs::path(kShardsDir) / name, ec);
      if (ec) {
        throw Failure(Error{.code = ErrorCode::fileNotMoved, .path = name, .argument = kShardsDir, .errnum = ec.value()});
      }
      moved = true;
    }
  }
  if (!moved) return;
  syncDir(kShardsDir);
  syncDir(".");
}

}  // namespace

std::string encodeBytes(const std::string& s) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '%') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool decodeBytes(const std::string& s, std::string& out) {
  out.clear();
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = digit(s[i + 1]), lo = digit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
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

void writeShardInfo(const StudyOptions& options, std::size_t totalPairs, const std::string& fingerprint,
                    const std::vector<RecordingRow>& rows) {
  json j;
  j["shard"] = options.shard->k;
  j["shards"] = options.shard->n;
  j["pairs"] = totalPairs;
  j["fingerprint"] = fingerprint;
  j["options"] = optionsOf(options);
  const std::vector<const outputs::Output*> tables = mergedTables();
  for (const outputs::Output* table : tables) j[wroteKey(*table)] = false;
  j["rows"] = json::array();
  for (const RecordingRow& r : rows) {
    json row{{"evd", encodeBytes(r.evd)}, {"status", statusName(r)}};
    for (const outputs::Output* table : tables) {
      const auto counted = r.mergedRows.find(table->merged);
      row[std::string(table->merged)] = counted != r.mergedRows.end() ? counted->second : 0;
      if (counted != r.mergedRows.end()) j[wroteKey(*table)] = true;
    }
    j["rows"].push_back(std::move(row));
  }
  OutputFile out(studyFileName("study", ".json", options.shard));
  out.put(j.dump(2));
  out.put('\n');
  out.commit();
}

MergeResult mergeShards(const MergeOptions& mo) {
  MergeResult result;
  std::vector<ShardInfo> shards;
  if (result.error = completeSet(shards); !result.error.empty()) return result;
  if (result.error = checkSet(shards, mo.keepFailed); !result.error.empty()) return result;
  std::unique_ptr<report::StudyReport> page;
  if (mo.report) {
    if (result.error = studyPage(shards, mo, page); !result.error.empty()) return result;
  }
  raiseOpenFileLimit();
  const bool gzip = shards[0].options.value("gzip", "") == "yes";
  TableJoin recordings("recordings", ".tsv", "", shards);
  if (result.error = recordings.open("recordings.tsv"); !result.error.empty()) return result;
  std::vector<TableJoin> tables;
  for (const outputs::Output* table : mergedTables()) {
    const std::string key = wroteKey(*table), base(table->merged), ext = outputs::extension(*table, gzip);
    tables.emplace_back(base, ext, key, shards, gzip && table->compressible);
    bool wrote = false;
    for (const ShardInfo& s : shards) wrote = wrote || s.wrote.at(key);
    if (!wrote) continue;
    if (result.error = tables.back().open(base + ext); !result.error.empty()) return result;
  }
  if (result.error = joinAll(shards, recordings, tables); !result.error.empty()) return result;
  std::vector<std::unique_ptr<OutputFile>> sidecars;
  if (result.error = tableSidecars(shards, sidecars); !result.error.empty()) return result;
  sidecars.push_back(std::make_unique<OutputFile>("recordings.json"));
  sidecars.back()->put(recordingsSidecar());
  for (TableJoin& t : tables) t.commit();
  recordings.commit();
  for (auto& f : sidecars) f->commit();
  if (page) page->write();
  moveShards(shards);
  result.recordings = static_cast<std::size_t>(shards[0].pairs);
  result.shards = shards[0].n;
  for (const ShardInfo& s : shards) {
    for (const ShardRow& r : s.rows) result.notOk += r.status != "ok" && r.status != "excluded";
  }
  return result;
}

}  // namespace ob::study
