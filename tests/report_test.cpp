// The HTML report: its numbers against the console's and the rows', its
// structure (self-contained, deterministic, capped), the streaming of rows
// in either order, the stimuli, and the study page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "report/raster.h"
#include "report/report.h"
#include "report/stats.h"

namespace ob::report {
namespace {

namespace fs = std::filesystem;
using tables::FixationRow;
using tables::Phase;
using tables::TrialRow;

// The bundled example (recording rec01, subject P01, keys skb, 10 s) as
// its rows: four test images answered s, b (late), x (not a key) and k.
std::vector<TrialRow> exampleTrials() {
  // Builds one TrialRow from its arguments, with nKeys fixed at 1 so each example trial has
  // exactly one press; value and qc are passed as they stand, for example -1 with kUnknownKey for
  // the 'x' press.
  auto trial = [](std::int64_t n, const char* image, std::int64_t onset, std::int64_t shown, char key, int value,
                  std::int64_t rt, bool late, std::int64_t nFix, std::int64_t dwell, std::uint32_t qc) {
    TrialRow r;
    r.trial = n;
    r.image = image;
    r.onsetMs = onset;
    r.shownMs = shown;
    r.nKeys = 1;
    r.key = key;
    r.value = value;
    r.rtMs = rt;
    r.late = late;
    r.nFix = nFix;
    r.dwellMs = dwell;
    r.qc = qc;
    return r;
  };
  // First presses at 2500, 12000, 1500 and 4000 ms. Sorted, these are the 1500, 2500, 4000 and
  // 12000 that the key table's "all" row summarises. Only trial 2 is late and only trial 3 has an
  // unknown key, which the flag counts of 1 each rely on.
  return {trial(1, "face01.jpg", 1000, 3000, 's', 0, 2500, false, 4, 1250, 0),
          trial(2, "face02.jpg", 5000, 12500, 'b', 12, 12000, true, 4, 1800, tables::kLate),
          trial(3, "face03.jpg", 18500, 2500, 'x', -1, 1500, false, 3, 1450, tables::kUnknownKey),
          trial(4, "face04.jpg", 22000, 5000, 'k', 1, 4000, false, 3, 2300, 0)};
}

// Turns the table below into 17 FixationRows numbered in table order. A trial of 0 in the table
// means the row gets no trial at all.
std::vector<FixationRow> exampleFixations() {
  // t is the onset and d the duration in ms, x and y the position, trial 0 for none, and phase the
  // part of the trial the fixation falls in.
  struct F { std::int32_t t, d, x, y; int trial; Phase phase; };
  // Image-phase fixations per trial are 4, 4, 3 and 3, matching the trials' nFix. The largest x is
  // 1000 and the largest y is 800, and the page's guessed plotting area is derived from these.
  const F fs[] = {{800, 150, 640, 512, 0, Phase::before},    {1100, 420, 512, 400, 1, Phase::image},
                  {1900, 380, 700, 420, 1, Phase::image},    {3400, 250, 690, 610, 1, Phase::image},
                  {3700, 200, 640, 512, 1, Phase::image},    {4200, 300, 641, 511, 1, Phase::cross},
                  {5200, 500, 300, 300, 2, Phase::image},    {9000, 900, 320, 310, 2, Phase::image},
                  {16800, 180, 900, 700, 2, Phase::image},   {17300, 220, 639, 513, 2, Phase::image},
                  {18600, 700, 400, 380, 3, Phase::image},   {19500, 450, 800, 600, 3, Phase::image},
                  {20500, 300, 640, 512, 3, Phase::image},   {22300, 1200, 200, 150, 4, Phase::image},
                  {25000, 800, 1000, 800, 4, Phase::image},  {26500, 300, 640, 510, 4, Phase::image},
                  {27000, 250, 640, 512, 4, Phase::cross}};
  std::vector<FixationRow> rows;
  for (const F& f : fs) {
    FixationRow r;
    // Numbers run from 1 upward in push order, so fixNo 17 is the last row.
    r.fixNo = static_cast<std::int64_t>(rows.size()) + 1;
    r.onsetMs = f.t;
    r.durationMs = f.d;
    r.x = f.x;
    r.y = f.y;
    // trial stays unset for the before-phase fixation, so the interleaved feed and the report both
    // see it as belonging to no trial.
    if (f.trial > 0) r.trial = f.trial;
    r.phase = f.phase;
    rows.push_back(r);
  }
  return rows;
}

// The recording rec01 and subject P01 make up the report file name that the study tests link to.
// viewTime 10 appears on the page as "late limit 10 s".
RecordingInfo exampleInfo() {
  RecordingInfo i;
  i.version = "2.0.0";
  i.commandLine = {"OBparser", "--report", "examples/exampleEVD.txt", "examples/exampleFXD.txt", "skb", "10"};
  i.inputs = {{"examples/exampleEVD.txt", 700}, {"examples/exampleFXD.txt", 600}};
  i.recording = "rec01";
  i.subject = "P01";
  i.keys = "skb";
  i.viewTime = 10;
  return i;
}

// Four stimuli, four responses and an average kept as ready-made text. Per key, in s, k, b order,
// come the presses and the overtimed ones. The console block is expected to print exactly this
// order.
ConsoleStats exampleConsole() { return {4, 4, "2500.0", {{'s', 1, 0}, {'k', 1, 0}, {'b', 1, 1}}}; }

// The three orders in which a producer may hand over trial rows relative to the fixation rows.
enum class Order { trialsFirst, trialsAfterTheirFixations, trialsLast };

// Feeds the example in one of the orders a producer may use.
void feed(RecordingReport& r, Order order) {
  const auto trials = exampleTrials();
  const auto fixations = exampleFixations();
  // trialsFirst: every trial row goes in before any fixation.
  if (order == Order::trialsFirst) {
    for (const auto& t : trials) r.addTrial(t);
  }
  // next is both the count of trials already fed and the index of the next one in trials.
  std::int64_t next = 0;  // trials fed so far, for the interleaved order
  for (const auto& f : fixations) {
    // A trial is fed just before the first fixation of a later trial, so each trial comes after
    // all of its own fixations. Trial 1, for example, goes in when the fixation of trial 2 at 5200
    // ms arrives, after its cross fixation at 4200. Fixations with no trial never trigger this.
    if (order == Order::trialsAfterTheirFixations && f.trial && *f.trial > next + 1) r.addTrial(trials[next++]);
    r.addFixation(f);
  }
  // Feeds whatever is left: all four trials for trialsLast (next is still 0), only trial 4 for the
  // interleaved order.
  if (order != Order::trialsFirst) {
    for (auto i = static_cast<std::size_t>(next); i < trials.size(); ++i) r.addTrial(trials[i]);
  }
  // The console stats are set after all rows in every order, so the pages can only differ through
  // the row order.
  r.setConsole(exampleConsole());
}

// Renders the example with default Limits; every argument can be overridden by the tests that vary
// order, info or caps.
std::string examplePage(Order order = Order::trialsAfterTheirFixations, RecordingInfo info = exampleInfo(), Limits limits = {}) {
  RecordingReport r(std::move(info), limits);
  feed(r, order);
  return r.render();
}

// The text of the element with id `id` (first level only).
std::string byId(const std::string& page, const std::string& id) {
  // Matches id="…", the rest of that opening tag, then captures the text up to the next '<', so
  // only text before any child element counts. The id is spliced into the pattern unescaped; the
  // ids used here hold only letters, hyphens and underscores.
  const std::regex re("id=\"" + id + "\"[^>]*>([^<]*)<");
  std::smatch m;
  // A miss yields "(missing id)" rather than an empty string, so a failing EXPECT_EQ shows which
  // element was absent.
  return std::regex_search(page, m, re) ? m[1].str() : "(missing " + id + ")";
}

std::size_t occurrences(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  // Restarting one character after each hit also counts overlapping matches: "aa" occurs twice in
  // "aaa".
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// With REPORT_TEST_DUMP=DIR the example's page is also written there, to
// be looked at in a browser.
void dump(const std::string& name, const std::string& page) {
  // Writes only when the variable is set. The temporary stream is flushed and closed at the end of
  // the statement, and binary mode keeps the page's bytes unchanged.
  if (const char* dir = std::getenv("REPORT_TEST_DUMP")) std::ofstream(fs::path(dir) / name, std::ios::binary) << page;
}

// The example's figures checked three ways: the console text verbatim, the counters by element id,
// and the per-key table rows.
TEST(ReportPage, ExampleNumbersEqualTheConsolesAndTheRows) {
  const std::string page = examplePage();
  // Before any check, so the page can be inspected even when a check fails.
  dump("example.html", page);
  // The console's statistics, character for character as the README shows them.
  EXPECT_NE(page.find("<pre id=\"console\">Experiment statistics:\n"
                      "  - Number of shown visual stimuli: 4\n"
                      "  - Number of keyboard responses  : 4\n"
                      "  - Average observation time      : 2500.0\n"
                      "  - Keys statistics: \n"
                      "       s -\t 1\t ( 0 overtimed)\n"
                      "       k -\t 1\t ( 0 overtimed)\n"
                      "       b -\t 1\t ( 1 overtimed)\n</pre>"),
            std::string::npos);
  // 4 trials and 17 fixations, as fed by exampleTrials and exampleFixations.
  EXPECT_EQ(byId(page, "trials"), "4");
  EXPECT_EQ(byId(page, "fixations"), "17");
  EXPECT_EQ(byId(page, "late"), "1");
  // Zero because every example trial has one key press.
  EXPECT_EQ(byId(page, "no-response"), "0");
  EXPECT_EQ(byId(page, "flag-late"), "1");
  EXPECT_EQ(byId(page, "flag-unknown_key"), "1");
  // Zero because no example trial's qc includes kNoFixation.
  EXPECT_EQ(byId(page, "flag-no_fixation"), "0");
  // Per key: console presses and late ones, first-press trials, median.
  EXPECT_NE(page.find("<tr><td><code>b</code></td><td class=\"n\">1</td><td class=\"n\">1</td><td class=\"n\">1</td>"
                      "<td class=\"n\">1</td><td class=\"n\">12000.0</td>"),
            std::string::npos);
  // Trial 3's 'x' has no console columns, since the console knows only s, k and b. The column
  // after the trial count holds late trials: 0 here, 1 for b and for "all". In the "all" row, the
  // median is (2500+4000)/2 = 3250 and the quartiles are 2250 and 6000. The last cell, 5000.0, is
  // the mean, 20000/4.
  EXPECT_NE(page.find("<tr><td>not a response key</td><td></td><td></td><td class=\"n\">1</td><td class=\"n\">0</td>"
                      "<td class=\"n\">1500.0</td>"),
            std::string::npos);
  // All four first presses: 1500, 2500, 4000, 12000 ms.
  EXPECT_NE(page.find("<tr><td>all</td><td></td><td></td><td class=\"n\">4</td><td class=\"n\">1</td><td class=\"n\">3250.0</td>"
                      "<td class=\"n\">2250.0 – 6000.0</td><td class=\"n\">5000.0</td></tr>"),
            std::string::npos);
  // The flags name their trials.
  EXPECT_NE(page.find("id=\"flag-late\">1</td><td>2</td>"), std::string::npos);
  // The cell after each flag's count lists its trials: 2 for late, 3 for the unknown key.
  EXPECT_NE(page.find("id=\"flag-unknown_key\">1</td><td>3</td>"), std::string::npos);
}

// Self-contained means nothing is fetched when the page opens; deterministic means two renders are
// byte-equal.
TEST(ReportPage, IsSelfContainedAndDeterministic) {
  const std::string page = examplePage();
  // rfind anchored at position 0 is a starts-with check.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
  // Any script, remote link or stylesheet import would make the page depend on more than the file
  // itself.
  for (const char* banned : {"<script", "src=\"http", "href=\"http", "url(http", "url(\"http", "@import"}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
  // A second, independent render must give the same bytes, so nothing on the page may depend on
  // time or on address order.
  EXPECT_EQ(page, examplePage());
  // Three histograms, a scanpath per trial, a heatmap per image name.
  EXPECT_EQ(occurrences(page, "aria-label=\"scanpath of trial"), 4u);
  EXPECT_EQ(occurrences(page, "aria-label=\"heatmap of"), 4u);
  EXPECT_EQ(occurrences(page, "data:image/png;base64,"), 5u);  // and the colour scale
  EXPECT_EQ(occurrences(page, "aria-label=\"colour scale of the heatmaps\""), 1u);
  EXPECT_NE(page.find("Response times (first press per trial), stacked by key"), std::string::npos);
  // The 10 comes from the info's viewTime.
  EXPECT_NE(page.find("late limit 10 s"), std::string::npos);
  // No --screen: the area comes from the fixations (largest x 1000, y 800).
  EXPECT_NE(page.find("1008 × 816 px (no --screen given"), std::string::npos);
}

// The interleaved order is the reference; feeding trials before or after all fixations must give
// the identical page.
TEST(ReportPage, RowsInAnyOrderGiveTheSamePage) {
  const std::string reference = examplePage(Order::trialsAfterTheirFixations);
  EXPECT_EQ(examplePage(Order::trialsFirst), reference);
  EXPECT_EQ(examplePage(Order::trialsLast), reference);
}

TEST(ReportPage, ScanpathsShowFlaggedTrialsFirstAndSayWhenCapped) {
  const std::string all = examplePage();
  // Collects the trial numbers of the scanpaths in the order they appear on the page.
  std::vector<std::string> order;
  const std::regex re("aria-label=\"scanpath of trial (\\d+)\"");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), re); it != std::sregex_iterator(); ++it) order.push_back((*it)[1]);
  // Trials 2 (late) and 3 (unknown key) are flagged and come first; the unflagged 1 and 4 follow
  // in trial order.
  EXPECT_EQ(order, (std::vector<std::string>{"2", "3", "1", "4"}));
  EXPECT_EQ(byId(all, "scanpath-note"), "4 of 4 trials drawn, flagged trials first. Circle area is proportional to the fixation's "
                                        "duration (circles at the edge shrink to stay inside); fixations are numbered in order "
                                        "and joined, the path fainter the more fixations there are; a number that would cover "
                                        "another is left out (each circle's tooltip gives it); red arrows on the edge mark "
                                        "fixations off the plotting area.");
  // With a cap of 2, only the two flagged trials can be drawn, and the note must say the cap
  // applied.
  Limits two;
  two.scanpaths = 2;
  const std::string capped = examplePage(Order::trialsLast, exampleInfo(), two);
  EXPECT_EQ(occurrences(capped, "aria-label=\"scanpath of trial"), 2u);
  EXPECT_NE(capped.find("aria-label=\"scanpath of trial 2\""), std::string::npos);
  EXPECT_NE(capped.find("aria-label=\"scanpath of trial 3\""), std::string::npos);
  EXPECT_NE(capped.find("2 of 4 trials drawn, flagged trials first (capped at 2)"), std::string::npos);
}

TEST(ReportPage, OffscreenFixationsAreMarkedAtTheEdge) {
  RecordingInfo info = exampleInfo();
  // An explicit screen, so the plotting area is 1280 × 1024 and is not guessed from the fixations.
  info.screen = Screen{1280, 1024};
  RecordingReport r(info);
  TrialRow t = exampleTrials()[0];
  // The offscreen flag is set on the row by hand, so what this test exercises is the drawing of
  // the markers.
  t.qc = tables::kOffscreen;
  // (-30, 500) lies left of the screen and (1400, 2000) lies beyond it on both axes, while (600,
  // 500) is inside. That gives the two edge markers expected below.
  for (auto [x, y] : {std::pair{-30, 500}, {600, 500}, {1400, 2000}}) {
    FixationRow f;
    f.x = x;
    f.y = y;
    f.durationMs = 200;
    f.trial = 1;
    f.phase = Phase::image;
    r.addFixation(f);
  }
  // The trial row comes after its fixations, one of the orders the report accepts.
  r.addTrial(t);
  const std::string page = r.render();
  EXPECT_EQ(occurrences(page, "<path class=\"off\""), 2u);
  EXPECT_NE(page.find("1280 × 1024 px (given with --screen)"), std::string::npos);
  EXPECT_NE(page.find("2 off the plotting area"), std::string::npos);
  // The page gives the off fixation's coordinates in its text.
  EXPECT_NE(page.find("-30, 500), off the screen"), std::string::npos);
}

// Stimuli: a PNG and a JPEG found (the latter only by its last name part),
// one missing, one not a picture.
TEST(ReportPage, StimuliAreEmbeddedScaledOrSaidMissing) {
  // The process id keeps concurrent runs of this test from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("report_stimuli_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Rgba big;
  big.width = 1280;
  big.height = 1024;
  big.pixels.assign(static_cast<std::size_t>(big.width) * big.height * 4, 0);
  // Alpha (every fourth byte) is opaque. Each colour byte is its column divided by 5, so a
  // horizontal gradient runs from 0 to 255 (1279/5 = 255) and never overflows a byte.
  for (std::size_t i = 0; i < big.pixels.size(); ++i) big.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i / 4 % 1280) / 5);
  // PNG bytes under a .jpg name, so the report must tell the format from the content.
  std::ofstream(dir / "face01.jpg", std::ios::binary) << encodePng(big);  // a PNG whatever its name says
  // JPEG quality 90.
  std::ofstream(dir / "face02.jpg", std::ios::binary) << encodeJpeg(big, 90);
  // face03.jpg gets no file at all; face04.jpg exists but holds text, so the two "No stimulus"
  // reasons differ.
  std::ofstream(dir / "face04.jpg", std::ios::binary) << "not a picture";
  RecordingInfo info = exampleInfo();
  info.stimuliDir = dir.string();
  RecordingReport r(info);
  feed(r, Order::trialsLast);
  const std::string page = r.render();
  // Removed right after rendering and before any check, so the directory goes even if checks fail.
  fs::remove_all(dir);
  // Each found stimulus is embedded once, as a CSS background data URI with its own MIME type.
  EXPECT_EQ(occurrences(page, "{background-image:url(\"data:image/png;base64,"), 1u);
  EXPECT_EQ(occurrences(page, "{background-image:url(\"data:image/jpeg;base64,"), 1u);
  EXPECT_NE(page.find("No stimulus for <code>face03.jpg</code> (not found)"), std::string::npos);
  EXPECT_NE(page.find("No stimulus for <code>face04.jpg</code> (neither PNG nor JPEG)"), std::string::npos);
  // Scaled down: the embedded pictures are far smaller than the 5 MB of pixels.
  EXPECT_LT(page.size(), 300000u);
}

// 2000 trials of 28 fixations each, 56000 rows in all, to check that the page's size and drawing
// counts stay bounded.
TEST(ReportPage, ALongRecordingStaysLightAndCapped) {
  RecordingInfo info = exampleInfo();
  info.screen = Screen{1920, 1080};
  RecordingReport r(info);
  std::int64_t fixNo = 0;
  for (std::int64_t t = 1; t <= 2000; ++t) {
    for (int k = 0; k < 28; ++k) {
      FixationRow f;
      f.fixNo = ++fixNo;
      // Durations fall between 100 and 499 ms.
      f.durationMs = 100 + static_cast<std::int32_t>((t * 7 + k * 13) % 400);
      // The modulo keeps every fixation inside the 1920 × 1080 screen.
      f.x = static_cast<std::int32_t>((t * 37 + k * 101) % 1920);
      f.y = static_cast<std::int32_t>((t * 53 + k * 67) % 1080);
      f.trial = t;
      f.phase = Phase::image;
      r.addFixation(f);
    }
    TrialRow row;
    row.trial = t;
    // 300 distinct image names, each shown about seven times, so heatmaps are capped by name as
    // well.
    row.image = "stimuli/scene_" + std::to_string(t % 300) + ".jpg";
    row.shownMs = 3000;
    // The key cycles with t % 3: trial 1 gets 'k', trial 2 'b', trial 3 's'.
    row.key = "skb"[t % 3];
    // Response times run from 300 to 3299 ms.
    row.rtMs = 300 + (t * 17) % 3000;
    row.nFix = 28;
    // Every tenth trial is late: 200 flagged trials.
    row.qc = t % 10 == 0 ? std::uint32_t{tables::kLate} : 0u;
    r.addTrial(row);
  }
  const std::string page = r.render();
  // Under 5 MiB despite 56000 fixations.
  EXPECT_LT(page.size(), std::size_t{5} << 20);
  EXPECT_EQ(occurrences(page, "aria-label=\"scanpath of trial"), 24u);
  EXPECT_EQ(occurrences(page, "aria-label=\"heatmap of"), 24u);
  EXPECT_NE(page.find("24 of 2000 trials drawn, flagged trials first (capped at 24)"), std::string::npos);
  EXPECT_NE(page.find("Only the first 24 image names shown are drawn (ordered by name)"), std::string::npos);
  // 200 flagged trials: the 24 drawn are all flagged ones (every tenth).
  EXPECT_NE(page.find("aria-label=\"scanpath of trial 240\""), std::string::npos);
  // The closing quote in the pattern keeps trials 10, 100 and the like from matching.
  EXPECT_EQ(page.find("aria-label=\"scanpath of trial 1\""), std::string::npos);
}

TEST(ReportName, IsRecordingThenSubject) { EXPECT_EQ(reportName("rec01", "P01"), "REPORT__rec01__P01.html"); }

// Quantiles come from linear interpolation at position (n−1)·p. For {1500, 2500, 4000, 12000}: q1
// at 0.75 gives 1500+0.75·1000 = 2250, the median at 1.5 gives 3250, and q3 at 2.25 gives
// 4000+0.25·8000 = 6000.
TEST(ValueCounts, QuantilesInterpolateLikeTheStatisticsPackages) {
  struct Case {
    std::vector<std::int64_t> values;
    double q1, median, q3;
  };
  const Case cases[] = {
      {{5}, 5, 5, 5},
      {{1, 2}, 1.25, 1.5, 1.75},
      {{1500, 2500, 4000, 12000}, 2250, 3250, 6000},
      {{3, 3, 3, 10}, 3, 3, 4.75},
      {{-20, 0, 0, 7, 100}, 0, 0, 7},
  };
  for (const Case& c : cases) {
    ValueCounts v;
    for (auto x : c.values) v.add(x);
    const Quantiles q = v.summary();
    EXPECT_DOUBLE_EQ(q.q1, c.q1);
    EXPECT_DOUBLE_EQ(q.median, c.median);
    EXPECT_DOUBLE_EQ(q.q3, c.q3);
    EXPECT_EQ(q.n, static_cast<std::int64_t>(c.values.size()));
  }
}

// 1000 distinct values against a cap of 64 force buckets wider than 1. The count and the mean are
// still exact, while the median may be off by up to one step.
TEST(ValueCounts, CoarsensPastItsCapButKeepsCountsAndMean) {
  ValueCounts v(64);
  for (std::int64_t i = 0; i < 1000; ++i) v.add(i);
  EXPECT_EQ(v.count(), 1000);
  EXPECT_LE(v.counts().size(), 64u);
  EXPECT_GT(v.step(), 1);
  EXPECT_DOUBLE_EQ(v.summary().mean, 499.5);
  EXPECT_NEAR(v.summary().median, 499.5, static_cast<double>(v.step()));
}

// Long series are counted through an array of small values that is moved
// into the map when read: whatever the mix, reads in between and the moment
// the cap is passed, the counts must be those of plain counting.
TEST(ValueCounts, LongSeriesCountLikeAPlainTally) {
  // value maps the loop index to the value added, so the same series can be fed to ValueCounts and
  // to a plain map.
  struct Case {
    const char* name;
    std::size_t cap;
    std::int64_t n;
    std::int64_t (*value)(std::int64_t i);
  };
  const Case cases[] = {
      {"durations", 8192, 30000, [](std::int64_t i) { return 60 + (i * 7919) % 900; }},
      {"negative and beyond the array", 8192, 20000, [](std::int64_t i) { return (i % 3 == 0) ? -(i % 50) : (i % 3 == 1) ? 4090 + i % 20 : i % 4096; }},
      {"past the cap while counting small values", 500, 20000, [](std::int64_t i) { return (i * 37) % 3000; }},
      {"huge values", 8192, 5000, [](std::int64_t i) { return (i % 2 ? INT64_C(1) << 61 : 1) + i % 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueCounts v(c.cap);
    std::map<std::int64_t, std::int64_t> tally;
    // A long double sum, because 2500 values near 2^61 would overflow int64.
    long double sum = 0;
    for (std::int64_t i = 0; i < c.n; ++i) {
      v.add(c.value(i));
      ++tally[c.value(i)];
      sum += static_cast<long double>(c.value(i));
      // Reads in the middle of the series move the small-value array into the map; later adds must
      // still count correctly.
      if (i == c.n / 2) {  // a read halfway
        EXPECT_EQ(v.count(), i + 1);
        (void)v.summary();
      }
    }
    EXPECT_EQ(v.count(), c.n);
    EXPECT_DOUBLE_EQ(v.summary().mean, static_cast<double>(sum / c.n));
    // The plain tally, rounded down to the step the counts ended with.
    std::map<std::int64_t, std::int64_t> expected;
    // The step is taken as a power of two, and the shift is its number of trailing zero bits. With
    // step 1, the shift is 0 and the tally stays as it is.
    const int shift = std::countr_zero(static_cast<std::uint64_t>(v.step()));
    // Arithmetic shifts round down, negatives included: -3 with shift 1 becomes -4.
    for (const auto& [x, k] : tally) expected[(x >> shift) << shift] += k;
    EXPECT_EQ(v.counts(), expected);
    EXPECT_LE(v.counts().size(), c.cap);
  }
}

TEST(Raster, PngRoundTripsAndBase64IsStandard) {
  // Standard padding: one leftover byte gives "==" and two give "="; the high bytes check the '/'
  // character.
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("\xff\xfe\xfd\xfc"), "//79/A==");
  // 3 × 2 pixels of 4 bytes each make 24 bytes; index 4 is the first channel of the second pixel.
  Rgba img{3, 2, std::vector<std::uint8_t>(24, 0)};
  img.pixels[4] = 200;
  const std::string png = encodePng(img);
  ASSERT_FALSE(png.empty());
  // The fixed 8-byte PNG signature.
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  // Without a time chunk, encoding the same pixels twice gives the same bytes, which the
  // deterministic page relies on.
  EXPECT_EQ(png.find("tIME"), std::string::npos);  // no time of day in the bytes
}

// Two recordings that differ only in subject, plus one that failed to parse. Heatmaps are pooled
// by image name across the recordings that succeeded.
TEST(StudyPage, ListsRecordingsWithLinksAndPoolsHeatmaps) {
  RecordingReport a(exampleInfo());
  feed(a, Order::trialsFirst);
  RecordingInfo other = exampleInfo();
  other.subject = "P02";
  RecordingReport b(other);
  feed(b, Order::trialsLast);
  StudyReport study({"2.0.0", {"OBparser", "study", "--report"}, "skb", 10, {}, {}});
  study.add(a.summary());
  study.add(b.summary());
  // A failed entry gives its file, a status and a message; the message is shown HTML-escaped.
  study.addFailed("P03EVD.txt", "failed", "Error opening file 'P03FXD.txt'!!!");
  const std::string page = study.render();
  EXPECT_NE(page.find("<a href=\"REPORT__rec01__P01.html\">rec01 / P01</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"REPORT__rec01__P02.html\">rec01 / P02</a>"), std::string::npos);
  // Apostrophes in the message are written as &#39;.
  EXPECT_NE(page.find("<td>P03EVD.txt</td><td>failed</td><td>Error opening file &#39;P03FXD.txt&#39;!!!</td>"), std::string::npos);
  // Still four heatmaps: the same four names in both recordings are pooled, not drawn twice.
  EXPECT_EQ(occurrences(page, "aria-label=\"heatmap of"), 4u);
  // Each pooled caption counts 2 recordings; the failed file is not among them.
  EXPECT_EQ(occurrences(page, " · 2 recordings</figcaption>"), 4u);
  EXPECT_EQ(occurrences(page, "<g class=\"bx\">"), 2u);
  // Rendering the study page again gives the same bytes.
  EXPECT_EQ(page, study.render());
}


// --- Which trials are kept ----------------------------------------------------

// The example's page with trial 2 also without a fixation (late and no_fixation).
std::string flaggedPage(const RecordingInfo& info) {
  // All fixations are fed first, then the trials. Trial 2 keeps kLate and also gets kNoFixation.
  RecordingReport r(info);
  auto trials = exampleTrials();
  trials[1].qc |= tables::kNoFixation;
  for (const auto& f : exampleFixations()) r.addFixation(f);
  for (const auto& t : trials) r.addTrial(t);
  r.setConsole(exampleConsole());
  return r.render();
}

// The section of the page from its heading to the next heading.
std::string section(const std::string& page, const std::string& heading) {
  // If the heading is absent, a marker string is returned, so a failing comparison shows which
  // section was missing.
  const auto from = page.find("<h2>" + heading + "</h2>");
  if (from == std::string::npos) return "(missing " + heading + ")";
  // Searching from just past "<h2>" skips the section's own heading. For the last section, find
  // returns npos and substr takes the rest of the page.
  return page.substr(from, page.find("<h2>", from + 4) - from);
}

TEST(ReportExclusion, PerReasonTrialsAndShareThenKept) {
  RecordingInfo info = exampleInfo();
  // Trial 2 matches two of the three flags and no trial has no_cross. So 1 of 4 trials is excluded
  // (25 %) and 3 are kept (75 %).
  info.rules.excludeFlags = tables::kLate | tables::kNoFixation | tables::kNoCross;
  // Trial 2 has two reasons: the reasons add up to more than the trials excluded.
  EXPECT_EQ(section(flaggedPage(info), "Excluded trials"),
            "<h2>Excluded trials</h2>\n<table id=\"exclusion\"><tr><th>reason</th><th>trials</th><th>share</th></tr>\n"
            "<tr><td><span class=\"flag\">late</span></td><td class=\"n\" id=\"excluded-late\">1</td><td class=\"n\">25.0 %</td></tr>\n"
            "<tr><td><span class=\"flag\">no_fixation</span></td><td class=\"n\" id=\"excluded-no_fixation\">1</td><td class=\"n\">25.0 %</td></tr>\n"
            "<tr><td><span class=\"flag\">no_cross</span></td><td class=\"n\" id=\"excluded-no_cross\">0</td><td class=\"n\">0.0 %</td></tr>\n"
            "<tr><th>excluded, any reason</th><td class=\"n\" id=\"excluded\">1</td><td class=\"n\">25.0 %</td></tr>\n"
            "<tr><th>kept</th><td class=\"n\" id=\"kept\">3</td><td class=\"n\">75.0 %</td></tr>\n</table>\n"
            "<p class=\"note\">A trial may have several reasons: the reasons' trials can add up to more than those excluded.</p>\n");
  // With no excluding flag, the table gives way to a single sentence.
  info.rules.excludeFlags = 0;
  EXPECT_EQ(section(flaggedPage(info), "Excluded trials"),
            "<h2>Excluded trials</h2>\n<p id=\"exclusion\">Every trial is kept: no flag excludes one (--exclude).</p>\n");
}

// A recording is excluded only when more of its trials go than the limit:
// exactly the limit keeps it. The study page takes the same decision.
TEST(ReportExclusion, MaxExcludedAtItsEdgeOnBothPages) {
  struct Case {
    std::uint32_t exclude;
    std::optional<double> maxExcluded;
    bool excluded;
  };
  // The two flags mark trials 2 and 3, which is 2 of 4 trials, a share of 0.5.
  const std::uint32_t two = tables::kLate | tables::kUnknownKey;  // trials 2 and 3: half
  // 0.5 keeps the recording and 0.49 excludes it; with no limit, nothing is excluded. With kLate
  // alone the share is 0.25, so 0.2 excludes and 0.25 keeps; no flags against a 0.0 limit keeps,
  // since 0 is not more than 0.
  for (const Case& c : {Case{two, 0.5, false}, Case{two, 0.49, true}, Case{two, std::nullopt, false},
                        Case{tables::kLate, 0.2, true}, Case{tables::kLate, 0.25, false}, Case{0, 0.0, false}}) {
    RecordingInfo info = exampleInfo();
    info.rules.excludeFlags = c.exclude;
    info.rules.maxExcluded = c.maxExcluded;
    RecordingReport r(info);
    feed(r, Order::trialsFirst);
    const std::string page = r.render();
    // Labels each failure with the case; -1 stands for "no limit".
    const std::string why = std::to_string(c.exclude) + " " + std::to_string(c.maxExcluded.value_or(-1));
    EXPECT_EQ(page.find("id=\"recording-excluded\"") != std::string::npos, c.excluded) << why;
    // The summary carries the same decision as the page.
    EXPECT_EQ(r.summary().excluded, c.excluded) << why;
    StudyReport study({"2.0.0", {"OBparser", "study", "--report"}, "skb", 10, {}, {}});
    study.add(r.summary());
    const std::string studyPage = study.render();
    EXPECT_EQ(studyPage.find("<tr class=\"excluded\"><td><a href=\"REPORT__rec01__P01.html\">rec01 / P01</a></td><td>excluded</td>") !=
                  std::string::npos,
              c.excluded)
        << why;
  }
}

// The study page: each recording's exclusion rate (none without --exclude),
// excluded ones marked; names with markup stay text.
TEST(StudyPage, ExclusionRatePerRecordingAndExcludedMarked) {
  // kept: 1 of 4 trials excluded (25 %) against 0.3 stays ok. lost: 2 of 4 (50 %) is over 0.3, and
  // its subject holds markup. plain: no --exclude, so its rate cell is empty.
  RecordingInfo kept = exampleInfo();
  kept.rules.excludeFlags = tables::kLate;
  kept.rules.maxExcluded = 0.3;
  RecordingInfo lost = kept;
  lost.subject = "<b>P02</b>";
  lost.rules.excludeFlags = tables::kLate | tables::kUnknownKey;
  RecordingInfo plain = exampleInfo();
  plain.subject = "P03";
  StudyReport study({"2.0.0", {"OBparser", "study", "--report"}, "skb", 10, {}, {}});
  for (const RecordingInfo& info : {kept, lost, plain}) {
    RecordingReport r(info);
    feed(r, Order::trialsFirst);
    study.add(r.summary());
  }
  const std::string page = study.render();
  EXPECT_NE(page.find("<tr><td><a href=\"REPORT__rec01__P01.html\">rec01 / P01</a></td><td>ok</td><td></td><td class=\"n\">4</td>"
                      "<td class=\"n\">17</td><td class=\"n\">2</td><td class=\"n\">1 (25.0 %)</td>"),
            std::string::npos);
  // The subject is percent-encoded in the link and HTML-escaped in the link text.
  EXPECT_NE(page.find("<tr class=\"excluded\"><td><a href=\"REPORT__rec01__%3Cb%3EP02%3C%2Fb%3E.html\">rec01 / &lt;b&gt;P02&lt;/b&gt;</a>"
                      "</td><td>excluded</td><td></td><td class=\"n\">4</td><td class=\"n\">17</td><td class=\"n\">2</td>"
                      "<td class=\"n\">2 (50.0 %)</td>"),
            std::string::npos);
  EXPECT_NE(page.find("rec01 / P03</a></td><td>ok</td><td></td><td class=\"n\">4</td><td class=\"n\">17</td><td class=\"n\">2</td>"
                      "<td class=\"n\"></td>"),
            std::string::npos);
  // The raw tag must not appear anywhere on the page.
  EXPECT_EQ(page.find("<b>P02"), std::string::npos);
}

// The rules in effect, each as its option is given; --min-rt always, the others only when given.
TEST(ReportRules, EachGivenRuleAsItsOption) {
  // set changes a fresh exampleInfo. row is the expected start of that rule's table row, from the
  // option's name onward.
  struct Case {
    void (*set)(RecordingInfo&);
    std::string row;  // the rule's row in the table, from its option on
  };
  // With nothing set, --min-rt 100 is the only row, marked as the default, and the table ends
  // right after it.
  const Case cases[] = {
      {[](RecordingInfo&) {}, "--min-rt 100</code></td><td>a first press earlier than 100 ms after the image's onset is "
                              "<span class=\"flag\">anticipatory</span> (the default)</td></tr>\n</table>"},
      {[](RecordingInfo& i) { i.minRtMs = 150; }, "--min-rt 150</code></td><td>a first press earlier than 150 ms"},
      {[](RecordingInfo& i) { i.rules.fixMinMs = 80; }, "--fix-min 80</code></td><td>fixations shorter than 80 ms are left out"},
      {[](RecordingInfo& i) { i.rules.fixMaxMs = 1200; }, "--fix-max 1200</code></td><td>fixations longer than 1200 ms"},
      {[](RecordingInfo& i) { i.rules.rtMaxMs = 3500; }, "--rt-max 3500</code></td><td>a first press later than 3500 ms after the image's onset is <span class=\"flag\">slow</span>"},
      {[](RecordingInfo& i) { i.rules.rtOutliers = RtOutlierRule{RtOutlierRule::Spread::mad, 2.5}; },
       "--rt-outliers mad:2.5</code></td><td>a first press's response time more than 2.5 median absolute deviations"},
      {[](RecordingInfo& i) { i.rules.rtOutliers = RtOutlierRule{RtOutlierRule::Spread::sd, 3}; },
       "--rt-outliers sd:3</code></td><td>a first press's response time more than 3 standard deviations from the recording's mean"},
      {[](RecordingInfo& i) { i.rules.centerCheck = CenterCheck{50, 100}; },
       "--center-check 50:100</code></td><td>a trial without a fixation of at least 100 ms within 50 px of the screen's centre"},
      {[](RecordingInfo& i) {
         i.rules.centerCheck = CenterCheck{40, 200};
         // Giving the centre changes the wording to its coordinates and adds a row of its own,
         // hence three rows.
         i.rules.center = std::pair<std::int64_t, std::int64_t>{640, 512};
       },
       "--center-check 40:200</code></td><td>a trial without a fixation of at least 200 ms within 40 px of (640, 512)"},
      {[](RecordingInfo& i) { i.rules.minCoverage = 0.6; }, "--min-coverage 0.6</code></td><td>a trial whose image-phase fixations cover less than 0.6"},
      {[](RecordingInfo& i) { i.rules.excludeFlags = tables::kLate | tables::kNoResponse; },
       "--exclude no_response,late</code></td><td>a trial flagged <span class=\"flag\">no_response</span> or <span class=\"flag\">late</span> is excluded"},
      {[](RecordingInfo& i) { i.rules.maxExcluded = 0.3; }, "--max-excluded 0.3</code></td><td>a recording with more than 0.3 of its trials"},
  };
  for (const Case& c : cases) {
    RecordingInfo info = exampleInfo();
    c.set(info);
    const std::string rules = section(examplePage(Order::trialsFirst, info), "Rules in effect");
    EXPECT_NE(rules.find("<tr><td><code>" + c.row), std::string::npos) << c.row << "\n" << rules;
    // Only --min-rt and what was given: one row besides --min-rt (two for a centre given).
    const std::size_t rows = occurrences(rules, "<tr><td><code>");
    // --min-rt is always listed, plus the one rule each case sets.
    EXPECT_EQ(rows, c.row.starts_with("--min-rt") ? 1u : info.rules.center ? 3u : 2u) << c.row;
  }
}

}  // namespace
}  // namespace ob::report
