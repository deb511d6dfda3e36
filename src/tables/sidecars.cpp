// The JSON sidecars of the two tables, written with nlohmann-json so that
// every text is escaped correctly: each column's description, units and type
// ("string", "integer", "number" or "boolean" for 0/1 flags), then the
// program and the parameters that made the table.
#include <nlohmann/json.hpp>

#include <charconv>
#include <filesystem>

#include "run/version.h"
#include "tables/rows.h"
#include "aoi/area_file.h"
#include "tables/sidecar_json.h"
#include "tables/tables.h"

namespace ob::tables {
namespace {

using Json = nlohmann::ordered_json;

// Keys go in the order Description, Units, Type. `ordered_json` keeps insertion order, so every
// column entry reads alike. Units is left out entirely when null.
Json column(const char* type, const char* description, const char* units = nullptr) {
  Json c;
  c["Description"] = description;
  if (units != nullptr) c["Units"] = units;
  c["Type"] = type;
  return c;
}

constexpr const char* kString = "string";
constexpr const char* kInteger = "integer";
constexpr const char* kBoolean = "boolean";

// Puts recording and subject first, so they lead every table's column list. This matches the
// tables' first two columns.
Json names(Json j) {
  j["recording"] = column(kString, "Recording name, from the export header's second label/value line, as written there");
  j["subject"] = column(kString, "Subject name, from the export header's first label/value line, as written there");
  return j;
}

// An empty optional becomes JSON null, otherwise its value. This serves any optional-like type
// with a bool test and dereference.
Json optional(const auto& v) { return v ? Json(*v) : Json(nullptr); }

// "12.5" rather than "12.500000": the shortest text that reads back the same.
std::string decimal(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Every exclusion rule, null when off.
void rules(const Provenance& p, Json& j) {
  const Rules& r = p.rules;
  j["FixMinMs"] = optional(r.fixMinMs);
  j["FixMaxMs"] = optional(r.fixMaxMs);
  j["RtMaxMs"] = optional(r.rtMaxMs);
  // Written as the spread's name, a colon and K in shortest form. For example, mad with k 2.5
  // gives "mad:2.5"; no rule gives null.
  j["RtOutliers"] = r.rtOutliers ? Json((r.rtOutliers->spread == RtOutlierRule::Spread::sd ? "sd:" : "mad:") +
                                       decimal(r.rtOutliers->k))
                                 : Json(nullptr);
  if (r.centerCheck) {
    Json c;
    c["RadiusPx"] = r.centerCheck->radiusPx;
    c["MinMs"] = r.centerCheck->minMs;
    // Doubled, so that an odd screen's middle is exact.
    if (p.centre2) c["Center"] = {static_cast<double>(p.centre2->first) / 2, static_cast<double>(p.centre2->second) / 2};
    // Records whether the centre came from the option or is derived from the screen size.
    c["CenterFrom"] = r.center ? "--center" : "the middle of the screen";
    j["CenterCheck"] = std::move(c);
  } else {
    j["CenterCheck"] = nullptr;
  }
  j["MinCoverage"] = optional(r.minCoverage);
  // Flag names come in `kQcNames` column order, not in the order the options named them. For
  // example, late together with no_response gives ["no_response","late"].
  Json exclude = Json::array();
  for (const auto& q : kQcNames) {
    if ((r.excludeFlags & q.flag) != 0) exclude.push_back(q.name);
  }
  j["Exclude"] = std::move(exclude);
  j["MaxExcluded"] = optional(r.maxExcluded);
}

Json parameters(const Provenance& p) {
  Json j;
  j["Keys"] = p.keys;
  j["ViewTime"] = p.viewTime;
  j["MinRtMs"] = p.minRtMs;
  j["ExpectedTrials"] = p.expectedTrials ? Json(*p.expectedTrials) : Json(nullptr);
  if (p.screen) {
    // Written as "WxH", for example "1920x1080". ScreenFrom says whether the size came from the
    // option or from the export header.
    j["Screen"] = std::to_string(p.screen->width) + "x" + std::to_string(p.screen->height);
    j["ScreenFrom"] = p.screenGiven ? "--screen" : "the event export's Screen header line";
  } else {
    j["Screen"] = nullptr;
  }
  rules(p, j);
  Json exports = Json::array();
  // The first two exports are labelled EVD and FXD by position, and any further one "export".
  const char* roles[] = {"EVD", "FXD"};
  for (std::size_t i = 0; i < p.exports.size(); ++i) {
    const FileDigest& d = p.exports[i];
    Json e;
    e["Role"] = i < 2 ? roles[i] : "export";
    // The name without its folder: the same exports give the same sidecar wherever they lie.
    e["Name"] = std::filesystem::path(d.path).filename().string();
    e["Size"] = d.size;
    // When hashing failed, the digest is null and the error text goes in an Error key beside it,
    // so a sidecar never shows a digest for an unread file.
    e["SHA256"] = d.error.empty() ? Json(d.sha256) : Json(nullptr);
    if (!d.error.empty()) e["Error"] = d.error;
    exports.push_back(std::move(e));
  }
  j["Exports"] = std::move(exports);
  return j;
}

std::string withProvenance(Json j, Json params) {
  // Added after the columns, so GeneratedBy and Parameters come last in the ordered object.
  j["GeneratedBy"] = {{"Name", "OBparser"}, {"Version", version()}};
  j["Parameters"] = std::move(params);
  // Indented by two spaces and not forced to ASCII. Invalid UTF-8 in a name is replaced instead of
  // throwing, and the text ends with a newline.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

namespace detail {

// These `detail` wrappers let the sidecars of other outputs share the column, parameter and
// provenance formats used here.
Json sidecarColumn(const char* type, const char* description, const char* units) {
  return column(type, description, units);
}

Json sidecarParameters(const Provenance& p) {
  Json j = parameters(p);
  // The AOI keys appear only with an area file. AOIOverlap states which counting rule the aoi
  // column follows.
  if (p.areas) {
    // Its name without the folder, as the exports'.
    j["AOIFile"] = std::filesystem::path(p.areas->path).filename().string();
    j["AOIFileSHA256"] = p.areas->sha256;
    j["AOIOverlap"] = p.areasFirstOnly ? "first: a fixation counts in the first listed area that holds it"
                                       : "all: a fixation counts in every area that holds it";
  }
  return j;
}

std::string sidecarText(Json j, Json params) { return withProvenance(std::move(j), std::move(params)); }

}  // namespace detail

std::string trialSidecar(const Provenance& p) {
  // Columns are added in the table's header order. The qc entry is built at once for its Levels
  // but inserted last, as qc is the trial table's last column.
  Json j = names(Json::object());
  j["trial"] = column(kInteger, "Test image number, from 1 in export order (slide records alternate test image and fixation "
                      "cross, starting with a test image)");
  j["image"] = column(kString, "Image name of the test image's slide record");
  j["onset_ms"] = column(kInteger, "Time stamp of the test image's slide record, on the export's clock", "ms");
  j["shown_ms"] = column(kInteger, "Onset of the fixation cross after the image minus the image's onset; n/a without a cross",
                         "ms");
  j["n_keys"] = column(kInteger, "Key presses belonging to this test image (the latest test image before each press); 0 when "
                       "the export holds no key press at all");
  j["key"] = column(kString, "Key of the first press; n/a without a press");
  j["value"] = column(kInteger, "First press scored as the event summary file scores it: position of the key in the keys "
                      "argument (from 0), plus 10 when late; -1 for a key that is not one of them; n/a without a "
                      "press");
  j["rt_ms"] = column(kInteger, "First press's time stamp minus the image's onset; n/a without a press", "ms");
  j["late"] = column(kBoolean, "1 when rt_ms exceeds viewTime x 1000, else 0; n/a without a press");
  j["n_fix"] = column(kInteger, "Fixations whose onset lies in [image onset, cross onset), those --fix-min and --fix-max "
                      "leave out apart");
  j["dwell_ms"] = column(kInteger, "Summed duration of those fixations", "ms");
  Json qc = column(kString, "Data-quality flags joined by ';', or ok");
  // One level per `QcFlag`, plus "ok" for no flag, matching the names `qcNames` writes.
  qc["Levels"] = {
      {"ok", "no flag applies"},
      {"no_response", "key presses in the export, but none for this image"},
      {"multiple_responses", "more than one press for this image; the first is described"},
      {"unknown_key", "the first press's key is not one of the keys"},
      {"late", "the first press came after viewTime"},
      {"anticipatory", "the first press came sooner than --min-rt after the onset"},
      {"no_fixation", "no fixation began while the image was shown"},
      {"offscreen", "some of the dwell time lies off the screen (only with a screen size: --screen or the export's Screen header line)"},
      {"no_cross", "the last image, with no fixation cross after it"},
      {"slow", "the first press came later than --rt-max after the onset"},
      {"rt_outlier", "the first press's time lies more than K deviations from the recording's centre for its key "
                     "(--rt-outliers)"},
      {"no_center_fixation", "no fixation long enough near the centre during the cross before the image (--center-check)"},
      {"low_coverage", "the image-phase fixations covered less than --min-coverage of the shown time"},
  };
  j["center_fix"] = column(kBoolean, "1 when a fixation of at least the --center-check time began within its radius of "
                           "the centre during the cross before the image, else 0; n/a for the first trial (no cross "
                           "before it) and without --center-check");
  j["keep"] = column(kBoolean, "0 when one of the --exclude flags applies, else 1");
  j["exclude_reason"] = column(kString, "The --exclude flags that apply, joined by ';'; n/a when kept");
  j["qc"] = qc;
  return withProvenance(std::move(j), detail::sidecarParameters(p));
}

std::string fixationSidecar(const Provenance& p) {
  Json j = names(Json::object());
  j["fix_no"] = column(kInteger, "Fixation number, from 1 in the order of the fixation export's lines");
  j["onset_ms"] = column(kInteger, "Fixation's time stamp, on the export's clock", "ms");
  j["duration_ms"] = column(kInteger, "Fixation's duration", "ms");
  j["x"] = column(kInteger, "Horizontal position, origin at the top left", "pixel");
  j["y"] = column(kInteger, "Vertical position, origin at the top left", "pixel");
  j["trial"] = column(kInteger, "Trial of the latest test image whose onset is at or before the fixation's; n/a before the "
                      "first test image");
  j["image"] = column(kString, "That trial's image name; n/a before the first test image");
  Json phase = column(kString, "Where the fixation's onset lies");
  phase["Levels"] = {
      {"image", "in [image onset, cross onset) of its trial"},
      {"cross", "from the cross's onset to the next test image"},
      {"before", "before the first test image"},
  };
  j["phase"] = phase;
  j["t_rel_ms"] = column(kInteger, "Onset minus the trial's image onset; n/a before the first test image", "ms");
  j["after_response"] = column(kBoolean, "1 once the trial's first key press has happened, else 0; n/a before the first test "
                               "image or when the export holds no key press");
  j["on_screen"] = column(kBoolean, "1 when the position lies on the screen (given with --screen, else by the event export's Screen header line), else 0; n/a without either");
  j["kept"] = column(kBoolean, "1 when the duration lies within [--fix-min, --fix-max] (bounds included), else 0: such "
                     "a fixation counts in no trial or area metric");
  Json reason = column(kString, "Why the fixation is left out; n/a when kept");
  reason["Levels"] = {{"short", "shorter than --fix-min"}, {"long", "longer than --fix-max"}};
  j["drop_reason"] = reason;
  // The aoi column exists only with areas, and its description follows the overlap rule, in step
  // with the extra header field.
  if (p.areas) {
    j["aoi"] = column(kString, p.areasFirstOnly
                                   ? "Name of the first of the trial's areas of interest (in the AOI file's order) "
                                     "holding the fixation; n/a outside every area and outside the image phase"
                                   : "Names of the trial's areas of interest holding the fixation, in the AOI file's "
                                     "order, joined by ';'; n/a outside every area and outside the image phase");
  }
  return withProvenance(std::move(j), detail::sidecarParameters(p));
}

std::string mergedSidecar(const std::string& recordingSidecar, const std::string& keys, const std::string& viewTime,
                          bool perRecording, bool areasPerRecording) {
  // Takes one recording's finished sidecar as a template for the study's merged table and rewrites
  // only the Parameters that differ per recording. `Json::parse` throws on text that is not JSON.
  Json j = Json::parse(recordingSidecar);
  Json& params = j["Parameters"];
  params["Keys"] = keys;
  // As each recording's run reads it: the leading number.
  params["ViewTime"] = std::atoi(viewTime.c_str());
  // A screen from one recording's export header is that recording's alone.
  if (params.value("ScreenFrom", "") != "--screen") {
    params["Screen"] = nullptr;
    params["ScreenFrom"] = "each recording's event export's Screen header line, where it has one";
  }
  // Likewise a centre taken from one recording's screen.
  if (params.contains("CenterCheck") && params["CenterCheck"].is_object() &&
      params["CenterCheck"].value("CenterFrom", "") != "--center" && params.value("ScreenFrom", "") != "--screen") {
    params["CenterCheck"].erase("Center");
    params["CenterCheck"]["CenterFrom"] = "the middle of each recording's screen";
  }
  // With per-recording area files, one file's name and digest would be wrong for the others. The
  // digest key is removed and the name replaced by a pointer to each recording's sidecar.
  if (areasPerRecording && params.contains("AOIFile")) {
    params["AOIFile"] = "each recording's, as the manifest's aoi column gives it (else --aoi): named with its digest "
                        "in the recording's own sidecars (AOI__<recording>__<subject>.json)";
    params.erase("AOIFileSHA256");
  }
  // Erasing before reassigning moves Exports to the end of the ordered object and turns it from an
  // array into a note.
  params.erase("Exports");
  params["Exports"] = "each recording's in its own tables' sidecars (TRIALS__<recording>__<subject>.json)";
  // Added only when recordings differ in keys or viewTime. Their values then live in
  // recordings.tsv, and the Keys and ViewTime above stand for the caller's defaults.
  if (perRecording) {
    params["PerRecording"] = "the manifest gives some recordings other keys or viewTime: each recording's are in "
                             "recordings.tsv (columns keys and view_time), and value and late follow them";
  }
  // Same dump settings as `withProvenance`, so merged and per-recording sidecars are formatted
  // alike.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace ob::tables
