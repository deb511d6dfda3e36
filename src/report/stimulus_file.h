// Opening a stimulus named by an export inside the folder given with
// --stimuli, and nowhere else: an export is input like any other, and its
// image names must not make the page read (or tell about) files outside
// the folder, nor hang on a FIFO or a device.
#pragma once

#include <string>

namespace ob::report {

/// How a stimulus name fared.
enum class StimulusOpen {
  opened,    ///< `fd` is an open regular file
  refused,   ///< the name leads outside the folder; nothing is opened
  notFound,  ///< no such file in the folder
  unusable,  ///< found, but not a readable regular file (`problem` says why)
};

/// An opened stimulus file, or why there is none.
struct OpenedStimulus {
  StimulusOpen how = StimulusOpen::notFound;
  int fd = -1;          ///< owned by the caller when `how` is opened
  std::string problem;  ///< for the page, when not opened
};

/// Whether `name` may be looked up inside a folder at all: relative, no
/// ".." part, no NUL byte.
bool stimulusNameStaysInside(const std::string& name);

/// Opens `name` beneath `dir` for reading without blocking and accepts
/// regular files only. Symbolic links are followed only while they stay
/// inside `dir` (openat2 with RESOLVE_BENEATH); where the kernel lacks
/// openat2, or `careful` asks for it, every part is opened one by one
/// without following any symbolic link.
OpenedStimulus openStimulus(const std::string& dir, const std::string& name, bool careful = false);

/// Reads the whole of `fd` (closing it) into `bytes`, at most `limit`
/// bytes; false with `problem` set when it is larger or cannot be read.
bool readStimulus(int fd, std::size_t limit, std::string& bytes, std::string& problem);

}  // namespace ob::report
