#include "study/safeguards.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "study/flush_behind.h"

namespace ob::study {

// A lock on the folder's own descriptor: it leaves no file behind, and it
// ends with the process however that ends, SIGKILL included.
FolderLock::FolderLock(bool shared) {
  fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    problem_ = std::strerror(errno);
    return;
  }
  int r;
  do {
    r = ::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return;
  if (errno == EWOULDBLOCK) {
    taken_ = true;
  } else {
    problem_ = std::strerror(errno);
  }
  ::close(fd_);
  fd_ = -1;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string notAFile(const std::string& path, const std::string& kind) {
  // Non-blocking: opening a pipe for reading otherwise waits for a writer.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!stated || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  const char* what = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? "a pipe" : "not a regular file";
  return "Error in " + kind + " '" + path + "': it is " + what +
         ", but a study reads each export's header before it runs the recording; give it as a file";
}

namespace {
// Descriptors a running recording holds at most: its two exports (each
// opened once and read through a descriptor of its own), and its outputs
// (summaries, tables and sidecars, page, log), each a file and its folder,
// kept by the worker until the recording ends. Measured with --tables
// --report, with room to spare.
constexpr long long kPerJob = 24;
// The study's own: standard streams, the folder lock, the merged tables and
// the study page while they are written, the files they read.
constexpr long long kReserve = 32;
// A bound for the raised limit: far more than any study needs.
constexpr rlim_t kEnough = 1 << 16;
}  // namespace

DescriptorBudget fitDescriptors(int jobs, std::size_t pairs) {
  struct rlimit rl {};
  long long limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    const rlim_t want = std::min(rl.rlim_max, kEnough);
    if (rl.rlim_cur < want) {
      rlimit raised = rl;
      raised.rlim_cur = want;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl.rlim_cur = want;
    }
    limit = rl.rlim_cur == RLIM_INFINITY ? static_cast<long long>(kEnough) : static_cast<long long>(rl.rlim_cur);
  }
  const long long room = std::max<long long>(0, limit - kReserve);
  // The flusher takes at most a quarter of the room: two descriptors a file.
  const auto flushFiles = static_cast<std::size_t>(
      std::clamp<long long>(room / 4 / 2, 1, static_cast<long long>(FlushBehind::kMaxWaiting)));
  const long long fit = std::max<long long>(1, (room - 2 * static_cast<long long>(flushFiles)) / kPerJob);
  const long long wanted = std::min<long long>(jobs, static_cast<long long>(std::max<std::size_t>(pairs, 1)));
  return {static_cast<int>(std::min(wanted, fit)), flushFiles, limit};
}

std::string openErrorReason(int error) {
  if (error == EMFILE) return " (too many open files; raise `ulimit -n` or lower --jobs)";
  if (error == ENFILE) return " (too many open files in the system)";
  return {};
}

}  // namespace ob::study
