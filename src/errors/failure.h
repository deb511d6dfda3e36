// How a run ends early: a Failure carries the error as a value.
#pragma once

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "errors/error.h"
#include "errors/render.h"

namespace ob {

/// Ends a pass; error() is the value, what() its console text, render(error()).
class Failure : public std::runtime_error {
 public:
  explicit Failure(Error e) : std::runtime_error(render(e)), error_(std::make_shared<const Error>(std::move(e))) {}
  /// The error that ended the run.
  const Error& error() const noexcept { return *error_; }

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const Error> error_;
};

/// Throws the open error for `name`, with errno as the system's reason.
[[noreturn]] inline void throwOpenError(std::string_view name) { throw Failure(Error::openFile(name, errno)); }

}  // namespace ob
