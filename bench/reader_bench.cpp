// Micro-benchmarks of the reader's hot path: the event record reads and the
// fixation line read, on about a megabyte of well-formed body lines, from
// memory (parsing alone) and from a file (parsing plus the reader's own
// buffering). Bytes per second are reported so that a change can be judged
// against the end-to-end throughput of bench/run_bench.py.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace {

// Body lines shaped like the exports': ascending times of nine or ten
// digits, test image and cross slides with a key press between them.
std::string eventBody(int images) {
  std::string s;
  std::int64_t t = 1'000'000'000;
  char line[160];
  for (int i = 0; i < images; ++i) {
    std::snprintf(line, sizeof line, "%lld\tShowSlide\t%d\t0\t0\tTestImage\tstimuli/scenes/scene_%05d.jpg\n",
                  static_cast<long long>(t), 2 * i + 1, 10000 + (i * 7919) % 5000);
    s += line;
    t += 2000 + (i * 37) % 1500;
    std::snprintf(line, sizeof line, "%lld\tKeyboard\t115\t0\t0\ts\n", static_cast<long long>(t));
    s += line;
    t += 60;
    std::snprintf(line, sizeof line, "%lld\tShowSlide\t%d\t0\t0\tFixationCross\tstimuli/fixation_cross.bmp\n",
                  static_cast<long long>(t), 2 * i + 2);
    s += line;
    t += 500;
  }
  return s;
}

std::string fixationBody(int fixations) {
  std::string s;
  std::int64_t t = 1'000'000'000;
  char line[96];
  for (long long i = 0; i < fixations; ++i) {
    std::snprintf(line, sizeof line, "%lld\t%lld\t%lld\t%lld\t%lld\n", 1'000'000 + i, static_cast<long long>(t),
                  60 + (i * 13) % 140, (i * 7919) % 1920, (i * 104729) % 1080 - (i % 97 == 0 ? 1100 : 0));
    s += line;
    t += 80 + (i * 29) % 120;
  }
  return s;
}

// A temporary file holding `bytes`, removed when the benchmark ends.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/reader_bench_XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::fprintf(stderr, "reader_bench: cannot write a temporary file\n");
      std::exit(1);
    }
    ::close(fd);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::int64_t readEvents(ob::ExportReader& in) {
  ob::EventRecord r;
  std::int64_t records = 0;
  while (!in.eof()) {
    if (in.readEvent(r, false) == ob::EventKind::none) break;
    benchmark::DoNotOptimize(r);
    ++records;
  }
  return records;
}

std::int64_t readFixations(ob::ExportReader& in) {
  ob::Fixation f;
  std::int64_t lines = 0;
  while (!in.eof()) {
    in.readFixation(f);
    benchmark::DoNotOptimize(f);
    ++lines;
  }
  return lines;
}

// The fixation pass's reading: runs of plain lines with their text copied,
// one window per 30 lines, single reads where a run does not apply.
std::int64_t readFixationRuns(ob::ExportReader& in) {
  ob::Fixation f;
  std::vector<char> room(1 << 16);
  std::int64_t lines = 0;
  while (!in.eof()) {
    ob::FixationRun run(0, std::numeric_limits<std::int64_t>::max(), room.data(), room.data() + room.size());
    const std::int32_t n = in.readFixationRun(run, f);
    if (n == 0) {
      in.readFixation(f);
      ++lines;
    }
    benchmark::DoNotOptimize(room.data());
    lines += n;
  }
  return lines;
}

template <typename Read>
void fromMemory(benchmark::State& state, const std::string& body, Read read) {
  std::int64_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto in = ob::ExportReader::fromBytes(body, "bench", "bench file");
    state.ResumeTiming();
    items += read(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
  state.SetItemsProcessed(items);
}

template <typename Read>
void fromFile(benchmark::State& state, const std::string& body, Read read) {
  const TempFile file(body);
  std::int64_t items = 0;
  for (auto _ : state) {
    ob::ExportReader in(file.path(), "bench file");
    items += read(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
  state.SetItemsProcessed(items);
}

// About 1 MB each.
constexpr int kImages = 6000;
constexpr int kFixations = 32000;

void BM_EventRecordsMemory(benchmark::State& state) { fromMemory(state, eventBody(kImages), readEvents); }
void BM_EventRecordsFile(benchmark::State& state) { fromFile(state, eventBody(kImages), readEvents); }
void BM_FixationLinesMemory(benchmark::State& state) { fromMemory(state, fixationBody(kFixations), readFixations); }
void BM_FixationLinesFile(benchmark::State& state) { fromFile(state, fixationBody(kFixations), readFixations); }
void BM_FixationRunsMemory(benchmark::State& state) { fromMemory(state, fixationBody(kFixations), readFixationRuns); }
void BM_FixationRunsFile(benchmark::State& state) { fromFile(state, fixationBody(kFixations), readFixationRuns); }

}  // namespace

BENCHMARK(BM_EventRecordsMemory);
BENCHMARK(BM_EventRecordsFile);
BENCHMARK(BM_FixationLinesMemory);
BENCHMARK(BM_FixationLinesFile);
BENCHMARK(BM_FixationRunsMemory);
BENCHMARK(BM_FixationRunsFile);
