// Every fixation line reaches the tables and the report alike on every
// path: runs of plain lines read in bulk (their numbers worked out in the
// run, or ahead by the reading thread once it has taken over), lines that
// break a run read one by one, over many read chunks. A generated recording sprinkled with
// lines that are valid but not plain is run on the plain reference path,
// on the fast paths and on each kernel; every file written, the console
// and standard error must be the plain run's, and the summaries the same
// as a run without options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reader/kernels/fixation_run.h"
#include "run_binary.h"

namespace {

namespace fs = std::filesystem;

std::string line(const char* format, long a, long b, long c, long d, long e) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, a, b, c, d, e);
  return buf;
}

// Test images every 5 s, each followed by a cross 4 s in; most answered
// once, some twice, some not at all.
std::string eventExport(int images) {
  std::string s =
      "Orbelis Event Data Export\nExported by a test\nDate: -\nStudy: -\nDescription: -\nSubject: S01\n"
      "Recording: Rec01\nScreen: 1280x1024\nEvents: ShowSlide Keyboard\nTime unit: ms\nColumns: -\nNote: -\n"
      "----------\n\n";
  for (int i = 0; i < images; ++i) {
    const long t = 10000 + 5000L * i;
    s += line("%ld\tShowSlide\t%ld\t0\t0\tSlide\timg_%ld.jpg\n", t, 2L * i + 1, i % 37, 0, 0);
    if (i % 11 != 3) s += line("%ld\tKeyboard\t83\t0\t0\t%c\n", t + 400 + 13 * (i % 200), "skb"[i % 3], 0, 0, 0);
    if (i % 17 == 5) s += line("%ld\tKeyboard\t75\t0\t0\tk\n", t + 3700, 0, 0, 0, 0);
    s += line("%ld\tShowSlide\t%ld\t0\t0\tSlide\tcross.jpg\n", t + 4000, 2L * i + 2, 0, 0, 0);
  }
  return s;
}

// A fixation every 150 ms from before the first image to after the last,
// every 23rd line written in one of the forms a run does not take (or takes
// by its slower check), and once a time stamp that goes backwards.
std::string fixationExport(int images) {
  std::string s =
      "Orbelis Fixation Data Export\nExported by a test\nDate: -\nStudy: -\nDescription: -\nSubject: S01\n"
      "Recording: Rec01\nScreen: 1280x1024\nFilter: -\nMinimum duration: -\nTime unit: ms\nCoordinates: -\n"
      "Note: -\nFixations: -\n-\n-\n-\n-\n-\nColumns: FixNo Time Duration X Y\n----------\n";
  const char* const odd[] = {
      "%ld\t%ld\t0%ld\t%ld\t%ld\n",                              // a leading zero
      "%ld\t%ld\t%ld\t-%ld\t%ld\n",                              // off the screen to the left
      "%ld\t%ld\t%ld\t%ld\t-0%ld\n",                             // "-0..."
      "%ld\t%ld\t%ld\t+%ld\t%ld\n",                              // a plus sign
      "%ld  %ld\t\t%ld \t%ld\t%ld\n",                            // several blanks and tabs
      "%ld\t%ld\t%ld\t%ld\t%ld\r\n",                             // a carriage return
      "%ld\t%ld\t%ld\t%ld\t%ld   \n\n",                          // trailing blanks, an empty line
      "00000000000000000000000000000000000000000000%ld\t%ld\t%ld\t%ld\t%ld\n",  // longer than 64 bytes
      "%ld\t%ld\t%ld\t%ld\t99999%ld\n",                          // far off the screen
  };
  const long end = 10000 + 5000L * images + 2000;
  long n = 0;
  for (long t = 9000; t < end; t += 150) {
    ++n;
    const long time = n == 5000 ? t - 700 : t;
    const long dur = 60 + (n * 37) % 400;
    const long x = (n * 97) % 1400;
    const long y = (n * 53) % 1100;
    const char* format = n % 23 == 0 ? odd[(n / 23) % std::size(odd)] : "%ld\t%ld\t%ld\t%ld\t%ld\n";
    s += line(format, n, time, dur, x, y);
  }
  return s;
}

struct Outcome {
  obtest::RunResult result;
  std::map<std::string, std::string> files;
};

Outcome runIn(const fs::path& dir, const std::vector<std::string>& args, bool plain, const char* kernel) {
  fs::create_directories(dir);
  obtest::RunOptions options;
  options.plain = plain;
  options.kernel = kernel;
  Outcome r{obtest::runBinary(OBPARSER_BINARY, dir, args, options), {}};
  for (const auto& e : fs::directory_iterator(dir)) r.files[e.path().filename().string()] = obtest::readBytes(e.path());
  return r;
}

TEST(EveryLine, TablesAndReportAgreeOnEveryPath) {
  obtest::ScratchDir scratch("obparser-every-line");
  // About 100,000 fixation lines, 2.7 MB: past the first megabyte, where
  // the reading thread takes over and works the numbers out ahead.
  const int images = 3000;
  obtest::writeBytes(scratch.path() / "evd.txt", eventExport(images));
  obtest::writeBytes(scratch.path() / "fxd.txt", fixationExport(images));
  const std::string evd = (scratch.path() / "evd.txt").string();
  const std::string fxd = (scratch.path() / "fxd.txt").string();
  const std::vector<std::string> args = {"--tables", "--report", "--screen", "1280x1024", evd, fxd, "skb", "3"};

  const Outcome plain = runIn(scratch.path() / "plain", args, true, nullptr);
  ASSERT_EQ(plain.result.status, 0) << plain.result.out << plain.result.err;
  ASSERT_EQ(plain.files.count("FIXATIONS__Rec01__S01.tsv"), 1u);
  // The generated lines and the odd ones all made rows: one per fixation line.
  const std::string& table = plain.files.at("FIXATIONS__Rec01__S01.tsv");
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + (10000 + 5000L * images + 2000 - 9000 + 149) / 150);
  EXPECT_NE(plain.result.err.find("is earlier than the one before it"), std::string::npos) << plain.result.err;

  std::vector<std::pair<std::string, const char*>> ways = {{"fast", nullptr}};
  for (const ob::fixrun::Kernel& k : ob::fixrun::kernels()) ways.emplace_back(k.name, k.name);
  for (const auto& [name, kernel] : ways) {
    SCOPED_TRACE(name);
    const Outcome fast = runIn(scratch.path() / name, args, false, kernel);
    EXPECT_EQ(fast.result.status, plain.result.status);
    EXPECT_EQ(fast.result.out, plain.result.out);
    EXPECT_EQ(fast.result.err, plain.result.err);
    ASSERT_EQ(fast.files.size(), plain.files.size());
    for (const auto& [file, bytes] : plain.files) {
      const auto it = fast.files.find(file);
      ASSERT_NE(it, fast.files.end()) << file;
      EXPECT_TRUE(it->second == bytes) << file << " differs from the plain run's";
    }
  }

  // Sinks that want every line leave the summaries as a run without them writes them.
  const Outcome classic = runIn(scratch.path() / "classic", {evd, fxd, "skb", "3"}, false, nullptr);
  ASSERT_EQ(classic.result.status, 0);
  for (const char* summary : {"EVD__Rec01__S01.txt", "FXD__Rec01__S01.txt"}) {
    ASSERT_EQ(classic.files.count(summary), 1u) << summary;
    EXPECT_TRUE(classic.files.at(summary) == plain.files.at(summary)) << summary;
  }
}

}  // namespace
