// The areas-of-interest tables of one recording: AOI__<recording>__<subject>.tsv,
// a row per trial and area, and with a bin width AOIBINS__<recording>__<subject>.tsv,
// a row per trial, time bin and area; each with a JSON sidecar. The trials
// come from the event pass, the fixations as rows from the tables' builder
// (the trial table's own assignment of fixations to trials). A trial's rows
// are made once the fixations have moved past it: only the current trial's
// counts are kept, whatever the number of fixations. The area table's last
// column, `keep`, is the trial table's keep, which an outlier rule settles
// only over all of a recording's presses: with exclusion flags the rows are
// held, as text, until the trial rows come at the end, so that memory grows
// with the trials times their areas (never with the fixations; the columns
// up to the image are put back as the rows are written); without them every
// trial is kept and the rows go straight to the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "aoi/area_file.h"
#include "aoi/figures.h"
#include "aoi/held_rows.h"
#include "run/options.h"
#include "sinks/sinks.h"
#include "tables/chunked.h"
#include "tables/rows.h"
#include "tables/tables.h"
#include "trials/trial_model.h"

namespace ob {
class OutputFile;
}

namespace ob::aoi {

/// How the AOI tables are made.
struct AoiSettings {
  std::shared_ptr<const AreaFile> file;
  bool firstOnly = false;              ///< --aoi-overlap first
  std::optional<std::int64_t> binMs;   ///< --aoi-bins MS
  std::optional<std::pair<std::int64_t, std::int64_t>> screen;  ///< --screen, for the outside-the-screen warning
  std::function<void(const std::string&)> warn;  ///< a warning's text, without "Warning: "
  std::uint32_t excludeFlags = 0;                ///< --exclude: the qc flags that drop a trial
  std::shared_ptr<AreaFigures> figures;  ///< when set, hears each trial's per-area values as its rows are written
};

/// The settings the options ask for, the areas read (throws Failure on a
/// fault in their file); `warn` tells a warning.
AoiSettings settingsFrom(const Options& options, std::function<void(const std::string&)> warn);

/// The tables' file names for a recording.
std::string aoiTableName(const HeaderNames& names);
std::string aoiBinsTableName(const HeaderNames& names);

/// Listens to the event pass for the trials and to the tables' builder for
/// the fixations; writes its files, atomically, when the fixation pass ends.
class AoiOutput final : public sinks::EventSink, public sinks::FixationSink, public tables::RowSink {
 public:
  /// `rows` is the builder whose rows it hears, looking the fixations up in the same areas.
  AoiOutput(AoiSettings settings, tables::TableBuilder& rows);
  ~AoiOutput() override;

  void begin(const sinks::EventRun& run) override;
  void record(EventKind kind, const EventRecord& rec, std::int64_t line) override;
  void end(const HeaderNames& names) override;
  using sinks::FixationSink::end;
  using sinks::FixationSink::fixation;

  /// The fixations come as the builder's rows.
  bool wantsEveryFixation() const override { return false; }
  void begin(std::string_view path, const HeaderNames& names) override;
  void end() override;

  void fixation(const tables::FixationRow& row) override;
  /// A trial's row, all of its qc settled: its keep.
  void trial(const tables::TrialRow& row) override;
  /// The rows are counted and written beside the parsing: the fixations
  /// touch only the trials (complete before them), the counts and the
  /// files; a warning they give waits for the end.
  bool besideParsing() const override { return true; }

 private:
  // Kept for every test image until the end: 32 bytes.
  struct Trial {
    std::int64_t onset = 0;
    std::int64_t crossOnset = 0;  // when hasCross
    const AreaSet* set = nullptr;
    std::uint32_t image = 0;  // in images_
    bool hasCross = false;
    bool keep = true;
  };
  // One area's counts in the current trial.
  struct Counts {
    std::int64_t nFix = 0, dwell = 0, ttff = 0, firstFix = 0, nVisits = 0, firstVisit = 0, fixBefore = 0;
    std::int64_t lastIndex = -2;  // the trial's fixation index of its latest fixation
  };
  // A test image's name, once for all the trials that show it.
  struct Image {
    std::string name;
    std::string field;  // as the tables write it
    const AreaSet* set = nullptr;
  };
  void trialDone(const trials::Trial& d);
  const std::string& imageName(const Trial& t) const { return images_[t.image].name; }
  void startHead(const Trial& t, std::int64_t number);
  void warnAboutAreas();
  void open(std::int64_t trial);
  void close();
  void countBins(const Trial& t, std::size_t area, std::int64_t from, std::int64_t to);
  void writeRows(const Trial& t, std::int64_t number);
  void writeBins(const Trial& t, std::int64_t number);
  void writeHeld();

  AoiSettings settings_;
  tables::TableBuilder* rows_;
  std::string evdPath_;
  HeaderNames names_;
  trials::TrialModel model_{std::string_view{}, 0};  // the trials, as the tables follow them
  std::string image_;                                // the open test image's name
  tables::detail::Chunked<Trial> trials_;  // no copy of them all each time it grows
  std::vector<Image> images_;
  std::unordered_map<std::string, std::uint32_t> imageIds_;
  std::unique_ptr<OutputFile> out_, binsOut_;
  // The area table's rows from the area on, until the trials' keep is known.
  std::unique_ptr<detail::HeldRows> held_;
  std::string prefix_;  // recording and subject, as written
  std::string head_;    // the columns up to the image of the trial being written
  // The current trial (from 0) and its counts; trials before it are written.
  std::int64_t at_ = -1;
  std::int64_t nFix_ = 0, dwell_ = 0, lastEnd_ = 0;
  std::vector<Counts> counts_;
  std::vector<std::int64_t> looking_;  // bin * areas + area
  std::string backwardsWarning_;  // the first such fixation's, told at the end on the passes' thread
};

/// The sidecars of the two tables, with the parameters that made them, the
/// areas' file and its digest among them.
std::string aoiSidecar(const tables::Provenance& p);
std::string aoiBinsSidecar(const tables::Provenance& p, std::int64_t binMs);

}  // namespace ob::aoi
