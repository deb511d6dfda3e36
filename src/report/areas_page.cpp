// The areas-of-interest table of a recording's page and of a study's page.
#include <algorithm>
#include <string>
#include <vector>

#include "report/html.h"
#include "report/svg.h"

namespace ob::report::detail {
namespace {

std::string cell(const std::string& text) { return "<td class=\"n\">" + text + "</td>"; }

// The area fixated in `n` of `trials` trials: "n (p %)".
std::string fixatedIn(std::int64_t n, std::int64_t trials) {
  // With zero trials the percentage would divide by zero, so only the count is shown. For example,
  // 3 of 8 trials gives "3 (37.5 %)".
  if (trials == 0) return count(n);
  return count(n) + " (" + fixed(100.0 * static_cast<double>(n) / static_cast<double>(trials), 1) + " %)";
}

// The image name arrives already escaped by areasSection, and the area name is escaped here. The
// recordings cell appears only when pooled, matching the header row.
std::string areaRow(const std::string& image, const aoi::AreaFigure& f, bool pooled) {
  const std::optional<double> share = f.meanShare();
  const std::optional<double> ttff = f.medianTtff();
  std::string out = "<tr><td><code>" + image + "</code></td><td><code>" + escape(f.area) + "</code></td>";
  if (pooled) out += cell(count(f.recordings));
  out += cell(count(f.trials)) + cell(count(f.shareTrials)) + cell(fixatedIn(f.fixated(), f.trials));
  out += cell(share ? fixed(*share, 3) : "n/a") + cell(ttff ? fixed(*ttff, 1) : "n/a");
  return out + "</tr>\n";
}

std::string note(bool pooled) {
  std::string out =
      "<p class=\"note\">Per image name, in the order first shown, and per area, in the area file's order: the trials "
      "that had the area; of them, those with fixation time on the image; those in which the area was fixated; the "
      "mean of the AOI table's <code>dwell_share</code> over the trials that have one (a trial without fixations on "
      "the image has none, <code>n/a</code>, and is left out of the mean); the median of its <code>ttff_ms</code> "
      "over the trials in which the area was fixated (of an even count, the mean of the two middle values; "
      "<code>n/a</code> when never fixated). Shares are rounded to 3 decimals, times to 0.1 ms.";
  if (pooled) {
    out += " Pooled over the recordings whose areas gave the image this area (their count in <i>recordings</i>): "
           "the mean of every such trial's dwell share and the median of every such trial's time to first fixation, "
           "not means of the recordings' figures.";
  }
  return out + "</p>\n";
}

}  // namespace

// Counts every area row first, and with none the section is only a note. Otherwise at most maxRows
// rows are written, images in the given order and areas within each. A closing note tells how many
// were left out.
std::string areasSection(const std::vector<aoi::ImageFigures>& figures, bool pooled, int maxRows) {
  std::string out = "<h2>Areas of interest</h2>\n";
  std::size_t rows = 0;
  for (const aoi::ImageFigures& im : figures) rows += im.areas.size();
  if (rows == 0) return out + "<p class=\"note\" id=\"areas\">No test image has an area.</p>\n";
  out += note(pooled);
  // Per area a column: it scrolls in place when names are long.
  out += "<div style=\"overflow-x:auto\"><table id=\"areas\"><tr><th>image</th><th>area</th>";
  if (pooled) out += "<th>recordings</th>";
  out += "<th>trials</th><th>with fixations</th><th>area fixated</th><th>mean dwell share</th><th>median TTFF, ms</th></tr>\n";
  // A negative maxRows counts as 0. For example, 12 rows with maxRows 5 shows 5 rows and the note
  // "first 5 of 12".
  const std::size_t shown = std::min(rows, static_cast<std::size_t>(std::max(maxRows, 0)));
  std::size_t written = 0;
  for (std::size_t i = 0; i < figures.size() && written < shown; ++i) {
    const std::string image = escape(figures[i].image);
    for (const aoi::AreaFigure& f : figures[i].areas) {
      // The post-increment breaks once shown rows are written, and the outer condition then stops
      // the remaining images. With shown 0 no row is written.
      if (written++ == shown) break;
      out += areaRow(image, f, pooled);
    }
  }
  out += "</table></div>\n";
  // The note points a study page at aoi.tsv and a recording page at its AOI table.
  if (shown < rows) {
    out += "<p class=\"note\">Only the first " + count(static_cast<std::int64_t>(shown)) + " of " +
           count(static_cast<std::int64_t>(rows)) + " rows are shown; " +
           (pooled ? "<code>aoi.tsv</code>" : "the AOI table") + " has every trial's values.</p>\n";
  }
  return out;
}

}  // namespace ob::report::detail
