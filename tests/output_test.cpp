#include "io/output_file.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/commit_group.h"
#include "cpus.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "io/interrupts.h"
#include "run/plain.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

// Runs each test in a scratch working directory, since summary files are
// always written to the working directory; each test runs twice, with files
// made without a name (O_TMPFILE) and with the temporary names used where
// the file system lacks that.
class OutputFileTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    OutputFile::allowUnnamed(GetParam());
    home_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("output_test_" + std::to_string(::getpid()));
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
  static std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path home_, dir_;
};

TEST_P(OutputFileTest, NumbersAsPrintfWouldWriteThem) {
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

TEST_P(OutputFileTest, LargeWritesSurviveWhole) {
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
TEST_P(OutputFileTest, HeadWrittenLastIntoItsRoom) {
  for (const std::size_t body : {std::size_t{10}, std::size_t{5} << 20}) {
    for (const std::string head : {"12\nS\nR\n", "123\nS\nR\n"}) {
      std::ofstream("h.txt") << "earlier\n";
      const std::string text(body, 'b');
      bool committed = false;
      {
        OutputFile out("h.txt");
        ASSERT_TRUE(out.leaveRoomForHead(std::string("12\nS\nR\n").size()));
        out.put(text);
        committed = out.commit(head);
      }
      EXPECT_EQ(committed, head.size() == 7) << body;
      EXPECT_EQ(read("h.txt"), committed ? head + text : "earlier\n") << body;
      EXPECT_EQ(files(), std::vector<std::string>{"h.txt"});
    }
  }
}

// Room can be left while everything put is still buffered, and no longer
// once bytes have been handed on: they already stand at the file's start.
TEST_P(OutputFileTest, RoomForHeadOnlyBeforeBytesGoOut) {
  {
    OutputFile out("h.txt");
    out.put(std::string(100, 'b'));
    EXPECT_EQ(out.buffered(), 100u);
    ASSERT_TRUE(out.leaveRoomForHead(3)) << "nothing handed on yet";
    ASSERT_TRUE(out.commit("h\n\n"));
  }
  EXPECT_EQ(read("h.txt"), "h\n\n" + std::string(100, 'b'));
  {
    OutputFile out("h.txt");
    out.put(std::string(1 << 20, 'c'));
    EXPECT_FALSE(out.leaveRoomForHead(3)) << "bytes went out first";
    EXPECT_FALSE(out.commit("h\n\n")) << "no room was left";
  }
  EXPECT_EQ(read("h.txt"), "h\n\n" + std::string(100, 'b'));
  EXPECT_EQ(files(), std::vector<std::string>{"h.txt"});
}

TEST_P(OutputFileTest, UncommittedLeavesNothingAndKeepsTheEarlierFile) {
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
TEST_P(OutputFileTest, CommitReplacesWhatStandsUnderTheFinalName) {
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

// An earlier file, short or long (whose freeing takes the file system a while),
// is replaced whole; a second name of it keeps its bytes; no descriptor of
// this process stays behind on either path, nor a process.
TEST_P(OutputFileTest, EarlierFilesOfAnySizeAreReplacedAndTheirOtherNamesKept) {
  const auto descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  struct Case {
    std::size_t earlier;
    bool secondName;
  };
  for (const int plain : {0, 1}) {
    setPlainMode(plain);
    for (const Case c : {Case{10, false}, Case{10, true}, Case{std::size_t{40} << 20, false},
                         Case{std::size_t{40} << 20, true}}) {
      SCOPED_TRACE(testing::Message() << "plain " << plain << ", " << c.earlier << " bytes, second name " << c.secondName);
      const std::string old(c.earlier, 'o');
      std::ofstream("big.txt", std::ios::binary) << old;
      if (c.secondName) fs::create_hard_link("big.txt", "second.txt");
      const auto before = descriptors();
      {
        OutputFile out("big.txt");
        out.put("new\n");
        out.commit();
      }
      EXPECT_EQ(read("big.txt"), "new\n");
      if (c.secondName) {
        EXPECT_EQ(read("second.txt"), old);
      }
      // A thread may still be dropping its reference: allow it a moment.
      for (int i = 0; i < 200 && descriptors() != before; ++i) ::usleep(10000);
      EXPECT_EQ(descriptors(), before);
      // A long file that the rename unlinked is dropped by a child process
      // on the fast path, which ends by itself and cleanly; nothing else forks.
      int status = 0;
      if (plain == 0 && c.earlier > (std::size_t{32} << 20) && !c.secondName) {
        EXPECT_GT(::waitpid(-1, &status, 0), 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      } else {
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
      }
      fs::remove("second.txt");
    }
  }
  setPlainMode(-1);
}

TEST_P(OutputFileTest, ConcurrentWritersOfOneNameNeverShareATemporaryFile) {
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
TEST_P(OutputFileTest, FailedWriteStopsTheRunAndLeavesNothing) {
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
TEST_P(OutputFileTest, WritingThreadOnlyWhereItCanRunBeside) {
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
TEST_P(OutputFileTest, AbandonedMidFileLeavesNothing) {
  std::ofstream("keep.txt") << "earlier result\n";
  {
    OutputFile out("keep.txt");
    for (int i = 0; i < 100000; ++i) out.putInt(i, 12);
  }
  EXPECT_EQ(read("keep.txt"), "earlier result\n");
  EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"});
}

TEST_P(OutputFileTest, UnwritableDirectoryGivesTheOpenErrorWithTheFinalName) {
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

// The end of a child process started by forkAndWait: the status, or
// -signal when a signal ended it.
int statusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus); }

// Runs `child` in a forked process (which ends with what it returns) and
// gives its end as statusOf does.
template <typename F>
int forkAndWait(F child) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return statusOf(wstatus);
}

// A run killed, however, during a file leaves no file behind where the file
// has no name yet; interrupted by SIGINT, SIGTERM or SIGHUP it ends by that
// signal, removing a temporary name of its own too. Earlier files stay.
TEST_P(OutputFileTest, KilledRunLeavesNothing) {
  std::ofstream("keep.txt") << "earlier result\n";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    const int end = forkAndWait([sig] {
      installInterruptHandlers();
      OutputFile out("keep.txt");
      OutputFile other("new.txt");
      for (int i = 0; i < 100000; ++i) out.putInt(i, 12);
      other.put("x");
      ::raise(sig);
      return 0;
    });
    EXPECT_EQ(end, -sig);
    EXPECT_EQ(read("keep.txt"), "earlier result\n");
    if (sig != SIGKILL || GetParam()) {
      EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"}) << sig;
    }
    for (const auto& f : files()) {
      if (f != "keep.txt") fs::remove(f);
    }
  }
}

// However many temporary names a run holds (a study's workers and its
// files waiting for their flush hold hundreds), a signal removes them all,
// and the earlier files stay as they were.
TEST_P(OutputFileTest, EveryTemporaryNameIsRemovedBySignal) {
  constexpr int kOpen = 150, kWaiting = 60;
  for (int i = 0; i < kWaiting; ++i) std::ofstream("waiting" + std::to_string(i)) << "earlier " << i << "\n";
  const std::vector<std::string> earlier = [] {
    auto names = files();
    std::sort(names.begin(), names.end());
    return names;
  }();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const int end = forkAndWait([sig] {
      installInterruptHandlers();
      std::vector<std::unique_ptr<OutputFile>> open;
      for (int i = 0; i < kOpen; ++i) {
        open.push_back(std::make_unique<OutputFile>("open" + std::to_string(i)));
        open.back()->put("unfinished");
      }
      // Complete, waiting for a group's flush: named beside the earlier file until then.
      CommitGroup group;
      for (int i = 0; i < kWaiting; ++i) {
        OutputFile f("waiting" + std::to_string(i));
        f.put("new");
        f.commit();
      }
      ::raise(sig);
      return 0;
    });
    EXPECT_EQ(end, -sig);
    std::vector<std::string> left = files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, earlier) << "signal " << sig;
    for (int i = 0; i < kWaiting; ++i) {
      ASSERT_EQ(read("waiting" + std::to_string(i)), "earlier " + std::to_string(i) + "\n");
    }
    for (const auto& f : left) {
      if (f.rfind("waiting", 0) != 0) fs::remove(f);
    }
  }
}

// An input of the run is never replaced by an output, whichever name leads to it.
TEST_P(OutputFileTest, InputsAreNeverReplaced) {
  std::ofstream("export.txt") << "the export\n";
  fs::create_hard_link("export.txt", "hard.txt");
  fs::create_symlink("export.txt", "soft.txt");
  {
  const ProtectedInputs inputs({{"export.txt", "EVD file"}, {"missing.txt", "FXD file"}});
  for (const char* name : {"export.txt", "hard.txt", "soft.txt"}) {
    try {
      OutputFile out(name);
      ADD_FAILURE() << name << " opened for writing";
    } catch (const Failure& f) {
      EXPECT_EQ(std::string(f.what()), "Error: the summary file '" + std::string(name) +
                                           "' is the EVD file 'export.txt' itself (the same file); writing it "
                                           "would destroy the export. Rename the export or run in another "
                                           "folder.\nExiting...\n");
    }
  }
  OutputFile other("other.txt");
  other.commit();
  }
  OutputFile again("hard.txt");
  again.put("x");
  again.commit();
  EXPECT_EQ(read("hard.txt"), "x") << "free again once the run is over";
  EXPECT_EQ(read("export.txt"), "the export\n");
}

#if defined(__x86_64__)
// Each step of a commit failing as on a flaky network file system: the
// commit throws the write error (never a quiet success) and, for a step
// before the rename, the earlier file stays and no name is left behind.
TEST_P(OutputFileTest, FailingCommitStepsAreReported) {
  struct Case {
    std::vector<int> syscalls;
    bool beforeRename;
  };
  const Case cases[] = {{{SYS_fsync, SYS_fdatasync}, true},
                        {{SYS_linkat}, true},
                        {{SYS_rename, SYS_renameat, SYS_renameat2}, true}};
  for (const Case& c : cases) {
    if (c.syscalls[0] == SYS_linkat && !GetParam()) continue;  // a named file is only renamed
    std::ofstream("keep.txt") << "earlier result\n";
    const int end = forkAndWait([&] {
      try {
        OutputFile out("keep.txt");
        out.put("new result\n");
        // From here on those calls fail with EIO.
        std::vector<sock_filter> prog = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
        for (const int nr : c.syscalls) {
          prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
          prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO));
        }
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
          return 3;
        }
        out.commit();
        return 0;
      } catch (const Failure& f) {
        return std::string(f.what()) == "Error writing file 'keep.txt': Input/output error.\nExiting...\n" ? 1 : 2;
      }
    });
    EXPECT_EQ(end, 1) << c.syscalls[0];
    if (c.beforeRename) {
      EXPECT_EQ(read("keep.txt"), "earlier result\n") << c.syscalls[0];
    }
    EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"}) << c.syscalls[0];
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Both, OutputFileTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace ob
