#include "tables/tables.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "aoi/area_file.h"
#include "errors/failure.h"
#include "io/output_file.h"
#include "reader/header_names.h"
#include "run/plain.h"
#include "tables/row_text.h"
#include "tables/rt_outliers.h"

namespace ob::tables {

namespace {

// qc stays the trial table's last column: the study counts the flagged
// trials by the rows' ends.
constexpr std::string_view kTrialHeader =
    "recording\tsubject\ttrial\timage\tonset_ms\tshown_ms\tn_keys\tkey\tvalue\trt_ms\tlate\tn_fix\tdwell_ms\t"
    "center_fix\tkeep\texclude_reason\tqc\n";
constexpr std::string_view kFixationHeader =
    "recording\tsubject\tfix_no\tonset_ms\tduration_ms\tx\ty\ttrial\timage\tphase\tt_rel_ms\tafter_response\t"
    "on_screen\tkept\tdrop_reason\n";

std::string_view phaseName(Phase p) {
  switch (p) {
    case Phase::image:
      return "image";
    case Phase::cross:
      return "cross";
    case Phase::before:
      break;
  }
  return "before";
}

// Every flag's name and a separator each fit in kQcRoom bytes.
constexpr std::size_t kQcRoom = 160;

std::string_view dropName(Drop d) {
  switch (d) {
    case Drop::tooShort:
      return "short";
    case Drop::tooLong:
      return "long";
    case Drop::none:
      break;
  }
  return detail::kNa;
}

// Formats one row straight into `out`'s buffer; a row too long for that
// (an image name of many kilobytes) goes through a buffer of its own.
template <class Fill>
void putRow(OutputFile& out, std::size_t room, Fill&& fill) {
  if (room <= OutputFile::kDirectRoom) {
    detail::RowText row(out.room(room));
    fill(row);
    out.advance(row.done());
    return;
  }
  std::string spill(room, '\0');
  detail::RowText row(spill.data());
  fill(row);
  out.put(std::string_view(spill.data(), static_cast<std::size_t>(row.done() - spill.data())));
}

// A table's file: compressed, its name ends in .gz. Its header ends a
// member of its own (endMember), so that a join of tables can skip it.
std::unique_ptr<OutputFile> openTable(const std::string& name, bool gzip) {
  return gzip ? std::make_unique<OutputFile>(name + ".gz", OutputFile::Encoding::gzip) : std::make_unique<OutputFile>(name);
}

}  // namespace

std::string trialTableName(const HeaderNames& n) { return "TRIALS__" + n.recording + "__" + n.subject + ".tsv"; }
std::string fixationTableName(const HeaderNames& n) {
  return "FIXATIONS__" + n.recording + "__" + n.subject + ".tsv";
}

TableBuilder::TableBuilder(const Options& options, bool write)
    : options_(options), write_(write) {
  if (options.rules.fixMinMs) fixMin_ = *options.rules.fixMinMs;
  if (options.rules.fixMaxMs) fixMax_ = *options.rules.fixMaxMs;
}

TableBuilder::~TableBuilder() = default;

void TableBuilder::begin(const sinks::EventRun& run) {
  keys_ = std::string(run.keys);
  evdPath_ = std::string(run.path);
  model_ = trials::TrialModel(keys_, run.viewTime);
  viewTime_ = run.viewTime;
}

void TableBuilder::hashExports(const std::string& evd, const std::string& fxd) {
  if (!digests_) digests_ = std::make_unique<FileDigests>(std::vector<std::string>{evd, fxd});
}

void TableBuilder::useAreas(std::shared_ptr<const aoi::AreaFile> areas, bool firstOnly) {
  areas_ = std::move(areas);
  areasFirstOnly_ = firstOnly;
}

Provenance TableBuilder::provenance() {
  Provenance p;
  p.keys = keys_;
  p.viewTime = viewTime_;
  p.minRtMs = options_.minRtMs;
  p.expectedTrials = options_.expectedTrials;
  p.screen = screen_;
  p.screenGiven = options_.screen.has_value();
  if (digests_) p.exports = digests_->results();
  p.rules = options_.rules;
  p.centre2 = centre2_;
  p.areas = areas_;
  p.areasFirstOnly = areasFirstOnly_;
  return p;
}

void TableBuilder::record(EventKind kind, const EventRecord& rec, std::int64_t line) {
  // The tables and the page keep every image name several times over (the
  // trials, the lookup, the heatmaps): a name of megabytes would cost
  // gigabytes, so such a name ends the run where it stands.
  if (kind == EventKind::showSlide && rec.imgName.view().size() > kMaxImageName) {
    throw Failure(Error{.code = ErrorCode::imageNameTooLong, .path = evdPath_, .line = line,
                        .size = rec.imgName.view().size(), .most = kMaxImageName});
  }
  if (model_.record(kind, rec) != trials::Step::image) return;
  if (model_.completed().number > 0) trialDone(model_.completed());
  image_.assign(rec.imgName.view());
  const auto [at, added] = imageIds_.try_emplace(image_, static_cast<std::uint32_t>(imageNames_.size()));
  if (added) {
    imageNames_.push_back(&at->first);
    if (areas_) imageAreas_.push_back(areas_->setFor(0, image_));
  }
  openName_ = at->second;
}

void TableBuilder::trialDone(const trials::Trial& d) {
  Trial t;
  t.onset = d.onset;
  t.hasCross = d.hasCross;
  t.crossOnset = d.hasCross ? d.crossOnset : 0;
  t.name = openName_;
  t.nKeys = d.nKeys;
  t.key = d.firstKey;
  t.pressAt = d.firstPressAt;
  // Only a trial of its own rows has other areas than its image's.
  if (areas_) {
    t.areas = areas_->trialSets.empty() ? imageAreas_[openName_] : areas_->setFor(d.number, *imageNames_[openName_]);
  }
  trials_.push_back(t);
}

void TableBuilder::end(const HeaderNames& names) {
  if (model_.current().number > 0) trialDone(model_.current());
  keyRegime_ = model_.perPress();
  names_ = names;
  screen_ = options_.screen;
  if (!screen_ && names.screenWidth > 0) screen_ = ScreenSize{names.screenWidth, names.screenHeight};
  prefix_ = detail::quoted(names.recording) + '\t' + detail::quoted(names.subject);
  startRules(names);
}

// The centre check's centre: --center, else the middle of the screen.
void TableBuilder::startRules(const HeaderNames&) {
  const Rules& rules = options_.rules;
  if (!rules.centerCheck) return;
  if (rules.center) {
    centre2_ = std::pair{rules.center->first * 2, rules.center->second * 2};
  } else if (screen_) {
    centre2_ = std::pair{screen_->width, screen_->height};
  } else {
    throw Failure(Error::inputContent("EVD file", evdPath_, 0, 0,
                                      "--center-check needs the screen's centre: give --center X,Y or --screen WxH "
                                      "(the export has no Screen header line)"));
  }
}

// The rows are formatted, and told to the sinks that may listen beside the
// parsing, by a consumer that runs on a thread of its own once the table
// proves long (see HandOff).
void TableBuilder::begin(std::string_view, const HeaderNames&) {
  inlineSinks_.clear();
  besideSinks_.clear();
  for (RowSink* s : rowSinks_) (s->besideParsing() ? besideSinks_ : inlineSinks_).push_back(s);
  if (write_) {
    fixOut_ = openTable(fixationTableName(names_), options_.gzip);
    if (areas_) {
      fixOut_->put(kFixationHeader.substr(0, kFixationHeader.size() - 1));
      fixOut_->put("\taoi\n");
    } else {
      fixOut_->put(kFixationHeader);
    }
    fixOut_->endMember();
  }
  if (!fixOut_ && besideSinks_.empty()) return;
  if (areas_) {
    areaHandOff_ = std::make_unique<detail::HandOff<HandedInAreas>>(
        [this](std::span<const HandedInAreas> rows) { consumeInAreas(rows); });
  } else {
    handOff_ = std::make_unique<detail::HandOff<Handed>>([this](std::span<const Handed> rows) { consume(rows); });
  }
}

namespace {

// The bits of a handed row's flags.
enum : std::uint8_t {
  kPhaseMask = 3,  // the Phase
  kHasAfter = 1u << 2,
  kAfter = 1u << 3,
  kHasOnScreen = 1u << 4,
  kOnScreen = 1u << 5,
  kDropShift = 6,  // the Drop, in the top two bits
};

std::uint8_t optionalBits(const std::optional<bool>& v, std::uint8_t has, std::uint8_t set) {
  return v ? static_cast<std::uint8_t>(has | (*v ? set : 0)) : std::uint8_t{0};
}

std::optional<bool> optionalOf(std::uint8_t flags, std::uint8_t has, std::uint8_t set) {
  if ((flags & has) == 0) return std::nullopt;
  return (flags & set) != 0;
}

}  // namespace

// The areas holding a row travel beside it (HandedInAreas).
TableBuilder::Handed TableBuilder::pack(const FixationRow& row, std::uint32_t name) {
  Handed h;
  h.trial = row.trial.value_or(0);
  h.tRelMs = row.tRelMs.value_or(0);
  h.onsetMs = row.onsetMs;
  h.durationMs = row.durationMs;
  h.x = row.x;
  h.y = row.y;
  h.name = name;
  h.flags = static_cast<std::uint8_t>(static_cast<unsigned>(row.phase) |
                                      optionalBits(row.afterResponse, kHasAfter, kAfter) |
                                      optionalBits(row.onScreen, kHasOnScreen, kOnScreen) |
                                      static_cast<unsigned>(row.drop) << kDropShift);
  return h;
}

FixationRow TableBuilder::unpack(const Handed& h, std::int64_t fixNo) {
  FixationRow row;
  row.fixNo = fixNo;
  row.onsetMs = h.onsetMs;
  row.durationMs = h.durationMs;
  row.x = h.x;
  row.y = h.y;
  if (h.trial != 0) {
    row.trial = h.trial;
    row.tRelMs = h.tRelMs;
  }
  row.phase = static_cast<Phase>(h.flags & kPhaseMask);
  row.afterResponse = optionalOf(h.flags, kHasAfter, kAfter);
  row.onScreen = optionalOf(h.flags, kHasOnScreen, kOnScreen);
  row.drop = static_cast<Drop>(h.flags >> kDropShift);
  return row;
}

// The rows come in export order, so counting them again gives their numbers.
void TableBuilder::consume(std::span<const Handed> rows) {
  for (const Handed& h : rows) {
    const FixationRow row = unpack(h, ++consumedCount_);
    for (RowSink* s : besideSinks_) s->fixation(row);
    if (fixOut_) putFixation(row, h.name);
  }
}

TableBuilder::HandedInAreas TableBuilder::packInAreas(const FixationRow& row, std::uint32_t name) {
  HandedInAreas h;
  h.row = pack(row, name);
  h.areaSet = row.areaSet;
  h.lookAgain = row.inAreas.size() > kHandedHits;
  h.hitCount = h.lookAgain ? 0 : static_cast<std::uint8_t>(row.inAreas.size());
  std::copy_n(row.inAreas.begin(), h.hitCount, h.hits);
  return h;
}

void TableBuilder::consumeInAreas(std::span<const HandedInAreas> rows) {
  for (const HandedInAreas& h : rows) {
    FixationRow row = unpack(h.row, ++consumedCount_);
    row.areaSet = h.areaSet;
    if (h.lookAgain) {
      handedHits_.clear();
      h.areaSet->find(row.x, row.y, areasFirstOnly_, [&](std::uint32_t i) { handedHits_.push_back(i); });
      row.inAreas = handedHits_;
    } else {
      row.inAreas = std::span<const std::uint32_t>(h.hits, h.hitCount);
    }
    for (RowSink* s : besideSinks_) s->fixation(row);
    if (fixOut_) putFixation(row, h.row.name);
  }
}

// The fixations come in time order, so a pointer moves along the trials;
// one going backwards is looked up afresh.
std::int64_t TableBuilder::seekTrial(std::int32_t time) {
  const auto n = static_cast<std::int64_t>(trials_.size());
  if (haveLast_ && time < lastTime_) {
    // The first trial whose image came on after `time`, by halving.
    std::int64_t lo = 0, hi = n;
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (trials_[static_cast<std::size_t>(mid)].onset <= time) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    at_ = lo - 1;
  } else {
    while (at_ + 1 < n && trials_[static_cast<std::size_t>(at_ + 1)].onset <= time) ++at_;
  }
  nextOnset_ = at_ + 1 < n ? trials_[static_cast<std::size_t>(at_ + 1)].onset : INT64_MAX;
  lastTime_ = time;
  haveLast_ = true;
  return at_;
}

void TableBuilder::fixation(const Fixation& f, std::int64_t) {
  FixationRow row;
  row.fixNo = ++fixCount_;
  row.onsetMs = f.timeStamp;
  row.durationMs = f.fixDur;
  row.x = f.GPX;
  row.y = f.GPY;
  if (screen_) {
    row.onScreen = f.GPX >= 0 && f.GPY >= 0 && f.GPX < screen_->width && f.GPY < screen_->height;
  }
  row.drop = dropOf(f.fixDur);
  const std::int64_t at = trialOf(f.timeStamp);
  Trial* t = at >= 0 ? &trials_[static_cast<std::size_t>(at)] : nullptr;
  if (t != nullptr) {
    row.trial = at + 1;
    row.phase = !t->hasCross || f.timeStamp < t->crossOnset ? Phase::image : Phase::cross;
    row.tRelMs = std::int64_t{f.timeStamp} - t->onset;
    if (keyRegime_) row.afterResponse = t->nKeys > 0 && f.timeStamp >= t->pressAt;
    if (row.drop == Drop::none) countFixation(*t, at, row);
    if (row.phase == Phase::image && t->areas != nullptr) lookUpAreas(*t, row);
  }
  for (RowSink* s : inlineSinks_) s->fixation(row);
  const std::uint32_t name = t != nullptr ? t->name : 0;
  if (areaHandOff_) {
    areaHandOff_->next() = packInAreas(row, name);
  } else if (handOff_) {
    handOff_->next() = pack(row, name);
  }
}

// Formats one fixation row, on the consumer's thread: it reads only the
// row, the image names (complete before the fixation pass) and its own
// segment.
void TableBuilder::putFixation(const FixationRow& row, std::uint32_t name) {
  const std::int64_t at = row.trial ? *row.trial - 1 : -1;
  if (at != segAt_) {
    // A new trial: its number and image name serve every row until the next.
    segAt_ = at;
    trialSeg_.clear();
    if (at >= 0) {
      trialSeg_ = std::to_string(at + 1);
      trialSeg_ += '\t';
      trialSeg_ += detail::quoted(*imageNames_[name]);
    } else {
      trialSeg_ = "n/a\tn/a";
    }
  }
  std::string_view aoi;
  if (areas_ && row.inAreas.size() == 1 && !plainMode()) {
    // One area: its name as a field, made once.
    aoi = (*row.areaSet)[row.inAreas[0]].field;
  } else if (areas_) {
    // The names of the areas holding it, joined by ';' (the area file holds
    // no name with one), the whole field quoted when a name holds a '"'.
    aoiText_.clear();
    for (const std::uint32_t i : row.inAreas) {
      if (!aoiText_.empty()) aoiText_ += ';';
      aoiText_ += (*row.areaSet)[i].name;
    }
    if (aoiText_.empty()) {
      aoiText_ = detail::kNa;
    } else if (aoiText_.find('"') != std::string::npos) {
      aoiText_ = detail::quoted(aoiText_);
    }
    aoi = aoiText_;
  }
  const std::size_t textRoom = prefix_.size() + trialSeg_.size() + 22 + (areas_ ? aoi.size() + 1 : 0);
  putRow(*fixOut_, detail::rowRoom(textRoom, 10), [&](detail::RowText& r) {
    r.text(prefix_);
    r.number(row.fixNo);
    r.number(row.onsetMs);
    r.number(row.durationMs);
    r.number(row.x);
    r.number(row.y);
    r.text(trialSeg_);
    r.text(phaseName(row.phase));
    r.number(row.tRelMs);
    r.number(row.afterResponse);
    r.number(row.onScreen);
    r.number(static_cast<int>(row.drop == Drop::none));
    r.text(dropName(row.drop));
    if (areas_) r.text(aoi);
  });
}

void TableBuilder::lookUpAreas(const Trial& t, FixationRow& row) {
  hits_.clear();
  t.areas->find(row.x, row.y, areasFirstOnly_, [&](std::uint32_t i) { hits_.push_back(i); });
  row.areaSet = t.areas;
  row.inAreas = hits_;
}

// A kept fixation into its trial's metrics: an image-phase one into the
// image's, a cross-phase one into the next image's centre check.
void TableBuilder::countFixation(Trial& t, std::int64_t at, const FixationRow& row) {
  if (row.phase == Phase::image) {
    ++t.nFix;
    t.dwell += row.durationMs;
    if (row.onScreen == false && row.durationMs > 0) t.offscreen = true;
    // The part of the fixation before the cross: the image's time it covers.
    const std::int64_t end = t.hasCross ? t.crossOnset - row.onsetMs : INT64_MAX;
    t.covered += std::max<std::int64_t>(0, std::min<std::int64_t>(row.durationMs, end));
    return;
  }
  const auto next = static_cast<std::size_t>(at + 1);
  if (!centre2_ || next >= trials_.size() || row.durationMs < options_.rules.centerCheck->minMs) return;
  const std::int64_t dx = std::int64_t{row.x} * 2 - centre2_->first, dy = std::int64_t{row.y} * 2 - centre2_->second;
  const std::int64_t reach = options_.rules.centerCheck->radiusPx * 2;
  if (dx * dx + dy * dy <= reach * reach) trials_[next].centerFix = true;
}

void TableBuilder::fixations(std::span<const Fixation> run, std::int64_t firstLine) {
  for (std::size_t i = 0; i < run.size(); ++i) TableBuilder::fixation(run[i], firstLine + static_cast<std::int64_t>(i));
}

TrialRow TableBuilder::trialRow(const Trial& t) const {
  TrialRow r;
  r.image = *imageNames_[t.name];
  r.onsetMs = t.onset;
  if (t.hasCross) r.shownMs = t.crossOnset - t.onset;
  r.nKeys = keyRegime_ ? t.nKeys : 0;
  if (keyRegime_ && t.nKeys > 0) {
    const std::int64_t rt = t.pressAt - t.onset;
    const trials::Score score = model_.score(t.key, rt);
    r.key = t.key;
    r.rtMs = rt;
    r.late = score.late;
    r.value = score.value;
    if (score.value < 0) r.qc |= kUnknownKey;
    if (score.late) r.qc |= kLate;
    if (rt < options_.minRtMs) r.qc |= kAnticipatory;
    if (t.nKeys > 1) r.qc |= kMultipleResponses;
  }
  if (keyRegime_ && t.nKeys == 0) r.qc |= kNoResponse;
  r.nFix = t.nFix;
  r.dwellMs = t.dwell;
  if (t.nFix == 0) r.qc |= kNoFixation;
  if (t.offscreen) r.qc |= kOffscreen;
  if (!t.hasCross) r.qc |= kNoCross;
  return r;
}

// The flags the exclusion rules set on one trial (the outliers apart).
void TableBuilder::applyRules(const Trial& t, std::size_t index, TrialRow& r) const {
  const Rules& rules = options_.rules;
  if (rules.rtMaxMs && r.rtMs && *r.rtMs > *rules.rtMaxMs) r.qc |= kSlow;
  if (rules.centerCheck && index > 0) {
    r.centerFix = t.centerFix;
    if (!t.centerFix) r.qc |= kNoCenterFixation;
  }
  // Exact at the bound: the ratio and the share round alike when they are equal.
  if (rules.minCoverage && t.hasCross && t.crossOnset > t.onset &&
      static_cast<double>(t.covered) / static_cast<double>(t.crossOnset - t.onset) < *rules.minCoverage) {
    r.qc |= kLowCoverage;
  }
}

// Whether each trial's first press is an outlier for its key; empty without the rule.
std::vector<bool> TableBuilder::outliers() const {
  if (!options_.rules.rtOutliers || !keyRegime_) return {};
  std::vector<TimedPress> presses;
  std::vector<std::size_t> of;
  for (std::size_t i = 0; i < trials_.size(); ++i) {
    if (trials_[i].nKeys == 0) continue;
    presses.push_back({trials_[i].key, trials_[i].pressAt - trials_[i].onset});
    of.push_back(i);
  }
  const std::vector<bool> flagged = rtOutliers(presses, *options_.rules.rtOutliers);
  std::vector<bool> byTrial(trials_.size(), false);
  for (std::size_t j = 0; j < of.size(); ++j) byTrial[of[j]] = flagged[j];
  return byTrial;
}

void TableBuilder::end() {
  if (handOff_) handOff_->finish();
  if (areaHandOff_) areaHandOff_->finish();
  std::unique_ptr<OutputFile> trialsOut;
  if (write_) {
    trialsOut = openTable(trialTableName(names_), options_.gzip);
    trialsOut->put(kTrialHeader);
    trialsOut->endMember();
  }
  const std::vector<bool> outlier = outliers();
  const std::uint32_t excludeFlags = options_.rules.excludeFlags;
  excluded_ = 0;
  for (std::size_t i = 0; i < trials_.size(); ++i) {
    TrialRow r = trialRow(trials_[i]);
    r.trial = static_cast<std::int64_t>(i) + 1;
    applyRules(trials_[i], i, r);
    if (!outlier.empty() && outlier[i]) r.qc |= kRtOutlier;
    const bool keep = keptTrial(r.qc, excludeFlags);
    excluded_ += keep ? 0 : 1;
    for (RowSink* s : rowSinks_) s->trial(r);
    if (!trialsOut) continue;
    const std::string image = detail::quoted(r.image);
    const std::string key = r.key ? detail::quoted(std::string_view(&*r.key, 1)) : std::string(detail::kNa);
    putRow(*trialsOut, detail::rowRoom(prefix_.size() + image.size() + key.size() + 2 * kQcRoom, 14),
           [&](detail::RowText& w) {
             w.text(prefix_);
             w.number(r.trial);
             w.text(image);
             w.number(r.onsetMs);
             w.number(r.shownMs);
             w.number(r.nKeys);
             w.text(key);
             w.number(r.value);
             w.number(r.rtMs);
             w.number(r.late);
             w.number(r.nFix);
             w.number(r.dwellMs);
             w.number(r.centerFix);
             w.number(static_cast<int>(keep));
             w.text(excludeReason(r.qc, excludeFlags));
             w.text(qcNames(r.qc, "ok"));
           });
  }
  if (!write_) return;
  const Provenance made = provenance();
  OutputFile trialJson(trialTableName(names_).replace(trialTableName(names_).size() - 4, 4, ".json"));
  trialJson.put(trialSidecar(made));
  OutputFile fixJson(fixationTableName(names_).replace(fixationTableName(names_).size() - 4, 4, ".json"));
  fixJson.put(fixationSidecar(made));
  if (fixOut_) fixOut_->commit();
  trialsOut->commit();
  fixJson.commit();
  trialJson.commit();
}

}  // namespace ob::tables
