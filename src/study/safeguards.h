// What keeps a study from harming itself or another: the lock on its
// output folder, the refusal of exports that are not files, and a pool of
// workers sized to the descriptors the process may open.
#pragma once

#include <cstddef>
#include <string>

namespace ob::study {

/// Holds the output folder (the working directory) for this study until the process ends.
class FolderLock {
 public:
  /// `shared`: a shard of a study, which shares the folder with the other shards.
  explicit FolderLock(bool shared);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  /// Another study holds the folder.
  bool taken() const { return taken_; }
  /// Why the folder could not be locked at all (a file system without locks), else empty.
  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  bool taken_ = false;
  std::string problem_;
};

/// Empty when `path` is a regular file or cannot be opened (its run then
/// says so); else why the study refuses it, naming it as `kind` ("EVD file").
/// Never waits for a pipe's writer.
std::string notAFile(const std::string& path, const std::string& kind);

/// How many workers and waiting files the descriptors allow.
struct DescriptorBudget {
  int jobs;                ///< workers, at most those asked for
  std::size_t flushFiles;  ///< files that may wait for the flusher
  long long limit;         ///< the process's limit of open files
};

/// Raises the soft limit of open files to the hard one (up to a bound), then
/// fits `jobs` workers (running `pairs` recordings) and the flusher under it.
DescriptorBudget fitDescriptors(int jobs, std::size_t pairs);

/// " (too many open files: ...)" when `error` (errno) is EMFILE or ENFILE, else empty.
std::string openErrorReason(int error);

}  // namespace ob::study
