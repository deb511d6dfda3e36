// The quick sweeps. Most records are plain: short numbers and tokens on one
// line, well inside the read buffer. A Sweep reads such a record on a local
// cursor; the reader commits what it found only when the whole record was
// plain, and otherwise reads it carefully from the same place, which is
// where every message and every end-of-file case is handled. Runs of
// fixation lines are read here too, by the reader's kernel.
#include "reader/export_reader.h"

#include <cstring>

#include "reader/classified_lines.h"
#include "reader/kernels/fixation_run.h"
#include "reader/kernels/line_split.h"
#include "reader/sweep.h"
#if defined(OBPARSER_X86_KERNELS)
#include "reader/kernels/sse2_lines.h"
#endif

namespace ob {

using detail::kSpace;
using detail::kSweepMargin;
using detail::Sweep;

namespace {

// The kernel's split of a common fixation line; the SSE2 one inline where
// the kernel's is that one.
[[gnu::always_inline]] inline bool splitFixation(const fixrun::Kernel& k, const char* p, fixrun::DigitLine& d) {
#if defined(OBPARSER_X86_KERNELS)
  if (k.sse2Splits) return fixrun::digitLine<fixrun::Sse2Lines>(p, d);
#endif
  return k.digitLine(p, d);
}

}  // namespace

bool ExportReader::sweep(Sweep& w) {
  if (!quickRoom()) return false;
  w = Sweep{cur_, end_, 0, kernel_->tokenSkip};
  return true;
}

// Takes over a swept record that ends with its line: the closing white
// space is passed in the same sweep, and only at the buffer's end does the
// careful skip take over (to refill, or to meet the end of the file).
void ExportReader::finishLine(Sweep& w, std::int64_t recordLine) {
  w.toRecord();
  cur_ = w.p;
  line_ += w.lines;
  recordLine_ = fieldLine_ = recordLine;
  if (w.p == w.end) skipSpace();
}

bool ExportReader::quickHead(EventRecord& r) {
  Sweep w{};
  std::int32_t time = 0;
  std::string_view event;
  if (!sweep(w) || !w.toRecord() || !w.number(time) || !w.toField() || !w.token(event) || !w.toField()) return false;
  cur_ = w.p;
  line_ += w.lines;
  recordLine_ = fieldLine_ = line_;
  ++tally_.sweeps;
  r.timeStamp = time;
  r.event.assign(event);
  return true;
}

bool ExportReader::quickShowSlideRest(EventRecord& r) {
  Sweep w{};
  std::int32_t v[3];
  std::string_view image, imgName;
  if (!sweep(w) || !w.number(v[0]) || !w.toField() || !w.number(v[1]) || !w.toField() || !w.number(v[2]) ||
      !w.toField() || !w.token(image) || !w.toField() || !w.token(imgName) || !w.toLineEnd()) {
    return false;
  }
  r.eventKey = v[0];
  r.data1 = v[1];
  r.data2 = v[2];
  r.image.assign(image);
  r.imgName.assign(imgName);
  finishLine(w, recordLine_);
  ++tally_.sweeps;
  return true;
}

bool ExportReader::quickKeyboardRest(EventRecord& r) {
  Sweep w{};
  std::int32_t v[3];
  if (!sweep(w) || !w.number(v[0]) || !w.toField() || !w.number(v[1]) || !w.toField() || !w.number(v[2]) ||
      !w.toField() || !kSpace[static_cast<unsigned char>(w.p[1])]) {
    return false;
  }
  const char key = *w.p++;
  if (key == '\0' || !w.toLineEnd()) return false;
  r.eventKey = v[0];
  r.data1 = v[1];
  r.data2 = v[2];
  r.key = key;
  finishLine(w, recordLine_);
  ++tally_.sweeps;
  return true;
}

bool ExportReader::quickFixation(Fixation& f, FixationText* text) {
  Sweep w{};
  std::int32_t v[5];
  if (!sweep(w)) return false;
  static_assert(kSweepMargin >= 64, "the byte masks read 64 bytes ahead");
  if (fixrun::DigitLine d; splitFixation(*kernel_, cur_, d)) {
    f = Fixation{static_cast<std::int32_t>(d.value[0]), static_cast<std::int32_t>(d.value[1]),
                 static_cast<std::int32_t>(d.value[2]), static_cast<std::int32_t>(d.value[3]),
                 static_cast<std::int32_t>(d.value[4])};
    if (text != nullptr) {
      bool plain = true;
      for (int k = 1; k < 5; ++k) {
        text->fields[k - 1] = std::string_view(cur_ + d.start[k], d.length[k]);
        plain = plain && (d.length[k] == 1 || cur_[d.start[k]] != '0');
      }
      text->plain = plain;
    }
    w.p = cur_ + d.lineFeed;
    finishLine(w, line_);
    ++tally_.sweeps;
    return true;
  }
  if (!w.toRecord() || !w.number(v[0])) return false;
  bool plain = true;
  for (int k = 1; k < 5; ++k) {
    if (!w.toField()) return false;
    const char* from = w.p;
    if (!w.number(v[k])) return false;
    const std::string_view digits(from, static_cast<std::size_t>(w.p - from));
    // Plain: no '+', no leading zero, no "-0"; as "%d" would print it.
    plain = plain && digits[0] != '+' && (digits.size() == 1 || digits[digits[0] == '-'] != '0');
    if (text != nullptr) text->fields[k - 1] = digits;
  }
  if (!w.toLineEnd()) return false;
  f = Fixation{v[0], v[1], v[2], v[3], v[4]};
  if (text != nullptr) text->plain = plain;
  finishLine(w, line_ + w.lines);
  ++tally_.sweeps;
  return true;
}

std::int32_t ExportReader::readFixationRun(FixationRun& run, Fixation& last) {
  static_assert(kSweepMargin >= 128, "a run line and the 64 bytes copied from it stand inside the margin");
  if (plain_ || !quickRoom()) return 0;
  fixrun::Scan s;
  s.p = cur_;
  s.stop = end_ - kSweepMargin;
  s.text = run.text_;
  s.textLimit = run.textLimit_;
  s.start = run.start;
  s.end = run.end;
  s.previous = run.previous;
  s.fields = run.fields_;
  s.fieldRoom = run.fieldRoom_;
  if (const auto ahead = classified_ ? classified_->at(cur_) : detail::ClassifiedLines::Ahead{}; ahead.count > 0) {
    kernel_->known(s, ahead.line, ahead.fields, ahead.count);
    classified_->read(s.lines, s.p);
    tally_.knownLines += s.lines;
  } else {
    kernel_->scan(s);
  }
  if (s.lines == 0) return 0;
  tally_.runLines += s.lines;
  run.firstLine = line_;
  run.text_ = s.text;
  run.added += s.added;
  run.passed = s.passed;
  if (s.backwardsAt >= 0) {
    run.backwardsLine = line_ + s.backwardsAt;
    run.backwardsTime = s.backwardsTime;
    run.backwardsFrom = s.backwardsFrom;
  }
  last = Fixation{s.last[0], s.last[1], s.last[2], s.last[3], s.last[4]};
  const std::int64_t lastRecordLine = line_ + s.lines - 1;
  line_ = lastRecordLine;
  Sweep w{s.p - 1, end_};  // from the last line feed: passes the closing white space
  finishLine(w, lastRecordLine);
  return s.lines;
}

namespace {

// A whole duration of at most 18 digits: one that cannot overflow.
bool sweepWide(Sweep& w, std::int64_t& out) {
  const char* q = w.p + (*w.p == '-' || *w.p == '+');
  const char* const digits = q;
  std::uint64_t value = 0;  // wraps harmlessly on a longer run, which is refused
  for (unsigned d; (d = static_cast<unsigned char>(*q) - unsigned{'0'}) < 10; ++q) value = value * 10 + d;
  if (q == digits || q - digits > 18 || q == w.end) return false;
  const auto v = static_cast<std::int64_t>(value);
  out = *w.p == '-' ? -v : v;
  w.p = q;
  return true;
}

}  // namespace

bool ExportReader::quickSummaryLine(SummaryLine& s) {
  Sweep w{};
  std::int32_t onset = 0;
  std::int32_t value = 0;
  std::int64_t duration = 0;
  std::string_view name;
  if (!sweep(w) || !w.toRecord()) return false;
  const std::int64_t recordLine = line_ + w.lines;
  if (!w.number(onset) || !w.toField() || !w.token(name) || !w.toField() || !w.number(value) || !w.toField() ||
      !sweepWide(w, duration) || !w.toLineEnd()) {
    return false;
  }
  s.timeStart = onset;
  s.imgName.assign(name);
  s.value = value;
  s.imgDur = duration;
  finishLine(w, recordLine);
  ++tally_.sweeps;
  return true;
}

}  // namespace ob
