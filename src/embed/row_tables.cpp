#include "embed/row_tables.h"

#include <string_view>
#include <utility>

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
enum Trials { tRecording, tSubject, tTrial, tImage, tOnset, tShown, tNKeys, tKey, tValue, tRt, tLate, tNFix, tDwell, tQc };
enum Fixations { fRecording, fSubject, fNo, fOnset, fDuration, fX, fY, fTrial, fImage, fPhase, fTRel, fAfter, fOnScreen };

std::vector<Column> trialColumns() {
  return {column("recording", kText, false, true), column("subject", kText, false, true),
          column("trial", kInt, false),            column("image", kText, false, true),
          column("onset_ms", kInt, false),         column("shown_ms", kInt, true),
          column("n_keys", kInt, false),           column("key", kText, true, true),
          column("value", kInt, true),             column("rt_ms", kInt, true),
          column("late", kBool, true),             column("n_fix", kInt, false),
          column("dwell_ms", kInt, false),         column("qc", kText, false)};
}

std::vector<Column> fixationColumns() {
  return {column("recording", kText, false, true), column("subject", kText, false, true),
          column("fix_no", kInt, false),           column("onset_ms", kInt, false),
          column("duration_ms", kInt, false),      column("x", kInt, false),
          column("y", kInt, false),                column("trial", kInt, true),
          column("image", kText, true, true),      column("phase", kText, false, true),
          column("t_rel_ms", kInt, true),          column("after_response", kBool, true),
          column("on_screen", kBool, true)};
}

// The flags that apply, joined by ';', or "ok", as the trial table writes them.
std::string qcText(std::uint32_t qc) {
  if (qc == 0) return "ok";
  std::string text;
  for (const auto& q : tables::kQcNames) {
    if ((qc & q.flag) == 0) continue;
    if (!text.empty()) text += ';';
    text += q.name;
  }
  return text;
}

// A column of `rows` copies of one text.
void fillConstant(Column& c, std::size_t rows, const std::string& text) {
  c.levels = {text};
  c.codes.assign(rows, 0);
}

}  // namespace

RowTables::RowTables() {
  trials_.name = "trials";
  trials_.columns = trialColumns();
  fixations_.name = "fixations";
  fixations_.columns = fixationColumns();
  // The phases' codes fixed in advance: a row needs no lookup.
  fixations_.columns[fPhase].levels = {"before", "image", "cross"};
  images_ = std::make_unique<TextCodes>(trials_.columns[tImage]);
  keys_ = std::make_unique<TextCodes>(trials_.columns[tKey]);
  qc_ = std::make_unique<TextCodes>(trials_.columns[tQc]);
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
  c[tQc].codes.push_back(qc_->code(qcText(row.qc)));
}

std::vector<Table> RowTables::finish(const std::string& recording, const std::string& subject) {
  for (Table* t : {&trials_, &fixations_}) {
    fillConstant(t->columns[0], t->rows, recording);
    fillConstant(t->columns[1], t->rows, subject);
  }
  // A fixation's image is its trial's.
  Column& image = fixations_.columns[fImage];
  image.levels = trials_.columns[tImage].levels;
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
