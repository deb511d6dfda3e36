// The trial and fixation tables as columns, from the rows the tables'
// builder makes for the command line's --tables: the same rows, so the same
// values, column for column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "embed/columns.h"
#include "embed/embed.h"
#include "tables/tables.h"

namespace ob::embed::detail {

/// Listens to the tables' builder and keeps every row as columns.
class RowTables final : public tables::RowSink {
 public:
  /// `excludeFlags`: the --exclude flags that decide `keep`; `areas`: the fixations get an `aoi` column;
  /// `expectedFixations`: about how many fixation rows will come (room is made for them at once);
  /// `layout`: of the whole numbers and flags.
  RowTables(std::uint32_t excludeFlags, bool areas, std::size_t expectedFixations = 0, Layout layout = Layout::wide);
  void fixation(const tables::FixationRow& row) override;
  void trial(const tables::TrialRow& row) override;

  /// The two tables ("trials", "fixations"), their name columns filled with
  /// the recording's and subject's names.
  std::vector<Table> finish(const std::string& recording, const std::string& subject);

 private:
  Table trials_, fixations_;
  // The trial table's text columns; the fixations' images take the trials' codes.
  std::optional<std::string_view> areaText(const tables::FixationRow& row);

  std::uint32_t excludeFlags_;
  bool areas_;
  std::unique_ptr<TextCodes> images_, keys_, qc_, excludeReasons_, dropReasons_, areaNames_;
  std::string areaText_;
  std::vector<std::int32_t> trialImages_;  // each trial's image code, by trial from 0
};

}  // namespace ob::embed::detail
