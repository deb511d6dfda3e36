// The JSON sidecars of the AOI tables, written with nlohmann-json so that
// every text (the file's name among them) is escaped correctly: the columns
// as the tables' sidecars describe theirs, then the program and the
// parameters, the areas' file and its digest among them.
#include "aoi/output.h"
#include "tables/sidecar_json.h"

namespace ob::aoi {
namespace {

using tables::detail::Json;

// The JSON types that the column entries name; keep, written in the table as 0 or 1, is described
// as boolean.
constexpr const char* kString = "string";
constexpr const char* kInteger = "integer";
constexpr const char* kNumber = "number";
constexpr const char* kBoolean = "boolean";

// units stays null for columns without a unit, such as counts, names and shares.
Json column(const char* type, const char* description, const char* units = nullptr) {
  return tables::detail::sidecarColumn(type, description, units);
}

// The columns both tables begin with.
Json common() {
  Json j;
  j["recording"] = column(kString, "Recording name, from the export header's second label/value line, as written there");
  j["subject"] = column(kString, "Subject name, from the export header's first label/value line, as written there");
  j["trial"] = column(kInteger, "Test image number, from 1 in export order, as in the trial table");
  j["image"] = column(kString, "Image name of the test image's slide record");
  return j;
}

}  // namespace

// Holds one entry for each column of the area table's header after the common four; a column added
// to that table needs an entry here as well.
std::string aoiSidecar(const tables::Provenance& p) {
  Json j = common();
  j["aoi"] = column(kString, "Area name from the AOI file; a row for every area the trial uses (the trial's own rows, "
                             "else its image's and the * rows)");
  j["n_fix"] = column(kInteger, "Fixations in the area among the trial's image-phase fixations (onset in [image onset, "
                                "cross onset)) (fixation count)");
  j["dwell_ms"] = column(kInteger, "Summed duration of those fixations (dwell time, total fixation duration)", "ms");
  // Whether or not an area was fixated, its share is n/a whenever the trial's image-phase
  // fixations sum to 0 ms.
  j["dwell_share"] = column(kNumber, "dwell_ms over the summed duration of all the trial's image-phase fixations; n/a "
                                     "when that sum is 0");
  j["ttff_ms"] = column(kInteger, "Onset of the first fixation in the area minus the image's onset (time to first "
                                  "fixation); n/a when n_fix is 0", "ms");
  j["first_fix_ms"] = column(kInteger, "Duration of that first fixation (first fixation duration); n/a when n_fix is 0",
                             "ms");
  // A visit starts at a fixation in the area that does not directly follow the area's previous
  // one: fixations 0, 1 and 3 in an area make 2 visits.
  j["n_visits"] = column(kInteger, "Runs of consecutive image-phase fixations in the area (visits, entries, glances)");
  j["first_visit_ms"] = column(kInteger, "Summed duration of the first run (first visit duration, first-pass dwell); "
                                         "n/a when n_fix is 0", "ms");
  j["fix_before"] = column(kInteger, "Image-phase fixations of the trial before the first one in the area (fixations "
                                     "before); n/a when n_fix is 0");
  // Without exclusion flags the rows are written with a keep of 1; with them, the trial's keep
  // replaces that 1 once the trial rows have come.
  j["keep"] = column(kBoolean, "0 when one of the --exclude flags applies to the trial, else 1, as the trial "
                               "table's keep");
  return tables::detail::sidecarText(std::move(j), tables::detail::sidecarParameters(p));
}

// BinMs joins the parameters, so the bin width that t_ms and bin_ms depend on is recorded beside
// the table.
std::string aoiBinsSidecar(const tables::Provenance& p, std::int64_t binMs) {
  Json j = common();
  j["bin"] = column(kInteger, "Bin number from 0: the bin covers [bin x BinMs, (bin + 1) x BinMs) after the image's "
                              "onset, up to the cross's onset (without a cross, to the end of the trial's last "
                              "image-phase fixation)");
  j["t_ms"] = column(kInteger, "Start of the bin after the image's onset", "ms");
  // With a BinMs of 1000 and 2500 ms up to the cross, the bins last 1000, 1000 and 500 ms.
  j["bin_ms"] = column(kInteger, "Length of the bin: BinMs, less for the last bin of a trial", "ms");
  j["aoi"] = column(kString, "Area name from the AOI file");
  j["looking_ms"] = column(kInteger, "Time of the bin covered by image-phase fixations in the area, each taken as "
                                     "[onset, onset + duration) and cut at the cross's onset", "ms");
  // bin_ms is never 0, so prop always has a value, written as the shortest decimal that reads back
  // as the same double.
  j["prop"] = column(kNumber, "looking_ms over bin_ms (proportion of looking)");
  Json params = tables::detail::sidecarParameters(p);
  params["BinMs"] = binMs;
  return tables::detail::sidecarText(std::move(j), std::move(params));
}

}  // namespace ob::aoi
