#include "study/shard_info.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "study/merge.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ob::study::detail {

namespace {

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



std::optional<std::int64_t> count(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  const std::uint64_t v = it->get<std::uint64_t>();
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<std::string> text(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads one row of "rows"; empty on success, else what is wrong.
std::string readRow(const json& j, ShardRow& row) {
  if (!j.is_object()) return "a row is not an object";
  const auto evd = text(j, "evd");
  const auto status = text(j, "status");
  if (!evd || !decodeBytes(*evd, row.evd)) return "a row's 'evd' is not an encoded path";
  if (!status || status->empty() || status->find_first_of("\t\r\n") != std::string::npos) return "a row's 'status' is not a word";
  std::string names;
  bool counted = true;
  for (const outputs::Output* table : mergedTables()) {
    const std::string base(table->merged);
    names += (names.empty() ? "'" : " or '") + base + "'";
    const auto rows = count(j, base.c_str());
    counted = counted && rows.has_value();
    if (rows) row.rows[base] = *rows;
  }
  if (!counted) return "a row's " + names + " is not a count";
  row.status = *status;
  return {};
}

// Reads a description; empty on success, else what is wrong with it.
std::string readInfo(const std::string& bytes, ShardInfo& s) {
  const json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded()) return "it is not complete JSON";
  if (!j.is_object()) return "it is not a JSON object";
  const auto k = count(j, "shard"), n = count(j, "shards"), pairs = count(j, "pairs");
  const auto fingerprint = text(j, "fingerprint");
  if (!k || !n || *k != s.k || *n != s.n) return "its 'shard' and 'shards' are not " + std::to_string(s.k) + " and " + std::to_string(s.n) + " as its name says";
  if (!pairs || !fingerprint) return "it lacks the study's 'pairs' or 'fingerprint'";
  const auto options = j.find("options");
  if (options == j.end() || !options->is_object()) return "it lacks the study's 'options'";
  for (const outputs::Output* table : mergedTables()) {
    const std::string key = wroteKey(*table);
    const auto wrote = j.find(key);
    if (wrote == j.end() || !wrote->is_boolean()) return "it lacks '" + key + "' (true or false)";
    s.wrote[key] = wrote->get<bool>();
  }
  const auto rows = j.find("rows");
  if (rows == j.end() || !rows->is_array()) return "its 'rows' is not a list";
  s.pairs = static_cast<std::uint64_t>(*pairs);
  s.fingerprint = *fingerprint;
  s.options = *options;
  for (const json& r : *rows) {
    ShardRow row;
    if (std::string why = readRow(r, row); !why.empty()) return why;
    for (const outputs::Output* table : mergedTables()) {
      const std::string key = wroteKey(*table);
      if (!s.wrote[key] && row.rows[std::string(table->merged)] != 0) {
        return "a row counts table rows of a shard without " + key;
      }
    }
    s.rows.push_back(std::move(row));
  }
  return {};
}

// The descriptions in one folder, by K, in name order (so that a message
// about two splits names them the same way each time). With `only` set,
// those of another split are passed over and K already found is kept.
std::string scanShards(const fs::path& dir, std::map<int, ShardInfo>& found, int& n, bool only) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& path : entries) {
    ShardInfo s;
    if (!shardOf(path.filename().string(), s.k, s.n)) continue;
    if (only && (s.n != n || found.count(s.k) != 0)) continue;
    if (n != 0 && s.n != n) {
      return "shards of different splits found (" + std::to_string(n) + " and " + std::to_string(s.n) +
             " shards): merge one split at a time";
    }
    n = s.n;
    s.file = path.lexically_normal().string();
    try {
      if (std::string why = readInfo(readAll(path), s); !why.empty()) return "the shard description '" + s.file + "' is malformed: " + why;
    } catch (const json::exception& ex) {
      return "the shard description '" + s.file + "' is malformed: " + ex.what();
    }
    found[s.k] = std::move(s);
  }
  return {};
}

// The rows shard k of n holds of a study of `total` pairs.
std::uint64_t rowsOfShard(std::uint64_t total, int k, int n) {
  const auto first = static_cast<std::uint64_t>(k - 1);
  return total > first ? (total - first + static_cast<std::uint64_t>(n) - 1) / static_cast<std::uint64_t>(n) : 0;
}

// The first option in which `s` differs from `first`, as a message.
std::string otherOptions(const ShardInfo& s, const ShardInfo& first) {
  for (const auto& [key, value] : first.options.items()) {
    const auto it = s.options.find(key);
    if (it == s.options.end() || *it != value) {
      const auto shown = [](const json& v) {
        std::string d;
        return v.is_string() && decodeBytes(v.get<std::string>(), d) ? "'" + d + "'" : std::string("none");
      };
      return "shard " + std::to_string(s.k) + " was run with other options than shard " + std::to_string(first.k) + ": " +
             key + " " + (it == s.options.end() ? std::string("none") : shown(*it)) + ", not " + shown(value);
    }
  }
  if (s.options.size() != first.options.size()) {
    return "shard " + std::to_string(s.k) + " was run with other options than shard " + std::to_string(first.k);
  }
  return {};
}

}  // namespace

// The outputs whose rows a shard streams into study tables, in the registry's order.
std::vector<const outputs::Output*> mergedTables() {
  std::vector<const outputs::Output*> list;
  for (const outputs::Output& output : outputs::all()) {
    if (output.merge == outputs::Merge::rows) list.push_back(&output);
  }
  return list;
}

// The key of a shard's description that says whether the shard wrote an
// output's tables: the name of the option that turns it on ("tables"), or
// the output's own name when a further condition decides it ("aoi_bins"
// beside "aoi": --aoi alone writes no bins).
std::string wroteKey(const outputs::Output& output) {
  const std::string_view name = output.option.name;
  if (name.empty() || output.also != nullptr) return std::string(output.merged);
  return std::string(name.substr(name.find_first_not_of('-')));
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where a shard file is: in the folder, else in its shards folder (a set
// merged before, or a move into it cut short).
fs::path located(const std::string& name) {
  if (fs::exists(name)) return name;
  return fs::path(kShardsDir) / name;
}

// Every description in the folder, and those of the same split in its
// shards folder that the folder lacks (a set merged before, one shard of it
// run again; or a move into shards cut short).
std::string findShards(std::map<int, ShardInfo>& found, int& n) {
  if (std::string why = scanShards(".", found, n, false); !why.empty()) return why;
  std::error_code ec;
  if (fs::is_directory(kShardsDir, ec)) {
    if (std::string why = scanShards(kShardsDir, found, n, n != 0); !why.empty()) return why;
  }
  if (n == 0) return "no shard found (study.shard-K-of-N.json)";
  return {};
}

// The checks of the set as a whole, before any table is read.
std::string checkSet(const std::vector<ShardInfo>& shards, bool keepFailed) {
  const ShardInfo& first = shards[0];
  for (const ShardInfo& s : shards) {
    const std::string name = "shard " + std::to_string(s.k) + " ('" + s.file + "')";
    if (s.pairs != first.pairs || s.fingerprint != first.fingerprint) {
      return name + " comes from another study (its list of pairs differs from shard " + std::to_string(first.k) + "'s)";
    }
    if (std::string why = otherOptions(s, first); !why.empty()) return why;
    const std::uint64_t expected = rowsOfShard(first.pairs, s.k, s.n);
    if (s.rows.size() != expected) {
      return name + " is incomplete: it holds " + std::to_string(s.rows.size()) + " recordings of its " + std::to_string(expected);
    }
  }
  for (const ShardInfo& s : shards) {
    std::size_t interrupted = 0, failed = 0;
    const ShardRow* firstFailed = nullptr;
    for (const ShardRow& r : s.rows) {
      interrupted += r.status == "interrupted";
      if (r.status == "failed" && failed++ == 0) firstFailed = &r;
    }
    const std::string k = std::to_string(s.k);
    if (interrupted != 0) {
      return "shard " + k + " was interrupted (" + std::to_string(interrupted) + " recordings not run): run shard " + k + " again";
    }
    if (failed != 0 && !keepFailed) {
      return "shard " + k + " failed: " + std::to_string(failed) + " failed recording(s), the first '" + firstFailed->evd +
             "' (see recordings.shard-" + k + "-of-" + std::to_string(s.n) + ".tsv); fix and run shard " + k +
             " again, or merge with --keep-failed";
    }
  }
  return {};
}


}  // namespace ob::study::detail
