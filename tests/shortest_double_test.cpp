// The shortest-decimal formatter writes every double as std::to_chars does
// without a format: the shortest digits and the same choice between the
// fixed and the exponent form, over the values where that choice or the
// digits' search turns (powers of two and ten, the tie of the two forms,
// three-digit exponents, subnormals), over shares a/b as the areas' tables
// make them, and over random doubles below 1.
#include "io/shortest_double.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "run/plain.h"
#include "tables/row_text.h"

namespace {

using ob::detail::shortestDouble;
using ob::detail::shortestDoublePlain;

std::string toChars(double v) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string fast(double v) {
  char text[ob::detail::kShortestDoubleRoom];
  return std::string(text, shortestDouble(text, v));
}

// Stops at the first difference: a broken formatter would otherwise flood the log.
#define EXPECT_AS_TO_CHARS(v)                                                              \
  do {                                                                                     \
    const double value_ = (v);                                                             \
    ASSERT_EQ(fast(value_), toChars(value_)) << "bits " << std::bit_cast<std::uint64_t>(value_); \
  } while (false)

#ifdef __OPTIMIZE__
constexpr int kRandomRounds = 4'000'000;
#else
constexpr int kRandomRounds = 400'000;  // unoptimised builds: the same paths, fewer values
#endif

TEST(ShortestDoubleTest, WritesTheFormsToCharsChooses) {
  // value, as to_chars writes it: fixed while it is no longer than the exponent form.
  const std::vector<std::pair<double, std::string>> cases{
      {0.0, "0"},           {1.0, "1"},        {0.5, "0.5"},           {0.25, "0.25"},
      {0.001, "0.001"},     {0.0001, "1e-04"}, {0.00012, "0.00012"},   {0.000125, "0.000125"},
      {1.2e-05, "1.2e-05"}, {1e-05, "1e-05"},  {1e-100, "1e-100"},     {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},         {0.1 + 0.2, "0.30000000000000004"},
      {std::nextafter(1.0, 0.0), "0.9999999999999999"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-0.0, "-0"},         {-0.5, "-0.5"},    {2.5, "2.5"},           {1e22, "1e+22"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(fast(value), text) << text;
    EXPECT_EQ(toChars(value), text) << text;
  }
}

TEST(ShortestDoubleTest, EdgesAsToChars) {
  std::vector<double> v{std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN(), std::nextafter(0.0, 1.0)};
  // Every power of two below 1 (the search's narrower interval below each)
  // and every power of ten down to the subnormals, with their neighbours.
  for (int k = 1; k <= 1074; ++k) v.push_back(std::ldexp(1.0, -k));
  for (int k = 0; k <= 323; ++k) v.push_back(std::pow(10.0, -k));
  // Where the fixed and the exponent forms change places: 10^-3 to 10^-6, 10^-99, 10^-100.
  for (const double p : {1e-3, 1e-4, 1e-5, 1e-6, 1e-99, 1e-100}) {
    for (const double m : {1.0, 1.2, 1.25, 9.5, 9.99, 9.999999999999998}) v.push_back(m * p);
  }
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    double below = v[i], above = v[i];
    for (int step = 0; step < 3; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 2.0);
      v.push_back(below);
      v.push_back(above);
    }
  }
  for (const double value : v) EXPECT_AS_TO_CHARS(value);
}

// Shares as the tables make them: a part of a whole of a few to a million
// milliseconds, and wholes up to 2^40.
TEST(ShortestDoubleTest, RandomSharesAsToChars) {
  std::mt19937_64 random(11);
  for (int i = 0; i < kRandomRounds; ++i) {
    const std::uint64_t r = random();
    const std::uint64_t whole = 1 + (i % 4 == 3 ? r % (std::uint64_t{1} << 40) : r % (i % 2 == 0 ? 10000 : 1000000));
    const std::uint64_t part = random() % (whole + 1);
    EXPECT_AS_TO_CHARS(static_cast<double>(part) / static_cast<double>(whole));
  }
}

// Doubles of every exponent below 1, subnormals among them, and uniform ones in [0, 1).
TEST(ShortestDoubleTest, RandomDoublesBelowOneAsToChars) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const std::uint64_t one = std::bit_cast<std::uint64_t>(1.0);
  for (int i = 0; i < kRandomRounds; ++i) {
    EXPECT_AS_TO_CHARS(std::bit_cast<double>(random() % one));
    EXPECT_AS_TO_CHARS(uniform(random));
  }
}

// The rows write a share with either formatter, by the plain switch, and the bytes agree.
TEST(ShortestDoubleTest, RowsWriteTheSameShareOnBothPaths) {
  for (const double value : {0.0, 1.0, 0.1234, 1e-07, 0.3333333333333333}) {
    std::string rows[2];
    for (const int plain : {0, 1}) {
      ob::setPlainMode(plain);
      char text[64];
      ob::tables::detail::RowText row(text);
      row.shortest(value);
      row.number(7);
      rows[plain] = std::string(text, row.done());
    }
    ob::setPlainMode(-1);
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[0], toChars(value) + "\t7\n");
  }
  char text[ob::detail::kShortestDoubleRoom];
  EXPECT_EQ(std::string(text, shortestDoublePlain(text, 0.1)), "0.1");
}

}  // namespace
