/*
 * Reads an AOI file (tab-separated when named .tsv, comma-separated when .csv) into an AreaFile of
 * area sets. Parser checks the header and each row and turns them into Rows. checkNames refuses a
 * name given twice within the areas one image, one trial or the "*" rows gather. parseAreaFile
 * groups the rows into one set per image (merged with the "*" rows), one per trial and one for
 * "*"; setFor then picks a trial's set first, then the image's, then the "*" set. loadAreaFile
 * keeps each parse under a mutex, keyed by path and file identity, so callers share one reading.
 */
#include "aoi/area_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <tuple>

#include <sys/stat.h>

#include "io/sha256.h"
#include "errors/failure.h"
#include "tables/row_text.h"

namespace ob::aoi {
namespace {

// The columns by their header names; `trial` may be left out.
enum Column { kImage, kAoi, kShape, kX, kY, kWidth, kHeight, kPoints, kTrial, kColumns };
// Must follow the order of Column. The trial column is last so that readHeader's loop up to kTrial
// demands every other column.
constexpr const char* kColumnNames[kColumns] = {"image", "aoi", "shape", "x", "y", "width", "height", "points", "trial"};

struct Row {
  Area area;
  std::string image;  // "*" for every image
  std::optional<std::int64_t> trial;
};

// path_ is a reference and text_ a view, so both must outlive the Parser. parseAreaFile uses it
// only as a temporary within one expression.
class Parser {
 public:
  Parser(const std::string& path, std::string_view text) : path_(path), text_(text) {}

  std::vector<Row> rows();

 private:
  [[noreturn]] void fail(std::int64_t line, const std::string& problem) const {
    throw Failure(Error::inputContent("AOI file", path_, line, 0, problem));
  }
  // Reports the column 1-based together with its header name, so `field` must be a valid index
  // into header_.
  [[noreturn]] void failAt(std::int64_t line, std::size_t field, const std::string& problem) const {
    fail(line, "column " + std::to_string(field + 1) + " (" + header_[field] + "): " + problem);
  }
  std::vector<std::string> split(std::string_view line, std::int64_t number) const;
  void readHeader(std::string_view line);
  Row readRow(const std::vector<std::string>& f, std::int64_t line) const;
  std::optional<double> number(const std::vector<std::string>& f, Column c, std::int64_t line, bool needed) const;
  std::optional<std::string> field(const std::vector<std::string>& f, Column c) const;

  const std::string& path_;
  std::string_view text_;
  // Replaced by ',' in rows() for .csv files before any line is split.
  char separator_ = '\t';
  std::vector<std::string> header_;
  // The header position of each column; header_.size() means the header lacks it.
  std::size_t at_[kColumns] = {};
  bool hasTrial_ = false;
};

// Folds only `s` to lower case, so `tail` must be given in lower case: "AREAS.CSV" matches ".csv".
bool endsWith(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = s[s.size() - tail.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != tail[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A text for a message: at most 40 bytes of it, control bytes as \xNN.
std::string shown(std::string_view s) {
  std::string text(1, '\'');
  for (const char c : s.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      text += c;
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    text += "\\x";
    text += kHex[u >> 4];
    text += kHex[u & 15];
  }
  text.append(s.size() > 40 ? "...'" : "'");
  return text;
}

bool readDouble(std::string_view s, double& v) {
  // std::from_chars refuses a leading '+', so one is dropped first. "inf" and "nan" parse but fail
  // isfinite; "++1" and "" fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
}

// Fields split at the separator; a field in double quotes may hold it, a
// doubled quote standing for one.
std::vector<std::string> Parser::split(std::string_view line, std::int64_t number) const {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    std::string f;
    const std::size_t start = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t') && line[i] != separator_) ++i;
    if (i < line.size() && line[i] == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) fail(number, "a quoted field in column " + std::to_string(fields.size() + 1) + " has no closing quote");
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            f += '"';
            ++i;
            continue;
          }
          break;
        }
        f += line[i];
      }
      // Steps past the closing quote; after it, only blanks may stand before the separator or the
      // line's end.
      ++i;
      while (i < line.size() && line[i] != separator_ && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && line[i] != separator_) {
        fail(number, "text follows the closing quote in column " + std::to_string(fields.size() + 1));
      }
    } else {
      // An unquoted field restarts at its beginning and is trimmed, so leading blanks skipped
      // above are not lost for the search.
      i = start;
      const std::size_t end = std::min(line.find(separator_, i), line.size());
      f = std::string(trim(line.substr(i, end - i)));
      i = end;
    }
    fields.push_back(std::move(f));
    // A separator at the very end adds one more empty field: "a,b," gives three fields, and an
    // empty line gives one.
    if (i >= line.size()) break;
    ++i;  // the separator
  }
  return fields;
}

void Parser::readHeader(std::string_view line) {
  header_ = split(line, 1);
  // Every column starts marked absent, so a second match for the same name is detected as a
  // duplicate.
  std::fill(std::begin(at_), std::end(at_), header_.size());
  for (std::size_t i = 0; i < header_.size(); ++i) {
    for (int c = 0; c < kColumns; ++c) {
      if (header_[i] != kColumnNames[c]) continue;
      if (at_[c] != header_.size()) failAt(1, i, "the header names this column twice");
      at_[c] = i;
    }
  }
  // Every column but trial is required.
  for (int c = 0; c < kTrial; ++c) {
    if (at_[c] == header_.size()) fail(1, "the header has no column '" + std::string(kColumnNames[c]) + "'");
  }
  hasTrial_ = at_[kTrial] != header_.size();
}

// The field, or none when it is empty or n/a.
std::optional<std::string> Parser::field(const std::vector<std::string>& f, Column c) const {
  const std::string& v = f[at_[c]];
  // "n/a" counts as missing, just like an empty field.
  if (v.empty() || v == "n/a") return std::nullopt;
  return v;
}

std::optional<double> Parser::number(const std::vector<std::string>& f, Column c, std::int64_t line,
                                     bool needed) const {
  const std::optional<std::string> v = field(f, c);
  if (!v) {
    if (needed) failAt(line, at_[c], "the value is missing");
    return std::nullopt;
  }
  double d = 0;
  if (!readDouble(*v, d)) failAt(line, at_[c], "the value " + shown(*v) + " is not a number");
  return d;
}

Row Parser::readRow(const std::vector<std::string>& f, std::int64_t line) const {
  Row r;
  r.area.line = line;
  // Reads a required text column: an empty or "n/a" value stops the parse.
  const auto text = [&](Column c) {
    std::optional<std::string> v = field(f, c);
    if (!v) failAt(line, at_[c], "the value is missing");
    return *v;
  };
  r.image = text(kImage);
  r.area.name = text(kAoi);
  // The fixation table joins names by ';' in a tab-separated field.
  for (const char c : r.area.name) {
    if (c == ';') failAt(line, at_[kAoi], "the area name " + shown(r.area.name) + " holds a ';', which joins area names");
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      failAt(line, at_[kAoi], "the area name " + shown(r.area.name) + " holds a control character");
    }
  }
  // The field form of the name is made once here and kept with the area.
  r.area.field = tables::detail::quoted(r.area.name);
  const std::string shape = text(kShape);
  if (shape == "rect" || shape == "ellipse") {
    r.area.shape = shape == "rect" ? Shape::rect : Shape::ellipse;
    r.area.x0 = *number(f, kX, line, true);
    r.area.y0 = *number(f, kY, line, true);
    const double w = *number(f, kWidth, line, true), h = *number(f, kHeight, line, true);
    // Zero and negative sizes are refused. The box is the corner plus the size: x = 10, width = 5
    // gives x0 = 10, x1 = 15.
    if (!(w > 0)) failAt(line, at_[kWidth], "the width is not above 0");
    if (!(h > 0)) failAt(line, at_[kHeight], "the height is not above 0");
    r.area.x1 = r.area.x0 + w;
    r.area.y1 = r.area.y0 + h;
  } else if (shape == "polygon") {
    r.area.shape = Shape::polygon;
    const std::string points = text(kPoints);
    std::size_t i = 0;
    while (true) {
      while (i < points.size() && (points[i] == ' ' || points[i] == '\t')) ++i;
      if (i == points.size()) break;
      // Points are numbers separated by blanks, read as x y pairs.
      const std::size_t end = std::min(points.find_first_of(" \t", i), points.size());
      double v = 0;
      const std::string_view word = std::string_view(points).substr(i, end - i);
      if (!readDouble(word, v)) failAt(line, at_[kPoints], "the value " + shown(word) + " is not a number");
      r.area.points.push_back(v);
      i = end;
    }
    if (r.area.points.size() % 2 != 0) failAt(line, at_[kPoints], "an odd count of numbers: x y pairs expected");
    if (r.area.points.size() < 6) failAt(line, at_[kPoints], "a polygon needs at least three points");
    // The bounding box starts at the first point and grows. (0,0), (4,1), (2,3) gives x0 0, x1 4,
    // y0 0, y1 3.
    r.area.x0 = r.area.x1 = r.area.points[0];
    r.area.y0 = r.area.y1 = r.area.points[1];
    for (std::size_t k = 0; k < r.area.points.size(); k += 2) {
      r.area.x0 = std::min(r.area.x0, r.area.points[k]);
      r.area.x1 = std::max(r.area.x1, r.area.points[k]);
      r.area.y0 = std::min(r.area.y0, r.area.points[k + 1]);
      r.area.y1 = std::max(r.area.y1, r.area.points[k + 1]);
    }
  } else {
    failAt(line, at_[kShape], "the shape " + shown(shape) + " is none of rect, ellipse and polygon");
  }
  if (hasTrial_) {
    // An empty or "n/a" trial leaves the row without a trial, so it is grouped by its image
    // instead.
    if (const std::optional<std::string> t = field(f, kTrial)) {
      std::int64_t v = 0;
      const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
      // Only whole numbers from 1 up are accepted: "0", "-1", "1.5" and "+1" are all refused.
      if (ec != std::errc() || end != t->data() + t->size() || v < 1) {
        failAt(line, at_[kTrial], "the trial " + shown(*t) + " is not a whole number from 1");
      }
      r.trial = v;
    }
  }
  return r;
}

std::vector<Row> Parser::rows() {
  if (endsWith(path_, ".csv")) {
    separator_ = ',';
  } else if (!endsWith(path_, ".tsv")) {
    throw Failure(Error::inputContent("AOI file", path_, 0, 0,
                                      "its name ends in neither .tsv nor .csv, which tell its separator"));
  }
  std::vector<Row> rows;
  std::int64_t number = 0;
  bool headerRead = false;
  std::size_t at = 0;
  // A UTF-8 byte-order mark is skipped so that it does not become part of the first header name.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < text_.size()) {
    std::size_t end = text_.find('\n', at);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(at, end - at);
    // May pass the text's end after the last line, which ends the loop.
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line is the header even when blank; a blank header then lacks 'image' and fails.
    if (!headerRead) {
      readHeader(line);
      headerRead = true;
      continue;
    }
    // Blank rows after the header are skipped but still counted, so later line numbers match the
    // file.
    if (trim(line).empty()) continue;
    const std::vector<std::string> f = split(line, number);
    if (f.size() < header_.size()) {
      // Passing f.size() as the index names the first header column the row lacks.
      failAt(number, f.size(), "the row ends after " + std::to_string(f.size()) + " of the header's " +
                                   std::to_string(header_.size()) + " columns");
    }
    if (f.size() > header_.size()) {
      fail(number, "the row has " + std::to_string(f.size()) + " columns, the header " + std::to_string(header_.size()));
    }
    rows.push_back(readRow(f, number));
  }
  // Reached with an empty text, or one holding only the byte-order mark.
  if (!headerRead) fail(1, "the file is empty: a header row is expected");
  return rows;
}

// The first name given twice for the areas of one image (its own rows and
// the `*` rows) or of one trial, in file order.
void checkNames(const std::string& path, const std::vector<Row>& rows) {
  std::map<std::string, std::int64_t> star;
  std::map<std::string, std::map<std::string, std::int64_t>> images;
  std::map<std::int64_t, std::map<std::string, std::int64_t>> trials;
  // Always throws, naming the line where the name was first given.
  const auto twice = [&](const Row& r, std::int64_t first, const std::string& whose) {
    throw Failure(Error::inputContent("AOI file", path, r.area.line, 0,
                                      "column aoi: the area name " + shown(r.area.name) + " is given twice for " +
                                          whose + " (first at line " + std::to_string(first) + ")"));
  };
  for (const Row& r : rows) {
    const std::string& name = r.area.name;
    // Trial rows are checked only against other rows of the same trial, never against image or "*"
    // names.
    if (r.trial) {
      const auto [at, added] = trials[*r.trial].try_emplace(name, r.area.line);
      if (!added) twice(r, at->second, "trial " + std::to_string(*r.trial));
    } else if (r.image == "*") {
      const auto [at, added] = star.try_emplace(name, r.area.line);
      if (!added) twice(r, at->second, "every image (*)");
      // A "*" name clashes with any earlier image row of that name; the branch below catches image
      // rows that come after a "*" row. Together they make the order of rows irrelevant.
      for (const auto& [image, names] : images) {
        if (const auto same = names.find(name); same != names.end()) twice(r, same->second, "image " + shown(image));
      }
    } else {
      const auto [at, added] = images[r.image].try_emplace(name, r.area.line);
      if (!added) twice(r, at->second, "image " + shown(r.image));
      if (const auto same = star.find(name); same != star.end()) twice(r, same->second, "image " + shown(r.image));
    }
  }
}

}  // namespace

const AreaSet* AreaFile::setFor(std::int64_t trial, std::string_view image) const {
  // A trial's own set wins over its image. An image without its own set falls back to the "*" set,
  // and nullptr means no set applies.
  if (const auto t = trialSets.find(trial); t != trialSets.end()) return &sets[t->second];
  if (const auto i = imageSets.find(std::string(image)); i != imageSets.end()) return &sets[i->second];
  return starSet ? &sets[*starSet] : nullptr;
}

std::shared_ptr<const AreaFile> parseAreaFile(const std::string& path, std::string_view text) {
  std::vector<Row> rows = Parser(path, text).rows();
  checkNames(path, rows);
  auto file = std::make_shared<AreaFile>();
  file->path = path;
  file->sha256 = sha256Hex(text);
  std::vector<Area> star;
  std::map<std::string, std::vector<Area>> images;
  std::map<std::int64_t, std::vector<Area>> trials;
  for (Row& r : rows) {
    if (r.trial) {
      // try_emplace keeps the image and line of the first row of each trial.
      file->trialImages.try_emplace(*r.trial, r.image, r.area.line);
      trials[*r.trial].push_back(std::move(r.area));
      continue;
    }
    if (r.image == "*") {
      star.push_back(std::move(r.area));
    } else {
      auto [at, added] = images.try_emplace(r.image);
      // Records each image's first line, in file order.
      if (added) file->imageLines.emplace_back(r.image, r.area.line);
      at->second.push_back(std::move(r.area));
    }
  }
  // Images are visited in name order, so sets are laid out as images by name, then trials in
  // ascending order, then "*" last.
  for (auto& [image, own] : images) {
    // The `*` rows and the image's own, each in file order, merged.
    std::vector<Area> areas;
    if (star.empty()) {
      areas = std::move(own);
    } else {
      areas.reserve(star.size() + own.size());
      std::merge(star.begin(), star.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()),
                 std::back_inserter(areas), [](const Area& a, const Area& b) { return a.line < b.line; });
    }
    file->imageSets.emplace(image, static_cast<std::uint32_t>(file->sets.size()));
    file->sets.emplace_back(std::move(areas));
  }
  for (auto& [trial, own] : trials) {
    file->trialSets.emplace(trial, static_cast<std::uint32_t>(file->sets.size()));
    file->sets.emplace_back(std::move(own));
  }
  if (!star.empty()) {
    file->starSet = static_cast<std::uint32_t>(file->sets.size());
    file->sets.emplace_back(std::move(star));
  }
  return file;
}

std::shared_ptr<const AreaFile> loadAreaFile(const std::string& path) {
  // A study's workers share one reading of the file: read once, its areas
  // and their buckets serve every recording. A reading serves only the same
  // file unchanged under the same name: a process that runs again (the
  // Python and R packages) after the file changed, or from another folder,
  // reads it anew.
  using Key = std::tuple<std::string, dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
  static std::mutex lock;
  // Entries are never removed; they live as long as the process.
  static std::map<Key, std::shared_ptr<const AreaFile>> read;
  const auto cannot = [&](int err) {
    throw Failure(Error::inputContent("AOI file", path, 0, 0, std::string("it cannot be read (") + std::strerror(err) + ")"));
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) cannot(errno);
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) {
    const int err = errno;
    std::fclose(f);
    cannot(err);
  }
  const Key key{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  {
    const std::lock_guard<std::mutex> hold(lock);
    // The lock is not held while reading and parsing, so two threads may parse the same file at
    // once.
    if (const auto at = read.find(key); at != read.end()) {
      std::fclose(f);
      return at->second;
    }
  }
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  // A read error fails just like an open error, after the file is closed.
  if (err != 0) cannot(err);
  // A parse failure throws before anything is stored, so a bad file is read again on each call.
  std::shared_ptr<const AreaFile> file = parseAreaFile(path, text);
  const std::lock_guard<std::mutex> hold(lock);
  // try_emplace keeps whichever parse was stored first and returns it, so concurrent callers all
  // end up with one object.
  return read.try_emplace(key, std::move(file)).first->second;
}

}  // namespace ob::aoi
