// The program's version, from the project version CMake declares.
#pragma once

namespace ob {

/// "2.0.0": what --version prints and the report pages name.
const char* version();

}  // namespace ob
