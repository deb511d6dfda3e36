#include "io/earlier_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "run/plain.h"

namespace ob::detail {

int holdEarlier(int dirFd, const std::string& baseName) {
  if (plainMode()) return -1;
  return ::openat(dirFd, baseName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void releaseEarlier(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

}  // namespace ob::detail
