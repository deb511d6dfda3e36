/*
 * Builds one recording's HTML report from its RecordingState. renderRecording appends the body
 * section by section: run header, console statistics, the per-key response table, counts, flags
 * and warnings, rules and exclusions, histograms, optional area tables, scanpath panels, heatmap
 * panels and notes. The helpers only read the state and return markup or append it. The exception
 * is the StimulusSet, which the scanpath and heatmap panels query for each image name. Its style
 * sheet is therefore complete only after the body is drawn, so the head is made last.
 */
#include <algorithm>
#include <cstdio>

#include "aoi/area_file.h"
#include "report/html.h"
#include "report/raster.h"
#include "report/state.h"
#include "report/svg.h"
#include "trials/trial_model.h"

namespace ob::report::detail {
namespace {

// The outlines of the areas a trial uses (trial 0: those of the image name).
std::string outlines(const RecordingState& s, std::int64_t trial, const std::string& image) {
  // Without an area file the panels get no outlines; with one, the set chosen for the trial and
  // image is drawn.
  return s.info.areas ? areaOutlines(s.info.areas->setFor(trial, image)) : std::string();
}

// Embedded stimuli are scaled to this width: sharp enough for panels of a
// few hundred pixels, small enough to keep the page light.
constexpr int kStimulusWidth = 480;
// The blur width, in pixels of the plotting area, used for every heatmap and quoted in the
// heatmaps' note.
constexpr double kHeatmapSigmaPx = 33;

// Neither label nor value is escaped here: callers pass text already escaped or markup such as
// `<code>` and `<br>`.
std::string row(const std::string& label, const std::string& value) {
  return "<tr><th>" + label + "</th><td>" + value + "</td></tr>\n";
}

std::string ms(double v) { return fixed(v, 1); }

// The run's table. Each value that comes from input (paths, names, keys, version) is passed
// through escape before it goes into a row.
std::string header(const RecordingState& s) {
  const RecordingInfo& i = s.info;
  std::string cmd;
  // Arguments joined by single spaces, with no leading space; an empty command line gives an empty
  // cell.
  for (const std::string& a : i.commandLine) cmd += (cmd.empty() ? "" : " ") + a;
  std::string inputs;
  for (const InputFile& f : i.inputs) inputs += "<code>" + escape(f.path) + "</code> (" + count(static_cast<std::int64_t>(f.bytes)) + " bytes)<br>";
  const Screen a = s.area();
  // The area is the given screen when known, else the on-screen fixation extent rounded up to
  // whole heatmap cells; the parenthesis says which.
  const std::string area = std::to_string(a.width) + " × " + std::to_string(a.height) + " px" +
                           (i.screen ? " (" + escape(i.screenSource) + ")" : std::string(" (no --screen given and no Screen line in the export's header: taken from the extent of the on-screen fixations)"));
  std::string out = "<h1>Recording <code>" + escape(i.recording) + "</code>, subject <code>" + escape(i.subject) + "</code></h1>\n<table id=\"run\">\n";
  out += row("OBparser", "version " + escape(i.version));
  out += row("command line", "<code>" + escape(cmd) + "</code>");
  out += row("inputs", inputs);
  out += row("response keys", "<code>" + escape(i.keys) + "</code>");
  // viewTime is in seconds; the millisecond bound printed is the one trials::lateLimitMs uses, not
  // a recomputation here.
  out += row("late limit", std::to_string(i.viewTime) + " s: a press more than " + std::to_string(trials::lateLimitMs(i.viewTime)) +
                               " ms after the image's onset is late");
  out += row("plotting area", area);
  out += row("stimuli", i.stimuliDir.empty() ? "no folder given (--stimuli): plots on a grey field" : "<code>" + escape(i.stimuliDir) + "</code>");
  return out + "</table>\n";
}

// The console's lines, character for character, then what the rows add.
std::string consoleBlock(const RecordingState& s) {
  std::string out = "<h2>Experiment statistics</h2>\n";
  if (!s.console) return out + "<p class=\"note\">The console's statistics were not given.</p>\n";
  const ConsoleStats& c = *s.console;
  // Each formatted line is at most 159 characters plus the terminator; snprintf would cut a longer
  // one rather than overrun.
  char line[160];
  std::string text = "Experiment statistics:\n";
  std::snprintf(line, sizeof line, "  - Number of shown visual stimuli: %lld\n", static_cast<long long>(c.shownStimuli));
  text += line;
  std::snprintf(line, sizeof line, "  - Number of keyboard responses  : %lld\n", static_cast<long long>(c.keyResponses));
  text += line;
  text += "  - Average observation time      : " + c.averageObservation + "\n";
  // The key lines below are printed from c.keys whether or not this heading is, so the text
  // follows the console's own layout.
  if (c.keyResponses >= 1) text += "  - Keys statistics: \n";
  for (const KeyLine& k : c.keys) {
    std::snprintf(line, sizeof line, "       %c -\t %lld\t ( %lld overtimed)\n", k.key, static_cast<long long>(k.presses),
                  static_cast<long long>(k.late));
    text += line;
  }
  // The whole text is escaped once and placed in pre, so spaces and tabs keep the console's
  // alignment.
  return out + "<p class=\"note\">As printed on the console (every press counts; the average divides by all slide records, crosses included):</p>\n<pre id=\"console\">" +
         escape(text) + "</pre>\n";
}

// `console` is two ready-made cells. With no response times, the row shows 0 trials and the late
// count, and the three statistic cells stay empty.
std::string rtRow(const std::string& key, const ValueCounts* rt, std::int64_t late, const std::string& console) {
  std::string out = "<tr><td>" + key + "</td>" + console;
  if (rt == nullptr || rt->empty()) return out + "<td class=\"n\">0</td><td class=\"n\">" + count(late) + "</td><td></td><td></td><td></td></tr>\n";
  const Quantiles q = rt->summary();
  return out + "<td class=\"n\">" + count(q.n) + "</td><td class=\"n\">" + count(late) + "</td><td class=\"n\">" + ms(q.median) +
         "</td><td class=\"n\">" + ms(q.q1) + " – " + ms(q.q3) + "</td><td class=\"n\">" + ms(q.mean) + "</td></tr>\n";
}

std::string responseTable(const RecordingState& s) {
  std::string out =
      "<table id=\"rt\"><tr><th>key</th><th>presses (console)</th><th>late (console)</th><th>trials answered first with it</th>"
      "<th>of them late</th><th>median RT, ms</th><th>quartiles, ms</th><th>mean, ms</th></tr>\n";
  // Null for a key no trial was first answered with; rtRow turns that into an empty row.
  auto at = [&](char k) { auto it = s.rtByKey.find(k); return it == s.rtByKey.end() ? nullptr : &it->second; };
  auto late = [&](char k) { auto it = s.lateByKey.find(k); return it == s.lateByKey.end() ? 0 : it->second; };
  for (std::size_t i = 0; i < s.info.keys.size(); ++i) {
    const char k = s.info.keys[i];
    // find returns the first index of k, so with keys "aba" the third character is skipped and 'a'
    // gets one row with the console's first key line.
    if (s.info.keys.find(k) != i) continue;  // a repeated key: one line
    std::string console = "<td></td><td></td>";
    // Console lines are matched to keys by position; when the console lists fewer keys, the two
    // console cells stay empty.
    if (s.console && i < s.console->keys.size()) {
      console = "<td class=\"n\">" + count(s.console->keys[i].presses) + "</td><td class=\"n\">" + count(s.console->keys[i].late) + "</td>";
    }
    out += rtRow("<code>" + escape(std::string(1, k)) + "</code>", at(k), late(k), console);
  }
  // Group '\0' gathers first presses of keys outside the response-key string, as countTrial files
  // them.
  if (at('\0')) out += rtRow("not a response key", at('\0'), late('\0'), "<td></td><td></td>");
  std::int64_t allLate = 0;
  // Late presses of every group, the '\0' one included, so the "all" row agrees with the rows
  // above it.
  for (const auto& [k, n] : s.lateByKey) allLate += n;
  out += rtRow("all", &s.rtAll, allLate, "<td></td><td></td>");
  return out + "</table>\n";
}

std::string countsTable(const RecordingState& s) {
  // Count of one flag found through kQcNames; a flag absent from that table gives 0.
  auto flag = [&](tables::QcFlag f) {
    for (std::size_t i = 0; i < kFlagCount; ++i) {
      if (tables::kQcNames[i].flag == f) return s.flagCounts[i];
    }
    return std::int64_t{0};
  };
  std::string out = "<table id=\"counts\">\n";
  out += row("trials (test images)", "<span id=\"trials\">" + count(s.trials) + "</span>");
  out += row("no response", "<span id=\"no-response\">" + count(flag(tables::kNoResponse)) + "</span>");
  out += row("late first press", "<span id=\"late\">" + count(flag(tables::kLate)) + "</span>");
  out += row("fixations", "<span id=\"fixations\">" + count(s.fixations) + "</span>: " + count(s.fixationsByPhase[1]) +
                              " on images, " + count(s.fixationsByPhase[2]) + " on crosses, " + count(s.fixationsByPhase[0]) +
                              " before the first image; " + count(s.offscreen) + " off the plotting area");
  // Skipped when no trial had a shown time, which keeps the share from dividing by zero.
  if (s.shownMs > 0) {
    // Fixations that overlap in time count twice in the sum: above 100 % says so rather than being clipped.
    const double share = 100.0 * static_cast<double>(s.imageDwellMs) / static_cast<double>(s.shownMs);
    out += row("fixation time while images were shown",
               count(s.imageDwellMs) + " of " + count(s.shownMs) + " ms (" + fixed(share, 1) + " %)" +
                   (share > 100.0 ? ": more than the time shown, as fixations of the export overlap in time" : ""));
  }
  return out + "</table>\n";
}

// The run's warnings as standard error gave them, grouped by the file they
// name (the text up to the quote closing "... file '<name>'"); the others,
// such as those about the arguments, under "Other".
std::string warningsList(const RecordingState& s) {
  if (s.warnings.empty()) return "<p>No warnings.</p>\n";
  std::vector<std::pair<std::string, std::vector<const std::string*>>> groups;
  for (const std::string& w : s.warnings) {
    const std::size_t quote = w.find('\'');
    const std::size_t close = quote == std::string::npos ? std::string::npos : w.find('\'', quote + 1);
    // A warning names a file when a second quote exists and the five characters before the first
    // quote are "file ". For "cannot read file 'a.png': gone" the group is "cannot read file
    // 'a.png'".
    const bool namesFile = close != std::string::npos && w.compare(quote < 5 ? 0 : quote - 5, 5, "file ") == 0;
    const std::string group = namesFile ? w.substr(0, close + 1) : "Other";
    // Groups keep the order their first warning came in; the search is linear, which the warning
    // cap keeps short.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
    if (it == groups.end()) it = groups.insert(groups.end(), {group, {}});
    it->second.push_back(&w);
  }
  // The total includes warnings past the listing cap, which appear only as the closing "and N
  // more" item.
  const std::int64_t total = static_cast<std::int64_t>(s.warnings.size()) + s.warningsNotListed;
  std::string out = "<p class=\"warn\">" + count(total) + (total == 1 ? " warning" : " warnings") +
                    " on standard error, as the run gave them:</p>\n<ul id=\"warnings\">\n";
  for (const auto& [group, texts] : groups) {
    out += "<li>" + escape(group) + "<ul>\n";
    for (const std::string* w : texts) out += "<li class=\"warn\">Warning: " + escape(*w) + "</li>\n";
    out += "</ul></li>\n";
  }
  if (s.warningsNotListed > 0) out += "<li>and " + count(s.warningsNotListed) + " more</li>\n";
  return out + "</ul>\n";
}

std::string flagsSection(const RecordingState& s) {
  std::string out = "<h2>Data quality</h2>\n<table id=\"flags\"><tr><th>flag</th><th>trials</th><th>which</th></tr>\n";
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    // Each flag's row has its full count plus the trials listed for it, of which countTrial keeps
    // at most limits.trialsPerFlag.
    out += "<tr><td><span class=\"flag\">" + std::string(tables::kQcNames[i].name) + "</span></td><td class=\"n\" id=\"flag-" +
           tables::kQcNames[i].name + "\">" + count(s.flagCounts[i]) + "</td><td>" + trialList(s.flagTrials[i], s.flagCounts[i]) + "</td></tr>\n";
  }
  out += "</table>\n<p class=\"note\">" + count(s.flaggedTrials) + " of " + count(s.trials) + " trials carry at least one flag.</p>\n";
  return out + warningsList(s);
}

std::string plots(const RecordingState& s) {
  HistogramSpec rt{"Response times (first press per trial), stacked by key", "ms after the image's onset", {}, {}, {}, false};
  // One series per distinct key in the key string's order, coloured by the index of the key's
  // first occurrence; a key with no times gets a null series.
  for (std::size_t i = 0; i < s.info.keys.size(); ++i) {
    const char k = s.info.keys[i];
    if (s.info.keys.find(k) != i) continue;
    auto it = s.rtByKey.find(k);
    rt.series.push_back({std::string(1, k), keyColour(i), it == s.rtByKey.end() ? nullptr : &it->second});
  }
  if (auto it = s.rtByKey.find('\0'); it != s.rtByKey.end()) rt.series.push_back({"other", "#7f7f7f", &it->second});
  // The vertical marker sits at the same millisecond limit the header states.
  rt.marker = static_cast<double>(trials::lateLimitMs(s.info.viewTime));
  rt.markerLabel = "late limit " + std::to_string(s.info.viewTime) + " s";
  // Neutral colours: the keys' colours mean keys.
  HistogramSpec dur{"Fixation durations (all fixations)", "ms", {{"fixations", "#5f6b7a", &s.fixDurations}}, {}, {}, false};
  HistogramSpec per{"Fixations per trial", "fixations while the image was shown", {{"trials", "#5f6b7a", &s.fixPerTrial}}, {}, {}, true};
  return "<h2>Responses and fixations</h2>\n<div class=\"plots\" id=\"histograms\">" + histogramSvg(rt) + histogramSvg(dur) + histogramSvg(per) + "</div>\n";
}

// Badges follow kQcNames' order, not the order of the bits in qc.
std::string flagBadges(std::uint32_t qc) {
  std::string out;
  for (const auto& f : tables::kQcNames) {
    if (qc & f.flag) out += "<span class=\"flag\">" + std::string(f.name) + "</span>";
  }
  return out;
}

// The kept scanpaths hold up to the cap of flagged and up to the cap of plain trials. Flagged ones
// are taken first, then plain ones fill up to one cap in total. With cap 20, 5 flagged and 20
// plain kept, 5 and 15 are shown.
void scanpaths(const RecordingState& s, StimulusSet& stimuli, std::string& out) {
  std::vector<const Scanpath*> shown;
  for (const Scanpath& p : s.scanpaths) {
    if (p.trial.qc != 0 && static_cast<int>(shown.size()) < s.limits.scanpaths) shown.push_back(&p);
  }
  for (const Scanpath& p : s.scanpaths) {
    if (p.trial.qc == 0 && static_cast<int>(shown.size()) < s.limits.scanpaths) shown.push_back(&p);
  }
  const Screen a = s.area();
  out += "<h2>Scanpaths</h2>\n<p class=\"note\" id=\"scanpath-note\">" + count(static_cast<std::int64_t>(shown.size())) + " of " +
                    count(s.trials) + " trials drawn, flagged trials first" +
                    (static_cast<std::int64_t>(shown.size()) < s.trials ? " (capped at " + std::to_string(s.limits.scanpaths) + ")" : "") +
                    ". Circle area is proportional to the fixation's duration (circles at the edge shrink to stay inside); "
                    "fixations are numbered in order and joined, the path fainter the more fixations there are; a number that "
                    "would cover another is left out (each circle's tooltip gives it); red arrows on the edge mark fixations off "
                    "the plotting area.</p>\n<div class=\"grid\" id=\"scanpaths\">\n";
  for (const Scanpath* p : shown) {
    const TrialBrief& t = p->trial;
    std::string cap = "<b>trial " + std::to_string(t.trial) + "</b> · <code>" + escape(t.image) + "</code> · ";
    cap += t.key ? "key <code>" + escape(std::string(1, *t.key)) + "</code>" : std::string("no key");
    if (t.rtMs) cap += " at " + std::to_string(*t.rtMs) + " ms";
    // The count is of every image fixation placed on the trial, including those past the
    // per-scanpath limit.
    cap += " · " + std::to_string(p->points.size() + static_cast<std::size_t>(p->notDrawn)) + " fixations";
    if (p->notDrawn > 0) cap += " (first " + std::to_string(p->points.size()) + " drawn)";
    cap += " " + flagBadges(t.qc);
    // Each panel gets the stimulus class of its image, an SVG at the plotting area's size, and the
    // caption.
    out += panel(stimuli.classFor(t.image), scanpathSvg(p->points, a.width, a.height, "scanpath of trial " + std::to_string(t.trial),
                                                             outlines(s, t.trial, t.image)),
                 cap,
                 a.width, a.height, stimuli.placement());
  }
  out += "</div>\n";
}

// One panel per heatmap in the map's order, that is by image name; each grid is rasterised again
// on every render.
void heatmaps(const RecordingState& s, StimulusSet& stimuli, std::string& out) {
  const Screen a = s.area();
  out += "<h2>Heatmaps</h2>\n<p class=\"note\">Per image name: fixation durations summed with a Gaussian of " +
                    fixed(kHeatmapSigmaPx, 0) + " px, scaled to each map's largest value, half transparent over the stimulus.";
  // Only non-zero once the heatmap cap refused a new image name, as heatmapOf then returns null
  // and place counts the fixation here.
  if (s.heatmapFixationsNotDrawn > 0) {
    out += " Only the first " + std::to_string(s.limits.heatmaps) + " image names shown are drawn (ordered by name); " +
           count(s.heatmapFixationsNotDrawn) + " fixations on further images are not.";
  }
  out += "</p>\n" + heatScaleSvg(heatScaleDataUri()) + "\n<div class=\"grid big\" id=\"heatmaps\">\n";
  for (const auto& [image, grid] : s.heatmaps) {
    const std::string cap = "<code>" + escape(image) + "</code> · " + count(static_cast<std::int64_t>(grid.total())) + " ms of fixation";
    out += panel(stimuli.classFor(image), heatmapSvg(heatmapDataUri(grid, a.width, a.height, kHeatmapSigmaPx), a.width, a.height,
                                                     "heatmap of " + image, outlines(s, 0, image)),
                 cap, a.width, a.height, stimuli.placement());
  }
  out += "</div>\n";
}

std::string notes(const RecordingState& s, const StimulusSet& stimuli) {
  std::string out = "<h2>Notes</h2>\n<ul class=\"note\" id=\"notes\">\n";
  if (stimuli.enabled()) {
    out += stimuli.notes();
  }
  // Fixations whose trial row had already passed out of the recent rows, or that arrived while the
  // waiting buffer was full.
  if (s.unplaced > 0) {
    out += "<li>" + count(s.unplaced) + " fixations came too far from their trial's row to be drawn; they count in every statistic.</li>\n";
  }
  // Only said when the response-time counts use a step above one millisecond.
  if (s.rtAll.step() > 1) out += "<li>Response-time quantiles are rounded to " + std::to_string(s.rtAll.step()) + " ms.</li>\n";
  return out + "<li>Made by OBparser " + escape(s.info.version) + "; the page needs no network and no script.</li>\n</ul>\n";
}

}  // namespace

// Appends to `body` without clearing it, so the caller decides whether to clear it first; `head`
// is overwritten.
void renderRecording(const RecordingState& s, std::string& head, std::string& body) {
  // Shared by the scanpath and heatmap panels, which ask it for each image's class; its notes and
  // style are read after them.
  StimulusSet stimuli(s.info.stimuliDir, kStimulusWidth, s.info.stimuliCentred, s.area());
  // Appended in place: a page is a few hundred kilobytes, and joining
  // its parts as values would copy it several times over.
  body += header(s);
  body += consoleBlock(s);
  body += "<h2>Responses per key</h2>\n";
  body += responseTable(s);
  body += countsTable(s);
  body += flagsSection(s);
  body += rulesSection(s);
  body += exclusionSection(s);
  body += plots(s);
  if (s.areaFigures) body += areasSection(*s.areaFigures, false, s.limits.areaRows);
  scanpaths(s, stimuli, body);
  heatmaps(s, stimuli, body);
  body += notes(s, stimuli);
  body += pageEnd();
  // The head carries the stimuli's classes, known once the body is drawn.
  head = pageStart("OBparser report: " + s.info.recording + " / " + s.info.subject, stimuli.style());
}

}  // namespace ob::report::detail
