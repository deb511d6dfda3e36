// The exclusion rules' pieces that need no export: the reading of their
// options, the outlier test on response times and the names a dropped
// trial's reason is written with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/options.h"
#include "tables/rows.h"
#include "tables/rt_outliers.h"

namespace {

ob::CommandLine parse(std::vector<std::string> options) {
  std::vector<const char*> argv{"OBparser"};
  for (const std::string& o : options) argv.push_back(o.c_str());
  for (const char* a : {"evd.txt", "fxd.txt", "sk", "2"}) argv.push_back(a);
  return ob::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Each malformed value is refused, naming the option and what it was given.
TEST(RuleOptions, RefuseMalformedValuesNamingThem) {
  struct Case {
    std::vector<std::string> options;
    std::string named;  // must appear in the message
  };
  const Case cases[] = {
      {{"--exclude", "slow,nonsense"}, "'nonsense' is not a qc flag"},
      {{"--exclude", "ok"}, "'ok' is not a qc flag"},
      {{"--exclude", "slow,"}, "'' is not a qc flag"},
      {{"--fix-min", "-1"}, "--fix-min"},
      {{"--fix-max", "8e2"}, "'8e2'"},
      {{"--rt-max", "86400001"}, "--rt-max"},
      {{"--rt-outliers", "iqr:3"}, "'iqr:3'"},
      {{"--rt-outliers", "sd:0"}, "'sd:0'"},
      {{"--rt-outliers", "sd"}, "'sd'"},
      {{"--rt-outliers", "mad:nan"}, "'mad:nan'"},
      {{"--center-check", "100:"}, "'100:'"},
      {{"--center-check", "x"}, "'x'"},
      {{"--center", "960"}, "'960'"},
      {{"--center", "960,-1"}, "'960,-1'"},
      {{"--min-coverage", "1.5"}, "'1.5'"},
      {{"--min-coverage", "-0.1"}, "--min-coverage"},
      {{"--max-excluded", "inf"}, "'inf'"},
      {{"--fix-max", "80", "--fix-min", "81"}, "80 is below --fix-min 81"},
  };
  for (const Case& c : cases) {
    const ob::CommandLine line = parse(c.options);
    EXPECT_EQ(line.kind, ob::CommandLine::Kind::error) << c.options[0] << " " << c.options[1];
    EXPECT_NE(line.message.find(c.named), std::string::npos) << line.message;
  }
}

TEST(RuleOptions, ReadEveryRule) {
  const ob::CommandLine line =
      parse({"--fix-min", "80", "--fix-max=1200", "--rt-max", "3500", "--rt-outliers", "mad:2.5", "--center-check",
             "60:150", "--center", "960,540", "--min-coverage", "0.75", "--exclude", "rt_outlier,no_response,slow",
             "--max-excluded", "0.3"});
  ASSERT_EQ(line.kind, ob::CommandLine::Kind::run) << line.message;
  const ob::Rules& r = line.options.rules;
  EXPECT_EQ(r.fixMinMs, 80);
  EXPECT_EQ(r.fixMaxMs, 1200);
  EXPECT_EQ(r.rtMaxMs, 3500);
  ASSERT_TRUE(r.rtOutliers);
  EXPECT_EQ(r.rtOutliers->spread, ob::RtOutlierRule::Spread::mad);
  EXPECT_DOUBLE_EQ(r.rtOutliers->k, 2.5);
  ASSERT_TRUE(r.centerCheck);
  EXPECT_EQ(r.centerCheck->radiusPx, 60);
  EXPECT_EQ(r.centerCheck->minMs, 150);
  EXPECT_EQ(r.center, (std::pair<std::int64_t, std::int64_t>{960, 540}));
  EXPECT_DOUBLE_EQ(*r.minCoverage, 0.75);
  EXPECT_EQ(r.excludeFlags, ob::tables::kRtOutlier | ob::tables::kNoResponse | ob::tables::kSlow);
  EXPECT_DOUBLE_EQ(*r.maxExcluded, 0.3);
  // The centre check's time defaults to 100 ms.
  EXPECT_EQ(parse({"--center-check", "40"}).options.rules.centerCheck->minMs, 100);
}

TEST(ExcludeReason, NamesTheExcludingFlagsInColumnOrder) {
  using namespace ob::tables;
  struct Case {
    std::uint32_t qc, exclude;
    const char* reason;
  };
  const Case cases[] = {
      {0, kSlow, "n/a"},
      {kSlow | kLate, 0, "n/a"},
      {kSlow | kLate, kSlow, "slow"},
      {kLowCoverage | kNoResponse | kSlow, kLowCoverage | kNoResponse, "no_response;low_coverage"},
      {kNoCenterFixation, kNoCenterFixation | kRtOutlier, "no_center_fixation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(excludeReason(c.qc, c.exclude), c.reason);
    EXPECT_EQ(keptTrial(c.qc, c.exclude), std::string(c.reason) == "n/a");
  }
  // Every flag has a name, so none is dropped silently.
  std::uint32_t named = 0;
  for (const auto& q : kQcNames) named |= q.flag;
  EXPECT_EQ(named, (kLowCoverage << 1) - 1);
}

std::vector<bool> outliers(const std::vector<ob::tables::TimedPress>& presses, ob::RtOutlierRule::Spread spread,
                           double k) {
  return ob::tables::rtOutliers(presses, ob::RtOutlierRule{spread, k});
}

TEST(RtOutliers, FlagOnlyBeyondKDeviationsOfTheirKey) {
  using S = ob::RtOutlierRule::Spread;
  struct Case {
    const char* what;
    std::vector<ob::tables::TimedPress> presses;
    S spread;
    double k;
    std::vector<bool> flagged;
  };
  const Case cases[] = {
      // Mean 300, sample SD 100: a deviation of exactly K x SD is kept.
      {"sd at the bound", {{'s', 200}, {'s', 300}, {'s', 400}}, S::sd, 1.0, {false, false, false}},
      {"sd just inside", {{'s', 200}, {'s', 300}, {'s', 400}}, S::sd, 0.99, {true, false, true}},
      // Each key is its own group: 's' alone is never an outlier.
      {"keys apart", {{'s', 5000}, {'k', 200}, {'k', 300}, {'k', 400}}, S::sd, 0.99, {false, true, false, true}},
      {"one press", {{'s', 100}}, S::sd, 0.1, {false}},
      {"no spread", {{'s', 300}, {'s', 300}}, S::mad, 1, {false, false}},
      // Median 400, |deviations| 200 100 0 0 4600 -> MAD 100, scaled 148.26:
      // 200 lies 1.349 scaled MADs away (unscaled it would be 2).
      {"mad scaled", {{'s', 200}, {'s', 300}, {'s', 400}, {'s', 400}, {'s', 5000}}, S::mad, 1.3,
       {true, false, false, false, true}},
      {"mad scaled kept", {{'s', 200}, {'s', 300}, {'s', 400}, {'s', 400}, {'s', 5000}}, S::mad, 1.4,
       {false, false, false, false, true}},
      // Even count: the median is the mean of the middle two (250), MAD 50 x 1.4826.
      {"mad even", {{'s', 200}, {'s', 300}, {'s', 200}, {'s', 300}}, S::mad, 0.67, {true, true, true, true}},
      {"mad even kept", {{'s', 200}, {'s', 300}, {'s', 200}, {'s', 300}}, S::mad, 0.68, {false, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(outliers(c.presses, c.spread, c.k), c.flagged) << c.what;
}

}  // namespace
