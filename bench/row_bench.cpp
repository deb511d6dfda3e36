// Google Benchmark of a fixation table row's text: the same row of numbers
// formatted with the tables' decimal formatter and with std::to_chars, over
// values shaped like a recording's (growing row numbers, onsets in the
// millions, durations and pixels of three or four digits, flags); and of the
// AOI table's shares (a dwell over a trial's total, a few seconds) with the
// shortest-decimal formatter and with std::to_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <vector>

#include "io/decimal.h"
#include "io/shortest_double.h"

namespace {

struct Row {
  std::int64_t fixNo;
  std::int32_t onset, duration, x, y;
  std::int64_t tRel;
  std::int64_t after, on;
};

std::vector<Row> rows() {
  std::mt19937 random(3);
  std::vector<Row> v(4096);
  std::int64_t n = 500000;
  for (Row& r : v) {
    r = Row{++n, static_cast<std::int32_t>(3000000 + n * 250), static_cast<std::int32_t>(80 + random() % 700),
            static_cast<std::int32_t>(random() % 1920), static_cast<std::int32_t>(random() % 1080),
            static_cast<std::int64_t>(random() % 4000), static_cast<std::int64_t>(random() % 2),
            static_cast<std::int64_t>(random() % 2)};
  }
  return v;
}

template <class Put>
void formatRows(benchmark::State& state, Put put) {
  const std::vector<Row> v = rows();
  char out[256];
  for (auto _ : state) {
    for (const Row& r : v) {
      char* p = out;
      p = put(p, r.fixNo);
      p = put(p, r.onset);
      p = put(p, r.duration);
      p = put(p, r.x);
      p = put(p, r.y);
      p = put(p, r.tRel);
      p = put(p, r.after);
      p = put(p, r.on);
      benchmark::DoNotOptimize(p);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}

void Decimal(benchmark::State& state) {
  formatRows(state, [](char* p, auto v) {
    p = ob::detail::decimal(p, v);
    *p = '\t';
    return p + 1;
  });
}
BENCHMARK(Decimal);

void ToChars(benchmark::State& state) {
  formatRows(state, [](char* p, auto v) {
    p = std::to_chars(p, p + 20, v).ptr;
    *p = '\t';
    return p + 1;
  });
}
BENCHMARK(ToChars);

std::vector<double> shares() {
  std::mt19937 random(5);
  std::vector<double> v(4096);
  for (double& d : v) {
    const auto whole = static_cast<std::int64_t>(500 + random() % 5000);
    d = static_cast<double>(static_cast<std::int64_t>(random()) % (whole + 1)) / static_cast<double>(whole);
  }
  return v;
}

template <class Put>
void formatShares(benchmark::State& state, Put put) {
  const std::vector<double> v = shares();
  char out[64];
  for (auto _ : state) {
    for (const double d : v) {
      benchmark::DoNotOptimize(put(out, d));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}

void ShareShortest(benchmark::State& state) { formatShares(state, ob::detail::shortestDouble); }
BENCHMARK(ShareShortest);

void ShareToChars(benchmark::State& state) { formatShares(state, ob::detail::shortestDoublePlain); }
BENCHMARK(ShareToChars);

}  // namespace
