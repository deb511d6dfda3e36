// Reading the text exports (and the event summary file read back by the
// fixation pass) with the semantics of C's formatted scanning: tokens are
// separated by any white space, line ends included; a read assigns its
// fields from the left as far as the input goes; reaching the end of the
// file sets a sticky end-of-file indicator.
//
// Where scanning would silently go wrong on a broken file, the reader stops
// with a Failure naming the file and the line instead: a field that does not
// match its conversion, a field missing from its record's line (whether a
// line end or the end of the file cuts it; only a summary line may end
// after its value at the end of the file), text after a record's last
// field, a number outside its range, a NUL byte inside a token.
//
// The careful reads (careful.cpp) are the semantics; quick sweeps
// (sweep.cpp), whole records from byte masks (record_masks.cpp) and runs of
// fixation lines read the common lines faster with the same results, and
// step aside under the plain reference path (plain.h). Whatever classifies
// many bytes at once is in a kernel (kernels/), picked at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "errors/failure.h"

namespace ob {

class InputFile;
class ReadAhead;
namespace detail {
class ClassifiedLines;
struct Sweep;
struct FieldSetter;
}  // namespace detail
namespace fixrun {
struct Kernel;
struct ShapeCache;
struct WholeRecord;
}  // namespace fixrun

/// A text field of an event record, in a buffer that only grows.
class TextField {
 public:
  std::string_view view() const { return {bytes_.data(), size_}; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return size_; }

  void assign(std::string_view v) {
    if (bytes_.size() < v.size()) bytes_.resize(v.size());
    v.copy(bytes_.data(), v.size());
    size_ = v.size();
  }

  friend bool operator==(const TextField& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TextField& a, const TextField& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& os, const TextField& f) { return os << f.view(); }

 private:
  friend struct detail::FieldSetter;  // sets short values with a fixed-size copy
  std::string bytes_;
  std::size_t size_ = 0;
};

/// The fields of one event record; a read that does not reach a field leaves its earlier value.
struct EventRecord {
  std::int32_t timeStamp = 0;
  TextField event;
  std::int32_t eventKey = 0;
  std::int32_t data1 = 0;
  std::int32_t data2 = 0;
  TextField image;
  TextField imgName;
  char key = 0;
};

/// What readEvent met: no record (the end came first), a slide, a key press, or another event.
enum class EventKind { none, showSlide, keyboard, other };

/// The fields of one fixation line.
struct Fixation {
  std::int32_t fixNo = 0;
  std::int32_t timeStamp = 0;
  std::int32_t fixDur = 0;
  std::int32_t GPX = 0;
  std::int32_t GPY = 0;
};

/// Where a fixation line's last four fields stand as read, and whether they print as read.
struct FixationText {
  std::string_view fields[4];  // timeStamp, fixDur, GPX, GPY as read
  bool plain = false;
};

/// A run of fixation lines read for one window, appended as "timeStamp fixDur GPX GPY  " each.
class FixationRun {
 public:
  /// Room a run needs past where its last line's text may start.
  static constexpr std::size_t kTextRoom = 128;
  /// A run for the window [from, to], its text appended at `text`, in room that ends at `roomEnd`.
  FixationRun(std::int64_t from, std::int64_t to, char* text, const char* roomEnd)
      : start(from), end(to), text_(text), textLimit_(roomEnd - kTextRoom) {}
  /// Where the text appended so far ends.
  char* textEnd() const { return text_; }
  /// Has the run also put every line's five numbers at `to`, room for `lines`
  /// of them; the run then ends when that room is full.
  void collect(std::int32_t (*to)[5], std::int32_t lines) {
    fields_ = to;
    fieldRoom_ = lines;
  }

  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int32_t added = 0;             // lines appended
  bool passed = false;                // a line after the window's end was read
  std::int64_t previous = INT64_MIN;  // in: time stamp of the line read before the run, if any
  std::int64_t backwardsLine = 0;     // out: first line whose time stamp is below the one before, or 0
  std::int64_t backwardsTime = 0;     // out: its time stamp
  std::int64_t backwardsFrom = 0;     // out: the one before it
  std::int64_t firstLine = 0;         // out: the line the run began on

 private:
  friend class ExportReader;  // appends the text
  char* text_;
  const char* textLimit_;  // a line's text starts before it
  std::int32_t (*fields_)[5] = nullptr;
  std::int32_t fieldRoom_ = 0;
};

/// One line of the event summary file as the fixation pass reads it back.
struct SummaryLine {
  std::int32_t timeStart = 0;
  std::string imgName;
  std::int32_t value = 0;
  std::int64_t imgDur = 0;  // whole, may exceed 32 bits
};

// What a read returns: the last field it assigned, in the order of the
// record's fields (none: the end of the file came first). A read that meets
// the end of the file inside a record assigns the fields before it, as
// scanf does; a broken field throws instead.

/// The last field readRecordHead assigned.
enum class HeadField { none, timeStamp, event };
/// The last field readShowSlideRest assigned.
enum class SlideField { none, eventKey, data1, data2, image, imgName };
/// The last field readKeyboardRest assigned.
enum class KeyField { none, eventKey, data1, data2, key };
/// The last field readFixation assigned.
enum class FixationField { none, fixNo, timeStamp, fixDur, GPX, GPY };
/// The last field readSummaryHeader assigned.
enum class SummaryHeaderField { none, imgCount, firstName, secondName };
/// The last field readSummaryLine assigned.
enum class SummaryField { none, timeStart, imgName, value, imgDur };

/// A text export (or summary file) read with scanf's semantics and line-precise failures.
class ExportReader {
 public:
  /// Opens a file; throws the open error when it cannot be opened or is a directory.
  /// `kind` names the file in messages, e.g. "EVD file".
  ExportReader(std::string path, std::string kind);
  /// Reads the open descriptor `fd` (taken over) as the file `path`; with -1, opens `path`.
  ExportReader(int fd, std::string path, std::string kind);
  /// One reading of an export opened before, from its start, named as it is.
  explicit ExportReader(const InputFile& file);
  /// Reads from memory (tests and fuzzers).
  static ExportReader fromBytes(std::string bytes, std::string name, std::string kind);

  ExportReader(ExportReader&&) noexcept;
  ExportReader& operator=(ExportReader&&) noexcept;
  ~ExportReader();

  /// Whether a read has met the end of the file (sticky).
  bool eof() const { return eof_; }
  /// Bytes before the next unread one.
  std::uint64_t position() const;
  /// Line of the next unread byte, counting line feeds from 1.
  std::int64_t line() const { return line_; }
  /// Line on which the last token or number read began.
  std::int64_t fieldLine() const { return fieldLine_; }
  /// The file's name as given.
  const std::string& name() const { return name_; }
  /// Once the end has been met: whether the file held no byte at all.
  bool endedEmpty() const;
  /// Once the end has been met: whether it held carriage returns but no line feed.
  bool endedWithCarriageReturnsOnly() const;

  /// Consumes up to and including the n-th line feed; false (and the indicator set) when the file ends first.
  bool skipLines(int n);
  /// skipLines, keeping in `found` (when still empty) up to 64 bytes of the
  /// first line passed that begins with `prefix`, the prefix left out.
  bool skipLinesNoting(int n, std::string_view prefix, std::string& found);

  /// "%s %s\n": the label word and its value; false when the file ends before the value.
  bool readLabelValue(std::string& label, std::string& value);

  /// "%d\t %s\t" into timeStamp and event; the last field assigned (none: the end came first).
  HeadField readRecordHead(EventRecord& r);
  /// "%d\t %d\t %d\t %s %s\n" into eventKey, data1, data2, image, imgName; the last field assigned.
  SlideField readShowSlideRest(EventRecord& r);
  /// "%d\t %d\t %d %c\n" into eventKey, data1, data2, key; the last field assigned.
  KeyField readKeyboardRest(EventRecord& r);
  /// A whole event record: the head, then the rest its event name calls for (another
  /// name: the slide's rest, or with `skipOther` the rest of the line passed over).
  /// Plain records are read whole from byte masks (record_masks.cpp).
  EventKind readEvent(EventRecord& r, bool skipOther);
  /// "%d\t%d\t%d\t%d\t%d\n" into the five fields, the last assigned returned; with `text`,
  /// where the last four stand.
  FixationField readFixation(Fixation& f, FixationText* text = nullptr);

  /// Plain fixation lines in one sweep while the window has not passed, as repeated
  /// readFixation calls would read them; the lines read (0: none), `last` the last one.
  std::int32_t readFixationRun(FixationRun& run, Fixation& last);
  /// For a file of fixation lines: has the reading thread classify them ahead, and with
  /// `fields` work out their numbers for runs that collect them. Before the first read.
  void classifyFixationLines(bool fields = false);

  /// "%d\n%s\n%s\n": the image count and the two name lines (the second read over the first).
  SummaryHeaderField readSummaryHeader(std::int32_t& imgCount, std::string& name);
  /// "%d %s\t %d %d\n", the duration read whole; the last field assigned.
  SummaryField readSummaryLine(SummaryLine& s);

  /// The fault `e` in this file (its kind and name filled in), to throw.
  [[nodiscard]] Failure failure(ParseError e) const;

  /// How many reads each fast path served, so that tests can tell a path was taken.
  struct Tally {
    std::int64_t sweeps = 0;        // records read by a quick sweep
    std::int64_t wholeRecords = 0;  // event records read whole from byte masks
    std::int64_t runLines = 0;      // fixation lines read in runs
    std::int64_t knownLines = 0;    // of those, lines classified ahead by the reading thread
  };
  /// The fast paths' use so far; all zero under the plain reference path.
  const Tally& tally() const { return tally_; }

 private:
  ExportReader(std::string name, std::string kind, std::string bytes);

  int peek() {
    if (cur_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*cur_);
  }
  // The buffer (careful.cpp).
  bool refill();
  bool stretch();
  bool quickRoom();
  // A record read whole from byte masks (record_masks.cpp).
  [[gnu::always_inline]] inline EventKind takeWhole(EventRecord& r, const char* p, const fixrun::WholeRecord& w);
  // The careful reads (careful.cpp).
  EventKind readEventCarefully(EventRecord& r, bool skipOther);
  bool skipSpace();
  bool startRecord();
  bool fieldOnRecordLine(std::string_view what);
  void endRecord(std::string_view lastField);
  int readEventNumbers(EventRecord& r);
  bool readInt(std::int32_t& out, std::string_view what);
  bool readWideInt(std::int64_t& out, std::string_view what);
  bool readToken(std::string& out, std::string_view what);
  bool parseInt(std::int64_t& out, std::int64_t lowest, std::uint64_t highest, std::string_view what);
  [[noreturn]] void mismatch(std::string_view expected, std::string_view consumed);
  std::string takeVisibleToken(std::size_t limit);
  // The quick sweeps (sweep.cpp).
  bool sweep(detail::Sweep& w);
  void finishLine(detail::Sweep& w, std::int64_t recordLine);
  bool quickHead(EventRecord& r);
  bool quickShowSlideRest(EventRecord& r);
  bool quickKeyboardRest(EventRecord& r);
  bool quickFixation(Fixation& f, FixationText* text);
  bool quickSummaryLine(SummaryLine& s);

  std::string name_;
  std::string kind_;
  std::unique_ptr<ReadAhead> file_;  // none when reading from memory
  std::string memory_;
  // The bytes at hand: a chunk of the file, or memory_. A NUL follows them.
  const char* begin_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  bool lastChunk_ = false;  // nothing more to stretch into: the end or a failed read is next
  std::int64_t line_ = 1;
  std::int64_t recordLine_ = 1;
  std::int64_t fieldLine_ = 1;
  std::string token_;  // a text field read by the careful path
  bool plain_ = false;  // the careful path alone (see plainMode)
  Tally tally_;
  // Fixation lines classified ahead by the reading thread, once asked for
  // (its hook holds them too, so that they live as long as it may run).
  std::shared_ptr<detail::ClassifiedLines> classified_;
  // The places of the fields of recent record shapes (record_masks.cpp).
  std::unique_ptr<fixrun::ShapeCache> shapes_;
  // The routines of the fast paths (kernels/), taken when the reader is
  // made; none under the plain reference path.
  const fixrun::Kernel* kernel_ = nullptr;
};

}  // namespace ob
