// Hints after a failure that look at what the exports hold: an event and a
// fixation export given the other way round, or an export saved as UTF-16.
#pragma once

#include <string>

namespace ob::advice {

/// The hint for a run that failed on its exports `evdPath` and `fxdPath`,
/// from their first bytes; empty when nothing stands out.
std::string contentHint(const std::string& evdPath, const std::string& fxdPath);

}  // namespace ob::advice
