#include "export_reader.h"
#include "reader/kernels/run_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <random>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_affinity.h"
#include "cpus.h"
#include "plain.h"
#include "read_ahead.h"

namespace ob {
namespace {

// The plain reference path forced for a scope (readers made inside it read
// carefully, with no thread), then the environment followed again.
class PlainPath {
 public:
  explicit PlainPath(bool on) { setPlainMode(on ? 1 : 0); }
  PlainPath(const PlainPath&) = delete;
  PlainPath& operator=(const PlainPath&) = delete;
  ~PlainPath() { setPlainMode(-1); }
};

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
  ASSERT_EQ(census.readRecordHead(r), HeadField::event);
  EXPECT_EQ(census.fieldLine(), c.censusFirstLine);

  ExportReader scoring = mem(c.bytes);
  const HeaderNames names = readHeaderNames(scoring, 7);
  EXPECT_EQ(names.subject, c.subject);
  EXPECT_EQ(names.recording, c.recording);
  ASSERT_EQ(scoring.readRecordHead(r), HeadField::event);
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
  ASSERT_EQ(in.readRecordHead(r), HeadField::event);
  EXPECT_EQ(r.timeStamp, 100);
  EXPECT_EQ(r.event, "ShowSlide");
  ASSERT_EQ(in.readShowSlideRest(r), SlideField::imgName);
  EXPECT_EQ(r.eventKey, 1);
  EXPECT_EQ(r.data1, -2);
  EXPECT_EQ(r.data2, 3);
  EXPECT_EQ(r.image, "Slide1");
  EXPECT_EQ(r.imgName, "face.jpg");
  EXPECT_FALSE(in.eof());
  ASSERT_EQ(in.readRecordHead(r), HeadField::event);
  EXPECT_EQ(in.fieldLine(), 4);
  ASSERT_EQ(in.readKeyboardRest(r), KeyField::key);
  EXPECT_EQ(r.key, 's');
  EXPECT_EQ(r.data2, 7);
  EXPECT_TRUE(in.eof()) << "the closing white space reaches the end";
}

TEST(RecordReads, LastRecordWithoutLineFeedSetsEndOfFile) {
  ExportReader in = mem("5 ShowSlide 1 2 3 a b");
  EventRecord r;
  ASSERT_EQ(in.readRecordHead(r), HeadField::event);
  ASSERT_EQ(in.readShowSlideRest(r), SlideField::imgName);
  EXPECT_EQ(r.imgName, "b");
  EXPECT_TRUE(in.eof());
}

// Reads every record of `text` as its kind of file is read, up to the end
// or the first failure, whose message it returns ("" when none).
std::string readAll(const std::string& kind, const std::string& text) {
  try {
    ExportReader in = mem(text);
    if (kind == "event") {
      EventRecord r;
      while (in.readEvent(r, false) != EventKind::none) {
      }
    } else if (kind == "fixation") {
      Fixation f;
      FixationText t;
      while (in.readFixation(f, &t) != FixationField::none) {
      }
    } else {
      SummaryLine l;
      while (in.readSummaryLine(l) != SummaryField::none) {
      }
    }
  } catch (const Failure& f) {
    return f.what();
  }
  return "";
}

// A record cut by the end of the file is the error that the same record cut
// by a line end is: keeping the fields of the record before for the missing
// ones would make up a record. A complete last record needs no line feed,
// and a summary line may end after its value at the end of the file (the
// last line of a file written without key presses).
TEST(RecordReads, CutByTheEndOfTheFileAsByALineEnd) {
  struct Case {
    std::string kind, complete, cut;
  };
  const Case cases[] = {
      {"event", "5 ShowSlide 1 2 3 a b", "38461"},
      {"event", "5 ShowSlide 1 2 3 a b", "6 Keyboard"},
      {"event", "5 ShowSlide 1 2 3 a b", "6 Keyboard 9 0"},
      {"event", "5 ShowSlide 1 2 3 a b", "6 Keyboard 9 0 0"},
      {"event", "5 ShowSlide 1 2 3 a b", "6 ShowSlide 9 "},
      {"event", "5 ShowSlide 1 2 3 a b", "6 ShowSlide 9 0 0 Slide"},
      {"event", "5 ShowSlide 1 2 3 a b", "-"},
      {"event", "5 ShowSlide 1 2 3 a b", "6 ShowSlide 9 -"},
      {"fixation", "1\t800\t150\t640\t512", "2\t900\t4"},
      {"fixation", "1\t800\t150\t640\t512", "2"},
      {"fixation", "1\t800\t150\t640\t512", "2\t900\t40\t1\t+"},
      {"summary", "1000 a.jpg\t 0   1850", "4000"},
      {"summary", "1000 a.jpg\t 0   1850", "4000 b.jpg\t"},
  };
  for (const Case& c : cases) {
    const std::string head = c.complete + "\n";
    const std::string atEnd = readAll(c.kind, head + c.cut);
    const std::string midFile = readAll(c.kind, head + c.cut + "\n" + c.complete + "\n");
    EXPECT_NE(atEnd, "") << c.cut;
    EXPECT_EQ(atEnd, midFile) << c.cut;
    EXPECT_NE(atEnd.find("at line 2:"), std::string::npos) << atEnd;
  }
  for (const Case& c : {cases[0], cases[8], cases[11]}) {
    EXPECT_EQ(readAll(c.kind, c.complete + "\n" + c.complete), "") << c.kind << ": no final line feed";
  }
  ExportReader in = mem("1000 a.jpg\t -1   1850\n4000 b.jpg\t -1");
  SummaryLine l;
  ASSERT_EQ(in.readSummaryLine(l), SummaryField::imgDur);
  EXPECT_EQ(in.readSummaryLine(l), SummaryField::value) << "the last line of a file written without key presses";
  EXPECT_EQ(l.imgName, "b.jpg");
  EXPECT_EQ(l.imgDur, 1850);
  EXPECT_TRUE(in.eof());
}

TEST(RecordReads, LineSkipStopsAtItsLineFeedThenHeadMeetsTheEnd) {
  ExportReader in = mem("7 Other 1 2 3 a b\n");
  EventRecord r;
  ASSERT_EQ(in.readRecordHead(r), HeadField::event);
  ASSERT_TRUE(in.skipLines(1));
  EXPECT_FALSE(in.eof());
  EXPECT_EQ(in.readRecordHead(r), HeadField::none);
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
  ASSERT_EQ(in.readRecordHead(r), HeadField::event);
  EXPECT_EQ(r.timeStamp, 12);
  EXPECT_EQ(r.event, "ShowSlide");
  ExportReader k = mem("1 Keyboard 1 2 3s\n");
  ASSERT_EQ(k.readRecordHead(r), HeadField::event);
  ASSERT_EQ(k.readKeyboardRest(r), KeyField::key);
  EXPECT_EQ(r.key, 's');
}

TEST(RecordReads, FixationsAndRangeLimits) {
  ExportReader in = mem("1\t-2147483648\t2147483647\t-5\t+6\n\n2 3 4 5 6");
  Fixation f;
  ASSERT_EQ(in.readFixation(f), FixationField::GPY);
  EXPECT_EQ(f.timeStamp, -2147483647 - 1);
  EXPECT_EQ(f.fixDur, 2147483647);
  EXPECT_EQ(f.GPY, 6);
  ASSERT_EQ(in.readFixation(f), FixationField::GPY);
  EXPECT_EQ(f.fixNo, 2);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.readFixation(f), FixationField::none);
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
  std::int64_t swept = 0;
  for (const std::string& line : lines) {
    std::string results[3];
    // With room after the line, alone, and with room on the plain path.
    for (int way = 0; way < 3; ++way) {
      const bool alone = way == 1;
      const PlainPath plain(way == 2);
      ExportReader in = ExportReader::fromBytes(line + "\n" + (alone ? "" : filler), "f.txt", "FXD file");
      Fixation f;
      FixationText t;
      try {
        const int n = static_cast<int>(in.readFixation(f, &t));
        results[way] = std::to_string(n) + ": " + std::to_string(f.fixNo) + " " + std::to_string(f.timeStamp) +
                       " " + std::to_string(f.fixDur) + " " + std::to_string(f.GPX) + " " +
                       std::to_string(f.GPY) + " next line " + std::to_string(in.line());
        // A plain verdict must be true to the text: the fields print as read.
        if (t.plain) {
          EXPECT_EQ(std::string(t.fields[0]), std::to_string(f.timeStamp)) << line;
          EXPECT_EQ(std::string(t.fields[3]), std::to_string(f.GPY)) << line;
        }
      } catch (const Failure& e) {
        results[way] = e.what();
      }
      if (way == 0) swept += in.tally().sweeps;
      if (way == 2) {
        EXPECT_EQ(in.tally().sweeps, 0) << "the plain path sweeps nothing";
      }
    }
    EXPECT_EQ(results[0], results[1]) << line;
    EXPECT_EQ(results[0], results[2]) << line;
  }
  EXPECT_GT(swept, 0) << "the quick sweep read none of the lines";
}

// What one read of an event record gave: its kind, every field, the place
// the reader stands at afterwards, or the message it stopped with.
std::string eventRead(ExportReader& in, bool skipOther) {
  EventRecord r;
  r.image.assign("old image");
  r.imgName.assign("old name");
  try {
    const int kind = static_cast<int>(in.readEvent(r, skipOther));
    std::ostringstream o;
    o << kind << ": " << r.timeStamp << " [" << r.event << "] " << r.eventKey << " " << r.data1 << " " << r.data2
      << " [" << r.image << "] [" << r.imgName << "] " << static_cast<int>(r.key) << " next line " << in.line()
      << " field line " << in.fieldLine();
    return o.str();
  } catch (const Failure& e) {
    return e.what();
  }
}

// Event records are read whole from byte masks when the line is plain and
// much of the buffer lies ahead, by quick sweeps of the head and the rest when
// the masks refuse it, and field by field otherwise. Each line is read with
// plenty of records after it and with one, on the fast paths and on the plain
// path, in both dispatches: all must give the same fields and place, or the
// same message. The lines probe the edges of the masks: line ends around 64,
// 96 and 128 bytes, fields too long for them, and every kind of byte or
// number the careful reads refuse or read in their own way.
TEST(RecordReads, EventRecordsReadAlikeOnEveryPath) {
  const std::string slide = "1000\tShowSlide\t1\t0\t0\tTestImage\t";  // 31 bytes
  std::vector<std::string> lines = {
      slide + "stimuli/scene_00001.jpg",
      "1688204966\tKeyboard\t880000\t0\t0\tk",
      "1688204966\tShowSlide\t880000\t0\t0\tFixationCross\tstimuli/fixation_cross.bmp",
      "12 ShowSlide   1\t\t2 3 a b",
      slide + std::string(40, 'n'),           // a name longer than a fixed copy
      slide + std::string(150, 'n'),          // a line longer than both windows
      std::string(70, 'T') + "\tShowSlide",   // fields far past the first window
      slide + "a.jpg\r",                      // carriage return before the line feed
      slide + "a.jpg \t ",                    // blanks before the line feed
      slide + "a.jpg\rb",                     // a carriage return inside the line
      slide + "a\vb",                         // other white space inside the line
      slide + std::string("a\0b", 3),         // a NUL byte in the image name
      slide + std::string("a.jpg\0", 6),      // a NUL byte before the line feed
      slide + "a\x01" "b\x7f\xe9",            // other bytes belong to fields
      slide + "a.jpg c",                      // text after the record
      slide,                                  // the image name missing
      "1000\tKeyboard\t1\t0\t0\tsk",          // a key of two characters
      "1000\tKeyboard\t1\t0\t0\t\xe9",        // a key of any byte
      std::string("1000\tKeyboard\t1\t0\t0\t\0", 21),
      "1000\tKeyboard\t1\t0\t0",              // the key missing
      "1000\tKeyboard\t1\t0\t0\tk\tx",
      "1000\tKeyboard\t1\t0\t0\tk" + std::string(60, ' '),
      "1000\tKeyboards\t1\t0\t0\tk",
      "1000\tShowSlid\t1\t0\t0\ta\tb",
      "1000\tOther\t1\t0\t0\ta\tb",
      "1000\tOther\t1\t0\t0\tk",
      "1000\tOther",
      "+1000\tKeyboard\t-1\t+0\t-0\tk",       // signs
      "0001000\tKeyboard\t007\t00\t0\tk",     // leading zeros
      "00000000001\tKeyboard\t00000001\t000000001\t0\tk",
      "2147483647\tKeyboard\t99999999\t123456789\t2147483647\tk",
      "2147483648\tKeyboard\t1\t0\t0\tk",     // out of range, time stamp
      "1\tKeyboard\t1\t0\t9999999999\tk",     // out of range, data2
      "9999999999999999\tKeyboard\t1\t0\t0\tk",
      "12x\tKeyboard\t1\t0\t0\tk",            // a number and a letter
      "1\tKeyboard\t1\t0x\t0\tk",
      "1\tKeyboard\t1\t:\t0\tk",
      "1\tKeyboard\t1\t/\t0\tk",
      "1\tKeyboard\t1\t0\t5/\tk",
  };
  // Line feeds at and around the ends of the mask windows.
  for (int end : {62, 63, 64, 65, 66, 95, 96, 97, 126, 127, 128, 129}) {
    lines.push_back(slide + std::string(static_cast<std::size_t>(end) - slide.size(), 'x'));
    lines.push_back(slide + std::string(static_cast<std::size_t>(end) - slide.size() - 1, 'x') + "\r");
  }
  for (int end : {60, 62, 63, 64, 65}) {
    lines.push_back("1000\tKeyboard\t1\t0\t0\tk" + std::string(static_cast<std::size_t>(end) - 21, ' '));
  }
  // One record after the line keeps the buffer short (the careful reads);
  // many make room for the faster paths.
  const std::string next = "5\tKeyboard\t1\t2\t3\tq\n";
  std::string filler;
  while (filler.size() < 600) filler += next + "7\tShowSlide\t1\t2\t3\tx\ty\n";
  ExportReader::Tally fast;
  for (const std::string& line : lines) {
    for (const bool skipOther : {false, true}) {
      std::string results[4];
      for (int way = 0; way < 4; ++way) {
        const bool shortBuffer = way % 2 == 1;
        const PlainPath plain(way >= 2);
        ExportReader in = mem(line + "\n" + (shortBuffer ? next : filler));
        results[way] = eventRead(in, skipOther);
        if (way == 0) {
          fast.wholeRecords += in.tally().wholeRecords;
          fast.sweeps += in.tally().sweeps;
        }
        if (way >= 2) {
          EXPECT_EQ(in.tally().wholeRecords + in.tally().sweeps, 0) << "the plain path is careful";
        }
      }
      for (int way = 1; way < 4; ++way) EXPECT_EQ(results[way], results[0]) << testing::PrintToString(line);
    }
  }
  EXPECT_GT(fast.wholeRecords, 0) << "no record was read whole from its masks";
  EXPECT_GT(fast.sweeps, 0) << "no record was read by the quick sweeps";
}

TEST(RecordReads, SummaryDurationIsReadWhole) {
  ExportReader in = ExportReader::fromBytes("2\nP01\nrec01\n10 a.jpg\t -1 1234567\n20 b.jpg\t 3 -99999999999\n",
                                            "EVD__rec01__P01.txt", "event summary file");
  std::int32_t count = 0;
  std::string name;
  ASSERT_EQ(in.readSummaryHeader(count, name), SummaryHeaderField::secondName);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(name, "rec01");
  SummaryLine s;
  ASSERT_EQ(in.readSummaryLine(s), SummaryField::imgDur);
  EXPECT_EQ(s.imgDur, 1234567);
  ASSERT_EQ(in.readSummaryLine(s), SummaryField::imgDur);
  EXPECT_EQ(s.imgDur, -99999999999);
  EXPECT_EQ(s.value, 3);
}

// A summary line read alone takes the careful path; followed by enough
// bytes it may take the quick one. Both must agree on fields, lines and messages.
TEST(RecordReads, SummaryLinesReadAlikeOnEveryPath) {
  const std::string lines[] = {
      "10 a.jpg\t -1 1234567",   "\n\n10   a.jpg \t\t 3\t-99999999999 ",
      "10 a.jpg\t 3 123456789012345678", "10 a.jpg\t 3 1234567890123456789",
      "10 a.jpg\t 3 99999999999999999999", "10 a.jpg\t +3 +17",
      "2147483648 a.jpg\t 3 17", "10 a.jpg\t 3", "10 a.jpg\t 3 17 x",
      "10 a.jpg\t 3 17\r", "10 a\x01jpg\t 3 17", "x a.jpg\t 3 17",
  };
  // Blanks after the line change no reading but let the quick path run.
  const std::string filler(600, ' ');
  std::int64_t swept = 0;
  for (const std::string& line : lines) {
    std::string results[3];
    // With room after the line, alone, and with room on the plain path.
    for (int way = 0; way < 3; ++way) {
      const bool alone = way == 1;
      const PlainPath plain(way == 2);
      ExportReader in = ExportReader::fromBytes(line + "\n" + (alone ? "" : filler), "s.txt", "event summary file");
      SummaryLine s;
      try {
        const int n = static_cast<int>(in.readSummaryLine(s));
        results[way] = std::to_string(n) + ": " + std::to_string(s.timeStart) + " " + s.imgName + " " +
                       std::to_string(s.value) + " " + std::to_string(s.imgDur) + " next line " +
                       std::to_string(in.line()) + " field line " + std::to_string(in.fieldLine());
      } catch (const Failure& e) {
        results[way] = e.what();
      }
      if (way == 0) swept += in.tally().sweeps;
    }
    EXPECT_EQ(results[0], results[1]) << line;
    EXPECT_EQ(results[0], results[2]) << line;
  }
  EXPECT_GT(swept, 0) << "the quick sweep read none of the lines";
}

// One window read as the fixation pass reads it: in runs where they apply,
// or line by line. The text is what the summary line holds.
std::string readWindow(ExportReader& in, std::int64_t start, std::int64_t end, bool runs) {
  std::string text;
  std::vector<char> room(256);
  Fixation f;
  FixationText t;
  int count = 0;
  bool inTime = false;
  do {
    if (runs) {
      FixationRun r(start, end, room.data(), room.data() + room.size());
      if (in.readFixationRun(r, f) > 0) {
        text.append(room.data(), r.textEnd());
        count += r.added;
        inTime = !r.passed;
        continue;
      }
    }
    inTime = in.readFixation(f, &t) >= FixationField::timeStamp && f.timeStamp <= end;
    if (inTime && start <= f.timeStamp) {
      ++count;
      for (const std::int32_t v : {f.timeStamp, f.fixDur, f.GPX, f.GPY}) text += std::to_string(v) + " ";
      text += " ";
    }
  } while (inTime && !in.eof());
  return std::to_string(count) + "  " + text + "| last " + std::to_string(f.fixNo) + " " +
         std::to_string(f.timeStamp) + " " + std::to_string(f.GPY) + " next line " + std::to_string(in.line()) +
         (in.eof() ? " at the end" : "");
}

// Runs must give what single reads give, on every shape of line: plain
// lines around one odd line, windows that end before, at and after it.
TEST(RecordReads, FixationRunsReadLikeSingleLines) {
  const std::string odd[] = {
      "50\t1500\t20\t30\t40",          "50\t1500  20\t30\t40",      "50 1500 20 30 40 ",
      "050\t1500\t20\t30\t40",         "50\t01500\t20\t30\t40",     "50\t1500\t20\t0\t40",
      "50\t1500\t20\t030\t40",         "1234567890\t1500\t2\t3\t4", "50\t1500\t2\t3\t1234567890",
      "50\t2147483647\t2\t3\t4",       "50\t2147483648\t2\t3\t4",   "50\t12345678901\t2\t3\t4",
      "50\t1500\t20\t30\t40\r",        "50\t1500\t20\t30",          "50\t1500\t20\t30\t40\t60",
      "\n50\t1500\t20\t30\t40",        "50\t-1500\t20\t30\t40",     "50\t1500\t20\t30\t4x",
      "999999999\t999999999\t999999999\t999999999\t999999999",
      "5\t1500\t" + std::string(60, '1'),
      "50\t1500\t-20\t-30\t-40",      "50\t1500\t20\t-0\t40",      "50\t1500\t20\t-030\t40",
      "50\t1500\t20\t3-0\t40",        "50\t1500\t20\t30\t-",       "-50\t1500\t20\t30\t40",
      "50\t1500\t20\t-2147483648\t4", "50\t1500\t20\t--3\t4",      "50\t1500\t20\t-\t4",
  };
  std::int64_t runLines = 0;
  for (const std::string& line : odd) {
    for (const int after : {2, 40}) {
      std::string body;
      for (int i = 0; i < 30; ++i) body += std::to_string(i) + "\t" + std::to_string(1000 + 10 * i) + "\t25\t640\t480\n";
      body += line + "\n";
      for (int i = 0; i < after; ++i) body += std::to_string(i) + "\t" + std::to_string(1600 + 10 * i) + "\t5\t6\t7\n";
      for (const auto& [start, end] : {std::pair<std::int64_t, std::int64_t>{1000, 1400}, {1100, 1500}, {1200, 1600},
                                       {1400, 1700}, {0, 5000}, {1600, 1500}}) {
        // Line by line, in runs, and as the plain path reads when asked for runs.
        std::string results[3];
        for (int way = 0; way < 3; ++way) {
          const PlainPath plain(way == 2);
          ExportReader in = ExportReader::fromBytes(body, "f.txt", "FXD file");
          try {
            while (!in.eof()) results[way] += readWindow(in, start, end, way >= 1) + "\n";
          } catch (const Failure& e) {
            results[way] += e.what();
          }
          if (way == 1) runLines += in.tally().runLines;
          if (way == 2) {
            EXPECT_EQ(in.tally().runLines, 0) << "the plain path reads no runs";
          }
        }
        EXPECT_EQ(results[0], results[1]) << line << " window " << start << "-" << end << " then " << after;
        EXPECT_EQ(results[0], results[2]) << line << " window " << start << "-" << end << " then " << after;
      }
    }
  }
  EXPECT_GT(runLines, 0) << "no line was read in a run";
}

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
#if defined(__SSE2__)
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

// --- Broken input stops with the file, the line and what was expected. ----

struct ErrorCase {
  const char* name;
  std::string body;  // records after a two-line prelude
  std::string message;
  bool fixations = false;  // fixation lines, read as the fixation pass reads them
};

class BrokenRecords : public testing::TestWithParam<ErrorCase> {};

// Reads every record as the scoring reads the event export (readEvent, which
// dispatches by event name), or every fixation line.
void readAll(ExportReader& in, bool fixations) {
  EventRecord r;
  Fixation f;
  while (fixations ? in.readFixation(f) != FixationField::none : in.readEvent(r, false) != EventKind::none) {
  }
}

TEST_P(BrokenRecords, Message) {
  const ErrorCase& c = GetParam();
  ExportReader in = mem("x\ny\n" + c.body);
  ASSERT_TRUE(in.skipLines(2));
  try {
    readAll(in, c.fixations);
    FAIL() << "no error";
  } catch (const ParseFailure& f) {
    EXPECT_EQ(f.what(), "Error in EVD file 't.txt' at line " + c.message + ".\nExiting...\n");
    // The fault is a value too: its line, file and the text made from it.
    EXPECT_EQ(std::to_string(f.error().line), c.message.substr(0, c.message.find(':')));
    EXPECT_EQ(f.error().file, "t.txt");
    EXPECT_EQ(render(f.error()), f.what());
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
        ErrorCase{"fixationShort", "1 2 3\n5 1 2 3 4\n", "3: the record ends before its x coordinate", true},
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
    const EventKind kind = file.readEvent(a, false);
    ASSERT_EQ(kind, memory.readEvent(b, false));
    ASSERT_NE(kind, EventKind::none);
    ASSERT_EQ(a.imgName, b.imgName);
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

// Whole records read alike on either side of a refill: records of many
// lengths put every part of a line, in turn, across the buffer's end.
TEST(FileReading, WholeRecordsAcrossBufferBoundaries) {
  std::string bytes = evdHeader();
  for (int i = 0; i < 30000; ++i) {
    const std::string name(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    bytes += std::to_string(i * 7919) + "\tShowSlide\t" + std::to_string(i) + "\t0\t0\tTestImage\tx" + name + "\n";
    bytes += std::to_string(i * 7919 + 5) + "\tKeyboard\t" + std::to_string(i % 13) + "\t0\t0\t" +
             static_cast<char>('a' + i % 26) + (i % 5 == 0 ? "\r\n\n" : "\n");
  }
  const auto path = std::filesystem::temp_directory_path() / ("reader_test_whole_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;

  ExportReader file(path.string(), "EVD file");
  ExportReader memory = mem(bytes);
  for (ExportReader* in : {&file, &memory}) ASSERT_TRUE(in->skipLines(13));
  long records = 0;
  for (;;) {
    const std::string a = eventRead(file, true), b = eventRead(memory, true);
    ASSERT_EQ(a, b) << "record " << records;
    if (a[0] == '0') break;  // no record: the end of the file
    ++records;
  }
  EXPECT_EQ(records, 60000);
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
      ASSERT_EQ(in.readRecordHead(r), HeadField::event);
      ASSERT_EQ(r.timeStamp, i);
      ASSERT_EQ(in.readKeyboardRest(r), KeyField::key);
    }
    EXPECT_EQ(in.readRecordHead(r), HeadField::none);
    EXPECT_TRUE(in.eof());
  }
  std::filesystem::remove(path);
}

// The thread reading ahead starts after the first chunks of a long file, and
// only where it can run beside the parsing.
TEST(FileReading, ThreadOnlyWhereItCanRunBeside) {
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (!obtest::firstCpuAlone(all, one)) GTEST_SKIP() << "a single CPU";
  using obtest::threadsOfThisProcess;
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  const auto path = std::filesystem::temp_directory_path() / ("reader_cpus_" + std::to_string(::getpid()));
  // Long enough that the thread is still waiting for free slots when counted.
  std::ofstream(path, std::ios::binary) << std::string((ReadAhead::kReadHereFirst + 3 * ReadAhead::kSlots) * kChunk, 'x');
  // All CPUs, one CPU, and all CPUs on the plain path: a thread only in the first.
  for (int setup = 0; setup < 3; ++setup) {
    const cpu_set_t* cpus = setup == 1 ? &one : &all;
    const PlainPath plain(setup == 2);
    ASSERT_EQ(::sched_setaffinity(0, sizeof *cpus, cpus), 0);
    const int before = threadsOfThisProcess();
    ReadAhead in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
    for (int i = 1; i < ReadAhead::kReadHereFirst; ++i) ASSERT_EQ(in.next().size, kChunk);
    EXPECT_EQ(threadsOfThisProcess(), before) << "none during the first chunks";
    ASSERT_EQ(in.next().size, kChunk);
    // (A thread sanitizer may start one of its own beside the first.)
    EXPECT_EQ(threadsOfThisProcess() > before, setup == 0) << CPU_COUNT(cpus) << " CPUs, setup " << setup;
  }
  ::sched_setaffinity(0, sizeof all, &all);
  std::filesystem::remove(path);
}

// Lines classified ahead by the reading thread read exactly as lines
// classified where they are read: a long file of plain fixation lines with
// odd ones between them (some straddle the chunks' edges), read window after
// window, the windows' ends falling before, on and after the odd lines.
TEST(FileReading, FixationRunsClassifiedAheadReadAsFromMemory) {
  if (!mayRunBeside()) GTEST_SKIP() << "no reading thread where this process has a single CPU";
  const std::string odd[] = {"50\t1500\t20\t30\t40\r", "050\t1500\t20\t30\t40", "50\t1500\t20\t030\t40",
                             "50  1500\t20\t30\t40",   "50\t1500\t-20\t-30\t4", "50\t1500\t20\t-0\t40",
                             "1234567890\t1500\t2\t3\t4", "50\t1500\t20\t30\t40  ",
                             "", "5\t1500\t" + std::string(60, '0') + "7\t30\t40"};
  std::mt19937 random(11);
  std::string bytes;
  std::int64_t time = 1000;
  for (int i = 0; bytes.size() < 5 * ReadAhead::kReadHereFirst * ReadAhead::kChunkSize; ++i) {
    time += 1 + random() % 40;
    if (random() % 300 == 0) {
      bytes += odd[random() % std::size(odd)] + "\n";
      continue;
    }
    bytes += std::to_string(i) + (random() % 4 ? "\t" : " ") + std::to_string(time) + "\t" +
             std::to_string(random() % 2000) + "\t" + std::to_string(random() % 1920) + "\t" +
             std::to_string(random() % 1080) + "\n";
  }
  const auto path = std::filesystem::temp_directory_path() / ("reader_known_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;

  ExportReader file(path.string(), "FXD file");
  file.classifyFixationLines();
  ExportReader memory = mem(bytes);
  std::int64_t start = 0;
  int windows = 0;
  while (!file.eof() || !memory.eof()) {
    const std::int64_t end = start + 300 + static_cast<std::int64_t>(random() % 900);
    const std::string a = readWindow(file, start, end, true);
    ASSERT_EQ(a, readWindow(memory, start, end, true)) << "window " << windows << " " << start << "-" << end;
    start = end + static_cast<std::int64_t>(random() % 200);
    ++windows;
  }
  EXPECT_GT(windows, 1000);
  EXPECT_GT(file.tally().knownLines, 0) << "no line was read as classified ahead";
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

// The hook a reader gives ReadAhead runs on the reading thread, once per
// chunk it reads there, on that chunk's bytes; the chunk says so when it is
// handed out. What the hook left for a slot is the caller's to read then.
TEST(FileReading, HookRunsOnTheReadingThread) {
  if (!mayRunBeside()) GTEST_SKIP() << "no reading thread where this process has a single CPU";
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  constexpr int kChunks = ReadAhead::kReadHereFirst + 5 * static_cast<int>(ReadAhead::kSlots);
  std::string bytes(kChunks * kChunk, 'x');
  for (int i = 0; i < kChunks; ++i) bytes[i * kChunk] = static_cast<char>('a' + i % 26);
  const auto path = std::filesystem::temp_directory_path() / ("reader_hook_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;
  struct Seen {
    std::thread::id thread;
    char first;
    std::size_t size;
  };
  std::array<Seen, ReadAhead::kSlots> seen{};
  int hooked = 0;
  {
    ReadAhead in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
    in.onEachChunk([&seen](std::size_t slot, const char* data, std::size_t size) {
      seen[slot] = {std::this_thread::get_id(), data[0], size};
    });
    for (int i = 0; i < kChunks; ++i) {
      const ReadAhead::Chunk c = in.next();
      ASSERT_EQ(c.size, kChunk);
      ASSERT_EQ(c.data[0], 'a' + i % 26) << "chunk " << i;
      ASSERT_LT(c.slot, ReadAhead::kSlots);
      if (i < ReadAhead::kReadHereFirst) {
        EXPECT_FALSE(c.hooked) << "read here, chunk " << i;
      }
      // Let the thread fill the ring once it runs, so that it has chunks the caller does not wait for.
      if (i == ReadAhead::kReadHereFirst) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!c.hooked) continue;
      ++hooked;
      EXPECT_NE(seen[c.slot].thread, std::this_thread::get_id()) << "chunk " << i;
      EXPECT_EQ(seen[c.slot].first, c.data[0]) << "chunk " << i;
      EXPECT_EQ(seen[c.slot].size, c.size) << "chunk " << i;
    }
    EXPECT_EQ(in.next().size, 0u);
  }
  EXPECT_GT(hooked, 0) << "the hook never ran";
  std::filesystem::remove(path);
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
