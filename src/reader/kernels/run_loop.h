// The loop that reads runs of fixation lines, and the one that classifies
// a chunk's lines ahead, written once over a way of classifying 64 bytes at
// once. Each kernel unit instantiates them for its own instruction set; all
// of it has internal linkage, so that no function compiled for a wider
// instruction set can stand in for one that another unit calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reader/digits.h"
#include "reader/kernels/fixation_run.h"
#include "reader/kernels/line_split.h"

namespace ob::fixrun {

// Which bytes of 64 are digits, blanks or tabs, line feeds, '0's and '-'s.
struct Masks {
  std::uint64_t digit;
  std::uint64_t separator;
  std::uint64_t lineFeed;
  std::uint64_t zero;
  std::uint64_t minus;
};

namespace {

using detail::digitsValue;

// The common run line, taken in fewer steps than anyRunLine takes any: digits
// only (no minus), four single blanks or tabs between five numbers, no
// leading zero after the first number, and no run of ten digits but the
// time stamp. Returns what anyRunLine returns for such a line, or -1 for
// any other line, which anyRunLine then decides on.
inline std::int64_t commonLine(const char* p, const Masks& m, int& timeStart, int& lineFeed) {
  const std::uint64_t lf = m.lineFeed;
  const std::uint64_t line = (lf ^ (lf - 1)) >> 1;  // the bytes before the first line feed
  const std::uint64_t d = m.digit & line;
  const std::uint64_t s = m.separator & line;
  const std::uint64_t last = line ^ (line >> 1);  // the byte before the line feed
  const std::uint64_t two = d & (d >> 1);
  const std::uint64_t four = two & (two >> 2);
  const std::uint64_t eight = four & (four >> 4);
  const std::uint64_t ten = eight & (two >> 8);
  const std::uint64_t time = (s & (0 - s)) << 1;  // where the time stamp begins
  // A separator first, last or next to another would leave a field empty;
  // an eleven-digit run would show two ten-digit starts.
  const bool common = lf != 0 && (d | s) == line && __builtin_popcountll(s) == 4 &&
                      (s & ((s << 1) | 1 | last)) == 0 && ((s << 1) & m.zero & two) == 0 && (ten & ~time) == 0;
  if (!common) return -1;
  const int a = __builtin_ctzll(time);
  const std::uint64_t value = digitsValue(p + a, __builtin_ctzll(s & (s - 1)) - a);
  if (value > 2147483647u) return -1;
  timeStart = a;
  lineFeed = __builtin_ctzll(lf);
  return static_cast<std::int64_t>(value);
}

// A line of a run: five numbers as "%d" writes them, one blank or tab
// between; the number and the time stamp unsigned; at most ten digits and
// only the time stamp may have ten (in the 32-bit range); the line feed
// within the 64 bytes. Everything is checked on the masks; only the time
// stamp is converted. Returns the time stamp, or -1 for any other line.
inline std::int64_t anyRunLine(const char* p, const Masks& m, int& timeStart, int& lineFeed) {
  const std::uint64_t lf = m.lineFeed;
  const std::uint64_t line = (lf & (0 - lf)) - 1;  // the bytes before the first line feed
  const std::uint64_t d = m.digit & line;
  const std::uint64_t s = m.separator & line;
  const std::uint64_t minus = m.minus & line;
  const std::uint64_t field = d | minus;
  const std::uint64_t starts = field & ~(field << 1);
  const std::uint64_t second = starts & (starts - 1);
  const std::uint64_t third = second & (second - 1);
  const std::uint64_t fourth = third & (third - 1);
  const std::uint64_t fifth = fourth & (fourth - 1);  // the fifth start and any later ones
  // Runs of two, four, eight, ten and eleven digits, by where they begin.
  const std::uint64_t two = d & (d >> 1);
  const std::uint64_t four = two & (two >> 2);
  const std::uint64_t eight = four & (four >> 4);
  const std::uint64_t ten = eight & (two >> 8);
  const std::uint64_t eleven = eight & (four >> 7);
  const std::uint64_t time = second & (0 - second);
  // No leading zero and no "-0"; a minus only first in one of the last
  // three fields, and a digit after it.
  const std::uint64_t digitStarts = d & ~(d << 1);
  const std::uint64_t zeros = ((digitStarts & ~std::uint64_t{1}) & two & m.zero) | ((minus << 1) & m.zero);
  const std::uint64_t misplacedMinus = (minus & ~third) | ((minus << 1) & ~d);
  if (lf == 0 || (field | s) != line || (d & 1) == 0 || s != (starts >> 1) || fifth == 0 ||
      (fifth & (fifth - 1)) != 0 || eleven != 0 || (ten & ~time) != 0 || zeros != 0 || misplacedMinus != 0) {
    return -1;
  }
  const int a = __builtin_ctzll(time);
  const int n = __builtin_ctzll(third) - 1 - a;
  const std::uint64_t value = digitsValue(p + a, n);
  if (value > 2147483647u) return -1;
  timeStart = a;
  lineFeed = __builtin_ctzll(lf);
  return static_cast<std::int64_t>(value);
}

// A run line's time stamp (see anyRunLine), or -1.
inline std::int64_t runLine(const char* p, const Masks& m, int& timeStart, int& lineFeed) {
  const std::int64_t time = commonLine(p, m, timeStart, lineFeed);
  return time >= 0 ? time : anyRunLine(p, m, timeStart, lineFeed);
}

// The five numbers of a line that runLine took.
inline void lineFields(const char* p, const Masks& m, std::int32_t (&out)[5]) {
  const std::uint64_t line = (m.lineFeed & (0 - m.lineFeed)) - 1;
  if ((m.minus & line) == 0) {
    // Most lines have no minus sign: no number needs its sign looked for.
    const std::uint64_t d = m.digit & line;
    std::uint64_t starts = d & ~(d << 1);
    std::uint64_t ends = d & ~(d >> 1);
    for (std::int32_t& v : out) {
      const int a = __builtin_ctzll(starts);
      const int n = __builtin_ctzll(ends) - a + 1;
      starts &= starts - 1;
      ends &= ends - 1;
      v = static_cast<std::int32_t>(digitsValue(p + a, n));
    }
    return;
  }
  const std::uint64_t field = (m.digit | m.minus) & line;
  std::uint64_t starts = field & ~(field << 1);
  std::uint64_t ends = field & ~(field >> 1);
  for (std::int32_t& v : out) {
    const int a = __builtin_ctzll(starts);
    const auto negative = static_cast<int>((m.minus >> a) & 1);
    const int n = __builtin_ctzll(ends) - a + 1 - negative;
    starts &= starts - 1;
    ends &= ends - 1;
    const auto value = static_cast<std::int64_t>(digitsValue(p + a + negative, n));
    v = static_cast<std::int32_t>(negative ? -value : value);
  }
}

// The masks of the 64 bytes that begin k bytes into a 128-byte window
// (k from 1 to 64).
inline Masks shifted(const Masks& lo, const Masks& hi, int k) {
  const auto at = [k](std::uint64_t l, std::uint64_t h) { return (l >> 1 >> (k - 1)) | (h << (64 - k)); };
  return Masks{at(lo.digit, hi.digit), at(lo.separator, hi.separator), at(lo.lineFeed, hi.lineFeed),
               at(lo.zero, hi.zero), at(lo.minus, hi.minus)};
}

// Reads lines while they are run lines and the window has not passed (and,
// when the caller wants every line's numbers, while they have room). The
// text of a line in the window, from its time stamp on, is copied with its
// tabs made blanks by `copy` (64 bytes may be written), then its line feed
// becomes the two blanks that close a fixation. Two lines are classified
// from one 128-byte window, so that finding where a line starts waits on
// one load for every two lines.
template <class Kernel, bool kCollect>
class LineScanner {
 public:
  LineScanner(Scan& s, Kernel kernel) : s_(s), kernel_(kernel), text_(s.text) {}

  void run() {
    const char* p = s_.p;
    while (p < s_.stop && text_ <= s_.textLimit && room()) {
      const Masks lo = kernel_.masks(p);
      const Masks hi = kernel_.masks(p + 64);
      int lineFeed = 0;
      if (!take(p, lo, lineFeed)) break;
      p += lineFeed + 1;
      if (passed_ || !room()) break;
      if (!take(p, shifted(lo, hi, lineFeed + 1), lineFeed)) break;
      p += lineFeed + 1;
      if (passed_) break;
    }
    finish(p);
  }

  // The same with the lines from s.p on known to be `lines`, classified
  // before.
  void runKnown(const LineInfo* lines, const std::int32_t (*fields)[5], std::int32_t count) {
    const char* p = s_.p;
    for (std::int32_t i = 0; i < count && text_ <= s_.textLimit && room() && lines[i].time >= 0; ++i) {
      const LineInfo e = lines[i];
      if constexpr (kCollect) {
        if (fields != nullptr) {
          std::memcpy(s_.fields[lines_], fields[i], sizeof fields[i]);
        } else {
          lineFields(p, kernel_.masks(p), s_.fields[lines_]);
        }
      }
      accept(p, e.time, e.timeStart, e.lineFeed);
      p += e.lineFeed + 1;
      if (passed_) break;
    }
    finish(p);
  }

 private:
  // One line with its masks: false when it is not a run line.
  bool take(const char* line, const Masks& m, int& lineFeed) {
    int timeStart = 0;
    const std::int64_t time = runLine(line, m, timeStart, lineFeed);
    if (time < 0) return false;
    if constexpr (kCollect) lineFields(line, m, s_.fields[lines_]);
    accept(line, time, timeStart, lineFeed);
    return true;
  }

  // A run line: counted, and its text appended when it is in the window.
  void accept(const char* line, std::int64_t time, int timeStart, int lineFeed) {
    lastLine_ = line;
    if (time < previous_ && backwardsAt_ < 0) {
      backwardsAt_ = lines_;
      backwardsTime_ = time;
      backwardsFrom_ = previous_;
    }
    previous_ = time;
    ++lines_;
    if (time > s_.end) {
      passed_ = true;
    } else if (time >= s_.start) {
      kernel_.copy(text_, line + timeStart);
      text_ += lineFeed - timeStart;
      std::memcpy(text_, "  ", 2);
      text_ += 2;
      ++added_;
    }
  }

  void finish(const char* p) {
    if (lines_ > 0) lineFields(lastLine_, kernel_.masks(lastLine_), s_.last);
    s_.p = p;
    s_.text = text_;
    s_.lines = lines_;
    s_.added = added_;
    s_.passed = passed_;
    s_.backwardsAt = backwardsAt_;
    s_.backwardsTime = backwardsTime_;
    s_.backwardsFrom = backwardsFrom_;
  }

  Scan& s_;
  Kernel kernel_;
  char* text_;
  const char* lastLine_ = nullptr;
  std::int32_t lines_ = 0;
  // Whether another line's numbers have room; without collecting them, only
  // the text room ends a run.
  bool room() const {
    if constexpr (kCollect) return lines_ < s_.fieldRoom;
    return true;
  }
  std::int32_t added_ = 0;
  bool passed_ = false;
  std::int64_t previous_ = s_.previous;
  std::int32_t backwardsAt_ = -1;
  std::int64_t backwardsTime_ = 0;
  std::int64_t backwardsFrom_ = 0;
};

// A run that collects every line's numbers is compiled apart from one that
// does not, so that the classic run's loop carries none of that work.
template <class Kernel>
inline void scanLines(Scan& s, Kernel kernel) {
  if (s.fields != nullptr) {
    LineScanner<Kernel, true>(s, kernel).run();
  } else {
    LineScanner<Kernel, false>(s, kernel).run();
  }
}

template <class Kernel>
inline void scanKnownLines(Scan& s, const LineInfo* lines, const std::int32_t (*fields)[5], std::int32_t count,
                           Kernel kernel) {
  if (s.fields != nullptr) {
    LineScanner<Kernel, true>(s, kernel).runKnown(lines, fields, count);
  } else {
    LineScanner<Kernel, false>(s, kernel).runKnown(lines, fields, count);
  }
}

// Two lines are classified from one 128-byte window, as LineScanner does.
template <class Kernel, bool kFields>
inline void classifyLines(const char* data, std::size_t size, std::size_t margin, ChunkLines& out, Kernel kernel) {
  out.count = 0;
  out.haveFields = kFields;
  const void* lf = size > margin ? std::memchr(data, '\n', size - margin) : nullptr;
  if (lf == nullptr) return;
  const char* p = static_cast<const char*>(lf) + 1;
  const char* const stop = data + size - margin;
  out.first = static_cast<std::uint32_t>(p - data);
  std::int32_t n = 0;
  // One line with its masks; false when where the next begins is not known.
  const auto classify = [&](const char* line, const Masks& m, int& lineFeed) {
    int timeStart = 0;
    const std::int64_t time = runLine(line, m, timeStart, lineFeed);
    if (time < 0) {
      if (m.lineFeed == 0) return false;
      lineFeed = __builtin_ctzll(m.lineFeed);
    } else if constexpr (kFields) {
      lineFields(line, m, out.fields[n]);
    }
    out.line[n++] = LineInfo{static_cast<std::int32_t>(time), static_cast<std::uint8_t>(timeStart),
                             static_cast<std::uint8_t>(lineFeed)};
    return true;
  };
  while (p < stop && n < ChunkLines::kMax - 1) {
    const Masks lo = kernel.masks(p);
    const Masks hi = kernel.masks(p + 64);
    int lineFeed = 0;
    if (!classify(p, lo, lineFeed)) break;
    const int second = lineFeed + 1;
    p += second;
    if (p >= stop || !classify(p, shifted(lo, hi, second), lineFeed)) break;
    p += lineFeed + 1;
  }
  out.count = n;
}

// The kernel of one instruction set, from its way of classifying and
// copying 64 bytes and the ways line_split.h needs.
template <class K>
inline Kernel kernelOf(const char* name) {
  return Kernel{name, [](Scan& s) { scanLines(s, K{}); },
                [](const char* data, std::size_t size, std::size_t margin, bool fields, ChunkLines& out) {
                  if (fields) {
                    classifyLines<K, true>(data, size, margin, out, K{});
                  } else {
                    classifyLines<K, false>(data, size, margin, out, K{});
                  }
                },
                [](Scan& s, const LineInfo* lines, const std::int32_t (*fields)[5], std::int32_t count) {
                  scanKnownLines(s, lines, fields, count, K{});
                },
                &wholeRecord<K>, &digitLine<K>, &K::tokenSkip};
}

}  // namespace
}  // namespace ob::fixrun
