// One run of one recording: both passes over its two exports, in their fixed
// order, with every output the options turn on attached from the registry.
// The single run and each worker of `study` run a recording through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "passes/event_pass.h"
#include "reader/header_names.h"
#include "report/report.h"
#include "errors/error.h"
#include "run/exit_status.h"
#include "run/options.h"

namespace ob::recording {

class Pipeline;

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
  std::optional<std::int64_t> trials;     ///< test images, once the trial rows were made
  std::optional<std::int64_t> excluded;   ///< of them, those the --exclude flags dropped
  std::shared_ptr<report::OwnedSummary> report;  ///< with --report, once the page is written
};

/// Both passes over one recording, printing on `console` as the classic run
/// does after its banner, and data-quality warnings on `errors` (none
/// without); `options` add outputs beside the summary files. `attach`, if
/// given, adds the caller's own sinks to the run after those of the outputs.
RecordingRun runRecording(const char* evd, const char* fxd, const char* keys, const char* viewTime,
                          std::FILE* console, const Options& options = {}, std::FILE* errors = nullptr,
                          const std::function<void(Pipeline&)>& attach = {});

}  // namespace ob::recording
