// The blocks of a growing sequence: every element reads back where it was
// put, on both sides of every block's edge, and stays where it is while the
// sequence grows (the tables hold pointers and references into it).
#include "tables/chunked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using ob::tables::detail::Chunked;

// Counts on the edges of the first blocks (4, 4+8, 4+8+16...) and far beyond.
TEST(Chunked, EveryElementReadsBackAcrossBlockEdges) {
  for (const std::size_t n : {0u, 1u, 3u, 4u, 5u, 11u, 12u, 13u, 27u, 28u, 29u, 60u, 61u, 5000u}) {
    Chunked<std::int64_t, 4> c;
    for (std::size_t i = 0; i < n; ++i) c.push_back(static_cast<std::int64_t>(i) * 7);
    ASSERT_EQ(c.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(c[i], static_cast<std::int64_t>(i) * 7) << "of " << n << " at " << i;
    }
    const Chunked<std::int64_t, 4>& view = c;
    if (n > 0) {
      EXPECT_EQ(view[n - 1], static_cast<std::int64_t>(n - 1) * 7);
    }
  }
}

TEST(Chunked, ElementsStayPutAndWritableAsItGrows) {
  Chunked<std::int64_t, 4> c;
  std::vector<const std::int64_t*> at;
  for (std::int64_t i = 0; i < 3000; ++i) {
    c.push_back(i);
    at.push_back(&c[static_cast<std::size_t>(i)]);
  }
  for (std::size_t i = 0; i < at.size(); ++i) c[i] += 1;
  for (std::size_t i = 0; i < at.size(); ++i) {
    ASSERT_EQ(&c[i], at[i]) << i;
    ASSERT_EQ(*at[i], static_cast<std::int64_t>(i) + 1) << i;
  }
}

}  // namespace
