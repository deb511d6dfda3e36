#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "export_reader.h"
#include "write_behind.h"

namespace ob {

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {
  // The pid keeps concurrent runs on one machine apart; the random part
  // those on different machines sharing a folder. O_EXCL settles the rest.
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%08x", static_cast<long>(::getpid()), rd());
    // Only the start of the final name, so that the temporary name is a
    // valid file name whenever the final one is.
    tempName_.assign(1, '.');
    tempName_.append(name_, 0, 200);
    tempName_.append(suffix);
    do {
      fd_ = ::open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throwOpenError(name_);
  try {
    behind_ = std::make_unique<WriteBehind>(fd_);
  } catch (...) {
    ::close(fd_);
    ::unlink(tempName_.c_str());
    throw;
  }
  static_assert(WriteBehind::kCapacity == kCapacity);
  base_ = pos_ = behind_->first();
  limit_ = base_ + kCapacity;
}

OutputFile::~OutputFile() {
  behind_.reset();  // its thread may still write to fd_
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tempName_.c_str());
  }
}

void OutputFile::writeError(int err) const {
  throw Failure("Error writing file '" + name_ + "': " + std::strerror(err) + ".\nExiting...\n");
}

void OutputFile::leaveRoomForHead(std::function<std::size_t()> headSize) { headSize_ = std::move(headSize); }

// Before the first bytes go out: the room for a head, if one was asked for.
void OutputFile::start() {
  if (!headSize_) return;
  head_ = headSize_();
  headSize_ = nullptr;
  if (::lseek(fd_, static_cast<off_t>(head_), SEEK_SET) < 0) writeError(errno);
}

void OutputFile::flush() {
  start();
  const auto size = static_cast<std::size_t>(pos_ - base_);
  // A write that failed, here or in the background, stops the run now, or
  // at the latest in commit(), with the message a failing write gives.
  const WriteBehind::Handed next = behind_->queue(size);
  base_ = pos_ = next.buffer;
  limit_ = base_ + kCapacity;
  if (next.error != 0) writeError(next.error);
}

void OutputFile::putLarge(std::string_view s) {
  while (!s.empty()) {
    if (pos_ == limit_) flush();
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(limit_ - pos_));
    pos_ = std::char_traits<char>::copy(pos_, s.data(), n) + n;
    s.remove_prefix(n);
  }
}

char* OutputFile::formatInt(char* to, std::int64_t v, int width) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static constexpr std::uint64_t kPow10[] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000,
                                             10000000000000000,
                                             100000000000000000,
                                             1000000000000000000,
                                             10000000000000000000u};
  // Work on the magnitude as unsigned so that the lowest value has one.
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  // Decimal digits from the binary length: log10(2) is about 1233/4096.
  // (m | 1 crosses no power of ten but 1, so 0 counts one digit.)
  int digits = (std::bit_width(m | 1) * 1233) >> 12;
  digits += (m | 1) >= kPow10[digits];
  for (int len = digits + (v < 0); len < width; ++len) *to++ = ' ';
  if (v < 0) *to++ = '-';
  char* const end = to + digits;
  char* p = end;
  for (; m >= 100000000; m /= 100) {
    const auto pair = static_cast<std::size_t>(m % 100) * 2;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  // Below 10^8 the rest fits 32 bits, whose division by 100 is cheaper.
  auto n = static_cast<std::uint32_t>(m);
  for (; n >= 100; n /= 100) {
    const std::size_t pair = (n % 100) * 2;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (n >= 10) {
    *--p = kPairs[n * 2 + 1];
    *--p = kPairs[n * 2];
  } else {
    *--p = static_cast<char>('0' + n);
  }
  return end;
}

void OutputFile::finish() {
  start();
  const auto size = static_cast<std::size_t>(pos_ - base_);
  const int err = behind_->finish(size);
  if (err != 0) writeError(err);
}

bool OutputFile::commit(std::string_view head) {
  finish();
  if (head.size() != head_) return false;
  for (std::size_t done = 0; done < head.size();) {
    const ssize_t n = ::pwrite(fd_, head.data() + done, head.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) writeError(errno);
    done += static_cast<std::size_t>(n);
  }
  replace();
  return true;
}

void OutputFile::commit() {
  finish();
  replace();
}

// Closes the complete file and puts it under the final name.
void OutputFile::replace() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tempName_.c_str());
    writeError(err);
  }
  if (replaceBySwap()) return;
  if (::rename(tempName_.c_str(), name_.c_str()) != 0) {
    const int err = errno;
    ::unlink(tempName_.c_str());
    writeError(err);
  }
}

// Renaming over an existing file makes ext4 write the new file's data out
// before rename() returns (a tenth of a second for a few hundred MB). Where
// the names can be swapped in one step instead, the final name still passes
// from the complete old file to the complete new one, and the old file,
// now under the temporary name, is removed. False when there was nothing
// to swap with or the swap is not available: rename() then does the work.
bool OutputFile::replaceBySwap() const {
#if defined(RENAME_EXCHANGE)
  struct stat st {};
  if (::lstat(name_.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::renameat2(AT_FDCWD, tempName_.c_str(), AT_FDCWD, name_.c_str(), RENAME_EXCHANGE) != 0) return false;
  if (::unlink(tempName_.c_str()) == 0) return true;
  // A directory slipped in under the final name: put it back and let
  // rename() report it.
  ::renameat2(AT_FDCWD, tempName_.c_str(), AT_FDCWD, name_.c_str(), RENAME_EXCHANGE);
  return false;
#else
  return false;
#endif
}

}  // namespace ob
