// The tables' decimal formatter writes every whole number as std::to_chars
// does: each side of every power of ten and of two, the types' limits, and
// numbers of every length.
#include "io/decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// 0, the limits, and 10^k and 2^k with their neighbours, negated where the type has negatives.
template <class T>
std::vector<T> edges() {
  using L = std::numeric_limits<T>;
  std::vector<T> v{0, 1, L::min(), L::max(), static_cast<T>(L::min() + 1), static_cast<T>(L::max() - 1)};
  const auto around = [&v](unsigned long long p) {
    for (const unsigned long long q : {p - 1, p, p + 1}) {
      if (q > static_cast<unsigned long long>(L::max())) continue;
      v.push_back(static_cast<T>(q));
      if constexpr (L::is_signed) v.push_back(static_cast<T>(-static_cast<long long>(q)));
    }
  };
  for (unsigned long long p = 1; p <= static_cast<unsigned long long>(L::max()) / 10; p *= 10) around(p * 10);
  for (int b = 1; b < L::digits; ++b) around(1ull << b);
  return v;
}

template <class T>
void expectAsToChars(T value) {
  char want[32], got[32];
  char* wantEnd = std::to_chars(want, want + sizeof want, value).ptr;
  char* gotEnd = ob::detail::decimal(got, value);
  ASSERT_EQ(std::string(+got, gotEnd), std::string(+want, wantEnd)) << "value " << +value;
}

template <class T>
class DecimalTest : public ::testing::Test {};
using Types = ::testing::Types<std::int8_t, std::uint8_t, std::int16_t, std::int32_t, std::uint32_t, std::int64_t,
                               std::uint64_t, char, long long>;
TYPED_TEST_SUITE(DecimalTest, Types);

TYPED_TEST(DecimalTest, EdgesAsToChars) {
  for (const TypeParam v : edges<TypeParam>()) expectAsToChars(v);
}

// Numbers of every bit length, both signs: every digit count and every
// path through the formatter.
TYPED_TEST(DecimalTest, EveryLengthAsToChars) {
  using L = std::numeric_limits<TypeParam>;
  std::mt19937_64 random(7);
  for (int bits = 1; bits <= L::digits; ++bits) {
    for (int i = 0; i < 200; ++i) {
      const unsigned long long top = 1ull << (bits - 1);
      const auto v = static_cast<TypeParam>(top | (random() & (top - 1)));
      expectAsToChars(v);
      if constexpr (L::is_signed) expectAsToChars(static_cast<TypeParam>(-v));
    }
  }
}

TEST(Decimal, Flags) {
  char out[4];
  EXPECT_EQ(std::string(+out, ob::detail::decimal(out, true)), "1");
  EXPECT_EQ(std::string(+out, ob::detail::decimal(out, false)), "0");
}

}  // namespace
