#include "fixation_pass.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>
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


// One test image's fixations. Most exports write their numbers just as they
// are printed here, so their text is kept as read and copied out; the store
// is filled, from that text and then from the numbers read, only once a
// fixation's text is not plain, and then it is the store that is printed.
class ImageLine {
 public:
  void start() {
    size_ = 0;
    count_ = 0;
    plain_ = true;
  }
  bool plain() const { return plain_; }
  std::int32_t count() const { return count_; }

  // Room for the text of a run of plain lines.
  FixationRun run(std::int64_t from, std::int64_t to) {
    if (text_.size() - size_ < kRunRoom) text_.resize(std::max(size_ + kRunRoom, 2 * text_.size()));
    FixationRun r;
    r.start = from;
    r.end = to;
    r.text = text_.data() + size_;
    r.textLimit = text_.data() + text_.size() - FixationRun::kRunTextRoom;
    return r;
  }
  void took(const FixationRun& r) {
    size_ = static_cast<std::size_t>(r.text - text_.data());
    count_ += r.added;
  }

  void add(const Fixation& f, const FixationText& t, FixationStore& store) {
    if (plain_ && !t.plain) {
      fillStore(store);
      plain_ = false;
    }
    if (plain_) {
      addText(t);
    } else {
      store.store(count_, f);
    }
    ++count_;
  }

  void write(OutputFile& out, const FixationStore& store) const {
    out.putInt(count_);
    out.put("  ");
    if (plain_) {
      out.put(std::string_view(text_.data(), size_));
    } else {
      for (std::int32_t k = 0; k < count_; ++k) {
        const talloc::Vec<std::int32_t>& r = store[k];
        for (std::int32_t c = 0; c < 4; ++c) {
          out.putInt(r[c]);
          out.put(c < 3 ? " " : "  ");
        }
      }
    }
    out.put('\n');
  }

 private:
  static constexpr std::size_t kRunRoom = 4096;

  void addText(const FixationText& t) {
    std::size_t need = size_ + 2 + 4;
    for (const std::string_view f : t.fields) need += f.size();
    if (need > text_.size()) text_.resize(std::max(need, 2 * text_.size()));
    char* to = text_.data() + size_;
    for (int k = 0; k < 4; ++k) {
      to = std::copy(t.fields[k].begin(), t.fields[k].end(), to);
      *to++ = ' ';
    }
    *to++ = ' ';
    size_ = static_cast<std::size_t>(to - text_.data());
  }

  // The text so far holds count_ groups "a b c d  " of numbers as "%d"
  // writes them.
  void fillStore(FixationStore& store) const {
    const char* p = text_.data();
    for (std::int32_t k = 0; k < count_; ++k) {
      Fixation f;
      std::int32_t* const fields[4] = {&f.timeStamp, &f.fixDur, &f.GPX, &f.GPY};
      for (std::int32_t* field : fields) {
        const bool negative = *p == '-';
        p += negative;
        std::int64_t v = 0;
        for (; *p != ' '; ++p) v = v * 10 + (*p - '0');
        *field = static_cast<std::int32_t>(negative ? -v : v);
        ++p;
      }
      ++p;
      store.store(k, f);
    }
  }

  std::vector<char> text_;
  std::size_t size_ = 0;
  std::int32_t count_ = 0;
  bool plain_ = true;
};

// Walks the event summary lines and the fixations in step. A read that
// meets the end of its file assigns nothing, so the values of the last line
// read serve on; values no read has assigned yet mean no window and no
// fixation.
std::int64_t assignFixations(ExportReader& fixations, ExportReader& summary, std::int32_t imgCount, OutputFile& out) {
  std::int64_t written = 0;
  FixationStore store;
  ImageLine line;
  SummaryLine window;
  Fixation fix;
  FixationText text;
  bool haveWindow = false;
  bool haveFixation = false;
  for (std::int32_t i = 0; i < imgCount; ++i) {
    haveWindow = summary.readSummaryLine(window) >= 1 || haveWindow;
    const std::int64_t start = window.timeStart;
    const std::int64_t end = start + window.imgDur;
    line.start();
    bool inTime = false;
    do {
      if (haveWindow && line.plain()) {
        // Plain lines in bulk; the same reads as below, line by line.
        FixationRun run = line.run(start, end);
        if (fixations.readFixationRun(run, fix) > 0) {
          haveFixation = true;
          line.took(run);
          inTime = !run.passed;
          continue;
        }
      }
      haveFixation = fixations.readFixation(fix, &text) >= 2 || haveFixation;
      inTime = haveWindow && haveFixation && fix.timeStamp <= end;
      if (inTime && start <= fix.timeStamp) line.add(fix, text, store);
    } while (inTime && !fixations.eof());
    line.write(out, store);
    written += line.count();
  }
  return written;
}

}  // namespace

std::int64_t parseFXD(const std::string& path, std::FILE* console) {
  std::fwrite(kSeparator.data(), 1, kSeparator.size(), console);
  std::fputs("Parsing FXD file...\n", console);
  std::fflush(console);

  ExportReader fixations(path, "FXD file");
  fixations.classifyFixationLines();
  const HeaderNames names = readHeaderNames(fixations, 14);

  ExportReader summary(eventSummaryName(names), "event summary file");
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
  const std::int64_t written = assignFixations(fixations, summary, imgCount, out);
  out.commit();

  std::fprintf(console, "Parsed fixation data (FXD) for recording '%s' and subject '%s' was saved to:\n'%s'\n",
               names.recording.c_str(), names.subject.c_str(), out.name().c_str());
  return written;
}

}  // namespace ob
