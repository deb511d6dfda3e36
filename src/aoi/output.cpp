/*
 * Builds a recording's AOI tables over two passes that must come in this order. During the event
 * pass, record feeds each event to the trial model. Whenever a new test image starts, trialDone
 * stores the finished trial with its onset, cross onset, interned image and area set, and
 * end(names) stores the last trial, keeps the names and warns about the area file. The fixation
 * pass then opens the files in begin, which reads the names kept by the event pass. Next, fixation
 * adds to the current trial's per-area counts, open writes each trial once the fixations move past
 * it, and trial records each trial's keep. Last, end writes what remains, then the held rows with
 * their keeps and the sidecars, and commits every file.
 */
#include "aoi/output.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "io/output_file.h"
#include "run/plain.h"
#include "tables/row_text.h"

namespace ob::aoi {
namespace {

constexpr std::string_view kHeader =
    "recording\tsubject\ttrial\timage\taoi\tn_fix\tdwell_ms\tdwell_share\tttff_ms\tfirst_fix_ms\tn_visits\t"
    "first_visit_ms\tfix_before\tkeep\n";
constexpr std::string_view kBinsHeader =
    "recording\tsubject\ttrial\timage\tbin\tt_ms\tbin_ms\taoi\tlooking_ms\tprop\n";

// Formats v in decimal and puts a tab after it; 24 characters hold any int64, whose longest text,
// minus sign included, is 20 characters. For example, 12 gives "12\t".
void addNumber(std::string& s, std::int64_t v) {
  char text[24];
  s.append(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
  s += '\t';
}

// A share: the shortest decimal that reads back as the same double.
void putShare(tables::detail::RowText& r, std::int64_t part, std::int64_t whole) {
  // A whole of 0, such as a trial whose fixations sum to 0 ms, gives n/a instead of a division by
  // zero; a part of 150 in a whole of 600 gives 0.25.
  if (whole == 0) {
    r.text(tables::detail::kNa);
  } else {
    r.shortest(static_cast<double>(part) / static_cast<double>(whole));
  }
}

// Replaces the last four characters, the ".tsv" that both table names end with, by ".json":
// "AOI__r__s.tsv" becomes "AOI__r__s.json".
std::string sidecarName(std::string table) { return table.replace(table.size() - 4, 4, ".json"); }

}  // namespace

AoiSettings settingsFrom(const Options& o, std::function<void(const std::string&)> warn) {
  AoiSettings s;
  // The area file named by the --aoi output is read here; screen stays empty unless --screen was
  // given, and empty it turns off the outside-the-screen warning.
  s.file = loadAreaFile(o.outputs.at("--aoi").value);
  s.firstOnly = o.aoiFirstOnly;
  s.binMs = o.aoiBinMs;
  if (o.screen) s.screen = std::pair{o.screen->width, o.screen->height};
  s.warn = std::move(warn);
  s.excludeFlags = o.rules.excludeFlags;
  return s;
}

std::string aoiTableName(const HeaderNames& n) { return "AOI__" + n.recording + "__" + n.subject + ".tsv"; }
std::string aoiBinsTableName(const HeaderNames& n) { return "AOIBINS__" + n.recording + "__" + n.subject + ".tsv"; }

AoiOutput::AoiOutput(AoiSettings settings, tables::TableBuilder& rows) : settings_(std::move(settings)), rows_(&rows) {}

// Called while image_ still names the finished trial's image. Each distinct name gets the next
// index into images_ once, together with its quoted field and the areas the image has for trial 0,
// so later trials of that image reuse them.
void AoiOutput::trialDone(const trials::Trial& d) {
  Trial t;
  t.onset = d.onset;
  t.hasCross = d.hasCross;
  if (d.hasCross) t.crossOnset = d.crossOnset;
  const auto [at, added] = imageIds_.try_emplace(image_, static_cast<std::uint32_t>(images_.size()));
  if (added) images_.push_back({image_, tables::detail::quoted(image_), settings_.file->setFor(0, image_)});
  t.image = at->second;
  // Only a trial of its own rows has other areas than its image's.
  const AreaFile& f = *settings_.file;
  // Without per-trial rows in the area file, every trial of an image shares the set looked up once
  // for that image; with them, each trial number is looked up. The set may be null when no row
  // applies to the trial.
  t.set = f.trialSets.empty() ? images_[t.image].set : f.setFor(d.number, image_);
  trials_.push_back(t);
}

AoiOutput::~AoiOutput() = default;

void AoiOutput::begin(const sinks::EventRun& run) { evdPath_ = std::string(run.path); }

void AoiOutput::record(EventKind kind, const EventRecord& rec, std::int64_t /*line*/) {
  // Only the start of a new test image matters here: it ends the previous trial, which is stored
  // unless its number is 0, the model's state before the first image. The new name is assigned
  // afterwards because trialDone still reads image_.
  if (model_.record(kind, rec) != trials::Step::image) return;
  if (model_.completed().number > 0) trialDone(model_.completed());
  image_.assign(rec.imgName.view());
}

void AoiOutput::end(const HeaderNames& names) {
  // The last trial is never followed by another image, so it is stored here; the warnings need
  // every trial, which is why they run after it.
  if (model_.current().number > 0) trialDone(model_.current());
  names_ = names;
  prefix_ = tables::detail::quoted(names.recording) + '\t' + tables::detail::quoted(names.subject) + '\t';
  if (settings_.warn) warnAboutAreas();
}

// Warns about the area file once the event pass is over. Image names that no trial showed give one
// warning that counts them and names the first, and so do areas reaching off the screen and trials
// left without areas. A trial-specific row gets a warning of its own when its trial is past the
// last one or shows another image.
void AoiOutput::warnAboutAreas() {
  const AreaFile& f = *settings_.file;
  const std::string file = "AOI file '" + f.path + "'";
  const auto quote = [](const std::string& s) { return "'" + s + "'"; };
  std::vector<const std::pair<std::string, std::int64_t>*> unknown;
  for (const auto& image : f.imageLines) {
    if (!imageIds_.contains(image.first)) unknown.push_back(&image);
  }
  if (!unknown.empty()) {
    const auto& [name, line] = *unknown.front();
    const std::string at = " line " + std::to_string(line);
    settings_.warn(unknown.size() == 1 ? file + at + ": no test image is named " + quote(name) + "."
                                       : file + ": " + std::to_string(unknown.size()) +
                                             " image names are no test image's (the first, " + quote(name) + ", at" +
                                             at + ").");
  }
  for (const auto& [trial, image] : f.trialImages) {
    const auto n = static_cast<std::int64_t>(trials_.size());
    if (trial > n) {
      settings_.warn(file + " line " + std::to_string(image.second) + ": trial " + std::to_string(trial) +
                     " is beyond the event export's " + std::to_string(n) + " test images.");
    } else if (image.first != "*" && imageName(trials_[static_cast<std::size_t>(trial - 1)]) != image.first) {
      settings_.warn(file + " line " + std::to_string(image.second) + ": trial " + std::to_string(trial) +
                     " shows " + quote(imageName(trials_[static_cast<std::size_t>(trial - 1)])) + ", not " +
                     quote(image.first) + "; the trial's rows apply to it all the same.");
    }
  }
  if (settings_.screen) {
    const auto [w, h] = *settings_.screen;
    // A set of line numbers, so an area line reached through several sets counts once and the
    // smallest line comes first; first keeps the name of the area at that smallest line.
    std::set<std::int64_t> outside;
    std::string first;
    for (const AreaSet& s : f.sets) {
      for (std::size_t i = 0; i < s.size(); ++i) {
        const Area& a = s[i];
        if (a.x0 >= 0 && a.y0 >= 0 && a.x1 <= static_cast<double>(w) && a.y1 <= static_cast<double>(h)) continue;
        if (outside.empty() || a.line < *outside.begin()) first = a.name;
        outside.insert(a.line);
      }
    }
    if (!outside.empty()) {
      const std::string screen = std::to_string(w) + "x" + std::to_string(h) + " screen";
      const std::string at = " line " + std::to_string(*outside.begin());
      settings_.warn(outside.size() == 1 ? file + at + ": the area " + quote(first) + " reaches outside the " + screen + "."
                                         : file + ": " + std::to_string(outside.size()) + " areas reach outside the " +
                                               screen + " (the first, " + quote(first) + ", at" + at + ").");
    }
  }
  std::size_t bare = 0, firstBare = 0;
  for (std::size_t i = 0; i < trials_.size(); ++i) {
    if (trials_[i].set != nullptr) continue;
    // firstBare keeps the index of the first trial without areas; the warning shows it counted
    // from 1.
    if (bare++ == 0) firstBare = i;
  }
  if (bare > 0) {
    const std::string which =
        "test image " + std::to_string(firstBare + 1) + ", " + quote(imageName(trials_[firstBare]));
    settings_.warn("EVD file '" + evdPath_ + "': " +
                   (bare == 1 ? which + ", has" : std::to_string(bare) + " test images have") + " no area in the " +
                   file + (bare == 1 ? "." : " (the first " + which + ")."));
  }
}

// Builds the file names from names_, kept by the event pass's end, not from its own arguments, so
// that end must run first.
void AoiOutput::begin(std::string_view, const HeaderNames&) {
  out_ = std::make_unique<OutputFile>(aoiTableName(names_));
  out_->put(kHeader);
  // Without exclusion flags every trial is kept, and the rows need not wait
  // for the trials' qc (the plain path holds them all the same).
  if (settings_.excludeFlags != 0 || plainMode()) held_ = std::make_unique<detail::HeldRows>();
  // The bins table exists only when a bin width is set; when it is absent, close also skips
  // writeBins.
  if (settings_.binMs) {
    binsOut_ = std::make_unique<OutputFile>(aoiBinsTableName(names_));
    binsOut_->put(kBinsHeader);
  }
}

// Writes the trials up to `trial` (from 0) and starts that one.
void AoiOutput::open(std::int64_t trial) {
  // at_ starts at -1, so the first step closes nothing. Each step writes the trial being left,
  // including trials with no fixations, whose areas get the not-looked-at rows.
  while (at_ < trial) {
    close();
    ++at_;
    nFix_ = dwell_ = lastEnd_ = 0;
    counts_.clear();
    looking_.clear();
    // Past the last trial, as when end asks for trials_.size(), or for a trial without areas, the
    // counts stay empty and close writes nothing.
    if (at_ >= static_cast<std::int64_t>(trials_.size())) continue;
    const Trial& t = trials_[static_cast<std::size_t>(at_)];
    if (t.set == nullptr) continue;
    counts_.resize(t.set->size());
    if (settings_.binMs && t.hasCross) {
      const std::int64_t shown = std::max<std::int64_t>(t.crossOnset - t.onset, 0);
      // Makes room for every bin up to the cross: a 2500 ms image with 1000 ms bins needs 3 bins
      // times the number of areas. Without a cross, countBins grows the vector as fixations come.
      looking_.resize(static_cast<std::size_t>((shown + *settings_.binMs - 1) / *settings_.binMs) * t.set->size());
    }
  }
}

void AoiOutput::close() {
  // Before the first trial or past the last one there is nothing to write; out_ is missing only
  // when the fixation pass never began.
  if (at_ < 0 || at_ >= static_cast<std::int64_t>(trials_.size())) return;
  const Trial& t = trials_[static_cast<std::size_t>(at_)];
  if (t.set == nullptr || !out_) return;
  writeRows(t, at_ + 1);
  if (binsOut_) writeBins(t, at_ + 1);
  if (settings_.figures) {
    settings_.figures->trial(imageName(t), *t.set, dwell_);
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      const Counts& c = counts_[i];
      // ttff is passed only for an area that was fixated, because it stays 0 otherwise.
      settings_.figures->area(i, c.dwell, c.nFix > 0 ? std::optional(c.ttff) : std::nullopt);
    }
  }
}

void AoiOutput::fixation(const tables::FixationRow& row) {
  // A fixation the duration bounds leave out counts in no area's metric.
  if (row.phase != tables::Phase::image || !row.trial || row.drop != tables::Drop::none) return;
  const std::int64_t trial = *row.trial - 1;
  // A fixation of a trial that has already been written can no longer change that trial's rows;
  // only the first such fixation is described, and end reports it.
  if (trial < at_) {
    if (backwardsWarning_.empty()) {
      backwardsWarning_ = "fixation " + std::to_string(row.fixNo) + " of the fixation export (onset " +
                          std::to_string(row.onsetMs) + ") falls in test image " + std::to_string(trial + 1) +
                          ", after fixations of a later one: the AOI tables leave such fixations out (told for the first only).";
    }
    return;
  }
  open(trial);
  const Trial& t = trials_[static_cast<std::size_t>(trial)];
  // index counts every image-phase fixation of the trial from 0, whether or not it falls in an
  // area; it serves both fix_before and the visit count.
  const std::int64_t index = nFix_++;
  dwell_ += row.durationMs;
  // Times are measured from the image's onset; for a trial without a cross, lastEnd_ marks where
  // its bins end.
  const std::int64_t from = row.onsetMs - t.onset;
  const std::int64_t to = from + row.durationMs;
  lastEnd_ = std::max(lastEnd_, to);
  if (t.set == nullptr) return;
  // The builder looked the fixation up in the same trial's areas.
  for (const std::uint32_t i : row.inAreas) {
    Counts& c = counts_[i];
    // The area's first fixation sets ttff, its own duration, and how many of the trial's fixations
    // came before it.
    if (c.nFix++ == 0) {
      c.ttff = from;
      c.firstFix = row.durationMs;
      c.fixBefore = index;
    }
    c.dwell += row.durationMs;
    // lastIndex starts at -2, so fixation 0 opens a visit, and a fixation right after the area's
    // previous one continues it. With fixations 0, 1 and 3 in the area there are 2 visits, and
    // first_visit sums the durations of fixations 0 and 1.
    if (c.lastIndex != index - 1) ++c.nVisits;
    if (c.nVisits == 1) c.firstVisit += row.durationMs;
    c.lastIndex = index;
    if (settings_.binMs) countBins(t, i, from, to);
  }
}

void AoiOutput::trial(const tables::TrialRow& row) {
  const std::int64_t i = row.trial - 1;
  if (i >= 0 && i < static_cast<std::int64_t>(trials_.size())) {
    // Trial rows whose numbers fall outside the stored trials are ignored.
    trials_[static_cast<std::size_t>(i)].keep = tables::keptTrial(row.qc, settings_.excludeFlags);
  }
}

// Adds the part of [from, to) (from the image's onset, cut at the cross)
// that falls in each bin.
void AoiOutput::countBins(const Trial& t, std::size_t area, std::int64_t from, std::int64_t to) {
  // A fixation that starts at or after the cross, or is cut to nothing, adds nothing. With 1000 ms
  // bins, [900, 2100) adds 100 to bin 0, 1000 to bin 1 and 100 to bin 2.
  if (t.hasCross) to = std::min(to, t.crossOnset - t.onset);
  if (to <= from) return;
  const std::int64_t ms = *settings_.binMs;
  const std::size_t n = t.set->size();
  const auto last = static_cast<std::size_t>((to - 1) / ms);
  // Grows looking_ for bins beyond those made in advance, which trials without a cross always
  // need.
  if (looking_.size() < (last + 1) * n) looking_.resize((last + 1) * n, 0);
  for (auto k = static_cast<std::size_t>(from / ms); k <= last; ++k) {
    const std::int64_t lo = std::max(from, static_cast<std::int64_t>(k) * ms);
    const std::int64_t hi = std::min(to, static_cast<std::int64_t>(k + 1) * ms);
    looking_[k * n + area] += hi - lo;
  }
}

// Formats a row of at most `numbers` numbers after `head` and the area's
// field straight into the file's buffer.
template <class Fill>
void putRow(OutputFile& out, std::size_t room, Fill&& fill) {
  std::string spill;
  // A row within the file's direct room is formatted in place and the file moves past it. A larger
  // row is formatted into spill and copied, and spill stays empty only in the first case, which is
  // how the two cases are told apart below.
  char* at = room <= OutputFile::kDirectRoom ? out.room(room) : (spill.resize(room), spill.data());
  tables::detail::RowText row(at);
  fill(row);
  char* end = row.done();
  if (spill.empty()) {
    out.advance(end);
  } else {
    out.put(std::string_view(spill.data(), static_cast<std::size_t>(end - spill.data())));
  }
}

std::size_t roomFor(const std::string& head, const Area& area, std::size_t numbers) {
  // An upper bound on the row's length, built from its text fields, room for one shortest decimal
  // and numbers numeric fields; numbers must cover every number the fill writes.
  return tables::detail::rowRoom(head.size() + area.field.size() + 8 + tables::detail::RowText::kShortestRoom,
                                 numbers);
}

// The recording, subject, trial and image columns of the trial's rows.
void AoiOutput::startHead(const Trial& t, std::int64_t number) {
  // head_ is reused from trial to trial, so its capacity is kept.
  head_.assign(prefix_);
  addNumber(head_, number);
  head_ += images_[t.image].field;
}

// The rows end with keep 1: without exclusion flags every trial is kept.
// Held, they begin at the area and their keep waits for the trial's.
void AoiOutput::writeRows(const Trial& t, std::int64_t number) {
  startHead(t, number);
  const std::string& head = head_;
  // An area without fixations gets a share of 0 when the trial has fixation time, and n/a, as
  // putShare gives, when it has none.
  const std::string_view share0 = nFix_ > 0 && dwell_ != 0 ? "0" : "n/a";
  for (std::size_t i = 0; i < t.set->size(); ++i) {
    const Counts& c = counts_[i];
    const Area& area = (*t.set)[i];
    const auto fill = [&](tables::detail::RowText& r) {
      // Held rows leave out the head, and writeHeld puts it back, so held memory grows only with
      // trials times areas.
      if (!held_) r.text(head);
      r.text(area.field);
      if (c.nFix == 0) {
        // An area not looked at: the same fields every time.
        r.text("0\t0");
        r.text(share0);
        // In order: ttff, first_fix, n_visits 0, first_visit, fix_before, and a keep of 1.
        r.text("n/a\tn/a\t0\tn/a\tn/a\t1");
        return;
      }
      r.number(c.nFix);
      r.number(c.dwell);
      putShare(r, c.dwell, dwell_);
      r.number(c.ttff);
      r.number(c.firstFix);
      r.number(c.nVisits);
      r.number(c.firstVisit);
      r.number(c.fixBefore);
      r.text("1");
    };
    const std::size_t room = roomFor(head_, area, 8);
    if (!held_) {
      putRow(*out_, room, fill);
      continue;
    }
    // Held rows go straight into the held buffer, in trial and area order, the order in which
    // writeHeld reads them back.
    tables::detail::RowText row(held_->room(room));
    fill(row);
    held_->advance(row.done());
  }
}

// The held rows in order, each after its trial's columns up to the image,
// with the trial's keep for the 1 it was made with.
void AoiOutput::writeHeld() {
  // Walks the trials in the order writeRows held them, skips those without areas, and takes one
  // held row per area.
  detail::HeldRows::Place at;
  for (std::size_t i = 0; i < trials_.size(); ++i) {
    const Trial& t = trials_[i];
    if (t.set == nullptr) continue;
    startHead(t, static_cast<std::int64_t>(i) + 1);
    for (std::size_t k = 0; k < t.set->size(); ++k) {
      const std::string_view row = held_->next(at);
      out_->put(head_);
      out_->put('\t');
      // Drops the held row's last two characters, the keep of 1 and what follows it, then writes
      // the trial's keep and a newline in their place.
      out_->put(row.substr(0, row.size() - 2));
      out_->put(t.keep ? '1' : '0');
      out_->put('\n');
    }
  }
  held_.reset();
}

void AoiOutput::writeBins(const Trial& t, std::int64_t number) {
  const std::int64_t ms = *settings_.binMs;
  // The image's time: up to its cross, or without one to the end of its
  // last fixation.
  const std::int64_t shown = t.hasCross ? std::max<std::int64_t>(t.crossOnset - t.onset, 0) : lastEnd_;
  const std::size_t n = t.set->size();
  startHead(t, number);
  const std::string& head = head_;
  for (std::int64_t k = 0; k * ms < shown; ++k) {
    // The last bin is cut at shown: 2500 ms with 1000 ms bins gives bins of 1000, 1000 and 500.
    // binMs is never 0 here, so the share always has a value.
    const std::int64_t binMs = std::min(ms, shown - k * ms);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = static_cast<std::size_t>(k) * n + i;
      // Bins beyond what looking_ holds were never looked at.
      const std::int64_t looking = at < looking_.size() ? looking_[at] : 0;
      putRow(*binsOut_, roomFor(head, (*t.set)[i], 5), [&](tables::detail::RowText& r) {
        r.text(head);
        r.number(k);
        r.number(k * ms);
        r.number(binMs);
        r.text((*t.set)[i].field);
        r.number(looking);
        putShare(r, looking, binMs);
      });
    }
  }
}

void AoiOutput::end() {
  // The backwards-fixation warning is reported here, at the end, rather than while fixations are
  // being counted.
  if (!backwardsWarning_.empty() && settings_.warn) settings_.warn(backwardsWarning_);
  // Advancing past the last trial writes every trial not yet written, the last one included.
  open(static_cast<std::int64_t>(trials_.size()));
  if (!out_) return;
  // The held rows can be written only now, once the trial rows have supplied every keep.
  if (held_) writeHeld();
  const tables::Provenance made = rows_->provenance();
  OutputFile json(sidecarName(aoiTableName(names_)));
  json.put(aoiSidecar(made));
  std::unique_ptr<OutputFile> binsJson;
  if (binsOut_) {
    binsJson = std::make_unique<OutputFile>(sidecarName(aoiBinsTableName(names_)));
    binsJson->put(aoiBinsSidecar(made, *settings_.binMs));
  }
  // Files are committed only after all their contents are written: the tables first, then the
  // sidecars.
  out_->commit();
  if (binsOut_) binsOut_->commit();
  json.commit();
  if (binsJson) binsJson->commit();
}

}  // namespace ob::aoi
