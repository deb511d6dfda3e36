// The fixation pass: reads the event summary file back and assigns the
// fixations of the FXD export to the test images' viewing windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sinks/sinks.h"

namespace ob {

class WindowSource;

// Writes "FXD__<recording>__<subject>.txt" into the working directory, the
// viewing windows taken from `windows` once the export's names are read.
// Throws Failure, with the message for the console, when it cannot finish.
// Returns the number of fixations written. `sink`, if any, hears of a time
// stamp going backwards and, when it wants them, receives every fixation
// line of the export, to its end. `headerNames`, if given, receives the
// export's recording and subject names once its header is read, even when
// the pass fails after that.
std::int64_t parseFXD(const std::string& path, std::FILE* console, const WindowSource& windows,
                      sinks::FixationSink* sink = nullptr, HeaderNames* headerNames = nullptr);

}  // namespace ob
