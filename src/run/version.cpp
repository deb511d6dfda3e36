#include "run/version.h"

// Defined for this file alone by the build, from project(... VERSION ...).
#ifndef OBPARSER_VERSION
#error "OBPARSER_VERSION is set by the build from the project version"
#endif

namespace ob {

const char* version() { return OBPARSER_VERSION; }

}  // namespace ob
