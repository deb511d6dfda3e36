// The tidy per-recording tables written with --tables: one row per test
// image (TRIALS__<recording>__<subject>.tsv) and one per fixation line of the
// fixation export (FIXATIONS__<recording>__<subject>.tsv), each with a JSON
// sidecar that describes its columns. Trials are the trial model's, taken
// from the event records as it completes them; fixation rows are written as the fixations arrive, each given to
// its trial by a pointer that moves along the trials; the trial table is
// written at the end. Memory grows with the test images, not the fixations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/file_digest.h"
#include "run/options.h"
#include "sinks/sinks.h"
#include "tables/chunked.h"
#include "tables/hand_off.h"
#include "tables/row_text.h"
#include "tables/rows.h"
#include "trials/trial_model.h"

namespace ob {
class OutputFile;
}
namespace ob::aoi {
class AreaSet;
struct AreaFile;
}

namespace ob::tables {

/// The table files' names for a recording.
std::string trialTableName(const HeaderNames& names);
std::string fixationTableName(const HeaderNames& names);

/// Receives the rows as they are made: every fixation row in export order,
/// then every trial row in trial order.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void fixation(const FixationRow&) {}
  virtual void trial(const TrialRow&) {}
  /// Whether fixation() may run on a thread beside the passes (one row at a
  /// time, in order, all of them before the first trial()): true for a sink
  /// that touches nothing of its own during the passes besides.
  virtual bool besideParsing() const { return false; }
};

/// What a recording's tables were made from and with, for their sidecars.
struct Provenance {
  std::string keys;
  std::int32_t viewTime = 0;
  std::int64_t minRtMs = kDefaultMinRtMs;
  std::optional<std::int64_t> expectedTrials;
  std::optional<ScreenSize> screen;  ///< the screen the on-screen checks used
  bool screenGiven = false;          ///< by --screen, else by the event export's header
  std::vector<FileDigest> exports;   ///< the event export, then the fixation export
  Rules rules;                       ///< the exclusion rules in effect
  /// The centre --center-check used, doubled (exact for odd screen sizes); none without the check.
  std::optional<std::pair<std::int64_t, std::int64_t>> centre2;
  std::shared_ptr<const aoi::AreaFile> areas;  ///< the areas of interest, when given
  bool areasFirstOnly = false;                 ///< a fixation counts in the first area holding it only
};

/// The longest image name the tables and the report take, in bytes.
inline constexpr std::size_t kMaxImageName = 4096;

/// Builds both tables from the passes and writes them, atomically, when the
/// fixation pass completes. Further row sinks (a report) may listen in.
class TableBuilder final : public sinks::EventSink, public sinks::FixationSink {
 public:
  explicit TableBuilder(const Options& options, bool write = true);
  ~TableBuilder() override;

  void addRowSink(RowSink* s) { rowSinks_.push_back(s); }
  /// Starts hashing the two exports for the sidecars while the passes run
  /// (only when the tables are written).
  void hashExports(const std::string& evd, const std::string& fxd);
  /// Looks each image-phase fixation up in its trial's areas (given to the
  /// row sinks; with the tables written, an `aoi` column of the fixation
  /// table); `firstOnly`: the first area holding it alone. Before the passes.
  void useAreas(std::shared_ptr<const aoi::AreaFile> areas, bool firstOnly);
  /// What the tables are made from and with, for a sidecar; after the passes.
  Provenance provenance();

  void begin(const sinks::EventRun& run) override;
  void record(EventKind kind, const EventRecord& rec, std::int64_t line) override;
  void end(const HeaderNames& names) override;

  void begin(std::string_view path, const HeaderNames& names) override;
  void fixation(const Fixation& f, std::int64_t line) override;
  void fixations(std::span<const Fixation> run, std::int64_t firstLine) override;
  void end() override;
  /// Ends the formatting thread, if one runs, leaving its rows: for a run given up.
  void stop() {
    if (handOff_) handOff_->stop();
    if (areaHandOff_) areaHandOff_->stop();
  }

  /// The test images, once the fixation pass completed.
  std::int64_t trialCount() const { return static_cast<std::int64_t>(trials_.size()); }
  /// The trials the --exclude flags dropped, once the fixation pass completed.
  std::int64_t excludedCount() const { return excluded_; }

 private:
  // Kept for every test image until the end: small, its name shared.
  struct Trial {
    std::int64_t onset = 0;
    std::int64_t crossOnset = 0;
    std::int64_t nKeys = 0;
    std::int64_t pressAt = 0;
    std::int64_t nFix = 0;
    std::int64_t dwell = 0;
    std::int64_t covered = 0;  // of the shown time, by the image-phase fixations
    std::uint32_t name = 0;  // in imageNames_
    const aoi::AreaSet* areas = nullptr;  // with areas of interest: the trial's, if any
    char key = 0;
    bool hasCross = false;
    bool offscreen = false;
    bool centerFix = false;  // a fixation passed the centre check during the cross before
  };
  // A fixation row as handed to the formatting, packed (a batch is written
  // by one core and read by the other, so its bytes are the traffic): its
  // number counted again where it is consumed, its optional fields as bits
  // of `flags`, its trial's image name by id.
  struct Handed {
    std::int64_t trial;   // 0: none
    std::int64_t tRelMs;  // with a trial only
    std::int32_t onsetMs, durationMs, x, y;
    std::uint32_t name;
    std::uint8_t flags;
  };
  // With areas of interest: the row and the areas holding it, up to
  // kHandedHits of them; when more hold it they are looked up again where
  // the row is formatted.
  static constexpr std::size_t kHandedHits = 6;
  struct HandedInAreas {
    Handed row;
    const aoi::AreaSet* areaSet;  // null outside the image phase or a trial without areas
    std::uint32_t hits[kHandedHits];
    std::uint8_t hitCount;
    bool lookAgain;
  };
  static Handed pack(const FixationRow& row, std::uint32_t name);
  static FixationRow unpack(const Handed& h, std::int64_t fixNo);
  void trialDone(const trials::Trial& d);
  static HandedInAreas packInAreas(const FixationRow& row, std::uint32_t name);
  void consume(std::span<const Handed> rows);
  void consumeInAreas(std::span<const HandedInAreas> rows);
  void putFixation(const FixationRow& row, std::uint32_t name);
  // The latest trial whose image came on at or before `time`, or -1. Most
  // fixations fall in the trial of the one before.
  std::int64_t trialOf(std::int32_t time) {
    if (haveLast_ && time >= lastTime_ && time < nextOnset_) {
      lastTime_ = time;
      return at_;
    }
    return seekTrial(time);
  }
  std::int64_t seekTrial(std::int32_t time);
  TrialRow trialRow(const Trial& t) const;
  void applyRules(const Trial& t, std::size_t index, TrialRow& r) const;
  std::vector<bool> outliers() const;
  Drop dropOf(std::int32_t duration) const {
    if (duration < fixMin_) return Drop::tooShort;
    return duration > fixMax_ ? Drop::tooLong : Drop::none;
  }
  void countFixation(Trial& t, std::int64_t at, const FixationRow& row);
  void startRules(const HeaderNames& names);
  void lookUpAreas(const Trial& t, FixationRow& row);

  Options options_;
  bool write_;
  std::string keys_;
  std::string evdPath_;
  std::int32_t viewTime_ = 0;
  bool keyRegime_ = false;
  HeaderNames names_;
  // --screen, else the event export's "Screen:" header line, else none.
  std::optional<ScreenSize> screen_;
  trials::TrialModel model_{{}, 0};
  std::uint32_t openName_ = 0;  // the image name of the model's open test image
  std::string image_;           // the latest image name, looked up in imageIds_
  detail::Chunked<Trial> trials_;  // no copy of them all each time it grows
  // Each image name once: a study shows the same few images many times.
  std::unordered_map<std::string, std::uint32_t> imageIds_;
  std::vector<const std::string*> imageNames_;  // by id, the keys of imageIds_
  std::vector<const aoi::AreaSet*> imageAreas_;  // by id, with areas of interest: the image's
  std::vector<RowSink*> rowSinks_;
  std::vector<RowSink*> inlineSinks_;  // told each fixation row as it is made
  std::vector<RowSink*> besideSinks_;  // told them where the rows are formatted
  std::unique_ptr<FileDigests> digests_;
  std::shared_ptr<const aoi::AreaFile> areas_;
  bool areasFirstOnly_ = false;
  std::vector<std::uint32_t> hits_;  // the areas holding the latest fixation
  std::vector<std::uint32_t> handedHits_;  // those of a handed row looked up again, where it is formatted
  std::string aoiText_;              // their names, as the fixation table writes them
  std::unique_ptr<OutputFile> fixOut_;
  std::int64_t fixCount_ = 0;
  std::int64_t consumedCount_ = 0;  // the rows consumed, on the consumer's side
  std::string prefix_;     // the recording and subject columns, as written
  std::string trialSeg_;   // the trial and image columns of trial segAt_
  std::int64_t segAt_ = -2;
  std::int64_t at_ = -1;  // the trial of the last fixation; -1 before the first
  std::int64_t nextOnset_ = 0;  // the onset of the trial after at_ (INT64_MAX: none)
  std::int32_t lastTime_ = 0;
  bool haveLast_ = false;
  // The rules in their cheapest form: bounds always set, off when the widest.
  std::int64_t fixMin_ = INT64_MIN, fixMax_ = INT64_MAX;
  std::optional<std::pair<std::int64_t, std::int64_t>> centre2_;  // doubled
  std::int64_t excluded_ = 0;
  // Last, so that its thread ends before anything it uses goes.
  std::unique_ptr<detail::HandOff<Handed>> handOff_;  // without areas
  std::unique_ptr<detail::HandOff<HandedInAreas>> areaHandOff_;
};

/// The sidecar describing a table's columns and their types (BIDS derivative
/// style), followed by the program and the parameters that made it.
std::string trialSidecar(const Provenance& p);
std::string fixationSidecar(const Provenance& p);

/// A study's merged sidecar from one recording's: the same columns, the
/// study's keys and viewTime, no exports; `perRecording` says that the
/// recordings' keys or viewTime differ (recordings.tsv lists them);
/// `areasPerRecording` that their areas of interest do.
std::string mergedSidecar(const std::string& recordingSidecar, const std::string& keys, const std::string& viewTime,
                          bool perRecording, bool areasPerRecording = false);

}  // namespace ob::tables
