// A study in-process: the pairs found as `OBparser study` finds them, run on
// threads of this process, their tables pooled in the study's order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <sched.h>

#include "embed/embed.h"
#include "embed/tsv_table.h"
#include "errors/render.h"
#include "study/discover.h"
#include "study/prescan.h"
#include "study/recordings.h"
#include "study/safeguards.h"

namespace ob::embed {
namespace detail {
namespace {

// Counts the CPUs in this process's affinity mask, at least 1; when that call fails it falls back
// to hardware_concurrency, which may report 0, hence the floor of 1.
int cpusAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A code for each of the `rows` rows of a text column that holds one text throughout without them.
void spellOut(Column& c, std::size_t rows) {
  // A constant text column (one level, no codes, as the row tables' name columns are) gets code 0
  // on every row, so it can be merged with a column holding other texts.
  if (c.type == ColumnType::string && c.codes.empty()) c.codes.assign(rows, 0);
}

// The rows of `from` appended to `into`, of the same columns; texts recoded into `into`'s levels.
void appendRows(Table& into, Table&& from) {
  // The first table of a name is taken whole, with no recoding.
  if (into.columns.empty()) {
    into = std::move(from);
    return;
  }
  // Columns are matched by position, not by name, up to the shorter of the two lists.
  for (std::size_t i = 0; i < into.columns.size() && i < from.columns.size(); ++i) {
    Column& a = into.columns[i];
    Column& b = from.columns[i];
    spellOut(a, into.rows);
    spellOut(b, from.rows);
    // When either side has missing marks, both get full-length mark vectors so positions line up:
    // 3 rows without marks joined with 2 rows marked {0,1} give {0,0,0,0,1}.
    if (!b.missing.empty() || !a.missing.empty()) {
      if (a.missing.empty()) a.missing.assign(into.rows, 0);
      if (b.missing.empty()) b.missing.assign(from.rows, 0);
      a.missing.insert(a.missing.end(), b.missing.begin(), b.missing.end());
    }
    // Only one value vector per column is filled, so the other inserts add nothing.
    a.integers.insert(a.integers.end(), b.integers.begin(), b.integers.end());
    a.numbers.insert(a.numbers.end(), b.numbers.begin(), b.numbers.end());
    a.booleans.insert(a.booleans.end(), b.booleans.begin(), b.booleans.end());
    if (a.type != ColumnType::string) continue;
    // Maps each of `from`'s levels to `into`'s index, appending unseen ones: levels {"x","y"}
    // joined with {"y","z"} give recode {1,2} and levels {"x","y","z"}.
    std::unordered_map<std::string, std::int32_t> known;
    for (std::size_t l = 0; l < a.levels.size(); ++l) known.emplace(a.levels[l], static_cast<std::int32_t>(l));
    std::vector<std::int32_t> recode(b.levels.size());
    for (std::size_t l = 0; l < b.levels.size(); ++l) {
      const auto at = known.find(b.levels[l]);
      if (at != known.end()) {
        recode[l] = at->second;
      } else {
        recode[l] = static_cast<std::int32_t>(a.levels.size());
        a.levels.push_back(b.levels[l]);
        known.emplace(b.levels[l], recode[l]);
      }
    }
    a.codes.reserve(a.codes.size() + b.codes.size());
    // Missing codes stay -1; all others go through the recode table.
    for (const std::int32_t c : b.codes) a.codes.push_back(c < 0 ? -1 : recode[static_cast<std::size_t>(c)]);
  }
  // The row count is raised only after every column is appended.
  into.rows += from.rows;
}

// The recording and subject the pair's event export names, when it can be read.
void namedBy(const study::PairNames& names, study::RecordingRow& row) {
  // An empty evdKey means the event export's names could not be read, so the row keeps none.
  if (names.evdKey.empty()) return;
  row.recording = names.recording;
  row.subject = names.subject;
}

// Runs one pair into its row of recordings.tsv; its tables, when it completes, into `tables`.
// A pair refused before anything ran (`refused` says why) is a failed row, as the study command makes it.
void runPair(const study::Pair& p, const study::PairNames& names, const std::string& refused, const Options& options,
             study::RecordingRow& row, std::vector<Table>& tables, std::vector<std::string>& warnings) {
  const auto start = std::chrono::steady_clock::now();
  row.evd = p.evd;
  row.fxd = p.fxd;
  row.keys = p.keys;
  row.viewTime = p.viewTime;
  // A skipped pair is marked skipped even when a refusal message is also present; both cases
  // return before `ms` is set.
  if (p.skipped || !refused.empty()) {
    row.status = p.skipped ? study::Status::skipped : study::Status::failed;
    row.message = refused;
    namedBy(names, row);
    return;
  }
  try {
    // No summaries folder, so the run works in a private temporary folder; the default wide layout
    // is what lets `keep->booleans` be read below.
    Request q{.evd = p.evd, .fxd = p.fxd, .keys = p.keys, .viewTime = p.viewTime, .options = options, .summariesFolder = std::nullopt};
    RecordingResult r = readRecording(q);
    row.status = study::Status::ok;
    row.recording = r.recording;
    row.subject = r.subject;
    row.nImages = r.statistics.images;
    row.nResponses = r.statistics.responses;
    row.avgObservationMs = r.statistics.averageObservation;
    row.nFixations = r.statistics.fixations;
    row.nWarnings = static_cast<std::int64_t>(r.warnings.size());
    if (const Table* t = r.find("trials"); t != nullptr) {
      const Column* qc = t->find("qc");
      std::int64_t flagged = 0;
      // A trial counts as flagged when its qc text is anything but "ok".
      for (std::size_t i = 0; qc != nullptr && i < t->rows; ++i) flagged += qc->text(i) != "ok";
      row.nFlaggedTrials = flagged;
      const Column* keep = t->find("keep");
      std::int64_t excluded = 0;
      for (std::size_t i = 0; keep != nullptr && i < t->rows; ++i) excluded += keep->booleans[i] == 0;
      row.nExcluded = excluded;
      study::judgeExclusion(row, static_cast<std::int64_t>(t->rows), options.rules.maxExcluded);
    }
    for (std::string& w : r.warnings) warnings.push_back(r.recording + "__" + r.subject + ": " + std::move(w));
    // Tables reach the pooled result only from a run that completed.
    tables = std::move(r.tables);
  } catch (const RunError& e) {
    row.status = study::Status::failed;
    const Error& err = e.error();
    // An open failure's message gets the reason derived from its errno appended.
    row.message = renderLine(err) + (err.code == ErrorCode::openFile ? study::openErrorReason(err.errnum) : "");
    row.nWarnings = static_cast<std::int64_t>(e.warnings().size());
    namedBy(names, row);
    // Statistics are present only when the event export was read to its end before the failure.
    if (const std::optional<Statistics>& s = e.statistics()) {
      row.nImages = s->images;
      row.nResponses = s->responses;
      row.avgObservationMs = s->averageObservation;
    }
  }
  row.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace
}  // namespace detail

StudyResult readStudy(const StudyRequest& q) {
  if (q.study.empty()) throw std::invalid_argument("the study's folder or manifest is empty");
  if (q.jobs < 0) throw std::invalid_argument("jobs must be 0 or more, not " + std::to_string(q.jobs));
  std::vector<study::Pair> pairs;
  try {
    pairs = study::discoverPairs(q.study, q.keys, q.viewTime);
  } catch (const std::runtime_error& e) {
    throw std::invalid_argument(e.what());
  }
  if (pairs.empty()) throw std::invalid_argument("no recording found in '" + q.study + "'");
  // The pairs the study command would refuse are refused here too.
  const study::Prescan prescan = study::prescanPairs(pairs);
  std::vector<study::RecordingRow> rows(pairs.size());
  std::vector<std::vector<Table>> tables(pairs.size());
  std::vector<std::vector<std::string>> warnings(pairs.size());
  // Each worker claims the next index from this shared counter, so every pair runs exactly once,
  // and it writes only its own slots of rows, tables and warnings, so no lock is needed.
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < pairs.size();) {
      detail::runPair(pairs[i], prescan.names[i], prescan.refused[i], q.options, rows[i], tables[i], warnings[i]);
    }
  };
  // Threads are capped at the pair count: with 8 CPUs and 3 pairs, two jthreads start and the
  // calling thread is the third worker.
  const int jobs = std::min<int>(q.jobs > 0 ? q.jobs : detail::cpusAvailable(), static_cast<int>(pairs.size()));
  std::vector<std::jthread> threads;
  for (int j = 1; j < jobs; ++j) threads.emplace_back(worker);
  worker();
  // Clearing the jthreads joins them, so every slot is written before pooling starts.
  threads.clear();

  StudyResult result;
  std::string text = study::recordingsHeader();
  // The recordings table is written as recordings.tsv text and read back through the same TSV
  // reader as the file tables.
  for (const study::RecordingRow& r : rows) text += study::recordingsLine(r);
  result.tables.push_back(detail::readTsvTable("recordings", text, study::recordingsSidecar(),
                                               {"recording", "subject", "status"}));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (Table& t : tables[i]) {
      // Tables are pooled by name, each new name added after "recordings" in first-seen order;
      // pairs are appended in study order, whatever order they finished in.
      auto into = std::find_if(result.tables.begin(), result.tables.end(), [&](const Table& r) { return r.name == t.name; });
      if (into == result.tables.end()) into = result.tables.insert(result.tables.end(), Table{});
      detail::appendRows(*into, std::move(t));
    }
    for (std::string& w : warnings[i]) result.warnings.push_back(std::move(w));
  }
  return result;
}

}  // namespace ob::embed
