// The size and SHA-256 of input files, computed on a thread of its own while
// the passes read the same files (from the page cache), for the tables'
// provenance.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ob {

/// One file's digest; `error` says why there is none.
struct FileDigest {
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  std::string error;
  std::uint64_t device = 0, inode = 0;  ///< the file hashed, to tell it from one moved over its name
  std::int64_t mtimeNs = 0;
};

/// Hashes files in the background from construction on (on the plain path:
/// when the results are asked for); destroyed without its results asked
/// for, it stops the reading early.
class FileDigests {
 public:
  explicit FileDigests(std::vector<std::string> paths);
  FileDigests(const FileDigests&) = delete;
  FileDigests& operator=(const FileDigests&) = delete;

  /// Waits for the thread; the digests in the order the paths were given,
  /// without one for a file whose name leads elsewhere by then.
  const std::vector<FileDigest>& results();

 private:
  std::vector<std::string> paths_;
  std::vector<FileDigest> digests_;
  bool started_ = false;  // the digests are made or being made
  std::jthread thread_;
};

/// The digest of one file, read in pieces; stops early (with an error) when asked.
FileDigest digestFile(const std::string& path, std::stop_token stop = {});

}  // namespace ob
