// The switch between the fast paths and the plain reference path. With
// OBPARSER_PLAIN=1 in the environment every fast path (instruction-set
// kernels, quick sweeps, the single reading of the event export, reading
// and writing threads) steps aside for the careful one, so that the two
// can be compared byte for byte.
#pragma once

#include <cstdlib>
#include <string_view>

namespace ob {

namespace detail {
inline int& plainOverride() {
  static int value = -1;  // -1: follow the environment
  return value;
}
inline bool plainFromEnvironment() {
  const char* v = std::getenv("OBPARSER_PLAIN");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}
}  // namespace detail

/// Whether the plain reference path is forced; the environment is read once.
inline bool plainMode() {
  static const bool fromEnvironment = detail::plainFromEnvironment();
  const int o = detail::plainOverride();
  return o < 0 ? fromEnvironment : o != 0;
}

/// Forces (true/false) or releases (unset) the plain path, for tests and fuzzers
/// that compare both paths in one process.
inline void setPlainMode(int value) { detail::plainOverride() = value; }

}  // namespace ob
