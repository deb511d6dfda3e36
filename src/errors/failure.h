// How a run ends early: a Failure carries the complete console message.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ob {

/// Ends a pass; what() is the complete console message, line ends included.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// errno of the last failure to open a file on this thread (0 after a reset):
/// the reason the console's open error leaves out.
inline int& lastOpenError() {
  static thread_local int error = 0;
  return error;
}

/// Throws "Error opening file '<name>'!!!\nExiting...\n", keeping errno in lastOpenError().
[[noreturn]] inline void throwOpenError(std::string_view name) {
  lastOpenError() = errno;
  throw Failure("Error opening file '" + std::string(name) + "'!!!\nExiting...\n");
}

}  // namespace ob
