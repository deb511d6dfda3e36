// The report's drawings at the densities a researcher meets: every mark of a
// scanpath inside its area and its numbers apart, however the fixations
// crowd the edges; a box plot of many recordings with one row each and the
// recordings without presses said; the study page's heatmap captions and
// colour scale. (CI renders the pages in Chromium and checks the same with
// the browser's own boxes.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "report/report.h"
#include "report/svg.h"

namespace ob::report {
namespace {

struct Circle {
  double x, y, r;
};

std::vector<Circle> circles(const std::string& svg) {
  std::vector<Circle> out;
  const std::regex re("<circle cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\" r=\"([-0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
  }
  return out;
}

struct Label {
  double x, y;
  std::string text;
};

std::vector<Label> labels(const std::string& svg) {
  std::vector<Label> out;
  const std::regex re("<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>(?:<title>[^<]*</title>)?([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
  }
  return out;
}

// Every coordinate pair of the off-screen arrows' paths.
std::vector<std::pair<double, double>> arrowCorners(const std::string& svg) {
  std::vector<std::pair<double, double>> out;
  const std::regex path("<path class=\"off\" d=\"([^\"]*)\"");
  const std::regex pair("([-0-9.]+) ([-0-9.]+)");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator(); ++it) {
    const std::string d = (*it)[1];
    for (auto p = std::sregex_iterator(d.begin(), d.end(), pair); p != std::sregex_iterator(); ++p) {
      out.emplace_back(std::stod((*p)[1]), std::stod((*p)[2]));
    }
  }
  return out;
}

// Forty fixations, most of them long and crowded into the corners and
// along the edges, some off the area: the scanpath a restless observer
// leaves on a 1280 x 1024 screen.
std::vector<PathPoint> crowdedPath() {
  std::vector<PathPoint> p;
  const std::pair<int, int> spots[] = {{0, 0}, {1279, 0}, {0, 1023}, {1279, 1023}, {640, 0}, {0, 512}, {1279, 512}, {640, 1023}};
  for (int i = 0; i < 32; ++i) {
    const auto [x, y] = spots[i % 8];
    p.push_back({x + (x == 0 ? i : -i), y + (y == 0 ? i / 2 : -i / 2), 300 + 40 * i});
  }
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-50, 0}, {0, -40}, {1300, 1023}, {1279, 1100}, {-5, -5}, {640, 1024}, {1280, 500}, {700, 500}}) {
    p.push_back({x, y, 250});
  }
  return p;
}

TEST(Scanpath, EveryMarkStaysInsideItsAreaAndNoNumberCoversAnother) {
  constexpr int w = 1280, h = 1024;
  const std::vector<PathPoint> points = crowdedPath();
  const std::string svg = scanpathSvg(points, w, h, "scanpath");
  const auto cs = circles(svg);
  ASSERT_EQ(cs.size(), 33u);  // the off-area fixations are arrows
  for (const Circle& c : cs) {
    EXPECT_GE(c.r, 2.0);
    EXPECT_TRUE(c.x - c.r >= 0 && c.x + c.r <= w && c.y - c.r >= 0 && c.y + c.r <= h)
        << "circle at (" << c.x << ", " << c.y << ") r " << c.r << " crosses the edge";
  }
  const auto corners = arrowCorners(svg);
  ASSERT_EQ(corners.size(), 7u * 3);
  for (const auto& [x, y] : corners) EXPECT_TRUE(x >= 0 && x <= w && y >= 0 && y <= h) << "arrow corner (" << x << ", " << y << ")";

  // The numbers, as boxes of a glyph width of 0.6 em and a height of 1.1 em
  // around their baseline, are inside and pairwise apart; a few may be left out.
  const double font = w / 27.0;
  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  for (const Label& l : labels(svg)) {
    const double half = 0.3 * font * static_cast<double>(l.text.size());
    boxes.push_back({l.x - half, l.y - 0.9 * font, l.x + half, l.y + 0.2 * font});
  }
  EXPECT_GE(boxes.size(), 16u) << "at least two numbers at each crowded spot";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    EXPECT_TRUE(a.x0 >= 0 && a.x1 <= w && a.y0 >= 0 && a.y1 <= h) << "number " << i << " crosses the edge";
    for (std::size_t j = 0; j < i; ++j) {
      const Box& b = boxes[j];
      EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) << "numbers " << j << " and " << i << " overlap";
    }
  }
  // Forty fixations: the joining path is drawn thinner and fainter than a short one's.
  EXPECT_NE(svg.find("<path class=\"sl\" style=\"stroke-width:0.75;stroke-opacity:0.25\""), std::string::npos);
  const std::string few = scanpathSvg({{100, 100, 200}, {600, 500, 300}}, w, h, "scanpath");
  EXPECT_NE(few.find("<path class=\"sl\" d=\""), std::string::npos);
}

// Two fixations a few pixels apart (trial 2 of the bundled example): their
// numbers do not sit on one another.
TEST(Scanpath, CloseFixationsKeepTheirNumbersApart) {
  const std::string svg = scanpathSvg({{400, 300, 250}, {404, 302, 250}}, 1280, 1024, "scanpath");
  const auto ls = labels(svg);
  ASSERT_EQ(ls.size(), 2u);
  const double font = 1280 / 27.0;
  EXPECT_TRUE(std::abs(ls[0].x - ls[1].x) >= 0.6 * font || std::abs(ls[0].y - ls[1].y) >= 1.1 * font)
      << "(" << ls[0].x << ", " << ls[0].y << ") and (" << ls[1].x << ", " << ls[1].y << ")";
}

Quantiles q(double min, double median, double max) { return {5, min, (min + median) / 2, median, (median + max) / 2, max, median}; }

TEST(BoxPlot, ManyRecordingsGetARowEachAndNoPressesIsSaid) {
  std::vector<Box> boxes;
  for (int i = 1; i <= 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "rec%02d / P%02d", i, i);
    boxes.push_back({name, i == 7 ? Quantiles{} : q(400 + i, 900 + 10 * i, 2000 + 30 * i)});
  }
  const std::string svg = boxPlotSvg("Response times", "ms", boxes, 3000.0, "late limit");
  std::vector<double> rows;
  std::size_t zeros = 0;
  double markerY = 0;
  for (const Label& l : labels(svg)) {
    if (l.text.rfind("rec", 0) == 0) rows.push_back(l.y);
    if (l.text == "0") ++zeros;
    if (l.text == "late limit") markerY = l.y;
  }
  ASSERT_EQ(rows.size(), 40u) << "every recording is named";
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i] - rows[i - 1], 14.0) << "labels " << i << " and " << i + 1;
  EXPECT_EQ(zeros, 1u) << "one value axis, one 0";
  EXPECT_LT(markerY + 3, rows.front() - 12) << "the marker's label sits above the first row";
  std::size_t noPresses = 0;
  for (auto at = svg.find(">no presses<"); at != std::string::npos; at = svg.find(">no presses<", at + 1)) ++noPresses;
  EXPECT_EQ(noPresses, 1u);
}

TEST(StudyPage, HeatmapCaptionsCountRecordingsInTheRightNumberAndShowTheScale) {
  RecordingInfo info;
  info.version = "2.0.0";
  info.recording = "rec01";
  info.subject = "P01";
  info.keys = "skb";
  info.viewTime = 10;
  info.screen = Screen{1280, 1024};
  RecordingReport r(info);
  tables::TrialRow t;
  t.trial = 1;
  t.image = "face01.jpg";
  t.onsetMs = 0;
  t.shownMs = 1000;
  r.addTrial(t);
  tables::FixationRow f;
  f.x = 600;
  f.y = 500;
  f.durationMs = 300;
  f.trial = 1;
  f.phase = tables::Phase::image;
  r.addFixation(f);
  StudyReport study({"2.0.0", {"OBparser", "study", "--report"}, "skb", 10, {}, {}});
  study.add(r.summary());
  const std::string page = study.render();
  EXPECT_NE(page.find("<code>face01.jpg</code> · 1 recording</figcaption>"), std::string::npos);
  EXPECT_NE(page.find("aria-label=\"colour scale of the heatmaps\""), std::string::npos);
  EXPECT_NE(page.find(">no presses<"), std::string::npos) << "a recording without presses is said in the box plot";
}

}  // namespace
}  // namespace ob::report
