/*
 * The plain process's versions: the C streams, and _exit, which flushes no stream.
 */
#include "io/standard_streams.h"

#include <unistd.h>

namespace ob {

std::FILE* standardOutput() { return stdout; }

std::FILE* standardError() { return stderr; }

void endProcessNow(int status) { ::_exit(status); }

}  // namespace ob
