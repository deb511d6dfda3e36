// The areas-of-interest tables (--aoi FILE): a row per trial and area, and
// with --aoi-bins a row per trial, time bin and area, made from the trials
// and the tables' fixation rows; a study joins them into aoi.tsv and
// aoi_bins.tsv.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "aoi/area_file.h"
#include "aoi/output.h"
#include "outputs/registry.h"
#include "recording/pipeline.h"
#include "tables/tables.h"

namespace ob::outputs {
namespace {

// How overlapping areas count a fixation, and the bins' width.
void areaSettings(CLI::App& app, Options& o) {
  app.add_option_function<std::string>(
         "--aoi-overlap",
         [&o](const std::string& v) {
           if (v != "all" && v != "first") throw CLI::ValidationError("--aoi-overlap", "expected all or first, not '" + v + "'");
           o.aoiFirstOnly = v == "first";
         },
         "a fixation in overlapping areas counts in all of them (default) or in the first listed")
      ->type_name("all|first");
  app.add_option("--aoi-bins", o.aoiBinMs, "also write AOIBINS__*.tsv: looking time per area in bins of MS after the onset")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{86400000}).description(""))
      ->type_name("MS");
}

constexpr Switch kAreas{
    .name = "--aoi",
    .value = "FILE",
    .help = "also write an areas-of-interest table AOI__*.tsv from this .tsv or .csv file of areas",
    .inputKind = "AOI file",
    .settings = areaSettings,
};

// The areas are read here, before the passes write anything: a fault in
// their file ends the run with nothing written. The fixations come as the
// tables' rows, so the builder runs (writing its tables only with --tables).
void attachAreas(recording::Pipeline& pipeline) {
  aoi::AoiSettings settings =
      aoi::settingsFrom(pipeline.options(), [&pipeline](const std::string& text) { pipeline.warn(text); });
  // The report's table of the areas takes the values the rows are made of.
  if (pipeline.options().asks("--report")) settings.figures = pipeline.shared<aoi::AreaFigures>();
  tables::TableBuilder& rows = pipeline.rows(false);
  rows.useAreas(settings.file, settings.firstOnly);
  rows.hashExports(pipeline.evdPath(), pipeline.fxdPath());
  aoi::AoiOutput& areas = pipeline.make<aoi::AoiOutput>(std::move(settings), rows);
  rows.addRowSink(&areas);
  pipeline.addEvents(&areas);
  pipeline.addFixations(&areas);
}

void checkAreas(const Options& options) { aoi::loadAreaFile(options.outputs.at("--aoi").value); }

// A study's sidecar: the recordings' columns with the study's parameters.
std::string studyAreaSidecar(const std::string& recording, const StudyParameters& study) {
  return tables::mergedSidecar(recording, study.keys, study.viewTime, study.perRecording, study.areasPerRecording);
}

bool withBins(const Options& options) { return options.aoiBinMs.has_value(); }

}  // namespace

Output aoiTable() {
  return Output{.kind = "AOI",
                .extension = ".tsv",
                .sidecar = ".json",
                .option = kAreas,
                .attach = attachAreas,
                .merge = Merge::rows,
                .merged = "aoi",
                .studySidecar = studyAreaSidecar,
                .check = checkAreas};
}

// Written by the areas' output itself when it has a bin width.
Output aoiBinsTable() {
  return Output{.kind = "AOIBINS",
                .extension = ".tsv",
                .sidecar = ".json",
                .option = kAreas,
                .merge = Merge::rows,
                .merged = "aoi_bins",
                .studySidecar = studyAreaSidecar,
                .also = withBins};
}

}  // namespace ob::outputs
