#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "export_reader.h"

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

void InputFile::checkUnchanged() const {
  if (!regular()) return;  // a pipe's size and time say nothing
  struct stat now {};
  const bool same = ::fstat(fd_, &now) == 0 && now.st_size == opened_.st_size &&
                    now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
  if (same) return;
  throw Failure("Error in " + kind_ + " '" + path_ +
                "': the file changed while it was read (its size or modification time is not what it was when "
                "the run began); nothing was saved from that reading.\nExiting...\n");
}

void testPause(const char* point) {
  const char* want = std::getenv("OBPARSER_TEST_PAUSE");
  if (want != nullptr && std::strcmp(want, point) == 0) ::raise(SIGSTOP);
}

}  // namespace ob
