// An export opened once. Every reading of it goes through this descriptor,
// so that a file moved over its name during the run is never read, and
// what fstat says of it when it is opened is checked again before anything
// built from a reading is committed: a file that grew, shrank or was
// rewritten while it was read stops the run instead of giving a summary of
// parts of two files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ob {

class InputFile {
 public:
  /// Opens `path`; throws the open error naming it when it cannot be opened or is a directory.
  /// `kind` names it in messages ("EVD file").
  InputFile(std::string path, std::string kind);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  const std::string& path() const { return path_; }
  const std::string& kind() const { return kind_; }
  /// A regular file, which may be read more than once; a pipe may not.
  bool regular() const { return S_ISREG(opened_.st_mode); }
  bool pipe() const { return S_ISFIFO(opened_.st_mode) || S_ISSOCK(opened_.st_mode); }
  std::uint64_t size() const { return static_cast<std::uint64_t>(opened_.st_size); }

  /// A descriptor of its own for one reading from the start (the caller closes it).
  int reading() const;
  /// Throws an error naming the file when its size, modification or change time is not what it was when opened.
  void checkUnchanged() const;

 private:
  bool sameFile(const struct stat& now) const;

  std::string path_;
  std::string kind_;
  int fd_ = -1;
  struct stat opened_ {};
};

/// For tests: with OBPARSER_TEST_PAUSE=<point> in the environment the run stops
/// itself (SIGSTOP) when it reaches that point, so that a test may change a file
/// between two readings and let it go on (SIGCONT).
void testPause(const char* point);

}  // namespace ob
