// The report page of real runs against what the same run printed and wrote:
// the console's statistics verbatim, and per data-quality flag the trials
// of the trial table. The cases' inputs are the golden cases' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* dir;  // under tests/cases, with in/evd.txt and in/fxd.txt
  std::vector<std::string> args;
  const char* names;  // "<recording>__<subject>"
};

const Case kCases[] = {
    {"tables_example", {"--tables", "--report", "evd.txt", "fxd.txt", "skb", "10"}, "rec01__P01"},
    {"tables_flags",
     {"--tables", "--report", "--screen", "100x100", "--min-rt", "200", "evd.txt", "fxd.txt", "skb", "2"},
     "Rec01__S01"},
    {"no_presses_even", {"--tables", "--report", "evd.txt", "fxd.txt", "skb", "10"}, nullptr},
    // A key at two positions, presses before the first slide, and an export
    // the scoring reads a second time: the page shows what the console printed.
    {"keys_repeated", {"--tables", "--report", "evd.txt", "fxd.txt", "skbk", "10"}, nullptr},
    {"press_before_first_slide", {"--tables", "--report", "evd.txt", "fxd.txt", "skb", "10"}, nullptr},
    {"other_event_after_many_presses", {"--tables", "--report", "evd.txt", "fxd.txt", "skb", "10"}, nullptr},
};

// The console's statistics: from "Experiment statistics:" to the next separator.
std::string statistics(const std::string& out) {
  const auto from = out.find("Experiment statistics:\n");
  const auto to = out.find("_____", from);
  return from == std::string::npos ? "" : out.substr(from, to - from);
}

std::string unescape(std::string s) {
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (auto at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1)) s.replace(at, entity.size(), c);
  }
  return s;
}

// Per qc flag, the trials of the trial table that carry it.
std::map<std::string, int> flagCounts(const std::string& tsv) {
  std::map<std::string, int> counts;
  std::istringstream lines(tsv);
  std::string line;
  std::getline(lines, line);  // the header: qc is the last column
  while (std::getline(lines, line)) {
    std::stringstream qc(line.substr(line.rfind('\t') + 1));
    for (std::string flag; std::getline(qc, flag, ';');) ++counts[flag];
  }
  return counts;
}

std::size_t rows(const std::string& tsv) {
  std::size_t n = 0;
  for (char c : tsv) n += c == '\n';
  return n - 1;
}

class ReportRun : public testing::TestWithParam<Case> {};

TEST_P(ReportRun, PageAgreesWithTheConsoleAndTheTables) {
  const Case& c = GetParam();
  obtest::ScratchDir scratch("obparser-report");
  fs::copy(fs::path(OBPARSER_CASES) / c.dir / "in", scratch.path(), fs::copy_options::recursive);
  const obtest::RunResult run = obtest::runBinary(OBPARSER_BINARY, scratch.path(), c.args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string names = c.names ? c.names : "";
  if (names.empty()) {
    for (const auto& e : fs::directory_iterator(scratch.path())) {
      const std::string f = e.path().filename().string();
      if (f.rfind("REPORT__", 0) == 0) names = f.substr(8, f.size() - 8 - 5);
    }
  }
  const std::string page = obtest::readBytes(scratch.path() / ("REPORT__" + names + ".html"));
  const std::string trials = obtest::readBytes(scratch.path() / ("TRIALS__" + names + ".tsv"));
  const std::string fixations = obtest::readBytes(scratch.path() / ("FIXATIONS__" + names + ".tsv"));

  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("<pre id=\"console\">([^<]*)</pre>")));
  EXPECT_EQ(unescape(m[1].str()), statistics(run.out));

  ASSERT_TRUE(std::regex_search(page, m, std::regex("id=\"trials\">(\\d+)<")));
  EXPECT_EQ(std::stoul(m[1].str()), rows(trials));
  ASSERT_TRUE(std::regex_search(page, m, std::regex("id=\"fixations\">(\\d+)<")));
  EXPECT_EQ(std::stoul(m[1].str()), rows(fixations));

  const auto expected = flagCounts(trials);
  for (const char* flag : {"no_response", "multiple_responses", "unknown_key", "late", "anticipatory", "no_fixation",
                           "offscreen", "no_cross"}) {
    ASSERT_TRUE(std::regex_search(page, m, std::regex(std::string("id=\"flag-") + flag + "\">(\\d+)<"))) << flag;
    const auto it = expected.find(flag);
    EXPECT_EQ(std::stoi(m[1].str()), it == expected.end() ? 0 : it->second) << flag;
  }
}

// The screen: --screen, else the export header's "Screen: 1280x1024" line,
// else the fixations' extent; and the stimuli's placement, said beside
// every plot drawn over one. The example's stimuli are 640 x 512.
TEST(ReportScreen, FromTheOptionElseTheHeaderAndThePlacementSaid) {
  const fs::path examples = fs::path(OBPARSER_CASES) / ".." / ".." / "examples";
  struct Run {
    std::vector<std::string> options;
    std::string area;
    std::string placement;
    std::string size;  // the stimuli's background-size
  };
  const std::string stretch = "stimulus stretched over the whole plotting area (--stimulus-placement stretch)";
  const std::string centre = "stimulus at its own size, centred (--stimulus-placement center)";
  for (const Run& r : {Run{{}, "1280 × 1024 px (from the event export&#39;s Screen header line)", stretch, ""},
                       Run{{"--screen", "2560x2048"}, "2560 × 2048 px (given with --screen)", stretch, ""},
                       Run{{"--stimulus-placement", "center"}, "1280 × 1024 px (from the event", centre,
                           "background-size:50.000% 50.000%;background-position:center"},
                       Run{{"--stimulus-placement", "center", "--screen", "2560x2048"}, "2560 × 2048 px", centre,
                           "background-size:25.000% 25.000%;background-position:center"}}) {
    obtest::ScratchDir scratch("obparser-report");
    std::vector<std::string> args{"--report", "--stimuli", (examples / "stimuli").string()};
    args.insert(args.end(), r.options.begin(), r.options.end());
    for (const char* f : {"exampleEVD.txt", "exampleFXD.txt"}) args.push_back((examples / f).string());
    args.insert(args.end(), {"skb", "10"});
    const obtest::RunResult run = obtest::runBinary(OBPARSER_BINARY, scratch.path(), args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string page = obtest::readBytes(scratch.path() / "REPORT__rec01__P01.html");
    EXPECT_NE(page.find("plotting area</th><td>" + r.area), std::string::npos) << r.area;
    // Every scanpath and heatmap of the example is drawn over a stimulus.
    std::size_t said = 0;
    for (auto at = page.find("<p class=\"note place\">" + r.placement + "</p>"); at != std::string::npos;
         at = page.find("<p class=\"note place\">", at + 1)) {
      ++said;
    }
    std::size_t figures = 0;
    for (auto at = page.find("<figure>"); at != std::string::npos; at = page.find("<figure>", at + 1)) ++figures;
    EXPECT_EQ(said, figures) << r.placement;
    EXPECT_GT(figures, 0u);
    if (r.size.empty()) {
      EXPECT_EQ(page.find("background-position:center"), std::string::npos);
    } else {
      EXPECT_NE(page.find(r.size), std::string::npos) << r.size;
    }
  }
}

// The page lists every warning the run gave on standard error, those about
// the arguments as well as the data's, each once.
TEST(ReportWarnings, ThePageListsWhatStandardErrorSaid) {
  struct Run {
    const char* dir;
    const char* keys;
    const char* viewTime;
  };
  for (const Run& r : {Run{"tables_example", "skb", "10"}, Run{"keys_repeated", "skbk", "10"},
                       Run{"warn_fixations_backwards", "skb", "10"}, Run{"keys_swapped_with_viewtime", "10", "skb"},
                       Run{"viewtime_trailing_letters", "skb", "12abc"},
                       Run{"press_before_first_slide", "skbk", "3x"}}) {
    obtest::ScratchDir scratch("obparser-report");
    fs::copy(fs::path(OBPARSER_CASES) / r.dir / "in", scratch.path(), fs::copy_options::recursive);
    const obtest::RunResult run =
        obtest::runBinary(OBPARSER_BINARY, scratch.path(), {"--report", "evd.txt", "fxd.txt", r.keys, r.viewTime});
    ASSERT_EQ(run.status, 0) << r.dir << run.err;
    std::vector<std::string> said;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
      if (line.rfind("Warning: ", 0) == 0) said.push_back(line);
    }
    std::string page;
    for (const auto& e : fs::directory_iterator(scratch.path())) {
      if (e.path().filename().string().rfind("REPORT__", 0) == 0) page = obtest::readBytes(e.path());
    }
    std::vector<std::string> listed;
    const std::regex item("<li class=\"warn\">([^<]*)</li>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), item); it != std::sregex_iterator(); ++it) {
      listed.push_back(unescape((*it)[1].str()));
    }
    std::sort(said.begin(), said.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, said) << r.dir;
    EXPECT_EQ(page.find("<p>No warnings.</p>") != std::string::npos, said.empty()) << r.dir;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.dir); });

}  // namespace
