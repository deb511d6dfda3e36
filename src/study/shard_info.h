// A sharded study's descriptions, one per shard: found beside the shards'
// files (or in their shards folder), read, and checked as a set before a
// merge reads any table.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "outputs/registry.h"

namespace ob::study::detail {

/// The folder a merge moves the shard files into.
inline constexpr const char* kShardsDir = "shards";

/// One recording of a shard as its description gives it.
struct ShardRow {
  std::string evd;
  std::string status;
  std::map<std::string, std::int64_t, std::less<>> rows;  // its rows in each merged table, by base name
};

/// One shard's description, checked for shape.
struct ShardInfo {
  int k = 0, n = 0;
  std::string file;  // as found, for messages
  std::uint64_t pairs = 0;
  std::string fingerprint;
  nlohmann::json options;
  std::map<std::string, bool, std::less<>> wrote;  // by wroteKey: it wrote those outputs' shard files
  std::vector<ShardRow> rows;
};

/// The outputs whose rows a shard streams into study tables, in the registry's order.
std::vector<const outputs::Output*> mergedTables();
/// The key of a shard description's flag saying it wrote an output's tables.
std::string wroteKey(const outputs::Output& output);
/// A whole file's bytes (empty when it cannot be read).
std::string readAll(const std::filesystem::path& p);
/// Where a shard file is: in the working folder, else in its shards folder.
std::filesystem::path located(const std::string& name);
/// Every shard description of one split, by K; empty on success, else what is wrong.
std::string findShards(std::map<int, ShardInfo>& found, int& n);
/// The checks of the set as a whole (one study, one set of options, every
/// shard complete and, unless `keepFailed`, without a failed recording).
std::string checkSet(const std::vector<ShardInfo>& shards, bool keepFailed);

}  // namespace ob::study::detail
