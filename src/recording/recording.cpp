/*
 * Runs one recording from its arguments to a RecordingRun. It reads the view-time limit, holds a
 * ProtectedInputs over both exports and every input the options name, and builds a Pipeline with a
 * data-quality Warnings only when an errors stream is given. runPasses then attaches every enabled
 * output from the registry and the caller's own sinks, runs the event pass and then the fixation
 * pass, and runs the pipeline's end steps. A Failure or an out-of-memory error ends the run as an
 * Error that is rendered onto the console with a failure status. The warning count is copied into
 * the result either way.
 */
#include "recording/recording.h"

#include <new>
#include <string_view>
#include <vector>

#include "errors/failure.h"
#include "errors/render.h"
#include "io/commit_group.h"
#include "io/output_file.h"
#include "io/terminal_text.h"
#include "outputs/registry.h"
#include "passes/fixation_pass.h"
#include "passes/viewing_windows.h"
#include "quality/warnings.h"
#include "recording/pipeline.h"
#include "run/view_time.h"

namespace ob::recording {
namespace {

// A value readViewTime rejects throws a Failure carrying the argument text, which runRecording
// catches into the run's error.
std::int32_t viewTimeOf(const char* arg) {
  const std::optional<std::int32_t> value = readViewTime(arg);
  if (!value) {
    throw Failure(Error{.code = ErrorCode::viewTimeRange, .argument = std::string(arg)});
  }
  return *value;
}

// Both passes with the outputs attached, filling `r` as they complete.
void runPasses(const char* evd, const char* fxd, const char* keys, std::int32_t limit, std::FILE* console,
               Pipeline& pipeline, RecordingRun& r, const std::function<void(Pipeline&)>& attach) {
  for (const outputs::Output& output : outputs::all()) {
    if (output.attach != nullptr && outputs::enabled(output, pipeline.options())) output.attach(pipeline);
  }
  if (attach) attach(pipeline);
  // A recording's exclusion count needs its trials, whichever outputs are on.
  const Rules& rules = pipeline.options().rules;
  if (rules.excludeFlags != 0 || rules.maxExcluded) pipeline.rows(false);
  r.events = parseEVD(evd, limit, keys, console, pipeline.events());
  HeaderNames fxdNames;
  // The names from the FXD header go into the run even when the fixation pass throws. Names stay
  // unset if it throws before reading any of them.
  try {
    const SummaryFileWindows windows(CommitGroup::active());
    r.fixations = parseFXD(fxd, console, windows, pipeline.fixations(), &fxdNames);
  } catch (...) {
    if (!fxdNames.recording.empty() || !fxdNames.subject.empty()) r.fxdNames = fxdNames;
    throw;
  }
  r.fxdNames = fxdNames;
  // r.events is set by the event pass above, so the dereference holds once both passes have
  // returned.
  pipeline.finish(*r.events, r);
}

}  // namespace

RecordingRun runRecording(const char* evd, const char* fxd, const char* keys, const char* viewTime,
                          std::FILE* console, const Options& options, std::FILE* errors,
                          const std::function<void(Pipeline&)>& attach) {
  RecordingRun r;
  // Outside the try: its count holds whether the run completes or not.
  std::optional<quality::Warnings> warnings;
  try {
    const std::int32_t limit = viewTimeOf(viewTime);
    std::vector<std::pair<std::string, std::string>> read{{evd, "EVD file"}, {fxd, "FXD file"}};
    for (auto& input : outputs::optionInputs(options)) read.push_back(std::move(input));
    const ProtectedInputs inputs(read);
    // The Warnings is made only after the view time and the inputs pass, so a failure there leaves
    // r.warnings at 0. Without an errors stream the pipeline gets null, and its warn does nothing.
    if (errors != nullptr) warnings.emplace(errors, options.expectedTrials);
    Pipeline pipeline(options, warnings ? &*warnings : nullptr, evd, fxd);
    pipeline.setArguments(keys, viewTime);
    runPasses(evd, fxd, keys, limit, console, pipeline, r, attach);
  } catch (const Failure& f) {
    r.error = f.error();
  } catch (const std::bad_alloc&) {
    r.error = Error::of(ErrorCode::noMemory);
  }
  // The count is read whether or not a failure was caught, because warnings lives outside the try.
  if (warnings) r.warnings = warnings->told();
  if (r.error) {
    r.failure = render(*r.error);
    // The rendered failure is fitted to the console by linesForStream before it is written.
    const std::string text = linesForStream(console, r.failure);
    std::fwrite(text.data(), 1, text.size(), console);
    r.status = kExitFailure;
  }
  return r;
}

}  // namespace ob::recording
