// Running the real OBparser binary from a test: a scratch working directory,
// whole-file reads and writes, and one fork/exec runner whose options cover
// what the suites that drive the binary need.

#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace obtest {

inline std::string readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

/// A tab-separated table's rows, each a map from its header's names to the
/// row's fields as written (an empty last field kept).
using TsvRows = std::vector<std::map<std::string, std::string>>;

/// A line's tab-separated fields (an empty last field kept).
inline std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

inline TsvRows readTsv(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> names;
  TsvRows rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = splitTabs(line);
    if (names.empty()) {
      names = std::move(fields);
      continue;
    }
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope. A test may have taken the
// owner's rights on it away; they are given back first, or nothing inside
// could be removed.
class ScratchDir {
 public:
  // prefix names the directory, so that one left behind by a crash tells
  // which suite made it.
  explicit ScratchDir(const std::string& prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct RunOptions {
  // Standard error goes into the same pipe as standard output, so that the
  // two stay in the order the program wrote them; err is then empty.
  bool mergeStderr = false;
  // The child removes its (empty) working directory before the program
  // starts: a place where nothing can be created, even by root.
  bool removeCwd = false;
  // Ends a hung run with SIGALRM after this many seconds; 0 waits forever.
  unsigned alarmSeconds = 0;
  // The child runs the plain reference path (OBPARSER_PLAIN=1) or the fast
  // paths (OBPARSER_PLAIN=0), whatever the test's own environment says.
  bool plain = false;
  // OBPARSER_KERNEL for the child (a kernel's name), or none.
  const char* kernel = nullptr;
};

// The two ways every case runs, with a suffix for the test's name.
struct Way {
  bool plain;
  const char* suffix;
  const char* kernel = nullptr;  // forced on the fast paths, or the best one
};
inline constexpr Way kBothWays[] = {{false, "", nullptr}, {true, "_plain", nullptr}};
inline void PrintTo(const Way& w, std::ostream* os) { *os << (w.plain ? "plain path" : "fast paths"); }

// This process's environment with OBPARSER_PLAIN and OBPARSER_KERNEL set as `options` asks.
inline std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("OBPARSER_PLAIN=") || v.starts_with("OBPARSER_KERNEL=")) continue;
    env.emplace_back(*e);
  }
  env.push_back(options.plain ? "OBPARSER_PLAIN=1" : "OBPARSER_PLAIN=0");
  if (options.kernel != nullptr) env.push_back(std::string("OBPARSER_KERNEL=") + options.kernel);
  return env;
}

struct RunResult {
  int status = -1;  // exit status, or -signal when killed
  std::string out;
  std::string err;
  long maxRssKb = 0;  // the child's peak resident memory
};

// Runs binary with args in cwd, stdin from /dev/null. The output pipes are
// drained together so that neither can fill up and stall the child.
inline RunResult runBinary(const std::filesystem::path& binary, const std::filesystem::path& cwd,
                           const std::vector<std::string>& args, const RunOptions& options = {}) {
  int outPipe[2];
  int errPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  if (!options.mergeStderr && pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw std::runtime_error("pipe failed");
  }
  const int errWriter = options.mergeStderr ? outPipe[1] : errPipe[1];

  // Everything the child needs is built before fork: between fork and exec
  // it may only make plain system calls.
  std::vector<std::string> argStrings{binary.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = childEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    if (options.removeCwd && rmdir(cwd.c_str()) != 0) _exit(126);
    dup2(devNull, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errWriter, STDERR_FILENO);
    close(devNull);
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    if (options.alarmSeconds > 0) alarm(options.alarmSeconds);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const nfds_t streams = options.mergeStderr ? 1 : 2;
  nfds_t openStreams = streams;
  while (openStreams > 0) {
    if (poll(fds, streams, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < streams; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openStreams;
      }
    }
  }
  // After a failed poll, close what is still open before waiting: a child
  // still writing then gets an error instead of blocking on a full pipe.
  for (nfds_t i = 0; i < streams; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }

  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.maxRssKb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = -WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace obtest
