// A study owns its output folder: a rerun leaves exactly the files a fresh
// run of the same command writes, and never removes a file it did not write
// (a user's file, a file changed since, anything a hostile list names).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_binary.h"

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::RunResult;
using obtest::writeBytes;

std::string header(int lines, const std::string& subject, const std::string& recording) {
  std::string s = "Orbelis export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject\t" + subject + "\nRecording\t" + recording + "\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

// Writes <dir>/<name>EVD.txt and <name>FXD.txt of one recording of two trials.
void writePair(const fs::path& dir, const std::string& name, const std::string& recording) {
  fs::create_directories(dir);
  writeBytes(dir / (name + "EVD.txt"),
             header(14, "S01", recording) +
                 "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n2850\tKeyboard\t0\t115\t0\ts\n"
                 "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n4000\tShowSlide\t3\t0\t0\tSlide\tface02.jpg\n"
                 "15500\tKeyboard\t0\t98\t0\tb\n16000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n");
  writeBytes(dir / (name + "FXD.txt"),
             header(21, "S01", recording) +
                 "1\t800\t150\t640\t512\n2\t1100\t220\t600\t480\n3\t3100\t180\t640\t512\n4\t4300\t260\t300\t200\n"
                 "5\t16200\t200\t640\t512\n");
}

RunResult study(const fs::path& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), {"study", "--quiet"});
  obtest::RunOptions options;
  options.alarmSeconds = 120;
  return obtest::runBinary(OBPARSER_BINARY, cwd, args, options);
}

// Every regular file under `dir`, by its path within it.
std::set<std::string> files(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() || e.is_symlink()) names.insert(fs::relative(e.path(), dir).string());
  }
  return names;
}

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& tail) {
  options.insert(options.end(), tail.begin(), tail.end());
  return options;
}

struct Rerun {
  const char* name;
  std::vector<std::string> first, second;  // options before "--out out in skb 10"
  int recordingsSecond = 2;                // recordings in the folder for the second run
};

class StudyRerun : public testing::TestWithParam<Rerun> {};

// The rerun's folder holds what a fresh run of it writes, and the user's files.
TEST_P(StudyRerun, LeavesOnlyItsOwnFilesAndTheUsers) {
  const Rerun& r = GetParam();
  obtest::ScratchDir s("obparser-study-folder");
  writePair(s.path() / "in", "a", "RecA");
  writePair(s.path() / "in", "b", "RecB");
  const std::vector<std::string> tail{"--out", "out", "in", "skb", "10"};
  ASSERT_EQ(study(s.path(), with(r.first, tail)).status, 0);
  // The user's files, named like the study's own, put there between the runs.
  const std::set<std::string> users{"TRIALS__RecC__S01.tsv", "notes.txt", "RecZ__S01.log"};
  for (const std::string& f : users) writeBytes(s.path() / "out" / f, "the user's\n");
  if (r.recordingsSecond < 2) {
    fs::remove(s.path() / "in" / "bEVD.txt");
    fs::remove(s.path() / "in" / "bFXD.txt");
  }
  const RunResult again = study(s.path(), with(r.second, tail));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  // A fresh run of the second command in an empty folder.
  std::vector<std::string> fresh = r.second;
  fresh.insert(fresh.end(), {"--out", "fresh", "in", "skb", "10"});
  ASSERT_EQ(study(s.path(), fresh).status, 0);
  std::set<std::string> expected = files(s.path() / "fresh");
  expected.insert(users.begin(), users.end());
  EXPECT_EQ(files(s.path() / "out"), expected);
  for (const std::string& f : users) EXPECT_EQ(readBytes(s.path() / "out" / f), "the user's\n") << f;
}

const Rerun kReruns[] = {
    {"TablesThenNone", {"--tables"}, {}},
    {"ReportThenNone", {"--report"}, {}},
    {"EverythingThenTables", {"--tables", "--report"}, {"--tables"}},
    {"GzipThenPlain", {"--tables", "--gzip"}, {"--tables"}},
    {"FewerRecordings", {"--tables", "--report"}, {"--tables", "--report"}, 1},
    {"SameAgain", {"--tables"}, {"--tables"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StudyRerun, testing::ValuesIn(kReruns),
                         [](const testing::TestParamInfo<Rerun>& info) { return std::string(info.param.name); });

// A sharded study's merge owns the folder as an unsharded study does: after
// shards and a merge without --tables, no table of the earlier set is left,
// in the folder or among the shards' moved files.
TEST(StudyFolder, ShardsAndTheirMergeLeaveOnlyTheirOwnFiles) {
  obtest::ScratchDir s("obparser-study-folder");
  for (const char* name : {"a", "b", "c"}) writePair(s.path() / "in", name, std::string("Rec") + name);
  auto sharded = [&](const std::string& out, const std::vector<std::string>& options) {
    for (const char* shard : {"1/2", "2/2"}) {
      std::vector<std::string> args = with(options, {"--shard", shard, "--out", out, "in", "skb", "10"});
      ASSERT_EQ(study(s.path(), args).status, 0) << shard;
    }
    const RunResult merged = study(s.path(), {"--merge", out});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
  };
  sharded("out", {"--tables"});
  EXPECT_TRUE(fs::exists(s.path() / "out" / "shards" / "trials.shard-1-of-2.tsv"));
  writeBytes(s.path() / "out" / "trials.shard-1-of-3.tsv", "the user's\n");
  sharded("out", {});
  sharded("fresh", {});
  std::set<std::string> expected = files(s.path() / "fresh");
  expected.insert("trials.shard-1-of-3.tsv");
  EXPECT_EQ(files(s.path() / "out"), expected);
}

// A run with a failing recording removes nothing of the earlier study's:
// the earlier set stays whole beside it until a run succeeds.
TEST(StudyFolder, AFailingRunRemovesNothingTheNextCompleteRunDoes) {
  obtest::ScratchDir s("obparser-study-folder");
  writePair(s.path() / "in", "a", "RecA");
  writePair(s.path() / "in", "b", "RecB");
  ASSERT_EQ(study(s.path(), {"--tables", "--report", "--out", "out", "in", "skb", "10"}).status, 0);
  const std::set<std::string> earlier = files(s.path() / "out");
  writeBytes(s.path() / "in" / "bFXD.txt", "not an export\n");
  EXPECT_EQ(study(s.path(), {"--out", "out", "in", "skb", "10"}).status, 1);
  for (const std::string& f : earlier) EXPECT_TRUE(fs::exists(s.path() / "out" / f)) << f;
  fs::remove(s.path() / "in" / "bEVD.txt");
  fs::remove(s.path() / "in" / "bFXD.txt");
  ASSERT_EQ(study(s.path(), {"--out", "out", "in", "skb", "10"}).status, 0);
  EXPECT_EQ(files(s.path() / "out"),
            (std::set<std::string>{"EVD__RecA__S01.txt", "FXD__RecA__S01.txt", "RecA__S01.log", "recordings.json",
                                   "recordings.tsv", "study_files.json"}));
}

// A file of the study's that was changed after it was written is the user's now.
TEST(StudyFolder, AFileChangedSinceItWasWrittenStays) {
  obtest::ScratchDir s("obparser-study-folder");
  writePair(s.path() / "in", "a", "RecA");
  ASSERT_EQ(study(s.path(), {"--tables", "--out", "out", "in", "skb", "10"}).status, 0);
  const fs::path edited = s.path() / "out" / "trials.tsv";
  writeBytes(edited, readBytes(edited) + "an added line\n");
  const RunResult again = study(s.path(), {"--out", "out", "in", "skb", "10"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::exists(edited));
  EXPECT_FALSE(fs::exists(s.path() / "out" / "fixations.tsv"));
  EXPECT_NE(again.err.find("'trials.tsv' is left in place: it changed since the study wrote it"), std::string::npos)
      << again.err;
}

// What identifies `path` as written, in the list's terms.
std::string entry(const std::string& name, const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return "{\"name\": \"" + name + "\", \"bytes\": " + std::to_string(st.st_size) +
         ", \"modified_ns\": " + std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) +
         ", \"inode\": " + std::to_string(st.st_ino) + "}";
}

// A list of the study's files that names anything outside the folder, or a
// path through a link, removes nothing there and says why.
TEST(StudyFolder, AHostileListRemovesNothingOutsideTheFolder) {
  obtest::ScratchDir s("obparser-study-folder");
  writePair(s.path() / "in", "a", "RecA");
  fs::create_directories(s.path() / "out");
  fs::create_directories(s.path() / "elsewhere");
  const fs::path precious = s.path() / "elsewhere" / "precious.txt";
  writeBytes(precious, "keep me\n");
  fs::create_symlink(s.path() / "elsewhere", s.path() / "out" / "through");
  fs::create_symlink(precious, s.path() / "out" / "link.txt");
  writeBytes(s.path() / "out" / "study_files.json",
             "{\"files\": [" + entry("../elsewhere/precious.txt", precious) + ", " + entry(precious.string(), precious) +
                 ", " + entry("through/precious.txt", precious) + ", " + entry("link.txt", s.path() / "out" / "link.txt") +
                 ", " + entry("../in/aEVD.txt", s.path() / "in" / "aEVD.txt") + ", " + entry("", precious) + ", " +
                 entry("./study_files.json", precious) + ", {\"name\": 7}]}");
  const RunResult r = study(s.path(), {"--out", "out", "in", "skb", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readBytes(precious), "keep me\n");
  EXPECT_TRUE(fs::exists(s.path() / "in" / "aEVD.txt"));
  EXPECT_TRUE(fs::is_symlink(s.path() / "out" / "link.txt"));
  EXPECT_TRUE(fs::is_symlink(s.path() / "out" / "through"));
  for (const char* said : {"lists '../elsewhere/precious.txt', a path outside the folder",
                           "'through/precious.txt' is left in place: its folder 'through' is a link",
                           "'link.txt' is left in place: it is a link", "lists '../in/aEVD.txt', a path outside",
                           "has a malformed entry"}) {
    EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
  }
  // The list is the study's own again: the next run says nothing.
  const RunResult again = study(s.path(), {"--out", "out", "in", "skb", "10"});
  EXPECT_EQ(again.err, "");
}

// A list that is not one is said and removes nothing.
TEST(StudyFolder, AnUnreadableListRemovesNothing) {
  for (const std::string& bytes : {std::string("not json"), std::string("{\"files\": 3}"), std::string("[]")}) {
    obtest::ScratchDir s("obparser-study-folder");
    writePair(s.path() / "in", "a", "RecA");
    ASSERT_EQ(study(s.path(), {"--tables", "--out", "out", "in", "skb", "10"}).status, 0);
    writeBytes(s.path() / "out" / "study_files.json", bytes);
    const RunResult r = study(s.path(), {"--out", "out", "in", "skb", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(s.path() / "out" / "trials.tsv")) << bytes;
    EXPECT_NE(r.err.find("'study_files.json' cannot be read; no earlier file is removed"), std::string::npos) << r.err;
  }
}

}  // namespace
