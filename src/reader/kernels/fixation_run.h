// Runs of plain fixation lines, read in one sweep for the fixation pass.
// The loop (run_loop.h) is compiled once per way of classifying 64 bytes at
// once, each in a unit and namespace of its own (reference, sse2, avx2,
// avx512); dispatch.cpp picks the best one the processor runs, or the one
// OBPARSER_KERNEL names (reference, sse2, avx2, avx512), so that tests can
// run every kernel through the whole program.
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

// One set of loops per way of classifying bytes; the wider ones only where
// the processor has them (see haveAvx2, haveAvx512).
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
};

/// Bytes classified one at a time: the reference every other kernel must agree with.
namespace reference {
Kernel kernel();
}
#if defined(__SSE2__)
/// Sixteen bytes at a time, on every x86-64 processor.
namespace sse2 {
Kernel kernel();
}
#endif
#if defined(OBPARSER_X86_KERNELS)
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
const Kernel& chosen();
/// Every kernel this processor runs, the reference one first (for tests).
std::vector<Kernel> kernels();

}  // namespace ob::fixrun
