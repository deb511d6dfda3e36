// The registry of a run's outputs. Each output is one entry: its kind and
// file name, the option that turns it on, how it attaches to a run's
// pipeline, its sidecar, and how `study` joins it across recordings and
// shards. The run's wiring, --help, the study's checks, merges and shards
// all walk this list; a new output is a file defining its entry plus one
// line in registry.cpp.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/options.h"

namespace CLI {
class App;
}
namespace ob::recording {
class Pipeline;
}

namespace ob::outputs {

/// How `study` joins an output's files.
enum class Merge {
  none,       ///< each recording's file stands alone
  rows,       ///< the rows streamed, in the study's order, into one study table with the first sidecar
  studyPage,  ///< gathered into the study's page (a shard keeps its part in a JSON-lines file)
};

/// What a study's sidecars say of the run: its keys and viewTime, and
/// whether a manifest gave some recordings others.
struct StudyParameters {
  std::string keys, viewTime;
  bool perRecording = false;
  bool areasPerRecording = false;  ///< a manifest gives recordings other areas of interest
};

/// The option that turns an output on.
struct Switch {
  std::string_view name{};   ///< "--tables"; empty: the output is always written
  std::string_view value{};  ///< the value's name in --help ("FILE"); empty for a flag
  std::string_view help{};   ///< its line in --help; outputs sharing an option give it once
  /// Non-empty: the value names a file the run reads, so named in messages ("areas file");
  /// a study takes it from the folder it started in, and no output may replace it.
  std::string_view inputKind{};
  /// Declares the options that go with it, listed after it in --help (none when null).
  void (*settings)(CLI::App&, Options&) = nullptr;
};

/// One output of a run.
struct Output {
  std::string_view kind{};       ///< "TRIALS": its file is KIND__<recording>__<subject><extension>
  std::string_view extension{};  ///< ".tsv"
  std::string_view sidecar{};    ///< the sidecar's extension (".json"), beside the file; empty: none
  Switch option{};
  /// Makes its sinks for one run; null for the summaries, which the passes write themselves.
  void (*attach)(recording::Pipeline&) = nullptr;
  Merge merge = Merge::none;
  std::string_view merged{};  ///< the study file's base name: "trials" for trials.tsv, "pages" for a shard's page data
  bool countsFlagged = false;  ///< its rows end in the trial's flags ("ok": none), counted into recordings.tsv
  bool compressible = false;   ///< written gzip-compressed (extension + ".gz") with --gzip
  /// The study's sidecar made from its first recording's; null: the same bytes.
  std::string (*studySidecar)(const std::string& recordingSidecar, const StudyParameters& study) = nullptr;
  /// A further condition on the options beside its switch (none when null).
  bool (*also)(const Options&) = nullptr;
  /// Checks once, before a study writes anything, what its option names (throws Failure; none when null).
  void (*check)(const Options&) = nullptr;
};

/// Every output, in the order they attach to a run and are listed, checked and merged.
const std::vector<Output>& all();

/// Appends `output` to the registry; a test registers its own outputs this way before any run.
void add(const Output& output);

/// The output of kind `kind` ("TRIALS"), or none.
const Output* find(std::string_view kind);

/// Whether `options` turn `output` on.
bool enabled(const Output& output, const Options& options);

/// The output's extension, with ".gz" when it is compressible and `gzip` asks for it.
std::string extension(const Output& output, bool gzip);

/// The output's file for a recording: "KIND__<recording>__<subject><extension>" (compressed with `gzip`).
std::string fileName(const Output& output, std::string_view recording, std::string_view subject, bool gzip = false);

/// The output's sidecar for a recording, or empty when it has none.
std::string sidecarName(const Output& output, std::string_view recording, std::string_view subject);

/// The options that turn outputs on, each once, in the registry's order.
std::vector<const Switch*> switches();

/// The files the given output options name as inputs, with their kinds, for ProtectedInputs.
std::vector<std::pair<std::string, std::string>> optionInputs(const Options& options);

/// Whether any output `options` turn on is joined as `merge`.
bool anyMerged(Merge merge, const Options& options);

}  // namespace ob::outputs
