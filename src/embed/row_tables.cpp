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

std::vector<Column> trialColumns() {
  return {column("recording", kText, false, true), column("subject", kText, false, true),
          column("trial", kInt, false),            column("image", kText, false, true),
          column("onset_ms", kInt, false),         column("shown_ms", kInt, true),
          column("n_keys", kInt, false),           column("key", kText, true, true),
          column("value", kInt, true),             column("rt_ms", kInt, true),
          column("late", kBool, true),             column("n_fix", kInt, false),
          column("dwell_ms", kInt, false),         column("center_fix", kBool, true),
          column("keep", kBool, false),            column("exclude_reason", kText, true),
          column("qc", kText, false)};
}

std::vector<Column> fixationColumns(bool areas) {
  std::vector<Column> columns{column("recording", kText, false, true), column("subject", kText, false, true),
          column("fix_no", kInt, false),           column("onset_ms", kInt, false),
          column("duration_ms", kInt, false),      column("x", kInt, false),
          column("y", kInt, false),                column("trial", kInt, true),
          column("image", kText, true, true),      column("phase", kText, false, true),
          column("t_rel_ms", kInt, true),          column("after_response", kBool, true),
          column("on_screen", kBool, true),        column("kept", kBool, false),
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

// A column of `rows` copies of one text.
void fillConstant(Column& c, std::size_t rows, const std::string& text) {
  c.levels = {text};
  reserveRows(c, rows);
  c.codes.assign(rows, 0);
}

}  // namespace

RowTables::RowTables(std::uint32_t excludeFlags, bool areas, std::size_t expectedFixations)
    : excludeFlags_(excludeFlags), areas_(areas) {
  trials_.name = "trials";
  trials_.columns = trialColumns();
  fixations_.name = "fixations";
  fixations_.columns = fixationColumns(areas);
  // Columns grown a row at a time would copy themselves over and over and
  // touch twice the memory they end with; an estimate that falls short only
  // leaves the rest to growth.
  try {
    for (std::size_t i = fNo; i < fixations_.columns.size(); ++i) {
      if (i != fImage) reserveRows(fixations_.columns[i], expectedFixations);
    }
    fixTrial_.reserve(expectedFixations);
  } catch (const std::bad_alloc&) {
  }
  // The phases' codes fixed in advance: a row needs no lookup.
  fixations_.columns[fPhase].levels = {"before", "image", "cross"};
  images_ = std::make_unique<TextCodes>(trials_.columns[tImage]);
  keys_ = std::make_unique<TextCodes>(trials_.columns[tKey]);
  qc_ = std::make_unique<TextCodes>(trials_.columns[tQc]);
  excludeReasons_ = std::make_unique<TextCodes>(trials_.columns[tExclude]);
  dropReasons_ = std::make_unique<TextCodes>(fixations_.columns[fDrop]);
  if (areas) areaNames_ = std::make_unique<TextCodes>(fixations_.columns[fAoi]);
}

void RowTables::fixation(const FixationRow& row) {
  std::vector<Column>& c = fixations_.columns;
  const std::size_t n = fixations_.rows++;
  c[fNo].integers.push_back(row.fixNo);
  c[fOnset].integers.push_back(row.onsetMs);
  c[fDuration].integers.push_back(row.durationMs);
  c[fX].integers.push_back(row.x);
  c[fY].integers.push_back(row.y);
  appendInteger(c[fTrial], n, row.trial);
  fixTrial_.push_back(row.trial.value_or(0));
  c[fPhase].codes.push_back(static_cast<std::int32_t>(row.phase));
  appendInteger(c[fTRel], n, row.tRelMs);
  appendBoolean(c[fAfter], n, row.afterResponse);
  appendBoolean(c[fOnScreen], n, row.onScreen);
  c[fKept].booleans.push_back(row.drop == tables::Drop::none ? 1 : 0);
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
  c[tTrial].integers.push_back(row.trial);
  const std::int32_t image = images_->code(row.image);
  c[tImage].codes.push_back(image);
  trialImages_.push_back(image);
  c[tOnset].integers.push_back(row.onsetMs);
  appendInteger(c[tShown], n, row.shownMs);
  c[tNKeys].integers.push_back(row.nKeys);
  keys_->append(n, row.key ? std::optional<std::string_view>(std::string_view(&*row.key, 1)) : std::nullopt);
  appendInteger(c[tValue], n, row.value);
  appendInteger(c[tRt], n, row.rtMs);
  appendBoolean(c[tLate], n, row.late);
  c[tNFix].integers.push_back(row.nFix);
  c[tDwell].integers.push_back(row.dwellMs);
  appendBoolean(c[tCenterFix], n, row.centerFix);
  const bool keep = tables::keptTrial(row.qc, excludeFlags_);
  c[tKeep].booleans.push_back(keep ? 1 : 0);
  excludeReasons_->append(n, keep ? std::nullopt
                                  : std::optional<std::string_view>(tables::excludeReason(row.qc, excludeFlags_)));
  c[tQc].codes.push_back(qc_->code(tables::qcNames(row.qc, "ok")));
}

std::vector<Table> RowTables::finish(const std::string& recording, const std::string& subject) {
  for (Table* t : {&trials_, &fixations_}) {
    fillConstant(t->columns[0], t->rows, recording);
    fillConstant(t->columns[1], t->rows, subject);
  }
  // A fixation's image is its trial's.
  Column& image = fixations_.columns[fImage];
  image.levels = trials_.columns[tImage].levels;
  reserveRows(image, fixTrial_.size());
  image.codes.resize(fixTrial_.size());
  for (std::size_t i = 0; i < fixTrial_.size(); ++i) {
    const std::int64_t t = fixTrial_[i];
    image.codes[i] = t > 0 && static_cast<std::size_t>(t) <= trialImages_.size() ? trialImages_[static_cast<std::size_t>(t - 1)] : -1;
  }
  image.missing.clear();
  if (!fixations_.columns[fTrial].missing.empty()) image.missing = fixations_.columns[fTrial].missing;
  std::vector<Table> tables;
  tables.push_back(std::move(trials_));
  tables.push_back(std::move(fixations_));
  return tables;
}

}  // namespace ob::embed::detail
