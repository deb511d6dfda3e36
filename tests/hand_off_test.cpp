// The hand-over of rows to their consumer: every row once, in order, in
// batches however the rows fall, on the caller's thread or beside it; a
// consumer's failure reaches the caller and never leaves it waiting.
#include "tables/hand_off.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "run/plain.h"

namespace {

using ob::tables::detail::HandOff;
using Rows = HandOff<std::int64_t>;

struct PlainGuard {
  explicit PlainGuard(bool plain) { ob::setPlainMode(plain ? 1 : 0); }
  ~PlainGuard() { ob::setPlainMode(-1); }
};

struct Case {
  const char* name;
  std::int64_t rows;
  bool plain;
};

class HandOffOrder : public ::testing::TestWithParam<Case> {};

// Counts on the edges of a batch and of the rows consumed before the thread
// starts, and far beyond, where the ring wraps many times.
const std::int64_t kFirst = static_cast<std::int64_t>(Rows::kBatch) * Rows::kHereFirst;
INSTANTIATE_TEST_SUITE_P(
    Counts, HandOffOrder,
    ::testing::Values(Case{"none", 0, false}, Case{"one", 1, false}, Case{"oneBatch", Rows::kBatch, false},
                      Case{"oneBatchAndOne", Rows::kBatch + 1, false}, Case{"allHere", kFirst, false},
                      Case{"threadsFirstRow", kFirst + 1, false}, Case{"threadsFirstBatch", kFirst + Rows::kBatch, false},
                      Case{"manyWraps", 40 * Rows::kBatch + 17, false}, Case{"manyWrapsPlain", 40 * Rows::kBatch + 17, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HandOffOrder, EveryRowOnceInOrder) {
  const Case c = GetParam();
  PlainGuard plain(c.plain);
  std::vector<std::int64_t> seen;
  std::vector<std::thread::id> threads;
  Rows rows([&](std::span<const std::int64_t> batch) {
    EXPECT_LE(batch.size(), Rows::kBatch);
    seen.insert(seen.end(), batch.begin(), batch.end());
    threads.push_back(std::this_thread::get_id());
  });
  for (std::int64_t i = 0; i < c.rows; ++i) rows.next() = i;
  rows.finish();
  ASSERT_EQ(static_cast<std::int64_t>(seen.size()), c.rows);
  for (std::int64_t i = 0; i < c.rows; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i) << "row " << i;
  // Nothing beside the caller on the plain path.
  if (c.plain) {
    for (const auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

// A consumer that fails at a given batch: the caller gets its exception,
// at a later hand-over or at the end, and is never left waiting.
class HandOffFailure : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Batches, HandOffFailure,
                         ::testing::Values(Case{"firstBatch", 0, false}, Case{"lastHere", Rows::kHereFirst - 1, false},
                                           Case{"beside", Rows::kHereFirst + 2, false},
                                           Case{"besidePlain", Rows::kHereFirst + 2, true},
                                           Case{"lastBatch", 39, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HandOffFailure, ReachesTheCaller) {
  const Case c = GetParam();
  PlainGuard plain(c.plain);
  std::int64_t batches = 0;
  std::int64_t after = 0;
  Rows rows([&](std::span<const std::int64_t>) {
    if (batches > c.rows) ++after;
    if (batches++ == c.rows) throw std::runtime_error("disk full");
  });
  const auto run = [&] {
    for (std::int64_t i = 0; i < 40 * static_cast<std::int64_t>(Rows::kBatch) - 5; ++i) rows.next() = i;
    rows.finish();
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(after, 0) << "batches consumed after the failure";
}

// Given up midway (the run failed elsewhere): the thread ends, nothing hangs.
TEST(HandOff, StoppedMidway) {
  std::int64_t consumed = 0;
  {
    Rows rows([&](std::span<const std::int64_t> batch) { consumed += static_cast<std::int64_t>(batch.size()); });
    for (std::int64_t i = 0; i < 30 * static_cast<std::int64_t>(Rows::kBatch); ++i) rows.next() = i;
    rows.stop();
  }
  EXPECT_LE(consumed, 30 * static_cast<std::int64_t>(Rows::kBatch));
}

}  // namespace
