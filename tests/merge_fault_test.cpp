// The merge of a study's shards against broken, partial and foreign sets:
// each must end with its message, exit status 1 and the folder exactly as
// before (nothing written, nothing moved); and a complete set must give the
// unsharded run's bytes, also for names of any bytes and for a shard whose
// every recording failed.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::writeBytes;

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
  return s.replace(at, from.size(), to);
}

// The example exports under another recording name.
std::string example(const std::string& kind, const std::string& recording) {
  return replaced(readBytes(fs::path(OBPARSER_CASES) / "../../examples" / ("example" + kind + ".txt")), "Recording: rec01",
                  "Recording: " + recording);
}

// Every file under dir (shards/ included), by relative path.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readBytes(e.path());
  }
  return files;
}

// recordings.tsv without its `ms` column (a wall time), found by its name in the header.
std::string timeless(const std::string& tsv) {
  std::string out;
  std::size_t msColumn = std::string::npos;
  for (std::size_t from = 0; from < tsv.size();) {
    std::size_t end = tsv.find('\n', from);
    if (end == std::string::npos) end = tsv.size();
    std::vector<std::string> cells;
    for (std::size_t at = from;;) {
      const std::size_t tab = tsv.find('\t', at);
      if (tab == std::string::npos || tab > end) {
        cells.push_back(tsv.substr(at, end - at));
        break;
      }
      cells.push_back(tsv.substr(at, tab - at));
      at = tab + 1;
    }
    if (from == 0) {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == "ms") msColumn = i;
      }
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i == msColumn) continue;
      out += cells[i];
      out += i + 1 < cells.size() ? '\t' : '\n';
    }
    if (msColumn + 1 == cells.size()) out.back() = '\n';
    from = end + 1;
  }
  return out;
}

class Study {
 public:
  // `pairs` pairs named rec1.. in folder exports; pair `broken` (from 1) fails.
  explicit Study(int pairs, int broken = 0, const std::string& prefix = "p") {
    fs::create_directory(exports());
    for (int i = 1; i <= pairs; ++i) addPair(prefix + std::to_string(i), "rec" + std::to_string(i), i == broken);
  }
  fs::path exports() const { return dir_.path() / "exports"; }
  fs::path out() const { return dir_.path() / "out"; }
  fs::path path() const { return dir_.path(); }
  void addPair(const std::string& name, const std::string& recording, bool broken = false) const {
    std::string evd = example("EVD", recording);
    if (broken) evd = replaced(evd, "3500\tKeyboard", "35x0\tKeyboard");
    writeBytes(exports() / (name + "EVD.txt"), evd);
    writeBytes(exports() / (name + "FXD.txt"), example("FXD", recording));
  }
  obtest::RunResult run(const fs::path& cwd, std::vector<std::string> args) const {
    args.insert(args.begin(), "study");
    obtest::RunOptions o;
    o.alarmSeconds = 120;
    return obtest::runBinary(OBPARSER_BINARY, cwd, args, o);
  }
  // Shard k of n into out(), with extra study options; its exit status.
  int shard(int k, int n, const std::vector<std::string>& options = {}, const std::string& keys = "skb") const {
    std::vector<std::string> args{"--quiet", "--shard", std::to_string(k) + "/" + std::to_string(n), "--out", out().string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {exports().string(), keys, "10"});
    return run(path(), args).status;
  }
  obtest::RunResult merge(const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args{"--merge", out().string()};
    args.insert(args.end(), options.begin(), options.end());
    return run(path(), args);
  }

 private:
  obtest::ScratchDir dir_{"obparser-merge"};
};

struct Broken {
  std::string name;
  std::function<void(const Study&)> make;  // turns a complete 2-shard set into the broken one
  std::string message;                     // after "OBparser study --merge: ", before "; nothing written\n"
};

void edit(const fs::path& file, const std::function<std::string(std::string)>& change) {
  writeBytes(file, change(readBytes(file)));
}

std::vector<Broken> brokenSets() {
  const auto json = [](int k) { return "study.shard-" + std::to_string(k) + "-of-2.json"; };
  const auto set = [](const std::string& text) { return [text](std::string) { return text; }; };
  return {
      {"ShardMissing", [=](const Study& s) { fs::remove(s.out() / json(2)); },
       "incomplete set of 2 shards: shard 2 missing (no study.shard-K-of-2.json)"},
      {"DescriptionEmpty", [=](const Study& s) { edit(s.out() / json(1), set("")); },
       "the shard description '" + json(1) + "' is malformed: it is not complete JSON"},
      {"DescriptionCut", [=](const Study& s) { edit(s.out() / json(2), [](std::string t) { return t.substr(0, t.size() / 2); }); },
       "the shard description '" + json(2) + "' is malformed: it is not complete JSON"},
      {"DescriptionPairsText", [=](const Study& s) { edit(s.out() / json(1), set("{\"pairs\":\"x\"}")); },
       "the shard description '" + json(1) + "' is malformed: its 'shard' and 'shards' are not 1 and 2 as its name says"},
      {"DescriptionList", [=](const Study& s) { edit(s.out() / json(1), set("[1,2]")); },
       "the shard description '" + json(1) + "' is malformed: it is not a JSON object"},
      {"DescriptionRowsText", [=](const Study& s) { edit(s.out() / json(2), [](std::string t) { return replaced(t, "\"rows\": [", "\"rows\": \"x\", \"list\": ["); }); },
       "the shard description '" + json(2) + "' is malformed: its 'rows' is not a list"},
      {"DescriptionCountNegative", [=](const Study& s) { edit(s.out() / json(2), [](std::string t) { return replaced(t, "\"fixations\": ", "\"fixations\": -"); }); },
       "the shard description '" + json(2) + "' is malformed: a row's 'trials' or 'fixations' or 'aoi' or 'aoi_bins' is not a count"},
      {"DescriptionBadEscape", [=](const Study& s) { edit(s.out() / json(2), [](std::string t) { return replaced(t, "/exports/", "/exports%G/"); }); },
       "the shard description '" + json(2) + "' is malformed: a row's 'evd' is not an encoded path"},
      {"RecordingsTableEmpty", [](const Study& s) { writeBytes(s.out() / "recordings.shard-2-of-2.tsv", ""); },
       "the shard file 'recordings.shard-2-of-2.tsv' is missing or empty"},
      {"RecordingsTableCut", [](const Study& s) { edit(s.out() / "recordings.shard-1-of-2.tsv", [](std::string t) { return t.substr(0, t.size() - 3); }); },
       "the shard file 'recordings.shard-1-of-2.tsv' ends early (cut, or of another run)"},
      {"TrialsTableMissing", [](const Study& s) { fs::remove(s.out() / "trials.shard-2-of-2.tsv"); },
       "the shard file 'trials.shard-2-of-2.tsv' is missing or empty"},
      {"FixationsTableExtraRow", [](const Study& s) { edit(s.out() / "fixations.shard-1-of-2.tsv", [](std::string t) { return t + t.substr(t.find('\n') + 1); }); },
       "the shard file 'fixations.shard-1-of-2.tsv' has more rows than its description (of another run)"},
      {"Interrupted", [=](const Study& s) { edit(s.out() / json(1), [](std::string t) { return replaced(t, "\"ok\"", "\"interrupted\""); }); },
       "shard 1 was interrupted (1 recordings not run): run shard 1 again"},
      {"OtherStudy", [](const Study& s) {
         s.addPair("p9", "rec9");
         if (s.shard(2, 2, {"--tables"}) != 0) throw std::runtime_error("shard 2 of the other study failed");
       }, "shard 2 ('study.shard-2-of-2.json') comes from another study (its list of pairs differs from shard 1's)"},
      {"OtherKeys", [](const Study& s) {
         if (s.shard(2, 2, {"--tables"}, "kbs") != 0) throw std::runtime_error("shard 2 with other keys failed");
       }, "shard 2 was run with other options than shard 1: keys 'kbs', not 'skb'"},
      {"OtherOptions", [](const Study& s) {
         if (s.shard(2, 2, {"--tables", "--min-rt", "50"}) != 0) throw std::runtime_error("shard 2 with --min-rt failed");
       }, "shard 2 was run with other options than shard 1: min-rt '50', not '100'"},
      {"OtherSplit", [](const Study& s) {
         if (s.shard(1, 3, {"--tables"}) != 0) throw std::runtime_error("shard 1/3 failed");
       }, "shards of different splits found (2 and 3 shards): merge one split at a time"},
  };
}

class MergeRefuses : public testing::TestWithParam<Broken> {};

TEST_P(MergeRefuses, NamingTheFaultWritingNothing) {
  const Broken& c = GetParam();
  const Study s(4);
  ASSERT_EQ(s.shard(1, 2, {"--tables"}), 0);
  ASSERT_EQ(s.shard(2, 2, {"--tables"}), 0);
  c.make(s);
  const auto before = snapshot(s.out());
  const obtest::RunResult r = s.merge();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OBparser study --merge: " + c.message + "; nothing written\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(snapshot(s.out()), before) << "the refused merge changed the folder";
}

INSTANTIATE_TEST_SUITE_P(Table, MergeRefuses, testing::ValuesIn(brokenSets()),
                         [](const testing::TestParamInfo<Broken>& i) { return i.param.name; });

// A failed task's shard is refused by name; fixed and run again, the merge
// completes, equal to the unsharded run, and the shard files move into shards/.
TEST(Merge, FailedShardRefusedThenRunAgain) {
  Study s(4, 2);
  EXPECT_EQ(s.shard(1, 2, {"--tables"}), 0);
  EXPECT_EQ(s.shard(2, 2, {"--tables"}), 1);
  const auto before = snapshot(s.out());
  obtest::RunResult r = s.merge();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OBparser study --merge: shard 2 failed: 1 failed recording(s), the first '" + (s.exports() / "p2EVD.txt").string() +
                       "' (see recordings.shard-2-of-2.tsv); fix and run shard 2 again, or merge with --keep-failed; nothing written\n");
  EXPECT_EQ(snapshot(s.out()), before);

  s.addPair("p2", "rec2");
  EXPECT_EQ(s.shard(2, 2, {"--tables"}), 0);
  r = s.merge({"--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(s.run(s.path(), {"--quiet", "--tables", "--out", "whole", s.exports().string(), "skb", "10"}).status, 0);
  for (const char* f : {"trials.tsv", "fixations.tsv", "trials.json", "fixations.json"}) {
    EXPECT_EQ(readBytes(s.out() / f), readBytes(s.path() / "whole" / f)) << f;
  }
  EXPECT_EQ(timeless(readBytes(s.out() / "recordings.tsv")), timeless(readBytes(s.path() / "whole/recordings.tsv")));
  for (const auto& [name, bytes] : snapshot(s.out())) {
    EXPECT_EQ(name.find(".shard-") != std::string::npos, name.starts_with("shards/")) << name;
  }
  EXPECT_TRUE(fs::exists(s.out() / "shards/study.shard-2-of-2.json"));
  // Run again, the merge reads the shards where it put them and writes the same bytes.
  const auto merged = snapshot(s.out());
  r = s.merge({"--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto again = snapshot(s.out());
  again["recordings.tsv"] = merged.at("recordings.tsv");
  // The list of the study's files holds the times its files were written.
  again["study_files.json"] = merged.at("study_files.json");
  EXPECT_EQ(again, merged);
  // Shard 2 run once more after the merge: its new files join shard 1's kept ones.
  EXPECT_EQ(s.shard(2, 2, {"--tables"}), 0);
  r = s.merge({"--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  again = snapshot(s.out());
  EXPECT_EQ(again.at("trials.tsv"), merged.at("trials.tsv"));
  for (const auto& [name, bytes] : again) {
    EXPECT_EQ(name.find(".shard-") != std::string::npos, name.starts_with("shards/")) << name;
  }
}

// Every recording of one shard failed: with --keep-failed the merge writes
// what the unsharded study writes (tables from the other shard) and ends as it does.
TEST(Merge, ShardWhoseEveryRecordingFailed) {
  const Study s(3, 2);
  // Shard 2 of 2 holds pair 2 alone.
  EXPECT_EQ(s.shard(1, 2, {"--tables"}), 0);
  EXPECT_EQ(s.shard(2, 2, {"--tables"}), 1);
  EXPECT_FALSE(fs::exists(s.out() / "trials.shard-2-of-2.tsv"));
  const obtest::RunResult r = s.merge({"--keep-failed", "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.run(s.path(), {"--quiet", "--tables", "--out", "whole", s.exports().string(), "skb", "10"}).status, 1);
  auto merged = snapshot(s.out()), whole = snapshot(s.path() / "whole");
  EXPECT_EQ(timeless(merged["recordings.tsv"]), timeless(whole["recordings.tsv"]));
  for (const char* f : {"trials.tsv", "fixations.tsv", "trials.json", "fixations.json"}) {
    EXPECT_EQ(merged.count(f), 1u) << f;
    EXPECT_EQ(merged[f], whole[f]) << f;
  }
}

// A study page without the command line that made it.
std::string withoutCommandLine(std::string page) {
  const std::size_t at = page.find("OBparser study --");
  if (at == std::string::npos) return page;
  return page.erase(at, page.find('<', at) - at);
}

// With --report the merge writes the study page from the shards' page data:
// the unsharded run's page but for the command line; a cut page data file,
// or shards run without --report, are refused.
TEST(Merge, StudyPageFromShards) {
  const Study s(5, 4);
  // Pair 4 fails, in shard 2.
  EXPECT_EQ(s.shard(1, 2, {"--tables", "--report"}), 0);
  EXPECT_EQ(s.shard(2, 2, {"--tables", "--report"}), 1);
  ASSERT_TRUE(fs::exists(s.out() / "pages.shard-2-of-2.jsonl"));
  const auto shards = snapshot(s.out());
  edit(s.out() / "pages.shard-2-of-2.jsonl", [](std::string t) { return t.substr(0, t.size() - 20); });
  obtest::RunResult r = s.merge({"--keep-failed", "--report"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OBparser study --merge: the shard file 'pages.shard-2-of-2.jsonl' ends early (cut, or of another run); nothing written\n");
  writeBytes(s.out() / "pages.shard-2-of-2.jsonl", shards.at("pages.shard-2-of-2.jsonl"));
  r = s.merge({"--keep-failed", "--report", "--quiet"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.run(s.path(), {"--quiet", "--tables", "--report", "--out", "whole", s.exports().string(), "skb", "10"}).status, 1);
  const std::string page = readBytes(s.out() / "study_report.html");
  EXPECT_NE(page.find("OBparser study --merge " + s.out().string() + " --keep-failed --report --quiet<"), std::string::npos);
  EXPECT_EQ(withoutCommandLine(page), withoutCommandLine(readBytes(s.path() / "whole/study_report.html")));
  EXPECT_TRUE(fs::exists(s.out() / "shards/pages.shard-1-of-2.jsonl"));

  const Study plain(2);
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(plain.shard(k, 2), 0);
  const auto before = snapshot(plain.out());
  r = plain.merge({"--report"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OBparser study --merge: the shards were run without --report, so there are no recording pages for a study page; nothing written\n");
  EXPECT_EQ(snapshot(plain.out()), before);
}

// Names of any bytes (Latin-1, a control byte) survive the description.
TEST(Merge, NamesOfAnyBytes) {
  const Study s(0);
  s.addPair("caf\xe9", "rec1");
  s.addPair("tab\x01%41", "rec2");
  s.addPair("plain", "rec3");
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(s.shard(k, 2), 0);
  EXPECT_EQ(s.run(s.path(), {"--quiet", "--shard", "1/1", "--out", "one", s.exports().string(), "skb", "10"}).status, 0);
  const obtest::RunResult r = s.merge({"--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(s.run(s.path(), {"--quiet", "--out", "whole", s.exports().string(), "skb", "10"}).status, 0);
  const std::string merged = timeless(readBytes(s.out() / "recordings.tsv"));
  EXPECT_EQ(merged, timeless(readBytes(s.path() / "whole/recordings.tsv")));
  EXPECT_NE(merged.find("caf\xe9" "EVD.txt"), std::string::npos);
  EXPECT_NE(merged.find("tab\x01%41EVD.txt"), std::string::npos);
}

}  // namespace
