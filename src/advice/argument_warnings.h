// Warnings about keys and viewTime arguments that the classic reading
// accepts but that most likely do not say what the user meant. They go to
// standard error only: the run itself, its console output, its files and
// its exit status stay as they are.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ob::advice {

/// The warnings for these keys and viewTime, one "Warning: ..." line each; empty when none apply.
std::string argumentWarnings(std::string_view keys, std::string_view viewTime);

/// Writes argumentWarnings() to `errors`, after flushing `console` so that merged output keeps its order.
void warnAboutArguments(std::string_view keys, std::string_view viewTime, std::FILE* console, std::FILE* errors);

}  // namespace ob::advice
