// A test-only output, registered by the outputs suite alone: PROBE__<recording>__<subject>.tsv,
// turned on by --probe FILE (an input holding a label), one row per slide with the label and
// the run's counts, with a sidecar, and joined by `study` into probe.tsv. It is all a new output needs besides its one registry line.

#include <fstream>
#include <string>

#include "errors/failure.h"
#include "io/output_file.h"
#include "outputs/registry.h"
#include "recording/pipeline.h"
#include "recording/recording.h"
#include "sinks/sinks.h"

namespace obtest {
namespace {

class Probe final : public ob::sinks::EventSink, public ob::sinks::FixationSink {
 public:
  explicit Probe(std::string label) : label_(std::move(label)) {}
  void record(ob::EventKind kind, const ob::EventRecord& rec, std::int64_t line) override {
    if (kind != ob::EventKind::showSlide) return;
    // Appended piece by piece: operator+ on short literals sets off a false -Wrestrict in g++ 12.
    rows_.append(std::to_string(line)).append(1, '\t').append(std::to_string(rec.timeStamp)).append(1, '\n');
  }
  void end(const ob::HeaderNames& names) override { names_ = names; }
  using ob::sinks::FixationSink::end;
  void fixation(const ob::Fixation&, std::int64_t) override { ++fixations_; }
  // After both passes: the rows, each with the run's label and counts.
  void write(const ob::EventOutcome& events) {
    const ob::outputs::Output& self = *ob::outputs::find("PROBE");
    ob::OutputFile table(ob::outputs::fileName(self, names_.recording, names_.subject));
    table.put("recording\tlabel\tline\ttime\tn_images\tn_fixations\n");
    std::string tail(1, '\t');
    tail.append(std::to_string(events.images)).append(1, '\t').append(std::to_string(fixations_)).append(1, '\n');
    for (std::size_t at = 0, next; at < rows_.size(); at = next + 1) {
      next = rows_.find('\n', at);
      std::string row = names_.recording;
      row.append(1, '\t').append(label_).append(1, '\t').append(rows_, at, next - at).append(tail);
      table.put(row);
    }
    table.commit();
    ob::OutputFile sidecar(ob::outputs::sidecarName(self, names_.recording, names_.subject));
    sidecar.put("{\"probe\": \"one row per slide\"}\n");
    sidecar.commit();
  }

 private:
  std::string label_;
  std::string rows_;
  ob::HeaderNames names_;
  std::int64_t fixations_ = 0;
};

void attachProbe(ob::recording::Pipeline& pipeline) {
  const std::string& path = pipeline.options().outputs.at("--probe").value;
  std::ifstream file(path);
  std::string label;
  if (!std::getline(file, label)) throw ob::Failure(ob::Error::inputContent("probe file", path, 1, 0, "no label"));
  Probe& probe = pipeline.make<Probe>(label);
  pipeline.addEvents(&probe);
  pipeline.addFixations(&probe);
  pipeline.atEnd([&probe](const ob::EventOutcome& events, ob::recording::RecordingRun&) { probe.write(events); });
}

}  // namespace

ob::outputs::Output probeOutput() {
  return ob::outputs::Output{.kind = "PROBE",
                             .extension = ".tsv",
                             .sidecar = ".json",
                             .option = {.name = "--probe",
                                         .value = "FILE",
                                         .help = "also write a probe table",
                                         .inputKind = "probe label file"},
                             .attach = attachProbe,
                             .merge = ob::outputs::Merge::rows,
                             .merged = "probe"};
}

}  // namespace obtest
