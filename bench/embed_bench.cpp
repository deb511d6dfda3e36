// embed_bench: the in-process run alone (what the Python and R packages
// call), without an interpreter around it, in each layout of its columns.
//
// Usage: embed_bench EVD FXD KEYS VIEWTIME [RUNS]
// Prints, per layout, each run's wall and CPU time (user plus system, all
// threads) and the median of each. The first run of a process pays for its
// heap's first growth, so give RUNS of 3 or more. Use it with `perf record`
// or `perf stat` to see where a run's time goes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "embed/embed.h"

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: embed_bench EVD FXD KEYS VIEWTIME [RUNS]\n");
    return 2;
  }
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  for (const auto& [layout, name] : {std::pair{ob::embed::Layout::wide, "wide"}, std::pair{ob::embed::Layout::narrow, "narrow"}}) {
    ob::embed::Request q;
    q.evd = argv[1];
    q.fxd = argv[2];
    q.keys = argv[3];
    q.viewTime = argv[4];
    q.layout = layout;
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu = cpuSeconds();
      std::size_t rows = 0;
      try {
        const ob::embed::RecordingResult r = ob::embed::readRecording(q);
        for (const ob::embed::Table& t : r.tables) rows += t.rows;
      } catch (const ob::embed::RunError& e) {
        std::fprintf(stderr, "embed_bench: %s\n", e.what());
        return 1;
      }
      walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      cpus.push_back(cpuSeconds() - cpu);
      std::printf("%-6s run %d: %zu rows, wall %.3f s, CPU %.3f s\n", name, i + 1, rows, walls.back(), cpus.back());
    }
    std::printf("%-6s median: wall %.3f s, CPU %.3f s\n", name, median(walls), median(cpus));
  }
  return 0;
}
