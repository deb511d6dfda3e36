// The in-process interface's two layouts of whole numbers and flags: R's
// narrow one (32 bits, NA in place) must give the same values as the wide
// one, and a value the narrow one cannot hold must make its column wide
// without losing what came before.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "embed/columns.h"
#include "embed/embed.h"

namespace ob::embed {
namespace {

using Value = std::optional<std::int64_t>;
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

// Row `i` of an integer column as a value, in whichever layout it is.
Value valueAt(const Column& c, std::size_t i) {
  if (c.isMissing(i)) return std::nullopt;
  return c.layout == Layout::narrow ? std::int64_t{c.narrow[i]} : c.integers[i];
}

struct WideningCase {
  const char* name;
  std::vector<Value> values;
  Layout ends;  // the column's layout once every value is in
};

class Widening : public testing::TestWithParam<WideningCase> {};

TEST_P(Widening, KeepsEveryValueAndMissingMark) {
  const WideningCase& w = GetParam();
  Column c = detail::column("v", ColumnType::integer, true, false, Layout::narrow);
  detail::reserveRows(c, 2);  // too little room: growth must not lose values either
  for (std::size_t i = 0; i < w.values.size(); ++i) detail::appendInteger(c, i, w.values[i]);
  EXPECT_EQ(c.layout, w.ends);
  for (std::size_t i = 0; i < w.values.size(); ++i) EXPECT_EQ(valueAt(c, i), w.values[i]) << "row " << i;
  if (w.ends == Layout::wide) {
    EXPECT_TRUE(c.narrow.empty());
    EXPECT_EQ(c.integers.size(), w.values.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    NarrowColumns, Widening,
    testing::Values(
        WideningCase{"small", {1, -2, 0, 7}, Layout::narrow},
        WideningCase{"missing", {std::nullopt, 5, std::nullopt}, Layout::narrow},
        WideningCase{"range_ends", {kMax32, kMin32 + 1}, Layout::narrow},
        // The narrow missing mark itself is a value only the wide layout tells apart.
        WideningCase{"missing_mark_as_value", {std::nullopt, kMin32, 3}, Layout::wide},
        WideningCase{"above", {4, std::nullopt, kMax32 + 1, std::nullopt, 9}, Layout::wide},
        WideningCase{"below", {kMin32 - 1}, Layout::wide},
        WideningCase{"wide_without_missing", {1, 2, std::int64_t{1} << 40, 3}, Layout::wide}),
    [](const testing::TestParamInfo<WideningCase>& i) { return std::string(i.param.name); });

TEST(NarrowColumns, FlagsHoldTrueFalseAndMissing) {
  Column c = detail::column("f", ColumnType::boolean, true, false, Layout::narrow);
  const std::vector<std::optional<bool>> flags{true, std::nullopt, false, true};
  for (std::size_t i = 0; i < flags.size(); ++i) detail::appendBoolean(c, i, flags[i]);
  ASSERT_EQ(c.layout, Layout::narrow);
  EXPECT_EQ(c.narrow, (std::vector<std::int32_t>{1, kNarrowMissing, 0, 1}));
  EXPECT_TRUE(c.missing.empty());
}

// Row `i` of any column as text, "NA" where missing, whatever its layout.
std::string cell(const Column& c, std::size_t i) {
  if (c.isMissing(i)) return "NA";
  switch (c.type) {
    case ColumnType::string: return c.text(i);
    case ColumnType::integer: return std::to_string(*valueAt(c, i));
    case ColumnType::number: return std::to_string(c.numbers[i]);
    case ColumnType::boolean: return std::to_string(c.layout == Layout::narrow ? c.narrow[i] : c.booleans[i]);
  }
  return "?";
}

TEST(NarrowColumns, ARunGivesTheWideRunsValues) {
  for (const char* keys : {"skb", "x"}) {
    Request q{.evd = OBPARSER_EXAMPLES "/exampleEVD.txt", .fxd = OBPARSER_EXAMPLES "/exampleFXD.txt", .keys = keys,
              .viewTime = "2", .options = {}, .summariesFolder = std::nullopt};
    const RecordingResult wide = readRecording(q);
    q.layout = Layout::narrow;
    const RecordingResult narrow = readRecording(q);
    ASSERT_EQ(narrow.tables.size(), wide.tables.size());
    for (std::size_t t = 0; t < wide.tables.size(); ++t) {
      const Table& a = wide.tables[t];
      const Table& b = narrow.tables[t];
      ASSERT_EQ(a.rows, b.rows) << a.name;
      ASSERT_GT(a.rows, 0u) << a.name;
      ASSERT_EQ(a.columns.size(), b.columns.size()) << a.name;
      for (std::size_t k = 0; k < a.columns.size(); ++k) {
        const Column& x = a.columns[k];
        const Column& y = b.columns[k];
        EXPECT_EQ(y.layout, x.type == ColumnType::integer || x.type == ColumnType::boolean ? Layout::narrow : Layout::wide)
            << a.name << "." << x.name;
        for (std::size_t i = 0; i < a.rows; ++i) {
          ASSERT_EQ(cell(x, i), cell(y, i)) << keys << " " << a.name << "." << x.name << " row " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ob::embed
