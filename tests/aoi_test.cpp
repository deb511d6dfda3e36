// Areas of interest: the digest, the point-in-area rules at and beside the
// edges, the bucket lookup against the plain scan, faulty area files against
// the real binary (message, status, nothing written), and properties of the
// tables over generated recordings against the trial and fixation tables.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aoi/area_file.h"
#include "aoi/areas.h"
#include "aoi/held_rows.h"
#include "errors/failure.h"
#include "run/plain.h"

namespace fs = std::filesystem;

namespace {

using ob::aoi::Area;
using ob::aoi::AreaSet;
using ob::aoi::Shape;
using obtest::readBytes;
using obtest::writeBytes;

// --- Shapes ---------------------------------------------------------------

Area rect(double x, double y, double w, double h, Shape shape = Shape::rect) {
  // Builds an area whose box runs from (x, y) to (x + w, y + h); the right and bottom bounds are
  // exclusive, as the Shapes cases show. For example, rect(10, 10, 20, 10) gives x1 = 30 and y1 =
  // 20, and (30, 15) and (20, 20) fall outside while (29, 19) falls inside. The shape argument
  // reuses the same box for an ellipse.
  Area a;
  a.shape = shape;
  a.x0 = x;
  a.y0 = y;
  a.x1 = x + w;
  a.y1 = y + h;
  return a;
}

Area polygon(std::vector<double> points) {
  // Takes the x y pairs as they come (even indices x, odd indices y) and derives the bounding box
  // from them. The box starts at the first vertex, so min and max begin from a real point; the
  // list needs at least one pair and an even count, since points[i + 1] is read for each i.
  Area a;
  a.shape = Shape::polygon;
  a.points = std::move(points);
  a.x0 = a.x1 = a.points[0];
  a.y0 = a.y1 = a.points[1];
  for (std::size_t i = 0; i < a.points.size(); i += 2) {
    a.x0 = std::min(a.x0, a.points[i]);
    a.x1 = std::max(a.x1, a.points[i]);
    a.y0 = std::min(a.y0, a.points[i + 1]);
    a.y1 = std::max(a.y1, a.points[i + 1]);
  }
  return a;
}

TEST(Shapes, PointsOnAndBesideEdges) {
  // Covers x in [10, 30) and y in [10, 20): the left and top edges are inside, the right and
  // bottom edges are outside.
  const Area box = rect(10, 10, 20, 10);
  // Uses the same box extents, moved to x 40 to 60, so the ellipse's centre is (50, 15) with radii
  // 10 and 5. Its left and top extremes count as inside and its right and bottom extremes as
  // outside.
  const Area oval = rect(40, 10, 20, 10, Shape::ellipse);
  // A right triangle with vertices (60,0), (80,0) and (60,20). Its slanted edge is the line x + y
  // = 80, so (70, 10) lies on that edge and counts as outside, while (69, 10), with a sum of 79,
  // is inside.
  const Area tri = polygon({60, 0, 80, 0, 60, 20});
  // A concave polygon: a U open at the top, its notch x in [4, 6), y in [0, 6).
  const Area u = polygon({0, 0, 4, 0, 4, 6, 6, 6, 6, 0, 10, 0, 10, 10, 0, 10});
  const struct {
    const Area* area;
    double x, y;
    bool in;
    const char* what;
  } cases[] = {
      {&box, 10, 10, true, "rect: top-left corner"},
      {&box, 29, 19, true, "rect: last pixel"},
      {&box, 30, 15, false, "rect: right edge"},
      {&box, 20, 20, false, "rect: bottom edge"},
      {&box, 9, 15, false, "rect: left of it"},
      {&oval, 40, 15, true, "ellipse: left extreme"},
      {&oval, 50, 10, true, "ellipse: top extreme"},
      {&oval, 60, 15, false, "ellipse: right extreme"},
      {&oval, 50, 20, false, "ellipse: bottom extreme"},
      {&oval, 41, 11, false, "ellipse: in its box, outside the curve"},
      {&oval, 43, 12, true, "ellipse: just inside the curve"},
      {&tri, 60, 10, true, "polygon: on the left edge"},
      {&tri, 70, 0, true, "polygon: on the top edge"},
      {&tri, 60, 0, true, "polygon: top-left vertex"},
      {&tri, 70, 10, false, "polygon: on the slanted right edge"},
      {&tri, 69, 10, true, "polygon: beside the slanted edge, inside"},
      {&tri, 80, 0, false, "polygon: right vertex"},
      {&tri, 60, 20, false, "polygon: bottom vertex"},
      {&u, 5, 3, false, "concave: in the notch"},
      {&u, 6, 3, true, "concave: on the notch's right wall, the arm's left edge"},
      {&u, 4, 3, false, "concave: on the notch's left wall, the arm's right edge"},
      {&u, 5, 6, true, "concave: on the notch's floor, a top edge"},
      {&u, 5, 8, true, "concave: below the notch"},
  };
  // Each case names the rule it pins down, so a failure message says which edge convention
  // changed.
  for (const auto& c : cases) EXPECT_EQ(ob::aoi::contains(*c.area, c.x, c.y), c.in) << c.what;
}

// Polygons that share edges hold each point of the plane at most once, and
// an axis-aligned square holds exactly the pixels of the same rect.
TEST(Shapes, SharedEdgesCountOnceAndSquaresMatchRects) {
  // left and right share the edge from (10,0) to (5,10), and below shares the line y = 10 with
  // both. A point on a shared edge may belong to one of them but never to two.
  const Area left = polygon({0, 0, 10, 0, 5, 10});
  const Area right = polygon({10, 0, 5, 10, 15, 10});
  const Area below = polygon({0, 10, 15, 10, 0, 20});
  // Its corners (2,3) and (9,8) match rect(2, 3, 7, 5), whose half-open box ends at x = 9 and y =
  // 8.
  const Area square = polygon({2, 3, 9, 3, 9, 8, 2, 8});
  const Area same = rect(2, 3, 7, 5);
  // The scan covers the triangles' whole box (x 0 to 15, y 0 to 20) plus one pixel of margin on
  // every side, so points just outside are checked too.
  for (int y = -1; y <= 21; ++y) {
    for (int x = -1; x <= 16; ++x) {
      // Each contains result converts to 0 or 1, so the sum counts how many of the three polygons
      // hold the point.
      const int holders = ob::aoi::contains(left, x, y) + ob::aoi::contains(right, x, y) +
                          ob::aoi::contains(below, x, y);
      EXPECT_LE(holders, 1) << x << "," << y;
      EXPECT_EQ(ob::aoi::contains(square, x, y), ob::aoi::contains(same, x, y)) << x << "," << y;
    }
  }
}

// The buckets find what the plain scan finds, in the same order, for many
// overlapping areas of every shape.
TEST(Lookup, BucketsAgreeWithThePlainScan) {
  // The fixed seed makes every run build the same 400 areas and query the same points.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(-50, 1300), size(1, 200);
  std::vector<Area> areas;
  for (int i = 0; i < 400; ++i) {
    const double x = at(random), y = at(random), w = size(random), h = size(random);
    // Every third area is a triangle with fractional vertices. The others are floored to whole
    // numbers: i % 3 == 1 gives an ellipse and i % 3 == 0 gives a rect.
    if (i % 3 == 2) {
      areas.push_back(polygon({x, y, x + w, y + h / 3, x + w / 2, y + h}));
    } else {
      areas.push_back(rect(std::floor(x), std::floor(y), std::floor(w), std::floor(h), i % 3 ? Shape::ellipse : Shape::rect));
    }
  }
  // The mode is set before each AreaSet is built, so one set is built under mode 0 and the other
  // under mode 1. Mode -1 is set once both exist.
  ob::setPlainMode(0);
  const AreaSet fast(areas);
  ob::setPlainMode(1);
  const AreaSet plain(areas);
  ob::setPlainMode(-1);
  // Queries start below the lowest corner any area can have (-50), so points that lie in no area
  // are compared as well.
  std::uniform_int_distribution<int> pixel(-60, 1400);
  for (int n = 0; n < 20000; ++n) {
    const int x = pixel(random), y = pixel(random);
    // Both overlap rules are checked, and the comparison is of the vectors, so the two lookups
    // must report the same indices in the same order, not just the same set.
    for (const bool first : {false, true}) {
      std::vector<std::uint32_t> a, b;
      fast.find(x, y, first, [&](std::uint32_t i) { a.push_back(i); });
      plain.find(x, y, first, [&](std::uint32_t i) { b.push_back(i); });
      ASSERT_EQ(a, b) << x << "," << y << (first ? " first" : " all");
    }
  }
}

// --- Faulty files ---------------------------------------------------------

std::string header(int lines, const std::string& kind) {
  // Produces lines - 1 lines of text followed by an empty line. Seven fixed lines come first, then
  // notes numbered 8 to lines - 1. For example, header(14) gives 7 + 6 lines plus the blank one.
  std::string s = "Orbelis " + kind + " export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject\tS01\nRecording\tRec01\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}
// One test image, shown at 1000 ms and followed by a cross at 3000 ms.
const std::string kEvd = header(14, "event") +
                         "1000\tShowSlide\t1\t0\t0\tSlide\timg1.jpg\n"
                         "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n";
// A single fixation at 1100 ms, lasting 200 ms, at (50, 50).
const std::string kFxd = header(21, "fixation") + "1\t1100\t200\t50\t50\n";
// The eight columns the area file requires; a trial column is optional and appears only in the
// cases that need it.
const std::string kHead = "image\taoi\tshape\tx\ty\twidth\theight\tpoints\n";

TEST(AreaFile, FaultsStopTheRunBeforeAnythingIsWritten) {
  // Each problem text is appended after the file's name; it must match the expected output
  // exactly, including the line and column.
  const struct {
    const char* name;
    std::string file;  // the name, areas.tsv unless it says otherwise
    std::string bytes;
    std::string problem;  // after "Error in AOI file '<file>'"
  } cases[] = {
      {"MissingColumn", "areas.tsv", "image\taoi\tshape\tx\ty\twidth\theight\n", " at line 1: the header has no column 'points'"},
      {"ColumnTwice", "areas.tsv", "image\taoi\tshape\tx\ty\twidth\theight\tpoints\tx\n",
       " at line 1: column 9 (x): the header names this column twice"},
      {"UnknownShape", "areas.tsv", kHead + "img1.jpg\ta\tcircle\t0\t0\t1\t1\t\n",
       " at line 2: column 3 (shape): the shape 'circle' is none of rect, ellipse and polygon"},
      {"NotANumber", "areas.tsv", kHead + "img1.jpg\ta\trect\t0\t1O\t1\t1\t\n",
       " at line 2: column 5 (y): the value '1O' is not a number"},
      {"NotFinite", "areas.tsv", kHead + "img1.jpg\ta\trect\tinf\t0\t1\t1\t\n",
       " at line 2: column 4 (x): the value 'inf' is not a number"},
      {"MissingValue", "areas.tsv", kHead + "img1.jpg\ta\tellipse\t0\t0\tn/a\t1\t\n",
       " at line 2: column 6 (width): the value is missing"},
      {"ZeroWidth", "areas.tsv", kHead + "img1.jpg\ta\trect\t0\t0\t0\t1\t\n",
       " at line 2: column 6 (width): the width is not above 0"},
      {"NegativeHeight", "areas.tsv", kHead + "img1.jpg\ta\tellipse\t0\t0\t1\t-2\t\n",
       " at line 2: column 7 (height): the height is not above 0"},
      {"TwoPointPolygon", "areas.tsv", kHead + "img1.jpg\ta\tpolygon\t\t\t\t\t0 0 5 5\n",
       " at line 2: column 8 (points): a polygon needs at least three points"},
      {"OddPoints", "areas.tsv", kHead + "img1.jpg\ta\tpolygon\t\t\t\t\t0 0 5 5 9\n",
       " at line 2: column 8 (points): an odd count of numbers: x y pairs expected"},
      {"DuplicateName", "areas.tsv", kHead + "img1.jpg\ta\trect\t0\t0\t1\t1\t\nimg1.jpg\ta\trect\t5\t5\t1\t1\t\n",
       " at line 3: column aoi: the area name 'a' is given twice for image 'img1.jpg' (first at line 2)"},
      {"DuplicateWithEveryImage", "areas.tsv", kHead + "img1.jpg\ta\trect\t0\t0\t1\t1\t\n*\ta\trect\t5\t5\t1\t1\t\n",
       " at line 3: column aoi: the area name 'a' is given twice for image 'img1.jpg' (first at line 2)"},
      {"CutLine", "areas.tsv", kHead + "img1.jpg\ta\trect\t0\t0\t1",
       " at line 2: column 7 (height): the row ends after 6 of the header's 8 columns"},
      {"TooManyFields", "areas.tsv", kHead + "img1.jpg\ta\trect\t0\t0\t1\t1\t\textra\n",
       " at line 2: the row has 9 columns, the header 8"},
      {"BadTrial", "areas.tsv", "image\taoi\tshape\tx\ty\twidth\theight\tpoints\ttrial\n*\ta\trect\t0\t0\t1\t1\t\t0\n",
       " at line 2: column 9 (trial): the trial '0' is not a whole number from 1"},
      {"NameWithSemicolon", "areas.tsv", kHead + "img1.jpg\tleft;right\trect\t0\t0\t1\t1\t\n",
       " at line 2: column 2 (aoi): the area name 'left;right' holds a ';', which joins area names"},
      {"NameWithTab", "areas.csv", "image,aoi,shape,x,y,width,height,points\n*,\"a\tb\",rect,0,0,1,1,\n",
       " at line 2: column 2 (aoi): the area name 'a\\x09b' holds a control character"},
      {"NameWithControlByte", "areas.tsv", kHead + "*\tx\x01y\trect\t0\t0\t1\t1\t\n",
       " at line 2: column 2 (aoi): the area name 'x\\x01y' holds a control character"},
      {"UnclosedQuote", "areas.csv", "image,aoi,shape,x,y,width,height,points\n\"img1.jpg,a,rect,0,0,1,1,\n",
       " at line 2: a quoted field in column 1 has no closing quote"},
      {"Empty", "areas.tsv", "", " at line 1: the file is empty: a header row is expected"},
      {"OtherExtension", "areas.txt", kHead, ": its name ends in neither .tsv nor .csv, which tell its separator"},
      {"Missing", "absent.tsv", "", ": it cannot be read (No such file or directory)"},
  };
  // Every fault is run on both paths, because the area file must be refused the same way whichever
  // path would then parse.
  for (const obtest::Way& way : obtest::kBothWays) {
    for (const auto& c : cases) {
      obtest::ScratchDir scratch("aoi_test");
      const fs::path& dir = scratch.path();
      writeBytes(dir / "evd.txt", kEvd);
      writeBytes(dir / "fxd.txt", kFxd);
      // The Missing case writes nothing, so the run finds no file named absent.tsv.
      if (std::string(c.name) != "Missing") writeBytes(dir / c.file, c.bytes);
      // The count includes the two exports and the area file. An equal count after the run shows
      // that no output file, not even a partly written one, was left behind.
      const std::size_t before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
      obtest::RunOptions options;
      options.plain = way.plain;
      const obtest::RunResult r = obtest::runBinary(
          OBPARSER_BINARY, dir, {"--tables", "--aoi", c.file, "evd.txt", "fxd.txt", "skb", "10"}, options);
      EXPECT_EQ(r.status, 1) << c.name;
      // The run must end its standard output with the error line followed by the exit line.
      const std::string message = "Error in AOI file '" + c.file + "'" + c.problem + ".\nExiting...\n";
      EXPECT_TRUE(r.out.ends_with(message)) << c.name << ": " << r.out;
      // No Parsing line means the area file was checked before either export was read.
      EXPECT_EQ(r.out.find("Parsing"), std::string::npos) << c.name << ": no pass began";
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before)
          << c.name << ": a file was written";
    }
  }
}

TEST(AreaFile, CsvQuotesBomAndCarriageReturns) {
  // In one CSV text: a byte order mark, CRLF endings, a blank line, a quoted field holding a
  // comma, doubled quotes inside a name, n/a for a polygon's unused box columns, and a trial
  // column.
  const std::string text =
      "\xEF\xBB\xBFimage,aoi,shape,x,y,width,height,points,trial\r\n"
      "\"img,1.jpg\",\"the \"\"eyes\"\"\",rect,0,0,10,10,,\r\n"
      "\r\n"
      "*,tri,polygon,n/a,n/a,n/a,n/a,0 0 10 0 0 10,2\r\n";
  const auto file = ob::aoi::parseAreaFile("a.csv", text);
  // setFor takes the trial number and the image name. Trial 1 has no rows of its own, so it gets
  // the image's rows; the quoted comma stays part of the name.
  const AreaSet* set = file->setFor(1, "img,1.jpg");
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->size(), 1u);
  EXPECT_EQ((*set)[0].name, "the \"eyes\"");
  // Trial 2 has a row of its own, so its set holds only tri, even though img,1.jpg has a row of
  // its own.
  const AreaSet* own = file->setFor(2, "img,1.jpg");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ((*own)[0].name, "tri") << "a trial's rows replace its image's";
  // No row names other.jpg or trial 3, so there is no set at all: a null pointer, not an empty
  // set.
  EXPECT_EQ(file->setFor(3, "other.jpg"), nullptr);
}

// --- The fixation table's aoi column ---------------------------------------

// Two overlapping areas and one whose name holds a quote, each fixation's
// column worked out by hand for both overlap rules; the column's field is
// quoted as a whole when a name holds a '"'.
TEST(FixationTable, AoiColumnNamesTheAreasHoldingTheFixation) {
  const std::string evd = header(14, "event") +
                          "1000\tShowSlide\t1\t0\t0\tSlide\timg1.jpg\n"
                          "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n"
                          "4000\tShowSlide\t3\t0\t0\tSlide\timg2.jpg\n"
                          "6000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n";
  // Worked example: fixation 5 at (10,10) lies in wide, in left and in the eye ellipse (centre
  // 10,10, radius 10). With all, the names come in file order; with first, only wide is given.
  // Fixation 4 at x = 200 sits on wide's exclusive right edge, so it is in no area.
  const std::string fxd = header(21, "fixation") +
                          "1\t900\t100\t50\t50\n"     // before the first image
                          "2\t1100\t100\t50\t50\n"    // wide and left
                          "3\t1200\t100\t150\t50\n"   // wide only
                          "4\t1300\t100\t200\t50\n"   // on wide's right edge: outside
                          "5\t1400\t100\t10\t10\n"    // all three
                          "6\t3100\t100\t50\t50\n"    // during the cross
                          "7\t4100\t100\t50\t50\n"    // img2 has the * rows only
                          "8\t4200\t100\t310\t310\n";  // only in a name that needs quotes
  // The "*" rows apply to every image, so img2 gets left and the quoted name. img1 gets those two
  // as well as its own wide and eye.
  const std::string areas =
      "image,aoi,shape,x,y,width,height,points\n"
      "img1.jpg,wide,rect,0,0,200,100,\n"
      "*,left,rect,0,0,100,100,\n"
      "img1.jpg,\"the \"\"eye\"\"\",ellipse,0,0,20,20,\n"
      "*,\"a \"\"b\"\"\",rect,300,300,50,50,\n";
  const struct {
    const char* overlap;
    std::vector<std::string> column;  // by fixation
  } cases[] = {
      {"all", {"n/a", "wide;left", "wide", "n/a", "\"wide;left;the \"\"eye\"\"\"", "n/a", "left", "\"a \"\"b\"\"\""}},
      {"first", {"n/a", "wide", "wide", "n/a", "wide", "n/a", "left", "\"a \"\"b\"\"\""}},
  };
  for (const auto& c : cases) {
    for (const bool plain : {false, true}) {
      obtest::ScratchDir scratch("aoi_test");
      const fs::path& dir = scratch.path();
      writeBytes(dir / "evd.txt", evd);
      writeBytes(dir / "fxd.txt", fxd);
      writeBytes(dir / "areas.csv", areas);
      const obtest::RunResult r = obtest::runBinary(
          OBPARSER_BINARY, dir,
          {"--tables", "--aoi", "areas.csv", "--aoi-overlap", c.overlap, "evd.txt", "fxd.txt", "skb", "10"},
          {.plain = plain});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Each fixation's aoi value is taken as the text after the row's last tab, since aoi is the
      // last column.
      std::istringstream in(readBytes(dir / "FIXATIONS__Rec01__S01.tsv"));
      std::string line;
      std::getline(in, line);
      // The header check confirms that aoi really is the last column before its values are read
      // from the end of each row.
      EXPECT_TRUE(line.ends_with("\ton_screen\tkept\tdrop_reason\taoi")) << line;
      std::vector<std::string> column;
      while (std::getline(in, line)) column.push_back(line.substr(line.rfind('\t') + 1));
      EXPECT_EQ(column, c.column) << c.overlap << (plain ? " plain" : "");
      const std::string sidecar = readBytes(dir / "FIXATIONS__Rec01__S01.json");
      EXPECT_NE(sidecar.find("\"aoi\": {"), std::string::npos) << c.overlap;
      EXPECT_NE(sidecar.find("\"AOIFile\": \"areas.csv\""), std::string::npos) << c.overlap;
    }
  }
}

// --- Properties over generated recordings ---------------------------------

using Table = obtest::TsvRows;

Table readTable(const fs::path& p) { return obtest::readTsv(readBytes(p)); }

// The column must hold a whole number; std::stoll throws on text such as n/a, so this is used only
// on columns that are never n/a in the rows read.
std::int64_t num(const std::map<std::string, std::string>& row, const std::string& column) {
  return std::stoll(row.at(column));
}

// A recording of `trials` images (each shown 1 to 3 s, the last without a
// cross when `open`) with fixations all over and around the screen.
void generate(const fs::path& dir, unsigned seed, int trials, bool open) {
  std::mt19937 random(seed);
  std::string evd = header(14, "event"), fxd = header(21, "fixation");
  std::int64_t t = 500, fix = 0;
  // Durations may be 0 ms, and positions run 100 px past each side of the 0 to 1000 range, so some
  // fixations land off the areas or off the screen.
  std::uniform_int_distribution<int> shown(1000, 3000), gap(0, 400), dur(0, 500), pos(-100, 1100), image(1, 4);
  for (int i = 0; i < trials; ++i) {
    const std::int64_t onset = t, cross = onset + shown(random);
    evd += std::to_string(onset) + "\tShowSlide\t0\t0\t0\tS\timg" + std::to_string(image(random)) + ".jpg\n";
    // When open is set, the last trial gets no cross. The trial table then gives it shown_ms n/a,
    // which the bin check below relies on.
    if (!open || i + 1 < trials) evd += std::to_string(cross) + "\tShowSlide\t0\t0\t0\tS\tcross.jpg\n";
    const std::int64_t end = cross + 800;
    // Fixations start up to 300 ms before the image and continue until 800 ms after the cross, at
    // least 60 ms apart. As a result, each trial has fixations before its image, during it and
    // during the cross.
    for (std::int64_t f = onset - 300 + gap(random); f < end; f += gap(random) + 60) {
      fxd += std::to_string(++fix) + "\t" + std::to_string(f) + "\t" + std::to_string(dur(random)) + "\t" +
             std::to_string(pos(random)) + "\t" + std::to_string(pos(random)) + "\n";
    }
    // The next trial begins after the last fixation window plus a random gap, so trials never
    // overlap in time.
    t = end + gap(random);
  }
  writeBytes(dir / "evd.txt", evd);
  writeBytes(dir / "fxd.txt", fxd);
  // The whole screen for every image, overlapping areas of every shape for some.
  std::string areas = "image\taoi\tshape\tx\ty\twidth\theight\tpoints\n*\tall\trect\t-100\t-100\t1201\t1201\t\n";
  areas += "img1.jpg\tleft\trect\t0\t0\t500\t1000\t\nimg1.jpg\tface\tellipse\t200\t200\t500\t400\t\n";
  areas += "img2.jpg\tdiamond\tpolygon\t\t\t\t\t500 0 1000 500 500 1000 0 500\n*\tcorner\trect\t0\t0\t300\t300\t\n";
  writeBytes(dir / "areas.tsv", areas);
}

TEST(AoiTables, AgreeWithTheTrialAndFixationTables) {
  // Counts are kept across all seeds, so the final check can show that both keep values occurred
  // somewhere.
  std::map<std::string, int> keeps;  // the keep values seen, over every run
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    for (const bool first : {false, true}) {
      obtest::ScratchDir scratch("aoi_test");
      const fs::path& dir = scratch.path();
      // Even seeds leave the last trial without a cross. Together with the coverage and no_cross
      // exclusions, this produces dropped trials as well as kept ones.
      generate(dir, seed, 12, seed % 2 == 0);
      const obtest::RunResult r = obtest::runBinary(
          OBPARSER_BINARY, dir,
          {"--tables", "--aoi", "areas.tsv", "--aoi-overlap", first ? "first" : "all", "--aoi-bins", "250",
           "--min-coverage", "0.5", "--exclude", "low_coverage,no_cross", "evd.txt", "fxd.txt", "skb", "10"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Table trials = readTable(dir / "TRIALS__Rec01__S01.tsv");
      const Table fixations = readTable(dir / "FIXATIONS__Rec01__S01.tsv");
      const Table aoi = readTable(dir / "AOI__Rec01__S01.tsv");
      const Table bins = readTable(dir / "AOIBINS__Rec01__S01.tsv");
      const std::string where = "seed " + std::to_string(seed) + (first ? " first" : " all");
      // Per trial: its row of the trial table and the sums over its areas.
      std::map<std::int64_t, std::int64_t> dwellSum, allFix, allDwell;
      std::map<std::pair<std::int64_t, std::string>, std::int64_t> dwell, binSum;
      for (const auto& row : aoi) {
        const std::int64_t trial = num(row, "trial");
        dwellSum[trial] += num(row, "dwell_ms");
        dwell[{trial, row.at("aoi")}] = num(row, "dwell_ms");
        // The all area holds every on-screen position, so under all overlap its fixation count and
        // dwell are those of the whole trial.
        if (row.at("aoi") == "all") {
          allFix[trial] = num(row, "n_fix");
          allDwell[trial] = num(row, "dwell_ms");
        }
      }
      for (const auto& row : bins) binSum[{num(row, "trial"), row.at("aoi")}] += num(row, "looking_ms");
      // The trial table must have one row per generated image, and its rows are indexed by trial
      // number minus one below.
      ASSERT_EQ(trials.size(), 12u) << where;
      // Every area row carries its trial's keep.
      for (const auto& row : aoi) {
        const auto& t = trials[static_cast<std::size_t>(num(row, "trial") - 1)];
        EXPECT_EQ(row.at("keep"), t.at("keep")) << where << " trial " << t.at("trial") << " " << row.at("aoi");
        ++keeps[row.at("keep")];
      }
      for (const auto& t : trials) {
        const std::int64_t trial = num(t, "trial");
        // With all overlap, one fixation can count in several areas, so only the whole-screen area
        // is compared to the trial. With first overlap, each fixation counts in at most one area,
        // so the sum over areas cannot exceed the trial's dwell.
        if (!first) {
          EXPECT_EQ(allFix[trial], num(t, "n_fix")) << where << " trial " << trial;
          EXPECT_EQ(allDwell[trial], num(t, "dwell_ms")) << where << " trial " << trial;
        } else {
          EXPECT_LE(dwellSum[trial], num(t, "dwell_ms")) << where << " trial " << trial;
        }
      }
      // The bins of the whole-screen area: each image-phase fixation's
      // duration cut at the cross (with no cross, not cut).
      std::map<std::int64_t, std::int64_t> clipped;
      // Worked example: a fixation at 2900 ms lasting 300 ms, in a trial with image onset 1000 ms
      // and shown 2000 ms, ends at min(3200, 3000) = 3000 and counts 100 ms. The max with 0 keeps
      // a fixation that begins after the cut from counting as negative time.
      for (const auto& f : fixations) {
        if (f.at("phase") != "image") continue;
        const auto& t = trials[static_cast<std::size_t>(num(f, "trial") - 1)];
        std::int64_t to = num(f, "onset_ms") + num(f, "duration_ms");
        if (t.at("shown_ms") != "n/a") to = std::min(to, num(t, "onset_ms") + num(t, "shown_ms"));
        clipped[num(f, "trial")] += std::max<std::int64_t>(to - num(f, "onset_ms"), 0);
      }
      // This compares the whole-screen area's bins only under all overlap, where every fixation
      // reaches that area.
      if (!first) {
        for (const auto& t : trials) {
          const std::int64_t trial = num(t, "trial");
          EXPECT_EQ((binSum[{trial, "all"}]), clipped[trial]) << where << " trial " << trial;
        }
      }
      // Every area: its bins never exceed its dwell.
      for (const auto& [key, sum] : binSum) EXPECT_LE(sum, dwell[key]) << where << " trial " << key.first << " " << key.second;
    }
  }
  // Both kept and dropped trials were seen, so the check above had something to tell apart.
  EXPECT_GT(keeps["0"], 0);
  EXPECT_GT(keeps["1"], 0);
}

// A recording long enough for the rows to be formatted on a thread of their
// own, with nested areas that put fixations in more areas than a handed row
// holds: the AOI tables and the fixation table are the plain path's bytes,
// under both overlap rules.
TEST(AoiTables, RowsFormattedBesideTheParsingAreThePlainPathsBytes) {
  for (const bool first : {false, true}) {
    obtest::ScratchDir scratch("aoi_test");
    const fs::path& dir = scratch.path();
    // 1500 trials give the long recording that this test needs for rows to be formatted on their
    // own thread.
    generate(dir, 5, 1500, false);
    std::string areas = readBytes(dir / "areas.tsv");
    // Nest k starts at (40k, 40k) with side 1000 - 80k. For example, nest 9 spans 360 to 640. All
    // ten nests hold the middle of the screen, along with all and the image areas, so a central
    // fixation has many names.
    for (int k = 0; k < 10; ++k) {
      areas += "*\tnest" + std::to_string(k) + "\trect\t" + std::to_string(k * 40) + "\t" + std::to_string(k * 40) +
               "\t" + std::to_string(1000 - k * 80) + "\t" + std::to_string(1000 - k * 80) + "\t\n";
    }
    writeBytes(dir / "areas.tsv", areas);
    // Both arrays are indexed by the plain flag: 0 for the fast run, 1 for the plain run.
    std::map<std::string, std::string> files[2];
    std::string err[2];
    for (const bool plain : {false, true}) {
      const fs::path out = dir / (plain ? "plain" : "fast");
      fs::create_directory(out);
      const obtest::RunResult r = obtest::runBinary(
          OBPARSER_BINARY, out,
          {"--tables", "--aoi", "../areas.tsv", "--aoi-overlap", first ? "first" : "all", "--aoi-bins", "500",
           "../evd.txt", "../fxd.txt", "skb", "10"},
          {.plain = plain});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      err[plain] = r.err;
      // Every file each run wrote is read, so an extra or missing output shows up in the size
      // check below.
      for (const auto& e : fs::directory_iterator(out)) files[plain][e.path().filename().string()] = readBytes(e.path());
    }
    // Warnings must match as well as files, so both paths report the same fixations in the same
    // words.
    EXPECT_EQ(err[0], err[1]);
    ASSERT_EQ(files[0].size(), files[1].size());
    for (const auto& [name, bytes] : files[1]) EXPECT_TRUE(files[0][name] == bytes) << name << (first ? " first" : " all");
    // Some fixation lies in more areas than a handed row holds (with all).
    const Table fixations = readTable(dir / "plain" / "FIXATIONS__Rec01__S01.tsv");
    ASSERT_GT(fixations.size(), 10000u);
    std::size_t most = 0;
    // The number of names is the count of ';' plus one, so n/a counts as one. With all overlap,
    // more than eight names in some row shows the long case occurred.
    for (const auto& f : fixations) most = std::max<std::size_t>(most, std::ranges::count(f.at("aoi"), ';') + 1);
    EXPECT_GT(most, first ? 0u : 8u);
  }
}

// Held rows come back whole and in order, across blocks, a row longer than
// a block among them.
TEST(HeldRows, ReadBackInOrderAcrossBlocks) {
  ob::aoi::detail::HeldRows held;
  std::vector<std::string> rows;
  for (int i = 0; i < 60000; ++i) {
    // Row lengths vary from 0 to 96 repeated letters plus the number and a newline, so rows end at
    // many different places within the blocks.
    std::string row = std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) +
                      std::to_string(i) + "\n";
    // This one row is five bytes longer than a whole block, plus its newline, so it cannot fit in
    // any single block.
    if (i == 30000) row = std::string(ob::aoi::detail::HeldRows::kBlock + 5, 'x') + "\n";
    // room is asked for the row's full size before the copy, and advance then marks where the row
    // ends; rows are read back in that order.
    char* at = held.room(row.size());
    std::memcpy(at, row.data(), row.size());
    held.advance(at + row.size());
    rows.push_back(std::move(row));
  }
  // A default Place starts at the first row held, and each call to next returns one row and moves
  // the place on.
  ob::aoi::detail::HeldRows::Place at;
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(held.next(at), rows[i]) << "row " << i;
}

// An area file named as the run's AOI table is an input: refused as an
// output, the file kept as it was.
TEST(AreaFile, NamedLikeTheTableIsKept) {
  obtest::ScratchDir scratch("aoi_test");
  const fs::path& dir = scratch.path();
  writeBytes(dir / "evd.txt", kEvd);
  writeBytes(dir / "fxd.txt", kFxd);
  const std::string areas = kHead + "*\ta\trect\t0\t0\t100\t100\t\n";
  // AOI__Rec01__S01.tsv is the name the run gives its AOI table for Rec01 and S01 from the export
  // headers, so writing the table would overwrite this input.
  writeBytes(dir / "AOI__Rec01__S01.tsv", areas);
  const obtest::RunResult r =
      obtest::runBinary(OBPARSER_BINARY, dir, {"--aoi", "AOI__Rec01__S01.tsv", "evd.txt", "fxd.txt", "skb", "10"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("is the AOI file 'AOI__Rec01__S01.tsv' itself"), std::string::npos) << r.out;
  // The bytes must be unchanged, not just the file still present.
  EXPECT_EQ(readBytes(dir / "AOI__Rec01__S01.tsv"), areas);
}

// A fixation that goes back into a trial whose rows are written is left
// out, with a warning, rather than counted twice or in another trial.
TEST(AoiTables, FixationGoingBackIntoAWrittenTrialIsLeftOut) {
  obtest::ScratchDir scratch("aoi_test");
  const fs::path& dir = scratch.path();
  writeBytes(dir / "evd.txt", header(14, "event") +
                                  "1000\tShowSlide\t1\t0\t0\tSlide\timg1.jpg\n"
                                  "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n"
                                  "4000\tShowSlide\t3\t0\t0\tSlide\timg2.jpg\n"
                                  "6000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n");
  // Fixation 3 at 1500 ms falls back into trial 1 after fixation 2 at 4100 ms has already moved
  // the run on to trial 2.
  writeBytes(dir / "fxd.txt", header(21, "fixation") +
                                  "1\t1100\t200\t50\t50\n"
                                  "2\t4100\t300\t50\t50\n"
                                  "3\t1500\t100\t50\t50\n"
                                  "4\t4500\t100\t50\t50\n");
  writeBytes(dir / "areas.tsv", kHead + "*\ta\trect\t0\t0\t100\t100\t\n");
  const obtest::RunResult r =
      obtest::runBinary(OBPARSER_BINARY, dir, {"--aoi", "areas.tsv", "evd.txt", "fxd.txt", "skb", "10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("fixation 3 of the fixation export (onset 1500) falls in test image 1, after fixations of a "
                       "later one: the AOI tables leave such fixations out"),
            std::string::npos)
      << r.err;
  const Table aoi = readTable(dir / "AOI__Rec01__S01.tsv");
  // One row per trial for the single area a: trial 1 first, then trial 2.
  ASSERT_EQ(aoi.size(), 2u);
  // Trial 1 counts only fixation 1 (200 ms); the late fixation 3 adds neither a count nor time.
  EXPECT_EQ(aoi[0].at("n_fix"), "1");
  EXPECT_EQ(aoi[0].at("dwell_ms"), "200");
  // Fixations 2 and 4 both lie in a with nothing between them, so trial 2 has two fixations but
  // one visit.
  EXPECT_EQ(aoi[1].at("n_fix"), "2");
  EXPECT_EQ(aoi[1].at("n_visits"), "1");
}

// --- A manifest's aoi column -------------------------------------------------

// Each recording takes its row's area file (relative to the manifest's
// folder), else --aoi's; a faulty one stops the study before it writes.
TEST(StudyManifest, AoiColumnGivesEachRecordingItsAreas) {
  obtest::ScratchDir scratch("aoi_test");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "m");
  // Only the first Rec01 is replaced, which is the header's Recording line, so each copy belongs
  // to its own recording.
  const auto renamed = [](std::string text, const std::string& recording) {
    text.replace(text.find("Rec01"), 5, recording);
    return text;
  };
  for (const std::string rec : {"Rec01", "Rec02", "Rec03"}) {
    writeBytes(dir / "m" / (rec + "EVD.txt"), renamed(kEvd, rec));
    writeBytes(dir / "m" / (rec + "FXD.txt"), renamed(kFxd, rec));
  }
  // near holds the one fixation at (50, 50) and far does not. The AOI table still gives each
  // recording one row for its single area either way.
  writeBytes(dir / "m" / "near.tsv", kHead + "*\tnear\trect\t0\t0\t100\t100\t\n");
  writeBytes(dir / "default.tsv", kHead + "*\tfar\trect\t500\t500\t100\t100\t\n");
  writeBytes(dir / "m" / "bad.tsv", kHead + "*\tx\tcircle\t0\t0\t1\t1\t\n");
  const std::string head = "evd\tfxd\taoi\n";
  // Names in the aoi column are taken relative to m, the manifest's folder. The empty cell for
  // Rec02 falls back to --aoi's default.tsv.
  writeBytes(dir / "m" / "manifest.tsv", head + "Rec01EVD.txt\tRec01FXD.txt\tnear.tsv\n"
                                                "Rec02EVD.txt\tRec02FXD.txt\t\n"
                                                "Rec03EVD.txt\tRec03FXD.txt\tnear.tsv\n");
  const obtest::RunResult r = obtest::runBinary(
      OBPARSER_BINARY, dir, {"study", "--quiet", "--aoi", "default.tsv", "--out", "out", "m/manifest.tsv", "skb", "10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const struct {
    const char* recording;
    const char* area;
    const char* file;
  } cases[] = {{"Rec01", "near", "near.tsv"}, {"Rec02", "far", "default.tsv"}, {"Rec03", "near", "near.tsv"}};
  for (const auto& c : cases) {
    const Table aoi = readTable(dir / "out" / ("AOI__" + std::string(c.recording) + "__S01.tsv"));
    ASSERT_EQ(aoi.size(), 1u) << c.recording;
    EXPECT_EQ(aoi[0].at("aoi"), c.area) << c.recording;
    const std::string sidecar = readBytes(dir / "out" / ("AOI__" + std::string(c.recording) + "__S01.json"));
    EXPECT_NE(sidecar.find("\"AOIFile\": \"" + std::string(c.file) + "\""), std::string::npos) << c.recording;
  }
  // The study's pooled table holds the one area row from each of the three recordings.
  EXPECT_EQ(readTable(dir / "out" / "aoi.tsv").size(), 3u);
  EXPECT_NE(readBytes(dir / "out" / "aoi.json").find("as the manifest's aoi column gives it"), std::string::npos);

  // A faulty or missing file, or a row without one and no --aoi: the study stops before it writes.
  const struct {
    const char* name;
    std::string rows;
    std::vector<std::string> options;
    // A fault in an area file exits with 1, while a recording with no area file at all exits with
    // 2.
    int status;
    const char* message;
  } faults[] = {
      {"Faulty", "Rec01EVD.txt\tRec01FXD.txt\tnear.tsv\nRec02EVD.txt\tRec02FXD.txt\tbad.tsv\n", {}, 1,
       "bad.tsv' at line 2: column 3 (shape): the shape 'circle' is none of rect, ellipse and polygon"},
      {"Missing", "Rec01EVD.txt\tRec01FXD.txt\tabsent.tsv\n", {"--aoi", "default.tsv"}, 1,
       "absent.tsv': it cannot be read (No such file or directory)"},
      {"NoFile", "Rec01EVD.txt\tRec01FXD.txt\tnear.tsv\nRec02EVD.txt\tRec02FXD.txt\tn/a\n", {}, 2,
       "Rec02EVD.txt' has no AOI file: the manifest's aoi column or --aoi gives one"},
  };
  for (const auto& f : faults) {
    writeBytes(dir / "m" / "manifest.tsv", head + f.rows);
    std::vector<std::string> args{"study", "--quiet"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.insert(args.end(), {"--out", "fault", "m/manifest.tsv", "skb", "10"});
    const obtest::RunResult bad = obtest::runBinary(OBPARSER_BINARY, dir, args);
    EXPECT_EQ(bad.status, f.status) << f.name << bad.err;
    EXPECT_NE(bad.err.find(f.message), std::string::npos) << f.name << ": " << bad.err;
    // The output folder must not exist afterwards, so the checks ran before anything was created.
    EXPECT_FALSE(fs::exists(dir / "fault")) << f.name << ": the study wrote";
  }
}


// The report outlines the areas on the scanpaths and heatmaps, each shape as
// drawn from the file and its name escaped; without areas, no outline.
TEST(Report, OutlinesTheAreasWithTheirNamesEscaped) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"WithAreas",
       {"--aoi", "areas.tsv"},
       {"<rect x=\"0.0\" y=\"0.0\" width=\"100.0\" height=\"200.0\"><title>area &lt;b&gt;&amp;&quot;x&quot;</title></rect>",
        "<ellipse cx=\"50.0\" cy=\"15.0\" rx=\"10.0\" ry=\"5.0\"><title>area oval</title></ellipse>",
        "<polygon points=\"60.0,0.0 80.0,0.0 60.0,20.0\"><title>area tri</title></polygon>"},
       {"<b>&"}},
      {"WithoutAreas", {}, {}, {"stroke-dasharray=\"6 3\"", "<title>area "}},
  };
  for (const auto& c : cases) {
    obtest::ScratchDir scratch("aoi_test");
    const fs::path& dir = scratch.path();
    writeBytes(dir / "evd.txt", kEvd);
    writeBytes(dir / "fxd.txt", kFxd);
    writeBytes(dir / "areas.tsv", kHead + "*\t<b>&\"x\"\trect\t0\t0\t100\t200\t\n"
                                          "img1.jpg\toval\tellipse\t40\t10\t20\t10\t\n"
                                          "img1.jpg\ttri\tpolygon\t\t\t\t\t60 0 80 0 60 20\n");
    // The screen size is given so that the scanpaths and heatmaps, where the outlines are drawn,
    // are produced.
    std::vector<std::string> args{"--report", "--screen", "1280x1024"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"evd.txt", "fxd.txt", "skb", "10"});
    const obtest::RunResult r = obtest::runBinary(OBPARSER_BINARY, dir, args);
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    const std::string page = readBytes(dir / "REPORT__Rec01__S01.html");
    // The ellipse is drawn from its box (40, 10, 20, 10) as centre (50, 15) with radii 10 and 5.
    // The raw name <b>& must appear only in escaped form.
    for (const std::string& text : c.present) EXPECT_NE(page.find(text), std::string::npos) << c.name << ": " << text;
    for (const std::string& text : c.absent) EXPECT_EQ(page.find(text), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
