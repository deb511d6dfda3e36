#include "export_reader.h"

#include "fixation_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "plain.h"
#include "read_ahead.h"

namespace ob {
namespace {

// The quick paths read a record only with this many bytes left in the
// buffer, so that no line they take in can run past its end.
constexpr std::ptrdiff_t kSweepMargin = 256;

// White space as the C locale's isspace() sees it.
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
  return t;
}();

// White space other than the line feed: what may stand between two fields
// of one line.
constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> t = kSpace;
  t['\n'] = false;
  return t;
}();

inline bool isSpace(int c) { return c >= 0 && kSpace[static_cast<unsigned char>(c)]; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Keeps messages on one readable line whatever the bytes were.
std::string visible(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void throwOpenError(std::string_view name) {
  throw Failure("Error opening file '" + std::string(name) + "'!!!\nExiting...\n");
}

ExportReader::ExportReader(std::string name, std::string kind, std::string bytes)
    : name_(std::move(name)), kind_(std::move(kind)), memory_(std::move(bytes)), plain_(plainMode()) {
  begin_ = cur_ = memory_.data();
  end_ = begin_ + memory_.size();
}

ExportReader::ExportReader(std::string path, std::string kind)
    : name_(std::move(path)), kind_(std::move(kind)), plain_(plainMode()) {
  int fd;
  do {
    fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) throwOpenError(name_);
  try {
    // Reading ahead only where a read returns promptly: a pipe's writer
    // could keep a reader that gives up early waiting for its thread.
    file_ = std::make_unique<ReadAhead>(fd, S_ISREG(st.st_mode));
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Nothing read yet: an empty buffer, with the NUL that ends every one.
  begin_ = cur_ = end_ = "";
}

std::uint64_t ExportReader::position() const {
  const auto unread = static_cast<std::uint64_t>(end_ - cur_);
  if (!file_) return static_cast<std::uint64_t>(cur_ - memory_.data());
  return file_->bytesHanded() - unread;
}

ExportReader ExportReader::fromBytes(std::string bytes, std::string name, std::string kind) {
  return ExportReader(std::move(name), std::move(kind), std::move(bytes));
}

ExportReader::ExportReader(ExportReader&& o) noexcept { *this = std::move(o); }

ExportReader& ExportReader::operator=(ExportReader&& o) noexcept {
  if (this == &o) return *this;
  name_ = std::move(o.name_);
  kind_ = std::move(o.kind_);
  file_ = std::move(o.file_);
  if (file_) {
    // A chunk of the file stays where it is.
    memory_ = std::move(o.memory_);
    begin_ = o.begin_;
    cur_ = o.cur_;
    end_ = o.end_;
  } else {
    // memory_ may move with the string (a short one lives inside it).
    const std::ptrdiff_t at = o.cur_ - o.memory_.data();
    const std::ptrdiff_t size = o.end_ - o.memory_.data();
    memory_ = std::move(o.memory_);
    begin_ = memory_.data();
    cur_ = begin_ + at;
    end_ = begin_ + size;
  }
  o.begin_ = o.cur_ = o.end_ = nullptr;
  eof_ = o.eof_;
  lastChunk_ = o.lastChunk_;
  known_ = std::exchange(o.known_, nullptr);
  knownNext_ = o.knownNext_;
  knownAt_ = o.knownAt_;
  line_ = o.line_;
  recordLine_ = o.recordLine_;
  fieldLine_ = o.fieldLine_;
  plain_ = o.plain_;
  tally_ = o.tally_;
  return *this;
}

ExportReader::~ExportReader() = default;

Failure ExportReader::error(std::int64_t line, std::string_view problem) const {
  return Failure("Error in " + kind_ + " '" + name_ + "' at line " + std::to_string(line) + ": " +
                 std::string(problem) + ".\nExiting...\n");
}

// The indicator is sticky, as a stdio stream's is: once a read has met the
// end, every later read meets it too.
bool ExportReader::refill() {
  if (eof_ || !file_) {
    eof_ = true;
    return false;
  }
  const ReadAhead::Chunk c = file_->next();
  if (c.error != 0) {
    throw Failure("Error reading file '" + name_ + "': " + std::strerror(c.error) + ".\nExiting...\n");
  }
  if (c.size == 0) {
    eof_ = true;
    return false;
  }
  begin_ = cur_ = c.data;
  end_ = c.data + c.size;
  knowLines(c.lines, c.data);
  return true;
}

// Near a chunk's end the quick paths would leave the last lines to the
// careful path. The unread end is carried in front of the next chunk
// instead, so that a line never straddles two chunks for them. At the end
// of the file, or at a failed read, the chunk stays as it is; the careful
// path then meets the end or the error where it always did.
bool ExportReader::stretch() {
  static_assert(kSweepMargin <= static_cast<std::ptrdiff_t>(ReadAhead::kCarry), "a short end must fit the room");
  if (eof_ || !file_ || lastChunk_) return false;
  const auto tail = static_cast<std::size_t>(end_ - cur_);
  char saved[ReadAhead::kCarry];
  std::memcpy(saved, cur_, tail);
  const ReadAhead::Chunk c = file_->next();
  if (c.error != 0 || c.size == 0) {
    lastChunk_ = true;
    return false;
  }
  char* const to = c.data - tail;
  std::memcpy(to, saved, tail);
  begin_ = cur_ = to;
  end_ = c.data + c.size;
  knowLines(c.lines, c.data);
  return true;
}

void ExportReader::knowLines(const fixrun::ChunkLines* lines, const char* data) {
  known_ = lines != nullptr && lines->count > 0 ? lines : nullptr;
  knownNext_ = 0;
  if (known_ != nullptr) knownAt_ = data + known_->first;
}

// Whether the line at the cursor is one classified ahead: the known lines
// the other reads have passed are passed here too.
bool ExportReader::linesKnownAtCursor() {
  if (known_ == nullptr) return false;
  while (knownNext_ < known_->count && knownAt_ < cur_) knownAt_ += known_->line[knownNext_++].lineFeed + 1;
  return knownNext_ < known_->count && knownAt_ == cur_;
}

void ExportReader::classifyFixationLines() {
  if (file_ && !plain_) file_->classifyLines(fixrun::best().classify, static_cast<std::size_t>(kSweepMargin));
}

// Whether a quick path may read on from the cursor: the margin is there,
// or the next chunk could be joined on.
bool ExportReader::quickRoom() { return end_ - cur_ >= kSweepMargin || stretch(); }

bool ExportReader::skipLines(int n) {
  for (int i = 0; i < n; ++i) {
    for (;;) {
      if (cur_ == end_ && !refill()) return false;
      const void* nl = std::memchr(cur_, '\n', static_cast<std::size_t>(end_ - cur_));
      if (nl != nullptr) {
        cur_ = static_cast<const char*>(nl) + 1;
        ++line_;
        break;
      }
      cur_ = end_;
    }
  }
  return true;
}

// Passes white space, line ends included. False at the end of the file.
bool ExportReader::skipSpace() {
  for (;;) {
    if (cur_ == end_ && !refill()) return false;
    const char* p = cur_;
    while (p != end_ && kSpace[static_cast<unsigned char>(*p)]) {
      line_ += (*p == '\n');
      ++p;
    }
    cur_ = p;
    if (p != end_) return true;
  }
}

// The first field of a record may stand after blank lines; the record's
// other fields must stand on its line.
bool ExportReader::startRecord() {
  if (!skipSpace()) return false;
  recordLine_ = line_;
  return true;
}

bool ExportReader::fieldOnRecordLine(std::string_view what) {
  if (!skipSpace()) return false;
  if (line_ != recordLine_) {
    throw error(recordLine_, "the record ends before its " + std::string(what));
  }
  return true;
}

// After a record's last field only blanks may follow on its line; then the
// closing white space passes over the line end and any blank lines.
void ExportReader::endRecord(std::string_view lastField) {
  for (int c = peek(); c >= 0 && c != '\n' && isSpace(c); c = peek()) ++cur_;
  const int c = peek();
  if (c >= 0 && c != '\n') {
    throw error(line_, "unexpected text '" + takeVisibleToken(40) + "' after the " + std::string(lastField));
  }
  skipSpace();
}

std::string ExportReader::takeVisibleToken(std::size_t limit) {
  std::string raw;
  for (int c = peek(); c >= 0 && !isSpace(c) && raw.size() < limit; c = peek()) {
    raw += static_cast<char>(c);
    ++cur_;
  }
  std::string shown = visible(raw);
  if (raw.size() == limit) shown += "...";
  return shown;
}

void ExportReader::mismatch(std::string_view expected, std::string_view consumed) {
  const int c = peek();
  const std::string found =
      c < 0 && consumed.empty() ? std::string("the end of the file") : "'" + std::string(consumed) + takeVisibleToken(40) + "'";
  throw error(line_, "expected " + std::string(expected) + ", found " + found);
}

// %d after its white space: optional sign, then one or more digits. A sign
// with nothing after it at the end of the file assigns nothing, as scanf does.
bool ExportReader::parseInt(std::int64_t& out, std::int64_t lowest, std::uint64_t highest,
                            std::string_view what) {
  fieldLine_ = line_;
  const std::int64_t startLine = line_;
  int c = peek();
  std::string_view sign;
  if (c == '+' || c == '-') {
    sign = c == '-' ? "-" : "+";
    ++cur_;
    c = peek();
    if (c < 0) return false;
  }
  const bool negative = sign == "-";
  if (!isDigit(c)) mismatch(std::string(what) + " (an integer)", sign);
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(lowest + 1)) + 1 : highest;
  std::uint64_t value = 0;
  bool overflow = false;
  char digits[40];  // kept for the message only
  std::size_t shown = 0;
  for (; isDigit(c); c = peek()) {
    const auto d = static_cast<unsigned>(c - '0');
    if (!overflow && value > (limit - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
    if (shown < sizeof digits) digits[shown++] = static_cast<char>(c);
    ++cur_;
  }
  if (overflow) {
    throw error(startLine, "the " + std::string(what) + " " + (negative ? "-" : "") + std::string(digits, shown) +
                               (shown == sizeof digits ? "..." : "") + " lies outside the range " +
                               std::to_string(lowest) + " to " + std::to_string(highest));
  }
  out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return true;
}

bool ExportReader::readInt(std::int32_t& out, std::string_view what) {
  std::int64_t v = 0;
  if (!parseInt(v, std::numeric_limits<std::int32_t>::min(),
                static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()), what)) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

bool ExportReader::readWideInt(std::int64_t& out, std::string_view what) {
  return parseInt(out, std::numeric_limits<std::int64_t>::min(),
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), what);
}

// %s after its white space: every byte up to the next white space or the end.
bool ExportReader::readToken(std::string& out, std::string_view what) {
  fieldLine_ = line_;
  out.clear();
  for (;;) {
    if (cur_ == end_ && !refill()) break;
    const char* p = cur_;
    while (p != end_ && !kSpace[static_cast<unsigned char>(*p)]) ++p;
    out.append(cur_, p);
    cur_ = p;
    if (p != end_) break;
  }
  if (out.find('\0') != std::string::npos) {
    throw error(fieldLine_, "a NUL byte inside the " + std::string(what) + " '" + visible(out.substr(0, 40)) + "'");
  }
  return true;
}

bool ExportReader::readLabelValue(std::string& label, std::string& value) {
  if (!skipSpace()) return false;
  readToken(label, "label");
  if (!skipSpace()) return false;
  readToken(value, "header value");
  skipSpace();
  return true;
}

int ExportReader::readRecordHead(EventRecord& r) {
  if (!plain_ && quickHead(r)) return 2;
  if (!startRecord() || !readInt(r.timeStamp, "time stamp")) return 0;
  if (!fieldOnRecordLine("event name")) return 1;
  readToken(token_, "event name");
  r.event.assign(token_);
  // The closing white space of the head: the rest of the record must follow
  // on this line, or nothing at all.
  if (skipSpace() && line_ != recordLine_) {
    throw error(recordLine_, "the record ends after its event name '" + visible(r.event) + "'");
  }
  return 2;
}

// The three numbers that follow the event name in every kind of record.
int ExportReader::readEventNumbers(EventRecord& r) {
  if (!fieldOnRecordLine("eventKey") || !readInt(r.eventKey, "eventKey")) return 0;
  if (!fieldOnRecordLine("data1") || !readInt(r.data1, "data1")) return 1;
  if (!fieldOnRecordLine("data2") || !readInt(r.data2, "data2")) return 2;
  return 3;
}

int ExportReader::readShowSlideRest(EventRecord& r) {
  if (!plain_ && quickShowSlideRest(r)) return 5;
  if (const int n = readEventNumbers(r); n < 3) return n;
  if (!fieldOnRecordLine("image") || !readToken(token_, "image")) return 3;
  r.image.assign(token_);
  if (!fieldOnRecordLine("image name") || !readToken(token_, "image name")) return 4;
  r.imgName.assign(token_);
  endRecord("image name");
  return 5;
}

int ExportReader::readKeyboardRest(EventRecord& r) {
  if (!plain_ && quickKeyboardRest(r)) return 4;
  if (const int n = readEventNumbers(r); n < 3) return n;
  if (!fieldOnRecordLine("key")) return 3;
  const std::int64_t keyLine = line_;
  r.key = static_cast<char>(peek());
  if (r.key == '\0') throw error(keyLine, "a NUL byte as the key");
  ++cur_;
  const int next = peek();
  if (next >= 0 && !isSpace(next)) {
    std::string longer(1, r.key);
    longer += takeVisibleToken(40);
    throw error(keyLine, "the key '" + visible(longer) + "' is longer than one character");
  }
  endRecord("key");
  return 4;
}

// The quick paths. Most records are plain: short numbers and tokens on one
// line, well inside the read buffer. A Sweep reads such a record on a local
// cursor; the reader commits what it found only when the whole record was
// plain, and otherwise reads it field by field from the same place, which
// is where every message and every end-of-file case is handled.
struct Sweep {
  const char* p;
  const char* end;  // the buffer's end, where a NUL byte stands as a sentinel
  std::int64_t lines = 0;

  static bool blank(char c) { return kBlank[static_cast<unsigned char>(c)]; }

  // Leading white space of a record, line ends included.
  bool toRecord() {
    while (kSpace[static_cast<unsigned char>(*p)]) lines += (*p++ == '\n');
    return p != end;
  }
  // White space between two fields of one line: the next field must follow.
  bool toField() {
    while (blank(*p)) ++p;
    return p != end && *p != '\n';
  }
  // After a record's last field: blanks, then the line end.
  bool toLineEnd() {
    while (blank(*p)) ++p;
    return *p == '\n';
  }
  // At most 10 digits, in the 32-bit range. Fields are short (a handful of
  // digits), where a plain loop beats converting eight bytes at a time; the
  // NUL at the buffer's end stops it. A longer run may wrap the value, but
  // is refused by its length.
  bool number(std::int32_t& out) {
    const bool negative = *p == '-';
    const char* const digits = p + (*p == '-' || *p == '+');
    const char* q = digits;
    std::uint64_t value = 0;
    for (unsigned d; (d = static_cast<unsigned char>(*q) - unsigned{'0'}) < 10; ++q) value = value * 10 + d;
    const auto length = q - digits;
    if (length == 0 || length > 10 || q == end || value > (negative ? 2147483648u : 2147483647u)) return false;
    out = static_cast<std::int32_t>(negative ? 0 - static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
    p = q;
    return true;
  }

  bool token(std::string_view& out) {
    const char* q = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time to the first byte at or below the blank (file
    // names are long; a loop ending on each byte costs more than they do),
    // then byte by byte from there, where control bytes are told apart.
    while (end - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(' ')), _mm_set1_epi8(' ')));
      if (low != 0) {
        q += std::countr_zero(static_cast<unsigned>(low));
        break;
      }
      q += 16;
    }
#endif
    // A NUL byte inside a token is left to the careful path, which refuses it.
    while (!kSpace[static_cast<unsigned char>(*q)] && *q != '\0') ++q;
    if (q == p || *q == '\0') return false;
    out = std::string_view(p, static_cast<std::size_t>(q - p));
    p = q;
    return true;
  }
};


bool ExportReader::sweep(Sweep& w) {
  if (!quickRoom()) return false;
  w = Sweep{cur_, end_};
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

namespace {

// The whole-record path reads this far ahead of the cursor: 128 bytes of
// masks, and up to 32 bytes from a field's start for its copy.
static_assert(kSweepMargin >= 64 + 64 + 32, "the byte masks must stay inside the buffer");

#if defined(__SSE2__)
// The 16 * Chunks bytes from p as bit masks, bit i for the byte p[i]: the
// separators between fields (tabs and blanks) and the control bytes that
// end the split of a line (line feed, NUL, carriage return, any other byte
// up to '\r' but the tab). Fields are found from these at once, so no loop
// ends on a field's length: such loop ends, mispredicted on image names and
// numbers of varying lengths, were most of the cost of reading event
// records byte by byte.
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
  return fixrun::eightDigits(t << (8 * skip)) | std::uint64_t{bad != 0} << 35;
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
  if (static_cast<std::size_t>(n) <= TextField::kShort) {
    f.assignShort(p, static_cast<std::size_t>(n));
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

}  // namespace

// Works out the places of the fields of a shape from its masks: the first
// five fields (time stamp, event name, eventKey, data1, data2) and the
// start of a sixth within the first window; then how many fields follow the
// fifth and, for two (image and image name), where they stand when they fit
// the masks from the sixth field's start.
void ExportReader::learnShape(LineShape& s) {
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

// A plain ShowSlide or Keyboard record is read whole from byte masks;
// anything else, with nothing changed yet, by the head and rest reads.
EventKind ExportReader::readEvent(EventRecord& r, bool skipOther) {
#if defined(__SSE2__)
  if (plain_ || !quickRoom()) return readEventCarefully(r, skipOther);
  const char* const p = cur_;
  const SplitLine line = splitLine(p);
  if (line.lineFeed < 0) return readEventCarefully(r, skipOther);
  LineShape& s = shapes_[shapeSlot(line.text, line.more, line.stop)];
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

EventKind ExportReader::readEventCarefully(EventRecord& r, bool skipOther) {
  if (readRecordHead(r) == 0) return EventKind::none;
  const std::string_view event = r.event;
  if (event == "Keyboard") {
    readKeyboardRest(r);
    return EventKind::keyboard;
  }
  const bool showSlide = event == "ShowSlide";
  if (showSlide || !skipOther) {
    readShowSlideRest(r);
  } else {
    skipLines(1);
  }
  return showSlide ? EventKind::showSlide : EventKind::other;
}

namespace {

// A fixation line in its most common form: five unsigned numbers, separated
// by blanks or tabs, the line feed within 48 bytes. All fields are found at
// once from byte masks, so no loop ends on a number's length: the
// mispredicted ends of such loops were most of the cost of reading. The
// line is left to the sweep when it has any other byte, another number of
// fields, or a number of more than ten digits or beyond the 32-bit range.
struct DigitLine {
  std::uint32_t value[5];
  std::uint32_t start[5];
  std::uint32_t length[5];
  std::uint32_t lineFeed;  // offset of the line feed
};

#if defined(__SSE2__)
// At least 64 bytes must be readable from p.
bool splitDigitLine(const char* p, DigitLine& out) {
  std::uint64_t digit = 0, separator = 0, lineFeed = 0;
  for (int k = 0; k < 3; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i isSeparator =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const int shift = 16 * k;
    digit |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isDigit))} << shift;
    separator |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isSeparator))} << shift;
    lineFeed |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))}
                << shift;
  }
  if (lineFeed == 0) return false;
  const int end = std::countr_zero(lineFeed);
  const std::uint64_t line = (std::uint64_t{1} << end) - 1;
  if (((digit | separator) & line) != line || (digit & 1) == 0) return false;
  const std::uint64_t d = digit & line;
  std::uint64_t starts = d & ~(d << 1);
  std::uint64_t ends = d & ~(d >> 1);
  for (int k = 0; k < 5; ++k) {
    if (starts == 0) return false;
    const int a = std::countr_zero(starts);
    const int n = std::countr_zero(ends) - a + 1;
    starts &= starts - 1;
    ends &= ends - 1;
    if (n > 10) return false;
    const std::uint64_t value = fixrun::digitsValue(p + a, n);
    if (value > 2147483647u) return false;
    out.value[k] = static_cast<std::uint32_t>(value);
    out.start[k] = static_cast<std::uint32_t>(a);
    out.length[k] = static_cast<std::uint32_t>(n);
  }
  if (starts != 0) return false;  // more than five fields
  out.lineFeed = static_cast<std::uint32_t>(end);
  return true;
}
#else
bool splitDigitLine(const char*, DigitLine&) { return false; }
#endif

}  // namespace

bool ExportReader::quickFixation(Fixation& f, FixationText* text) {
  Sweep w{};
  std::int32_t v[5];
  if (!sweep(w)) return false;
  static_assert(kSweepMargin >= 64, "the byte masks read 64 bytes ahead");
  if (DigitLine d; splitDigitLine(cur_, d)) {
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

namespace fixrun {
namespace {

// Bytes classified one at a time: the reference every other kernel must
// agree with, and the kernel of processors without SSE2.
struct Scalar {
  static Masks masks(const char* p) {
    Masks m{};
    for (int i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const char c = p[i];
      if (c >= '0' && c <= '9') m.digit |= bit;
      if (c == ' ' || c == '\t') m.separator |= bit;
      if (c == '\n') m.lineFeed |= bit;
      if (c == '0') m.zero |= bit;
      if (c == '-') m.minus |= bit;
    }
    return m;
  }
  static void copy(char* to, const char* from) {
    for (int i = 0; i < 64; ++i) to[i] = from[i] == '\t' ? ' ' : from[i];
  }
};

#if defined(__SSE2__)
struct Sse2 {
  static std::uint64_t bits(__m128i a, int k) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(a))} << (16 * k);
  }
  static Masks masks(const char* p) {
    Masks m{};
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      m.digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d), k);
      m.separator |=
          bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))), k);
      m.lineFeed |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), k);
      m.zero |= bits(_mm_cmpeq_epi8(d, _mm_setzero_si128()), k);
      m.minus |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), k);
    }
    return m;
  }
  // Tabs become blanks: max(tab, blank) is a blank, every other byte stays.
  static void copy(char* to, const char* from) {
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
      const __m128i blanks = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_set1_epi8(' '));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k), _mm_max_epu8(v, blanks));
    }
  }
};
#endif

}  // namespace

Kernel referenceKernel() { return kernelOf<Scalar>("reference"); }

#if defined(__SSE2__)
Kernel genericKernel() { return kernelOf<Sse2>("SSE2"); }
#endif

bool haveAvx2() {
#if defined(OBPARSER_X86_KERNELS)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

bool haveAvx512() {
#if defined(OBPARSER_X86_KERNELS)
  return __builtin_cpu_supports("avx512bw") && haveAvx2();
#else
  return false;
#endif
}

std::vector<Kernel> kernels() {
  std::vector<Kernel> k{referenceKernel()};
#if defined(__SSE2__)
  k.push_back(genericKernel());
#endif
#if defined(OBPARSER_X86_KERNELS)
  if (haveAvx2()) k.push_back(avx2Kernel());
  if (haveAvx512()) k.push_back(avx512Kernel());
#endif
  return k;
}

const Kernel& best() {
  static const Kernel kBest = kernels().back();
  return kBest;
}

}  // namespace fixrun

std::int32_t ExportReader::readFixationRun(FixationRun& run, Fixation& last) {
  static_assert(kSweepMargin >= 128, "a run line and the 64 bytes copied from it stand inside the margin");
  if (plain_ || !quickRoom()) return 0;
  fixrun::Scan s;
  s.p = cur_;
  s.stop = end_ - kSweepMargin;
  s.text = run.text;
  s.textLimit = run.textLimit;
  s.start = run.start;
  s.end = run.end;
  if (linesKnownAtCursor()) {
    fixrun::best().known(s, known_->line + knownNext_, known_->count - knownNext_);
    knownNext_ += s.lines;
    knownAt_ = s.p;
    tally_.knownLines += s.lines;
  } else {
    fixrun::best().scan(s);
  }
  if (s.lines == 0) return 0;
  tally_.runLines += s.lines;
  run.text = s.text;
  run.added += s.added;
  run.passed = s.passed;
  last = Fixation{s.last[0], s.last[1], s.last[2], s.last[3], s.last[4]};
  const std::int64_t lastRecordLine = line_ + s.lines - 1;
  line_ = lastRecordLine;
  Sweep w{s.p - 1, end_};  // from the last line feed: passes the closing white space
  finishLine(w, lastRecordLine);
  return s.lines;
}

int ExportReader::readFixation(Fixation& f, FixationText* text) {
  if (!plain_ && quickFixation(f, text)) return 5;
  if (text != nullptr) text->plain = false;
  if (!startRecord() || !readInt(f.fixNo, "fixation number")) return 0;
  if (!fieldOnRecordLine("time stamp") || !readInt(f.timeStamp, "time stamp")) return 1;
  if (!fieldOnRecordLine("duration") || !readInt(f.fixDur, "duration")) return 2;
  if (!fieldOnRecordLine("x coordinate") || !readInt(f.GPX, "x coordinate")) return 3;
  if (!fieldOnRecordLine("y coordinate") || !readInt(f.GPY, "y coordinate")) return 4;
  endRecord("y coordinate");
  return 5;
}

int ExportReader::readSummaryHeader(std::int32_t& imgCount, std::string& name) {
  if (!skipSpace() || !readInt(imgCount, "image count")) return 0;
  if (!skipSpace() || !readToken(name, "name")) return 1;
  if (!skipSpace() || !readToken(name, "name")) return 2;
  skipSpace();
  return 3;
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

int ExportReader::readSummaryLine(SummaryLine& s) {
  if (!plain_ && quickSummaryLine(s)) return 4;
  if (!startRecord() || !readInt(s.timeStart, "onset time")) return 0;
  if (!fieldOnRecordLine("image name") || !readToken(s.imgName, "image name")) return 1;
  if (!fieldOnRecordLine("value") || !readInt(s.value, "value")) return 2;
  if (!fieldOnRecordLine("duration") || !readWideInt(s.imgDur, "duration")) return 3;
  endRecord("duration");
  return 4;
}

void checkNameValue(const ExportReader& in, std::string_view what, const std::string& value,
                    std::int64_t line) {
  if (value.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos) return;
  throw in.error(line, "the " + std::string(what) + " '" + visible(value) +
                           "' holds a path separator or a NUL byte; it would move the summary file "
                           "out of the working directory");
}

namespace {

// Both summary files are named "EVD__<recording>__<subject>.txt" or the
// like: a name longer than the file system takes is told here, where the
// line of the value is known, not as a failure to create the file.
void checkNameLength(const ExportReader& in, const HeaderNames& n, std::int64_t subjectLine,
                     std::int64_t recordingLine) {
  const std::size_t length = std::string_view("EVD____.txt").size() + n.recording.size() + n.subject.size();
  const long limit = ::pathconf(".", _PC_NAME_MAX);
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  if (length <= most) return;
  const bool subjectLonger = n.subject.size() >= n.recording.size();
  const std::string& value = subjectLonger ? n.subject : n.recording;
  std::string shown = visible(value.substr(0, 40));
  if (value.size() > 40) shown += "...";
  throw in.error(subjectLonger ? subjectLine : recordingLine,
                 std::string(subjectLonger ? "the subject name '" : "the recording name '") + shown + "' (" +
                     std::to_string(value.size()) + " characters) makes the summary file name " +
                     std::to_string(length) + " characters long; a file name may have at most " +
                     std::to_string(most));
}

}  // namespace

HeaderNames readHeaderNames(ExportReader& in, int linesAfter) {
  const int headerLines = 5 + 2 + linesAfter;
  HeaderNames n;
  std::string aux;
  if (!in.skipLines(5)) {
    throw headerEnds(in, headerLines, "5 lines before the subject name", std::to_string(in.line() - 1));
  }
  if (!in.readLabelValue(aux, n.subject)) throw headerEnds(in, headerLines, "the subject name", "the end of the file");
  const std::int64_t subjectLine = in.fieldLine();
  if (!in.readLabelValue(aux, n.recording)) {
    throw headerEnds(in, headerLines, "the recording name", "the end of the file");
  }
  const std::int64_t recordingLine = in.fieldLine();
  const std::int64_t from = in.line();
  if (!in.skipLines(linesAfter)) {
    throw headerEnds(in, headerLines, std::to_string(linesAfter) + " more header lines after the recording name",
                     std::to_string(in.line() - from));
  }
  checkNameValue(in, "subject name", n.subject, subjectLine);
  checkNameValue(in, "recording name", n.recording, recordingLine);
  checkNameLength(in, n, subjectLine, recordingLine);
  return n;
}

bool ExportReader::endedEmpty() const { return end_ == begin_; }

bool ExportReader::endedWithCarriageReturnsOnly() const {
  return line_ == 1 && std::memchr(begin_, '\r', static_cast<std::size_t>(end_ - begin_)) != nullptr;
}

Failure headerEnds(const ExportReader& in, int headerLines, std::string_view expected, std::string_view found) {
  if (in.endedEmpty()) {
    return in.error(1, "the file is empty; expected a header of " + std::to_string(headerLines) + " lines");
  }
  std::string problem =
      "the file ends inside its header: expected " + std::string(expected) + ", found " + std::string(found);
  if (in.endedWithCarriageReturnsOnly()) problem += " (the lines end with carriage returns alone)";
  return in.error(in.line(), problem);
}

}  // namespace ob
