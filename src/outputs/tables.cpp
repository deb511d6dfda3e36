// The trial table and the fixation table (--tables), both built by the
// tables' one builder from the two passes, each with a JSON sidecar, and
// their rows streamed into the study's trials.tsv and fixations.tsv.
#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "outputs/registry.h"
#include "recording/pipeline.h"
#include "tables/tables.h"

namespace ob::outputs {
namespace {

// "1920x1080": two positive whole numbers.
std::string readScreen(const std::string& text, std::optional<ScreenSize>& out) {
  const std::size_t x = text.find('x');
  const auto number = [](std::string_view s, std::int64_t& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (const char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return v > 0;
  };
  ScreenSize size;
  if (x == std::string::npos || !number(std::string_view(text).substr(0, x), size.width) ||
      !number(std::string_view(text).substr(x + 1), size.height)) {
    return "expected WIDTHxHEIGHT in whole pixels, e.g. 1920x1080, not '" + text + "'";
  }
  out = size;
  return {};
}

// The options on the trials: the screen their fixations are checked
// against, the fastest response taken as a reaction, their expected count.
void trialSettings(CLI::App& app, Options& o) {
  app.add_flag("--gzip", o.gzip, "with --tables: write the two tables gzip-compressed, as .tsv.gz")
      ->needs(app.get_option("--tables"));
  app.add_option_function<std::string>(
         "--screen",
         [&o](const std::string& v) {
           const std::string problem = readScreen(v, o.screen);
           if (!problem.empty()) throw CLI::ValidationError("--screen", problem);
         },
         "the screen's size in pixels, for the tables' on-screen checks")
      ->type_name("WxH");
  app.add_option("--min-rt", o.minRtMs,
                 "flag responses faster than this anticipatory (default " + std::to_string(kDefaultMinRtMs) + ")")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{86400000}).description(""))
      ->type_name("MS");
  app.add_option("--expected-trials", o.expectedTrials,
                 "warn when the event export holds another number of test images")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{1} << 40).description(""))
      ->type_name("N");
}

constexpr Switch kTables{
    .name = "--tables",
    .help = "also write a trial table TRIALS__*.tsv and a fixation table FIXATIONS__*.tsv, with .json sidecars",
    .settings = trialSettings,
};

// The one builder writes both tables; the exports' digests for their
// sidecars are taken beside the passes.
void attachTables(recording::Pipeline& pipeline) {
  pipeline.rows(true).hashExports(pipeline.evdPath(), pipeline.fxdPath());
}

// A study's table sidecar: the recordings' columns with the study's parameters.
std::string studyTableSidecar(const std::string& recording, const StudyParameters& study) {
  return tables::mergedSidecar(recording, study.keys, study.viewTime, study.perRecording, study.areasPerRecording);
}

}  // namespace

Output trialTable() {
  return Output{.kind = "TRIALS",
                .extension = ".tsv",
                .sidecar = ".json",
                .option = kTables,
                .attach = attachTables,
                .merge = Merge::rows,
                .merged = "trials",
                .countsFlagged = true,
                .compressible = true,
                .studySidecar = studyTableSidecar};
}

Output fixationTable() {
  return Output{.kind = "FIXATIONS",
                .extension = ".tsv",
                .sidecar = ".json",
                .option = kTables,
                .attach = attachTables,
                .merge = Merge::rows,
                .merged = "fixations",
                .compressible = true,
                .studySidecar = studyTableSidecar};
}

}  // namespace ob::outputs
