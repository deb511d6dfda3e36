#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "export_reader.h"

namespace ob {

OutputFile::OutputFile(std::string name) : name_(std::move(name)), buffer_(std::make_unique<char[]>(kCapacity)) {
  // The pid keeps concurrent runs on one machine apart; the random part
  // those on different machines sharing a folder. O_EXCL settles the rest.
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%08x", static_cast<long>(::getpid()), rd());
    tempName_ = "." + name_ + suffix;
    do {
      fd_ = ::open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throwOpenError(name_);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tempName_.c_str());
  }
}

void OutputFile::writeError(int err) const {
  throw Failure("Error writing file '" + name_ + "': " + std::strerror(err) + ".\nExiting...\n");
}

void OutputFile::flush() {
  const char* p = buffer_.get();
  std::size_t left = used_;
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      writeError(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void OutputFile::putLarge(std::string_view s) {
  while (!s.empty()) {
    if (used_ == kCapacity) flush();
    const std::size_t n = std::min(s.size(), kCapacity - used_);
    std::char_traits<char>::copy(buffer_.get() + used_, s.data(), n);
    used_ += n;
    s.remove_prefix(n);
  }
}

void OutputFile::putInt(std::int64_t v, int width) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // Work on the magnitude as unsigned so that the lowest value has one.
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (v < 0) *--p = '-';
  for (auto len = end - p; len < width; ++len) put(' ');
  put(std::string_view(p, static_cast<std::size_t>(end - p)));
}

void OutputFile::commit() {
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tempName_.c_str());
    writeError(err);
  }
  if (::rename(tempName_.c_str(), name_.c_str()) != 0) {
    const int err = errno;
    ::unlink(tempName_.c_str());
    writeError(err);
  }
}

}  // namespace ob
