/*
 * Turns each recording row into one line of JSON and back again, so that a merge can rebuild the
 * study page from a shard's files. pageLine stores either the recording's full summary, with its
 * heatmaps and areas, or just a name for a recording that has no report. writeShardPages writes
 * these lines in row order. addPageLine parses one line back and passes it to the page through add
 * or addFailed.
 */
#include "study/shard_pages.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "io/output_file.h"
#include "study/merge.h"

using nlohmann::json;

namespace ob::study {
namespace {

// Any status other than ok or failed is written as "interrupted".
const char* statusText(Status s) {
  return s == Status::ok ? "ok" : s == Status::failed ? "failed" : "interrupted";
}

// The seven values go into an array by position, and readSummary reads them back at positions 0 to
// 6 in the same order, so the two must change together.
json quantiles(const report::Quantiles& q) {
  return {q.n, q.min, q.q1, q.median, q.q3, q.max, q.mean};
}

// Per image name [image, [[area, trials, shareTrials, shareSum, [[ttff, trials], ...]], ...]].
json areasJson(const std::vector<aoi::ImageFigures>& figures) {
  // Image and area names pass through encodeBytes here, and readAreas decodes them with
  // decodeBytes.
  json out = json::array();
  for (const aoi::ImageFigures& im : figures) {
    json areas = json::array();
    for (const aoi::AreaFigure& f : im.areas) {
      json ttff = json::array();
      for (const auto& [ms, n] : f.ttff) ttff.push_back({ms, n});
      areas.push_back({encodeBytes(f.area), f.trials, f.shareTrials, f.shareSum, ttff});
    }
    out.push_back({encodeBytes(im.image), areas});
  }
  return out;
}

json summaryJson(const report::OwnedSummary& o) {
  const report::RecordingSummary& s = o.summary;
  json heatmaps = json::object();
  for (const auto& [image, grid] : o.heatmaps) {
    std::vector<float> cells;
    for (int r = 0; r < grid.rows(); ++r) cells.insert(cells.end(), grid.row(r), grid.row(r) + grid.cols());
    heatmaps[encodeBytes(image)] = {{"cols", grid.cols()}, {"rows", grid.rows()}, {"total", grid.total()}, {"cells", cells}};
  }
  json j = {{"recording", encodeBytes(s.recording)}, {"subject", encodeBytes(s.subject)}, {"page", encodeBytes(s.page)},
            {"trials", s.trials}, {"fixations", s.fixations}, {"flagged", s.flaggedTrials},
            {"flags", s.flagCounts}, {"rt", quantiles(s.rt)}, {"shownMs", s.shownMs},
            {"dwellMs", s.imageDwellMs}, {"noFixationTrials", s.noFixationTrials}, {"heatmaps", heatmaps}};
  // Optional fields are written only when present, and "excluded" only when true, so readSummary
  // checks each with contains and reads a missing "excluded" as false.
  if (s.area) j["area"] = {s.area->width, s.area->height};
  if (s.excludedTrials) j["excludedTrials"] = *s.excludedTrials;
  if (s.excluded) j["excluded"] = true;
  if (s.areas) j["areas"] = areasJson(*s.areas);
  return j;
}

std::string decoded(const json& j) {
  std::string out;
  // Throwing here rather than returning empty lets addPageLine report any bad name as a malformed
  // line.
  if (!j.is_string() || !decodeBytes(j.get<std::string>(), out)) throw std::invalid_argument("not an encoded text");
  return out;
}

std::vector<aoi::ImageFigures> readAreas(const json& j) {
  std::vector<aoi::ImageFigures> out;
  for (const json& im : j) {
    aoi::ImageFigures& figures = out.emplace_back();
    figures.image = decoded(im.at(0));
    for (const json& a : im.at(1)) {
      aoi::AreaFigure& f = figures.areas.emplace_back();
      f.area = decoded(a.at(0));
      f.trials = a.at(1).get<std::int64_t>();
      f.shareTrials = a.at(2).get<std::int64_t>();
      f.shareSum = a.at(3).get<double>();
      // Ascending and each time once, as written; anything else is a malformed line.
      for (const json& t : a.at(4)) {
        const std::int64_t ms = t.at(0).get<std::int64_t>(), n = t.at(1).get<std::int64_t>();
        // For example, [[100,2],[100,1]] is rejected because 100 does not rise, and [[50,0]] is
        // rejected because its count is zero.
        if ((!f.ttff.empty() && ms <= f.ttff.back().first) || n <= 0) throw std::invalid_argument("unordered first fixations");
        f.ttff.emplace_back(ms, n);
      }
    }
  }
  return out;
}

// Reads a summary back; throws on a malformed one.
void readSummary(const json& j, report::OwnedSummary& o) {
  report::RecordingSummary& s = o.summary;
  s.recording = decoded(j.at("recording"));
  s.subject = decoded(j.at("subject"));
  s.page = decoded(j.at("page"));
  s.trials = j.at("trials").get<std::int64_t>();
  s.fixations = j.at("fixations").get<std::int64_t>();
  s.flaggedTrials = j.at("flagged").get<std::int64_t>();
  s.flagCounts = j.at("flags").get<decltype(s.flagCounts)>();
  const json& q = j.at("rt");
  s.rt = {q.at(0).get<std::int64_t>(), q.at(1).get<double>(), q.at(2).get<double>(), q.at(3).get<double>(),
          q.at(4).get<double>(), q.at(5).get<double>(), q.at(6).get<double>()};
  s.shownMs = j.at("shownMs").get<std::int64_t>();
  s.imageDwellMs = j.at("dwellMs").get<std::int64_t>();
  s.noFixationTrials = j.at("noFixationTrials").get<std::int64_t>();
  if (j.contains("excludedTrials")) s.excludedTrials = j["excludedTrials"].get<std::int64_t>();
  s.excluded = j.contains("excluded") && j["excluded"].get<bool>();
  if (j.contains("areas")) s.areas = std::make_shared<const std::vector<aoi::ImageFigures>>(readAreas(j["areas"]));
  if (j.contains("area")) s.area = report::Screen{j["area"].at(0).get<std::int32_t>(), j["area"].at(1).get<std::int32_t>()};
  for (const auto& [image, g] : j.at("heatmaps").items()) {
    std::string name;
    if (!decodeBytes(image, name)) throw std::invalid_argument("not an encoded image name");
    o.heatmaps[name] = report::DensityGrid::restore(g.at("cols").get<int>(), g.at("rows").get<int>(),
                                                    g.at("cells").get<std::vector<float>>(), g.at("total").get<double>());
  }
  // This points into o's own map, so the summary stays valid only while o lives; addPageLine
  // passes it to the page before o goes out of scope.
  s.heatmaps = &o.heatmaps;
}

}  // namespace

std::string pageLine(const RecordingRow& r) {
  // A message of "n/a" is stored as empty, matching what runAll hands to the study page.
  json j = {{"status", statusText(r.status)}, {"message", encodeBytes(r.message == "n/a" ? "" : r.message)}};
  if (r.report) {
    j["summary"] = summaryJson(*r.report);
  } else {
    // Without a report, the name is "recording / subject" when the recording is known, and the EVD
    // path otherwise.
    j["name"] = encodeBytes(r.recording != "n/a" ? r.recording + " / " + r.subject : r.evd);
  }
  return j.dump() + '\n';
}

void writeShardPages(const Shard& shard, const std::vector<RecordingRow>& rows) {
  OutputFile out(studyFileName("pages", ".jsonl", shard));
  for (const RecordingRow& r : rows) out.put(pageLine(r));
  // The file is committed only after every row's line has been put.
  out.commit();
}

bool addPageLine(const std::string& line, report::StudyReport& page) {
  try {
    // Parse errors, missing keys, wrong types and bad encodings all throw here or below, and the
    // catch turns each into false.
    const json j = json::parse(line);
    const std::string status = j.at("status").get<std::string>(), message = decoded(j.at("message"));
    if (j.contains("summary")) {
      report::OwnedSummary o;
      readSummary(j["summary"], o);
      page.add(o.summary, status, message);
    } else {
      page.addFailed(decoded(j.at("name")), status, message);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ob::study
