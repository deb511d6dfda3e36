// Files committed together. While a group is active on a thread, the
// summary files that thread commits are complete but wait, unnamed, for
// the group's flush, which puts them all on the disk with one flush of the
// file system and then names them: a study pays for a handful of disk
// flushes instead of two per file, with the same guarantee after a power
// cut (a name holds a complete earlier file or the complete new one).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "errors/error.h"
#include "io/output_file.h"

namespace ob {

/// Defers the commits made on the creating thread until flush().
class CommitGroup {
 public:
  CommitGroup();
  /// A group that only holds files handed to it: commits on the creating
  /// thread are not deferred into it.
  struct Holder {};
  explicit CommitGroup(Holder);
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;
  /// Files not flushed are dropped: they never get a name.
  ~CommitGroup();

  /// The group active on this thread, if any.
  static CommitGroup* active();
  /// Files deferred from now on carry this tag (e.g. a recording's index).
  void tag(std::size_t t) { tag_ = t; }
  /// Files waiting for the flush.
  std::size_t pending() const { return files_.size(); }

  /// Moves every file waiting in `other` (a group of another thread) into this one.
  void absorb(CommitGroup& other);
  /// The tags of the files waiting, each once.
  std::vector<std::size_t> tags() const;

  /// A file that failed to be put under its name, with its write error.
  struct Failed {
    std::size_t tag;
    Error error;
  };
  /// Puts every waiting file on the disk and under its name; returns those that failed.
  std::vector<Failed> flush();

  /// A descriptor to read a waiting file by its final name, or -1 when no
  /// group of this thread holds one of that name; throws `Failure` (an open
  /// error) when one is held but cannot be opened.
  static int openWaiting(const std::string& name);
  /// The same for this group and the groups it nests in.
  int openHeld(const std::string& name) const;

  void defer(detail::SealedFile file);

 private:
  struct Waiting {
    std::size_t tag;
    detail::SealedFile file;
  };
  std::vector<Waiting> files_;
  std::size_t tag_ = 0;
  CommitGroup* outer_;
  bool active_ = true;  // the creating thread's commits are deferred here
};

}  // namespace ob
