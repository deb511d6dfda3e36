// The JSON sidecars of the two tables, written with nlohmann-json so that
// every text is escaped correctly.
#include <nlohmann/json.hpp>

#include "tables/rows.h"
#include "tables/tables.h"

namespace ob::tables {
namespace {

using Json = nlohmann::ordered_json;

Json column(const char* description, const char* units = nullptr) {
  Json c;
  c["Description"] = description;
  if (units != nullptr) c["Units"] = units;
  return c;
}

Json names(Json j) {
  j["recording"] = column("Recording name, from the export header's second label/value line, as written there");
  j["subject"] = column("Subject name, from the export header's first label/value line, as written there");
  return j;
}

}  // namespace

std::string trialSidecar() {
  Json j = names(Json::object());
  j["trial"] = column("Test image number, from 1 in export order (slide records alternate test image and fixation "
                      "cross, starting with a test image)");
  j["image"] = column("Image name of the test image's slide record");
  j["onset_ms"] = column("Time stamp of the test image's slide record, on the export's clock", "ms");
  j["shown_ms"] = column("Onset of the fixation cross after the image minus the image's onset; n/a without a cross",
                         "ms");
  j["n_keys"] = column("Key presses belonging to this test image (the latest test image before each press); 0 when "
                       "the export holds no key press at all");
  j["key"] = column("Key of the first press; n/a without a press");
  j["value"] = column("First press scored as the event summary file scores it: position of the key in the keys "
                      "argument (from 0), plus 10 when late; -1 for a key that is not one of them; n/a without a "
                      "press");
  j["rt_ms"] = column("First press's time stamp minus the image's onset; n/a without a press", "ms");
  j["late"] = column("1 when rt_ms exceeds viewTime x 1000, else 0; n/a without a press");
  j["n_fix"] = column("Fixations whose onset lies in [image onset, cross onset)");
  j["dwell_ms"] = column("Summed duration of those fixations", "ms");
  Json qc = column("Data-quality flags joined by ';', or ok");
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
  };
  j["qc"] = qc;
  return j.dump(2) + "\n";
}

std::string fixationSidecar() {
  Json j = names(Json::object());
  j["fix_no"] = column("Fixation number, from 1 in the order of the fixation export's lines");
  j["onset_ms"] = column("Fixation's time stamp, on the export's clock", "ms");
  j["duration_ms"] = column("Fixation's duration", "ms");
  j["x"] = column("Horizontal position, origin at the top left", "pixel");
  j["y"] = column("Vertical position, origin at the top left", "pixel");
  j["trial"] = column("Trial of the latest test image whose onset is at or before the fixation's; n/a before the "
                      "first test image");
  j["image"] = column("That trial's image name; n/a before the first test image");
  Json phase = column("Where the fixation's onset lies");
  phase["Levels"] = {
      {"image", "in [image onset, cross onset) of its trial"},
      {"cross", "from the cross's onset to the next test image"},
      {"before", "before the first test image"},
  };
  j["phase"] = phase;
  j["t_rel_ms"] = column("Onset minus the trial's image onset; n/a before the first test image", "ms");
  j["after_response"] = column("1 once the trial's first key press has happened, else 0; n/a before the first test "
                               "image or when the export holds no key press");
  j["on_screen"] = column("1 when the position lies on the screen (given with --screen, else by the event export's Screen header line), else 0; n/a without either");
  return j.dump(2) + "\n";
}

}  // namespace ob::tables
