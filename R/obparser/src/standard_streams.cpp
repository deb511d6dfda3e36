// The core's standard streams inside R, built in place of the core's own
// unit. R owns the process: its console, its stdio and its lifetime. The
// core's few writes (a kernel note, the command line's help and progress
// paths, which the package does not reach) go to streams of its own over
// copies of descriptors 1 and 2, and the process is never ended from here.
#include <fcntl.h>
#include <unistd.h>

#include "io/standard_streams.h"

namespace ob {
namespace {

// A stream writing to a copy of `fd`, buffered by `mode`; one that discards
// everything when no copy can be made, so a caller always has a stream.
std::FILE* streamOver(int fd, int mode) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  std::FILE* stream = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
  if (stream == nullptr) {
    if (copy >= 0) ::close(copy);
    stream = std::fopen("/dev/null", "we");
  }
  if (stream != nullptr) std::setvbuf(stream, nullptr, mode, BUFSIZ);
  return stream;
}

}  // namespace

std::FILE* standardOutput() {
  static std::FILE* const stream = streamOver(1, _IOLBF);
  return stream;
}

std::FILE* standardError() {
  static std::FILE* const stream = streamOver(2, _IONBF);
  return stream;
}

void endProcessNow(int) {}

}  // namespace ob
