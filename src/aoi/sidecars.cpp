// The JSON sidecars of the AOI tables, written with nlohmann-json so that
// every text (the file's name among them) is escaped correctly.
#include <nlohmann/json.hpp>

#include "aoi/output.h"

namespace ob::aoi {
namespace {

using Json = nlohmann::ordered_json;

Json column(const char* description, const char* units = nullptr) {
  Json c;
  c["Description"] = description;
  if (units != nullptr) c["Units"] = units;
  return c;
}

// The columns both tables begin with, and where the areas came from.
Json common(const AreaFile& file, bool firstOnly) {
  Json j;
  j["recording"] = column("Recording name, from the export header's second label/value line, as written there");
  j["subject"] = column("Subject name, from the export header's first label/value line, as written there");
  j["trial"] = column("Test image number, from 1 in export order, as in the trial table");
  j["image"] = column("Image name of the test image's slide record");
  j["AOIFile"] = file.path;
  j["AOIFileSHA256"] = file.sha256;
  j["AOIOverlap"] = firstOnly ? "first: a fixation counts in the first listed area that holds it"
                              : "all: a fixation counts in every area that holds it";
  return j;
}

}  // namespace

std::string aoiSidecar(const AreaFile& file, bool firstOnly) {
  Json j = common(file, firstOnly);
  j["aoi"] = column("Area name from the AOI file; a row for every area the trial uses (the trial's own rows, else "
                    "its image's and the * rows)");
  j["n_fix"] = column("Fixations in the area among the trial's image-phase fixations (onset in [image onset, cross "
                      "onset)) (fixation count)");
  j["dwell_ms"] = column("Summed duration of those fixations (dwell time, total fixation duration)", "ms");
  j["dwell_share"] = column("dwell_ms over the summed duration of all the trial's image-phase fixations; n/a when "
                            "that sum is 0");
  j["ttff_ms"] = column("Onset of the first fixation in the area minus the image's onset (time to first fixation); "
                        "n/a when n_fix is 0", "ms");
  j["first_fix_ms"] = column("Duration of that first fixation (first fixation duration); n/a when n_fix is 0", "ms");
  j["n_visits"] = column("Runs of consecutive image-phase fixations in the area (visits, entries, glances)");
  j["first_visit_ms"] = column("Summed duration of the first run (first visit duration, first-pass dwell); n/a when "
                               "n_fix is 0", "ms");
  j["fix_before"] = column("Image-phase fixations of the trial before the first one in the area (fixations before); "
                           "n/a when n_fix is 0");
  return j.dump(2) + "\n";
}

std::string aoiBinsSidecar(const AreaFile& file, bool firstOnly, std::int64_t binMs) {
  Json j = common(file, firstOnly);
  j["BinMs"] = binMs;
  j["bin"] = column("Bin number from 0: the bin covers [bin x BinMs, (bin + 1) x BinMs) after the image's onset, up "
                    "to the cross's onset (without a cross, to the end of the trial's last image-phase fixation)");
  j["t_ms"] = column("Start of the bin after the image's onset", "ms");
  j["bin_ms"] = column("Length of the bin: BinMs, less for the last bin of a trial", "ms");
  j["aoi"] = column("Area name from the AOI file");
  j["looking_ms"] = column("Time of the bin covered by image-phase fixations in the area, each taken as [onset, onset "
                           "+ duration) and cut at the cross's onset", "ms");
  j["prop"] = column("looking_ms over bin_ms (proportion of looking)");
  return j.dump(2) + "\n";
}

}  // namespace ob::aoi
