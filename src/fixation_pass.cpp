#include "fixation_pass.h"

#include <limits>
#include <utility>

#include "event_pass.h"
#include "export_reader.h"
#include "output_file.h"
#include "talloc/talloc.h"

namespace ob {
namespace {

// The fixations of the current test image: rows 0 to 300 to begin with,
// grown when a window holds more, released with its final bounds.
class FixationStore {
 public:
  FixationStore() : rows_(talloc::iallocation2(0, kFirstHigh, 0, 3)) {
    if (!rows_ || !rowsPresent(0)) {
      release();
      throw outOfMemory();
    }
  }
  FixationStore(const FixationStore&) = delete;
  FixationStore& operator=(const FixationStore&) = delete;
  ~FixationStore() { release(); }

  void store(std::int32_t row, const Fixation& f) {
    if (row > high_) grow();
    talloc::Vec<std::int32_t>& r = rows_[row];
    r[0] = f.timeStamp;
    r[1] = f.fixDur;
    r[2] = f.GPX;
    r[3] = f.GPY;
  }
  const talloc::Vec<std::int32_t>& operator[](std::int32_t row) const { return rows_[row]; }

 private:
  static constexpr std::int32_t kFirstHigh = 300;

  static Failure outOfMemory() { return Failure("Error: not enough memory for the fixation store.\nExiting...\n"); }

  bool rowsPresent(std::int32_t from) const {
    for (std::int32_t i = from; i <= high_; ++i) {
      if (!rows_[i]) return false;
    }
    return true;
  }

  void grow() {
    if (high_ > (std::numeric_limits<std::int32_t>::max() - 1) / 2) throw outOfMemory();
    const std::int32_t newHigh = high_ * 2 + 1;
    talloc::Mat<std::int32_t> grown = talloc::reiallocation2rows(rows_, 0, high_, newHigh, 0, 3);
    if (!grown) throw outOfMemory();
    rows_ = grown;
    const std::int32_t oldHigh = std::exchange(high_, newHigh);
    if (!rowsPresent(oldHigh + 1)) throw outOfMemory();
  }

  void release() {
    if (rows_) talloc::freeiallocation2(std::exchange(rows_, {}), 0, high_, 0, 3);
  }

  talloc::Mat<std::int32_t> rows_;
  std::int32_t high_ = kFirstHigh;
};


void writeImageLine(OutputFile& out, const FixationStore& store, std::int32_t count) {
  out.putInt(count);
  out.put("  ");
  for (std::int32_t k = 0; k < count; ++k) {
    const talloc::Vec<std::int32_t>& r = store[k];
    out.putInt(r[0]);
    out.put(' ');
    out.putInt(r[1]);
    out.put(' ');
    out.putInt(r[2]);
    out.put(' ');
    out.putInt(r[3]);
    out.put("  ");
  }
  out.put('\n');
}

// Walks the event summary lines and the fixations in step. A read that
// meets the end of its file assigns nothing, so the values of the last line
// read serve on; values no read has assigned yet mean no window and no
// fixation.
void assignFixations(ExportReader& fixations, ExportReader& summary, std::int32_t imgCount, OutputFile& out) {
  FixationStore store;
  SummaryLine window;
  Fixation fix;
  bool haveWindow = false;
  bool haveFixation = false;
  for (std::int32_t i = 0; i < imgCount; ++i) {
    haveWindow = summary.readSummaryLine(window) >= 1 || haveWindow;
    const std::int64_t start = window.timeStart;
    const std::int64_t end = start + window.imgDur;
    std::int32_t count = 0;
    bool inTime = false;
    do {
      haveFixation = fixations.readFixation(fix) >= 2 || haveFixation;
      inTime = haveWindow && haveFixation && fix.timeStamp <= end;
      if (inTime && start <= fix.timeStamp) store.store(count++, fix);
    } while (inTime && !fixations.eof());
    writeImageLine(out, store, count);
  }
}

}  // namespace

void parseFXD(const std::string& path, std::FILE* console) {
  std::fwrite(kSeparator.data(), 1, kSeparator.size(), console);
  std::fputs("Parsing FXD file...\n", console);
  std::fflush(console);

  ExportReader fixations(path, "FXD file");
  const HeaderNames names = readHeaderNames(fixations, 14);

  ExportReader summary("EVD__" + names.recording + "__" + names.subject + ".txt", "event summary file");
  std::int32_t imgCount = 0;
  std::string auxString;
  summary.readSummaryHeader(imgCount, auxString);

  OutputFile out("FXD__" + names.recording + "__" + names.subject + ".txt");
  out.putInt(imgCount);
  out.put('\n');
  out.put(names.subject);
  out.put('\n');
  out.put(names.recording);
  out.put('\n');
  assignFixations(fixations, summary, imgCount, out);
  out.commit();

  std::fprintf(console, "Parsed fixation data (FXD) for recording '%s' and subject '%s' was saved to:\n'%s'\n",
               names.recording.c_str(), names.subject.c_str(), out.name().c_str());
}

}  // namespace ob
