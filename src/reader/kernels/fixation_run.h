// The reader's routines that classify many bytes at once: runs of plain
// fixation lines read in one sweep for the fixation pass, event records split
// from their byte masks, the common fixation line split at once, and the
// skip over a token's bytes. The routines (run_loop.h, line_split.h) are
// written once over a way of classifying bytes and compiled once per
// instruction set, each in a unit and namespace of its own (reference,
// sse2, avx2, avx512); dispatch.cpp picks the best one the processor runs,
// or the one OBPARSER_KERNEL names (reference, sse2, avx2, avx512), so that
// tests can run every kernel through the whole program. The reference
// kernel classifies byte by byte and is built on every processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ob::fixrun {

struct Scan {
  // In: the first line, where lines must start before (at least 256
  // readable bytes follow `stop`), the text room and the window.
  const char* p = nullptr;
  const char* stop = nullptr;
  char* text = nullptr;
  const char* textLimit = nullptr;  // 128 bytes may be written from text up to here
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t previous = INT64_MIN;  // time stamp of the line before the run, if any
  // In, optional: where each line's five numbers go, room for `fieldRoom`
  // lines; a run that fills it stops there.
  std::int32_t (*fields)[5] = nullptr;
  std::int32_t fieldRoom = 0;
  // Out: where reading stopped (after the last line feed read), the
  // numbers of the last line read, lines read and lines whose text was
  // appended, and whether a line after the window's end was read; the
  // first line (from 0) whose time stamp is below the one before it, or -1,
  // its time stamp and the one before it.
  std::int32_t last[5] = {};
  std::int32_t lines = 0;
  std::int32_t added = 0;
  bool passed = false;
  std::int32_t backwardsAt = -1;
  std::int64_t backwardsTime = 0;
  std::int64_t backwardsFrom = 0;
};

// What is known of a line before the run that reads it: its time stamp,
// or -1 when it is not a run line, where the time stamp begins and where the
// line feed stands, both counted from the line's start.
struct LineInfo {
  std::int32_t time;
  std::uint8_t timeStart;
  std::uint8_t lineFeed;
};

// The lines of one chunk of a file, worked out by the thread that reads it
// while the previous chunks are parsed: from the first line that begins in
// the chunk, each line beginning where the one before ended, up to the first
// line that is longer than 64 bytes or begins `margin` bytes or less before
// the chunk's end. When asked, the five numbers of each run line as well
// (their pages are touched only then).
struct ChunkLines {
  static constexpr int kMax = 4096;
  std::uint32_t first = 0;  // where the first line begins in the chunk
  std::int32_t count = 0;
  bool haveFields = false;
  LineInfo line[kMax];
  std::int32_t fields[kMax][5];
};

// Where the fields of an event record's line stand, as its byte masks give
// them. The same masks give the same places, and the lines of an export
// repeat a few shapes over and over, so the places of recent ones are looked
// up rather than worked out again. The entry depends on the masks alone,
// never on the buffer, so it cannot go stale.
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

// The shapes of recent event records, kept by each reader.
struct ShapeCache {
  LineShape slot[8];
};

// A plain ShowSlide or Keyboard record read whole from its byte masks: its
// numbers, where its text fields stand (from the record's start) and where
// its line ends. Left uninitialised by its reader (one per record): the
// kernel sets every field the record's kind uses.
struct WholeRecord {
  bool keyboard;              // a Keyboard record, else a ShowSlide one
  std::int32_t number[4];     // timeStamp, eventKey, data1, data2
  int event, eventLength;
  int image, imageLength;     // ShowSlide
  int name, nameLength;       // ShowSlide
  char key;                   // Keyboard
  int lineFeed;
};

// A fixation line in its most common form: five unsigned numbers, separated
// by blanks or tabs, the line feed within 48 bytes; each number's value,
// where it starts and its length, and the line feed's offset.
struct DigitLine {
  std::uint32_t value[5];
  std::uint32_t start[5];
  std::uint32_t length[5];
  std::uint32_t lineFeed;
};

// One set of routines per way of classifying bytes; the wider ones only
// where the processor has them (see haveAvx2, haveAvx512).
struct Kernel {
  const char* name;  // as OBPARSER_KERNEL names it
  // Reads a run from s.p on.
  void (*scan)(Scan& s);
  // Fills `out` for the `size` bytes at `data` (at least `margin` readable
  // bytes follow them, `margin` at least 128), with the run lines' numbers
  // when `fields`.
  void (*classify)(const char* data, std::size_t size, std::size_t margin, bool fields, ChunkLines& out);
  // Reads a run as `scan` does, from s.p on, where the lines at s.p are
  // known to be `lines`, their numbers `fields` (null: not known).
  void (*known)(Scan& s, const LineInfo* lines, const std::int32_t (*fields)[5], std::int32_t count);
  // Reads the event record at p (at least 256 readable bytes from p) whole
  // when it is a plain ShowSlide or Keyboard record on one line; false for
  // any other, left to the careful reads.
  bool (*record)(const char* p, ShapeCache& shapes, WholeRecord& out);
  // Splits the fixation line at p (at least 64 readable bytes) when it has
  // the common form; false for any other.
  bool (*digitLine)(const char* p, DigitLine& out);
  // From p, passes bytes above the blank some at a time while at least 16
  // bytes are left before `end`: a place at or before the first byte at or
  // below the blank, from which the token's byte loop goes on.
  const char* (*tokenSkip)(const char* p, const char* end);
  // Whether `record` and `digitLine` are the SSE2 routines (sse2_lines.h),
  // compiled for this kernel's instruction set: the reader then takes the
  // SSE2 ones inline, since a call for every record costs about a fifth of
  // the event records' reading.
  bool sse2Splits = false;
};

/// Bytes classified one at a time: the reference every other kernel must agree with.
namespace reference {
Kernel kernel();
}
#if defined(OBPARSER_X86_KERNELS)
/// Sixteen bytes at a time, on every x86-64 processor.
namespace sse2 {
Kernel kernel();
}
/// Thirty-two bytes at a time, where the processor has AVX2 (see haveAvx2).
namespace avx2 {
Kernel kernel();
}
/// Sixty-four bytes at a time, where the processor has AVX-512BW (see haveAvx512).
namespace avx512 {
Kernel kernel();
}
#endif

/// Whether the processor runs the AVX2 kernel.
bool haveAvx2();
/// Whether the processor runs the AVX-512 kernel.
bool haveAvx512();
/// A kernel by name: the one named if this processor runs it, else the best, with a note
/// for standard error saying so; the best when `name` is null or empty.
struct Choice {
  Kernel kernel;
  std::string note;
};
Choice choose(const char* name);
/// The kernel in use: choose() with OBPARSER_KERNEL, read once; its note goes to standard error.
/// Readers take it when they are made.
const Kernel& chosen();
/// Makes `k` (which must outlive the readers made with it) the kernel in use for readers
/// made from now on, for tests and fuzzers that run every kernel in one process; null:
/// back to the one OBPARSER_KERNEL picks.
void force(const Kernel* k);
/// Every kernel this processor runs, the reference one first (for tests).
std::vector<Kernel> kernels();

}  // namespace ob::fixrun
