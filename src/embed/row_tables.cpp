#include "embed/row_tables.h"

#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "aoi/areas.h"
#include "embed/columns.h"

namespace ob::embed::detail {
namespace {

using tables::FixationRow;
using tables::Phase;
using tables::TrialRow;

constexpr ColumnType kText = ColumnType::string;
constexpr ColumnType kInt = ColumnType::integer;
constexpr ColumnType kBool = ColumnType::boolean;

// The columns in the order the command line writes them.
enum Trials {
  tRecording, tSubject, tTrial, tImage, tOnset, tShown, tNKeys, tKey, tValue, tRt, tLate, tNFix, tDwell,
  tCenterFix, tKeep, tExclude, tQc
};
enum Fixations {
  fRecording, fSubject, fNo, fOnset, fDuration, fX, fY, fTrial, fImage, fPhase, fTRel, fAfter, fOnScreen, fKept, fDrop,
  fAoi
};

std::vector<Column> trialColumns(Layout l) {
  return {column("recording", kText, false, true), column("subject", kText, false, true),
          column("trial", kInt, false, false, l),  column("image", kText, false, true),
          column("onset_ms", kInt, false, false, l), column("shown_ms", kInt, true, false, l),
          column("n_keys", kInt, false, false, l), column("key", kText, true, true),
          column("value", kInt, true, false, l),   column("rt_ms", kInt, true, false, l),
          column("late", kBool, true, false, l),   column("n_fix", kInt, false, false, l),
          column("dwell_ms", kInt, false, false, l), column("center_fix", kBool, true, false, l),
          column("keep", kBool, false, false, l),  column("exclude_reason", kText, true),
          column("qc", kText, false)};
}

std::vector<Column> fixationColumns(bool areas, Layout l) {
  std::vector<Column> columns{column("recording", kText, false, true), column("subject", kText, false, true),
          column("fix_no", kInt, false, false, l), column("onset_ms", kInt, false, false, l),
          column("duration_ms", kInt, false, false, l), column("x", kInt, false, false, l),
          column("y", kInt, false, false, l),      column("trial", kInt, true, false, l),
          column("image", kText, true, true),      column("phase", kText, false, true),
          column("t_rel_ms", kInt, true, false, l), column("after_response", kBool, true, false, l),
          column("on_screen", kBool, true, false, l), column("kept", kBool, false, false, l),
          column("drop_reason", kText, true, true)};
  if (areas) columns.push_back(column("aoi", kText, true, true));
  return columns;
}

// A fixation's reason to be left out, as the fixation table writes it; none when kept.
std::optional<std::string_view> dropText(tables::Drop d) {
  switch (d) {
    case tables::Drop::tooShort:
      return "short";
    case tables::Drop::tooLong:
      return "long";
    case tables::Drop::none:
      break;
  }
  return std::nullopt;
}

// A column of one text on every row: the text alone, no codes.
void fillConstant(Column& c, const std::string& text) { c.levels = {text}; }

// Each row's trial from 1 of the fixations' trial column, 0 where it has none.
template <class F>
void forEachTrial(const Column& trial, std::size_t rows, F f) {
  if (trial.layout == Layout::narrow) {
    for (std::size_t i = 0; i < rows; ++i) f(i, trial.narrow[i] == kNarrowMissing ? 0 : std::int64_t{trial.narrow[i]});
  } else {
    for (std::size_t i = 0; i < rows; ++i) f(i, trial.isMissing(i) ? 0 : trial.integers[i]);
  }
}

}  // namespace

RowTables::RowTables(std::uint32_t excludeFlags, bool areas, std::size_t expectedFixations, Layout layout)
    : excludeFlags_(excludeFlags), areas_(areas) {
  trials_.name = "trials";
  trials_.columns = trialColumns(layout);
  fixations_.name = "fixations";
  fixations_.columns = fixationColumns(areas, layout);
  // Columns grown a row at a time would copy themselves over and over and
  // touch twice the memory they end with; an estimate that falls short only
  // leaves the rest to growth.
  try {
    for (std::size_t i = fNo; i < fixations_.columns.size(); ++i) {
      if (i != fImage) reserveRows(fixations_.columns[i], expectedFixations);
    }
  } catch (const std::bad_alloc&) {
  }
  // The phases' codes fixed in advance: a row needs no lookup.
  fixations_.columns[fPhase].levels = {"before", "image", "cross"};
  // A narrow table's text columns say "missing" by their code alone.
  const bool marks = layout != Layout::narrow;
  images_ = std::make_unique<TextCodes>(trials_.columns[tImage], marks);
  keys_ = std::make_unique<TextCodes>(trials_.columns[tKey], marks);
  qc_ = std::make_unique<TextCodes>(trials_.columns[tQc], marks);
  excludeReasons_ = std::make_unique<TextCodes>(trials_.columns[tExclude], marks);
  dropReasons_ = std::make_unique<TextCodes>(fixations_.columns[fDrop], marks);
  if (areas) areaNames_ = std::make_unique<TextCodes>(fixations_.columns[fAoi], marks);
}

// Flattened: the appends and their vectors' growth checks inline into one loop body per row.
[[gnu::flatten]] void RowTables::fixation(const FixationRow& row) {
  std::vector<Column>& c = fixations_.columns;
  const std::size_t n = fixations_.rows++;
  appendWhole(c[fNo], row.fixNo);
  appendWhole(c[fOnset], row.onsetMs);
  appendWhole(c[fDuration], row.durationMs);
  appendWhole(c[fX], row.x);
  appendWhole(c[fY], row.y);
  appendInteger(c[fTrial], n, row.trial);
  c[fPhase].codes.push_back(static_cast<std::int32_t>(row.phase));
  appendInteger(c[fTRel], n, row.tRelMs);
  appendBoolean(c[fAfter], n, row.afterResponse);
  appendBoolean(c[fOnScreen], n, row.onScreen);
  appendFlag(c[fKept], row.drop == tables::Drop::none);
  dropReasons_->append(n, dropText(row.drop));
  if (areas_) areaNames_->append(n, areaText(row));
}

// The names of the areas holding the fixation, joined by ';' as the fixation
// table joins them; none outside every area.
std::optional<std::string_view> RowTables::areaText(const FixationRow& row) {
  if (row.inAreas.empty() || row.areaSet == nullptr) return std::nullopt;
  areaText_.clear();
  for (const std::uint32_t i : row.inAreas) {
    if (!areaText_.empty()) areaText_ += ';';
    areaText_ += (*row.areaSet)[i].name;
  }
  return areaText_;
}

void RowTables::trial(const TrialRow& row) {
  std::vector<Column>& c = trials_.columns;
  const std::size_t n = trials_.rows++;
  appendWhole(c[tTrial], row.trial);
  const std::int32_t image = images_->code(row.image);
  c[tImage].codes.push_back(image);
  trialImages_.push_back(image);
  appendWhole(c[tOnset], row.onsetMs);
  appendInteger(c[tShown], n, row.shownMs);
  appendWhole(c[tNKeys], row.nKeys);
  keys_->append(n, row.key ? std::optional<std::string_view>(std::string_view(&*row.key, 1)) : std::nullopt);
  appendInteger(c[tValue], n, row.value);
  appendInteger(c[tRt], n, row.rtMs);
  appendBoolean(c[tLate], n, row.late);
  appendWhole(c[tNFix], row.nFix);
  appendWhole(c[tDwell], row.dwellMs);
  appendBoolean(c[tCenterFix], n, row.centerFix);
  const bool keep = tables::keptTrial(row.qc, excludeFlags_);
  appendFlag(c[tKeep], keep);
  excludeReasons_->append(n, keep ? std::nullopt
                                  : std::optional<std::string_view>(tables::excludeReason(row.qc, excludeFlags_)));
  c[tQc].codes.push_back(qc_->code(tables::qcNames(row.qc, "ok")));
}

std::vector<Table> RowTables::finish(const std::string& recording, const std::string& subject) {
  for (Table* t : {&trials_, &fixations_}) {
    fillConstant(t->columns[0], recording);
    fillConstant(t->columns[1], subject);
  }
  // A fixation's image is its trial's.
  Column& image = fixations_.columns[fImage];
  const Column& trial = fixations_.columns[fTrial];
  image.levels = trials_.columns[tImage].levels;
  reserveRows(image, fixations_.rows);
  image.codes.resize(fixations_.rows);
  forEachTrial(trial, fixations_.rows, [&](std::size_t i, std::int64_t t) {
    image.codes[i] = t > 0 && static_cast<std::size_t>(t) <= trialImages_.size() ? trialImages_[static_cast<std::size_t>(t - 1)] : -1;
  });
  image.missing.clear();
  if (!trial.missing.empty()) image.missing = trial.missing;
  std::vector<Table> tables;
  tables.push_back(std::move(trials_));
  tables.push_back(std::move(fixations_));
  return tables;
}

}  // namespace ob::embed::detail
