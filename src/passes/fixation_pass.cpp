#include "passes/fixation_pass.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "passes/event_pass.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "passes/fixation_summary.h"
#include "passes/viewing_windows.h"
#include "io/terminal_text.h"
#include "io/input_file.h"

namespace ob {
namespace {

// Tells a sink of the first fixation whose time stamp is earlier than the
// one read before it.
class TimeOrder {
 public:
  explicit TimeOrder(sinks::FixationSink* sink) : sink_(sink) {}
  void see(std::int32_t time, std::int64_t line) {
    if (have_ && time < last_) tell(line, last_, time);
    last_ = time;
    have_ = true;
  }
  // A run of lines read in one sweep, which checked their order itself.
  void prepare(FixationRun& run) const {
    if (have_) run.previous = last_;
  }
  void seeRun(const FixationRun& run, std::int32_t lastTime) {
    if (run.backwardsLine > 0) {
      tell(run.backwardsLine, static_cast<std::int32_t>(run.backwardsFrom), static_cast<std::int32_t>(run.backwardsTime));
    }
    last_ = lastTime;
    have_ = true;
  }

 private:
  void tell(std::int64_t line, std::int32_t previous, std::int32_t time) {
    if (sink_ == nullptr || told_) return;
    told_ = true;
    sink_->backwards(line, previous, time);
  }

  sinks::FixationSink* sink_;
  std::int32_t last_ = 0;
  bool have_ = false;
  bool told_ = false;
};

// Where a run puts its lines' numbers for a sink that wants every line.
class RunFields {
 public:
  static constexpr std::int32_t kLines = 1024;
  RunFields() : fields_(std::make_unique<std::int32_t[][5]>(kLines)), run_(kLines) {}
  void lend(FixationRun& run) { run.collect(fields_.get(), kLines); }
  // The `n` lines the run read, handed over at once.
  void hand(const FixationRun& run, std::int32_t n, sinks::FixationSink& sink) {
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t(&v)[5] = fields_[static_cast<std::size_t>(i)];
      run_[static_cast<std::size_t>(i)] = Fixation{v[0], v[1], v[2], v[3], v[4]};
    }
    sink.fixations(std::span<const Fixation>(run_.data(), static_cast<std::size_t>(n)), run.firstLine);
  }

 private:
  std::unique_ptr<std::int32_t[][5]> fields_;
  std::vector<Fixation> run_;
};

// Hands the fixation lines to the summary's writer until it wants no more.
// Plain lines go over in bulk runs while the writer offers room for them,
// their numbers collected for a sink that wants every fixation; any other
// line is read by itself and handed to that sink as well.
void feed(ExportReader& fixations, SummarySink& pacer, sinks::FixationSink* every, TimeOrder& order) {
  Fixation fix;
  FixationText text;
  RunFields fields;
  while (pacer.wantsMore()) {
    if (std::optional<FixationRun> run = pacer.runRoom()) {
      if (every != nullptr) fields.lend(*run);
      order.prepare(*run);
      if (const std::int32_t n = fixations.readFixationRun(*run, fix); n > 0) {
        order.seeRun(*run, fix.timeStamp);
        if (every != nullptr) fields.hand(*run, n, *every);
        pacer.tookRun(*run, fixations.eof());
        continue;
      }
    }
    const bool assigned = fixations.readFixation(fix, &text) >= FixationField::timeStamp;
    if (assigned) {
      order.see(fix.timeStamp, fixations.fieldLine());
      if (every != nullptr) every->fixation(fix, fixations.fieldLine());
    }
    pacer.read(fix, text, assigned, fixations.eof());
  }
}

// The fixation lines after the last window, which the summary never needs:
// runs that append no text, and the other lines one by one.
void readRest(ExportReader& fixations, sinks::FixationSink& sink, TimeOrder& order) {
  Fixation fix;
  RunFields fields;
  char noText[FixationRun::kTextRoom];
  while (!fixations.eof()) {
    FixationRun run(INT64_MAX, INT64_MAX, noText, noText + sizeof noText);
    fields.lend(run);
    order.prepare(run);
    if (const std::int32_t n = fixations.readFixationRun(run, fix); n > 0) {
      order.seeRun(run, fix.timeStamp);
      fields.hand(run, n, sink);
      continue;
    }
    const FixationField read = fixations.readFixation(fix);
    if (read == FixationField::none) break;
    if (read < FixationField::timeStamp) continue;
    order.see(fix.timeStamp, fixations.fieldLine());
    sink.fixation(fix, fixations.fieldLine());
  }
}

}  // namespace

std::int64_t parseFXD(const std::string& path, std::FILE* console, const WindowSource& windows,
                      sinks::FixationSink* sink, HeaderNames* headerNames) {
  std::fwrite(kSeparator.data(), 1, kSeparator.size(), console);
  std::fputs("Parsing FXD file...\n", console);
  std::fflush(console);

  // Opened once, and checked before the summary built from it is committed
  // (see parseEVD).
  const InputFile fxd(path, "FXD file");
  try {
    ExportReader fixations(fxd);
    const bool every = sink != nullptr && sink->wantsEveryFixation();
    fixations.classifyFixationLines(every);
    const HeaderNames names = readHeaderNames(fixations, 14);
    if (headerNames != nullptr) *headerNames = names;
    if (sink != nullptr) sink->begin(path, names);
    testPause("FXD");

    FixationSummary summary(names, windows.open(names));
    TimeOrder order(sink);
    feed(fixations, summary, every ? sink : nullptr, order);
    if (every) readRest(fixations, *sink, order);
    fxd.checkUnchanged();
    summary.commit();
    std::fprintf(console, "Parsed fixation data (FXD) for recording '%s' and subject '%s' was saved to:\n'%s'\n",
                 forStream(console, names.recording).c_str(), forStream(console, names.subject).c_str(),
                 forStream(console, summary.name()).c_str());
    if (sink != nullptr) sink->end();
    return summary.written();
  } catch (const Failure&) {
    fxd.checkUnchanged();
    throw;
  }
}

}  // namespace ob
