#include "study/study.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "advice/argument_warnings.h"
#include "aoi/area_file.h"
#include "advice/open_hints.h"
#include "errors/render.h"
#include "io/commit_group.h"
#include "io/cpu_affinity.h"
#include "io/interrupts.h"
#include "io/standard_streams.h"
#include "io/output_file.h"
#include "io/written_files.h"
#include "report/report.h"
#include "study/discover.h"
#include "tables/tables.h"
#include "study/flush_behind.h"
#include "study/guard.h"
#include "study/merge.h"
#include "study/owned_files.h"
#include "study/study_options.h"
#include "study/prescan.h"
#include "study/progress.h"
#include "study/shard_pages.h"
#include "study/recordings.h"
#include "study/safeguards.h"
#include "io/terminal_text.h"
#include "outputs/registry.h"
#include "recording/recording.h"
#include "run/banner.h"
#include "run/exit_status.h"
#include "run/version.h"
#include "run/view_time.h"

namespace fs = std::filesystem;

namespace ob::study {
namespace {

std::atomic<int> stopSignal{0};

extern "C" void onStopSignal(int sig) {
  // A second signal while the study winds down ends it at once, its
  // temporary files removed.
  int expected = 0;
  requestStop();
  if (!stopSignal.compare_exchange_strong(expected, sig)) endByInterrupt(sig);
}

int cpusAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A failure's text on one line, with the reason where a file could not be
// opened for want of descriptors (the single run's text does not say).
std::string failureLine(const Error& e) {
  return renderLine(e) + (e.code == ErrorCode::openFile ? openErrorReason(e.errnum) : std::string());
}

// The warnings a single run gives about its keys and viewTime, once for
// each set of them the study's recordings use.
void warnAboutArguments(const std::vector<Pair>& pairs) {
  std::set<std::pair<std::string, std::string>> told;
  for (const Pair& p : pairs) {
    if (p.skipped || !told.insert({p.keys, p.viewTime}).second) continue;
    const std::string text = advice::argumentWarnings(p.keys, p.viewTime);
    if (text.empty()) continue;
    std::fprintf(standardError(), "OBparser study: with keys '%s' and viewTime '%s':\n%s", p.keys.c_str(), p.viewTime.c_str(),
                 text.c_str());
  }
}

// Runs one pair, writes its console text to <recording>__<subject>.log.
RecordingRow runPair(const Pair& p, const PairNames& n, const Options& study) {
  // A manifest's aoi column gives the recording its own areas.
  Options own;
  if (!p.aoi.empty() && study.outputs.at("--aoi").value != p.aoi) {
    own = study;
    own.ask("--aoi", p.aoi);
  }
  const Options& options = p.aoi.empty() || study.outputs.at("--aoi").value == p.aoi ? study : own;
  RecordingRow row;
  row.evd = p.evd;
  row.fxd = p.fxd;
  row.keys = p.keys;
  row.viewTime = p.viewTime;
  const auto start = std::chrono::steady_clock::now();
  char* text = nullptr;
  std::size_t size = 0;
  char* warned = nullptr;
  std::size_t warnedSize = 0;
  std::FILE* console = ::open_memstream(&text, &size);
  std::FILE* warnings = ::open_memstream(&warned, &warnedSize);
  auto close = [&] {
    if (console) std::fclose(console);
    if (warnings) std::fclose(warnings);
  };
  if (!console || !warnings) {
    close();
    std::free(text);
    std::free(warned);
    throw std::bad_alloc();
  }
  printBanner(console);
  // What a single run with these arguments says on standard error first.
  const std::string argumentWarnings = advice::argumentWarnings(p.keys, p.viewTime);
  std::fputs(argumentWarnings.c_str(), warnings);
  recording::RecordingRun r;
  try {
    r = recording::runRecording(p.evd.c_str(), p.fxd.c_str(), p.keys.c_str(), p.viewTime.c_str(), console, options, warnings);
  } catch (const Interrupted&) {
    close();
    std::free(text);
    std::free(warned);
    throw;
  }
  if (r.error) {
    row.hint = advice::openHint(*r.error, p.evd, p.fxd);
    std::fputs(row.hint.c_str(), warnings);
  }
  close();
  row.nWarnings = r.warnings + std::count(argumentWarnings.begin(), argumentWarnings.end(), '\n');
  // The log: what a single run prints on standard output, then what it
  // would print on standard error.
  std::string log(text, size);
  log.append(warned, warnedSize);
  std::free(text);
  std::free(warned);
  row.status = r.status == kExitOk ? Status::ok : Status::failed;
  if (r.error) row.message = failureLine(*r.error);
  if (r.events) {
    row.recording = r.events->names.recording;
    row.subject = r.events->names.subject;
    row.nImages = r.events->images;
    row.nResponses = r.events->responses;
    row.avgObservationMs = r.events->averageObservation;
  } else if (!n.evdKey.empty()) {
    row.recording = n.recording;
    row.subject = n.subject;
  }
  row.nFixations = r.fixations;
  row.nExcluded = r.excluded;
  if (row.status == Status::ok) judgeExclusion(row, r.trials, options.rules.maxExcluded);
  row.report = r.report;
  if (row.recording != "n/a" || !n.evdKey.empty()) {
    try {
      // The recording has run to its end: its log is written whole even
      // when a stop came meanwhile, so that its row can say how it ended.
      const WritingThroughStop throughStop;
      OutputFile out(row.recording + "__" + row.subject + ".log");
      out.put(log);
      out.commit();
    } catch (const Failure& f) {
      if (row.status == Status::ok) {
        row.status = Status::failed;
        row.message = failureLine(f.error());
      }
    }
  }
  row.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return row;
}

// The pool: `budget.jobs` threads take the pairs in order; the calling thread
// draws the progress until all are done or a signal stops the study.
std::vector<RecordingRow> runAll(const std::vector<Pair>& pairs, const std::vector<PairNames>& names, const Options& options,
                                 const std::vector<std::string>& refused, const DescriptorBudget& budget,
                                 Progress& progress, report::StudyReport* studyReport) {
  std::vector<RecordingRow> rows(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    rows[i].evd = pairs[i].evd;
    rows[i].fxd = pairs[i].fxd;
    rows[i].keys = pairs[i].keys;
    rows[i].viewTime = pairs[i].viewTime;
    if (!names[i].evdKey.empty()) {
      rows[i].recording = names[i].recording;
      rows[i].subject = names[i].subject;
    }
  }
  std::mutex m;
  std::condition_variable changed;
  Counts counts;
  counts.total = pairs.size();
  std::size_t next = 0;
  // The study page takes the recordings in the study's order, whatever
  // order they finish in, so that its bytes do not depend on --jobs; only
  // the summaries of recordings that finished ahead of an earlier one wait.
  std::vector<bool> finished(pairs.size(), false);
  std::size_t reported = 0;
  auto report = [&](bool all) {
    if (studyReport == nullptr) return;
    for (; reported < rows.size() && (all || finished[reported]); ++reported) {
      RecordingRow& r = rows[reported];
      const char* status = r.status == Status::ok       ? "ok"
                           : r.status == Status::failed ? "failed"
                           : r.status == Status::skipped ? "skipped"
                                                        : "interrupted";
      if (r.report) {
        studyReport->add(r.report->summary, status, r.message == "n/a" ? "" : r.message);
      } else {
        const std::string name = r.recording != "n/a" ? r.recording + " / " + r.subject : r.evd;
        studyReport->addFailed(name, status, r.message == "n/a" ? "" : r.message);
      }
      r.report.reset();
    }
  };
  // A failure found when a worker's files are put on the disk.
  auto failLate = [&](std::size_t i, const Error& why) {
    if (rows[i].status == Status::failed) return;
    rows[i].status = Status::failed;
    rows[i].message = failureLine(why);
    ++counts.failed;
    progress.clear();
    std::fprintf(standardError(), "OBparser study: failed: %s: %s\n", forStream(standardError(), rows[i].evd).c_str(),
                 forStream(standardError(), rows[i].message).c_str());
  };
  // Finished recordings' files go to the disk in the background, in
  // batches (see FlushBehind); a failure there fails the recording.
  FlushBehind flusher(
      [&](std::size_t i, const Error& why) {
        std::lock_guard lock(m);
        failLate(i, why);
      },
      budget.flushFiles);
  auto worker = [&] {
    CommitGroup group;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(m);
        if (next == pairs.size() || stopSignal.load() != 0) break;
        i = next++;
        ++counts.running;
      }
      group.tag(i);
      RecordingRow row = rows[i];
      if (pairs[i].skipped) {
        row.status = Status::skipped;
        row.message = pairs[i].problem;
      } else if (!refused[i].empty()) {
        row.status = Status::failed;
        row.message = refused[i];
      } else {
        try {
          row = runPair(pairs[i], names[i], options);
        } catch (const Interrupted&) {
          row.status = Status::interrupted;
        } catch (const std::exception& e) {
          row.status = Status::failed;
          row.message = e.what();
        }
      }
      {
        std::lock_guard lock(m);
        rows[i] = std::move(row);
        finished[i] = true;
        report(false);
        --counts.running;
        ++counts.done;
        if (rows[i].status == Status::interrupted) ++counts.interrupted;
        if (rows[i].status == Status::skipped) {
          ++counts.skipped;
          progress.clear();
          std::fprintf(standardError(), "OBparser study: skipped: %s: %s\n", pairs[i].evd.c_str(), rows[i].message.c_str());
        }
        if (rows[i].nWarnings.value_or(0) > 0) ++counts.warned;
        if (rows[i].status == Status::ok && rows[i].excluded) ++counts.excluded;
        if (rows[i].status == Status::failed) {
          ++counts.failed;
          progress.clear();
          std::fprintf(standardError(), "OBparser study: failed: %s: %s\n",
                       forStream(standardError(), pairs[i].evd != "n/a" ? pairs[i].evd : pairs[i].fxd).c_str(),
                       forStream(standardError(), rows[i].message).c_str());
          std::fputs(rows[i].hint.c_str(), standardError());
        }
      }
      flusher.hand(group);
      changed.notify_all();
    }
    changed.notify_all();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < budget.jobs && static_cast<std::size_t>(t) < pairs.size(); ++t) threads.emplace_back(worker);
  {
    std::unique_lock lock(m);
    while (counts.done < counts.total && !(stopSignal.load() != 0 && counts.running == 0 && next == counts.done)) {
      progress.update(counts);
      changed.wait_for(lock, std::chrono::milliseconds(200));
    }
  }
  for (std::thread& t : threads) t.join();
  flusher.finish();
  report(true);
  progress.finish(counts);
  return rows;
}

void writeRecordings(const std::vector<RecordingRow>& rows, const std::optional<Shard>& shard) {
  OutputFile out(studyFileName("recordings", ".tsv", shard));
  out.put(recordingsHeader());
  for (const RecordingRow& r : rows) out.put(recordingsLine(r));
  OutputFile json(studyFileName("recordings", ".json", shard));
  json.put(recordingsSidecar());
  out.commit();
  json.commit();
}

// Takes the output folder (the working directory) for this study; false,
// with the message printed, when another study holds it.
bool takeFolder(std::unique_ptr<FolderLock>& lock, const StudyOptions& o, const std::string& folder) {
  lock = std::make_unique<FolderLock>(o.shard.has_value());
  if (lock->taken()) {
    std::fprintf(standardError(),
                 "OBparser study: another study is writing into the folder '%s' (it holds the folder's lock); "
                 "nothing was written. Wait for it to end or give another --out.\n",
                 folder.c_str());
    return false;
  }
  if (!lock->problem().empty()) {
    std::fprintf(standardError(),
                 "OBparser study: warning: the folder '%s' cannot be locked (%s); a second study writing into it "
                 "at the same time would mix its files with this one's.\n",
                 folder.c_str(), lock->problem().c_str());
  }
  return true;
}

// Before anything runs: the pairs that may not run (as well those whose
// outputs could not all be written or would replace an input of the study),
// and the names every other pair's exports carry. A stop ends the reading early.
void prescan(const std::vector<Pair>& all, const Options& options, const StudyInputs& inputs, std::vector<PairNames>& names,
             std::vector<std::string>& refused) {
  const long nameMax = ::pathconf(".", _PC_NAME_MAX);
  Prescan s = prescanPairs(
      all,
      [&](std::size_t, const PairNames& n) {
        return recordingOutputProblem(n.recording, n.subject, options, inputs, nameMax);
      },
      [] { return stopSignal.load() != 0; });
  names = std::move(s.names);
  refused = std::move(s.refused);
}

// The workers that fit the descriptors the process may open, said on
// standard error when fewer than asked for.
DescriptorBudget poolSize(const StudyOptions& o, std::size_t pairs) {
  const int jobs = o.jobs > 0 ? o.jobs : cpusAvailable();
  const DescriptorBudget budget = fitDescriptors(jobs, pairs);
  if (budget.jobs < std::min<long long>(jobs, static_cast<long long>(pairs))) {
    std::fprintf(standardError(),
                 "OBparser study: %d recording%s at a time instead of %d: the process may open %lld files "
                 "(ulimit -n)\n",
                 budget.jobs, budget.jobs == 1 ? "" : "s", jobs, budget.limit);
  }
  return budget;
}

// A stopped study, its files written, ends by the signal that stopped it
// (the shell reports 130, 143 or 129), as a single run does.
int endByStop(int sig) {
  std::fflush(nullptr);
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  return 128 + sig;
}

int usageError(const std::string& why) {
  std::fprintf(standardError(), "OBparser study: %s\n", forStream(standardError(), why).c_str());
  return kExitUsage;
}

// A manifest's aoi column: every recording has areas then (its own, else
// --aoi's), so that the joined tables have one set of columns; each file
// is read and checked once, before the study writes anything.
int checkAreaFiles(StudyOptions& o, std::vector<Pair>& pairs) {
  const auto named = std::find_if(pairs.begin(), pairs.end(), [](const Pair& p) { return !p.aoi.empty(); });
  if (named == pairs.end()) return kExitOk;
  const bool given = o.recording.asks("--aoi");
  if (!given) o.recording.ask("--aoi", named->aoi);
  std::set<std::string> files;
  for (Pair& p : pairs) {
    if (p.skipped || !p.problem.empty()) continue;
    if (p.aoi.empty() && !given) {
      return usageError("the recording of '" + p.evd + "' has no AOI file: the manifest's aoi column or --aoi gives one");
    }
    if (p.aoi.empty()) p.aoi = o.recording.outputs.at("--aoi").value;
    if (!files.insert(p.aoi).second) continue;
    try {
      aoi::loadAreaFile(p.aoi);
    } catch (const Failure& f) {
      std::fprintf(standardError(), "OBparser study: %s", linesForStream(standardError(), f.what()).c_str());
      return kExitFailure;
    }
  }
  return kExitOk;
}

// Creates --out if missing and enters it, telling the real reason when it cannot.
int enterOutputFolder(const std::string& out) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (!ec) fs::current_path(out, ec);
  if (ec) {
    std::fprintf(standardError(), "OBparser study: cannot use the output folder '%s': %s\n", out.c_str(), ec.message().c_str());
    return kExitFailure;
  }
  return kExitOk;
}

// A study without a single recording is a mistake: say what was looked for.
int nothingFound(const std::string& study, const std::string& manifest, std::size_t skipped) {
  if (!manifest.empty()) {
    std::fprintf(standardError(), "OBparser study: the manifest '%s' lists no recording\n", study.c_str());
    return kExitFailure;
  }
  std::fprintf(standardError(),
               "OBparser study: no recording found in '%s': looked for pairs of files named <name>EVD.txt and "
               "<name>FXD.txt",
               study.c_str());
  if (skipped > 0) {
    std::fprintf(standardError(), "; %zu file%s named like an export %s skipped (listed above and in recordings.tsv)", skipped,
                 skipped == 1 ? "" : "s", skipped == 1 ? "was" : "were");
  }
  std::fputs("\n", standardError());
  return kExitFailure;
}

// Whether every recording ran to success (a skipped file is no recording).
bool allOk(const std::vector<RecordingRow>& rows) {
  return std::all_of(rows.begin(), rows.end(),
                     [](const RecordingRow& r) { return r.status == Status::ok || r.status == Status::skipped; });
}

// The files of a joined study: what the merge wrote, and what each shard's
// list names (its recordings' files in the folder, its own files moved into `shards`).
std::vector<std::string> joinedFiles(std::vector<std::string> files, int n) {
  for (int k = 1; k <= n; ++k) {
    const std::string ledger = std::string("shards/") + ledgerName(Shard{k, n});
    std::error_code ec;
    if (!fs::exists(ledger, ec)) continue;
    files.push_back(ledger);
    for (const OwnedFile& f : readLedger(ledger, standardError())) {
      const std::string moved = "shards/" + f.name;
      files.push_back(!fs::exists(f.name, ec) && fs::exists(moved, ec) ? moved : f.name);
    }
  }
  return files;
}

int merge(const StudyOptions& o, int argc, const char* const* argv) {
  MergeOptions mo;
  mo.keepFailed = o.keepFailed;
  mo.report = outputs::anyMerged(outputs::Merge::studyPage, o.recording);
  mo.commandLine.assign({"OBparser"});
  mo.commandLine.insert(mo.commandLine.end(), argv + 1, argv + argc);
  std::error_code ec;
  fs::current_path(o.mergeDir, ec);
  if (ec) return usageError("cannot enter '" + o.mergeDir + "': " + ec.message());
  std::unique_ptr<FolderLock> folderLock;
  if (!takeFolder(folderLock, o, o.mergeDir)) return kExitFailure;
  MergeResult r;
  const WrittenFiles written;
  try {
    r = mergeShards(mo);
  } catch (const Failure& f) {
    std::fprintf(standardError(), "OBparser study --merge: %s", linesForStream(standardError(), f.what()).c_str());
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(standardError(), "OBparser study --merge: %s\n", forStream(standardError(), e.what()).c_str());
    return kExitFailure;
  }
  if (!r.error.empty()) {
    std::fprintf(standardError(), "OBparser study --merge: %s; nothing written\n", forStream(standardError(), r.error).c_str());
    return kExitFailure;
  }
  try {
    claimFolder(ledgerName(std::nullopt), joinedFiles(written.names(), r.shards), r.notOk == 0, StudyInputs{},
                standardError());
  } catch (const Failure& f) {
    std::fprintf(standardError(), "OBparser study --merge: %s", linesForStream(standardError(), f.what()).c_str());
    return kExitFailure;
  }
  if (!o.quiet) {
    std::fprintf(standardError(), "OBparser study: %zu recordings joined in '%s' (%zu not ok), shard files moved into 'shards'\n",
                 r.recordings, o.mergeDir.c_str(), r.notOk);
  }
  // As the unsharded study: 1 while any recording is not ok.
  return r.notOk == 0 ? kExitOk : kExitFailure;
}

}  // namespace

int runStudy(int argc, const char* const* argv) {
  const std::vector<std::string> words(argv + 2, argv + argc);
  const std::optional<StudyOptions> parsed = parseStudyOptions(words, standardError());
  if (!parsed) return kExitUsage;
  StudyOptions o = *parsed;
  if (o.helpShown) return kExitOk;
  if (!o.mergeDir.empty()) return merge(o, argc, argv);

  // From here a stop lets the study end cleanly: recordings.tsv accounts
  // for every pair found, those not run marked interrupted.
  installStopHandlers(onStopSignal);
  std::vector<Pair> all;
  try {
    all = discoverPairs(o.study, o.keys, o.viewTime);
  } catch (const std::exception& e) {
    return usageError(e.what());
  }
  // Every path given is taken from the starting folder, before the study enters --out.
  std::error_code ec;
  const std::string manifest = fs::is_directory(o.study, ec) ? "" : fs::absolute(o.study, ec).string();
  if (!o.recording.stimuliDir.empty()) {
    o.recording.stimuliDir = fs::absolute(o.recording.stimuliDir, ec).lexically_normal().string();
  }
  for (const outputs::Switch* s : outputs::switches()) {
    const auto given = o.recording.outputs.find(s->name);
    if (s->inputKind.empty() || given == o.recording.outputs.end() || !given->second.on) continue;
    given->second.value = fs::absolute(given->second.value, ec).lexically_normal().string();
  }
  // A fault in what an output's option names ends the study before it writes anything.
  for (const outputs::Output& output : outputs::all()) {
    if (output.check == nullptr || !outputs::enabled(output, o.recording)) continue;
    try {
      output.check(o.recording);
    } catch (const Failure& f) {
      std::fprintf(standardError(), "OBparser study: %s", linesForStream(standardError(), f.what()).c_str());
      return kExitFailure;
    }
  }
  if (const int status = checkAreaFiles(o, all); status != kExitOk) return status;
  if (all.empty()) return nothingFound(o.study, manifest, 0);
  if (const int status = enterOutputFolder(o.out); status != kExitOk) return status;
  // No file the study writes may be one it reads, for the whole study.
  const StudyInputs inputs = studyInputs(o, manifest, all);
  if (const std::string why = studyOutputClash(inputs, o.shard); !why.empty()) {
    std::fprintf(standardError(), "OBparser study: %s\n", why.c_str());
    return kExitFailure;
  }
  const ProtectedInputs protectedInputs(inputs.pathsAndKinds());
  std::unique_ptr<FolderLock> folderLock;
  if (!takeFolder(folderLock, o, o.out)) return kExitFailure;
  // Names and collisions over the whole study, so that every shard refuses the same pairs.
  std::vector<PairNames> allNames;
  std::vector<std::string> allRefused;
  prescan(all, o.recording, inputs, allNames, allRefused);
  warnAboutArguments(all);
  const auto found = static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const Pair& p) { return !p.skipped; }));

  std::vector<Pair> pairs;
  std::vector<PairNames> names;
  std::vector<std::string> refused;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (o.shard && static_cast<int>(i % static_cast<std::size_t>(o.shard->n)) != o.shard->k - 1) continue;
    pairs.push_back(all[i]);
    names.push_back(allNames[i]);
    refused.push_back(allRefused[i]);
  }
  // The study's page, beside the recordings' own (a shard's part of a study
  // has none: its recordings' pages are complete, the study's would not be).
  std::unique_ptr<report::StudyReport> studyReport;
  if (outputs::anyMerged(outputs::Merge::studyPage, o.recording) && !o.shard) {
    report::StudyInfo info;
    info.version = version();
    info.commandLine.push_back("OBparser");
    info.commandLine.insert(info.commandLine.end(), argv + 1, argv + argc);
    info.keys = o.keys;
    info.viewTime = readViewTime(o.viewTime).value_or(0);
    if (o.recording.screen) info.screen = report::clampedScreen(o.recording.screen->width, o.recording.screen->height);
    info.stimuliDir = o.recording.stimuliDir;
    info.stimuliCentred = o.recording.stimuliCentred;
    studyReport = std::make_unique<report::StudyReport>(std::move(info));
  }
  Progress progress(standardError(), o.quiet);
  const DescriptorBudget budget = poolSize(o, pairs.size());
  // Workers on every CPU leave no room for a recording's reading and
  // writing threads: they would only take turns with the other workers.
  if (budget.jobs >= cpusAvailable() && pairs.size() > 1) setCpusTaken(true);
  // Each recording's page names the command that made it.
  Options recording = o.recording;
  recording.commandLine.assign({"OBparser"});
  recording.commandLine.insert(recording.commandLine.end(), argv + 1, argv + argc);
  const WrittenFiles written;
  std::vector<RecordingRow> rows = runAll(pairs, names, recording, refused, budget, progress, studyReport.get());
  // The study's own files are written to their end even after a stop, from
  // the recordings that finished: recordings.tsv must account for every pair.
  const WritingThroughStop throughStop;
  try {
    outputs::StudyParameters study{o.keys, o.viewTime, false};
    study.perRecording = std::any_of(all.begin(), all.end(), [&](const Pair& p) {
      return p.keys != o.keys || p.viewTime != o.viewTime;
    });
    study.areasPerRecording = std::any_of(all.begin(), all.end(), [&](const Pair& p) {
      return !p.aoi.empty() && p.aoi != o.recording.outputs.at("--aoi").value;
    });
    for (const outputs::Output& output : outputs::all()) {
      if (output.merge == outputs::Merge::rows && outputs::enabled(output, o.recording)) {
        mergeRecordingTables(output, o.shard, rows, o.recording.gzip, study);
      }
    }
    writeRecordings(rows, o.shard);
    if (studyReport) studyReport->write();
    if (o.shard) {
      std::vector<std::string> evds;
      for (const Pair& p : all) evds.push_back(p.evd != "n/a" ? p.evd : p.fxd);
      if (outputs::anyMerged(outputs::Merge::studyPage, o.recording)) writeShardPages(*o.shard, rows);
      writeShardInfo(o, all.size(), pairsFingerprint(evds), rows);
    }
    // Only a study that ran every recording to success sets the folder
    // to its files alone; any other leaves the earlier study's beside them.
    claimFolder(ledgerName(o.shard), written.names(), stopSignal.load() == 0 && found > 0 && allOk(rows), inputs,
                standardError());
  } catch (const Failure& f) {
    std::fprintf(standardError(), "OBparser study: %s", linesForStream(standardError(), f.what()).c_str());
    // What it did write stays listed as the study's, beside the earlier study's files.
    try {
      claimFolder(ledgerName(o.shard), written.names(), false, inputs, standardError());
    } catch (const Failure&) {
    }
    if (const int sig = stopSignal.load(); sig != 0) return endByStop(sig);
    return kExitFailure;
  }
  if (const int sig = stopSignal.load(); sig != 0) return endByStop(sig);
  if (found == 0) return nothingFound(o.study, manifest, all.size());
  return allOk(rows) ? kExitOk : kExitFailure;
}

}  // namespace ob::study
