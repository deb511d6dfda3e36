/*
 * Builds the list of EVD/FXD export pairs a study runs on, either by walking a folder or by
 * reading a tab-separated manifest. discoverPairs chooses the way: a directory goes to fromFolder,
 * which pairs files by the stem before EVD.txt/FXD.txt and records unpaired or misnamed exports as
 * pairs carrying a problem text. Anything else is read by parseManifest, whose header row names
 * the columns. Malformed input throws std::runtime_error naming where it was found. The result is
 * stably sorted by event export path, or by the fixation path when the event one is "n/a".
 */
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

// Requires the text to be strictly longer than the tail, so a stem is never empty.
bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Lowers ASCII letters only and leaves every other byte as it is, so the result does not depend on
// the locale.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A file a user most likely meant as an export: ".txt" in any case, "evd"
// or "fxd" in any case, and not one of the summaries a run writes.
bool looksLikeExport(const std::string& fileName) {
  const std::string low = lowered(fileName);
  // The summary prefixes are matched case-sensitively against the name as written.
  if (fileName.starts_with("EVD__") || fileName.starts_with("FXD__")) return false;
  return low.ends_with(".txt") && (low.find("evd") != std::string::npos || low.find("fxd") != std::string::npos);
}

// Each file ending in EVD.txt or FXD.txt fills one side of its stem's entry, so "/s/p01EVD.txt"
// and "/s/p01FXD.txt" share the stem "/s/p01". The suffix match is case-sensitive, so "p01evd.txt"
// falls through to looksLikeExport and becomes a pair carrying a problem.
std::vector<Pair> fromFolder(const fs::path& dir, const std::string& keys, const std::string& viewTime) {
  // By the name's stem (the path without EVD.txt / FXD.txt): both exports or one.
  std::map<std::string, std::pair<std::string, std::string>> stems;
  std::vector<Pair> pairs;
  std::error_code ec;
  // Subfolders that deny permission are skipped; any other error opening or advancing the walk
  // throws.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) throw std::runtime_error("cannot read the study folder '" + dir.string() + "': " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read the study folder '" + dir.string() + "': " + ec.message());
    // A file whose type cannot be read counts as not regular and is skipped.
    if (!it->is_regular_file(ec)) continue;
    const std::string p = it->path().string();
    if (endsWith(p, kEvd)) {
      stems[p.substr(0, p.size() - kEvd.size())].first = p;
    } else if (endsWith(p, kFxd)) {
      stems[p.substr(0, p.size() - kFxd.size())].second = p;
    } else if (looksLikeExport(it->path().filename().string())) {
      // Names are read as written: a case-sensitive file system may hold
      // both aEVD.txt and aEVD.TXT, and a guess could pair the wrong two.
      pairs.push_back({p, "n/a", keys, viewTime, {},
                       "named like an export, but the study pairs only files named <name>EVD.txt and <name>FXD.txt "
                       "(as written, .txt in lower case): rename it or list it in a manifest",
                       true});
    }
  }
  // Stems come out in map order. A stem with only one side gets "n/a" for the other and a problem
  // naming the missing file.
  for (const auto& [stem, files] : stems) {
    Pair p{files.first.empty() ? "n/a" : files.first, files.second.empty() ? "n/a" : files.second, keys, viewTime, {}, {}};
    if (files.first.empty()) p.problem = "fixation export without its event export '" + stem + std::string(kEvd) + "'";
    if (files.second.empty()) p.problem = "event export without its fixation export '" + stem + std::string(kFxd) + "'";
    pairs.push_back(std::move(p));
  }
  return pairs;
}

// Always returns at least one cell: an empty line gives one empty cell, and "a\t" gives "a" and an
// empty cell. At npos the length tab - start runs past the end, so substr takes the rest of the
// line.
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

// The header row's columns by name. A column named twice, or a known name
// in other letters ("EVD", "viewtime"), would be read otherwise than meant.
std::map<std::string, std::size_t> manifestColumns(const std::vector<std::string>& cells, const std::string& where) {
  std::map<std::string, std::size_t> col;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!col.emplace(cells[i], i).second) throw std::runtime_error(where + "the column '" + cells[i] + "' is named twice");
    for (const char* known : {"evd", "fxd", "keys", "viewTime", "aoi"}) {
      // Only the exact spelling counts: "EVD" or "viewtime" match a known name once lowered, so
      // they are refused rather than read as unrelated columns.
      if (cells[i] != known && lowered(cells[i]) == lowered(known)) {
        throw std::runtime_error(where + "the column '" + cells[i] + "' must be named '" + known +
                                 "' (column names are read as written)");
      }
    }
  }
  // Only evd and fxd are required; when the keys, viewTime and aoi columns are absent, their
  // values fall back.
  if (!col.count("evd") || !col.count("fxd")) {
    throw std::runtime_error(where + "the header row must name the columns evd and fxd (tab-separated)");
  }
  return col;
}

}  // namespace

std::vector<Pair> parseManifest(std::istream& in, const std::string& name, const std::string& base,
                                const std::string& keys, const std::string& viewTime) {
  std::string line;
  std::int64_t lineNo = 0;
  std::map<std::string, std::size_t> col;
  std::map<std::string, std::int64_t> listedAt;  // every export path, by the line that lists it
  std::vector<Pair> pairs;
  // A lambda, so that each message names the line being read at the moment it throws.
  auto where = [&] { return "manifest '" + name + "' at line " + std::to_string(lineNo) + ": "; };
  while (std::getline(in, line)) {
    ++lineNo;
    // The stream is read in binary, so a CRLF line keeps its carriage return until it is dropped
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte-order mark, as some editors begin a UTF-8 file with.
    if (lineNo == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (line.find('\0') != std::string::npos) throw std::runtime_error(where() + "the line holds a NUL byte");
    const auto cells = splitTabs(line);
    if (lineNo == 1) {
      col = manifestColumns(cells, where());
      continue;
    }
    // Checked after splitting, so a line holding only tabs is not blank and must match the
    // header's cell count.
    if (line.empty()) continue;
    if (cells.size() != col.size()) {
      throw std::runtime_error(where() + "expected " + std::to_string(col.size()) + " tab-separated cells, found " +
                               std::to_string(cells.size()));
    }
    auto cell = [&](const char* column, const std::string& fallback) {
      const auto c = col.find(column);
      return c == col.end() || cells[c->second].empty() || cells[c->second] == "n/a" ? fallback : cells[c->second];
    };
    // Lexical normalisation turns "a/../p01EVD.txt" and "p01EVD.txt" into the same path, so the
    // duplicate check sees them as one.
    const auto resolved = [&](const fs::path& p) {
      return (p.is_absolute() ? p : fs::path(base) / p).lexically_normal().string();
    };
    auto path = [&](const char* column) {
      const fs::path p = cells[col[column]];
      if (p.empty()) throw std::runtime_error(where() + "the " + std::string(column) + " cell is empty");
      std::string full = resolved(p);
      // listedAt spans both columns, so a path given as one line's fxd and another line's evd is
      // refused too.
      const auto [at, fresh] = listedAt.emplace(full, lineNo);
      if (!fresh) {
        throw std::runtime_error(where() + "the export '" + full + "' is listed again (first at line " +
                                 std::to_string(at->second) + "); each export belongs to one recording");
      }
      return full;
    };
    std::string evd = path("evd");
    std::string fxd = path("fxd");
    // Recordings may share an area file: its path is not an export's.
    const std::string areas = cell("aoi", "");
    pairs.push_back({std::move(evd), std::move(fxd), cell("keys", keys), cell("viewTime", viewTime),
                     areas.empty() ? "" : resolved(areas), {}});
  }
  // Only a stream with no line at all counts as empty; a header row alone yields an empty list of
  // pairs.
  if (lineNo == 0) throw std::runtime_error("the manifest '" + name + "' is empty");
  return pairs;
}

namespace {

std::vector<Pair> fromManifest(const fs::path& file, const std::string& keys, const std::string& viewTime) {
  // Binary mode keeps line ends as written; parseManifest strips the carriage return itself.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the manifest '" + file.string() + "'");
  // Manifest paths are relative to the manifest's own folder, not to the working directory.
  return parseManifest(in, file.string(), file.parent_path().string(), keys, viewTime);
}

}  // namespace

std::vector<Pair> discoverPairs(const std::string& study, const std::string& keys, const std::string& viewTime) {
  std::error_code ec;
  // A study path that cannot be made absolute, or that does not exist, throws before anything is
  // read.
  const fs::path root = fs::absolute(study, ec);
  if (ec || !fs::exists(root, ec)) throw std::runtime_error("the study '" + study + "' does not exist");
  // A path that is not a directory, including one whose type cannot be read, is read as a
  // manifest.
  std::vector<Pair> pairs = fs::is_directory(root, ec) ? fromFolder(root.lexically_normal(), keys, viewTime)
                                                       : fromManifest(root, keys, viewTime);
  // An unpaired FXD export sorts by its own path, as its EVD partner would have.
  auto key = [](const Pair& p) { return p.evd != "n/a" ? p.evd : p.fxd; };
  // The sort is stable, so entries with equal keys keep the order they were found in.
  std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) { return key(a) < key(b); });
  return pairs;
}

}  // namespace ob::study
