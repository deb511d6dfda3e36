// The report's table of the areas of interest: the median's ranks, a
// recording worked out by hand (hostile names, an area never fixated, a
// trial without fixations, an even count of first fixations), the page
// against the AOI table of generated recordings with trial overrides, and a
// study of two recordings pooled, unsharded and merged from shards.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "aoi/figures.h"

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::writeBytes;
using Rows = std::vector<std::vector<std::string>>;

// --- The median --------------------------------------------------------------

TEST(AreaFigure, MedianTakesTheMiddleRanksAcrossRepeatedValues) {
  const struct {
    std::vector<std::pair<std::int64_t, std::int64_t>> ttff;
    std::optional<double> median;
  } cases[] = {
      {{}, std::nullopt},
      {{{7, 1}}, 7.0},
      {{{5, 1}, {9, 1}, {12, 1}}, 9.0},
      {{{100, 1}, {301, 1}}, 200.5},       // an even count: the two middle values' mean
      {{{5, 2}, {9, 2}}, 7.0},             // the middle ranks in two values
      {{{5, 3}, {9, 1}}, 5.0},             // both middle ranks in one value
      {{{5, 1}, {9, 2}, {20, 1}}, 9.0},
      {{{-4, 1}, {3, 1}}, -0.5},
  };
  for (const auto& c : cases) {
    ob::aoi::AreaFigure f;
    f.ttff = c.ttff;
    EXPECT_EQ(f.medianTtff(), c.median) << "over " << c.ttff.size() << " values";
  }
}

// Pooling merges the times to first fixation value by value.
TEST(AreaFigure, PoolAddsCountsAndMergesTheTimes) {
  ob::aoi::AreaFigure a, b;
  a.trials = 3, a.shareTrials = 2, a.shareSum = 0.75, a.ttff = {{50, 1}, {300, 2}};
  b.trials = 2, b.shareTrials = 2, b.shareSum = 1.25, b.ttff = {{20, 1}, {300, 1}, {400, 1}};
  a.pool(b);
  EXPECT_EQ(a.recordings, 2);
  EXPECT_EQ(a.trials, 5);
  EXPECT_EQ(a.meanShare(), 0.5);
  EXPECT_EQ(a.ttff, (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 1}, {50, 1}, {300, 3}, {400, 1}}));
  EXPECT_EQ(a.medianTtff(), 300.0);
}

// --- Runs ----------------------------------------------------------------------

std::string header(int lines, const std::string& kind, const std::string& recording) {
  std::string s = "Orbelis " + kind + " export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject\tS01\nRecording\t" + recording + "\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

std::string unescape(std::string s) {
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (auto at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1)) s.replace(at, entity.size(), c);
  }
  return s;
}

// The cells of the page's areas table, row by row, as text.
Rows areaRows(const std::string& page) {
  const auto from = page.find("<table id=\"areas\">");
  if (from == std::string::npos) return {};
  const std::string table = page.substr(from, page.find("</table>", from) - from);
  Rows rows;
  const std::regex row("<tr>(.*?)</tr>"), cell("<td[^>]*>(.*?)</td>"), tag("<[^>]*>");
  for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string inner = (*r)[1];
    std::vector<std::string> cells;
    for (auto c = std::sregex_iterator(inner.begin(), inner.end(), cell); c != std::sregex_iterator(); ++c) {
      cells.push_back(unescape(std::regex_replace(std::string((*c)[1]), tag, "")));
    }
    if (!cells.empty()) rows.push_back(cells);  // the header row has <th> cells only
  }
  return rows;
}

// Image z<&>.jpg in trials 1, 3 and 4, a.jpg in trial 2; areas a (fixated)
// and b (never), both named with markup.
//   trial 1: 200 ms in a at 100 ms, 300 ms elsewhere: share 0.4
//   trial 2: 100 ms in a at 500 ms: share 1
//   trial 3: a fixation during the cross only: no share
//   trial 4: 200 ms elsewhere, then 100 ms in a at 301 ms: share 1/3
const std::string kImage = "z<&>.jpg";
const std::string kAreas =
    "image\taoi\tshape\tx\ty\twidth\theight\tpoints\n"
    "*\t<a>&\"x\"\trect\t0\t0\t100\t100\t\n"
    "*\tb'</td>\trect\t500\t500\t100\t100\t\n";

void writeHandCase(const fs::path& dir, const std::string& prefix, const std::string& recording) {
  writeBytes(dir / (prefix + "EVD.txt"), header(14, "event", recording) +
                                             "1000\tShowSlide\t1\t0\t0\tSlide\t" + kImage + "\n"
                                             "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n"
                                             "4000\tShowSlide\t3\t0\t0\tSlide\ta.jpg\n"
                                             "6000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n"
                                             "7000\tShowSlide\t5\t0\t0\tSlide\t" + kImage + "\n"
                                             "9000\tShowSlide\t6\t0\t0\tSlide\tcross.jpg\n"
                                             "10000\tShowSlide\t7\t0\t0\tSlide\t" + kImage + "\n"
                                             "12000\tShowSlide\t8\t0\t0\tSlide\tcross.jpg\n");
  writeBytes(dir / (prefix + "FXD.txt"), header(21, "fixation", recording) +
                                             "1\t1100\t200\t50\t50\n"
                                             "2\t1400\t300\t300\t300\n"
                                             "3\t4500\t100\t50\t50\n"
                                             "4\t9100\t200\t50\t50\n"
                                             "5\t10050\t200\t300\t300\n"
                                             "6\t10301\t100\t10\t10\n");
}

// image, area, trials, with fixations, area fixated, mean dwell share, median TTFF
const Rows kHandRows = {
    {kImage, "<a>&\"x\"", "3", "2", "2 (66.7 %)", "0.367", "200.5"},
    {kImage, "b'</td>", "3", "2", "0 (0.0 %)", "0.000", "n/a"},
    {"a.jpg", "<a>&\"x\"", "1", "1", "1 (100.0 %)", "1.000", "500.0"},
    {"a.jpg", "b'</td>", "1", "1", "0 (0.0 %)", "0.000", "n/a"},
};

TEST(AreaFiguresOnThePage, WorkedOutByHand) {
  const struct {
    std::vector<std::string> options;
    bool table;
  } cases[] = {
      {{"--report", "--aoi", "areas.tsv"}, true},
      {{"--report", "--tables", "--aoi", "areas.tsv", "--aoi-bins", "500"}, true},
      {{"--report"}, false},
  };
  for (const obtest::Way& way : obtest::kBothWays) {
    for (const auto& c : cases) {
      obtest::ScratchDir scratch("aoi_report_test");
      const fs::path& dir = scratch.path();
      writeHandCase(dir, "", "Rec01");
      writeBytes(dir / "areas.tsv", kAreas);
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"EVD.txt", "FXD.txt", "skb", "10"});
      obtest::RunOptions options;
      options.plain = way.plain;
      const obtest::RunResult r = obtest::runBinary(OBPARSER_BINARY, dir, args, options);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string page = readBytes(dir / "REPORT__Rec01__S01.html");
      const std::string what = c.options.back() + (way.plain ? " (plain)" : "");
      if (!c.table) {
        EXPECT_EQ(page.find("Areas of interest"), std::string::npos) << what;
        continue;
      }
      EXPECT_EQ(areaRows(page), kHandRows) << what;
      // Names with markup never reach the page as markup.
      EXPECT_EQ(page.find("<a>&"), std::string::npos) << what;
      EXPECT_EQ(page.find("b'</td>"), std::string::npos) << what;
      EXPECT_NE(page.find("left out of the mean"), std::string::npos) << what << ": the n/a shares are said to be left out";
    }
  }
}

// --- Against the AOI table --------------------------------------------------

using Table = obtest::TsvRows;
using obtest::readTsv;

std::string rounded(double v, int decimals) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr);
}

// A recording of three images in random order, some trials without any
// fixation on the image, trial 2 with areas of its own (one named as an
// image's area), fixations all over the screen.
void generate(const fs::path& dir, unsigned seed) {
  std::mt19937 random(seed);
  std::string evd = header(14, "event", "Rec01"), fxd = header(21, "fixation", "Rec01");
  std::uniform_int_distribution<int> shown(800, 2500), gap(0, 300), dur(1, 400), pos(0, 999), image(1, 3), none(0, 5);
  std::int64_t t = 500, fix = 0;
  for (int i = 0; i < 40; ++i) {
    const std::int64_t onset = t, cross = onset + shown(random);
    evd += std::to_string(onset) + "\tShowSlide\t0\t0\t0\tS\timg" + std::to_string(image(random)) + ".jpg\n";
    evd += std::to_string(cross) + "\tShowSlide\t0\t0\t0\tS\tcross.jpg\n";
    const bool empty = none(random) == 0;
    for (std::int64_t f = empty ? cross + 10 : onset + gap(random); f < cross + 500; f += gap(random) + 50) {
      fxd += std::to_string(++fix) + "\t" + std::to_string(f) + "\t" + std::to_string(dur(random)) + "\t" +
             std::to_string(pos(random)) + "\t" + std::to_string(pos(random)) + "\n";
    }
    t = cross + 600;
  }
  writeBytes(dir / "EVD.txt", evd);
  writeBytes(dir / "FXD.txt", fxd);
  writeBytes(dir / "areas.tsv",
             "image\taoi\tshape\tx\ty\twidth\theight\tpoints\ttrial\n"
             "*\tleft\trect\t0\t0\t400\t1000\t\t\n"
             "img1.jpg\tface\tellipse\t200\t200\t500\t400\t\t\n"
             "img2.jpg\tcorner\trect\t900\t900\t100\t100\t\t\n"
             "*\tright\trect\t600\t0\t400\t1000\t\t2\n"
             "*\tleft\trect\t0\t0\t100\t100\t\t2\n");
}

TEST(AreaFiguresOnThePage, AgreeWithTheAoiTable) {
  for (const unsigned seed : {5u, 6u, 7u}) {
    for (const bool first : {false, true}) {
      obtest::ScratchDir scratch("aoi_report_test");
      const fs::path& dir = scratch.path();
      generate(dir, seed);
      const obtest::RunResult r = obtest::runBinary(
          OBPARSER_BINARY, dir,
          {"--report", "--aoi", "areas.tsv", "--aoi-overlap", first ? "first" : "all", "EVD.txt", "FXD.txt", "skb", "10"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Per image and area in the order met: the table's shares summed in
      // trial order, its times to first fixation.
      struct Expected {
        std::int64_t trials = 0, shares = 0;
        double sum = 0;
        std::vector<std::int64_t> ttff;
      };
      std::vector<std::pair<std::string, std::string>> order;
      std::map<std::pair<std::string, std::string>, Expected> expected;
      for (const auto& row : readTsv(readBytes(dir / "AOI__Rec01__S01.tsv"))) {
        const std::pair key{row.at("image"), row.at("aoi")};
        if (!expected.contains(key)) order.push_back(key);
        Expected& e = expected[key];
        ++e.trials;
        if (row.at("dwell_share") != "n/a") {
          ++e.shares;
          e.sum += std::strtod(row.at("dwell_share").c_str(), nullptr);
        }
        if (row.at("ttff_ms") != "n/a") e.ttff.push_back(std::stoll(row.at("ttff_ms")));
      }
      // The page lists images in the order first shown, each image's areas together.
      std::map<std::string, std::size_t> shown;
      for (const auto& key : order) shown.try_emplace(key.first, shown.size());
      std::stable_sort(order.begin(), order.end(),
                       [&](const auto& a, const auto& b) { return shown.at(a.first) < shown.at(b.first); });
      Rows want;
      for (const auto& key : order) {
        Expected& e = expected[key];
        std::sort(e.ttff.begin(), e.ttff.end());
        const std::size_t n = e.ttff.size();
        const std::string median =
            n == 0 ? "n/a" : rounded((static_cast<double>(e.ttff[(n - 1) / 2]) + static_cast<double>(e.ttff[n / 2])) / 2, 1);
        const std::string fixated =
            std::to_string(n) + " (" + rounded(100.0 * static_cast<double>(n) / static_cast<double>(e.trials), 1) + " %)";
        want.push_back({key.first, key.second, std::to_string(e.trials), std::to_string(e.shares), fixated,
                        e.shares == 0 ? "n/a" : rounded(e.sum / static_cast<double>(e.shares), 3), median});
      }
      const std::string where = "seed " + std::to_string(seed) + (first ? " first" : " all");
      EXPECT_EQ(areaRows(readBytes(dir / "REPORT__Rec01__S01.html")), want) << where;
      EXPECT_GE(want.size(), 6u) << where << ": every image and the trial's own areas";
    }
  }
}

// --- A study ---------------------------------------------------------------

// The hand-worked recording and a second one (Rec02: z<&>.jpg once, 50 ms
// in a at 50 ms: share 1), pooled per trial.
//   z<&>.jpg / a: shares 0.4, 1/3, 1 -> 0.578; first fixations 100, 301, 50 -> 100
const Rows kPooledRows = {
    {kImage, "<a>&\"x\"", "2", "4", "3", "3 (75.0 %)", "0.578", "100.0"},
    {kImage, "b'</td>", "2", "4", "3", "0 (0.0 %)", "0.000", "n/a"},
    {"a.jpg", "<a>&\"x\"", "1", "1", "1", "1 (100.0 %)", "1.000", "500.0"},
    {"a.jpg", "b'</td>", "1", "1", "1", "0 (0.0 %)", "0.000", "n/a"},
};

TEST(AreaFiguresOnTheStudyPage, PoolTheTrialsOfTwoRecordings) {
  obtest::ScratchDir scratch("aoi_report_test");
  const fs::path& dir = scratch.path();
  fs::create_directory(dir / "study");
  writeHandCase(dir / "study", "one", "Rec01");
  writeBytes(dir / "study" / "twoEVD.txt", header(14, "event", "Rec02") +
                                               "1000\tShowSlide\t1\t0\t0\tSlide\t" + kImage + "\n"
                                               "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n");
  writeBytes(dir / "study" / "twoFXD.txt", header(21, "fixation", "Rec02") + "1\t1050\t50\t20\t20\n");
  writeBytes(dir / "areas.tsv", kAreas);
  const auto study = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = {"study", "--quiet", "--report", "--aoi", "areas.tsv"};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"study", "skb", "10"});
    const obtest::RunResult r = obtest::runBinary(OBPARSER_BINARY, dir, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  };
  study({"--out", "whole"});
  EXPECT_EQ(areaRows(readBytes(dir / "whole" / "study_report.html")), kPooledRows);
  // Each shard keeps its recordings' figures for the merge's page.
  study({"--out", "sharded", "--shard", "1/2"});
  study({"--out", "sharded", "--shard", "2/2"});
  const obtest::RunResult merged = obtest::runBinary(OBPARSER_BINARY, dir, {"study", "--merge", "sharded", "--report"});
  ASSERT_EQ(merged.status, 0) << merged.out << merged.err;
  EXPECT_EQ(areaRows(readBytes(dir / "sharded" / "study_report.html")), kPooledRows);
  // Each recording's own page: Rec02 alone.
  EXPECT_EQ(areaRows(readBytes(dir / "whole" / "REPORT__Rec02__S01.html")),
            (Rows{{kImage, "<a>&\"x\"", "1", "1", "1 (100.0 %)", "1.000", "50.0"},
                  {kImage, "b'</td>", "1", "1", "0 (0.0 %)", "0.000", "n/a"}}));
}

}  // namespace
