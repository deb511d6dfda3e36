// Event records read whole from byte masks: the line is split into fields
// from the masks of its bytes, and the places found are kept for the next
// line of the same shape. Anything but a plain ShowSlide or Keyboard record
// is left, with nothing changed yet, to the careful reads.
#include "reader/record_masks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>

#include "reader/digits.h"
#include "reader/export_reader.h"
#include "reader/sweep.h"

namespace ob {

using detail::kSpace;
using detail::kSweepMargin;
using detail::LineShape;
using detail::Sweep;

namespace {

// The whole-record path reads this far ahead of the cursor: 128 bytes of
// masks, and up to 32 bytes from a field's start for its copy.
static_assert(kSweepMargin >= 64 + 64 + 32, "the byte masks must stay inside the buffer");

#if defined(__SSE2__)
// The 16 * Chunks bytes from p as bit masks, bit i for the byte p[i]: the
// separators between fields (tabs and blanks) and the control bytes that
// end the split of a line (line feed, NUL, carriage return, any other byte
// up to '\r' but the tab). Fields are found from these at once, so no loop
// ends on a field's length, an end that mispredicts on image names and
// numbers of varying lengths.
struct Masks {
  std::uint64_t separator;
  std::uint64_t control;
};

template <int Chunks>
Masks masks(const char* p) {
  std::uint64_t separator = 0, control = 0;
  for (int k = 0; k < Chunks; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i isSeparator =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const __m128i isLow = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8('\r')), v);
    const __m128i isControl = _mm_andnot_si128(isSeparator, isLow);
    separator |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(isSeparator))} << (16 * k);
    control |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(isControl))} << (16 * k);
  }
  return {separator, control};
}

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

// The value of the 8 - skip digits at s; a value above the 32-bit range when
// one of them is no digit.
[[gnu::always_inline]] inline std::uint64_t digitRun(const char* s, int skip) {
  const std::uint64_t t = load8(s) ^ 0x3030303030303030u;  // digits become 0 to 9
  // Bytes of 10 and more get their top bit set (a carry out of a byte at or
  // above 0x8a can only mark a later byte too).
  const std::uint64_t bad = (((t + 0x7676767676767676u) | t) & 0x8080808080808080u) << (8 * skip);
  // Shifted up, the other bytes fall out and the bytes shifted in read as
  // leading zeros.
  return detail::eightDigits(t << (8 * skip)) | std::uint64_t{bad != 0} << 35;
}

// Two runs of at most eight digits in the 64-bit lanes of x, each with its
// last digit in the lane's top byte and zeros before its first (as leading
// zeros), converted together in 16-bit lanes; false when a byte of either
// run is no digit.
bool twoRuns(__m128i x, std::uint64_t& va, std::uint64_t& vb) {
  const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  if (_mm_movemask_epi8(_mm_or_si128(digit, _mm_cmpeq_epi8(x, _mm_setzero_si128()))) != 0xFFFF) return false;
  const __m128i v = _mm_and_si128(x, _mm_set1_epi8(0x0F));
  // Each step joins neighbours, the lower one the more significant.
  const __m128i pairs =
      _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)), _mm_srli_epi16(v, 8));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 and 1
  const __m128i eights = _mm_add_epi64(_mm_mul_epu32(quads, _mm_set1_epi64x(10000)), _mm_srli_epi64(quads, 32));
  va = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
  vb = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
  return true;
}

// The eight bytes that end at s + n (n from 1 to 8), those before s cleared:
// a run as twoRuns takes it. At least 8 - n bytes before s must be readable.
__m128i endingRun(const char* s, int n) {
  static constexpr std::uint64_t kKeep[9] = {0,
                                             0xFF00000000000000u,
                                             0xFFFF000000000000u,
                                             0xFFFFFF0000000000u,
                                             0xFFFFFFFF00000000u,
                                             0xFFFFFFFFFF000000u,
                                             0xFFFFFFFFFFFF0000u,
                                             0xFFFFFFFFFFFFFF00u,
                                             0xFFFFFFFFFFFFFFFFu};
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 8));
  return _mm_and_si128(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kKeep[n])));
}

// The n (1 to 8) bytes at s in a word as twoRuns takes them.
[[gnu::always_inline]] inline std::uint64_t run(const char* s, int n) { return load8(s) << (8 * (8 - n)); }

// A field of 1 to 8 digits: its value, above the 32-bit range when a byte
// is no digit. data1 and data2 mostly hold one digit, the first part of a
// long time stamp one or two: these take a few instructions.
[[gnu::always_inline]] inline std::uint64_t shortField(const char* s, int n) {
  constexpr std::uint64_t kNoDigit = std::uint64_t{1} << 35;
  const std::uint64_t d0 = static_cast<unsigned char>(s[0]) - std::uint64_t{'0'};
  if (n == 1) return d0 < 10 ? d0 : kNoDigit;
  if (n > 2) return digitRun(s, 8 - n);
  const std::uint64_t d1 = static_cast<unsigned char>(s[1]) - std::uint64_t{'0'};
  return (d0 | d1) < 10 ? d0 * 10 + d1 : kNoDigit;
}

// "%d" on the four numbers of a record, fields of digits alone: the time
// stamp (up to 16 digits, in the 32-bit range) and eventKey, data1 and data2
// (up to 8 digits each). False for anything else, left to the careful path.
bool recordNumbers(const char* p, const int (&at)[5], const int (&length)[5], std::uint64_t (&out)[4]) {
  const int n = length[0];
  if (n > 16 || length[2] > 8 || length[3] > 8 || length[4] > 8) return false;
  // The time stamp's last eight digits go with eventKey, the ones before
  // them (if any) on their own. eventKey follows an event name of eight or
  // nine bytes, so the eight bytes that end it lie within the line; those
  // that end the time stamp do when it has eight digits or more.
  const __m128i time = n >= 8 ? endingRun(p + n - 8, 8)
                              : _mm_cvtsi64_si128(static_cast<long long>(run(p, n)));
  std::uint64_t timeValue = 0;
  if (!twoRuns(_mm_unpacklo_epi64(time, endingRun(p + at[2], length[2])), timeValue, out[1])) return false;
  out[0] = (n <= 8 ? 0 : shortField(p, n - 8) * 100000000) + timeValue;
  out[2] = shortField(p + at[3], length[3]);
  out[3] = shortField(p + at[4], length[4]);
  return (out[0] | out[2] | out[3]) <= 2147483647u;
}

// Sets f to the n bytes at p, of which at least TextField::kShort are readable.
[[gnu::always_inline]] inline void setField(TextField& f, const char* p, int n) {
  if (static_cast<std::size_t>(n) <= detail::FieldSetter::kShort) {
    detail::FieldSetter::assignShort(f, p, static_cast<std::size_t>(n));
  } else {
    f.assign(std::string_view(p, static_cast<std::size_t>(n)));
  }
}

EventKind eventKind(const char* s, int n) {
  std::uint64_t keyboard, showSlid;
  std::memcpy(&keyboard, "Keyboard", 8);
  std::memcpy(&showSlid, "ShowSlid", 8);
  const std::uint64_t t = load8(s);
  if (n == 8 && t == keyboard) return EventKind::keyboard;
  return n == 9 && t == showSlid && s[8] == 'e' ? EventKind::showSlide : EventKind::other;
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
SplitLine splitLine(const char* p) {
  const Masks a = masks<3>(p);
  if (a.control != 0) {
    const int stop = std::countr_zero(a.control);
    return {lineEnd(p, stop), stop, ~a.separator & below(stop), 0};
  }
  const Masks b = masks<2>(p + 48);
  const std::uint64_t separator = a.separator | b.separator << 48, control = b.control << 48;
  if (control != 0) {
    const int stop = std::countr_zero(control);
    return {lineEnd(p, stop), stop, ~separator & below(stop), 0};
  }
  std::uint64_t moreSeparator = b.separator >> 16, moreControl = b.control >> 16;
  if (moreControl == 0) {
    const Masks c = masks<3>(p + 80);
    moreSeparator |= c.separator << 16;
    moreControl = c.control << 16;
  }
  // No control byte in the second window but its last byte, by sentinel.
  const int stop = 64 + lowest(moreControl);
  return {lineEnd(p, stop), stop, ~separator, ~moreSeparator & below(stop - 64)};
}

// A few bits from the masks of a line, to pick its place among the shapes.
std::size_t shapeSlot(std::uint64_t text, std::uint64_t more, int stop) {
  return static_cast<std::size_t>(((text ^ more * 31 ^ static_cast<std::uint64_t>(stop)) * 0x9E3779B97F4A7C15u) >> 61);
}

// Works out the places of the fields of a shape from its masks: the first
// five fields (time stamp, event name, eventKey, data1, data2) and the
// start of a sixth within the first window; then how many fields follow the
// fifth and, for two (image and image name), where they stand when they fit
// the masks from the sixth field's start.
void learnShape(LineShape& s) {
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
#endif

}  // namespace

// A plain ShowSlide or Keyboard record is read whole from byte masks;
// anything else, with nothing changed yet, by the head and rest reads.
EventKind ExportReader::readEvent(EventRecord& r, bool skipOther) {
#if defined(__SSE2__)
  if (plain_ || !quickRoom()) return readEventCarefully(r, skipOther);
  const char* const p = cur_;
  const SplitLine line = splitLine(p);
  if (line.lineFeed < 0) return readEventCarefully(r, skipOther);
  LineShape& s = shapes_->slot[shapeSlot(line.text, line.more, line.stop)];
  if (s.text != line.text || s.more != line.more || s.stop != line.stop) {
    s.text = line.text, s.more = line.more, s.stop = line.stop;
    learnShape(s);
  }
  const int at[5] = {s.at[0], s.at[1], s.at[2], s.at[3], s.at[4]};
  const int length[5] = {s.length[0], s.length[1], s.length[2], s.length[3], s.length[4]};
  const EventKind kind = eventKind(p + at[1], length[1]);
  std::uint64_t v[4];
  if (!s.plain || kind == EventKind::other || !recordNumbers(p, at, length, v)) return readEventCarefully(r, skipOther);
  if (kind == EventKind::keyboard) {
    // Exactly one more field, of one byte, and the line ends in the first window.
    if (line.stop >= 64 || !s.oneMore || s.lastLength != 1) return readEventCarefully(r, skipOther);
    r.key = p[s.last];
  } else {
    if (!s.images) return readEventCarefully(r, skipOther);
    setField(r.image, p + s.last, s.imageLength);
    setField(r.imgName, p + s.last + s.name, s.nameLength);
  }
  r.timeStamp = static_cast<std::int32_t>(v[0]);
  setField(r.event, p + at[1], length[1]);
  r.eventKey = static_cast<std::int32_t>(v[1]);
  r.data1 = static_cast<std::int32_t>(v[2]);
  r.data2 = static_cast<std::int32_t>(v[3]);
  const char* const next = p + line.lineFeed + 1;
  if (kSpace[static_cast<unsigned char>(*next)]) {
    Sweep w{p + line.lineFeed, end_};
    finishLine(w, line_);
  } else {
    cur_ = next;
    recordLine_ = fieldLine_ = line_++;
  }
  ++tally_.wholeRecords;
  return kind;
#else
  return readEventCarefully(r, skipOther);
#endif
}

}  // namespace ob
