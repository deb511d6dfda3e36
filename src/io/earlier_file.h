// The earlier file a commit's rename replaces. Freeing the blocks of a long
// file takes the file system a while (about a second per gigabyte on ext4),
// and a rename over the file would spend it on the run's critical path. The
// file is held instead by a reference that neither opens nor reads it
// (O_PATH), so that the rename only unlinks it; the reference is dropped
// after the rename, away from the run: on a thread of its own, where the
// freeing overlaps the rest of the run, or for a long file in a child
// process that the run does not wait for, since the run's own end would wait
// for a thread still freeing (on a file system that discards the freed
// blocks, a few tenths of a second for a few hundred megabytes). The
// dropping process holds nothing else of the run's open. The new file is already on the disk
// and under its name by then: the freeing is housekeeping, which the file
// system finishes after a power cut too.
#pragma once

#include <string>

namespace ob::detail {

/// A reference to `baseName` in `dirFd` before a rename replaces it; -1 on the plain path or
/// where nothing can be held.
int holdEarlier(int dirFd, const std::string& baseName);

/// Drops a reference holdEarlier() gave (nothing for -1) away from the caller.
void releaseEarlier(int fd);

/// Drops earlier files on threads only, never in a child process: for the
/// library inside another program, whose fork handlers a child would run.
void dropEarlierOnThreadsOnly();

}  // namespace ob::detail
