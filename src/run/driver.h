// The command line: banner, usage, the viewing time, and the two passes in
// their fixed order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "passes/event_pass.h"
#include "run/options.h"
#include "report/report.h"

namespace ob {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// What one recording's run established: its status, its failure (if any)
/// and what the passes report.
struct RecordingRun {
  int status = kExitOk;
  std::string failure;                    ///< the failure's console message, empty on success
  std::optional<Error> error;             ///< the failure as a value, none on success
  std::optional<EventOutcome> events;     ///< once the event pass completed
  std::optional<std::int64_t> fixations;  ///< once the fixation pass completed
  std::optional<HeaderNames> fxdNames;    ///< the FXD export's names, once its header was read
  std::int64_t warnings = 0;              ///< data-quality warnings told on `errors`
  std::shared_ptr<report::OwnedSummary> report;  ///< with --report, once the page is written
};

/// Both passes over one recording, printing on `console` as the classic run
/// does after its banner, and data-quality warnings on `errors` (none
/// without); `options` add outputs beside the summary files.
RecordingRun runRecording(const char* evd, const char* fxd, const char* keys, const char* viewTime,
                          std::FILE* console, const Options& options = {}, std::FILE* errors = nullptr);

/// A warning line when the two exports' recording or subject names differ
/// (they are then not one recording's pair); empty when they agree or either is unknown.
std::string pairMismatch(const std::string& evd, const HeaderNames& evdNames, const std::string& fxd,
                         const HeaderNames& fxdNames);

/// The banner every run prints first.
void printBanner(std::FILE* console);

// Runs the program on its arguments, printing on `console` and warnings and
// option errors on `errors`; returns the exit status.
int run(int argc, const char* const* argv, std::FILE* console, std::FILE* errors = stderr);

}  // namespace ob
