#include "fixation_pass.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "event_pass.h"
#include "export_reader.h"
#include "input_file.h"
#include "output_file.h"

namespace ob {
namespace {

// One test image's fixations, kept as the text of its summary line: the
// line starts with the count, known only at the end. Most exports write
// their numbers just as they are printed here, so their text is copied as
// read; a fixation whose text is not plain is printed from its numbers. The
// text lives in chunks, so that a window of millions of fixations costs
// little more than the line it writes, and no copy is made as it grows.
class ImageLine {
 public:
  void start() {
    std::fill(sizes_.begin(), sizes_.end(), 0);
    cur_ = 0;
    count_ = 0;
  }
  std::int32_t count() const { return count_; }

  // Room for the text of a run of plain lines.
  FixationRun run(std::int64_t from, std::int64_t to) {
    char* const at = room(kRunRoom);
    return FixationRun(from, to, at, chunks_[cur_].get() + kChunk);
  }
  void took(const FixationRun& r) {
    sizes_[cur_] = static_cast<std::size_t>(r.textEnd() - chunks_[cur_].get());
    count_ += r.added;
  }

  void add(const Fixation& f, const FixationText& t) {
    char* to = room(kFixationRoom);
    if (t.plain) {
      // "%d" text, at most 11 bytes a number.
      for (int k = 0; k < 4; ++k) {
        to = std::copy(t.fields[k].begin(), t.fields[k].end(), to);
        *to++ = ' ';
      }
    } else {
      for (const std::int32_t v : {f.timeStamp, f.fixDur, f.GPX, f.GPY}) {
        to = OutputFile::formatInt(to, v);
        *to++ = ' ';
      }
    }
    *to++ = ' ';
    sizes_[cur_] = static_cast<std::size_t>(to - chunks_[cur_].get());
    ++count_;
  }

  void write(OutputFile& out) const {
    out.putInt(count_);
    out.put("  ");
    for (std::size_t i = 0; i <= cur_ && i < chunks_.size(); ++i) out.put(std::string_view(chunks_[i].get(), sizes_[i]));
    out.put('\n');
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{256} << 10;
  static constexpr std::size_t kRunRoom = 4096;
  static constexpr std::size_t kFixationRoom = 4 * 12 + 2;

  // Where `n` more bytes of text go, in the current chunk or the next.
  char* room(std::size_t n) {
    if (chunks_.empty()) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      sizes_.push_back(0);
    }
    if (kChunk - sizes_[cur_] < n) {
      if (++cur_ == chunks_.size()) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
        sizes_.push_back(0);
      }
    }
    return chunks_[cur_].get() + sizes_[cur_];
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> sizes_;  // the text in each chunk
  std::size_t cur_ = 0;             // the chunk being filled
  std::int32_t count_ = 0;
};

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

// Walks the event summary lines and the fixations in step. A read that
// meets the end of its file assigns nothing, so the values of the last line
// read serve on; values no read has assigned yet mean no window and no
// fixation. A sink that wants every fixation gets each line read, which
// are then read one by one.
std::int64_t assignFixations(ExportReader& fixations, ExportReader& summary, std::int32_t imgCount, OutputFile& out,
                             sinks::FixationSink* sink, TimeOrder& order) {
  const bool every = sink != nullptr && sink->wantsEveryFixation();
  std::int64_t written = 0;
  ImageLine line;
  SummaryLine window;
  Fixation fix;
  FixationText text;
  bool haveWindow = false;
  bool haveFixation = false;
  for (std::int32_t i = 0; i < imgCount; ++i) {
    haveWindow = summary.readSummaryLine(window) >= SummaryField::timeStart || haveWindow;
    const std::int64_t start = window.timeStart;
    const std::int64_t end = start + window.imgDur;
    line.start();
    bool inTime = false;
    do {
      if (!every && haveWindow) {
        // Plain lines in bulk; the same reads as below, line by line.
        FixationRun run = line.run(start, end);
        order.prepare(run);
        if (fixations.readFixationRun(run, fix) > 0) {
          haveFixation = true;
          order.seeRun(run, fix.timeStamp);
          line.took(run);
          inTime = !run.passed;
          continue;
        }
      }
      if (fixations.readFixation(fix, &text) >= FixationField::timeStamp) {
        haveFixation = true;
        order.see(fix.timeStamp, fixations.fieldLine());
        if (every) sink->fixation(fix, fixations.fieldLine());
      }
      inTime = haveWindow && haveFixation && fix.timeStamp <= end;
      if (inTime && start <= fix.timeStamp) line.add(fix, text);
    } while (inTime && !fixations.eof());
    line.write(out);
    written += line.count();
  }
  return written;
}

// The fixation lines after the last window, which the summary never needs.
void readRest(ExportReader& fixations, sinks::FixationSink& sink, TimeOrder& order) {
  Fixation fix;
  while (!fixations.eof()) {
    const FixationField fields = fixations.readFixation(fix);
    if (fields == FixationField::none) break;
    if (fields < FixationField::timeStamp) continue;
    order.see(fix.timeStamp, fixations.fieldLine());
    sink.fixation(fix, fixations.fieldLine());
  }
}

}  // namespace

std::int64_t parseFXD(const std::string& path, std::FILE* console, sinks::FixationSink* sink) {
  std::fwrite(kSeparator.data(), 1, kSeparator.size(), console);
  std::fputs("Parsing FXD file...\n", console);
  std::fflush(console);

  // Opened once, and checked before the summary built from it is committed
  // (see parseEVD).
  const InputFile fxd(path, "FXD file");
  try {
    ExportReader fixations(fxd);
    const bool every = sink != nullptr && sink->wantsEveryFixation();
    if (!every) fixations.classifyFixationLines();
    const HeaderNames names = readHeaderNames(fixations, 14);
    if (sink != nullptr) sink->begin(path, names);
    testPause("FXD");

    ExportReader summary(eventSummaryName(names), "event summary file");
    std::int32_t imgCount = 0;
    std::string auxString;
    summary.readSummaryHeader(imgCount, auxString);

    OutputFile out(fixationSummaryName(names));
    out.putInt(imgCount);
    out.put('\n');
    out.put(names.subject);
    out.put('\n');
    out.put(names.recording);
    out.put('\n');
    TimeOrder order(sink);
    const std::int64_t written = assignFixations(fixations, summary, imgCount, out, sink, order);
    if (every) readRest(fixations, *sink, order);
    fxd.checkUnchanged();
    out.commit();
    std::fprintf(console, "Parsed fixation data (FXD) for recording '%s' and subject '%s' was saved to:\n'%s'\n",
                 names.recording.c_str(), names.subject.c_str(), out.name().c_str());
    if (sink != nullptr) sink->end();
    return written;
  } catch (const Failure&) {
    fxd.checkUnchanged();
    throw;
  }
}

}  // namespace ob
