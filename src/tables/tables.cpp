#include "tables/tables.h"

#include <algorithm>
#include <string_view>

#include "output_file.h"
#include "reader/header_names.h"

namespace ob::tables {

struct TableBuilder::Trial {
  std::int64_t onset = 0;
  std::int64_t crossOnset = 0;
  bool hasCross = false;
  std::size_t nameAt = 0;
  std::size_t nameLength = 0;
  std::int64_t nKeys = 0;
  char key = 0;
  std::int64_t pressAt = 0;
  std::int64_t nFix = 0;
  std::int64_t dwell = 0;
  bool offscreen = false;
};

namespace {

constexpr std::string_view kNa = "n/a";

constexpr std::string_view kTrialHeader =
    "recording\tsubject\ttrial\timage\tonset_ms\tshown_ms\tn_keys\tkey\tvalue\trt_ms\tlate\tn_fix\tdwell_ms\tqc\n";
constexpr std::string_view kFixationHeader =
    "recording\tsubject\tfix_no\tonset_ms\tduration_ms\tx\ty\ttrial\timage\tphase\tt_rel_ms\tafter_response\t"
    "on_screen\n";

template <class T>
void putOpt(OutputFile& out, const std::optional<T>& v) {
  if (v) {
    out.putInt(static_cast<std::int64_t>(*v));
  } else {
    out.put(kNa);
  }
}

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

void putQc(OutputFile& out, std::uint32_t qc) {
  if (qc == 0) {
    out.put("ok");
    return;
  }
  bool first = true;
  for (const auto& q : kQcNames) {
    if ((qc & q.flag) == 0) continue;
    if (!first) out.put(';');
    out.put(q.name);
    first = false;
  }
}

// The value the event summary file gives a press: the last position of the
// key in `keys`, 10 more when late; -1 for a key that is not one of them.
std::int32_t scoreKey(std::string_view keys, char key, bool late) {
  std::int32_t value = -1;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) value = static_cast<std::int32_t>(i) + (late ? 10 : 0);
  }
  return value;
}

}  // namespace

std::string trialTableName(const HeaderNames& n) { return "TRIALS__" + n.recording + "__" + n.subject + ".tsv"; }
std::string fixationTableName(const HeaderNames& n) {
  return "FIXATIONS__" + n.recording + "__" + n.subject + ".tsv";
}

TableBuilder::TableBuilder(const Options& options, bool write)
    : options_(options), write_(write), walk_([this](const TrialDraft& d) { trialDone(d); }) {}

TableBuilder::~TableBuilder() = default;

void TableBuilder::begin(const sinks::EventRun& run) {
  keys_ = std::string(run.keys);
  limitMs_ = std::int64_t{run.viewTime} * 1000;
}

void TableBuilder::record(EventKind kind, const EventRecord& rec, std::int64_t line) { walk_.record(kind, rec, line); }

void TableBuilder::trialDone(const TrialDraft& d) {
  Trial t;
  t.onset = d.onset;
  t.hasCross = d.crossOnset.has_value();
  t.crossOnset = d.crossOnset.value_or(0);
  t.nameAt = imageNames_.size();
  t.nameLength = d.image.size();
  imageNames_ += d.image;
  t.nKeys = d.nKeys;
  t.key = d.firstKey;
  t.pressAt = d.firstPressAt;
  trials_.push_back(t);
}

void TableBuilder::end(const HeaderNames& names) {
  walk_.finish();
  keyRegime_ = walk_.keyPresses() > 0;
  names_ = names;
}

void TableBuilder::begin(std::string_view, const HeaderNames&) {
  if (!write_) return;
  fixOut_ = std::make_unique<OutputFile>(fixationTableName(names_));
  fixOut_->put(kFixationHeader);
}

// The latest trial whose image came on at or before `time`, or -1. The
// fixations come in time order, so a pointer moves along the trials; one
// going backwards is looked up afresh.
std::int64_t TableBuilder::trialOf(std::int32_t time) {
  const auto n = static_cast<std::int64_t>(trials_.size());
  if (haveLast_ && time < lastTime_) {
    const auto it = std::upper_bound(trials_.begin(), trials_.end(), std::int64_t{time},
                                     [](std::int64_t t, const Trial& tr) { return t < tr.onset; });
    at_ = (it - trials_.begin()) - 1;
  } else {
    while (at_ + 1 < n && trials_[static_cast<std::size_t>(at_ + 1)].onset <= time) ++at_;
  }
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
  if (options_.screen) {
    row.onScreen = f.GPX >= 0 && f.GPY >= 0 && f.GPX < options_.screen->width && f.GPY < options_.screen->height;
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
    }
  }
  for (RowSink* s : rowSinks_) s->fixation(row);
  if (!fixOut_) return;
  OutputFile& out = *fixOut_;
  out.put(names_.recording);
  out.put('\t');
  out.put(names_.subject);
  out.put('\t');
  out.putInt(row.fixNo);
  out.put('\t');
  out.putInt(row.onsetMs);
  out.put('\t');
  out.putInt(row.durationMs);
  out.put('\t');
  out.putInt(row.x);
  out.put('\t');
  out.putInt(row.y);
  out.put('\t');
  putOpt(out, row.trial);
  out.put('\t');
  out.put(t != nullptr ? std::string_view(imageNames_).substr(t->nameAt, t->nameLength) : kNa);
  out.put('\t');
  out.put(phaseName(row.phase));
  out.put('\t');
  putOpt(out, row.tRelMs);
  out.put('\t');
  putOpt(out, row.afterResponse);
  out.put('\t');
  putOpt(out, row.onScreen);
  out.put('\n');
}

TrialRow TableBuilder::trialRow(const Trial& t) const {
  TrialRow r;
  r.image.assign(imageNames_, t.nameAt, t.nameLength);
  r.onsetMs = t.onset;
  if (t.hasCross) r.shownMs = t.crossOnset - t.onset;
  r.nKeys = keyRegime_ ? t.nKeys : 0;
  if (keyRegime_ && t.nKeys > 0) {
    const std::int64_t rt = t.pressAt - t.onset;
    const bool late = rt > limitMs_;
    r.key = t.key;
    r.rtMs = rt;
    r.late = late;
    r.value = scoreKey(keys_, t.key, late);
    if (*r.value < 0) r.qc |= kUnknownKey;
    if (late) r.qc |= kLate;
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
    trialsOut = std::make_unique<OutputFile>(trialTableName(names_));
    trialsOut->put(kTrialHeader);
  }
  for (std::size_t i = 0; i < trials_.size(); ++i) {
    TrialRow r = trialRow(trials_[i]);
    r.trial = static_cast<std::int64_t>(i) + 1;
    for (RowSink* s : rowSinks_) s->trial(r);
    if (!trialsOut) continue;
    OutputFile& out = *trialsOut;
    out.put(names_.recording);
    out.put('\t');
    out.put(names_.subject);
    out.put('\t');
    out.putInt(r.trial);
    out.put('\t');
    out.put(r.image);
    out.put('\t');
    out.putInt(r.onsetMs);
    out.put('\t');
    putOpt(out, r.shownMs);
    out.put('\t');
    out.putInt(r.nKeys);
    out.put('\t');
    if (r.key) {
      out.put(*r.key);
    } else {
      out.put(kNa);
    }
    out.put('\t');
    putOpt(out, r.value);
    out.put('\t');
    putOpt(out, r.rtMs);
    out.put('\t');
    putOpt(out, r.late);
    out.put('\t');
    out.putInt(r.nFix);
    out.put('\t');
    out.putInt(r.dwellMs);
    out.put('\t');
    putQc(out, r.qc);
    out.put('\n');
  }
  if (!write_) return;
  OutputFile trialJson(trialTableName(names_).replace(trialTableName(names_).size() - 4, 4, ".json"));
  trialJson.put(trialSidecar());
  OutputFile fixJson(fixationTableName(names_).replace(fixationTableName(names_).size() - 4, 4, ".json"));
  fixJson.put(fixationSidecar());
  if (fixOut_) fixOut_->commit();
  trialsOut->commit();
  fixJson.commit();
  trialJson.commit();
}

}  // namespace ob::tables
