#include "embed/embed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "advice/argument_warnings.h"
#include "embed/row_tables.h"
#include "embed/tsv_table.h"
#include "errors/failure.h"
#include "errors/render.h"
#include "io/commit_group.h"
#include "io/earlier_file.h"
#include "io/output_folder.h"
#include "outputs/registry.h"
#include "recording/pipeline.h"
#include "recording/recording.h"
#include "run/version.h"

namespace ob::embed {
namespace fs = std::filesystem;

namespace detail {
namespace {

// Text written to a FILE*, kept in memory.
class MemoryStream {
 public:
  MemoryStream() : file_(::open_memstream(&text_, &size_)) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(text_);
  }
  std::FILE* file() { return file_; }
  /// Everything written; the stream closes.
  std::string take() {
    std::fclose(file_);
    file_ = nullptr;
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// A folder of the run's own under the temporary folder, removed with all it holds.
class PrivateFolder {
 public:
  PrivateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/obparser-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw RunError(Error{.code = ErrorCode::folderNotMade, .path = pattern, .errnum = errno},
                     "cannot make a temporary folder in " + pattern.substr(0, pattern.rfind('/')));
    }
    path_ = pattern;
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The lines of `text`, each without "Warning: " and its line end.
std::vector<std::string> warningLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind("Warning: ", 0) == 0) line.erase(0, 9);
    if (!line.empty()) lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The whole of a file, by descriptor (closed here) or, when -1, by name; empty when missing.
std::string slurp(int fd, const std::string& name) {
  if (fd < 0) fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[1 << 16];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// About how many lines the file `name` holds, from its size and the lines of
// a stretch from its middle (its header's lines are not typical); 0 when it
// is no regular file or cannot be read. Reads at most 64 KiB.
std::size_t expectedLines(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  std::size_t lines = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    static constexpr std::size_t kSample = 1 << 16;
    std::string sample(std::min(size, kSample), '\0');
    const ssize_t got = ::pread(fd, sample.data(), sample.size(), static_cast<off_t>(size / 2 - std::min(size / 2, kSample / 2)));
    const auto ends = got > 0 ? std::count(sample.begin(), sample.begin() + got, '\n') : 0;
    // A little more than the sample's density says: too little room means copies, too much only address space.
    if (ends > 0) lines = static_cast<std::size_t>(static_cast<double>(size) / static_cast<double>(got) * static_cast<double>(ends) * 1.05) + 64;
  }
  ::close(fd);
  // Room beyond this is left to growth, so that a huge or odd file claims no more in advance.
  return std::min<std::size_t>(lines, std::size_t{1} << 26);
}

// The tables the run's further outputs wrote (the areas'), read back: from
// the files held unnamed in `held`, or from the folder.
void readOutputTables(const Options& options, const HeaderNames& names, bool held, RecordingResult& result) {
  for (const outputs::Output& o : outputs::all()) {
    if (o.merge != outputs::Merge::rows || o.kind == "TRIALS" || o.kind == "FIXATIONS") continue;
    if (!outputs::enabled(o, options)) continue;
    const std::string file = inOutputFolder(outputs::fileName(o, names.recording, names.subject));
    const std::string side = inOutputFolder(outputs::sidecarName(o, names.recording, names.subject));
    const std::string text = slurp(held ? CommitGroup::openWaiting(file) : -1, file);
    const std::string sidecar = side.empty() ? std::string() : slurp(held ? CommitGroup::openWaiting(side) : -1, side);
    if (text.empty()) continue;
    result.tables.push_back(readTsvTable(std::string(o.merged), text, sidecar,
                                         {"recording", "subject", "image", "aoi", "phase", "key"}));
  }
}

// The options of a run that keeps no file: those of outputs that only make files dropped.
Options withoutFileOutputs(Options options) {
  for (auto it = options.outputs.begin(); it != options.outputs.end();) {
    it = it->first == "--aoi" ? std::next(it) : options.outputs.erase(it);
  }
  options.gzip = false;
  return options;
}

Statistics statisticsOf(const recording::RecordingRun& r) {
  Statistics s;
  s.images = r.events->images;
  s.responses = r.events->responses;
  s.averageObservation = r.events->averageObservation;
  for (const KeyStatistic& k : r.events->keys) s.keys.push_back({k.key, k.presses, k.late});
  s.fixations = r.fixations.value_or(0);
  return s;
}

// `name` without the private folder `prefix` ("<folder>/") that a run keeping no file works in.
void withoutPrefix(std::string& name, const std::string& prefix) {
  if (!prefix.empty() && name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
}

// `text` with every mention of the private folder `prefix` taken out.
std::string hide(std::string text, const std::string& prefix) {
  if (prefix.empty()) return text;
  for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
  return text;
}

// The run inside its folder: `held` keeps every file unnamed, to be dropped;
// `hidden` ("<folder>/") is not shown in messages.
RecordingResult runIn(const Request& q, const Options& options, bool held, const std::string& hidden = {}) {
  MemoryStream console, errors;
  std::fputs(advice::argumentWarnings(q.keys, q.viewTime).c_str(), errors.file());
  RowTables rows(options.rules.excludeFlags, options.asks("--aoi"), expectedLines(q.fxd), q.layout);
  std::optional<CommitGroup> group;
  if (held) group.emplace();
  const recording::RecordingRun r = recording::runRecording(
      q.evd.c_str(), q.fxd.c_str(), q.keys.c_str(), q.viewTime.c_str(), console.file(), options, errors.file(),
      [&rows](recording::Pipeline& p) { p.rows(false).addRowSink(&rows); });
  RecordingResult result;
  result.console = hide(console.take(), hidden);
  result.warnings = warningLines(hide(errors.take(), hidden));
  if (r.error) {
    Error error = *r.error;
    withoutPrefix(error.path, hidden);
    withoutPrefix(error.argument, hidden);
    std::string message = hidden.empty() ? r.failure : render(error);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::optional<Statistics> statistics;
    if (r.events) statistics = statisticsOf(r);
    throw RunError(std::move(error), message, std::move(result.warnings), std::move(statistics));
  }
  result.recording = r.events->names.recording;
  result.subject = r.events->names.subject;
  result.tables = rows.finish(result.recording, result.subject);
  result.statistics = statisticsOf(r);
  try {
    readOutputTables(options, r.events->names, held, result);
  } catch (const Failure& f) {
    Error error = f.error();
    withoutPrefix(error.path, hidden);
    std::string message = render(error);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw RunError(std::move(error), message, std::move(result.warnings), result.statistics);
  }
  return result;
}

}  // namespace
}  // namespace detail

const Column* Table::find(std::string_view column) const {
  for (const Column& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

const Table* RecordingResult::find(std::string_view name) const {
  for (const Table& t : tables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const Table* StudyResult::find(std::string_view name) const {
  for (const Table& t : tables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

RecordingResult readRecording(const Request& q) {
  if (q.evd.empty()) throw std::invalid_argument("the event export's path is empty");
  if (q.fxd.empty()) throw std::invalid_argument("the fixation export's path is empty");
  if (q.summariesFolder) {
    if (q.summariesFolder->empty()) throw std::invalid_argument("the summaries' folder is empty");
    std::error_code ec;
    fs::create_directories(*q.summariesFolder, ec);
    if (ec) throw std::invalid_argument("cannot use the folder '" + *q.summariesFolder + "': " + ec.message());
    const OutputFolder folder(*q.summariesFolder);
    ob::detail::dropEarlierOnThreadsOnly();
    return detail::runIn(q, q.options, false);
  }
  const detail::PrivateFolder own;
  const OutputFolder folder(own.path());
  return detail::runIn(q, detail::withoutFileOutputs(q.options), true, own.path() + "/");
}

const char* version() { return ob::version(); }

}  // namespace ob::embed
