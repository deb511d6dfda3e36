#include "io/write_behind.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace ob {
namespace {

// Writes all `size` bytes, again after a signal or a short write. Returns
// the errno of a failed write, 0 when all went out.
int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// first_ is left as it is: only what the caller writes there is ever read.
WriteBehind::WriteBehind(int fd, bool gzip)
    : fd_(fd),
      gzip_(gzip ? std::make_unique<GzipMembers>() : nullptr),
      ring_(BufferRing::Filler::caller, kBuffers, kCapacity, first_) {}

// The bytes queued in `buffer` (as one gzip member where compressing; an
// empty buffer makes none), unless a write failed before: the file is given
// up then. Done by the thread, or here before it runs.
bool WriteBehind::writeOut(std::size_t buffer) {
  std::string_view bytes(ring_.buffer(buffer), sizes_[buffer]);
  if (gzip_ && !compressed_[buffer] && !bytes.empty()) bytes = gzip_->compress(bytes);
  compressed_[buffer] = false;
  if (error_.load(std::memory_order_relaxed) == 0) {
    const int err = writeAll(fd_, bytes.data(), bytes.size());
    if (err != 0) error_.store(err, std::memory_order_relaxed);
    written_.fetch_add(bytes.size(), std::memory_order_relaxed);
  }
  return true;
}

// The caller compresses `buffer` into its own place; a member larger than
// the buffer (bytes that do not compress) is left to the writer.
void WriteBehind::compressHere(std::size_t buffer) {
  if (sizes_[buffer] == 0) return;
  if (!callerGzip_) callerGzip_ = std::make_unique<GzipMembers>();
  const std::string_view member = callerGzip_->compress({ring_.buffer(buffer), sizes_[buffer]});
  if (member.size() > kCapacity) return;
  std::memcpy(ring_.buffer(buffer), member.data(), member.size());
  sizes_[buffer] = member.size();
  compressed_[buffer] = true;
}

WriteBehind::Handed WriteBehind::queue(std::size_t size) {
  sizes_[filling_] = size;
  if (!ring_.running()) {
    writeOut(0);
    if (error_ == 0 && ++writtenHere_ == kWriteHereFirst) {
      ring_.start([this](std::size_t buffer) { return writeOut(buffer); });
    }
    return {ring_.buffer(0), error_};
  }
  // The writer is behind: the caller would wait for it, so it compresses.
  if (gzip_ && ring_.callerShort()) compressHere(filling_);
  filling_ = ring_.passOn();
  return {ring_.buffer(filling_), error_};
}

int WriteBehind::finish(std::size_t size) {
  sizes_[filling_] = size;
  if (!ring_.running()) {
    writeOut(0);
  } else {
    ring_.finish();
  }
  return error_;
}

}  // namespace ob

