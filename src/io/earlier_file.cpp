#include "io/earlier_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "run/plain.h"

namespace ob::detail {

namespace {

// An earlier file this large is dropped by a process of its own: freeing its
// blocks takes a good part of a second, and a thread doing it would hold up
// the end of the run (a process ends only once all its threads have).
constexpr std::int64_t kDropApart = std::int64_t{32} << 20;

std::atomic<bool> threadsOnly{false};
std::mutex helpersMutex;
std::vector<pid_t> helpers;  // dropping processes not yet reaped

// Reaps the dropping processes that ended, so that none stays a zombie for
// long in a run that commits many files.
void reapEnded() {
  std::erase_if(helpers, [](pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// In the dropping process, before it waits: every descriptor but `keep`
// and `gate` closed, so that it holds no pipe or file of the run open.
void closeAllBut(int keep, int gate) {
  const int low = std::min(keep, gate), high = std::max(keep, gate);
  if (low > 0) ::close_range(0, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  ::close_range(static_cast<unsigned>(high + 1), ~0u, 0);
}

// Drops `fd` in a child process: it waits until the caller has closed its
// own copy (its gate's end), so that its reference is the last, then closes
// it and ends. The caller never waits for it. The child makes only calls
// that are safe after a fork in a process with threads, with every signal
// blocked (an interrupt of the run is not its business). False where no
// process can be had.
bool dropApart(int fd) {
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return false;
  sigset_t all, was;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &was);
  const pid_t pid = ::fork();
  if (pid == 0) {
    closeAllBut(fd, gate[0]);
    char c;
    while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    // The exit system call itself: a library embedded in R or Python must
    // not link the C library's process exits, and nothing here needs them.
    ::syscall(SYS_exit_group, 0);
    __builtin_unreachable();
  }
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  ::close(gate[0]);
  if (pid < 0) {
    ::close(gate[1]);
    return false;
  }
  ::close(fd);
  ::close(gate[1]);
  helpers.push_back(pid);
  return true;
}

}  // namespace

int holdEarlier(int dirFd, const std::string& baseName) {
  if (plainMode()) return -1;
  return ::openat(dirFd, baseName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void releaseEarlier(int fd) {
  if (fd < 0) return;
  struct stat st {};
  if (!threadsOnly.load(std::memory_order_relaxed) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_nlink == 0 && st.st_size >= kDropApart) {
    std::lock_guard lock(helpersMutex);
    reapEnded();
    if (dropApart(fd)) return;
  }
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

void dropEarlierOnThreadsOnly() { threadsOnly.store(true, std::memory_order_relaxed); }

}  // namespace ob::detail
