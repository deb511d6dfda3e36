// The command line: banner, usage, the viewing time, and the two passes in
// their fixed order.
#pragma once

#include <cstdio>

namespace ob {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the program on its arguments, printing on `console`; returns the
// exit status.
int run(int argc, const char* const* argv, std::FILE* console);

}  // namespace ob
