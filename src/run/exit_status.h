// The program's exit statuses.
#pragma once

namespace ob {

inline constexpr int kExitOk = 0;       ///< the run completed
inline constexpr int kExitFailure = 1;  ///< an input or output failed
inline constexpr int kExitUsage = 2;    ///< the command line is malformed

}  // namespace ob
