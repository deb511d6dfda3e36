// The process's standard streams and its immediate end, reached through
// functions rather than named directly, so that a host embedding the core
// (the R package) can link a unit of its own in place of standard_streams.cpp:
// an interpreter owns its process, its console and its lifetime.
#pragma once

#include <cstdio>

namespace ob {

/// The stream the program's results go to (standard output).
std::FILE* standardOutput();
/// The stream warnings, hints and progress go to (standard error).
std::FILE* standardError();
/// Ends the process at once with `status`, flushing nothing (async-signal-safe);
/// in a host that keeps its process it returns.
void endProcessNow(int status);

}  // namespace ob
