#include "io/commit_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "errors/failure.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace ob {
namespace {
thread_local CommitGroup* current = nullptr;
}  // namespace

CommitGroup::CommitGroup() : outer_(current) { current = this; }

CommitGroup::CommitGroup(Holder) : outer_(nullptr), active_(false) {}

CommitGroup::~CommitGroup() {
  if (active_) current = outer_;
}

CommitGroup* CommitGroup::active() { return current; }

void CommitGroup::defer(detail::SealedFile file) {
#if defined(SYNC_FILE_RANGE_WRITE)
  // The disk may start on it now; the flush then finds little left to do.
  ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  files_.push_back({tag_, std::move(file)});
}

void CommitGroup::absorb(CommitGroup& other) {
  for (Waiting& w : other.files_) files_.push_back(std::move(w));
  other.files_.clear();
}

std::vector<std::size_t> CommitGroup::tags() const {
  std::set<std::size_t> seen;
  for (const Waiting& w : files_) seen.insert(w.tag);
  return {seen.begin(), seen.end()};
}

int CommitGroup::openWaiting(const std::string& name) { return current != nullptr ? current->openHeld(name) : -1; }

int CommitGroup::openHeld(const std::string& name) const {
  for (const CommitGroup* g = this; g != nullptr; g = g->outer_) {
    // The latest of that name: a file committed twice is read as it was last.
    for (auto it = g->files_.rbegin(); it != g->files_.rend(); ++it) {
      if (it->file.name != name) continue;
      int fd;
      if (!it->file.tempName.empty()) {
        fd = ::openat(it->file.dirFd, it->file.tempName.c_str(), O_RDONLY | O_CLOEXEC);
      } else {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", it->file.fd);
        fd = ::open(procPath, O_RDONLY | O_CLOEXEC);
      }
      // Never -1 for a held file: the caller would read the name on the
      // disk, which is missing or holds an earlier run's file.
      if (fd < 0) throwOpenError(name);
      return fd;
    }
  }
  return -1;
}

std::vector<CommitGroup::Failed> CommitGroup::flush() {
  std::vector<Failed> failed;
  if (files_.empty()) return failed;
  // One flush of the file system writes every waiting file and reports an
  // error any of them met (Linux 5.8 and later), so that none needs a flush
  // of its own.
  int synced;
  do {
    synced = ::syncfs(files_.front().file.fd);
  } while (synced < 0 && errno == EINTR);
  const int syncError = synced == 0 ? 0 : errno;
  std::set<std::pair<dev_t, ino_t>> dirs;
  std::vector<int> dirFds;
  for (Waiting& w : files_) {
    try {
      if (syncError != 0) w.file.writeError(syncError);
      w.file.publish(false, false);
      struct stat st {};
      if (::fstat(w.file.dirFd, &st) == 0 && dirs.insert({st.st_dev, st.st_ino}).second) {
        // Out of descriptors, the folder is flushed here instead of later,
        // and again for the next file named in it.
        const int kept = ::dup(w.file.dirFd);
        if (kept >= 0) {
          dirFds.push_back(kept);
        } else {
          dirs.erase({st.st_dev, st.st_ino});
          int r;
          do {
            r = ::fsync(w.file.dirFd);
          } while (r < 0 && errno == EINTR);
          if (r != 0 && errno != EINVAL) w.file.writeError(errno);
        }
      }
    } catch (const Failure& f) {
      failed.push_back({w.tag, f.error()});
    }
  }
  files_.clear();
  for (const int fd : dirFds) {
    if (fd < 0) continue;
    int r;
    do {
      r = ::fsync(fd);
    } while (r < 0 && errno == EINTR);
    if (r != 0 && errno != EINVAL) {
      // The names may not be on the disk: every file of the group failed.
      failed.push_back({static_cast<std::size_t>(-1), Error{.code = ErrorCode::writeFolderNames, .errnum = errno}});
    }
    ::close(fd);
  }
  return failed;
}

}  // namespace ob
