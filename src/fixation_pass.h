// The fixation pass: reads the event summary file back and assigns the
// fixations of the FXD export to the test images' viewing windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ob {

// Writes "FXD__<recording>__<subject>.txt" into the working directory.
// Throws Failure, with the message for the console, when it cannot finish.
// Returns the number of fixations written.
std::int64_t parseFXD(const std::string& path, std::FILE* console);

}  // namespace ob
