// Files committed in a group: complete but nameless until the group's
// flush, readable by name on their thread before it (the fixation pass reads
// the event summary back through the group its caller hands over), and gone without a trace when the group is
// dropped unflushed. Both ways of making a file are covered: without a
// name (O_TMPFILE) and under a temporary one.
#include "io/commit_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "errors/render.h"
#include "io/output_file.h"
#include "passes/viewing_windows.h"
#include "study/flush_behind.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

class CommitGroupTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    OutputFile::allowUnnamed(GetParam());
    home_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("commit_group_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
    OutputFile::allowUnnamed(true);
  }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::size_t entries() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("."), fs::directory_iterator()));
  }
  static void write(const std::string& name, const std::string& text) {
    OutputFile out(name);
    out.put(text);
    out.commit();
  }
  fs::path home_, dir_;
};

TEST_P(CommitGroupTest, NamesOnlyAtTheFlushAndReadableBefore) {
  write("a.txt", "earlier\n");
  {
    CommitGroup group;
    group.tag(7);
    write("a.txt", "new a\n");
    write("b.txt", "2\nS1\nR1\n");
    EXPECT_EQ(group.pending(), 2u);
    EXPECT_EQ(read("a.txt"), "earlier\n");
    EXPECT_FALSE(fs::exists("b.txt"));
    // Read back by name through the group, as the fixation pass reads the event summary.
    ExportReader back(group.openHeld("b.txt"), "b.txt", "event summary file");
    std::int32_t count = 0;
    std::string name;
    back.readSummaryHeader(count, name);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(name, "R1");
    EXPECT_TRUE(group.flush().empty());
    EXPECT_EQ(group.pending(), 0u);
  }
  EXPECT_EQ(read("a.txt"), "new a\n");
  EXPECT_EQ(read("b.txt"), "2\nS1\nR1\n");
  EXPECT_EQ(entries(), 2u) << "a temporary name was left";
}

TEST_P(CommitGroupTest, DroppedGroupLeavesEarlierFilesAndNothingElse) {
  write("a.txt", "earlier\n");
  {
    CommitGroup group;
    write("a.txt", "lost\n");
    write("c.txt", "lost\n");
  }
  EXPECT_EQ(read("a.txt"), "earlier\n");
  EXPECT_EQ(entries(), 1u);
  // Outside any group a commit names the file at once again.
  write("c.txt", "now\n");
  EXPECT_EQ(read("c.txt"), "now\n");
}

TEST_P(CommitGroupTest, WaitingFileReadByItsContent) {
  CommitGroup group;
  write("s.txt", "3\nS1\nR1\n");
  const int fd = CommitGroup::openWaiting("s.txt");
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  EXPECT_EQ(::read(fd, buf, sizeof buf), 8);
  ::close(fd);
  EXPECT_EQ(std::string(buf), "3\nS1\nR1\n");
  EXPECT_EQ(CommitGroup::openWaiting("other.txt"), -1);
  EXPECT_TRUE(group.flush().empty());
  EXPECT_EQ(CommitGroup::openWaiting("s.txt"), -1);
}

// The fixation pass takes its windows from the group its caller hands
// over: an event summary file waiting there is read before it has a name,
// the last window serving on once the file ends; with no group handed
// over, only the file on the disk is read.
TEST_P(CommitGroupTest, WindowsReadThroughTheGroupHandedOver) {
  CommitGroup group;
  write("EVD__R1__S1.txt", "2\nS1\nR1\n100 a.jpg\t -1 50\n");
  HeaderNames names;
  names.subject = "S1";
  names.recording = "R1";
  ViewingWindows windows = SummaryFileWindows(&group).open(names);
  EXPECT_EQ(windows.count(), 2);
  for (int i = 0; i < 2; ++i) {
    std::int64_t start = 0, end = 0;
    EXPECT_TRUE(windows.next(start, end)) << i;
    EXPECT_EQ(start, 100) << i;
    EXPECT_EQ(end, 150) << i;
  }
  EXPECT_THROW(SummaryFileWindows(nullptr).open(names), Failure);
  EXPECT_TRUE(group.flush().empty());
  EXPECT_EQ(SummaryFileWindows(nullptr).open(names).count(), 2);
}

// A held summary file that cannot be opened again is an open error with the
// open's reason; the earlier file of that name on the disk is never read in
// its place.
TEST_P(CommitGroupTest, HeldFileThatCannotBeOpenedIsAnOpenErrorNotTheNameOnDisk) {
  write("EVD__R1__S1.txt", "2\nS1\nR1\n100 a.jpg\t -1 50\n");  // an earlier run's
  CommitGroup group;
  write("EVD__R1__S1.txt", "2\nS1\nR1\n200 b.jpg\t -1 70\n");
  HeaderNames names;
  names.subject = "S1";
  names.recording = "R1";
  const auto failureOf = [&]() -> std::optional<Error> {
    try {
      SummaryFileWindows(&group).open(names);
    } catch (const Failure& f) {
      return f.error();
    }
    return std::nullopt;
  };
#ifndef OBPARSER_SANITIZED
  // Out of descriptors. (UndefinedBehaviorSanitizer probes an object's type
  // through a pipe: without descriptors it reports a fault that is not there.)
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit few = was;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const std::optional<Error> error = failureOf();
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::openFile);
  EXPECT_EQ(error->errnum, EMFILE);
  EXPECT_EQ(error->path, "EVD__R1__S1.txt");
#endif
  // With descriptors to spare, the held file is read, not the earlier one.
  const int heldFd = CommitGroup::openWaiting("EVD__R1__S1.txt");
  ASSERT_GE(heldFd, 0);
  char buf[64] = {};
  EXPECT_GT(::read(heldFd, buf, sizeof buf - 1), 0);
  ::close(heldFd);
  EXPECT_NE(std::string(buf).find("b.jpg"), std::string::npos) << buf;
  // Its temporary name gone (a cleaner of dot files), the held file is
  // still not taken from the earlier one on the disk.
  if (!GetParam()) {
    for (const auto& e : fs::directory_iterator(".")) {
      if (e.path().filename().string().starts_with(".")) fs::remove(e.path());
    }
    const std::optional<Error> gone = failureOf();
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->code, ErrorCode::openFile);
    EXPECT_EQ(gone->errnum, ENOENT);
  }
}

// A study's workers hand their groups to one flusher: the files get their
// names only once it has flushed them, a failure there reaches the caller
// with the recording's tag, and the flusher's own holding group never takes
// over commits of the thread that made it.
TEST_P(CommitGroupTest, FlushBehindNamesHandedFilesAndReportsFailuresByTag) {
  std::mutex m;
  std::map<std::size_t, std::string> failed;
  fs::create_directories("gone");
  auto nameOf = [](int w, int i) {
    char b[32];
    std::snprintf(b, sizeof b, "w%d_%d.txt", w, i);
    return std::string(b);
  };
  {
    study::FlushBehind flusher([&](std::size_t tag, const Error& why) {
      std::lock_guard lock(m);
      failed[tag] = render(why);
    });
    write("main.txt", "at once\n");
    EXPECT_TRUE(fs::exists("main.txt")) << "a commit of the flusher's creator was held back";
    auto worker = [&](int w) {
      CommitGroup group;
      for (int i = 0; i < 70; ++i) {
        group.tag(static_cast<std::size_t>(w * 100 + i));
        write(nameOf(w, i), std::to_string(i) + "\n");
        if (w == 0 && i == 3 && GetParam()) {
          // A nameless file whose folder is removed before the flush cannot be named.
          write("gone/lost.txt", "x\n");
          fs::remove("gone");
        }
        flusher.hand(group);
      }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) workers.emplace_back(worker, w);
    for (std::thread& t : workers) t.join();
    flusher.finish();
    for (int w = 0; w < 2; ++w) {
      for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(read(nameOf(w, i)), std::to_string(i) + "\n");
      }
    }
  }
  EXPECT_EQ(entries(), 2u + 140u - (GetParam() ? 1u : 0u)) << "a temporary name was left";  // "gone" is gone
  if (GetParam()) {
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.begin()->first, 3u);
    EXPECT_NE(failed.begin()->second.find("lost.txt"), std::string::npos) << failed.begin()->second;
  } else {
    EXPECT_TRUE(failed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Both, CommitGroupTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace ob
