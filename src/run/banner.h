// The banner every run prints first, on the console and in a study's logs.
#pragma once

#include <cstdio>

namespace ob {

/// Writes the banner on `console`.
void printBanner(std::FILE* console);

}  // namespace ob
