#include "tables/tables.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "aoi/area_file.h"
#include "errors/failure.h"
#include "io/output_file.h"
#include "reader/header_names.h"
#include "tables/row_text.h"

namespace ob::tables {

namespace {

constexpr std::string_view kTrialHeader =
    "recording\tsubject\ttrial\timage\tonset_ms\tshown_ms\tn_keys\tkey\tvalue\trt_ms\tlate\tn_fix\tdwell_ms\tqc\n";
constexpr std::string_view kFixationHeader =
    "recording\tsubject\tfix_no\tonset_ms\tduration_ms\tx\ty\ttrial\timage\tphase\tt_rel_ms\tafter_response\t"
    "on_screen\n";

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

// The flags that apply, joined by ';', or "ok". At most every name and a
// separator each: well under kQcRoom bytes.
std::string qcText(std::uint32_t qc) {
  if (qc == 0) return "ok";
  std::string text;
  for (const auto& q : kQcNames) {
    if ((qc & q.flag) == 0) continue;
    if (!text.empty()) text += ';';
    text += q.name;
  }
  return text;
}
constexpr std::size_t kQcRoom = 160;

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
    : options_(options), write_(write) {}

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
  if (added) imageNames_.push_back(&at->first);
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
  if (areas_) t.areas = areas_->setFor(d.number, *imageNames_[openName_]);
  trials_.push_back(t);
}

void TableBuilder::end(const HeaderNames& names) {
  if (model_.current().number > 0) trialDone(model_.current());
  keyRegime_ = model_.perPress();
  names_ = names;
  screen_ = options_.screen;
  if (!screen_ && names.screenWidth > 0) screen_ = ScreenSize{names.screenWidth, names.screenHeight};
  prefix_ = detail::quoted(names.recording) + '\t' + detail::quoted(names.subject);
}

void TableBuilder::begin(std::string_view, const HeaderNames&) {
  if (!write_) return;
  fixOut_ = openTable(fixationTableName(names_), options_.gzip);
  if (areas_) {
    fixOut_->put(kFixationHeader.substr(0, kFixationHeader.size() - 1));
    fixOut_->put("\taoi\n");
  } else {
    fixOut_->put(kFixationHeader);
  }
  fixOut_->endMember();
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
  const std::int64_t at = trialOf(f.timeStamp);
  Trial* t = at >= 0 ? &trials_[static_cast<std::size_t>(at)] : nullptr;
  if (t != nullptr) {
    row.trial = at + 1;
    row.phase = !t->hasCross || f.timeStamp < t->crossOnset ? Phase::image : Phase::cross;
    row.tRelMs = std::int64_t{f.timeStamp} - t->onset;
    if (keyRegime_) row.afterResponse = t->nKeys > 0 && f.timeStamp >= t->pressAt;
    if (row.phase == Phase::image) {
      ++t->nFix;
      t->dwell += f.fixDur;
      if (row.onScreen == false && f.fixDur > 0) t->offscreen = true;
      if (t->areas != nullptr) lookUpAreas(*t, row);
    }
  }
  for (RowSink* s : rowSinks_) s->fixation(row);
  if (!fixOut_) return;
  if (at != segAt_) {
    // A new trial: its number and image name serve every row until the next.
    segAt_ = at;
    trialSeg_.clear();
    if (t != nullptr) {
      trialSeg_ = std::to_string(at + 1);
      trialSeg_ += '\t';
      trialSeg_ += detail::quoted(*imageNames_[t->name]);
    } else {
      trialSeg_ = "n/a\tn/a";
    }
  }
  if (areas_) {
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
  }
  const std::size_t textRoom = prefix_.size() + trialSeg_.size() + 16 + (areas_ ? aoiText_.size() + 1 : 0);
  putRow(*fixOut_, detail::rowRoom(textRoom, 9), [&](detail::RowText& r) {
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
    if (areas_) r.text(aoiText_);
  });
}

void TableBuilder::lookUpAreas(const Trial& t, FixationRow& row) {
  hits_.clear();
  t.areas->find(row.x, row.y, areasFirstOnly_, [&](std::uint32_t i) { hits_.push_back(i); });
  row.areaSet = t.areas;
  row.inAreas = hits_;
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

void TableBuilder::end() {
  std::unique_ptr<OutputFile> trialsOut;
  if (write_) {
    trialsOut = openTable(trialTableName(names_), options_.gzip);
    trialsOut->put(kTrialHeader);
    trialsOut->endMember();
  }
  for (std::size_t i = 0; i < trials_.size(); ++i) {
    TrialRow r = trialRow(trials_[i]);
    r.trial = static_cast<std::int64_t>(i) + 1;
    for (RowSink* s : rowSinks_) s->trial(r);
    if (!trialsOut) continue;
    const std::string image = detail::quoted(r.image);
    const std::string key = r.key ? detail::quoted(std::string_view(&*r.key, 1)) : std::string(detail::kNa);
    putRow(*trialsOut, detail::rowRoom(prefix_.size() + image.size() + key.size() + kQcRoom, 12),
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
             w.text(qcText(r.qc));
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
