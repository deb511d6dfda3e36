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

/// A file that could not be opened, with the reason the system gave (errno).
class OpenFailure : public Failure {
 public:
  OpenFailure(const std::string& message, int error) : Failure(message), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

/// Throws "Error opening file '<name>'!!!\nExiting...\n", keeping errno as the reason.
[[noreturn]] inline void throwOpenError(std::string_view name) {
  const int error = errno;
  throw OpenFailure("Error opening file '" + std::string(name) + "'!!!\nExiting...\n", error);
}

}  // namespace ob
