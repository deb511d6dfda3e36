#include "io/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace ob {

InputFile::InputFile(std::string path, std::string kind) : path_(std::move(path)), kind_(std::move(kind)) {
  do {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0 && (::fstat(fd_, &opened_) != 0 || S_ISDIR(opened_.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) throwOpenError(path_);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A regular file's readings each read at an offset of their own (see
// ReadAhead), so that two of them may go on side by side; a pipe has one.
int InputFile::reading() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throwOpenError(path_);
  return fd;
}

// The change time as well: a rewrite in place that keeps the size and sets
// the modification time back (touch -r, rsync --inplace -t) cannot set it
// back. A new or removed link (the name given to another file by a rename
// over it) and a change of owner or mode move it too; those leave the bytes
// as they were, so the change time counts only while they are unchanged.
bool InputFile::sameFile(const struct stat& now) const {
  const struct stat& was = opened_;
  if (now.st_dev != was.st_dev || now.st_ino != was.st_ino || now.st_size != was.st_size ||
      now.st_mtim.tv_sec != was.st_mtim.tv_sec || now.st_mtim.tv_nsec != was.st_mtim.tv_nsec) {
    return false;
  }
  const bool sameLinksAndRights = now.st_nlink == was.st_nlink && now.st_mode == was.st_mode &&
                                  now.st_uid == was.st_uid && now.st_gid == was.st_gid;
  return !sameLinksAndRights ||
         (now.st_ctim.tv_sec == was.st_ctim.tv_sec && now.st_ctim.tv_nsec == was.st_ctim.tv_nsec);
}

void InputFile::checkUnchanged() const {
  if (!regular()) return;  // a pipe's size and time say nothing
  struct stat now {};
  if (::fstat(fd_, &now) == 0 && sameFile(now)) return;
  throw Failure(Error{.code = ErrorCode::changedWhileRead, .path = path_, .fileKind = kind_});
}

void testPause(const char* point) {
  const char* want = std::getenv("OBPARSER_TEST_PAUSE");
  if (want != nullptr && std::strcmp(want, point) == 0) ::raise(SIGSTOP);
}

}  // namespace ob
