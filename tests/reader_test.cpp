#include "export_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "read_ahead.h"

namespace ob {
namespace {

ExportReader mem(std::string bytes) { return ExportReader::fromBytes(std::move(bytes), "t.txt", "EVD file"); }

std::string lines(int n, const std::string& text = "free text") {
  std::string s;
  for (int i = 0; i < n; ++i) s += text + "\n";
  return s;
}

// An EVD export: lines 1-5 text, 6 and 7 label/value, 8-13 text, 14 empty.
std::string evdHeader(const std::string& line6 = "Subject: P01", const std::string& line7 = "Recording: rec01",
                      const std::string& line8 = "Screen 1280x1024") {
  return lines(5) + line6 + "\n" + line7 + "\n" + line8 + "\n" + lines(5) + "\n";
}

// --- Header counting: where each reading finds its first record. ----------

struct HeaderCase {
  const char* name;
  std::string bytes;
  std::string subject, recording;
  std::int64_t scoringFirstLine, censusFirstLine;
};

class HeaderCounting : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCounting, FirstRecordLine) {
  const HeaderCase& c = GetParam();
  EventRecord r;
  ExportReader census = mem(c.bytes);
  ASSERT_TRUE(census.skipLines(13));
  ASSERT_EQ(census.readRecordHead(r), 2);
  EXPECT_EQ(census.fieldLine(), c.censusFirstLine);

  ExportReader scoring = mem(c.bytes);
  const HeaderNames names = readHeaderNames(scoring, 7);
  EXPECT_EQ(names.subject, c.subject);
  EXPECT_EQ(names.recording, c.recording);
  ASSERT_EQ(scoring.readRecordHead(r), 2);
  EXPECT_EQ(r.timeStamp, c.scoringFirstLine) << "records carry their line number as time stamp";
}

std::string numberedRecords(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\tShowSlide\t1\t0\t0\timg\tpic" + std::to_string(i) + "\n";
  return s;
}

std::string crlf(std::string s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeaderCounting,
    testing::Values(
        HeaderCase{"standard", evdHeader() + numberedRecords(15, 18), "P01", "rec01", 15, 15},
        HeaderCase{"crlf", crlf(evdHeader() + numberedRecords(15, 18)), "P01", "rec01", 15, 15},
        // A blank line 8 moves the scoring reading down a line; the census keeps its 13.
        HeaderCase{"emptyLine8", evdHeader("Subject: P01", "Recording: rec01", "") + numberedRecords(15, 18), "P01",
                   "rec01", 16, 15},
        // A two-word subject: its second word becomes the next label, line 7's label the
        // recording, and the skip starts inside line 7.
        HeaderCase{"twoWordValue",
                   lines(5) + "Subject: Jane Doe\nRecording: rec01\n" + lines(6) + numberedRecords(14, 18),
                   "Jane", "Recording:", 14, 14},
        // A third token on line 7 also starts the skip inside line 7.
        HeaderCase{"thirdToken", lines(5) + "Subject: P01\nRecording: rec01 extra\n" + lines(6) +
                                      numberedRecords(14, 18),
                   "P01", "rec01", 14, 14}),
    [](const auto& info) { return info.param.name; });

// --- Record reads on well-formed input. -----------------------------------

TEST(RecordReads, FieldsAcrossBlanksTabsAndBlankLines) {
  ExportReader in = mem("\n  \t100\t ShowSlide\t 1\t -2\t +3\t Slide1 face.jpg  \r\n\n\t200 Keyboard 65 0 7 \t s\r\n");
  EventRecord r;
  ASSERT_EQ(in.readRecordHead(r), 2);
  EXPECT_EQ(r.timeStamp, 100);
  EXPECT_EQ(r.event, "ShowSlide");
  ASSERT_EQ(in.readShowSlideRest(r), 5);
  EXPECT_EQ(r.eventKey, 1);
  EXPECT_EQ(r.data1, -2);
  EXPECT_EQ(r.data2, 3);
  EXPECT_EQ(r.image, "Slide1");
  EXPECT_EQ(r.imgName, "face.jpg");
  EXPECT_FALSE(in.eof());
  ASSERT_EQ(in.readRecordHead(r), 2);
  EXPECT_EQ(in.fieldLine(), 4);
  ASSERT_EQ(in.readKeyboardRest(r), 4);
  EXPECT_EQ(r.key, 's');
  EXPECT_EQ(r.data2, 7);
  EXPECT_TRUE(in.eof()) << "the closing white space reaches the end";
}

TEST(RecordReads, LastRecordWithoutLineFeedSetsEndOfFile) {
  ExportReader in = mem("5 ShowSlide 1 2 3 a b");
  EventRecord r;
  ASSERT_EQ(in.readRecordHead(r), 2);
  ASSERT_EQ(in.readShowSlideRest(r), 5);
  EXPECT_EQ(r.imgName, "b");
  EXPECT_TRUE(in.eof());
}

TEST(RecordReads, CutShortRecordKeepsEarlierFields) {
  ExportReader in = mem("5 ShowSlide 1 2 3 a b\n6 ShowSlide 9 ");
  EventRecord r;
  in.readRecordHead(r);
  in.readShowSlideRest(r);
  ASSERT_EQ(in.readRecordHead(r), 2);
  EXPECT_EQ(in.readShowSlideRest(r), 1);
  EXPECT_EQ(r.eventKey, 9);
  EXPECT_EQ(r.data1, 2);
  EXPECT_EQ(r.imgName, "b");
  EXPECT_TRUE(in.eof());
}

TEST(RecordReads, LineSkipStopsAtItsLineFeedThenHeadMeetsTheEnd) {
  ExportReader in = mem("7 Other 1 2 3 a b\n");
  EventRecord r;
  ASSERT_EQ(in.readRecordHead(r), 2);
  ASSERT_TRUE(in.skipLines(1));
  EXPECT_FALSE(in.eof());
  EXPECT_EQ(in.readRecordHead(r), 0);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(r.event, "Other") << "nothing assigned";
}

TEST(RecordReads, SkipPastTheEndSetsIndicator) {
  ExportReader in = mem("a\nb");
  EXPECT_FALSE(in.skipLines(2));
  EXPECT_TRUE(in.eof());
}

TEST(RecordReads, ScanfSplitsAdjacentFields) {
  // A number stops at the first non-digit, and the next field starts there.
  ExportReader in = mem("12ShowSlide 1 2 3x a b\n");
  EventRecord r;
  ASSERT_EQ(in.readRecordHead(r), 2);
  EXPECT_EQ(r.timeStamp, 12);
  EXPECT_EQ(r.event, "ShowSlide");
  ExportReader k = mem("1 Keyboard 1 2 3s\n");
  ASSERT_EQ(k.readRecordHead(r), 2);
  ASSERT_EQ(k.readKeyboardRest(r), 4);
  EXPECT_EQ(r.key, 's');
}

TEST(RecordReads, FixationsAndRangeLimits) {
  ExportReader in = mem("1\t-2147483648\t2147483647\t-5\t+6\n\n2 3 4 5 6");
  Fixation f;
  ASSERT_EQ(in.readFixation(f), 5);
  EXPECT_EQ(f.timeStamp, -2147483647 - 1);
  EXPECT_EQ(f.fixDur, 2147483647);
  EXPECT_EQ(f.GPY, 6);
  ASSERT_EQ(in.readFixation(f), 5);
  EXPECT_EQ(f.fixNo, 2);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.readFixation(f), 0);
  EXPECT_EQ(f.fixNo, 2);
}

// Fixation lines are read by faster paths when much of the buffer lies
// ahead, and field by field near its end. Each whole line is read both ways
// (with plenty of lines after it, and alone) and must give the same fields
// and the same message, and a plain verdict only where the text prints as
// read.
TEST(RecordReads, FixationLinesReadAlikeOnEveryPath) {
  const std::string lines[] = {
      "1\t1100\t220\t600\t480",          "12 345   6\t\t7 8",
      "1\t2147483647\t0\t1\t2",           "1\t2147483648\t0\t1\t2",
      "1\t9999999999\t0\t1\t2",           "1\t12345678901\t0\t1\t2",
      "1\t0001100\t220\t600\t480",        "1\t-1100\t-220\t+600\t-0",
      "1\t1100\t220\t600\t480\r",        "1\t1100\t220\t600\t480\t9",       "  1\t1100\t220\t600\t480",
      "1\t1100\t220\t600\t48x",           "123456789\t1234567890\t12345678\t123456789\t1",
  };
  std::string filler;
  while (filler.size() < 600) filler += "7\t8\t9\t10\t11\n";
  for (const std::string& line : lines) {
    std::string results[2];
    for (int alone = 0; alone < 2; ++alone) {
      ExportReader in = ExportReader::fromBytes(line + "\n" + (alone ? "" : filler), "f.txt", "FXD file");
      Fixation f;
      FixationText t;
      try {
        const int n = in.readFixation(f, &t);
        results[alone] = std::to_string(n) + ": " + std::to_string(f.fixNo) + " " + std::to_string(f.timeStamp) +
                         " " + std::to_string(f.fixDur) + " " + std::to_string(f.GPX) + " " +
                         std::to_string(f.GPY) + " next line " + std::to_string(in.line());
        // A plain verdict must be true to the text: the fields print as read.
        if (t.plain) {
          EXPECT_EQ(std::string(t.fields[0]), std::to_string(f.timeStamp)) << line;
          EXPECT_EQ(std::string(t.fields[3]), std::to_string(f.GPY)) << line;
        }
      } catch (const Failure& e) {
        results[alone] = e.what();
      }
    }
    EXPECT_EQ(results[0], results[1]) << line;
  }
}

TEST(RecordReads, SummaryDurationIsReadWhole) {
  ExportReader in = ExportReader::fromBytes("2\nP01\nrec01\n10 a.jpg\t -1 1234567\n20 b.jpg\t 3 -99999999999\n",
                                            "EVD__rec01__P01.txt", "event summary file");
  std::int32_t count = 0;
  std::string name;
  ASSERT_EQ(in.readSummaryHeader(count, name), 3);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(name, "rec01");
  SummaryLine s;
  ASSERT_EQ(in.readSummaryLine(s), 4);
  EXPECT_EQ(s.imgDur, 1234567);
  ASSERT_EQ(in.readSummaryLine(s), 4);
  EXPECT_EQ(s.imgDur, -99999999999);
  EXPECT_EQ(s.value, 3);
}

// --- Broken input stops with the file, the line and what was expected. ----

struct ErrorCase {
  const char* name;
  std::string body;  // records after a two-line prelude
  std::string message;
};

class BrokenRecords : public testing::TestWithParam<ErrorCase> {};

// Reads like the census: head, then the rest by event name.
void readLikeCensus(ExportReader& in) {
  EventRecord r;
  do {
    if (in.readRecordHead(r) == 0) break;
    if (r.event == "Keyboard") {
      in.readKeyboardRest(r);
    } else if (r.event == "Fix") {
      Fixation f;
      in.readFixation(f);
    } else {
      in.readShowSlideRest(r);
    }
  } while (!in.eof());
}

TEST_P(BrokenRecords, Message) {
  const ErrorCase& c = GetParam();
  ExportReader in = mem("x\ny\n" + c.body);
  ASSERT_TRUE(in.skipLines(2));
  try {
    readLikeCensus(in);
    FAIL() << "no error";
  } catch (const Failure& f) {
    EXPECT_EQ(f.what(), "Error in EVD file 't.txt' at line " + c.message + ".\nExiting...\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRecords,
    testing::Values(
        ErrorCase{"letterForInteger", "1 ShowSlide 1 2 3 a b\n2 ShowSlide 1 x 3 a b\n",
                  "4: expected data1 (an integer), found 'x'"},
        ErrorCase{"textOnLine14", "Time Event Key\n", "3: expected time stamp (an integer), found 'Time'"},
        ErrorCase{"signWithoutDigits", "1 ShowSlide 1 - 3 a b\n", "3: expected data1 (an integer), found '-'"},
        ErrorCase{"keyMissing", "1 Keyboard 1 2 3\n2 ShowSlide 1 2 3 a b\n", "3: the record ends before its key"},
        ErrorCase{"nothingAfterEvent", "1 Other\n2 ShowSlide 1 2 3 a b\n",
                  "3: the record ends after its event name 'Other'"},
        ErrorCase{"imageNameMissing", "1 ShowSlide 1 2 3 a\n2 ShowSlide 1 2 3 a b\n",
                  "3: the record ends before its image name"},
        ErrorCase{"keyTooLong", "1 Keyboard 1 2 3 sk\n", "3: the key 'sk' is longer than one character"},
        ErrorCase{"textAfterRecord", "1 ShowSlide 1 2 3 a b c\n", "3: unexpected text 'c' after the image name"},
        ErrorCase{"overflow", "1 ShowSlide 2147483648 2 3 a b\n",
                  "3: the eventKey 2147483648 lies outside the range -2147483648 to 2147483647"},
        ErrorCase{"underflow", "1 ShowSlide -2147483649 2 3 a b\n",
                  "3: the eventKey -2147483649 lies outside the range -2147483648 to 2147483647"},
        ErrorCase{"nulInToken", std::string("1 ShowSlide 1 2 3 a b\0c\n", 24),
                  "3: a NUL byte inside the image name 'b\\x00c'"},
        ErrorCase{"fixationShort", "1 Fix 1 2 3\n5 Fix 1 2 3 4 5\n", "3: the record ends before its x coordinate"},
        ErrorCase{"errorLineAfterCrLf", "1 ShowSlide 1 2 3 a b\r\n\r\n2 ShowSlide 1 2 3 a b\r\n3 ShowSlide z\r\n",
                  "6: expected eventKey (an integer), found 'z'"}),
    [](const auto& info) { return info.param.name; });

TEST(Header, EndsInsideHeader) {
  for (const std::string& bytes : {std::string(""), lines(5), lines(5) + "Subject:", lines(5) + "Subject: P01\nRec: r\n" + lines(3)}) {
    ExportReader in = mem(bytes);
    EXPECT_THROW(readHeaderNames(in, 7), Failure) << bytes;
  }
}

TEST(Header, NamesThatWouldLeaveTheWorkingDirectory) {
  for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    ExportReader in = mem(lines(5) + "Subject: P01\nRecording: " + bad + "\n" + lines(7));
    try {
      readHeaderNames(in, 7);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("at line 7: "), std::string::npos) << f.what();
    }
  }
}

// --- Files larger than the read buffer read exactly as from memory. -------

TEST(FileReading, SameFieldsAcrossBufferBoundaries) {
  std::string bytes = evdHeader();
  bytes += "1 ShowSlide 1 2 3 img " + std::string(3 << 20, 'n') + "\n";
  for (int i = 0; i < 120000; ++i) bytes += std::to_string(i) + "\tKeyboard\t1\t2\t3\tk\n";
  const auto path = std::filesystem::temp_directory_path() / ("reader_test_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;

  ExportReader file(path.string(), "EVD file");
  ExportReader memory = mem(bytes);
  for (ExportReader* in : {&file, &memory}) ASSERT_TRUE(in->skipLines(13));
  EventRecord a, b;
  long records = 0;
  do {
    ASSERT_EQ(file.readRecordHead(a), memory.readRecordHead(b));
    if (a.event == "Keyboard") {
      file.readKeyboardRest(a), memory.readKeyboardRest(b);
    } else {
      file.readShowSlideRest(a), memory.readShowSlideRest(b);
      ASSERT_EQ(a.imgName, b.imgName);
    }
    ASSERT_EQ(a.timeStamp, b.timeStamp);
    ASSERT_EQ(a.key, b.key);
    ASSERT_EQ(file.line(), memory.line());
    ++records;
  } while (!file.eof() && !memory.eof());
  EXPECT_TRUE(file.eof() && memory.eof());
  EXPECT_EQ(records, 120001);
  EXPECT_EQ(a.imgName.size(), std::size_t{3} << 20);
  std::filesystem::remove(path);
}

// Files ending just before, at and after the edges of the chunks read ahead:
// every line counted once, the end met once, and the last chunk's bytes kept
// for the checks made after it.
TEST(FileReading, EndsAtEveryChunkEdge) {
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  constexpr std::size_t kHere = ReadAhead::kReadHereFirst * kChunk;  // then the thread
  constexpr std::size_t kRing = ReadAhead::kSlots * kChunk;
  const auto path = std::filesystem::temp_directory_path() / ("reader_edges_" + std::to_string(::getpid()));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, kHere - 1, kHere,
                                 kHere + 1, kHere + kChunk, kHere + kRing, kHere + kRing + 1, 3 * kHere + 7}) {
    for (const std::string line : {"1234567\n", "\r"}) {
      std::string bytes;
      while (bytes.size() < size) bytes += line;
      bytes.resize(size);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      ExportReader in(path.string(), "EVD file");
      const auto lineFeeds = std::count(bytes.begin(), bytes.end(), '\n');
      EXPECT_FALSE(in.skipLines(static_cast<int>(lineFeeds) + 1)) << size;
      EXPECT_TRUE(in.eof());
      EXPECT_FALSE(in.skipLines(1)) << "the end stays met";
      EXPECT_EQ(in.line(), lineFeeds + 1) << size;
      EXPECT_EQ(in.endedEmpty(), size == 0);
      EXPECT_EQ(in.endedWithCarriageReturnsOnly(), size > 0 && line == "\r") << size;
    }
  }
  std::filesystem::remove(path);
}

// A reader moved, or given up, while its thread reads ahead.
TEST(FileReading, MovedAndAbandonedMidFile) {
  std::string bytes = evdHeader();
  for (int i = 0; i < 200000; ++i) bytes += std::to_string(i) + "\tKeyboard\t1\t2\t3\tk\n";
  const auto path = std::filesystem::temp_directory_path() / ("reader_moved_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;
  EventRecord r;
  // Moved before the thread starts, given up and moved while it reads ahead.
  for (int stopAt : {1000, 60000, 150000}) {
    ExportReader first(path.string(), "EVD file");
    ASSERT_TRUE(first.skipLines(13));
    for (int i = 0; i < stopAt; ++i) first.readRecordHead(r), first.readKeyboardRest(r);
    ExportReader in = std::move(first);
    if (stopAt == 60000) continue;
    for (int i = stopAt; i < 200000; ++i) {
      ASSERT_EQ(in.readRecordHead(r), 2);
      ASSERT_EQ(r.timeStamp, i);
      ASSERT_EQ(in.readKeyboardRest(r), 4);
    }
    EXPECT_EQ(in.readRecordHead(r), 0);
    EXPECT_TRUE(in.eof());
  }
  std::filesystem::remove(path);
}

int threadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread reading ahead starts after the first chunks of a long file, and
// only where it can run beside the parsing.
TEST(FileReading, ThreadOnlyWhereItCanRunBeside) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "a single CPU";
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; !CPU_COUNT(&one); ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &one);
  }
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  const auto path = std::filesystem::temp_directory_path() / ("reader_cpus_" + std::to_string(::getpid()));
  // Long enough that the thread is still waiting for free slots when counted.
  std::ofstream(path, std::ios::binary) << std::string((ReadAhead::kReadHereFirst + 3 * ReadAhead::kSlots) * kChunk, 'x');
  for (const cpu_set_t* cpus : {&all, &one}) {
    ASSERT_EQ(::sched_setaffinity(0, sizeof *cpus, cpus), 0);
    const int before = threadsOfThisProcess();
    ReadAhead in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
    for (int i = 1; i < ReadAhead::kReadHereFirst; ++i) ASSERT_EQ(in.next().size, kChunk);
    EXPECT_EQ(threadsOfThisProcess(), before) << "none during the first chunks";
    ASSERT_EQ(in.next().size, kChunk);
    // (A thread sanitizer may start one of its own beside the first.)
    EXPECT_EQ(threadsOfThisProcess() > before, cpus == &all) << CPU_COUNT(cpus) << " CPUs";
  }
  ::sched_setaffinity(0, sizeof all, &all);
  std::filesystem::remove(path);
}

// A read that fails after the thread has started reaches the caller in the
// order of the file: first the chunks read before it, then the error, again
// at every later ask. The process's own memory serves as a file that can be
// read up to the end of a mapping and no further.
TEST(FileReading, FailedReadAheadComesInTurn) {
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  constexpr int kGood = ReadAhead::kReadHereFirst + 3;
  const std::size_t good = kGood * kChunk;
  char* map = static_cast<char*>(::mmap(nullptr, good + kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(::munmap(map + good, kChunk), 0);
  for (std::size_t i = 0; i < good; ++i) map[i] = static_cast<char>('a' + i % 26);
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, reinterpret_cast<off_t>(map), SEEK_SET), reinterpret_cast<off_t>(map));
  {
    ReadAhead in(fd, true);
    for (int i = 0; i < kGood; ++i) {
      const ReadAhead::Chunk c = in.next();
      ASSERT_EQ(c.size, kChunk);
      EXPECT_EQ(std::string_view(c.data, c.size), std::string_view(map + i * kChunk, kChunk));
      EXPECT_EQ(c.data[c.size], '\0');
    }
    for (int i = 0; i < 2; ++i) {
      const ReadAhead::Chunk c = in.next();
      EXPECT_EQ(c.size, 0u);
      EXPECT_EQ(c.error, EIO);
    }
  }
  ::munmap(map, good);
}

TEST(FileReading, OpenErrors) {
  try {
    ExportReader in("/nonexistent/e.txt", "EVD file");
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Error opening file '/nonexistent/e.txt'!!!\nExiting...\n");
  }
  EXPECT_THROW(ExportReader(std::filesystem::temp_directory_path().string(), "EVD file"), Failure)
      << "a directory is no export";
}

}  // namespace
}  // namespace ob
