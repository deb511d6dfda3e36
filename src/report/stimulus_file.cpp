/*
 * Opens a stimulus by name strictly beneath a folder and reads it with a size cap. openStimulus
 * checks the name's text, opens the folder as a path-only descriptor, and asks openat2 to resolve
 * the name beneath it. Where that call is unavailable (ENOSYS, EPERM, E2BIG), or careful is set,
 * openCarefully instead walks the name part by part and refuses any symbolic link. Either way, a
 * final fstat accepts regular files only. The caller hands the descriptor to readStimulus, which
 * takes ownership and closes it. Fd closes intermediate descriptors on every early return, and
 * failed maps errno to an outcome.
 */
#include "report/stimulus_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace ob::report {
namespace {

// O_NONBLOCK keeps open from waiting for a FIFO's writer; O_NOCTTY stops a terminal from becoming
// the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Closes a descriptor at the end of its scope unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership without closing, for a descriptor passed on to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Empty parts are dropped: "a//b/" gives a and b, "" gives none.
std::vector<std::string_view> parts(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    if (slash > at) out.push_back(name.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

OpenedStimulus outcome(StimulusOpen how, std::string problem) {
  OpenedStimulus o;
  o.how = how;
  o.problem = std::move(problem);
  return o;
}

// ENOTDIR also means not found, as when a middle part is a file; EXDEV and ELOOP are what openat2
// reports for a resolution that leaves the folder or meets a magic link.
OpenedStimulus failed(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return outcome(StimulusOpen::notFound, "not found");
    case EXDEV:
      return outcome(StimulusOpen::refused, "refused: a symbolic link leads outside the stimuli folder");
    case ELOOP:
      return outcome(StimulusOpen::refused, "refused: a symbolic link that loops or leads through /proc");
    default:
      return outcome(StimulusOpen::unusable, std::string("cannot be opened: ") + std::strerror(error));
  }
}

// The kernel resolves the whole name and stops at any step out of `dir`.
// -1 with errno ENOSYS where the kernel (or a sandbox) has no openat2.
int openBeneath(int dir, const std::string& name) {
  // Zeroed, so mode is 0, which openat2 needs when no file is created.
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    // Passing sizeof lets the kernel check the struct's size; a kernel that knows a smaller struct
    // answers E2BIG, which leads to the fallback.
    const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// Part by part, following no symbolic link at all: a link's target cannot
// be checked against the folder without the kernel's help.
OpenedStimulus openCarefully(int dir, const std::string& name) {
  // A name of "." alone ends with a descriptor of the folder itself, which the regular-file check
  // in openStimulus then rejects.
  const std::vector<std::string_view> p = parts(name);
  if (p.empty()) return outcome(StimulusOpen::notFound, "not found");
  // A duplicate, so that closing current never closes the caller's folder; if the dup fails,
  // fstatat below fails and ends the walk.
  Fd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::string part(p[i]);
    if (part == ".") continue;
    const bool last = i + 1 == p.size();
    struct stat st {};
    if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    if (S_ISLNK(st.st_mode)) {
      return outcome(StimulusOpen::refused, "refused: symbolic links are not followed on this system");
    }
    // O_NOFOLLOW covers a link put in place between fstatat and openat; middle parts are opened
    // path-only as directories, so a file there gives ENOTDIR.
    const int fd = ::openat(current.get(), part.c_str(),
                            last ? kReadFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    current.reset(fd);
  }
  OpenedStimulus o;
  o.how = StimulusOpen::opened;
  o.fd = current.release();
  return o;
}

}  // namespace

// A check of the text only: "a/../b" fails, "a/..b" passes; links are left to the opening.
bool stimulusNameStaysInside(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  for (std::string_view part : parts(name)) {
    if (part == "..") return false;
  }
  return true;
}

OpenedStimulus openStimulus(const std::string& dir, const std::string& name, bool careful) {
  if (!stimulusNameStaysInside(name)) {
    return outcome(StimulusOpen::refused, "refused: the name leads outside the stimuli folder");
  }
  Fd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    return outcome(StimulusOpen::unusable, std::string("the stimuli folder cannot be opened: ") + std::strerror(errno));
  }
  OpenedStimulus o;
  int fd = careful ? -1 : openBeneath(folder.get(), name);
  // A sandbox may refuse the call with EPERM; any other failure of openat2 is final, with no
  // fallback.
  if (careful || (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG))) {
    o = openCarefully(folder.get(), name);
    if (o.how != StimulusOpen::opened) return o;
    fd = o.fd;
  } else if (fd < 0) {
    return failed(errno);
  }
  // Owns the descriptor from either way, so a failing fstat closes it.
  Fd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failed(errno);
  // Directories, FIFOs and devices are rejected here, after a nonblocking open.
  if (!S_ISREG(st.st_mode)) return outcome(StimulusOpen::unusable, "not a regular file");
  o.how = StimulusOpen::opened;
  o.fd = file.release();
  o.problem.clear();
  return o;
}

// Takes ownership at once, so every return closes fd. If fstat fails, the loop alone enforces the
// limit.
bool readStimulus(int fd, std::size_t limit, std::string& bytes, std::string& problem) {
  Fd file(fd);
  bytes.clear();
  struct stat st {};
  if (::fstat(file.get(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > limit) {
    problem = "larger than " + std::to_string(limit >> 20) + " MB";
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = std::string("could not be read: ") + std::strerror(errno);
      return false;
    }
    // Checked before appending, so bytes never exceeds limit even if the file grew after fstat;
    // limit>>20 gives whole megabytes, 64 for the default.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      problem = "larger than " + std::to_string(limit >> 20) + " MB";
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace ob::report
