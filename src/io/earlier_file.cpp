#include "io/earlier_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>
#include <system_error>
#include <thread>

#include "run/plain.h"

namespace ob::detail {
namespace {

// From this size the freeing goes to a process of its own: below it, a
// thread's overlap with the rest of the run hides it, and a process would
// cost more than it saves.
constexpr off_t kProcessFrom = off_t{32} << 20;

// Every descriptor but `keep` closed, in a child: its inherited copies of
// pipes (standard output read by a shell) must not outlive the run.
void closeAllBut(int keep) {
#if defined(SYS_close_range)
  if ((keep == 0 || ::syscall(SYS_close_range, 0u, static_cast<unsigned>(keep - 1), 0u) == 0) &&
      ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) {
    return;
  }
#endif
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 0; fd < (max > 0 ? max : 1024); ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

// Children handed a file and not yet reaped: each is reaped by a later
// release once it ended, the last ones by the system after the run.
std::mutex childrenMutex;
std::vector<pid_t> children;

void reapEnded() {
  std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Hands `fd` to a child that drops it and ends; the run goes on at once.
// Every signal stays blocked in the child (the run's handlers never run
// there), which leaves the terminal's process group. Only async-signal-safe
// calls after fork(). False when no process could be made.
bool releaseInProcess(int fd) {
  std::lock_guard lock(childrenMutex);
  reapEnded();
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    closeAllBut(fd);
    ::close(fd);
    ::_exit(0);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return false;
  children.push_back(child);
  ::close(fd);  // the child's copy keeps the file until it ends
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
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_size >= kProcessFrom &&
      releaseInProcess(fd)) {
    return;
  }
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

}  // namespace ob::detail
