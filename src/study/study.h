// `OBparser study`: every recording of a study in one process, a table of
// the recordings, merged tables, and shards for cluster array jobs.
#pragma once

namespace ob::study {

/// Runs `OBparser study ...` (argv[1] is "study"); returns the exit status.
int runStudy(int argc, const char* const* argv);

}  // namespace ob::study
