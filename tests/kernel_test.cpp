// The kernels: each way of classifying bytes reads the same runs as the
// reference one, classified ahead or not, collects the numbers the
// line-by-line reading reads, and splits event records and fixation lines
// and skips tokens as the reference one does.
#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "reader/kernels/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reader_support.h"

namespace ob {
namespace {

using namespace readertest;

// Every way of classifying bytes that the processor may pick must read the
// same runs: lines of random shapes, mostly plain, scanned from each line.
// Lines of random shapes, mostly plain, and 300 NUL bytes after them.
std::string randomFixationLines() {
  std::mt19937 random(7);
  const char* const pieces[] = {"\t", " ", "  ", "0", "-", "\r", "x", "\n", "\t-", " -0", "\t--"};
  std::string bytes;
  while (bytes.size() < 200000) {
    std::string line;
    for (int field = 0; field < 5; ++field) {
      if (field > 0) line += random() % 30 == 0 ? pieces[random() % 11] : (random() % 2 ? "\t" : " ");
      const int digits = 1 + static_cast<int>(random() % (random() % 20 == 0 ? 11 : 6));
      for (int i = 0; i < digits; ++i) line += static_cast<char>('0' + random() % 10);
    }
    bytes += line + "\n";
  }
  return bytes + std::string(300, '\0');
}

bool sameRun(const fixrun::Scan& a, const char* textA, const fixrun::Scan& b, const char* textB) {
  bool sameFields = (a.fields == nullptr) == (b.fields == nullptr);
  for (std::int32_t i = 0; sameFields && a.fields != nullptr && i < a.lines; ++i) {
    sameFields = std::equal(a.fields[i], a.fields[i] + 5, b.fields[i]);
  }
  return a.p == b.p && a.lines == b.lines && a.added == b.added && a.passed == b.passed &&
         std::equal(a.last, a.last + 5, b.last) && std::string_view(textA, a.text) == std::string_view(textB, b.text) &&
         sameFields;
}

// A run to read from p, the window from 100000 to `end`, its text into `text`.
fixrun::Scan runFrom(const char* p, const char* stop, std::int64_t end, std::vector<char>& text) {
  fixrun::Scan s;
  s.p = p;
  s.stop = stop;
  s.start = 100000;
  s.end = end;
  s.text = text.data();
  s.textLimit = text.data() + text.size() - FixationRun::kTextRoom;
  return s;
}

// OBPARSER_KERNEL picks a kernel by name where the processor runs it; any
// other name falls back to the best, with a note saying so.
TEST(RecordReads, KernelChosenByName) {
  const std::vector<fixrun::Kernel> kernels = fixrun::kernels();
  const std::string best = kernels.back().name;
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    const fixrun::Choice c = fixrun::choose(none);
    EXPECT_EQ(c.kernel.name, best);
    EXPECT_EQ(c.note, "");
  }
  for (const fixrun::Kernel& k : kernels) {
    const fixrun::Choice c = fixrun::choose(k.name);
    EXPECT_EQ(c.kernel.name, std::string(k.name));
    EXPECT_EQ(c.kernel.scan, k.scan) << k.name;
    EXPECT_EQ(c.note, "") << k.name;
  }
  for (const char* other : {"avx1024", "AVX2", "sse2 "}) {
    const fixrun::Choice c = fixrun::choose(other);
    EXPECT_EQ(c.kernel.name, best) << other;
    EXPECT_NE(c.note.find(std::string("OBPARSER_KERNEL=") + other + " is not a kernel"), std::string::npos) << c.note;
    EXPECT_NE(c.note.find("; using " + best + ".\n"), std::string::npos) << c.note;
  }
}

// Every kernel this processor runs reads the runs that the reference kernel,
// which classifies byte by byte, reads.
TEST(RecordReads, FixationRunKernelsAgree) {
  const std::string bytes = randomFixationLines();
  const char* const stop = bytes.data() + bytes.size() - 256;
  std::vector<char> textA(4096), textB(4096);
  const std::vector<fixrun::Kernel> kernels = fixrun::kernels();
  ASSERT_EQ(std::string(kernels.front().name), "reference");
#if defined(OBPARSER_X86_KERNELS)
  ASSERT_GE(kernels.size(), 2u) << "the SSE2 kernel is missing";
#endif
  long lines = 0;
  for (const char* p = bytes.data(); p < stop; p = std::find(p, stop, '\n') + 1) {
    for (const std::int64_t end : {std::int64_t{-1}, std::int64_t{500000}, std::int64_t{3000000000}}) {
      fixrun::Scan a = runFrom(p, stop, end, textA);
      fixrun::reference::kernel().scan(a);
      lines += a.lines;
      for (std::size_t i = 1; i < kernels.size(); ++i) {
        const fixrun::Kernel& k = kernels[i];
        fixrun::Scan b = runFrom(p, stop, end, textB);
        k.scan(b);
        ASSERT_EQ(a.p, b.p) << k.name;
        ASSERT_EQ(a.lines, b.lines) << k.name;
        ASSERT_EQ(a.added, b.added) << k.name;
        ASSERT_EQ(a.passed, b.passed) << k.name;
        ASSERT_EQ(std::vector<int>(a.last, a.last + 5), std::vector<int>(b.last, b.last + 5)) << k.name;
        ASSERT_EQ(std::string(textA.data(), a.text), std::string(textB.data(), b.text)) << k.name;
      }
    }
  }
  EXPECT_GT(lines, 10000) << "the runs read hardly any line";
  std::cout << "kernels compared with the reference:";
  for (std::size_t i = 1; i < kernels.size(); ++i) std::cout << " " << kernels[i].name;
  std::cout << "\n";
}

// Event-record lines of random shapes, mostly plain ShowSlide and Keyboard
// records, some broken by a stray byte, and 300 NUL bytes after them.
std::string randomRecordLines() {
  std::mt19937 random(11);
  const char* const events[] = {"ShowSlide", "Keyboard", "Other", "ShowSlid", "Keyboards"};
  const std::string stray[] = {"\t", " ", "\r", "\v", "-", "+", "x", std::string(1, '\0'), "\x01", "\xe9"};
  const auto digits = [&](int most) {
    std::string d;
    const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(most));
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + random() % 10);
    return d;
  };
  std::string bytes;
  while (bytes.size() < 300000) {
    const char* const event = events[random() % 5 < 3 ? random() % 2 : random() % 5];
    std::string line = digits(random() % 8 == 0 ? 18 : 10);
    line += '\t';
    line += event;
    for (int k = 0; k < 3; ++k) {
      line += random() % 2 ? '\t' : ' ';
      line += digits(random() % 8 == 0 ? 10 : 3);
    }
    line += '\t';
    if (std::string_view(event) == "Keyboard") {
      line.append(1 + (random() % 10 == 0), static_cast<char>('a' + random() % 26));
    } else {
      line.append(1 + random() % 20, 'i');
      line += '\t';
      line.append(1 + random() % (random() % 6 == 0 ? 120 : 40), 'n');
    }
    if (random() % 6 == 0) line.insert(random() % (line.size() + 1), stray[random() % 10]);
    if (random() % 10 == 0) line.append(random() % 2 ? "\r" : " \t");
    bytes += line;
    bytes += '\n';
  }
  bytes.append(300, '\0');
  return bytes;
}

bool sameRecord(bool okA, const fixrun::WholeRecord& a, bool okB, const fixrun::WholeRecord& b) {
  if (okA != okB) return false;
  if (!okA) return true;
  const bool text = a.event == b.event && a.eventLength == b.eventLength &&
                    (a.keyboard ? a.key == b.key
                                : a.image == b.image && a.imageLength == b.imageLength && a.name == b.name &&
                                      a.nameLength == b.nameLength);
  return a.keyboard == b.keyboard && std::equal(a.number, a.number + 4, b.number) && text && a.lineFeed == b.lineFeed;
}

// Each kernel splits event records and fixation lines as the reference
// kernel does, from every line start of random lines, and its skip over a
// token stops at or before the first byte at or below the blank, passing
// only bytes above it.
TEST(RecordReads, LineSplitsAgree) {
  const std::vector<fixrun::Kernel> kernels = fixrun::kernels();
  const fixrun::Kernel reference = fixrun::reference::kernel();
  const std::string records = randomRecordLines();
  const std::string fixations = randomFixationLines();
  long whole = 0, split = 0;
  for (const fixrun::Kernel& k : kernels) {
    const auto shapesA = std::make_unique<fixrun::ShapeCache>();
    const auto shapesB = std::make_unique<fixrun::ShapeCache>();
    const char* const recordsEnd = records.data() + records.size() - 300;
    for (const char* p = records.data(); p < recordsEnd; p = std::find(p, recordsEnd, '\n') + 1) {
      fixrun::WholeRecord a{}, b{};
      const bool okA = reference.record(p, *shapesA, a);
      const bool okB = k.record(p, *shapesB, b);
      ASSERT_TRUE(sameRecord(okA, a, okB, b)) << k.name << ": " << testing::PrintToString(std::string(p, std::find(p, recordsEnd, '\n')));
      whole += okA;
    }
    const char* const fixationsEnd = fixations.data() + fixations.size() - 300;
    for (const char* p = fixations.data(); p < fixationsEnd; p = std::find(p, fixationsEnd, '\n') + 1) {
      fixrun::DigitLine a{}, b{};
      const bool okA = reference.digitLine(p, a);
      const bool okB = k.digitLine(p, b);
      ASSERT_EQ(okA, okB) << k.name << " at " << (p - fixations.data());
      if (!okA) continue;
      ++split;
      ASSERT_TRUE(std::equal(a.value, a.value + 5, b.value) && std::equal(a.start, a.start + 5, b.start) &&
                  std::equal(a.length, a.length + 5, b.length) && a.lineFeed == b.lineFeed)
          << k.name << " at " << (p - fixations.data());
    }
    for (const std::string* bytes : {&records, &fixations}) {
      const char* const end = bytes->data() + bytes->size();
      for (const char* p = bytes->data(); p < end; p += 7) {
        const char* const q = k.tokenSkip(p, end);
        const char* const low = std::find_if(p, end, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
        ASSERT_TRUE(p <= q && q <= low) << k.name << " at " << (p - bytes->data());
      }
    }
  }
  EXPECT_GT(whole, 10000) << "hardly any record was read whole";
  EXPECT_GT(split, 10000) << "hardly any fixation line was split";
}

// The short way through the common line takes no line the full check
// refuses, and finds the same time stamp, start and line end. Masks are
// worked out byte by byte here, apart from any kernel.
TEST(RecordReads, CommonLinesAreRunLines) {
  const auto masksOf = [](const char* p) {
    fixrun::Masks m{};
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
  };
  std::string bytes;
  for (const char* line :
       {"1\t2\t3\t4\t5", "1 2 3 4 5", "0\t0\t0\t0\t0", "01\t2\t3\t4\t5", "1\t02\t3\t4\t5", "1\t2\t3\t4\t05",
        "1\t2\t3\t0\t5", "1\t2147483647\t3\t4\t5", "1\t2147483648\t3\t4\t5", "1\t9999999999\t3\t4\t5",
        "1\t12345678901\t3\t4\t5", "1234567890\t2\t3\t4\t5", "1\t2\t3\t4\t1234567890", "1\t2\t3\t4\t123456789",
        "1\t2\t-3\t4\t5", "1\t-2\t3\t4\t5", "1\t2\t3\t4", "1\t2\t3\t4\t5\t6", "1\t\t2\t3\t4\t5", "\t1\t2\t3\t4\t5",
        "1\t2\t3\t4\t5\t", "1\t2\t3\t45\t", "\t1\t2\t3\t45", "1\t2\t3\t4\t5\r", "", "1\t2\t3\t4\tx",
        "123456789\t123456789\t123456789\t123456789\t123456789012345", "12345678\t123456789\t123456789\t123456789\t12345678"}) {
    bytes += std::string(line) + "\n";
  }
  bytes += randomFixationLines();
  int common = 0;
  const char* const end = bytes.data() + bytes.size();
  for (const char* p = bytes.data(); p < end - 300; p = std::find(p, end, '\n') + 1) {
    const fixrun::Masks m = masksOf(p);
    int startA = -1, feedA = -1, startB = -1, feedB = -1;
    const std::int64_t a = fixrun::commonLine(p, m, startA, feedA);
    if (a < 0) continue;
    ++common;
    const std::int64_t b = fixrun::anyRunLine(p, m, startB, feedB);
    ASSERT_EQ(a, b) << std::string(p, std::find(p, p + 64, '\n'));
    ASSERT_EQ(startA, startB);
    ASSERT_EQ(feedA, feedB);
  }
  EXPECT_GT(common, 2000);
}

// The numbers of each line `s` read, as the line-by-line reading reads them.
bool fieldsAsRead(const fixrun::Scan& s, const char* from) {
  const char* line = from;
  for (std::int32_t i = 0; i < s.lines; ++i) {
    const char* lf = std::find(line, s.p, '\n');
    ExportReader one = mem(std::string(line, lf) + "\n");
    Fixation f;
    if (one.readFixation(f) != FixationField::GPY) return false;
    const std::int32_t want[5] = {f.fixNo, f.timeStamp, f.fixDur, f.GPX, f.GPY};
    if (!std::equal(want, want + 5, s.fields[i])) return false;
    line = lf + 1;
  }
  return true;
}

// Lines classified ahead by each kernel, then read as a run from each of
// them, read as the generic kernel's scan reads them from there; with every
// line's numbers collected too (worked out ahead or not, in room that can
// end the run), the numbers the line-by-line reading reads.
TEST(RecordReads, ClassifiedLinesReadAsScanned) {
  const std::string bytes = randomFixationLines();
  const char* const end = bytes.data() + bytes.size();
  const char* const stop = end - 256;
  std::vector<char> textA(4096), textB(4096);
  const auto fieldsA = std::make_unique<std::int32_t[][5]>(64);
  const auto fieldsB = std::make_unique<std::int32_t[][5]>(64);
  auto lines = std::make_unique<fixrun::ChunkLines>();
  long checked = 0;
  for (const fixrun::Kernel& k : fixrun::kernels()) {
    // Classified from the line after `from`, and again after each line that
    // ends the classification; every other time with the numbers.
    bool ahead = false;
    for (const char* from = bytes.data(); from < stop; ahead = !ahead) {
      k.classify(from, static_cast<std::size_t>(end - from), 256, ahead, *lines);
      const char* p = from + lines->first;
      for (std::int32_t i = 0; i < lines->count; ++i) {
        for (const std::int64_t windowEnd : {std::int64_t{-1}, std::int64_t{500000}, std::int64_t{3000000000}}) {
          fixrun::Scan a = runFrom(p, stop, windowEnd, textA);
          fixrun::Scan b = runFrom(p, stop, windowEnd, textB);
          const bool collect = (i % 3) != 0;
          if (collect) {
            a.fields = fieldsA.get();
            b.fields = fieldsB.get();
            a.fieldRoom = b.fieldRoom = 1 + i % 64;
          }
          fixrun::reference::kernel().scan(a);
          k.known(b, lines->line + i, ahead ? lines->fields + i : nullptr, lines->count - i);
          ASSERT_TRUE(sameRun(a, textA.data(), b, textB.data())) << k.name << " at " << (p - bytes.data());
          if (collect) {
            ASSERT_TRUE(fieldsAsRead(b, p)) << k.name << " at " << (p - bytes.data());
            ASSERT_LE(b.lines, b.fieldRoom);
          }
          ++checked;
        }
        p += lines->line[i].lineFeed + 1;
      }
      // On after the line where the classification ended.
      from = std::find(lines->count > 0 ? p : from + 1, stop, '\n');
    }
  }
  EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace ob
