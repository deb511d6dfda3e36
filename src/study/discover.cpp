#include "study/discover.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace ob::study {
namespace {

constexpr std::string_view kEvd = "EVD.txt";
constexpr std::string_view kFxd = "FXD.txt";

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::vector<Pair> fromFolder(const fs::path& dir, const std::string& keys, const std::string& viewTime) {
  // By the name's stem (the path without EVD.txt / FXD.txt): both exports or one.
  std::map<std::string, std::pair<std::string, std::string>> stems;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) throw std::runtime_error("cannot read the study folder '" + dir.string() + "': " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read the study folder '" + dir.string() + "': " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    const std::string p = it->path().string();
    if (endsWith(p, kEvd)) stems[p.substr(0, p.size() - kEvd.size())].first = p;
    if (endsWith(p, kFxd)) stems[p.substr(0, p.size() - kFxd.size())].second = p;
  }
  std::vector<Pair> pairs;
  for (const auto& [stem, files] : stems) {
    Pair p{files.first.empty() ? "n/a" : files.first, files.second.empty() ? "n/a" : files.second, keys, viewTime, {}};
    if (files.first.empty()) p.problem = "fixation export without its event export '" + stem + std::string(kEvd) + "'";
    if (files.second.empty()) p.problem = "event export without its fixation export '" + stem + std::string(kFxd) + "'";
    pairs.push_back(std::move(p));
  }
  return pairs;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

std::vector<Pair> fromManifest(const fs::path& file, const std::string& keys, const std::string& viewTime) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the manifest '" + file.string() + "'");
  const fs::path base = file.parent_path();
  std::string line;
  std::int64_t lineNo = 0;
  std::map<std::string, std::size_t> col;
  std::vector<Pair> pairs;
  auto where = [&] { return "manifest '" + file.string() + "' at line " + std::to_string(lineNo) + ": "; };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto cells = splitTabs(line);
    if (lineNo == 1) {
      for (std::size_t i = 0; i < cells.size(); ++i) col[cells[i]] = i;
      if (!col.count("evd") || !col.count("fxd")) {
        throw std::runtime_error(where() + "the header row must name the columns evd and fxd (tab-separated)");
      }
      continue;
    }
    if (line.empty()) continue;
    if (cells.size() != col.size()) {
      throw std::runtime_error(where() + "expected " + std::to_string(col.size()) + " tab-separated cells, found " +
                               std::to_string(cells.size()));
    }
    auto cell = [&](const char* name, const std::string& fallback) {
      const auto c = col.find(name);
      return c == col.end() || cells[c->second].empty() || cells[c->second] == "n/a" ? fallback : cells[c->second];
    };
    auto path = [&](const char* name) {
      const fs::path p = cells[col[name]];
      if (p.empty()) throw std::runtime_error(where() + "the " + std::string(name) + " cell is empty");
      return (p.is_absolute() ? p : base / p).lexically_normal().string();
    };
    pairs.push_back({path("evd"), path("fxd"), cell("keys", keys), cell("viewTime", viewTime), {}});
  }
  if (lineNo == 0) throw std::runtime_error("the manifest '" + file.string() + "' is empty");
  return pairs;
}

}  // namespace

std::vector<Pair> discoverPairs(const std::string& study, const std::string& keys, const std::string& viewTime) {
  std::error_code ec;
  const fs::path root = fs::absolute(study, ec);
  if (ec || !fs::exists(root, ec)) throw std::runtime_error("the study '" + study + "' does not exist");
  std::vector<Pair> pairs = fs::is_directory(root, ec) ? fromFolder(root.lexically_normal(), keys, viewTime)
                                                       : fromManifest(root, keys, viewTime);
  // An unpaired FXD export sorts by its own path, as its EVD partner would have.
  auto key = [](const Pair& p) { return p.evd != "n/a" ? p.evd : p.fxd; };
  std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) { return key(a) < key(b); });
  return pairs;
}

}  // namespace ob::study
