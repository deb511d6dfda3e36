// Reading the text exports (and the event summary file read back by the
// fixation pass) with the semantics of C's formatted scanning: tokens are
// separated by any white space, line ends included; a read assigns its
// fields from the left as far as the input goes; reaching the end of the
// file sets a sticky end-of-file indicator.
//
// Where scanning would silently go wrong on a broken file, the reader stops
// with a Failure naming the file and the line instead: a field that does not
// match its conversion, a field missing from its record's line while more
// input follows, text after a record's last field, a number outside its
// range, a NUL byte inside a token.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ob {

// Ends a pass. what() is the complete console message, line ends included.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Error opening file '<name>'!!!\nExiting...\n"
[[noreturn]] void throwOpenError(std::string_view name);

// A text field of an event record. Its bytes live in a buffer that only
// grows, so that setting a short value copies a fixed number of bytes and
// neither allocates nor calls memcpy: every record sets one to three such
// fields, which made string assignment a good part of reading it.
class TextField {
 public:
  // Values up to this length may be set by assignShort.
  static constexpr std::size_t kShort = 32;

  std::string_view view() const { return {bytes_.data(), size_}; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return size_; }

  void assign(std::string_view v) {
    if (bytes_.size() < v.size()) bytes_.resize(v.size());
    v.copy(bytes_.data(), v.size());
    size_ = v.size();
  }
  // The first n (at most kShort) of the kShort bytes readable at p.
  void assignShort(const char* p, std::size_t n) {
    if (bytes_.size() < kShort) bytes_.resize(kShort);
    std::memcpy(bytes_.data(), p, kShort);
    size_ = n;
  }

  friend bool operator==(const TextField& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TextField& a, const TextField& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& os, const TextField& f) { return os << f.view(); }

 private:
  std::string bytes_;
  std::size_t size_ = 0;
};

// The fields of one event record. One set serves a whole pass: a read that
// does not reach a field leaves the value that earlier reads gave it.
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

// What readEvent met: no record (the end of the file came first), or a
// record of the two kinds the passes tell apart, or of another kind.
enum class EventKind { none, showSlide, keyboard, other };

struct Fixation {
  std::int32_t fixNo = 0;
  std::int32_t timeStamp = 0;
  std::int32_t fixDur = 0;
  std::int32_t GPX = 0;
  std::int32_t GPY = 0;
};

struct FixationText {
  std::string_view fields[4];  // timeStamp, fixDur, GPX, GPY as read
  bool plain = false;
};

// A run of fixation lines read for one window of the fixation pass. The
// lines of the window (time stamp from `start` to `end`) are appended as
// text, "timeStamp fixDur GPX GPY  " each, which is what the summary line
// holds for them when every number is written as "%d" prints it.
struct FixationRun {
  std::int64_t start = 0;
  std::int64_t end = 0;
  char* text = nullptr;             // where the next line's text goes
  const char* textLimit = nullptr;  // kRunTextRoom bytes must fit before it
  std::int32_t added = 0;           // lines appended
  bool passed = false;              // a line after the window's end was read
  static constexpr std::size_t kRunTextRoom = 128;
};

// One line of the event summary file as the fixation pass reads it back.
struct SummaryLine {
  std::int32_t timeStart = 0;
  std::string imgName;
  std::int32_t value = 0;
  std::int64_t imgDur = 0;  // whole, may exceed 32 bits
};

struct Sweep;
class ReadAhead;
namespace fixrun {
struct ChunkLines;
}

class ExportReader {
 public:
  // Opens a file; throws the open error when it cannot be opened or is a
  // directory. `kind` names the file in messages, e.g. "EVD file".
  ExportReader(std::string path, std::string kind);
  // Reads from memory (tests and fuzzers).
  static ExportReader fromBytes(std::string bytes, std::string name, std::string kind);

  ExportReader(ExportReader&&) noexcept;
  ExportReader& operator=(ExportReader&&) noexcept;
  ~ExportReader();

  bool eof() const { return eof_; }
  // Bytes before the next unread one.
  std::uint64_t position() const;
  // Line of the next unread byte, counting line feeds from 1.
  std::int64_t line() const { return line_; }
  // Line on which the last token or number read began.
  std::int64_t fieldLine() const { return fieldLine_; }
  const std::string& name() const { return name_; }
  // Once the end of the file has been met: whether it held no byte at all,
  // and whether it held carriage returns but no line feed (lines ended the
  // old way), as the last buffer read shows.
  bool endedEmpty() const;
  bool endedWithCarriageReturnsOnly() const;

  // Consumes up to and including the n-th line feed; false (and the
  // indicator set) when the file ends first.
  bool skipLines(int n);

  // "%s %s\n": the label word and its value. False when the file ends
  // before the value.
  bool readLabelValue(std::string& label, std::string& value);

  // "%d\t %s\t" into timeStamp and event. Returns the number of fields
  // assigned: 0 means the file ended before the time stamp.
  int readRecordHead(EventRecord& r);
  // "%d\t %d\t %d\t %s %s\n" into eventKey, data1, data2, image, imgName.
  int readShowSlideRest(EventRecord& r);
  // "%d\t %d\t %d %c\n" into eventKey, data1, data2, key.
  int readKeyboardRest(EventRecord& r);
  // A whole event record: readRecordHead, then the rest its event name
  // calls for: readKeyboardRest for "Keyboard", readShowSlideRest for
  // "ShowSlide", and for any other name readShowSlideRest or, with
  // `skipOther`, skipLines(1). Tells which kind of record it was, or none
  // when readRecordHead found no time stamp.
  EventKind readEvent(EventRecord& r, bool skipOther);
  // "%d\t%d\t%d\t%d\t%d\n" into the five fixation fields. With `text`,
  // also tells where the last four fields stand in the buffer (valid until
  // the next read) and whether they are written just as "%d" prints them,
  // so that a caller may copy them instead of printing the numbers again.
  int readFixation(Fixation& f, FixationText* text = nullptr);

  // Reads fixation lines in one sweep while they are plain (five unsigned
  // numbers as "%d" prints them, one blank or tab between, nothing else)
  // and while the window has not passed, as repeated readFixation calls
  // would: a line after the window is consumed and ends the run. Stops
  // before any other line, near the end of the buffer and when the text
  // room runs out. Returns the number of lines read; when there were any,
  // `last` holds the fields of the last one.
  std::int32_t readFixationRun(FixationRun& run, Fixation& last);
  // For a file of fixation lines: has the thread that reads ahead, once it
  // runs, classify the lines of each chunk for readFixationRun. Before the
  // first read.
  void classifyFixationLines();

  // "%d\n%s\n%s\n": the image count and the two name lines (the second
  // name is read over the first).
  int readSummaryHeader(std::int32_t& imgCount, std::string& name);
  // "%d %s\t %d %d\n", the duration read whole.
  int readSummaryLine(SummaryLine& s);

  // Builds a Failure "Error in <kind> '<name>' at line <line>: <problem>.".
  [[nodiscard]] Failure error(std::int64_t line, std::string_view problem) const;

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
  bool refill();
  bool sweep(Sweep& w);
  bool quickRoom();
  bool stretch();
  void knowLines(const fixrun::ChunkLines* lines, const char* data);
  bool linesKnownAtCursor();
  void finishLine(Sweep& w, std::int64_t recordLine);
  bool quickHead(EventRecord& r);
  bool quickShowSlideRest(EventRecord& r);
  bool quickKeyboardRest(EventRecord& r);
  EventKind readEventCarefully(EventRecord& r, bool skipOther);

  // Where the fields of a record's line stand, as its byte masks give them
  // (see readEvent). The same masks give the same places, and the lines of
  // an export repeat a few shapes over and over: the places of recent ones
  // are kept and looked up instead of worked out again. The table depends
  // on the masks alone, never on the buffer, so it cannot go stale (a
  // moved-to reader may keep its own).
  struct LineShape {
    std::uint64_t text = 0, more = 0;  // the masks of the fields' bytes
    int stop = -1;                     // where the split ends
    bool plain = false;                // five fields and the start of a sixth in the first window
    bool oneMore = false;              // exactly one field after the fifth
    bool images = false;               // exactly two fields after the fifth
    std::uint8_t at[5] = {}, length[5] = {};
    std::uint8_t last = 0, lastLength = 0;  // the sixth field
    std::uint8_t imageLength = 0;           // the sixth field when two follow the fifth
    std::uint8_t name = 0, nameLength = 0;  // the seventh, from the sixth
  };
  static void learnShape(LineShape& s);
  bool quickFixation(Fixation& f, FixationText* text);
  bool quickSummaryLine(SummaryLine& s);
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
  // The lines of the current chunk classified ahead, if any: the next one
  // not yet passed, and where it begins.
  const fixrun::ChunkLines* known_ = nullptr;
  std::int32_t knownNext_ = 0;
  const char* knownAt_ = nullptr;
  LineShape shapes_[8];
};

struct HeaderNames {
  std::string subject;
  std::string recording;
};

// The header of an export: 5 lines passed over, the subject's and the
// recording's label/value reads, then `linesAfter` lines passed over. Both
// names are checked for use in a file name.
HeaderNames readHeaderNames(ExportReader& in, int linesAfter);

// A header value becomes part of an output file name; one that could move
// that file out of the working directory (a path separator) or cut the name
// short (a NUL byte) is refused.
void checkNameValue(const ExportReader& in, std::string_view what, const std::string& value,
                    std::int64_t line);

// The message for an export that ends inside its header of `headerLines`
// lines: what the header still lacked (`expected`) and what there was.
[[nodiscard]] Failure headerEnds(const ExportReader& in, int headerLines, std::string_view expected,
                                 std::string_view found);

}  // namespace ob
