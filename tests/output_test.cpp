#include "output_file.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpus.h"
#include "export_reader.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

// Runs each test in a scratch working directory, since summary files are
// always written to the working directory.
class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("output_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path home_, dir_;
};

TEST_F(OutputFileTest, NumbersAsPrintfWouldWriteThem) {
  struct Case {
    std::int64_t value;
    int width;
    const char* text;
  };
  const Case cases[] = {{0, 0, "0"},           {-1, 0, "-1"},          {2500, 6, "  2500"},
                        {-12, 6, "   -12"},    {123456, 6, "123456"}, {1234567, 6, "1234567"},
                        {-123456, 6, "-123456"}, {INT64_MIN, 0, "-9223372036854775808"}};
  {
    OutputFile out("n.txt");
    for (const Case& c : cases) {
      out.putInt(c.value, c.width);
      out.put('|');
    }
    out.commit();
  }
  std::string expected;
  for (const Case& c : cases) expected += std::string(c.text) + "|";
  EXPECT_EQ(read("n.txt"), expected);
}

TEST_F(OutputFileTest, LargeWritesSurviveWhole) {
  const std::string big(3 << 20, 'x');
  {
    OutputFile out("big.txt");
    out.put("head");
    out.put(big);
    out.put('\n');
    out.commit();
  }
  EXPECT_EQ(read("big.txt"), "head" + big + "\n");
  EXPECT_EQ(files(), std::vector<std::string>{"big.txt"});
}

// Room left for a head known only at the end: committed when the head fits
// it exactly, before the body short or long; refused otherwise, leaving the
// earlier file as it was.
TEST_F(OutputFileTest, HeadWrittenLastIntoItsRoom) {
  for (const std::size_t body : {std::size_t{10}, std::size_t{5} << 20}) {
    for (const std::string head : {"12\nS\nR\n", "123\nS\nR\n"}) {
      std::ofstream("h.txt") << "earlier\n";
      const std::string text(body, 'b');
      bool committed = false;
      {
        OutputFile out("h.txt");
        out.leaveRoomForHead([] { return std::string("12\nS\nR\n").size(); });
        out.put(text);
        committed = out.commit(head);
      }
      EXPECT_EQ(committed, head.size() == 7) << body;
      EXPECT_EQ(read("h.txt"), committed ? head + text : "earlier\n") << body;
      EXPECT_EQ(files(), std::vector<std::string>{"h.txt"});
    }
  }
}

TEST_F(OutputFileTest, UncommittedLeavesNothingAndKeepsTheEarlierFile) {
  std::ofstream("keep.txt") << "earlier result\n";
  {
    OutputFile out("keep.txt");
    out.put("half a file");
  }
  {
    OutputFile out("new.txt");
    out.put("half a file");
  }
  EXPECT_EQ(read("keep.txt"), "earlier result\n");
  EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"});
}

// Whatever stands under the final name, a commit ends as a rename over it
// would: an earlier file is replaced, a symbolic link is replaced (its
// target kept), a directory is refused and kept; no temporary file stays.
TEST_F(OutputFileTest, CommitReplacesWhatStandsUnderTheFinalName) {
  std::ofstream("old.txt") << "earlier result, longer than the new one\n";
  std::ofstream("target.txt") << "target\n";
  fs::create_symlink("target.txt", "link.txt");
  fs::create_directory("dir.txt");
  for (const char* name : {"old.txt", "link.txt", "fresh.txt"}) {
    OutputFile out(name);
    out.put("new\n");
    out.commit();
    EXPECT_EQ(read(name), "new\n") << name;
    EXPECT_FALSE(fs::is_symlink(name)) << name;
  }
  EXPECT_EQ(read("target.txt"), "target\n");
  try {
    OutputFile out("dir.txt");
    out.put("new\n");
    out.commit();
    ADD_FAILURE() << "a directory was replaced";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), "Error writing file 'dir.txt': Is a directory.\nExiting...\n");
  }
  EXPECT_TRUE(fs::is_directory("dir.txt"));
  std::vector<std::string> names = files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir.txt", "fresh.txt", "link.txt", "old.txt", "target.txt"}));
}

TEST_F(OutputFileTest, ConcurrentWritersOfOneNameNeverShareATemporaryFile) {
  OutputFile a("same.txt");
  OutputFile b("same.txt");
  a.put("a");
  b.put("b");
  a.commit();
  EXPECT_EQ(read("same.txt"), "a");
  b.commit();
  EXPECT_EQ(read("same.txt"), "b");
  EXPECT_EQ(files(), std::vector<std::string>{"same.txt"});
}

// A file-size limit makes writes fail past it (SIGXFSZ ignored): whether the
// failing write ran in commit(), on filling a buffer or on the writing thread
// (after the first megabyte), the run stops with the message of a failing
// write and leaves no file.
TEST_F(OutputFileTest, FailedWriteStopsTheRunAndLeavesNothing) {
  struct Case {
    rlim_t limit;
    std::size_t size;
  };
  const Case cases[] = {{10 << 10, 30 << 10}, {100 << 10, 150 << 10}, {(1 << 20) + 1000, 3 << 20},
                        {3 << 20, 5 << 20}, {5 << 20, (5 << 20) + 1}};
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    rlimit limited = was;
    limited.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    try {
      OutputFile out("full.txt");
      const std::string line(99, 'x');
      for (std::size_t n = 0; n < c.size; n += 100) {
        out.put(line);
        out.put('\n');
      }
      out.commit();
      ADD_FAILURE() << c.size << " bytes written past a limit of " << c.limit;
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "Error writing file 'full.txt': File too large.\nExiting...\n");
    }
    ::setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_TRUE(files().empty()) << c.size;
  }
  std::signal(SIGXFSZ, oldHandler);
}

// The writing thread takes over after the first megabyte, and only where it
// can run beside the formatting.
TEST_F(OutputFileTest, WritingThreadOnlyWhereItCanRunBeside) {
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (!obtest::firstCpuAlone(all, one)) GTEST_SKIP() << "a single CPU";
  const auto threads = obtest::threadsOfThisProcess;
  const std::string kilobyte(1024, 'k');
  for (const cpu_set_t* cpus : {&all, &one}) {
    ASSERT_EQ(::sched_setaffinity(0, sizeof *cpus, cpus), 0);
    const int before = threads();
    OutputFile out("t.txt");
    for (int i = 0; i < 1000; ++i) out.put(kilobyte);
    EXPECT_EQ(threads(), before) << "none during the first megabyte";
    for (int i = 0; i < 100; ++i) out.put(kilobyte);
    // (A thread sanitizer may start one of its own beside the first.)
    EXPECT_EQ(threads() > before, cpus == &all) << CPU_COUNT(cpus) << " CPUs";
    out.commit();
    EXPECT_EQ(read("t.txt").size(), 1100u * 1024);
  }
  ::sched_setaffinity(0, sizeof all, &all);
}

// Given up with buffers still queued for the writing thread.
TEST_F(OutputFileTest, AbandonedMidFileLeavesNothing) {
  std::ofstream("keep.txt") << "earlier result\n";
  {
    OutputFile out("keep.txt");
    for (int i = 0; i < 100000; ++i) out.putInt(i, 12);
  }
  EXPECT_EQ(read("keep.txt"), "earlier result\n");
  EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"});
}

TEST_F(OutputFileTest, UnwritableDirectoryGivesTheOpenErrorWithTheFinalName) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    OutputFile out("EVD__r__s.txt");
    ADD_FAILURE() << "created a file in a read-only directory";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Error opening file 'EVD__r__s.txt'!!!\nExiting...\n");
  }
  fs::permissions(dir_, fs::perms::owner_all);
}

}  // namespace
}  // namespace ob
