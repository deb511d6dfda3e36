// The event pass: counts the stimuli and key presses of the EVD export,
// scores the test images into the event summary file (in the same reading
// where the export allows it, else in a second one), and prints the
// experiment statistics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "sinks/sinks.h"

namespace ob {

inline constexpr std::string_view kSeparator = "__________________________________________________________\n";

/// One line of the console's key statistics: a position of `keys`.
struct KeyStatistic {
  char key = 0;
  std::int32_t presses = 0;  ///< every press of the key, at each position holding it
  std::int32_t late = 0;     ///< of them later than viewTime
};

/// What a complete event pass established: the console's statistics, for
/// callers that tabulate runs or show them again.
struct EventOutcome {
  HeaderNames names;
  std::int64_t images = 0;          ///< shown visual stimuli, as the console gives them
  std::int64_t responses = 0;       ///< keyboard responses
  double averageObservation = 0.0;  ///< as the console gives it
  std::vector<KeyStatistic> keys;   ///< the console's key lines; empty when it prints none
};

// Writes "EVD__<recording>__<subject>.txt" into the working directory.
// Throws Failure, with the message for the console, when it cannot finish.
// `sink`, if any, receives every record of the export once, in order.
EventOutcome parseEVD(const std::string& path, std::int32_t viewTime, std::string_view keys, std::FILE* console,
                      sinks::EventSink* sink = nullptr);

}  // namespace ob
