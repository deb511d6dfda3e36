/*
 * Keeps every output in one list that is built on first use from the entry functions and can be
 * extended by add(). Lookup, naming, the switches for --help and the study's merge checks all walk
 * that list through all(), so they agree on its order. Pointers handed out by find() and
 * switches() point into the list itself.
 */
#include "outputs/registry.h"

namespace ob::outputs {

// The entries, each defined in its own file.
Output eventSummary();
Output fixationSummary();
Output trialTable();
Output fixationTable();
Output reportPage();
Output aoiTable();
Output aoiBinsTable();

namespace {

// A function-local static, so the entries are made on the first call rather than during static
// initialisation.
std::vector<Output>& entries() {
  static std::vector<Output> list{
      eventSummary(), fixationSummary(), trialTable(), fixationTable(), reportPage(), aoiTable(), aoiBinsTable(),
  };
  return list;
}

}  // namespace

const std::vector<Output>& all() { return entries(); }

// push_back may reallocate, so pointers taken earlier from find() or switches() no longer hold
// afterwards.
void add(const Output& output) { entries().push_back(output); }

const Output* find(std::string_view kind) {
  for (const Output& output : all()) {
    // The first entry of that kind wins if add() registered a second one.
    if (output.kind == kind) return &output;
  }
  return nullptr;
}

bool enabled(const Output& output, const Options& options) {
  // An empty switch name means always on: EVD has no switch and no condition, so it is always
  // enabled.
  if (!output.option.name.empty() && !options.asks(output.option.name)) return false;
  return output.also == nullptr || output.also(options);
}

std::string extension(const Output& output, bool gzip) {
  std::string e(output.extension);
  // With gzip, TRIALS gets ".tsv.gz", while AOI, not compressible, stays ".tsv".
  if (gzip && output.compressible) e += ".gz";
  return e;
}

std::string fileName(const Output& output, std::string_view recording, std::string_view subject, bool gzip) {
  std::string name(output.kind);
  // Kind TRIALS, recording r1, subject s2: "TRIALS__r1__s2.tsv".
  name.append("__").append(recording).append("__").append(subject).append(extension(output, gzip));
  return name;
}

std::string sidecarName(const Output& output, std::string_view recording, std::string_view subject) {
  if (output.sidecar.empty()) return {};
  std::string name(output.kind);
  name.append("__").append(recording).append("__").append(subject).append(output.sidecar);
  return name;
}

std::vector<const Switch*> switches() {
  std::vector<const Switch*> list;
  for (const Output& output : all()) {
    if (output.option.name.empty()) continue;
    bool known = false;
    // The two tables share kTables, and AOI and AOIBINS share kAreas; matching by name keeps only
    // the first entry's copy.
    for (const Switch* s : list) known = known || s->name == output.option.name;
    if (!known) list.push_back(&output.option);
  }
  return list;
}

std::vector<std::pair<std::string, std::string>> optionInputs(const Options& options) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const Switch* s : switches()) {
    if (!s->inputKind.empty() && options.asks(s->name)) {
      inputs.emplace_back(options.outputs.find(s->name)->second.value, std::string(s->inputKind));
    }
  }
  return inputs;
}

bool anyMerged(Merge merge, const Options& options) {
  for (const Output& output : all()) {
    if (output.merge == merge && enabled(output, options)) return true;
  }
  return false;
}

}  // namespace ob::outputs
