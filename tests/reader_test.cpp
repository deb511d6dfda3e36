// Exports read from memory: where each reading finds its first record,
// record and fixation reads alike on every path, and the messages that
// broken input stops with.
#include "reader/export_reader.h"
#include "reader/header_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/plain.h"
#include "reader_support.h"

namespace ob {
namespace {

using namespace readertest;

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
  forEachKernel([&] {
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
  });
}


// Event records are read whole from byte masks when the line is plain and
// much of the buffer lies ahead, by quick sweeps of the head and the rest when
// the masks refuse it, and field by field otherwise. Each line is read with
// plenty of records after it and with one, on the fast paths (with each
// kernel) and on the plain path: all must give the same fields and place, or the
// same message. The lines probe the edges of the masks: line ends around 64,
// 96 and 128 bytes, fields too long for them, and every kind of byte or
// number the careful reads refuse or read in their own way.
TEST(RecordReads, EventRecordsReadAlikeOnEveryPath) {
  forEachKernel([&] {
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
  });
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
// bytes it may take the quick one, with each kernel. Both must agree on
// fields, lines and messages.
TEST(RecordReads, SummaryLinesReadAlikeOnEveryPath) {
  forEachKernel([&] {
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
  });
}


// Runs must give what single reads give, on every shape of line, with each
// kernel: plain lines around one odd line, windows that end before, at and
// after it.
TEST(RecordReads, FixationRunsReadLikeSingleLines) {
  forEachKernel([&] {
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
  });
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
  } catch (const Failure& f) {
    EXPECT_EQ(f.what(), "Error in EVD file 't.txt' at line " + c.message + ".\nExiting...\n");
    // The fault is a value too: its line, file and the text made from it.
    ASSERT_EQ(f.error().code, ErrorCode::parse);
    ASSERT_TRUE(f.error().parse);
    EXPECT_EQ(std::to_string(f.error().parse->line), c.message.substr(0, c.message.find(':')));
    EXPECT_EQ(f.error().parse->file, "t.txt");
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

}  // namespace
}  // namespace ob
