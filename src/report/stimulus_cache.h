// The stimuli of a process's pages, each read and decoded once: the pages
// of a study's recordings (on several threads) share them.
#pragma once

#include <memory>
#include <string>

#include "report/raster.h"

namespace ob::report {

/// Stimulus files larger than this are not read.
inline constexpr std::size_t kMaxStimulusFileBytes = std::size_t{64} << 20;

/// The stimulus of image name `image` in the folder `dir`, scaled to at
/// most `maxWidth` pixels wide: found by the name as the export gives it,
/// else by its last part (exports often carry the presentation machine's
/// folders), never outside `dir`; a relative `dir` is taken from the
/// working directory the program started in. Loaded on the first call,
/// shared after.
std::shared_ptr<const Stimulus> sharedStimulus(const std::string& dir, const std::string& image, int maxWidth);

}  // namespace ob::report
