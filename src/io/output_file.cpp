#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "io/commit_group.h"
#include "io/decimal.h"
#include "io/earlier_file.h"
#include "io/output_folder.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "io/interrupts.h"
#include "run/plain.h"
#include "io/write_behind.h"
#include "io/written_files.h"

namespace ob {

namespace {

// Where the unnamed file is tried first; tests turn it off to reach the
// named fallback on any file system, in the binary with
// OBPARSER_TEST_NO_TMPFILE=1 in the environment.
std::atomic<bool> unnamedAllowed{std::getenv("OBPARSER_TEST_NO_TMPFILE") == nullptr};

// The inputs of this run that no output may replace, by device and inode:
// a study protects every export it reads, and each output looks itself up.
struct Protected {
  std::uint64_t owner;
  std::string path;
  std::string kind;
};
using ProtectedMap = std::multimap<std::pair<dev_t, ino_t>, Protected>;
std::mutex protectedMutex;
ProtectedMap protectedInputs;
std::map<std::uint64_t, std::vector<ProtectedMap::iterator>> protectedByOwner;
std::uint64_t protectedOwners = 0;

// Bytes handed to the writer between two early write-outs: the disk then
// works on a file while it is still being written, and the flush in
// commit() finds little left to do.
constexpr std::uint64_t kWriteOutStep = std::uint64_t{2} << 20;

int retryOnSignal(const std::function<int()>& call) {
  int r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

// ".<start of the final name>.tmp-<pid>-<random>": only the start of the
// final name, so that the temporary name is a valid file name whenever the
// final one is.
std::string temporaryName(const std::string& baseName, std::random_device& rd) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%08x", static_cast<long>(::getpid()), rd());
  std::string name(1, '.');
  name.append(baseName, 0, 200);
  name.append(suffix);
  return name;
}

}  // namespace

ProtectedInputs::ProtectedInputs(const std::vector<std::pair<std::string, std::string>>& pathsAndKinds) {
  std::lock_guard lock(protectedMutex);
  id_ = ++protectedOwners;
  std::vector<ProtectedMap::iterator>& mine = protectedByOwner[id_];
  for (const auto& [path, kind] : pathsAndKinds) {
    struct stat st {};
    // One that cannot be found gets its own open error when it is read.
    if (::stat(path.c_str(), &st) == 0) mine.push_back(protectedInputs.insert({{st.st_dev, st.st_ino}, {id_, path, kind}}));
  }
}

ProtectedInputs::~ProtectedInputs() {
  std::lock_guard lock(protectedMutex);
  const auto mine = protectedByOwner.find(id_);
  for (const ProtectedMap::iterator& at : mine->second) protectedInputs.erase(at);
  protectedByOwner.erase(mine);
}

void OutputFile::allowUnnamed(bool allow) { unnamedAllowed = allow; }

OutputFile::OutputFile(std::string name, Encoding encoding) : name_(inOutputFolder(std::move(name))), gzip_(encoding == Encoding::gzip) {
  const std::size_t slash = name_.rfind('/');
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : name_.substr(0, slash);
  baseName_ = slash == std::string::npos ? name_ : name_.substr(slash + 1);
  {
    // Refused before anything is written: the input would be lost.
    struct stat st {};
    std::lock_guard lock(protectedMutex);
    if (!protectedInputs.empty() && ::stat(name_.c_str(), &st) == 0) {
      if (const auto at = protectedInputs.find({st.st_dev, st.st_ino}); at != protectedInputs.end()) {
        const Protected& p = at->second;
        throw Failure(Error{.code = ErrorCode::summaryIsInput, .path = name_, .fileKind = p.kind, .argument = p.path});
      }
    }
  }
  dirFd_ = retryOnSignal([&] { return ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dirFd_ < 0) throwOpenError(name_);
  if (unnamedAllowed) openUnnamed();
  if (fd_ < 0) openNamed();
  if (fd_ < 0) {
    const int err = errno;
    ::close(dirFd_);
    errno = err;
    throwOpenError(name_);
  }
  try {
    behind_ = std::make_unique<WriteBehind>(fd_, gzip_);
  } catch (...) {
    ::close(fd_);
    if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    ::close(dirFd_);
    throw;
  }
  static_assert(WriteBehind::kCapacity == kCapacity);
  base_ = pos_ = behind_->first();
  limit_ = base_ + kCapacity;
}

// A file with no name until commit() links it in: nothing to remove after
// any interruption, SIGKILL and a crash included.
void OutputFile::openUnnamed() {
#if defined(O_TMPFILE)
  fd_ = retryOnSignal([&] { return ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
#endif
}

// The fallback: a temporary name of its own. The pid keeps concurrent runs
// on one machine apart; the random part those on different machines sharing
// a folder. O_EXCL settles the rest.
void OutputFile::openNamed() {
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    tempName_ = temporaryName(baseName_, rd);
    // Watched before it exists: an interrupt between the two finds nothing
    // to remove, one after finds it; one on another thread waits for both.
    {
      const MakingTemporaryName making;
      watched_ = std::make_unique<TemporaryName>(dirFd_, tempName_);
      fd_ = retryOnSignal(
          [&] { return ::openat(dirFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    }
    if (fd_ < 0) {
      const int err = errno;  // kept for the open error's reason
      watched_.reset();
      tempName_.clear();
      errno = err;
      if (err != EEXIST) break;
    }
  }
}

OutputFile::~OutputFile() {
  behind_.reset();  // its thread may still write to fd_
  if (fd_ >= 0) ::close(fd_);
  if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
  watched_.reset();
  if (dirFd_ >= 0) ::close(dirFd_);
}

void OutputFile::writeError(int err) const {
  throw Failure(Error::writeFile(name_, err));
}

bool OutputFile::leaveRoomForHead(std::size_t bytes) {
  if (handed_ > 0 || gzip_) return false;
  if (::lseek(fd_, static_cast<off_t>(bytes), SEEK_SET) < 0) writeError(errno);
  head_ = bytes;
  return true;
}

void OutputFile::flush() {
  if (stopAppliesHere()) throw Interrupted{};
  const auto size = static_cast<std::size_t>(pos_ - base_);
  // A write that failed, here or in the background, stops the run now, or
  // at the latest in commit(), with the message a failing write gives.
  const WriteBehind::Handed next = behind_->queue(size);
  base_ = pos_ = next.buffer;
  limit_ = base_ + kCapacity;
  if (next.error != 0) writeError(next.error);
  handed_ += size;
  if (const std::uint64_t written = behind_->written(); written - writeOutFrom_ >= kWriteOutStep) {
    startWriteOut(written);
  }
}

// Starts the disk's writing of what the writer has written by now, without
// waiting for it; the flush in commit() covers the rest.
void OutputFile::startWriteOut(std::uint64_t written) {
  const std::uint64_t to = written;
#if defined(SYNC_FILE_RANGE_WRITE)
  if (!plainMode()) {
    ::sync_file_range(fd_, static_cast<off64_t>(writeOutFrom_ + head_), static_cast<off64_t>(to - writeOutFrom_),
                      SYNC_FILE_RANGE_WRITE);
  }
#endif
  writeOutFrom_ = to;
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
  if (width > 0) {
    // The magnitude as unsigned, so that the lowest value has one.
    const std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    for (int len = detail::decimalLength(m) + (v < 0); len < width; ++len) *to++ = ' ';
  }
  return detail::decimal(to, v);
}

void OutputFile::finish() {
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

// The file is complete: on the disk first, then under the final name, then
// the folder that holds the name on the disk. Each failure throws the write
// error; until the rename, an earlier file of the final name stays as it was.
// Inside a commit group the file waits, unnamed, for the group's flush.
void OutputFile::replace() {
  detail::SealedFile sealed;
  sealed.name = name_;
  sealed.baseName = baseName_;
  sealed.tempName = std::exchange(tempName_, {});
  sealed.watched = std::move(watched_);
  sealed.dirFd = std::exchange(dirFd_, -1);
  sealed.fd = std::exchange(fd_, -1);
  if (CommitGroup* group = CommitGroup::active()) {
    group->defer(std::move(sealed));
    return;
  }
  sealed.publish(true, true);
}

namespace detail {

SealedFile::SealedFile(SealedFile&& o) noexcept
    : name(std::move(o.name)),
      baseName(std::move(o.baseName)),
      tempName(std::exchange(o.tempName, {})),
      watched(std::move(o.watched)),
      dirFd(std::exchange(o.dirFd, -1)),
      fd(std::exchange(o.fd, -1)) {}

SealedFile::~SealedFile() {
  if (fd >= 0) ::close(fd);
  if (!tempName.empty()) ::unlinkat(dirFd, tempName.c_str(), 0);
  watched.reset();
  if (dirFd >= 0) ::close(dirFd);
}

void SealedFile::writeError(int err) const {
  throw Failure(Error::writeFile(name, err));
}

void SealedFile::publish(bool syncFile, bool syncDir) {
  if (syncFile && retryOnSignal([&] { return ::fsync(fd); }) != 0) writeError(errno);
  if (tempName.empty()) linkUnnamed();
  if (tempName.empty()) {
    // Linked under the final name itself, where nothing stood.
  } else {
    const int earlier = holdEarlier(dirFd, baseName);
    if (::renameat(dirFd, tempName.c_str(), dirFd, baseName.c_str()) != 0) {
      const int err = errno;
      if (earlier >= 0) ::close(earlier);
      writeError(err);
    }
    tempName.clear();
    releaseEarlier(earlier);
  }
  noteWritten(name);
  const int f = std::exchange(fd, -1);
  // The file is in place and on the disk: a failing close changes nothing
  // in it, but is reported as the others are.
  if (::close(f) != 0 && errno != EINTR) writeError(errno);
  // A folder's flush may be refused where the file system has none (EINVAL).
  if (syncDir && retryOnSignal([&] { return ::fsync(dirFd); }) != 0 && errno != EINVAL) writeError(errno);
}

// Gives the unnamed file a name: the final one where nothing stands under
// it, else a temporary one that the rename then moves over the earlier file
// in one step (linkat cannot replace).
void SealedFile::linkUnnamed() {
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  auto linkAs = [&](const std::string& target) {
    if (::linkat(AT_FDCWD, procPath, dirFd, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc, the descriptor itself (which needs CAP_DAC_READ_SEARCH).
    if (errno != ENOENT) return errno;
    return ::linkat(fd, "", dirFd, target.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  };
  int err = linkAs(baseName);
  if (err == 0) return;
  if (err != EEXIST) writeError(err);
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempName = temporaryName(baseName, rd);
    {
      const MakingTemporaryName making;
      watched = std::make_unique<TemporaryName>(dirFd, tempName);
      err = linkAs(tempName);
    }
    if (err == 0) return;
    watched.reset();
    tempName.clear();
    if (err != EEXIST) break;
  }
  writeError(err);
}

}  // namespace detail

}  // namespace ob
