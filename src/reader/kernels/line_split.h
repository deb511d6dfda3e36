// The reader's routines besides the fixation runs, written once over a way
// of classifying bytes (Isa below) and instantiated by each kernel unit for
// its own instruction set, with internal linkage as run_loop.h is.
//
// Isa provides, as static functions:
//   recordMasks<Chunks>(p)  RecordMasks of the 16 * Chunks bytes from p
//   recordNumbers(p, at, length, out)  "%d" on a record's four numbers
//   digitMasks(p)           DigitMasks of the 48 bytes from p
//   tokenSkip(p, end)       see Kernel::tokenSkip
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reader/digits.h"
#include "reader/kernels/fixation_run.h"

namespace ob::fixrun {

// The separators between fields (tabs and blanks) and the control bytes that
// end the split of a line (line feed, NUL, carriage return, any other byte
// up to '\r' but the tab), bit i for the byte p[i]. Fields are found from
// these at once, so no loop ends on a field's length, an end that
// mispredicts on image names and numbers of varying lengths.
struct RecordMasks {
  std::uint64_t separator;
  std::uint64_t control;
};

// Digits, separators (tabs and blanks) and line feeds, bit i for p[i].
struct DigitMasks {
  std::uint64_t digit;
  std::uint64_t separator;
  std::uint64_t lineFeed;
};

namespace {

// The lowest set bit's position, or 63 for none.
[[gnu::always_inline]] inline int lowest(std::uint64_t m) { return std::countr_zero(m | std::uint64_t{1} << 63); }

// Bits below n (0 to 63).
[[gnu::always_inline]] inline std::uint64_t below(int n) { return (std::uint64_t{1} << n) - 1; }

// The offset of the line feed when the line ends at the control byte at
// `stop`, possibly a carriage return before it; -1 otherwise.
[[gnu::always_inline]] inline int lineEnd(const char* p, int stop) {
  if (p[stop] == '\n') return stop;
  return p[stop] == '\r' && p[stop + 1] == '\n' ? stop + 1 : -1;
}

[[gnu::always_inline]] inline std::uint64_t load8(const char* s) {
  std::uint64_t t;
  std::memcpy(&t, s, 8);
  return t;
}

// 0: another event, 1: ShowSlide, 2: Keyboard.
[[gnu::always_inline]] inline int eventKind(const char* s, int n) {
  std::uint64_t keyboard, showSlid;
  std::memcpy(&keyboard, "Keyboard", 8);
  std::memcpy(&showSlid, "ShowSlid", 8);
  const std::uint64_t t = load8(s);
  if (n == 8 && t == keyboard) return 2;
  return n == 9 && t == showSlid && s[8] == 'e' ? 1 : 0;
}

// A record's line split from the masks of two windows: the line's end and
// the fields of the first window.
struct SplitLine {
  int lineFeed;        // offset, or -1 when the line does not end within 128 bytes
  int stop;            // the control byte that ends the split
  std::uint64_t text;  // bytes of fields, first window
  std::uint64_t more;  // bytes of fields, second window
};

// The next record's place depends on the line end alone, which windows at
// fixed places give after a few instructions: so the reading of one record
// need not wait for the splitting of the one before. The windows grow as
// far as the line: 48 bytes hold a key press, 80 most image lines.
template <class Isa>
[[gnu::always_inline]] inline SplitLine splitLine(const char* p) {
  const RecordMasks a = Isa::template recordMasks<3>(p);
  if (a.control != 0) {
    const int stop = std::countr_zero(a.control);
    return {lineEnd(p, stop), stop, ~a.separator & below(stop), 0};
  }
  const RecordMasks b = Isa::template recordMasks<2>(p + 48);
  const std::uint64_t separator = a.separator | b.separator << 48, control = b.control << 48;
  if (control != 0) {
    const int stop = std::countr_zero(control);
    return {lineEnd(p, stop), stop, ~separator & below(stop), 0};
  }
  std::uint64_t moreSeparator = b.separator >> 16, moreControl = b.control >> 16;
  if (moreControl == 0) {
    const RecordMasks c = Isa::template recordMasks<3>(p + 80);
    moreSeparator |= c.separator << 16;
    moreControl = c.control << 16;
  }
  // No control byte in the second window but its last byte, by sentinel.
  const int stop = 64 + lowest(moreControl);
  return {lineEnd(p, stop), stop, ~separator, ~moreSeparator & below(stop - 64)};
}

// A few bits from the masks of a line, to pick its place among the shapes.
inline std::size_t shapeSlot(std::uint64_t text, std::uint64_t more, int stop) {
  return static_cast<std::size_t>(((text ^ more * 31 ^ static_cast<std::uint64_t>(stop)) * 0x9E3779B97F4A7C15u) >> 61);
}

// Works out the places of the fields of a shape from its masks: the first
// five fields (time stamp, event name, eventKey, data1, data2) and the
// start of a sixth within the first window; then how many fields follow the
// fifth and, for two (image and image name), where they stand when they fit
// the masks from the sixth field's start.
inline void learnShape(LineShape& s) {
  std::uint64_t starts = s.text & ~(s.text << 1), ends = ~s.text & (s.text << 1);
  s.plain = false;
  if ((starts & 1) == 0) return;  // the cursor stands on the first field
  for (int k = 0; k < 5; ++k) {
    s.at[k] = static_cast<std::uint8_t>(lowest(starts));
    starts &= starts - 1;
    s.length[k] = static_cast<std::uint8_t>(lowest(ends) - s.at[k]);
    ends &= ends - 1;
  }
  if (starts == 0) return;  // a sixth field starts, so the first five are whole
  const int last = std::countr_zero(starts);
  s.plain = true;
  s.last = static_cast<std::uint8_t>(last);
  s.lastLength = static_cast<std::uint8_t>(lowest(ends) - last);
  s.oneMore = (starts & (starts - 1)) == 0;
  // From the sixth field on, while the rest of the split fits 64 bits.
  const std::uint64_t rest = (s.text >> last) | (s.more << 1 << (63 - last));
  const std::uint64_t restStarts = rest & ~(rest << 1), restEnds = ~rest & (rest << 1);
  const std::uint64_t second = restStarts & (restStarts - 1);
  s.images = s.stop - last < 64 && second != 0 && (second & (second - 1)) == 0;
  if (!s.images) return;
  s.name = static_cast<std::uint8_t>(std::countr_zero(second));
  s.imageLength = static_cast<std::uint8_t>(std::countr_zero(restEnds));
  s.nameLength = static_cast<std::uint8_t>(lowest(restEnds & (restEnds - 1)) - s.name);
}

// See Kernel::record. Inline in full, so that the reader's own use of the
// SSE2 one (see Kernel::sse2Splits) costs no call.
template <class Isa>
[[gnu::always_inline]] inline bool wholeRecord(const char* p, ShapeCache& shapes, WholeRecord& out) {
  const SplitLine line = splitLine<Isa>(p);
  if (line.lineFeed < 0) return false;
  LineShape& s = shapes.slot[shapeSlot(line.text, line.more, line.stop)];
  if (s.text != line.text || s.more != line.more || s.stop != line.stop) {
    s.text = line.text, s.more = line.more, s.stop = line.stop;
    learnShape(s);
  }
  const int at[5] = {s.at[0], s.at[1], s.at[2], s.at[3], s.at[4]};
  const int length[5] = {s.length[0], s.length[1], s.length[2], s.length[3], s.length[4]};
  const int kind = eventKind(p + at[1], length[1]);
  std::uint64_t v[4];
  if (!s.plain || kind == 0 || !Isa::recordNumbers(p, at, length, v)) return false;
  out.keyboard = kind == 2;
  if (out.keyboard) {
    // Exactly one more field, of one byte, and the line ends in the first window.
    if (line.stop >= 64 || !s.oneMore || s.lastLength != 1) return false;
    out.key = p[s.last];
  } else {
    if (!s.images) return false;
    out.image = s.last;
    out.imageLength = s.imageLength;
    out.name = s.last + s.name;
    out.nameLength = s.nameLength;
  }
  for (int k = 0; k < 4; ++k) out.number[k] = static_cast<std::int32_t>(v[k]);
  out.event = at[1];
  out.eventLength = length[1];
  out.lineFeed = line.lineFeed;
  return true;
}

// See Kernel::digitLine. All fields are found at once from byte masks, so
// no loop ends on a number's length, an end that mispredicts on numbers of
// varying lengths. A line is refused when it has any other byte, another
// number of fields, or a number of more than ten digits or beyond the
// 32-bit range.
template <class Isa>
[[gnu::always_inline]] inline bool digitLine(const char* p, DigitLine& out) {
  const DigitMasks m = Isa::digitMasks(p);
  if (m.lineFeed == 0) return false;
  const int end = std::countr_zero(m.lineFeed);
  const std::uint64_t line = (std::uint64_t{1} << end) - 1;
  if (((m.digit | m.separator) & line) != line || (m.digit & 1) == 0) return false;
  const std::uint64_t d = m.digit & line;
  std::uint64_t starts = d & ~(d << 1);
  std::uint64_t ends = d & ~(d >> 1);
  for (int k = 0; k < 5; ++k) {
    if (starts == 0) return false;
    const int a = std::countr_zero(starts);
    const int n = std::countr_zero(ends) - a + 1;
    starts &= starts - 1;
    ends &= ends - 1;
    if (n > 10) return false;
    const std::uint64_t value = detail::digitsValue(p + a, n);
    if (value > 2147483647u) return false;
    out.value[k] = static_cast<std::uint32_t>(value);
    out.start[k] = static_cast<std::uint32_t>(a);
    out.length[k] = static_cast<std::uint32_t>(n);
  }
  if (starts != 0) return false;  // more than five fields
  out.lineFeed = static_cast<std::uint32_t>(end);
  return true;
}

}  // namespace
}  // namespace ob::fixrun
