// Names from the exports on a terminal: a subject name holding ESC ] 0;...
// (retitles the window) or ESC [31m (recolours the screen) is shown
// escaped when the output is a terminal, and goes unchanged into a pipe,
// whose bytes are the classic ones.

#include "run_binary.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kHostile = "S\x1b]0;owned\x07\x1b[31mX";
const std::string kShown = "S\\033]0;owned\\007\\033[31mX";

std::string header(int lines, const std::string& subject) {
  std::string s = "Orbelis export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject:\t" + subject + "\nRecording:\tRec01\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

void writeExports(const fs::path& dir, const std::string& evdName, const std::string& fxdName) {
  obtest::writeBytes(dir / evdName, header(14, kHostile) +
                                        "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n2000\tKeyboard\t0\t115\t0\ts\n"
                                        "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n");
  if (!fxdName.empty()) obtest::writeBytes(dir / fxdName, header(21, kHostile) + "1\t1100\t300\t640\t512\n");
}

// Runs the binary on a pseudo-terminal (standard output and error both);
// returns what the terminal received and sets `status`.
std::string onTerminal(const fs::path& cwd, const std::vector<std::string>& args, int& status) {
  std::vector<std::string> strings{OBPARSER_BINARY};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    alarm(60);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  ::close(master);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

TEST(TerminalNames, EscapedOnATerminalUnchangedThroughAPipe) {
  obtest::ScratchDir scratch("terminal_test");
  writeExports(scratch.path(), "evd.txt", "fxd.txt");
  int status = -1;
  const std::string shown = onTerminal(scratch.path(), {"evd.txt", "fxd.txt", "skb", "10"}, status);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
  EXPECT_NE(shown.find("Parsed event data (EVD) for recording 'Rec01' and subject '" + kShown + "'"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Parsed fixation data (FXD) for recording 'Rec01' and subject '" + kShown + "'"),
            std::string::npos);

  const obtest::RunResult piped = obtest::runBinary(OBPARSER_BINARY, scratch.path(), {"evd.txt", "fxd.txt", "skb", "10"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find("and subject '" + kHostile + "' was saved to:\n'EVD__Rec01__" + kHostile + ".txt'\n"),
            std::string::npos)
      << "the classic bytes through a pipe";
  EXPECT_EQ(piped.out.find("\\033"), std::string::npos);
}

// The study's messages on standard error name the export files, whose
// names come from a folder anyone may have filled.
TEST(TerminalNames, StudyMessagesEscapedOnATerminal) {
  obtest::ScratchDir scratch("terminal_test");
  const fs::path exports = scratch.path() / "exports";
  fs::create_directory(exports);
  writeExports(exports, "P1\x1b[31mEVD.txt", "");  // no partner: the study fails it
  int status = -1;
  const std::string shown =
      onTerminal(scratch.path(), {"study", "--quiet", "--out", "out", "exports", "skb", "10"}, status);
  EXPECT_EQ(status, 1) << shown;
  EXPECT_NE(shown.find("OBparser study: failed: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("P1\\033[31mEVD.txt"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";

  const obtest::RunResult piped =
      obtest::runBinary(OBPARSER_BINARY, scratch.path(), {"study", "--quiet", "--out", "out2", "exports", "skb", "10"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("P1\x1b[31mEVD.txt"), std::string::npos) << "unchanged into a pipe";
}

}  // namespace
