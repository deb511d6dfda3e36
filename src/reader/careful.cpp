// The careful reads: the reader's semantics. Every field is read as C's
// formatted scanning reads it, and every message and every end-of-file case
// is decided here; the fast paths read only what these would read alike.
#include "reader/export_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "io/input_file.h"
#include "run/plain.h"
#include "io/read_ahead.h"
#include "reader/classified_lines.h"
#include "reader/kernels/fixation_run.h"
#include "reader/record_masks.h"
#include "reader/sweep.h"

namespace ob {

using detail::isDigit;
using detail::isSpace;
using detail::kSpace;
using detail::kSweepMargin;
using detail::visible;

namespace detail {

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


}  // namespace detail

ExportReader::ExportReader(std::string name, std::string kind, std::string bytes)
    : name_(std::move(name)),
      kind_(std::move(kind)),
      memory_(std::move(bytes)),
      plain_(plainMode()),
      shapes_(std::make_unique<fixrun::ShapeCache>()) {
  begin_ = cur_ = memory_.data();
  end_ = begin_ + memory_.size();
  if (!plain_) kernel_ = &fixrun::chosen();
}

ExportReader::ExportReader(std::string path, std::string kind) : ExportReader(-1, std::move(path), std::move(kind)) {}

ExportReader::ExportReader(int fd, std::string path, std::string kind)
    : name_(std::move(path)),
      kind_(std::move(kind)),
      plain_(plainMode()),
      shapes_(std::make_unique<fixrun::ShapeCache>()) {
  if (!plain_) kernel_ = &fixrun::chosen();
  while (fd < 0 && (fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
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

ExportReader::ExportReader(const InputFile& file)
    : name_(file.path()), kind_(file.kind()), plain_(plainMode()), shapes_(std::make_unique<fixrun::ShapeCache>()) {
  if (!plain_) kernel_ = &fixrun::chosen();
  const int fd = file.reading();
  try {
    file_ = std::make_unique<ReadAhead>(fd, file.regular());
  } catch (...) {
    ::close(fd);
    throw;
  }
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
  classified_ = std::move(o.classified_);
  line_ = o.line_;
  recordLine_ = o.recordLine_;
  fieldLine_ = o.fieldLine_;
  plain_ = o.plain_;
  tally_ = o.tally_;
  shapes_.swap(o.shapes_);
  kernel_ = o.kernel_;
  return *this;
}

ExportReader::~ExportReader() = default;

Failure ExportReader::failure(ParseError e) const {
  e.fileKind = kind_;
  e.file = name_;
  return Failure(Error::fromParse(std::move(e)));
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
    throw Failure(Error::readFile(name_, c.error));
  }
  if (c.size == 0) {
    eof_ = true;
    return false;
  }
  begin_ = cur_ = c.data;
  end_ = c.data + c.size;
  if (classified_) classified_->turnTo(c);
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
  if (classified_) classified_->turnTo(c);
  return true;
}

void ExportReader::classifyFixationLines(bool fields) {
  if (!file_ || plain_) return;
  classified_ = std::make_shared<detail::ClassifiedLines>(fields, *kernel_);
  file_->onEachChunk([lines = classified_](std::size_t slot, const char* data, std::size_t size) {
    lines->classify(slot, data, size);
  });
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

bool ExportReader::skipLinesNoting(int n, std::string_view prefix, std::string& found) {
  for (int i = 0; i < n; ++i) {
    if (cur_ == end_ && !refill()) return false;
    // A header line lies within the first buffer read: the line is looked
    // at where the buffer holds it, not across a refill.
    if (found.empty() && static_cast<std::size_t>(end_ - cur_) > prefix.size() &&
        std::string_view(cur_, prefix.size()) == prefix) {
      const char* from = cur_ + prefix.size();
      const char* to = from;
      while (to != end_ && *to != '\n' && to - from < 64) ++to;
      found.assign(from, to);
    }
    if (!skipLines(1)) return false;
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

// A record cut by the end of the file is as broken as one cut by a line
// end: keeping the earlier record's values for its missing fields would
// make up a record that no file holds.
bool ExportReader::fieldOnRecordLine(std::string_view what) {
  if (!skipSpace() || line_ != recordLine_) {
    throw failure({.kind = ParseErrorKind::endsBefore, .line = recordLine_, .field = std::string(what)});
  }
  return true;
}

// After a record's last field only blanks may follow on its line; then the
// closing white space passes over the line end and any blank lines.
void ExportReader::endRecord(std::string_view lastField) {
  for (int c = peek(); c >= 0 && c != '\n' && isSpace(c); c = peek()) ++cur_;
  const int c = peek();
  if (c >= 0 && c != '\n') {
    throw failure({.kind = ParseErrorKind::textAfter,
                   .line = line_,
                   .field = std::string(lastField),
                   .found = takeVisibleToken(40)});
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
  throw failure({.kind = ParseErrorKind::mismatch, .line = line_, .expected = std::string(expected), .found = found});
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
    throw failure({.kind = ParseErrorKind::outOfRange,
                   .line = startLine,
                   .field = std::string(what),
                   .expected = std::to_string(lowest) + " to " + std::to_string(highest),
                   .found = (negative ? "-" : "") + std::string(digits, shown) + (shown == sizeof digits ? "..." : "")});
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
    throw failure({.kind = ParseErrorKind::nulInToken,
                   .line = fieldLine_,
                   .field = std::string(what),
                   .found = visible(out.substr(0, 40))});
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

HeadField ExportReader::readRecordHead(EventRecord& r) {
  if (!plain_ && quickHead(r)) return HeadField::event;
  if (!startRecord() || !readInt(r.timeStamp, "time stamp")) return HeadField::none;
  if (!fieldOnRecordLine("event name")) return HeadField::timeStamp;
  readToken(token_, "event name");
  r.event.assign(token_);
  // The closing white space of the head: the rest of the record must follow
  // on this line.
  if (!skipSpace() || line_ != recordLine_) {
    throw failure({.kind = ParseErrorKind::endsAfterEvent, .line = recordLine_, .found = visible(r.event)});
  }
  return HeadField::event;
}

// The three numbers that follow the event name in every kind of record.
int ExportReader::readEventNumbers(EventRecord& r) {
  if (!fieldOnRecordLine("eventKey") || !readInt(r.eventKey, "eventKey")) return 0;
  if (!fieldOnRecordLine("data1") || !readInt(r.data1, "data1")) return 1;
  if (!fieldOnRecordLine("data2") || !readInt(r.data2, "data2")) return 2;
  return 3;
}

SlideField ExportReader::readShowSlideRest(EventRecord& r) {
  if (!plain_ && quickShowSlideRest(r)) return SlideField::imgName;
  if (const int n = readEventNumbers(r); n < 3) return static_cast<SlideField>(n);
  if (!fieldOnRecordLine("image") || !readToken(token_, "image")) return SlideField::data2;
  r.image.assign(token_);
  if (!fieldOnRecordLine("image name") || !readToken(token_, "image name")) return SlideField::image;
  r.imgName.assign(token_);
  endRecord("image name");
  return SlideField::imgName;
}

KeyField ExportReader::readKeyboardRest(EventRecord& r) {
  if (!plain_ && quickKeyboardRest(r)) return KeyField::key;
  if (const int n = readEventNumbers(r); n < 3) return static_cast<KeyField>(n);
  if (!fieldOnRecordLine("key")) return KeyField::data2;
  const std::int64_t keyLine = line_;
  r.key = static_cast<char>(peek());
  if (r.key == '\0') throw failure({.kind = ParseErrorKind::nulAsKey, .line = keyLine});
  ++cur_;
  const int next = peek();
  if (next >= 0 && !isSpace(next)) {
    std::string longer(1, r.key);
    longer += takeVisibleToken(40);
    throw failure({.kind = ParseErrorKind::keyTooLong, .line = keyLine, .found = visible(longer)});
  }
  endRecord("key");
  return KeyField::key;
}

EventKind ExportReader::readEventCarefully(EventRecord& r, bool skipOther) {
  if (readRecordHead(r) == HeadField::none) return EventKind::none;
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

FixationField ExportReader::readFixation(Fixation& f, FixationText* text) {
  if (!plain_ && quickFixation(f, text)) return FixationField::GPY;
  if (text != nullptr) text->plain = false;
  if (!startRecord() || !readInt(f.fixNo, "fixation number")) return FixationField::none;
  if (!fieldOnRecordLine("time stamp") || !readInt(f.timeStamp, "time stamp")) return FixationField::fixNo;
  if (!fieldOnRecordLine("duration") || !readInt(f.fixDur, "duration")) return FixationField::timeStamp;
  if (!fieldOnRecordLine("x coordinate") || !readInt(f.GPX, "x coordinate")) return FixationField::fixDur;
  if (!fieldOnRecordLine("y coordinate") || !readInt(f.GPY, "y coordinate")) return FixationField::GPX;
  endRecord("y coordinate");
  return FixationField::GPY;
}

SummaryHeaderField ExportReader::readSummaryHeader(std::int32_t& imgCount, std::string& name) {
  if (!skipSpace() || !readInt(imgCount, "image count")) return SummaryHeaderField::none;
  if (!skipSpace() || !readToken(name, "name")) return SummaryHeaderField::imgCount;
  if (!skipSpace() || !readToken(name, "name")) return SummaryHeaderField::firstName;
  skipSpace();
  return SummaryHeaderField::secondName;
}
SummaryField ExportReader::readSummaryLine(SummaryLine& s) {
  if (!plain_ && quickSummaryLine(s)) return SummaryField::imgDur;
  if (!startRecord() || !readInt(s.timeStart, "onset time")) return SummaryField::none;
  if (!fieldOnRecordLine("image name") || !readToken(s.imgName, "image name")) return SummaryField::timeStart;
  if (!fieldOnRecordLine("value") || !readInt(s.value, "value")) return SummaryField::imgName;
  // Without key presses the last test image's line waits for the cross
  // that closes it: a file of that kind ends after the value.
  if (!skipSpace()) return SummaryField::value;
  if (!fieldOnRecordLine("duration") || !readWideInt(s.imgDur, "duration")) return SummaryField::value;
  endRecord("duration");
  return SummaryField::imgDur;
}

bool ExportReader::endedEmpty() const { return end_ == begin_; }

bool ExportReader::endedWithCarriageReturnsOnly() const {
  return line_ == 1 && std::memchr(begin_, '\r', static_cast<std::size_t>(end_ - begin_)) != nullptr;
}

}  // namespace ob
