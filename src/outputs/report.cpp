// The report page (--report): made from the passes and the tables' rows once
// the run is complete; a study gathers the pages' summaries into its own page.
#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "advice/argument_warnings.h"
#include "aoi/area_file.h"
#include "aoi/figures.h"
#include "outputs/registry.h"
#include "quality/warnings.h"
#include "recording/pipeline.h"
#include "recording/recording.h"
#include "report/sink.h"
#include "run/driver.h"
#include "run/version.h"
#include "tables/tables.h"

namespace ob::outputs {
namespace {

// Where the page finds the images the exports name, and how it draws them.
void stimulusSettings(CLI::App& app, Options& o) {
  app.add_option("--stimuli", o.stimuliDir, "the folder of the image files the exports name, drawn under the report's plots")
      ->type_name("DIR");
  app.add_option_function<std::string>(
         "--stimulus-placement",
         [&o](const std::string& v) {
           if (v != "stretch" && v != "center") {
             throw CLI::ValidationError("--stimulus-placement", "expected stretch or center, not '" + v + "'");
           }
           o.stimuliCentred = v == "center";
         },
         "how the report draws a stimulus under its plots: stretch over the screen (default), or center at its own size")
      ->type_name("stretch|center");
}

// What the page says about the run besides what the passes read.
report::RunInfo runInfo(const Options& o) {
  report::RunInfo run;
  run.version = version();
  // The program by its name, not the folder it was started from: the page
  // is then the same wherever OBparser lives.
  run.commandLine = o.commandLine;
  if (!run.commandLine.empty()) {
    const std::string& p = run.commandLine.front();
    run.commandLine.front() = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
  }
  if (o.screen) run.screen = report::clampedScreen(o.screen->width, o.screen->height);
  run.stimuliDir = o.stimuliDir;
  run.stimuliCentred = o.stimuliCentred;
  run.rules = o.rules;
  run.minRtMs = o.minRtMs;
  if (o.asks("--aoi")) run.areas = aoi::loadAreaFile(o.outputs.at("--aoi").value);
  return run;
}

// Each line of `text` ("Warning: ...\n" lines) without its prefix and line end.
void appendLines(const std::string& text, std::vector<std::string>& to) {
  static constexpr std::string_view kPrefix = "Warning: ";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
    if (!line.empty()) to.emplace_back(line);
    at = end + 1;
  }
}

// Every warning the run gives on standard error, in its order: those about
// the arguments before the run, the data's during it, and a pair whose two
// exports name different recordings after it.
std::vector<std::string> runWarnings(const recording::Pipeline& pipeline, const std::vector<std::string>& told,
                                     const recording::RecordingRun& run) {
  std::vector<std::string> all;
  if (!pipeline.tellsWarnings()) return all;
  appendLines(advice::argumentWarnings(pipeline.keysArgument(), pipeline.viewTimeArgument()), all);
  all.insert(all.end(), told.begin(), told.end());
  if (run.events && run.fxdNames) {
    appendLines(pairMismatch(pipeline.evdPath(), run.events->names, pipeline.fxdPath(), *run.fxdNames), all);
  }
  return all;
}

// The page takes its rows from the tables' builder, which writes its files
// only when --tables asks for them.
void attachReport(recording::Pipeline& pipeline) {
  const std::vector<std::string>& told = pipeline.keepWarnings();
  tables::TableBuilder& rows = pipeline.rows(false);
  report::RunInfo info = runInfo(pipeline.options());
  // With areas, the AOI output hands over each trial's values for the page's table of them.
  if (info.areas) info.figures = pipeline.shared<aoi::AreaFigures>();
  report::ReportSink& page = pipeline.make<report::ReportSink>(std::move(info));
  rows.addRowSink(&page);
  pipeline.addEvents(&page);
  pipeline.addFixations(&page);
  pipeline.atEnd([&pipeline, &page, &told](const EventOutcome& events, recording::RecordingRun& run) {
    page.addWarnings(runWarnings(pipeline, told, run));
    page.write(events);
    run.report = page.summary();
  });
}

}  // namespace

Output reportPage() {
  return Output{.kind = "REPORT",
                .extension = ".html",
                .option = {.name = "--report",
                           .help = "also write a report page REPORT__*.html: statistics, flags, plots, scanpaths and "
                                   "heatmaps",
                           .settings = stimulusSettings},
                .attach = attachReport,
                .merge = Merge::studyPage,
                .merged = "pages"};
}

}  // namespace ob::outputs
