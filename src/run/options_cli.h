// The recording options declared on a CLI11 app, for every command that
// takes them (the single run and `study`), so that they are declared once.
#pragma once

#include <CLI/CLI.hpp>

#include "run/options.h"

namespace ob {

/// Adds every option that turns an output on (from the registry), each
/// followed by the options that go with it, to `app`, storing into `o`.
void defineRecordingOptions(CLI::App& app, Options& o);

/// Adds the exclusion rules' options (--fix-min, --exclude, ...) to `app`, storing into `o.rules`.
void defineRuleOptions(CLI::App& app, Options& o);

}  // namespace ob
