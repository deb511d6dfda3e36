// The single run's command line: banner, usage, options, the four arguments,
// then one run of the recording they name.
#pragma once

#include <cstdio>
#include <string>

#include "reader/header_names.h"
#include "run/exit_status.h"

namespace ob {

/// A warning line when the two exports' recording or subject names differ
/// (they are then not one recording's pair); empty when they agree or either is unknown.
std::string pairMismatch(const std::string& evd, const HeaderNames& evdNames, const std::string& fxd,
                         const HeaderNames& fxdNames);

/// Runs the single-run command on its arguments, printing on `console` and
/// warnings and option errors on `errors`; returns the exit status.
int run(int argc, const char* const* argv, std::FILE* console, std::FILE* errors = stderr);

}  // namespace ob
