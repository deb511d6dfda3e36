// Hints that follow an open error: the fixed console line says which file
// could not be opened, the hint on standard error says why, as far as the
// system tells, or what the file's name suggests.
#pragma once

#include <cstdio>
#include <string>

#include "errors/error.h"

namespace ob::advice {

/// The hint for a run's failure `error`, given the run's two export paths;
/// empty when it is no open error or there is nothing to add.
std::string openHint(const Error& error, const std::string& evdPath, const std::string& fxdPath);

/// Writes openHint() (or, after a failure other than an open error, the
/// hint on the exports' content) to `errors`, after flushing `console` so that merged output keeps its order.
void hintAfterFailure(const Error& error, const std::string& evdPath, const std::string& fxdPath,
                      std::FILE* console, std::FILE* errors);

}  // namespace ob::advice
