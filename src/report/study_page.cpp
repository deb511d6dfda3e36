/*
 * Builds the study-wide HTML page from per-recording summaries. StudyReport::add pools each
 * summary's heatmaps for up to limits.heatmaps image names. It also widens the drawing area when
 * no screen was given and pools area figures per image and area name in first-met order. It then
 * keeps a row whose summary drops those large parts, while addFailed keeps a row without a
 * summary. render assembles, in order, the run table, the recordings table, the response-time box
 * plots, the flag table, the areas section, the pooled heatmaps and the stimulus notes. write puts
 * the page into study_report.html.
 */
#include <algorithm>
#include <set>
#include <string_view>

#include "io/output_file.h"
#include "report/html.h"
#include "report/raster.h"
#include "report/report.h"
#include "report/svg.h"
#include "trials/trial_model.h"

namespace ob::report {
namespace detail {

/// One line of the recordings table.
struct StudyRow {
  std::string name;  ///< recording / subject, or the export's name when it failed
  std::string page;  ///< empty when there is none
  std::string status;
  std::string message;
  std::optional<RecordingSummary> summary;  ///< without its heatmaps
};

// Everything the report gathers between add calls and render, held behind StudyReport's pointer.
struct StudyState {
  StudyInfo info;
  Limits limits;
  std::vector<StudyRow> rows;
  std::map<std::string, DensityGrid> heatmaps;  ///< pooled over the recordings
  // Per image name, how many recordings added a grid; it has the same keys as heatmaps.
  std::map<std::string, std::int64_t> heatmapRecordings;
  std::set<std::string> heatmapNamesNotDrawn;  ///< met once the cap is reached
  // The screen given, else the largest width and height of the recordings' areas.
  Screen area{0, 0};
  // The areas' figures pooled per image name and area, in the order first met.
  std::optional<std::vector<aoi::ImageFigures>> areas;
  // Image name to its position in areas; areaIndex gives, per image, area name to position, so
  // pooling finds entries by name yet keeps first-met order.
  std::map<std::string, std::size_t> imageIndex;
  std::vector<std::map<std::string, std::size_t>> areaIndex;  // per image, by area name
};

namespace {

constexpr int kStimulusWidth = 480;
constexpr double kHeatmapSigmaPx = 33;
// Recordings per box plot, so a long study is drawn as several plots.
constexpr std::size_t kBoxesPerPlot = 40;

// Empty when whole is 0: 3 of 40 gives "7.5 %".
std::string percent(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + " %" : "";
}

// A file name as a link's address: every byte but letters, digits and
// -._~ percent-encoded, so that '#', '?' and '%' in a recording's name
// do not end the path or start an escape.
std::string linkTo(std::string_view fileName) {
  // '/' is encoded too, so a name stays one path segment; "a b#1" becomes "a%20b%231".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : fileName) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The share of a recording's trials --exclude drops, with their count; empty without --exclude.
std::string exclusionRate(const RecordingSummary& m) {
  // Without a count, empty; with trials 0, the count alone.
  if (!m.excludedTrials) return "";
  return count(*m.excludedTrials) + (m.trials > 0 ? " (" + percent(*m.excludedTrials, m.trials) + ")" : std::string());
}

std::string recordingsTable(const StudyState& s) {
  std::string out =
      "<h2>Recordings</h2>\n<div style=\"overflow-x:auto\"><table id=\"recordings\"><tr><th>recording / subject</th><th>status</th><th>message</th><th>trials</th>"
      "<th>fixations</th><th>flagged trials</th><th>excluded trials</th><th>median RT, ms</th><th>warnings</th></tr>\n";
  for (const StudyRow& r : s.rows) {
    const std::string name = r.page.empty() ? escape(r.name) : "<a href=\"" + linkTo(r.page) + "\">" + escape(r.name) + "</a>";
    // A recording that ran but lost too many of its trials is marked, whatever its run's status.
    const bool excluded = r.summary && r.summary->excluded;
    // Only an "ok" status is relabelled; other statuses stay, while the row still takes the
    // excluded class.
    const std::string status = excluded && r.status == "ok" ? "excluded" : r.status;
    out += std::string(excluded ? "<tr class=\"excluded\">" : "<tr>") + "<td>" + name + "</td><td>" + escape(status) +
           "</td><td>" + escape(r.message) + "</td>";
    if (r.summary) {
      const RecordingSummary& m = *r.summary;
      out += "<td class=\"n\">" + count(m.trials) + "</td><td class=\"n\">" + count(m.fixations) + "</td><td class=\"n\">" +
             count(m.flaggedTrials) + "</td><td class=\"n\">" + exclusionRate(m) + "</td><td class=\"n\">" +
             (m.rt.n > 0 ? fixed(m.rt.median, 1) : "") + "</td><td class=\"n\">" + count(m.warnings) + "</td>";
    } else {
      // Six empty cells keep the columns aligned for rows without a summary.
      out += "<td></td><td></td><td></td><td></td><td></td><td></td>";
    }
    out += "</tr>\n";
  }
  return out + "</table></div>\n";
}

std::string rtPlots(const StudyState& s) {
  std::vector<Box> boxes;
  for (const StudyRow& r : s.rows) {
    if (r.summary) boxes.push_back({r.name, r.summary->rt});
  }
  std::string out = "<h2>Response times per recording</h2>\n<p class=\"note\">First press per trial: boxes from the first to the third "
                    "quartile, the median in red, whiskers to the shortest and the longest; \"no presses\" marks a recording "
                    "without a key press (an experiment without responses).</p>\n<div class=\"plots\" id=\"rt-boxes\">";
  const double limit = static_cast<double>(trials::lateLimitMs(s.info.viewTime));
  // Split into runs of 40: 95 recordings give plots 1 to 40, 41 to 80 and 81 to 95.
  for (std::size_t from = 0; from < boxes.size(); from += kBoxesPerPlot) {
    const std::vector<Box> part(boxes.begin() + static_cast<std::ptrdiff_t>(from),
                                boxes.begin() + static_cast<std::ptrdiff_t>(std::min(boxes.size(), from + kBoxesPerPlot)));
    out += boxPlotSvg("Response times, recordings " + std::to_string(from + 1) + " to " + std::to_string(from + part.size()), "ms",
                      part, limit, "late limit");
  }
  return out + "</div>\n";
}

std::string flagsTable(const StudyState& s) {
  // A column per flag: wider than a small screen, so it scrolls in place.
  std::string out =
      "<h2>Data quality per recording</h2>\n<div style=\"overflow-x:auto\"><table id=\"study-flags\"><tr><th>recording / subject</th>";
  // The cells of each row follow flagCounts' order, which these headers take to be kQcNames'
  // order.
  for (const auto& f : tables::kQcNames) out += "<th>" + std::string(f.name) + "</th>";
  out += "<th>image time without fixation</th></tr>\n";
  for (const StudyRow& r : s.rows) {
    if (!r.summary) continue;
    out += "<tr><td>" + escape(r.name) + "</td>";
    for (std::int64_t n : r.summary->flagCounts) out += "<td class=\"n\">" + count(n) + "</td>";
    // Clamped at 0 when dwell exceeds shown time; empty when nothing was shown.
    out += "<td class=\"n\">" + percent(std::max<std::int64_t>(0, r.summary->shownMs - r.summary->imageDwellMs), r.summary->shownMs) + "</td></tr>\n";
  }
  return out + "</table></div>\n";
}

std::string pooledHeatmaps(const StudyState& s, StimulusSet& stimuli) {
  // At least one cell per axis, so a study with no screen and no areas still draws.
  const Screen a{std::max(s.area.width, DensityGrid::kCell), std::max(s.area.height, DensityGrid::kCell)};
  std::string out = "<h2>Heatmaps pooled over the recordings</h2>\n<p class=\"note\">Per image name, fixation durations of every recording "
                    "summed with a Gaussian of " + fixed(kHeatmapSigmaPx, 0) + " px.";
  out += " Each map is scaled to its own largest value; ordered by image name.";
  if (!s.heatmapNamesNotDrawn.empty()) {
    out += " Only the first " + std::to_string(s.limits.heatmaps) + " image names met, in the recordings' order, are drawn; " +
           count(static_cast<std::int64_t>(s.heatmapNamesNotDrawn.size())) + " further names are not.";
  }
  out += "</p>\n" + heatScaleSvg(heatScaleDataUri()) + "\n<div class=\"grid big\" id=\"heatmaps\">\n";
  for (const auto& [image, grid] : s.heatmaps) {
    // Present for every name in heatmaps, because add increments it for each grid merged.
    const std::int64_t n = s.heatmapRecordings.at(image);
    const std::string cap = "<code>" + escape(image) + "</code> · " + count(n) + (n == 1 ? " recording" : " recordings");
    out += panel(stimuli.classFor(image), heatmapSvg(heatmapDataUri(grid, a.width, a.height, kHeatmapSigmaPx), a.width, a.height,
                                                     "heatmap of " + image),
                 cap, a.width, a.height, stimuli.placement());
  }
  return out + "</div>\n";
}

}  // namespace
}  // namespace detail

StudyReport::StudyReport(StudyInfo info, Limits limits) : s_(std::make_unique<detail::StudyState>()) {
  s_->info = std::move(info);
  s_->limits = limits;
  if (s_->info.screen) s_->area = *s_->info.screen;
}

StudyReport::~StudyReport() = default;

void StudyReport::add(const RecordingSummary& summary, std::string status, std::string message) {
  detail::StudyState& s = *s_;
  if (summary.heatmaps) {
    for (const auto& [image, grid] : *summary.heatmaps) {
      auto it = s.heatmaps.find(image);
      if (it == s.heatmaps.end()) {
        // Once the cap is reached, a new name's grid is dropped and only its name is kept; names
        // already admitted go on pooling.
        if (s.heatmaps.size() >= static_cast<std::size_t>(s.limits.heatmaps)) {
          s.heatmapNamesNotDrawn.insert(image);
          continue;
        }
        it = s.heatmaps.emplace(image, DensityGrid{}).first;
      }
      it->second.merge(grid);
      ++s.heatmapRecordings[image];
    }
  }
  // A given screen fixes the area; otherwise each recording can only widen it.
  if (!s.info.screen && summary.area) {
    s.area.width = std::max(s.area.width, summary.area->width);
    s.area.height = std::max(s.area.height, summary.area->height);
  }
  if (summary.areas) {
    if (!s.areas) s.areas.emplace();
    for (const aoi::ImageFigures& im : *summary.areas) {
      // A new image gets the next position, and an empty pooled entry and index are added in step.
      const auto [at, newImage] = s.imageIndex.try_emplace(im.image, s.areas->size());
      if (newImage) {
        s.areas->push_back({im.image, {}});
        s.areaIndex.emplace_back();
      }
      aoi::ImageFigures& pooled = (*s.areas)[at->second];
      std::map<std::string, std::size_t>& byName = s.areaIndex[at->second];
      for (const aoi::AreaFigure& f : im.areas) {
        const auto [it, added] = byName.try_emplace(f.area, pooled.areas.size());
        if (added) {
          pooled.areas.push_back(f);
        } else {
          // An area met before combines its figures with the pooled ones.
          pooled.areas[it->second].pool(f);
        }
      }
    }
  }
  // The copy drops grids and areas, which are already pooled, so rows stay small.
  RecordingSummary kept = summary;
  kept.heatmaps = nullptr;
  kept.areas.reset();
  s.rows.push_back({summary.recording + " / " + summary.subject, summary.page, std::move(status), std::move(message), std::move(kept)});
}

void StudyReport::addFailed(std::string name, std::string status, std::string message) {
  // No page and no summary: the row has empty figures and is left out of the plots and the flag
  // table.
  s_->rows.push_back({std::move(name), {}, std::move(status), std::move(message), std::nullopt});
}

std::string StudyReport::render() const {
  const detail::StudyState& s = *s_;
  // Built on each render, so stimuli are looked up for the current area.
  detail::StimulusSet stimuli(s.info.stimuliDir, detail::kStimulusWidth, s.info.stimuliCentred, s.area);
  std::string cmd;
  for (const std::string& a : s.info.commandLine) cmd += (cmd.empty() ? "" : " ") + a;
  std::int64_t ok = 0;
  for (const auto& r : s.rows) ok += r.status == "ok" ? 1 : 0;
  std::string body = "<h1>Study report</h1>\n<table id=\"run\"><tr><th>OBparser</th><td>version " + escape(s.info.version) +
                     "</td></tr>\n<tr><th>command line</th><td><code>" + escape(cmd) + "</code></td></tr>\n<tr><th>response keys</th><td><code>" +
                     escape(s.info.keys) + "</code></td></tr>\n<tr><th>late limit</th><td>" + std::to_string(s.info.viewTime) +
                     " s</td></tr>\n<tr><th>recordings</th><td>" + std::to_string(s.rows.size()) + ", " + std::to_string(ok) + " ok</td></tr>\n</table>\n";
  body += detail::recordingsTable(s) + detail::rtPlots(s) + detail::flagsTable(s);
  // Only when some recording brought area figures; the true argument and areaRows go to
  // areasSection.
  if (s.areas) body += detail::areasSection(*s.areas, true, s.limits.areaRows);
  body += detail::pooledHeatmaps(s, stimuli);
  // Notes on the stimuli appear only when the stimulus set is enabled.
  if (stimuli.enabled()) body += "<h2>Stimuli</h2>\n<ul class=\"note\" id=\"stimuli\">\n" + stimuli.notes() + "</ul>\n";
  return detail::pageStart("OBparser study report", stimuli.style()) + body + detail::pageEnd();
}

void StudyReport::write() const {
  OutputFile out("study_report.html");
  // Rendered in full before commit; an exception from render skips the commit.
  out.put(render());
  out.commit();
}

}  // namespace ob::report
