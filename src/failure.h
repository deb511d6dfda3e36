// How a run ends early: a Failure carries the complete console message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ob {

/// Ends a pass; what() is the complete console message, line ends included.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Throws "Error opening file '<name>'!!!\nExiting...\n".
[[noreturn]] inline void throwOpenError(std::string_view name) {
  throw Failure("Error opening file '" + std::string(name) + "'!!!\nExiting...\n");
}

}  // namespace ob
