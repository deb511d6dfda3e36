// What the fuzz targets share: a scratch working directory of their own, a
// console that swallows output, and the checks on the files a pass leaves.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reader/kernels/fixation_run.h"

namespace obfuzz {

// Every kernel this processor runs: each input is read with each of them.
inline const std::vector<ob::fixrun::Kernel>& kernels() {
  static const std::vector<ob::fixrun::Kernel> all = ob::fixrun::kernels();
  return all;
}

[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The passes read paths and write into the working directory: each target
// runs in a fresh directory under TMPDIR (or /tmp), entered at its first
// input. Give libFuzzer absolute paths (corpus, artifact prefix): relative
// ones would point into the scratch directory from then on.
class Scratch {
 public:
  explicit Scratch(const char* tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/obparser-" + tag + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr || ::chdir(templ.c_str()) != 0) finding("cannot make scratch directory " + templ);
    console_ = std::fopen("/dev/null", "w");
    if (console_ == nullptr) finding("cannot open /dev/null");
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::FILE* console() const { return console_; }

 private:
  std::FILE* console_ = nullptr;
};

inline bool writeFile(const std::string& name, std::string_view bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// Names in the working directory, "." and ".." left out.
inline std::vector<std::string> entries() {
  std::vector<std::string> names;
  DIR* d = ::opendir(".");
  if (d == nullptr) finding("cannot list the scratch directory");
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

inline std::string readFile(const std::string& name) {
  std::string bytes;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) finding("cannot read back " + name);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// Checks what a pass left beside its inputs, then empties the directory for
// the next input (the inputs stay with `keepInputs`). A temporary file left
// behind is a finding; so is a summary file after a failure, or a missing one
// after success. Returns the summary file's bytes.
inline std::string checkAndClear(const std::vector<std::string>& inputs, std::string_view summaryPrefix, bool failed,
                                 bool keepInputs = false) {
  int summaries = 0;
  std::string summary;
  for (const std::string& n : entries()) {
    bool input = false;
    for (const std::string& i : inputs) input = input || n == i;
    if (!input) {
      if (n.rfind(summaryPrefix, 0) != 0) finding("unexpected file left in the working directory: " + n);
      ++summaries;
      summary = readFile(n);
    }
    if (!input || !keepInputs) ::unlink(n.c_str());
  }
  if (failed && summaries != 0) finding("a summary file was written by a run that failed");
  if (!failed && summaries != 1) finding("a complete run left " + std::to_string(summaries) + " summary files");
  return summary;
}

// The console of a pass, kept in memory.
class Console {
 public:
  Console() : file_(::open_memstream(&bytes_, &size_)) {
    if (file_ == nullptr) finding("cannot open a memory stream");
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() {
    std::fclose(file_);
    std::free(bytes_);
  }
  std::FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(bytes_, size_);
  }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// How one way through a pass ended.
struct Outcome {
  bool failed = false;
  std::string failure;  // the message, when it failed
  std::string console;
  std::string summary;
};

// The fast paths with `kernel` and the plain reference path must not be told apart.
inline void sameBothWays(const Outcome& fast, const Outcome& plain, std::string_view kernel) {
  const std::string with = " (kernel " + std::string(kernel) + ")";
  if (fast.failed != plain.failed || fast.failure != plain.failure) {
    finding("the fast paths ended with '" + fast.failure + "', the plain path with '" + plain.failure + "'" + with);
  }
  if (fast.console != plain.console) finding("the fast and the plain path printed different console bytes" + with);
  if (fast.summary != plain.summary) finding("the fast and the plain path wrote different summary bytes" + with);
}

}  // namespace obfuzz
