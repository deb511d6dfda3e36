// The console text of an error, made in this one place.
#pragma once

#include <string>

#include "errors/error.h"

namespace ob {

/// The console text for `e`, line ends included (most end ".\nExiting...\n").
std::string render(const Error& e);

/// render(e) on one line, for a table cell: the final line ends dropped,
/// every other line end, tab or carriage return a space.
std::string renderLine(const Error& e);

}  // namespace ob
