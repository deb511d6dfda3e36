#include "io/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "io/sha256.h"
#include "run/plain.h"

namespace ob {

namespace {

// Opens `path` for hashing, or gives -1 with the reason in d.error.
int openForDigest(FileDigest& d, struct stat& was) {
  // A pipe is read once, by the passes: its bytes are never taken from them.
  // Opened without blocking, so that a pipe put in the file's place is not waited on.
  if (::stat(d.path.c_str(), &was) != 0) {
    d.error = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(was.st_mode)) {
    d.error = "not a regular file";
    return -1;
  }
  const int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || ::fstat(fd, &was) != 0 || !S_ISREG(was.st_mode)) {
    d.error = fd < 0 ? std::strerror(errno) : "not a regular file";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  d.device = was.st_dev;
  d.inode = was.st_ino;
  d.mtimeNs = std::int64_t{was.st_mtim.tv_sec} * 1000000000 + was.st_mtim.tv_nsec;
  return fd;
}

// Hashes the open file `fd` into d and closes it.
void digestOpen(int fd, const struct stat& was, FileDigest& d, std::stop_token stop) {
  // The passes read the file at the same time: it is mostly in the page cache.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto buffer = std::make_unique<char[]>(kPiece);
  Sha256 sha;
  for (;;) {
    if (stop.stop_requested()) {
      d.error = "stopped";
      break;
    }
    const ssize_t n = ::read(fd, buffer.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      d.error = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    sha.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    d.size += n;
  }
  // Bytes rewritten while they were hashed give no digest.
  struct stat now {};
  if (d.error.empty() && (::fstat(fd, &now) != 0 || now.st_size != was.st_size || now.st_size != d.size ||
                          now.st_mtim.tv_sec != was.st_mtim.tv_sec || now.st_mtim.tv_nsec != was.st_mtim.tv_nsec)) {
    d.error = "the file changed while it was hashed";
  }
  ::close(fd);
  if (d.error.empty()) d.sha256 = sha.hex();
}
// Whether the name still leads to the bytes hashed: a file moved over it or
// rewritten after the hashing (the passes read the name's file) loses its digest.
void checkStillThere(FileDigest& d) {
  if (d.sha256.empty()) return;
  struct stat now {};
  if (::stat(d.path.c_str(), &now) == 0 && now.st_dev == d.device && now.st_ino == d.inode && now.st_size == d.size &&
      std::int64_t{now.st_mtim.tv_sec} * 1000000000 + now.st_mtim.tv_nsec == d.mtimeNs) {
    return;
  }
  d.sha256.clear();
  d.error = "the file changed during the run";
}

}  // namespace

FileDigest digestFile(const std::string& path, std::stop_token stop) {
  FileDigest d;
  d.path = path;
  struct stat was {};
  const int fd = openForDigest(d, was);
  if (fd >= 0) digestOpen(fd, was, d, stop);
  return d;
}

FileDigests::FileDigests(std::vector<std::string> paths) : paths_(std::move(paths)), digests_(paths_.size()) {
  // The plain path reads them when asked, on the asking thread.
  if (plainMode()) return;
  // Opened here, before the passes open them: a file moved over a name
  // later is then told by the check in results().
  struct Open {
    int fd;
    struct stat was;
  };
  std::vector<Open> open(paths_.size());
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    digests_[i].path = paths_[i];
    open[i].fd = openForDigest(digests_[i], open[i].was);
  }
  thread_ = std::jthread([this, open = std::move(open)](std::stop_token stop) {
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd >= 0) digestOpen(open[i].fd, open[i].was, digests_[i], stop);
    }
  });
  started_ = true;
}

const std::vector<FileDigest>& FileDigests::results() {
  if (thread_.joinable()) thread_.join();
  if (!started_) {
    for (std::size_t i = 0; i < paths_.size(); ++i) digests_[i] = digestFile(paths_[i]);
    started_ = true;
  }
  for (FileDigest& d : digests_) checkStillThere(d);
  return digests_;
}

}  // namespace ob
